#pragma once
// The log sink: one line per call, to stderr by default. Tests replace the
// sink (see platform/testing) to capture lines one by one. Every line has a
// level; lines below the minimum level (info unless changed) are dropped
// before they reach the sink, and on stderr each line begins with its
// level in brackets ("[warning] ...").

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

enum class LogLevel { Debug, Info, Warning, Error };

// "debug", "info", "warning", "error".
const char* logLevelName(LogLevel level);
// The level of a line logged without one: "ERROR...", "Error..." and
// "<component> error: ..." lines are errors, "WARNING...", "Warning...",
// "THREAD WARNING..." and "<component> warning: ..." lines warnings, the
// rest information.
LogLevel logLevelOfText(std::string_view line);

// Only lines of this level or above are written; info by default.
void setMinimumLogLevel(LogLevel level);
LogLevel minimumLogLevel();

// Writes one line (without a trailing newline of its own) to the sink, at
// the level its text says (logLevelOfText).
void logLine(std::string_view line);
void logLine(LogLevel level, std::string_view line);
// printf-style logLine.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

using LogSink = std::function<void(std::string_view line)>;
// Installs a sink for all threads and returns the one it replaces; an empty
// function restores stderr.
LogSink setLogSink(LogSink sink);

}  // namespace platform
