#pragma once
// The single log sink of the measurement engine: coded messages at levels,
// printed on the console when loggable, and a one-slot random sample of the
// monitorable ones (the health sample) kept in the monitor's own suite.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/storage/config/VAZConfigStore.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace measurement {

inline constexpr const char* VAZMonitorLoggingTag = "<DazErezuzirure>";
inline constexpr const char* VAZMonitorSuiteName = "com.vevuzo.measurement.monitor";
inline constexpr const char* VAZPersistedConfigDebugModeKey = "/vevuzo/measurement/debug_mode";
inline constexpr const char* VAZPersistedConfigVerboseLoggingKey = "/vevuzo/measurement/verbose_logging";
inline constexpr const char* VAZUserDefaultsHealthMonitorKey = "/vevuzo/measurement/health_monitor";
inline constexpr const char* VAZUserDefaultsMonitorMigrationStateKey =
    "/vevuzo/measurement/monitor_migration_state";

// The levels of the monitor's messages. Errors and warnings come in three
// kinds: printed only, printed and sampled ("monitored"), and sampled only
// ("silent"). Verbose lines print only while verbose logging is on. A value
// above Verbose is never printed and is sampled while verbose logging is on.
enum class VAZMonitorLevel : std::int64_t {
  Error = 0,
  ErrorMonitored = 1,
  ErrorSilent = 2,
  Warning = 3,
  WarningMonitored = 4,
  WarningSilent = 5,
  Notice = 6,
  Debug = 7,
  Verbose = 8,
};

// The level's number, where a level meets plain integers.
constexpr std::int64_t VAZMonitorLevelValue(VAZMonitorLevel level) { return static_cast<std::int64_t>(level); }

// An exception as the monitor sees it: its name, reason and call stack.
struct VAZExceptionInfo {
  std::string name;
  std::string reason;
  std::vector<std::string> callStackSymbols;
};

// One context object of a log call.
class VAZLogContext {
 public:
  enum class Kind { Null, String, Number, Error, Exception, Other };

  VAZLogContext() = default;  // null
  VAZLogContext(std::nullptr_t) {}
  VAZLogContext(const char* s);
  VAZLogContext(std::string s);
  VAZLogContext(int v) : VAZLogContext(static_cast<long long>(v)) {}
  VAZLogContext(long v) : VAZLogContext(static_cast<long long>(v)) {}
  VAZLogContext(long long v);
  VAZLogContext(unsigned v) : VAZLogContext(static_cast<long long>(v)) {}
  VAZLogContext(double v);
  VAZLogContext(platform::Error error);
  VAZLogContext(VAZExceptionInfo exception);
  // Strings and numbers keep their kind; null is null; anything else is an
  // object shown by its description.
  VAZLogContext(const platform::Value& value);
  static VAZLogContext other(std::string description);

  Kind kind() const { return kind_; }
  // The number's long long value (doubles truncated, saturating).
  long long number() const { return number_; }
  const std::string& text() const { return text_; }
  const platform::Error* error() const { return kind_ == Kind::Error ? &error_ : nullptr; }
  const VAZExceptionInfo* exception() const { return kind_ == Kind::Exception ? &exception_ : nullptr; }

 private:
  Kind kind_ = Kind::Null;
  long long number_ = 0;
  std::string text_;  // string, number or object description
  platform::Error error_;
  VAZExceptionInfo exception_;
};

using VAZLogContexts = std::vector<VAZLogContext>;

// The console writer.
class VAZLogging {
 public:
  virtual ~VAZLogging() = default;
  virtual void logMessage(const std::string& message, const std::string& logTag,
                          std::int64_t messageCode, VAZMonitorLevel logLevel) = 0;
};

class VAZASLLogger : public VAZLogging {
 public:
  void logMessage(const std::string& message, const std::string& logTag, std::int64_t messageCode,
                  VAZMonitorLevel logLevel) override;
  static int VULLoggerLevelFromLogLevel(VAZMonitorLevel logLevel);
};

// The health sample: empty, or (encoded context, population, key, start).
class VAZMonitoringSampledData {
 public:
  explicit VAZMonitoringSampledData(const std::optional<platform::Value>& array = std::nullopt);

  static bool isValidUserDefaultsArrayEntry(const std::optional<platform::Value>& entry);
  static std::string monitoringURLParamWithKey(const std::string& key, std::int64_t population,
                                               const std::string& context);
  static platform::Array sampledDataEntryWithKey(const std::string& key, double timestamp,
                                                 const std::string& context, std::int64_t population);

  // `uniform(n)` answers a uniform random integer below n.
  void insertOrUpdateSampledDataWithKey(const std::string& key, const std::string& encodedContext,
                                        double now, const std::function<std::uint32_t(std::uint32_t)>& uniform);
  std::optional<std::string> monitoringDataForDispatchWithSamplePeriod(double period,
                                                                      double lastSampledTimestamp,
                                                                      double now);
  // The persisted form; nullopt when there is no sample.
  std::optional<platform::Array> sampledData() const;

 private:
  platform::Array data_;
};

// Where the monitor runs: the install kind, the launch arguments and whether
// the app's configuration class exists.
struct VAZMonitorEnvironment {
  bool installedFromAppStore = false;
  std::vector<std::string> launchArguments;
  bool configurationClassExists = false;
};

class VAZMonitor : public std::enable_shared_from_this<VAZMonitor> {
 public:
  struct Dependencies {
    std::shared_ptr<VAZConfigStore> standardDefaults;  // the app's own store
    std::shared_ptr<VAZConfigStore> monitorDefaults;   // the monitor suite
    std::shared_ptr<platform::dispatch::Executor> queue;  // "VAZMonitorQueue" when null
    std::shared_ptr<platform::dispatch::Clock> clock;     // the system clock when null
    std::shared_ptr<VAZLogging> logger;                   // a VAZASLLogger when null
    VAZMonitorEnvironment environment;
    std::function<std::uint32_t(std::uint32_t)> uniformRandom;  // secure random when empty
    VAZMonitorLevel logLevel = VAZMonitorLevel::Notice;
  };

  // Creates the monitor, queues the migration and the sample load and
  // applies the debug and verbose switches.
  static std::shared_ptr<VAZMonitor> create(std::int64_t libraryVersion, Dependencies dependencies);
  ~VAZMonitor();

  // A message that is neither loggable nor monitorable costs two level tests
  // and no allocation.
  void logWithLevel(VAZMonitorLevel level, std::int64_t messageCode, std::string_view message,
                    const VAZLogContexts& contexts = {});
  void logWithLevel(VAZMonitorLevel level, std::int64_t messageCode, std::string_view message,
                    const VAZLogContext& context) {
    logWithLevel(level, messageCode, message, VAZLogContexts{context});
  }
  // How many messages were handed to logWithLevel so far, whatever their
  // level: a step that wants to know whether a call logged anything compares
  // the count before and after it.
  std::uint64_t messagesHandedIn() const { return messagesHandedIn_.load(std::memory_order_relaxed); }

  void setDebugModeEnabled(bool enabled);
  void setVerboseLoggingEnabled(bool enabled);
  bool isDebugModeEnabled() const { return debugModeEnabled_.load(); }
  bool isVerboseLoggingEnabled() const { return verboseLoggingEnabled_.load(); }
  void setEncodeContexts(bool encode) { encodeContexts_.store(encode); }
  bool encodeContexts() const { return encodeContexts_.load(); }
  void setLogTag(std::string tag);
  std::string logTag() const;
  bool deferToVOVLogger() const { return deferToVOVLogger_; }
  bool isLoggableLevel(VAZMonitorLevel level) const;

  // Runs on the monitor queue and waits; nullopt when nothing is due.
  std::optional<std::string> monitoringDataForDispatchWithSamplePeriod(double period,
                                                                      double lastSampledTimestamp);
  void clearMonitoringData();
  // Waits until everything queued so far has run (console lines, samples).
  void flush();

  static bool isSilentLevel(VAZMonitorLevel level);
  static bool isMonitorableLevel(VAZMonitorLevel level);
  static std::optional<std::string> logLevelDescriptionFromLogLevel(VAZMonitorLevel level);
  static std::string encodedStringWithContextObject(const VAZLogContext& context);
  static std::string encodedStringWithContextArray(const VAZLogContexts& contexts, bool insertSpaces);
  static std::string stringWithLogMessage(std::string_view message, VAZMonitorLevel level,
                                          const VAZLogContexts& contexts, bool encodeContexts);
  static std::optional<std::string> lastVAZSymbolFromException(const VAZExceptionInfo* exception);
  static std::string monitoringDataKeyWithMessage(std::string_view message, VAZMonitorLevel level,
                                                  std::int64_t libraryVersion);

 private:
  VAZMonitor(std::int64_t libraryVersion, Dependencies dependencies);
  void start();
  void migrate();
  void loadSample();
  void saveSample();
  void post(std::function<void(VAZMonitor&)> work);
  bool runSync(const std::function<void()>& work);

  const std::int64_t libraryVersion_;
  VAZMonitorLevel logLevel_;
  Dependencies deps_;
  std::shared_ptr<VAZLogging> logger_;
  std::shared_ptr<platform::dispatch::Executor> queue_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
  VAZMonitoringSampledData sample_;  // touched only on the queue
  bool deferToVOVLogger_ = false;
  std::atomic<bool> debugModeEnabled_{false};
  std::atomic<bool> verboseLoggingEnabled_{false};
  std::atomic<bool> encodeContexts_{false};
  std::atomic<std::uint64_t> messagesHandedIn_{0};
  mutable std::mutex tagMutex_;
  std::string logTag_ = VAZMonitorLoggingTag;
};

}  // namespace measurement
