#pragma once
// The local crash reporter. Non-fatal errors and exception models are
// written as reports (JSON files) in its folder together with the log
// lines, custom keys and user id of the run; the reports stay across
// restarts, at most kVOVCrashReportingMaxReports of them (the oldest go
// first), each at most kVOVCrashReportingMaxReportBytes. A crash of the
// process (a fatal signal, std::terminate, or crash()) leaves a marker;
// the next launch knows it (didCrashDuringPreviousExecution) and turns it
// into a crash report with the keys, user id and log lines of the run
// that crashed. Nothing is uploaded: reports stay in the data folder.
//
// While collection is off, nothing new is recorded (errors, logs, keys,
// user id, the crash of a run); the previous-run flag is kept anyway.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/services/VOVExceptionModel.h"
#include "platform/services/VOVServiceContext.h"
#include "platform/services/VOVServiceStore.h"

namespace services {

inline constexpr std::size_t kVOVCrashReportingMaxReports = 32;
inline constexpr std::size_t kVOVCrashReportingMaxReportBytes = 256 * 1024;
// The newest log lines kept for the next report, by total bytes.
inline constexpr std::size_t kVOVCrashReportingMaxLogBytes = 32 * 1024;
inline constexpr std::size_t kVOVCrashReportingMaxCustomKeys = 64;
// Keys, values, the user id, names, file names and each log line are cut
// to this many characters (bytes that are not UTF-8 become U+FFFD).
inline constexpr std::size_t kVOVCrashReportingMaxTextLength = 1024;

class VOVCrashReporting {
 public:
  // The default app's reporter in the current sandbox; the first call
  // installs the crash handlers of the process.
  static std::shared_ptr<VOVCrashReporting> crashReporting();
  // Replaces the shared reporter (tests); nullptr makes the next
  // crashReporting() build the default one again.
  static void setCrashReporting(std::shared_ptr<VOVCrashReporting> reporter);

  // Reads the collection switch and the previous run's marker (and turns
  // it into a report) from context.folder.
  explicit VOVCrashReporting(VOVServiceContext context);

  // Installs the process's signal and terminate handlers, marking crashes
  // in this reporter's folder.
  bool installCrashHandlers();

  // Kept in the folder; on until switched off.
  void setCrashReportingCollectionEnabled(bool enabled);
  bool isCrashReportingCollectionEnabled() const;

  bool didCrashDuringPreviousExecution() const;

  void recordError(const platform::Error& error, const platform::Dictionary& userInfo = {});
  void recordExceptionModel(const VOVExceptionModel& model);
  void log(std::string_view message);
  void logWithFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Strings, numbers and booleans are kept as they are, other values as
  // their description. At most kVOVCrashReportingMaxCustomKeys keys; a new
  // key beyond that is dropped (logged).
  void setCustomValue(const platform::Value& value, std::string_view key);
  void setUserID(std::string_view userID);

  // Ends the process at once, abnormally (SIGABRT), after marking the
  // crash, so that the next launch reports it.
  [[noreturn]] void crash();

  // The stored reports, oldest first.
  std::vector<platform::Dictionary> reports() const;
  std::filesystem::path reportsFolder() const { return reportsFolder_; }
  std::filesystem::path markerPath() const { return markerPath_; }

 private:
  platform::Dictionary sessionLocked() const;
  void persistSessionLocked();
  void writeReportLocked(platform::Dictionary report);

  VOVServiceContext context_;
  VOVServiceStore settings_;
  VOVServiceStore session_;
  std::filesystem::path reportsFolder_;
  std::filesystem::path markerPath_;

  mutable std::mutex mutex_;
  bool collectionEnabled_ = true;
  bool crashedBefore_ = false;
  std::uint64_t nextSequence_ = 1;
  std::string userID_;
  platform::Dictionary customKeys_;
  std::deque<std::string> logs_;
  std::size_t logBytes_ = 0;
};

}  // namespace services
