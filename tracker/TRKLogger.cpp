/*
 * Holds the process-wide logger and routes each message to the logger method for its level. The
 * logging macros fetch the logger, test its level, and only then format the text and call write or
 * writeBare, which do not test the level themselves. The mutex guards just the shared pointer, so
 * a logger's own methods run outside the lock.
 */
#include "tracker/TRKLogger.h"

#include <mutex>

#include "tracker/TRKFields.h"

namespace tracker {
namespace {

std::mutex& loggerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<TRKLogger>& loggerSlot() {
  // Created on first use, so code that logs during static initialisation already finds a logger.
  static std::shared_ptr<TRKLogger> logger = std::make_shared<TRKDefaultLogger>();
  return logger;
}

}  // namespace

void TRKDefaultLogger::verbose(const std::string& message) {
  // A higher number admits more: at level 2 errors and warnings pass, info and verbose do not.
  // Testing here also covers calls that bypass the macros.
  if (logLevel_ >= kTRKLogLevelVerbose) platform::logLine("VERBOSE: " + message);
}
void TRKDefaultLogger::info(const std::string& message) {
  if (logLevel_ >= kTRKLogLevelInfo) platform::logLine("INFO: " + message);
}
void TRKDefaultLogger::warning(const std::string& message) {
  if (logLevel_ >= kTRKLogLevelWarning) platform::logLine("WARNING: " + message);
}
void TRKDefaultLogger::error(const std::string& message) {
  if (logLevel_ >= kTRKLogLevelError) platform::logLine("ERROR: " + message);
}

std::shared_ptr<TRKLogger> TRKLogging::sharedLogger() {
  std::lock_guard lock(loggerMutex());
  // The copy is made under the lock and keeps the logger alive for its caller even if it is
  // replaced meanwhile.
  return loggerSlot();
}

void TRKLogging::setSharedLogger(std::shared_ptr<TRKLogger> logger) {
  std::lock_guard lock(loggerMutex());
  // A null logger is accepted and silences the macros, which check for it.
  loggerSlot() = std::move(logger);
}

std::string TRKLogging::prefix(const char* function, const char* file, int line) {
  std::string_view path(file ? file : "");
  // "a/b/Foo.cpp" becomes "Foo.cpp"; a path without a slash is kept whole.
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return platform::format("%s %s %s (%.*s:%d): ", kTRKProduct, kTRKVersion, function ? function : "",
                          static_cast<int>(path.size()), path.data(), line);
}

void TRKLogging::write(TRKLogger& logger, unsigned level, const char* function, const char* file, int line,
                       const std::string& message) {
  writeBare(logger, level, prefix(function, file, line) + message);
}

void TRKLogging::writeBare(TRKLogger& logger, unsigned level, const std::string& message) {
  switch (level) {
    case kTRKLogLevelError: logger.error(message); break;
    case kTRKLogLevelWarning: logger.warning(message); break;
    case kTRKLogLevelInfo: logger.info(message); break;
    // Any other number, including 0, goes out as verbose.
    default: logger.verbose(message); break;
  }
}

}  // namespace tracker
