/*
 * Formats log messages, gives each a level and delivers it to one process-wide destination.
 * Printf-style calls are expanded to a string first and then meet in logLine, which drops lines
 * below the minimum level and passes the others to the installed sink, or to stderr when there is
 * none. The sink is guarded by a mutex, while the minimum level is atomic and is checked without
 * taking it.
 */
#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// A function-local static is built on first use, so logging also works during the initialisation
// of other static objects.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

std::atomic<LogLevel>& minimumLevel() {
  static std::atomic<LogLevel> level{LogLevel::Info};
  return level;
}

std::string vformat(const char* fmt, va_list args) {
  // The measuring pass uses up its argument list, so it runs on a copy and leaves args for the
  // pass that writes.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  // One extra byte holds the terminator vsnprintf writes; the resize below removes it.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void logFormatted(LogLevel level, const char* fmt, va_list args) { logLine(level, vformat(fmt, args)); }

}  // namespace

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = vformat(fmt, args);
  va_end(args);
  return out;
}

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "info";
}

LogLevel logLevelOfText(std::string_view line) {
  auto startsWith = [&](std::string_view head) { return line.substr(0, head.size()) == head; };
  if (startsWith("ERROR") || startsWith("Error")) return LogLevel::Error;
  if (startsWith("WARNING") || startsWith("Warning") || startsWith("THREAD WARNING")) return LogLevel::Warning;
  // "<component> error: ..." and "<component> warning: ...".
  const std::size_t space = line.find(' ');
  // Only the text after the first space is tested: "disk error: full" is an Error, "the disk
  // error: full" is Info.
  if (space != std::string_view::npos && space > 0) {
    const std::string_view rest = line.substr(space + 1);
    if (rest.substr(0, 6) == "error:") return LogLevel::Error;
    if (rest.substr(0, 8) == "warning:") return LogLevel::Warning;
  }
  return LogLevel::Info;
}

void setMinimumLogLevel(LogLevel level) { minimumLevel().store(level); }

LogLevel minimumLogLevel() { return minimumLevel().load(); }

void logLine(std::string_view line) { logLine(logLevelOfText(line), line); }

void logLine(LogLevel level, std::string_view line) {
  // Relies on the levels being declared in order of increasing severity.
  if (level < minimumLogLevel()) return;
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (currentSink()) {
    // Runs with the mutex held, so lines reach the sink one at a time. A sink must not log or call
    // setLogSink itself, as it would wait for its own lock.
    currentSink()(line);
    return;
  }
  std::fprintf(stderr, "[%s] ", logLevelName(level));
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

void logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // Formatting cannot be skipped here, because the level is derived from the finished text.
  std::string out = vformat(fmt, args);
  va_end(args);
  logLine(out);
}

void logDebug(const char* fmt, ...) {
  if (LogLevel::Debug < minimumLogLevel()) return;  // no formatting for nothing
  va_list args;
  va_start(args, fmt);
  logFormatted(LogLevel::Debug, fmt, args);
  va_end(args);
}

void logWarning(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted(LogLevel::Warning, fmt, args);
  va_end(args);
}

void logError(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted(LogLevel::Error, fmt, args);
  va_end(args);
}

// Returns the previous sink so that a caller can restore it; an empty one brings back stderr.
LogSink setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return std::exchange(currentSink(), std::move(sink));
}

}  // namespace platform
