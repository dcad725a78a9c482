// Programs started detached: no shell, nothing of ours inherited, failures told.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "platform/foundation/detached_spawn.h"
#include "support/zt_test.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class DetachedSpawn : public zt_test::Sandbox {};

TEST_F(DetachedSpawn, TheProgramGetsItsArgumentsAndNoneOfOurDescriptors) {
    // A descriptor of ours that is not close-on-exec, as a lock file might be.
    const std::string lockPath = home() + "/held.lock";
    const int opened = open(lockPath.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(opened, 0);
    const int held = dup2(opened, 200); // far from what the shell opens for itself
    close(opened);
    ASSERT_EQ(held, 200);
    const std::string script = home() + "/tell";
    const std::string out = home() + "/told";
    zt_test::writeFile(script,
                       "#!/bin/sh\n"
                       "{ for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done\n"
                       "  ls /proc/$$/fd | sort -n | tr '\\n' ' '; echo; } > '" +
                           out + ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n",
                       true);
    ASSERT_TRUE(platform::spawnDetached({script, "two words", "$(touch pwned)", "", "-x"}));
    ASSERT_TRUE(zt_test::waitUntil([&] { return fs::exists(out); }, 10s));
    close(held);

    const std::string told = zt_test::readFile(out);
    EXPECT_NE(told.find("arg:two words\narg:$(touch pwned)\narg:\narg:-x\n"), std::string::npos)
        << told;
    EXPECT_FALSE(fs::exists(home() + "/pwned"));
    const auto fds = told.substr(told.rfind("arg:-x\n") + 7);
    EXPECT_EQ(fds.find(" " + std::to_string(held) + " "), std::string::npos) << fds;
}

TEST_F(DetachedSpawn, AProgramThatCannotRunIsReported) {
    zt_test::writeFile(home() + "/not-executable", "#!/bin/sh\n");
    fs::permissions(home() + "/not-executable", fs::perms::owner_read);
    for (const std::string& program :
         {home() + "/missing", home() + "/not-executable", std::string("relative"), std::string()})
        EXPECT_FALSE(platform::spawnDetached({program})) << program;
    EXPECT_FALSE(platform::spawnDetached({}));
}

TEST_F(DetachedSpawn, FindOnPathTakesOnlyAbsoluteFoldersAndExecutables) {
    const std::string a = home() + "/a", b = home() + "/b";
    zt_test::writeFile(a + "/tool", "#!/bin/sh\n"); // not executable
    fs::permissions(a + "/tool", fs::perms::owner_read);
    zt_test::writeFile(b + "/tool", "#!/bin/sh\n", true);
    fs::create_directories(a + "/dir/tool");
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    setenv("PATH", (":relative:" + a + ":" + a + "/dir:" + b).c_str(), 1);
    EXPECT_EQ(platform::findOnPath("tool"), b + "/tool");
    EXPECT_EQ(platform::findOnPath("missing"), "");
    EXPECT_EQ(platform::findOnPath("b/tool"), "");
    setenv("PATH", saved.c_str(), 1);
}
