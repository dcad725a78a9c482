#include "platform/foundation/detached_spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace platform {

namespace {

// Between fork and exec only async-signal-safe calls: everything is prepared before.
[[noreturn]] void execChild(char* const* argv, int errorPipe) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr); // fails harmlessly for SIGKILL, SIGSTOP and the gaps
    // Whatever the process holds open (a settings lock among them) must not live on in the
    // new program; the error pipe is close-on-exec already.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    execv(argv[0], argv);
    const int err = errno;
    [[maybe_unused]] ssize_t w = write(errorPipe, &err, sizeof err);
    _exit(127);
}

} // namespace

bool spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        std::fprintf(stderr, "spawnDetached: not an absolute program path: %s\n",
                     argv.empty() ? "(none)" : argv[0].c_str());
        return false;
    }
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "spawnDetached: %s: %s\n", argv[0].c_str(), std::strerror(errno));
        return false;
    }

    // Double fork: the middle child starts a new session and forks the program, then ends at
    // once, so the program is adopted by init and never becomes our zombie.
    const pid_t middle = fork();
    if (middle < 0) {
        const int err = errno;
        close(fds[0]);
        close(fds[1]);
        std::fprintf(stderr, "spawnDetached: %s: %s\n", argv[0].c_str(), std::strerror(err));
        return false;
    }
    if (middle == 0) {
        close(fds[0]);
        setsid();
        const pid_t program = fork();
        if (program == 0)
            execChild(cargv.data(), fds[1]);
        if (program < 0) {
            const int err = errno;
            [[maybe_unused]] ssize_t w = write(fds[1], &err, sizeof err);
        }
        _exit(0);
    }

    close(fds[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // End of data without a word: the program was executed (the pipe closed on exec).
    int childErr = 0;
    ssize_t got;
    do {
        got = read(fds[0], &childErr, sizeof childErr);
    } while (got < 0 && errno == EINTR);
    close(fds[0]);
    if (got == static_cast<ssize_t>(sizeof childErr)) {
        std::fprintf(stderr, "spawnDetached: %s: %s\n", argv[0].c_str(), std::strerror(childErr));
        return false;
    }
    return true;
}

std::string findOnPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    const std::string all = path;
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string dir = all.substr(start, end - start);
        start = end + 1;
        // Only absolute entries: an empty or relative one would mean the working folder.
        if (dir.empty() || dir[0] != '/')
            continue;
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

} // namespace platform
