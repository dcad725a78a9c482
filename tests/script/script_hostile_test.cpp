// Values from the settings are data: hostile ones are refused or used as plain text, and a
// value that would run a command (here: touch a marker file) never does.

#include <filesystem>

#include "script_fixture.h"

namespace fs = std::filesystem;

namespace zt_script {
namespace {

class HostileTest : public ScriptTest {
  protected:
    void SetUp() override {
        ScriptTest::SetUp();
        if (HasFatalFailure())
            return;
        marker = work() + "/marker";
        startServer();
        serveKextZip("Lilu-1.6.8-RELEASE.zip", {{"Lilu.kext", "1.6.8"}});
        publish("acidanthera/Lilu", "1.6.8", {{"Lilu-1.6.8-RELEASE.zip", ""}});
    }

    std::string touch() const { return "touch " + marker; }

    // Texts that would touch the marker if a shell ever evaluated them.
    std::vector<std::string> injections() const {
        return {"$(" + touch() + ")",
                "`" + touch() + "`",
                "; " + touch(),
                "&& " + touch(),
                "| " + touch(),
                "\n" + touch(),
                "' ; " + touch() + " ; '",
                "\" ; " + touch() + " ; \""};
    }

    // The values, then each injection after a valid value (when given) and on its own.
    std::vector<std::string> withInjections(std::vector<std::string> values,
                                            const std::string& valid = {}) const {
        for (const auto& inj : injections()) {
            if (!valid.empty())
                values.push_back(valid + inj);
            values.push_back(inj);
        }
        return values;
    }

    bool downloaded() const {
        for (const auto& r : requests())
            if (r.rfind("/dl/", 0) == 0)
                return true;
        return false;
    }

    std::string marker;
};

TEST_F(HostileTest, EfixMustBeADeviceName) {
    const std::string esp = work() + "/esp";
    makeEfi(esp, {{"Lilu.kext", "1.0"}});
    fakeDevices({{"sdz", "", "disk", "", "", ""}, {"sdz1", "sdz", "part", kEspType, "vfat", esp}});
    const std::vector<std::string> values =
        withInjections({"../sdz1", "/dev/../dev/sdz1", "sdz1/../sdz1", "sdz1 x", " sdz1",
                        "/tmp/sdz1", "sdz1\"", "sdz1'", "*", "sdz?"},
                       "sdz1");
    for (const auto& v : values) {
        SCOPED_TRACE("EFIx=" + v);
        setPref("EFIx", v);
        const RunResult r = run("_offline_efi");
        EXPECT_TRUE(contains(r.out, "is not a device name; refused.")) << r.out;
        EXPECT_FALSE(contains(r.out, "Checking the kexts"));
        EXPECT_FALSE(exists(marker));
    }
    EXPECT_FALSE(exists(work() + "/udisksctl.log"));
    EXPECT_TRUE(requests().empty());
}

TEST_F(HostileTest, CustomEfiPathMustBeAnAbsolutePathWithoutDotDot) {
    makeEfi(work() + "/esp", {{"Lilu.kext", "1.0"}});
    const std::vector<std::string> refused = withInjections(
        {"esp", "./esp", "../esp", work() + "/esp/../esp", work() + "/esp/..", "~/esp", ""});
    for (const auto& v : refused) {
        SCOPED_TRACE("CustomEfiPath=" + v);
        setPref("CustomEfiPath", v);
        const RunResult r = run("_custom_efi");
        EXPECT_TRUE(contains(r.out, "refused") || contains(r.out, "No EFI folder chosen")) << r.out;
        EXPECT_FALSE(contains(r.out, "Checking the kexts"));
        EXPECT_FALSE(exists(marker));
    }
    EXPECT_FALSE(downloaded());
}

TEST_F(HostileTest, OddCharactersInAbsolutePathsAreJustPartOfTheName) {
    for (const auto& inj : injections()) {
        if (inj.find('\n') != std::string::npos)
            continue; // control characters are refused, see below
        const std::string folder = work() + "/odd " + inj + " folder";
        SCOPED_TRACE(folder);
        makeEfi(folder, {{"Lilu.kext", "1.0"}});
        const std::string dl = work() + "/dl " + inj;
        setPref("CustomEfiPath", folder);
        setPref("Downloadpath", dl);
        const RunResult r = run("_custom_efi");
        EXPECT_TRUE(contains(r.out, "Checking the kexts in " + folder + "/EFI against")) << r.out;
        EXPECT_TRUE(exists(dl + "/Lilu-1.6.8-RELEASE/Lilu.kext/Contents/Info.plist")) << r.out;
        EXPECT_FALSE(exists(marker));
        fs::remove_all(folder);
        fs::remove_all(dl);
    }
    setPref("CustomEfiPath", work() + "/esp\n" + touch());
    const RunResult r = run("_custom_efi");
    EXPECT_TRUE(contains(r.out, "refused")) << r.out;
    EXPECT_FALSE(exists(marker));
}

TEST_F(HostileTest, DownloadpathMustBeAnAbsolutePathWithoutDotDot) {
    setFlag("dl-lilu", true);
    const std::vector<std::string> refused =
        withInjections({"relative/dl", "../dl", work() + "/dl/../../x", work() + "/..", "",
                        work() + "/dl\n" + touch(), work() + "/dl\t\r"});
    for (const auto& v : refused) {
        SCOPED_TRACE("Downloadpath=" + v);
        setPref("Downloadpath", v);
        const RunResult r = run("massdownload");
        EXPECT_TRUE(contains(r.out, "is not an absolute path without \"..\"; refused.")) << r.out;
        EXPECT_FALSE(exists(marker));
    }
    EXPECT_FALSE(downloaded());
    EXPECT_FALSE(exists(work() + "/x"));
}

TEST_F(HostileTest, WebdriverBuildMustBeABuildNumber) {
    setPref("Choice", "Webdriver");
    setPref("Webdriver URL", serverUrl() + "/nvidia");
    setPref("Downloadpath", work() + "/dl");
    const std::vector<std::string> refused =
        withInjections({"../../../etc/passwd", "387.10/../../x", "387 10", "387.10 ", "-o" + marker,
                        "387.10.*", "387..10", ""},
                       "387.10.10.10.40.140");
    for (const auto& v : refused) {
        SCOPED_TRACE("Webdriver Build=" + v);
        setPref("Webdriver Build", v);
        const RunResult r = run("mainscript");
        EXPECT_TRUE(contains(r.out, "is not a build number; refused.") ||
                    (v.empty() && contains(r.out, "No web-driver build chosen.")))
            << r.out;
        EXPECT_FALSE(exists(marker));
    }
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(exists(work() + "/dl"));
}

TEST_F(HostileTest, ValuesFromTheDeviceListAndTheCatalogueChoicesStayData) {
    // A mount point and a boot-loader choice holding shell text.
    const std::string esp = work() + "/esp $(" + touch() + ")";
    makeEfi(esp, {{"Lilu.kext", "1.6.8"}});
    fakeDevices({{"sdz", "", "disk", "", "", ""}, {"sdz1", "sdz", "part", kEspType, "vfat", esp}});
    setPref("Downloadpath", work() + "/dl");
    RunResult r = run("mainscript");
    EXPECT_TRUE(contains(r.out, "Checking the kexts in " + esp + "/EFI against")) << r.out;
    r = run("_checkpass_initial");
    EXPECT_EQ(pref("EFI Path"), esp);

    setPref("Choice", "Bootloader");
    for (const auto& inj : injections()) {
        setPref("Bootloaderkind", "OpenCore" + inj);
        r = run("mainscript");
        EXPECT_TRUE(contains(r.out, "Unknown boot-loader package")) << r.out;
    }
    EXPECT_FALSE(exists(marker));
}

} // namespace
} // namespace zt_script
