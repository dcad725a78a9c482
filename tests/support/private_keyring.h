#pragma once
// A real keyring for a test program: its main() re-executes the program under dbus-run-session
// once per selected test, with an unlocked gnome-keyring on that private bus and a fresh home,
// unless it already runs there (ctest's listing of the tests needs no keyring and runs as is).
//
//     int main(int argc, char** argv) {
//         if (private_keyring::shouldReExec(argc, argv))
//             return private_keyring::runEachTestInItsOwnKeyring(argc, argv);
//         ... the usual test main
//     }
//
// A test that wants a keyring around one command only runs the words of inPrivateBus(command).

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
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace private_keyring {

inline constexpr const char* kSessionMarker = "ZT_TEST_KEYRING_SESSION";

struct ToolResult {
    int exitCode = -1;
    std::string out;
};

// Runs a program with the given standard input (secrets travel there, never in argv) and
// returns its exit code and standard output.
inline ToolResult run(const std::vector<std::string>& argv, const std::string& input = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return {};
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return {};
    }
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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// One keyring daemon on the private bus, unlocked, waited for by name so that D-Bus activation
// never starts a second one, and stopped before the bus goes away.
inline constexpr const char* kWrapper = R"sh(
printf %s zt-unlock | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
keyring=$!
trap 'kill "$keyring" 2>/dev/null; wait "$keyring"' EXIT
if ! gdbus wait --session --timeout 30 org.freedesktop.secrets; then
    echo "test keyring: the Secret Service did not come up" >&2
    exit 97
fi
"$@"
)sh";

// The words that run `command` on a session bus of its own with the keyring daemon above; the
// command sees the caller's environment otherwise.
inline std::vector<std::string> inPrivateBus(const std::vector<std::string>& command) {
    std::vector<std::string> words{"dbus-run-session", "--", "sh", "-c", kWrapper, "sh"};
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

inline std::string selfPath() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

inline bool onlyListing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

inline bool shouldReExec(int argc, char** argv) {
    return !std::getenv(kSessionMarker) && !onlyListing(argc, argv);
}

// Runs the program with these arguments inside a fresh home, session bus and keyring.
inline int runInPrivateKeyring(const std::string& self, const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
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
        std::vector<std::string> command{self};
        command.insert(command.end(), args.begin(), args.end());
        std::vector<std::string> words = inPrivateBus(command);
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
inline int runEachTestInItsOwnKeyring(int argc, char** argv) {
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

} // namespace private_keyring
