#pragma once
// Child processes whose standard output comes back through a pipe.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

struct ChildProcess {
    pid_t pid = -1;
    int outputFd = -1; // read end of the child's standard output; the caller closes it
};

// Starts `program` with the arguments `args` (argv[0] is `program`). Only standard output is new:
// the write end of a fresh pipe. Standard input, standard error, environment and working folder
// are ours; every other descriptor is closed in the child, so no pipe of another run stays open
// through it. The signal mask and ignored signals are reset to the defaults. Absent, with errno
// set, when the process cannot be started.
std::optional<ChildProcess> spawnWithOutputPipe(const std::string& program,
                                                const std::vector<std::string>& args);

// Blocks until the child has exited (interrupted waits are resumed); its wait status, or -1 when
// it is not our child.
int waitForExit(pid_t pid);

// Pipe capacity asked for on the read end: fewer, larger reads for chatty scripts.
inline constexpr int kOutputPipeSize = 1 << 20;
// Size of the reads from such a pipe.
inline constexpr std::size_t kOutputReadSize = 1 << 20;

// read(2) resumed after interruptions: bytes read, 0 at end of data, -1 on error.
long readSome(int fd, char* buffer, std::size_t size);

// Reads `fd` until end of data and drops the bytes; closes it.
void drainAndClose(int fd);

} // namespace platform
