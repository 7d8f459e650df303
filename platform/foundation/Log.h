#pragma once
// The log sink: one line per call, to stderr by default. Tests replace the
// sink (see platform/testing) to capture lines one by one.

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes one line (without a trailing newline of its own) to the sink.
void logLine(std::string_view line);
// printf-style logLine.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

using LogSink = std::function<void(std::string_view line)>;
// Installs a sink for all threads and returns the one it replaces; an empty
// function restores stderr.
LogSink setLogSink(LogSink sink);

}  // namespace platform
