#pragma once
// The platform log line: "2022-03-07 14:05:09.123 Zentrova[1234:1240] message" on standard error.

#include <string>

namespace platform {

// Writes one line (local time with milliseconds, process name, [pid:thread id], the message) in
// one write, so lines of several threads never mix. A message that ends in a newline gets no
// second one.
void log(const std::string& message);

} // namespace platform
