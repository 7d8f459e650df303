#pragma once
// The registry of the SDKs that take part in experiments: their clients and
// default flags, and per SDK the activated, pending and launched snapshots.
// Answers flag values, activates pending snapshots, tells clients about new
// snapshots and fetch errors, and lists the active experiment ids. Fetching
// and storage are the task manager's.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/experiments/VAZEClient.h"
#include "measurement/storage/experiments/VAZESnapshot.h"
#include "platform/dispatch/Clock.h"

namespace measurement {

class VAZETaskManager;

// What the task manager tells its owner.
class VAZETaskManagerDelegate {
 public:
  virtual ~VAZETaskManagerDelegate() = default;
  virtual bool taskManagerShouldFetchExperiments() = 0;
  virtual void taskManagerDidStart(const std::vector<VAZESnapshot>& activated, const std::vector<VAZESnapshot>& pending,
                                   const std::vector<VAZESnapshot>& launched) = 0;
  virtual void taskManagerDidFinishFetching(const std::vector<VAZESnapshot>& snapshots,
                                            const std::map<std::string, platform::Error>& errors) = 0;
  virtual void taskManagerDidUpsertPendingSnapshots(const std::vector<VAZESnapshot>& snapshots) = 0;
};

class VAZEManager : public VAZETaskManagerDelegate, public std::enable_shared_from_this<VAZEManager> {
 public:
  // The process default: a new task manager, started.
  static std::shared_ptr<VAZEManager> sharedInstance();
  // Becomes the task manager's delegate.
  static std::shared_ptr<VAZEManager> initWithTaskManager(std::shared_ptr<VAZETaskManager> taskManager,
                                                          std::shared_ptr<platform::dispatch::Clock> clock = nullptr,
                                                          std::shared_ptr<VAZMonitor> monitor = nullptr);
  static std::int64_t version();

  std::shared_ptr<VAZEClient> registerSDKProperty(const VAZESDKProperty& property,
                                                  const std::map<std::string, platform::Value>& defaultFlags);
  std::shared_ptr<VAZEClient> clientForSDKName(const std::string& name) const;
  std::optional<platform::Value> flagValueForFlagName(const std::string& flag, const std::string& SDKName) const;
  bool activateSnapshotOfSDK(const std::string& SDKName, platform::Error* error);
  // -1 unknown SDK, -2 no activated snapshot, 1 older than three days, else 0.
  std::int64_t activatedSnapshotStatusOfSDKName(const std::string& SDKName) const;
  void resetToDefaultsOfSDKName(const std::string& SDKName);
  void reset();
  void clearAndDelete();
  std::vector<std::int64_t> experimentIDs() const;

  std::optional<VAZESnapshot> activatedSnapshot(const std::string& SDKName) const;
  std::optional<VAZESnapshot> pendingSnapshot(const std::string& SDKName) const;
  std::optional<VAZESnapshot> launchedSnapshot(const std::string& SDKName) const;

  // ---- task manager delegate
  bool taskManagerShouldFetchExperiments() override;
  void taskManagerDidStart(const std::vector<VAZESnapshot>& activated, const std::vector<VAZESnapshot>& pending,
                           const std::vector<VAZESnapshot>& launched) override;
  void taskManagerDidFinishFetching(const std::vector<VAZESnapshot>& snapshots,
                                    const std::map<std::string, platform::Error>& errors) override;
  void taskManagerDidUpsertPendingSnapshots(const std::vector<VAZESnapshot>& snapshots) override;

 private:
  VAZEManager(std::shared_ptr<VAZETaskManager> taskManager, std::shared_ptr<platform::dispatch::Clock> clock,
              std::shared_ptr<VAZMonitor> monitor);
  VAZMonitor& monitor() const;
  double now() const;

  std::shared_ptr<VAZETaskManager> taskManager_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::shared_ptr<VAZMonitor> monitor_;
  mutable std::recursive_mutex mutex_;  // the registry's serial access
  std::map<std::string, std::shared_ptr<VAZEClient>> clients_;
  std::map<std::string, std::map<std::string, VAZPBFlag>> defaultFlags_;
  std::map<std::string, VAZESnapshot> activated_;
  std::map<std::string, VAZESnapshot> pending_;
  std::map<std::string, VAZESnapshot> launched_;
};

}  // namespace measurement
