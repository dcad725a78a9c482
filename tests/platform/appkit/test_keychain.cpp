// KeychainAccessor against a real gnome-keyring, checked from the job script's side with
// secret-tool. Every test runs inside a home, session bus and keyring of its own: main()
// re-executes the program under dbus-run-session once per selected test, unless it already runs
// there (ctest's listing of the tests needs no keyring and runs as is).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "core/settings_store.h"
#include "platform/appkit/keychain_accessor.h"
#include "support/zt_test.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionMarker = "ZT_TEST_KEYRING_SESSION";

// The home and runtime folder the keyring daemon was started with (the Sandbox moves HOME).
std::string g_keyringHome;
std::string g_keyringRuntime;

struct ToolResult {
    int exitCode = -1;
    std::string out;
};

// Runs a program with the given standard input (secrets travel there, never in argv) and
// returns its exit code and standard output.
ToolResult run(const std::vector<std::string>& argv, const std::string& input = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    ToolResult result;
    if (rc == 0) {
        for (std::size_t done = 0; done < input.size();) {
            const ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }
    close(in[1]);
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        result.out.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    if (rc != 0)
        return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ToolResult secretToolStore(const std::string& secret,
                           const std::vector<std::string>& attributes = {"account", "Zentrova"}) {
    std::vector<std::string> argv{"secret-tool", "store", "--label=by secret-tool"};
    argv.insert(argv.end(), attributes.begin(), attributes.end());
    return run(argv, secret);
}

ToolResult secretToolLookup(const std::string& account = "Zentrova") {
    return run({"secret-tool", "lookup", "account", account});
}

// Items secret-tool finds for the account, locked or not.
int itemCount(const std::string& account = "Zentrova") {
    const std::string listing = run({"secret-tool", "search", "--all", "account", account}).out;
    int n = 0;
    for (std::size_t at = 0; (at = listing.find("\nlabel = ", at)) != std::string::npos; ++at)
        ++n;
    return n;
}

std::string uniqueSecret() {
    std::random_device rd;
    return "zt-secret-" + std::to_string(rd()) + std::to_string(rd()) + "-\xc3\xbc";
}

bool fileContains(const fs::path& path, const std::string& needle) {
    return zt_test::readFile(path.string()).find(needle) != std::string::npos;
}

class Keychain : public zt_test::Sandbox {};

// Texts that a naive implementation would bend: nothing, non-ASCII, trailing newline, quotes and
// shell characters, blanks at both ends, a long one.
const std::vector<std::string>& awkwardTexts() {
    static const std::vector<std::string> texts{
        "",
        "pässwörd ✓",
        "p\xc3\xa4sswo\xcc\x88rd", // precomposed and combining marks, as typed
        "ends with a newline\n",
        "quotes ' \" ` $(echo no) \\ %s",
        "  blanks around  ",
        std::string(3000, 'x') + "\xf0\x9f\x94\x91",
    };
    return texts;
}

TEST_F(Keychain, SecretToolReadsExactlyWhatTheAccessorStored) {
    for (const auto& text : awkwardTexts()) {
        SCOPED_TRACE(text.substr(0, 40));
        ASSERT_TRUE(platform::KeychainAccessor().store(text));
        const ToolResult looked = secretToolLookup();
        EXPECT_EQ(looked.exitCode, 0);
        EXPECT_EQ(looked.out, text);
        EXPECT_EQ(platform::KeychainAccessor("Zentrova").load(), text);
    }
}

TEST_F(Keychain, AccessorReadsExactlyWhatSecretToolStored) {
    for (const auto& text : awkwardTexts()) {
        SCOPED_TRACE(text.substr(0, 40));
        ASSERT_EQ(secretToolStore(text).exitCode, 0);
        const auto loaded = platform::KeychainAccessor().load();
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(*loaded, text);
    }
}

TEST_F(Keychain, StoreReplacesEveryItemOfTheAccountAndNoOther) {
    ASSERT_EQ(secretToolStore("old one").exitCode, 0);
    ASSERT_EQ(secretToolStore("old two", {"account", "Zentrova", "service", "elsewhere"}).exitCode,
              0);
    ASSERT_EQ(secretToolStore("someone's", {"account", "Someone"}).exitCode, 0);
    ASSERT_EQ(itemCount(), 2);

    ASSERT_TRUE(platform::KeychainAccessor().store("new"));
    EXPECT_EQ(itemCount(), 1);
    EXPECT_EQ(secretToolLookup().out, "new");

    // Storing twice still leaves one item, with the second text.
    ASSERT_TRUE(platform::KeychainAccessor().store("newer"));
    EXPECT_EQ(itemCount(), 1);
    EXPECT_EQ(secretToolLookup().out, "newer");

    EXPECT_EQ(platform::KeychainAccessor("Someone").load(), "someone's");
}

TEST_F(Keychain, RemoveDeletesTheItemOnce) {
    platform::KeychainAccessor keychain;
    ASSERT_TRUE(keychain.store("to be removed"));
    ASSERT_EQ(secretToolStore("second", {"account", "Zentrova", "service", "x"}).exitCode, 0);
    ASSERT_TRUE(platform::KeychainAccessor("Someone").store("stays"));

    EXPECT_TRUE(keychain.remove());
    EXPECT_EQ(itemCount(), 0);
    EXPECT_EQ(keychain.load(), std::nullopt);
    EXPECT_NE(secretToolLookup().exitCode, 0);
    EXPECT_FALSE(keychain.remove()) << "nothing left to remove";

    EXPECT_EQ(platform::KeychainAccessor("Someone").load(), "stays");
}

TEST_F(Keychain, LoadOfNothingIsNothing) {
    EXPECT_EQ(platform::KeychainAccessor().load(), std::nullopt);
    ASSERT_TRUE(platform::KeychainAccessor("Zentrova2").store("a longer account"));
    ASSERT_TRUE(platform::KeychainAccessor("Zentrov").store("a shorter account"));
    EXPECT_EQ(platform::KeychainAccessor().load(), std::nullopt);
    // The empty text is something, not nothing.
    ASSERT_TRUE(platform::KeychainAccessor().store(""));
    EXPECT_EQ(platform::KeychainAccessor().load(), std::string());
}

TEST_F(Keychain, LockedKeyringFailsWithoutWaiting) {
    ASSERT_TRUE(platform::KeychainAccessor().store("before the lock"));
    const ToolResult locked =
        run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
             "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
             "[objectpath '/org/freedesktop/secrets/collection/login']"});
    ASSERT_EQ(locked.exitCode, 0);

    // No prompt can be shown here (no display), so each call gives up at once.
    platform::KeychainAccessor keychain;
    EXPECT_FALSE(keychain.store("after the lock"));
    EXPECT_EQ(keychain.load(), std::nullopt);
    EXPECT_FALSE(keychain.remove());
}

// The password may live in the caller's memory, the accessor's call and the keyring only.
TEST_F(Keychain, SecretGoesNowhereElse) {
    const std::string secret = uniqueSecret();
    SettingsStore::writeFlag("Keychain", true);
    SettingsStore::writeText("RootuserFull", "Test Admin");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    platform::KeychainAccessor keychain;
    const bool stored = keychain.store(secret);
    const auto loaded = keychain.load();
    keychain.remove();
    const bool storedAgain = keychain.store(secret);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    SettingsStore::flush();

    ASSERT_TRUE(stored);
    ASSERT_TRUE(storedAgain);
    ASSERT_EQ(loaded, secret);
    ASSERT_EQ(secretToolLookup().out, secret) << "the keyring holds it";

    EXPECT_EQ(out.find(secret), std::string::npos);
    EXPECT_EQ(err.find(secret), std::string::npos);
    EXPECT_TRUE(fs::exists(domainFile()));
    EXPECT_FALSE(fileContains(domainFile(), secret));

    // Command lines and environments of every process we may look at: this one, the keyring
    // daemon, the bus.
    int processesSeen = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        for (const char* part : {"cmdline", "environ"}) {
            const fs::path file = entry.path() / part;
            if (access(file.c_str(), R_OK) != 0)
                continue;
            EXPECT_FALSE(fileContains(file, secret)) << file;
            ++processesSeen;
        }
    }
    EXPECT_GT(processesSeen, 2);
    EXPECT_FALSE(fileContains("/proc/self/cmdline", secret));
    EXPECT_FALSE(fileContains("/proc/self/environ", secret));

    // No file of either home or the runtime folder holds it in clear (the keyring file is
    // encrypted).
    int filesSeen = 0;
    for (const std::string& root : {home(), g_keyringHome, g_keyringRuntime}) {
        for (const auto& entry : fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied)) {
            if (!entry.is_regular_file())
                continue;
            EXPECT_FALSE(fileContains(entry.path(), secret)) << entry.path();
            ++filesSeen;
        }
    }
    EXPECT_GT(filesSeen, 1);
}

bool onlyListing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

// The wrapper of the design: one keyring daemon on a private bus, unlocked, waited for by name so
// that D-Bus activation never starts a second one, and stopped before the bus goes away.
constexpr const char* kWrapper = R"sh(
printf %s zt-unlock | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
keyring=$!
trap 'kill "$keyring" 2>/dev/null; wait "$keyring"' EXIT
if ! gdbus wait --session --timeout 30 org.freedesktop.secrets; then
    echo "test keyring: the Secret Service did not come up" >&2
    exit 97
fi
"$@"
)sh";

std::string selfPath() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

// Runs the program with these arguments inside a fresh home, session bus and keyring.
int runInPrivateKeyring(const std::string& self, const std::vector<std::string>& args) {
    char root[] = "/tmp/zt-keyring-XXXXXX";
    if (!mkdtemp(root))
        return 98;
    const std::string home = std::string(root) + "/home";
    const std::string runtime = std::string(root) + "/run";
    fs::create_directories(home);
    mkdir(runtime.c_str(), 0700);

    const pid_t child = fork();
    if (child == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv(kSessionMarker, "1", 1);
        // Nothing of the caller's desktop: its bus, its keyring, a display for unlock prompts.
        for (const char* name :
             {"DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE",
              "GNOME_KEYRING_CONTROL", "DISPLAY", "WAYLAND_DISPLAY", "SSH_AUTH_SOCK"})
            unsetenv(name);
        std::vector<std::string> words{"dbus-run-session", "--", "sh", "-c", kWrapper, "sh", self};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child > 0)
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    std::error_code ec;
    fs::remove_all(root, ec);
    if (child < 0)
        return 98;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One keyring per test, however the program is started: ctest runs one test per process, and a
// plain run goes through the selected tests one by one (a test may lock its keyring for good).
int runEachTestInItsOwnKeyring(int argc, char** argv) {
    const std::string self = selfPath();
    if (self.empty())
        return 98;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_filter=", 15) != 0)
            args.push_back(argv[i]);
    std::vector<std::string> listArgs{self, "--gtest_list_tests"};
    for (int i = 1; i < argc; ++i)
        listArgs.push_back(argv[i]);
    const ToolResult listed = run(listArgs);
    if (listed.exitCode != 0)
        return listed.exitCode == -1 ? 98 : listed.exitCode;

    int worst = 0;
    std::string suite;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        const std::string name = line.substr(0, line.find_first_of(" #", 2));
        if (line[0] != ' ') {
            suite = name;
            continue;
        }
        std::vector<std::string> testArgs = args;
        testArgs.push_back("--gtest_filter=" + suite + name.substr(2));
        worst = std::max(worst, runInPrivateKeyring(self, testArgs));
    }
    return worst;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv(kSessionMarker) && !onlyListing(argc, argv))
        return runEachTestInItsOwnKeyring(argc, argv);
    if (const char* h = std::getenv("HOME"))
        g_keyringHome = h;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"))
        g_keyringRuntime = r;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
