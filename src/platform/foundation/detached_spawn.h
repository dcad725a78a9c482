#pragma once
// Starting a program that outlives us: no shell, no wait, no zombie, nothing of ours inherited.

#include <string>
#include <vector>

namespace platform {

// Runs argv[0] (an absolute path; no PATH search) with argv as its arguments, in a session of
// its own, detached: the caller waits only until the program has been executed, never for it
// to end. Descriptors beyond standard input, output and error are closed for it, signals are
// at their defaults. True when the program was executed; false (with errno's line on standard
// error) when it could not be.
bool spawnDetached(const std::vector<std::string>& argv);

// The absolute path of an executable program of this name on $PATH; empty when there is none.
std::string findOnPath(const std::string& name);

} // namespace platform
