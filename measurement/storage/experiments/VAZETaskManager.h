#pragma once
// The worker behind the experiments: at start it opens the experiments
// database, drops stale activations, activates stored pending snapshots and
// hands everything to the manager; then one timer fetches fresh snapshots
// about every four hours, retries failures with growing gaps, gives up after
// six, and honours a twelve-hour back-off when the service is overloaded.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/VAZScheduler.h"
#include "measurement/storage/config/VAZConfigStore.h"
#include "measurement/storage/experiments/VAZEClient.h"
#include "measurement/storage/experiments/VAZEDatabase.h"
#include "platform/network/HttpClient.h"

namespace measurement {

class VAZETaskManagerDelegate;

inline constexpr double VAZEInitialDelayTimeIntervalInSeconds = 10;
inline constexpr double VAZEFetchIntervalInSeconds = 14400;
inline constexpr double VAZEFetchRetryIntervalInSeconds = 1800;
inline constexpr int VAZERetryCount = 6;
inline constexpr double VAZEFetchBackoffIntervalInSeconds = 43200;
inline constexpr const char* VAZExperimentSuiteName = "VAZExperimentSuiteName";
inline constexpr const char* VAZExperimentFetchSuccessTimestamp = "VAZExperimentFetchSuccessTimestamp";
inline constexpr const char* VAZExperimentFetchFailureTimestamp = "VAZExperimentFetchFailureTimestamp";
inline constexpr const char* VAZExperimentFetchBackoffTimestamp = "VAZExperimentFetchBackoffTimestamp";

// The request of a fetch, from the registered SDK properties.
class VAZEExperimentRequestBuilder {
 public:
  struct AppFacts {
    std::optional<std::string> language;
    std::string bundleIdentifier;
    bool fromAppStore = false;
  };
  void addSDKProperty(const VAZESDKProperty& property);
  VAZPBExperimentRequest request(const AppFacts& app, const std::string& identityDiversionKey) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, VAZESDKProperty> clientPropertyBySDKName_;
};

class VAZETaskManager : public std::enable_shared_from_this<VAZETaskManager> {
 public:
  struct Dependencies {
    std::shared_ptr<platform::dispatch::Executor> queue;               // "VAZExperimentWorkerQueue" when null
    std::shared_ptr<platform::dispatch::Clock> clock;                  // the system clock when null
    std::shared_ptr<platform::network::HttpClient> httpClient;         // libcurl when null
    std::shared_ptr<VAZConfigStore> persistedStorage;                  // the suite "VAZExperimentSuiteName" when null
    std::filesystem::path databasePath;                                // the measurement folder's file when empty
    std::shared_ptr<VAZMonitor> monitor;                               // the process monitor when null
    std::function<VAZEExperimentRequestBuilder::AppFacts()> appFacts;  // the bundle and host facts when empty
    std::function<std::string()> diversionKey;                         // the identity's diversion key
  };

  static std::shared_ptr<VAZETaskManager> create(Dependencies dependencies = {});

  void setDelegate(std::weak_ptr<VAZETaskManagerDelegate> delegate);
  VAZEExperimentRequestBuilder& requestBuilder() { return builder_; }

  void startTaskManager();
  // The next fetch time; 0 when no further attempt is to be made.
  double fetchTimeFromLastSuccessfulTimestamp(double lastSuccess, double lastFailure);
  void scheduleFetchingExperimentsOnWorkerQueue();
  void postponeFetchExperiments();
  void fetchExperiments();
  void handleFetchingExperimentsResponse(std::optional<int> status, const std::optional<platform::Data>& data,
                                         const std::optional<platform::Error>& error);
  void activatePendingSnapshot(const std::optional<VAZESnapshot>& snapshot, double timestamp);
  void resetToDefaultsForSDKName(const std::string& name);
  void upsertPendingSnapshots(const std::vector<VAZESnapshot>& snapshots);
  void reset();
  void clearAndDelete();

  static std::vector<VAZESnapshot> experimentSnapshotsFromExperimentResponse(const VAZPBExperimentResponse& response,
                                                                             double now, VAZMonitor* monitor = nullptr);
  static std::map<std::string, platform::Error> errorsFromExperimentResponse(const VAZPBExperimentResponse& response);

  bool hasMadeInitialFetch() const { return hasMadeInitialFetch_; }
  double initializationTimestamp() const { return initializationTimestamp_; }
  // When the pending fetch is due, in wall-clock seconds.
  std::optional<double> scheduledFetchTimestamp() const { return alarm_->scheduledTimestamp(); }
  VAZEDatabase* database() { return database_.get(); }
  platform::dispatch::Executor& workerQueue() { return *dependencies_.queue; }

 private:
  explicit VAZETaskManager(Dependencies dependencies);
  void startTaskManagerOnWorkerQueue();
  VAZMonitor& monitor() const;
  double now() const;
  std::shared_ptr<VAZETaskManagerDelegate> delegate() const;

  Dependencies dependencies_;
  std::unique_ptr<VAZAlarm> alarm_;
  std::unique_ptr<VAZEDatabase> database_;
  VAZEExperimentRequestBuilder builder_;
  bool hasMadeInitialFetch_ = false;
  double initializationTimestamp_ = 0;
  mutable std::mutex delegateMutex_;
  std::weak_ptr<VAZETaskManagerDelegate> delegate_;
};

}  // namespace measurement
