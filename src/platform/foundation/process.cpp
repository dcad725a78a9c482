#include "platform/foundation/process.h"

#include <cerrno>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Moves a descriptor above 2, so that dup2 onto standard output in the child never meets itself.
int aboveStandard(int fd) {
    if (fd > 2)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

std::optional<ChildProcess> spawnWithOutputPipe(const std::string& program,
                                                const std::vector<std::string>& args) {
    // Close-on-exec from birth: a run started on another thread at this moment must not inherit
    // this pipe (it would hold our end of data back for as long as its children live).
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    int readEnd = aboveStandard(fds[0]);
    int writeEnd = aboveStandard(fds[1]);
    if (readEnd < 0 || writeEnd < 0) {
        const int saved = errno;
        if (readEnd >= 0)
            close(readEnd);
        if (writeEnd >= 0)
            close(writeEnd);
        errno = saved;
        return std::nullopt;
    }
    fcntl(readEnd, F_SETPIPE_SZ, kOutputPipeSize); // a smaller pipe still works

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd, STDOUT_FILENO);
    // Descriptors that someone opened without close-on-exec stay ours too.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    close(writeEnd);
    if (rc != 0) {
        close(readEnd);
        errno = rc;
        return std::nullopt;
    }
    return ChildProcess{pid, readEnd};
}

int waitForExit(pid_t pid) {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid)
            return status;
        if (errno != EINTR)
            return -1;
    }
}

long readSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

void drainAndClose(int fd) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kOutputReadSize);
    while (readSome(fd, buffer.get(), kOutputReadSize) > 0) {
    }
    close(fd);
}

} // namespace platform
