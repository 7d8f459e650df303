#pragma once
// The tracker's entry: the named trackers and the default one, the logger,
// the opt-out, dry-run and exception-reporting switches, and the dispatch
// interval and manual dispatch, forwarded to the batching dispatcher that
// it creates on first use. sharedInstance() is the process default; tests
// build their own over their own environment.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tracker/TRKBatchingDispatcher.h"
#include "tracker/TRKEnvironment.h"
#include "tracker/TRKLogger.h"
#include "tracker/TRKTracker.h"

namespace tracker {

class TRK : public std::enable_shared_from_this<TRK> {
 public:
  static std::shared_ptr<TRK> sharedInstance();
  // A facade over the environment; creates its dispatcher at once and
  // writes "TRKFirstInitTimeStamp" on the first launch.
  static std::shared_ptr<TRK> create(TRKEnvironment environment);
  static std::shared_ptr<TRKLogger> sharedLogger() { return TRKLogging::sharedLogger(); }

  // The tracker registered under the trimmed name, or a new one with the
  // tracking id; none for an empty name or without a dispatcher.
  std::shared_ptr<TRKTracker> trackerWithName(const std::optional<std::string>& name, const std::string& trackingId);
  std::shared_ptr<TRKTracker> trackerWithTrackingId(const std::string& trackingId);
  // Looks the name up exactly as given.
  void removeTrackerByName(const std::string& name);
  std::shared_ptr<TRKTracker> defaultTracker();
  // Not owned: the tracker must stay registered (or owned elsewhere).
  void setDefaultTracker(const std::shared_ptr<TRKTracker>& tracker);

  double dispatchInterval();
  void setDispatchInterval(double seconds);
  void dispatch();
  void dispatchWithCompletionHandler(TRKBatchingDispatcher::CompletionHandler handler);

  bool optOut();
  void setOptOut(bool optOut);
  bool dryRun();
  void setDryRun(bool dryRun);
  bool trackUncaughtExceptions();
  void setTrackUncaughtExceptions(bool track);
  std::shared_ptr<TRKLogger> logger();
  void setLogger(std::shared_ptr<TRKLogger> logger);
  std::optional<std::string> clientId();

  // Created on first use; none (logged) when the hit store cannot be opened.
  std::shared_ptr<TRKBatchingDispatcher> dispatcher();
  const std::shared_ptr<platform::dispatch::Executor>& thread() const { return environment_.thread; }
  const TRKEnvironment& environment() const { return environment_; }

  explicit TRK(TRKEnvironment environment);

 private:
  void initialize();

  std::recursive_mutex mutex_;
  TRKEnvironment environment_;
  bool trackUncaughtExceptions_ = false;
  bool dryRun_ = false;
  bool optOut_ = false;
  std::map<std::string, std::shared_ptr<TRKTracker>> trackers_;
  std::weak_ptr<TRKTracker> defaultTracker_;
  std::shared_ptr<TRKBatchingDispatcher> dispatcher_;
};

}  // namespace tracker
