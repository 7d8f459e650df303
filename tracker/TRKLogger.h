#pragma once
// The tracker's logger: the protocol every tracker component writes to, the
// default implementation on the system log, and the process-wide current
// logger. Lines carry the prefix "<product> <version> <function>
// (<file>:<line>): " unless logged bare.

#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Log.h"

namespace tracker {

enum TRKLogLevel : unsigned { kTRKLogLevelNone = 0, kTRKLogLevelError = 1, kTRKLogLevelWarning = 2,
                              kTRKLogLevelInfo = 3, kTRKLogLevelVerbose = 4 };

class TRKLogger {
 public:
  virtual ~TRKLogger() = default;
  virtual void verbose(const std::string& message) = 0;
  virtual void info(const std::string& message) = 0;
  virtual void warning(const std::string& message) = 0;
  virtual void error(const std::string& message) = 0;
  virtual unsigned logLevel() const = 0;
  virtual void setLogLevel(unsigned level) = 0;
};

// Writes "VERBOSE: ", "INFO: ", "WARNING: " or "ERROR: " lines to the
// system log when its level admits them. Starts at warning.
class TRKDefaultLogger : public TRKLogger {
 public:
  void verbose(const std::string& message) override;
  void info(const std::string& message) override;
  void warning(const std::string& message) override;
  void error(const std::string& message) override;
  unsigned logLevel() const override { return logLevel_; }
  void setLogLevel(unsigned level) override { logLevel_ = level; }

 private:
  unsigned logLevel_ = kTRKLogLevelWarning;
};

// The process-wide current logger (a TRKDefaultLogger until replaced).
class TRKLogging {
 public:
  static std::shared_ptr<TRKLogger> sharedLogger();
  static void setSharedLogger(std::shared_ptr<TRKLogger> logger);

  // Messages above the logger's level are neither formatted nor delivered.
  static bool enabled(const TRKLogger& logger, unsigned level) { return logger.logLevel() >= level; }
  static void write(TRKLogger& logger, unsigned level, const char* function, const char* file, int line,
                    const std::string& message);
  static void writeBare(TRKLogger& logger, unsigned level, const std::string& message);
  // "VevuzoAnalytics 3.21 <function> (<file name>:<line>): "
  static std::string prefix(const char* function, const char* file, int line);
};

}  // namespace tracker

#define TRK_LOG_AT(level, ...)                                                                          \
  do {                                                                                                  \
    auto trkLogger_ = ::tracker::TRKLogging::sharedLogger();                                            \
    if (trkLogger_ && ::tracker::TRKLogging::enabled(*trkLogger_, level))                               \
      ::tracker::TRKLogging::write(*trkLogger_, level, __func__, __FILE__, __LINE__,                    \
                                   ::platform::format(__VA_ARGS__));                                    \
  } while (0)
#define TRK_LOG_BARE_AT(level, ...)                                                                     \
  do {                                                                                                  \
    auto trkLogger_ = ::tracker::TRKLogging::sharedLogger();                                            \
    if (trkLogger_ && ::tracker::TRKLogging::enabled(*trkLogger_, level))                               \
      ::tracker::TRKLogging::writeBare(*trkLogger_, level, ::platform::format(__VA_ARGS__));           \
  } while (0)
#define TRK_ERROR(...) TRK_LOG_AT(::tracker::kTRKLogLevelError, __VA_ARGS__)
#define TRK_WARNING(...) TRK_LOG_AT(::tracker::kTRKLogLevelWarning, __VA_ARGS__)
#define TRK_INFO(...) TRK_LOG_AT(::tracker::kTRKLogLevelInfo, __VA_ARGS__)
#define TRK_VERBOSE(...) TRK_LOG_AT(::tracker::kTRKLogLevelVerbose, __VA_ARGS__)
