#include "main_window/zentrova_startup.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/settings_store.h"
#include "platform/appkit/dispatch.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/process_info.h"

using namespace std::chrono_literals;

namespace zentrova_startup {

std::string dayAndMonth(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    char text[8];
    std::strftime(text, sizeof text, "%d.%m", &local);
    return text;
}

void showSeasonalPicture(const Zentrova::Outlets& ui, const std::string& dayMonth) {
    if (dayMonth == "24.12" || dayMonth == "25.12" || dayMonth == "26.12")
        ui.surprise_xmas->setHidden(false);
    else if (dayMonth == "31.12" || dayMonth == "01.01")
        ui.surprise_newyear->setHidden(false);
}

std::optional<std::string> buildOfVersionText(const std::string& versionText) {
    static const std::string marker = "Build ";
    const auto at = versionText.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    std::string build = versionText.substr(at + marker.size());
    build.erase(std::remove(build.begin(), build.end(), ')'), build.end());
    return build;
}

} // namespace zentrova_startup

namespace {

// Applications here live wherever their bundle was unpacked: a Linux desktop has no
// Applications folder for bundles to move into, so there is nothing to offer, and no start
// should wait on a prompt.
void offerMoveToApplications() {}

} // namespace

void Zentrova::viewDidLoad() {
    ViewController::viewDidLoad();

    zentrova_startup::showSeasonalPicture(ui, zentrova_startup::dayAndMonth(std::time(nullptr)));

    setPreferredContentSize(view().frameSize());

    // The centres outlive any controller: the observers hold it weakly, so one that has been
    // released is not called.
    const std::weak_ptr<Zentrova> weak = self();
    auto forward = [weak](void (Zentrova::*handler)(const platform::Notification&)) {
        return [weak, handler](const platform::Notification& n) {
            if (auto controller = weak.lock())
                ((*controller).*handler)(n);
        };
    };
    observers_.push_back(platform::Workspace::shared().notificationCenter().addObserver(
        platform::WorkspaceWillPowerOffNotification, forward(&Zentrova::AppShutdown)));
    auto& center = platform::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver("Startbutton", forward(&Zentrova::pressStartbutton)));
    observers_.push_back(
        center.addObserver("DoRefreshKeychain", forward(&Zentrova::doRefreshKeychain)));
    observers_.push_back(center.addObserver("ClosePrefs", forward(&Zentrova::closePrefs)));

    // The timer dies with the controller, so it may call it directly.
    updateTimer_ = std::make_unique<platform::Timer>(1s, [this] { updatecheck(); });

    offerMoveToApplications();

    // The script sees the settings as the previous start left them, before any default below.
    syncShellExec(scriptPath(), {"initial"});
    syncShellExec(scriptPath(), {"_checkpass_initial"});

    checkefi();

    SettingsStore::writeText("EFI Creator", "None");

    SettingsStore::writeDefault("Notifications", "NO");
    SettingsStore::writeDefault("NotificationSeconds", "3");
    settings_defaults::migrateSoundSetting();

    if (auto build = zentrova_startup::buildOfVersionText(
            platform::ProcessInfo::operatingSystemVersionString()))
        SettingsStore::writeText("OSBuild", *build);

    const std::optional<std::string> shortVersion = platform::Bundle::main().shortVersion();

    SettingsStore::writeDefault("Downloadpath",
                                userDesktopDirectory() + "/Desktop/Zentrova-Updates");
    SettingsStore::writeDefault("Reportpath", userDesktopDirectory() + "/Desktop");
    SettingsStore::writeDefault("Font Size", "14");
    SettingsStore::writeDefault("Font Family", "Menlo");
    SettingsStore::writeDefault("Font Color", "0");
    // The update server is a setting of the deployment, configured into Info.plist.
    if (auto updater = platform::Bundle::main().infoString("ZTUpdaterURL"))
        SettingsStore::writeDefault("Updater URL", *updater);
    SettingsStore::writeDefault("Last Check", "Never");

    SettingsStore::writeDefaultFlag("CRT", false);
    ui.crtview->setHidden(!SettingsStore::readFlag("CRT"));

    SettingsStore::writeDefault("PCIDB", "0");
    SettingsStore::writeDefault("NSNavLastRootDirectory", "~/Downloads");
    SettingsStore::writeDefaultFlag("Bootloader_remember_choice", false);

    // Only a clear answer of the script changes the scene's administrator status.
    const auto admin = SettingsStore::readText("Admin");
    if (admin == "No" || admin == "Yes") {
        const bool yes = admin == "Yes";
        ui.infobox_admin_status_content_yes->setHidden(!yes);
        ui.infobox_admin_status_content_no->setHidden(yes);
        ui.report_button->setEnabled(yes);
        ui.infobox_admin_status_image_red->setHidden(yes);
        ui.infobox_admin_status_image_green->setHidden(!yes);
        ui.tools_button->setEnabled(yes);
    }

    SettingsStore::writeText("ZTVersion", shortVersion);

    SettingsStore::remove("Load Single Kext");
    SettingsStore::remove("Webdriver Build");
    SettingsStore::writeText("Choice", "Update");
    SettingsStore::remove("Sourceurl");
    SettingsStore::remove("Sourceurlbl");
    SettingsStore::remove("Sourceurlobs");
    SettingsStore::remove("Bootloaderkind");

    SettingsStore::writeText("Language", platform::ProcessInfo::languageCode());
    SettingsStore::writeText("Full Name", platform::ProcessInfo::fullUserName());
    SettingsStore::writeText("User Name", platform::ProcessInfo::userName());

    ui.folder_download_path->setStringValue(SettingsStore::readText("Downloadpath").value_or(""));

    const std::string infoBox = SettingsStore::readText("OSVersion").value_or("") + " (" +
                                SettingsStore::readText("OSBuild").value_or("") + ")";
    SettingsStore::writeText("InfoBoxOSVersion", infoBox);
    ui.infobox_system_version->setStringValue(infoBox);

    ui.ztversion->setStringValue("v. " + SettingsStore::readText("ZTVersion").value_or(""));

    SettingsStore::writeText("Pid", std::to_string(platform::ProcessInfo::processIdentifier()));

    const bool keychain = SettingsStore::readFlag("Keychain");
    ui.keychainyes->setHidden(!keychain);
    ui.keychainno->setHidden(keychain);
    ui.key_no_button->setHidden(!keychain);
    ui.key_yes_button->setHidden(keychain);

    // The hint comes once: until its task has run, every start shows it again.
    if (!SettingsStore::readText("KeyChainAdvise")) {
        ui.keychain_text->setHidden(false);
        ui.keychain_pfeil->setHidden(false);
        platform::MainQueue::asyncAfter(5s, [weak] {
            auto controller = weak.lock();
            if (!controller)
                return;
            if (auto text = controller->outlets().keychain_text.lock())
                text->setHidden(true);
            if (auto arrow = controller->outlets().keychain_pfeil.lock())
                arrow->setHidden(true);
            SettingsStore::writeFlag("KeyChainAdvise", true);
        });
    }
}

void Zentrova::closePrefs(const platform::Notification&) {
    ui.crtview->setHidden(!SettingsStore::readFlag("CRT"));
}
