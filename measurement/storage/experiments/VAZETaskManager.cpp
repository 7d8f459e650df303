/*
 * Runs the fetch cycle for experiments and keeps their database in step. After the start, one
 * worker queue carries the work: open the database, activate what is due, report the stored
 * snapshots to the delegate, then set an alarm. The alarm fetches or postpones, the response is
 * stored and reported, and the next alarm is set. Three timestamps in persisted storage, for
 * success, failure and backoff, decide when that is, so the schedule survives a restart. Public
 * calls that touch the database are queued with a weak reference and do nothing once the manager
 * is gone.
 */
#include "measurement/storage/experiments/VAZETaskManager.h"

#include <cmath>

#include "measurement/storage/VAZInstallEnvironment.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "measurement/storage/VULNetwork.h"
#include "measurement/storage/VULUtilities.h"
#include "measurement/storage/experiments/VAZEManager.h"
#include "measurement/storage/identity/VAZIdentity.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/network/CurlHttpClient.h"

namespace measurement {

using platform::Value;

namespace {

// A fetch time this close to zero means that the retries are used up, and a delay below it counts
// as already due.
constexpr double kEpsilon = 2.220446049250313e-16;

}  // namespace

// ---- request builder -------------------------------------------------------

void VAZEExperimentRequestBuilder::addSDKProperty(const VAZESDKProperty& property) {
  // SDKs can be registered on one thread while the worker queue builds a request, hence the lock
  // here and in request().
  std::lock_guard lock(mutex_);
  clientPropertyBySDKName_.insert_or_assign(property.name, property);
}

// Builds the message from facts about the app and one entry for each registered SDK. An SDK whose
// property gives no message for this diversion key is left out, and if none is left the client
// list is not set at all.
VAZPBExperimentRequest VAZEExperimentRequestBuilder::request(const AppFacts& app,
                                                             const std::string& identityDiversionKey) const {
  VAZPBAppProperty appProperty;
  NANOSetString(appProperty, AppPropertyField::kPlatform, "ios");
  if (app.language) NANOSetString(appProperty, AppPropertyField::kLanguage, *app.language);
  NANOSetString(appProperty, AppPropertyField::kAppId, app.bundleIdentifier);
  NANOSetBool(appProperty, AppPropertyField::kFromAppStore, app.fromAppStore);
  NANOSetInt64(appProperty, AppPropertyField::kExperimentsVersion, VAZEManager::version());
  VAZPBExperimentRequest request;
  NANOSetMessage(request, ExperimentRequestField::kAppProperty, appProperty);
  std::vector<VAZPBClientProperty> clients;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, property] : clientPropertyBySDKName_) {
      if (auto proto = property.proto(identityDiversionKey)) clients.push_back(*proto);
    }
  }
  if (!clients.empty()) NANOSetArray(request, ExperimentRequestField::kClientProperties, clients);
  return request;
}

// ---- task manager ------------------------------------------------------------

std::shared_ptr<VAZETaskManager> VAZETaskManager::create(Dependencies dependencies) {
  // Defaults are filled in before construction because the constructor already uses the queue and
  // the clock.
  if (!dependencies.queue) dependencies.queue = platform::dispatch::SerialQueue::create("VAZExperimentWorkerQueue");
  if (!dependencies.clock) dependencies.clock = platform::dispatch::Clock::system();
  if (!dependencies.httpClient) dependencies.httpClient = std::make_shared<platform::network::CurlHttpClient>();
  if (!dependencies.persistedStorage)
    dependencies.persistedStorage = std::make_shared<VAZUserDefaults>(VAZExperimentSuiteName);
  if (dependencies.databasePath.empty()) dependencies.databasePath = VAZFilePathForDatabaseName(VAZEDatabaseFileName);
  if (!dependencies.appFacts) {
    // Both this and the diversion key are functions, so each fetch reads the current values and
    // not those from creation time.
    dependencies.appFacts = [] {
      return VAZEExperimentRequestBuilder::AppFacts{VAZEnvironmentInfo::sharedInstance().userDefaultLanguage(),
                                                    platform::Bundle::main().bundleIdentifier(),
                                                    VULAppEnvironmentUtil::isFromAppStore()};
    };
  }
  if (!dependencies.diversionKey) {
    dependencies.diversionKey = [] {
      auto identity = VAZIdentity::sharedInstance();
      return identity ? identity->diversionKey() : std::string();
    };
  }
  return std::shared_ptr<VAZETaskManager>(new VAZETaskManager(std::move(dependencies)));
}

// The alarm and the timestamp read dependencies_, not the moved-from parameter, so dependencies_
// has to be declared before them in the class. The timestamp is the base for retries when no
// success is on record.
VAZETaskManager::VAZETaskManager(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      alarm_(std::make_unique<VAZAlarm>(dependencies_.queue, "VAZExperimentAlarm", dependencies_.clock,
                                        dependencies_.monitor)),
      initializationTimestamp_(dependencies_.clock->now()) {}

VAZMonitor& VAZETaskManager::monitor() const {
  return dependencies_.monitor ? *dependencies_.monitor : *VAZMeasurementLocator::monitor();
}

double VAZETaskManager::now() const { return dependencies_.clock->now(); }

void VAZETaskManager::setDelegate(std::weak_ptr<VAZETaskManagerDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<VAZETaskManagerDelegate> VAZETaskManager::delegate() const {
  std::lock_guard lock(delegateMutex_);
  // The returned shared_ptr keeps the owner alive for the length of the call made on it.
  return delegate_.lock();
}

void VAZETaskManager::startTaskManager() {
  std::weak_ptr<VAZETaskManager> weak = weak_from_this();
  dependencies_.queue->async([weak] {
    if (auto self = weak.lock()) self->startTaskManagerOnWorkerQueue();
  });
}

// Has to run on the worker queue, as it sets database_, which later tasks there read without a
// lock.
void VAZETaskManager::startTaskManagerOnWorkerQueue() {
  database_ = VAZEDatabase::initWithPath(dependencies_.databasePath, dependencies_.clock, dependencies_.monitor);
  if (!database_) return;  // no snapshots and no fetches in this process
  // Cleaning up and activating run in one transaction, and a false from either step makes the
  // start count as failed. Stale rows go first, then pending ones are activated.
  const bool started = database_->performTransaction([&] {
    platform::Error error;
    if (!database_->deleteStaleActivatedSnapshots(&error)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 820006, "Cannot delete stale activated snapshots. Error",
                             VAZLogContext(error));
      return false;
    }
    if (!database_->activatePendingSnapshotsAutomatically(&error)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 820007,
                             "Cannot activate pending snapshots automatically. Error", VAZLogContext(error));
      return false;
    }
    return true;
  });
  if (started) {
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 820009, "Successfully start the task manager");
    if (auto owner = delegate()) {
      platform::Error error;
      // Read after the transaction, so that the lists include what was just activated. A list that
      // cannot be read is passed on as empty and does not hold back the other two.
      auto activated = database_->fetchAllActivatedSnapshots(&error);
      auto pending = database_->fetchAllPendingSnapshots(&error);
      auto launched = database_->fetchAllLaunchedSnapshots(&error);
      owner->taskManagerDidStart(activated.value_or(std::vector<VAZESnapshot>{}),
                                 pending.value_or(std::vector<VAZESnapshot>{}),
                                 launched.value_or(std::vector<VAZESnapshot>{}));
    }
  } else {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 820008, "Failed to start the task manager");
  }
  // Reached after a failed start as well, so new experiments can still be fetched.
  scheduleFetchingExperimentsOnWorkerQueue();
}

// Works out when the next fetch is due, as an absolute time, or 0 when the retries are used up.
// The first call on an instance ignores failures and waits at least the initial delay; later calls
// use the regular interval or, after a failure, the retry slots.
double VAZETaskManager::fetchTimeFromLastSuccessfulTimestamp(double lastSuccess, double lastFailure) {
  const double current = now();
  // Mirrors a success time that lies ahead of the clock into the past: with now at 1000, a success
  // at 1050 gives 950, and one at 900 stays 900. A clock that was set back can therefore not push
  // the fetch beyond one interval from now.
  const double base = current - std::fabs(lastSuccess - current);
  const double next = base + VAZEFetchIntervalInSeconds;
  if (!hasMadeInitialFetch_) {
    // Set when the time is computed, not when a fetch succeeds, so the retry slots apply from the
    // second call on.
    hasMadeInitialFetch_ = true;
    return std::max(current + VAZEInitialDelayTimeIntervalInSeconds, next);
  }
  if (lastFailure <= 0) return next;
  // Slots start from the regular due time, or from the creation of this object if there was no
  // success. Each gap is double the one before, and the first slot after the last failure wins.
  // With a base of 1000 and a retry interval of 10, say, the slots are 1010, 1030, 1070 and so on,
  // and a failure at 1015 gives 1030.
  double time = lastSuccess == 0 ? initializationTimestamp_ : next;
  for (int k = 0; k < VAZERetryCount; ++k) {
    time += VAZEFetchRetryIntervalInSeconds * static_cast<double>(1 << k);
    if (time > lastFailure) return time;
  }
  return 0;
}

// Sets the alarm for the next fetch from the persisted times. Each way a fetch can end comes back
// here, which keeps the cycle going.
void VAZETaskManager::scheduleFetchingExperimentsOnWorkerQueue() {
  VAZConfigStore& storage = *dependencies_.persistedStorage;
  double t = fetchTimeFromLastSuccessfulTimestamp(storage.doubleForKey(VAZExperimentFetchSuccessTimestamp),
                                                  storage.doubleForKey(VAZExperimentFetchFailureTimestamp));
  // The retries are used up, so no alarm is set and the cycle stops. Without the success time, a
  // new process counts its retry slots from its own start instead of from an old due time.
  if (std::fabs(t) < kEpsilon) {
    storage.removeObjectForKey(VAZExperimentFetchSuccessTimestamp);
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 820024,
                           "Network attempted too many times. Will not schedule new network.");
    return;
  }
  // An alarm that fires no later than t already covers this fetch.
  if (auto due = alarm_->scheduledTimestamp(); due && alarm_->hasActiveTimer() && *due <= t) {
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 820017,
                           "Do not schedule a fetch task. Task already exists. Will be executed in seconds",
                           VAZLogContext(*due - now()));
    return;
  }
  const double current = now();
  const double backoff = storage.doubleForKey(VAZExperimentFetchBackoffTimestamp);
  // While the backoff period after a refusal by the server still runs, a retry slot that falls
  // inside it is moved to its end. A slot after that is kept.
  if (backoff > 0 && current - backoff < VAZEFetchBackoffIntervalInSeconds) {
    t = std::max(t, backoff + VAZEFetchBackoffIntervalInSeconds);
  }
  auto owner = delegate();
  // The clients are asked now, not when the alarm fires, and the block carries the answer. An SDK
  // registered in between has its say at the next scheduling.
  const bool shouldFetch = owner ? owner->taskManagerShouldFetchExperiments() : true;
  double delay = t - current;
  // An overdue fetch still goes through the alarm, a millisecond from now, and does not run inside
  // this call.
  if (delay < kEpsilon) delay = 0.001;
  std::weak_ptr<VAZETaskManager> weak = weak_from_this();
  alarm_->runAfterDelay(delay, [weak, shouldFetch] {
    auto self = weak.lock();
    if (!self) return;
    if (shouldFetch)
      self->fetchExperiments();
    else
      self->postponeFetchExperiments();
  });
}

// Records the present as a success although nothing was fetched, which puts the next turn one full
// interval away. The failure time has to go too, or the retry slots would be used instead.
void VAZETaskManager::postponeFetchExperiments() {
  VAZConfigStore& storage = *dependencies_.persistedStorage;
  storage.setObject(Value(now()), VAZExperimentFetchSuccessTimestamp);
  storage.removeObjectForKey(VAZExperimentFetchFailureTimestamp);
  storage.removeObjectForKey(VAZExperimentFetchBackoffTimestamp);
  scheduleFetchingExperimentsOnWorkerQueue();
}

// Sends one request for all registered SDKs. The completion runs on the worker queue, so the
// handler can use database_ and the storage without a lock.
void VAZETaskManager::fetchExperiments() {
  const std::string diversion = dependencies_.diversionKey ? dependencies_.diversionKey() : std::string();
  const VAZPBExperimentRequest request = builder_.request(dependencies_.appFacts(), diversion);
  monitor().logWithLevel(VAZMonitorLevel::Verbose, 820001, "Fetching new experiments. Request");
  platform::network::HttpRequest http;
  http.method = "POST";
  http.url = VAZMeasurementURLBase() + "/sdk-exp";
  http.headers = {{"Content-Type", "application/x-protobuf"}};
  http.body = request.protoBuffer().value_or(platform::Data{});
  http.maxBodyBytes = platform::network::kMaxDocumentBodyBytes;
  std::weak_ptr<VAZETaskManager> weak = weak_from_this();
  const std::string id = dependencies_.httpClient->send(
      std::move(http), dependencies_.queue,
      [weak](std::optional<platform::network::HttpResponse> response, platform::Data body,
             std::optional<platform::Error> error) {
        auto self = weak.lock();
        if (!self) return;
        std::optional<int> status;
        if (response) status = response->statusCode;
        std::optional<platform::Data> data;
        // An empty body leaves data unset, which the handler accepts for a successful status.
        if (!body.empty()) {
          // The limit set on the download applies to the inflated size as well, since a small
          // compressed body can grow to many times its length.
          auto inflated = gul_dataByInflatingGzippedData(body, platform::network::kMaxDocumentBodyBytes);
          if (!inflated) {
            self->monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 820023,
                                         "Cannot inflate downloaded experiment data. Error",
                                         VAZLogContext(inflated.error()));
            // An answer that cannot be read is a failed fetch, whatever its status.
            self->handleFetchingExperimentsResponse(status, std::nullopt, inflated.error());
            return;
          }
          data = std::move(*inflated);
        }
        self->handleFetchingExperimentsResponse(status, data, error);
      });
  // An empty id is taken as a request that did not start. Calling the handler without a status
  // records a failure and schedules the retry; otherwise the cycle would end here.
  if (id.empty()) handleFetchingExperimentsResponse(std::nullopt, std::nullopt, std::nullopt);
}

// Sorts the outcome into success or failure, updates the persisted times and schedules the next
// fetch in both cases. Success needs status 200 or 204, no error and an answer that decodes.
void VAZETaskManager::handleFetchingExperimentsResponse(std::optional<int> status,
                                                        const std::optional<platform::Data>& data,
                                                        const std::optional<platform::Error>& error) {
  VAZConfigStore& storage = *dependencies_.persistedStorage;
  const double current = now();
  std::optional<VAZPBExperimentResponse> response;
  const bool answered = status && (*status == kVULNetworkHTTPStatusOK || *status == kVULNetworkHTTPStatusNoContent);
  if (answered && !error) {
    response = data ? VAZPBExperimentResponse::initWithBuffer(*data) : VAZPBExperimentResponse::initWithBuffer(nullptr);
  }
  if (!response) {
    // Not a success: a refused or failed request, or an answer that does
    // not decode. The failure time drives the retries.
    storage.setObject(Value(current), VAZExperimentFetchFailureTimestamp);
    // These two statuses say that the server wants less traffic, so a backoff time is recorded
    // besides the failure time, and scheduling then respects both.
    if (status &&
        (*status == kVULNetworkHTTPStatusCodeUnavailable || *status == kVULNetworkHTTPStatusCodeCannotAcceptTraffic)) {
      storage.setObject(Value(current), VAZExperimentFetchBackoffTimestamp);
    }
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 820002, "Network fetch failed. Will retry later. Code, error",
                           VAZLogContexts{VAZLogContext(static_cast<long long>(status.value_or(0))),
                                          error ? VAZLogContext(*error) : VAZLogContext()});
    scheduleFetchingExperimentsOnWorkerQueue();
    return;
  }
  monitor().logWithLevel(VAZMonitorLevel::Verbose, 820003, "Successful fetch. Got network response. Code, data",
                         VAZLogContext(static_cast<long long>(*status)));
  // The success is recorded before the snapshots are stored, so a database error is logged but
  // does not bring the next fetch forward.
  storage.setObject(Value(current), VAZExperimentFetchSuccessTimestamp);
  storage.removeObjectForKey(VAZExperimentFetchFailureTimestamp);
  storage.removeObjectForKey(VAZExperimentFetchBackoffTimestamp);
  const std::vector<VAZESnapshot> snapshots = experimentSnapshotsFromExperimentResponse(*response, current, &monitor());
  const auto errors = errorsFromExperimentResponse(*response);
  // Rows are stored unmarked here. The delegate may send some back as manually activated, and as
  // that upsert is queued on this same queue, it comes after this one and has the last word.
  if (!snapshots.empty() && database_) {
    platform::Error storeError;
    if (!database_->upsertPendingExperimentSnapshots(snapshots, &storeError)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 820022, "Cannot upsert pending snapshots. Error, snapshots",
                             VAZLogContext(storeError));
    }
  }
  // The owner is told even if storing failed, so the snapshots can be used from memory in this
  // process.
  if (auto owner = delegate()) owner->taskManagerDidFinishFetching(snapshots, errors);
  scheduleFetchingExperimentsOnWorkerQueue();
}

// Accepts two layouts: a list of snapshots at the top level or, if that is empty, one snapshot
// inside each SDK's response. The two are not merged. Each snapshot gets the time passed in, which
// activation later compares with its own.
std::vector<VAZESnapshot> VAZETaskManager::experimentSnapshotsFromExperimentResponse(
    const VAZPBExperimentResponse& response, double now, VAZMonitor* monitor) {
  std::vector<VAZPBSnapshot> protos = NANOGetArray<VAZPBSnapshot>(response, ExperimentResponseField::kSnapshots).value_or(std::vector<VAZPBSnapshot>{});
  if (protos.empty()) {
    for (const VAZPBSdkResponse& sdk :
         NANOGetArray<VAZPBSdkResponse>(response, ExperimentResponseField::kSdkResponses).value_or(std::vector<VAZPBSdkResponse>{})) {
      auto snapshot = NANOGetMessage<VAZPBSnapshot>(sdk, SdkResponseField::kSnapshot);
      if (!snapshot) continue;
      const std::string name = NANOGetString(sdk, SdkResponseField::kSdkName).value_or("");
      // The name on the SDK's response replaces the one inside the snapshot and also supplies it
      // where it is missing, as a snapshot without a name is dropped below.
      if (!name.empty()) NANOSetString(*snapshot, SnapshotField::kSdkName, name);
      protos.push_back(std::move(*snapshot));
    }
  }
  std::vector<VAZESnapshot> out;
  for (const VAZPBSnapshot& proto : protos) {
    auto snapshot = VAZESnapshot::initWithProtobuf(proto, now);
    if (!snapshot) {
      (monitor ? *monitor : *VAZMeasurementLocator::monitor())
          .logWithLevel(VAZMonitorLevel::ErrorSilent, 820016, "Cannot create a snapshot from the proto");
      continue;
    }
    out.push_back(std::move(*snapshot));
  }
  return out;
}

// Gives the SDKs whose response carries a status other than 0, keyed by name. Entries without a
// name or status are skipped, and a repeated name keeps its last error.
std::map<std::string, platform::Error> VAZETaskManager::errorsFromExperimentResponse(
    const VAZPBExperimentResponse& response) {
  std::map<std::string, platform::Error> out;
  for (const VAZPBSdkResponse& sdk :
       NANOGetArray<VAZPBSdkResponse>(response, ExperimentResponseField::kSdkResponses).value_or(std::vector<VAZPBSdkResponse>{})) {
    const std::string name = NANOGetString(sdk, SdkResponseField::kSdkName).value_or("");
    const std::int32_t status = NANOGetInt32(sdk, SdkResponseField::kStatus);
    if (name.empty() || !NANOHasField(sdk, SdkResponseField::kStatus) || status == 0) continue;
    // Statuses 1, 2 and 3 become -2, -3 and -4, and any other becomes -1: status 2 gives -3,
    // status 7 gives -1.
    const std::int64_t code = status == 1 ? -2 : status == 2 ? -3 : status == 3 ? -4 : -1;
    out.insert_or_assign(name, platform::Error{"VAZExperimentErrorDomain", code, "Experiment fetch failed", {}});
  }
  return out;
}

// Stores what the manager has already done in memory, with the same timestamp. A failure is logged
// and memory is not rolled back.
void VAZETaskManager::activatePendingSnapshot(const std::optional<VAZESnapshot>& snapshot, double timestamp) {
  if (!snapshot) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 820013, "Cannot activate an empty snapshot");
    return;
  }
  std::weak_ptr<VAZETaskManager> weak = weak_from_this();
  // The snapshot is captured by value because the caller has moved on by the time the block runs.
  dependencies_.queue->async([weak, snapshot, timestamp] {
    auto self = weak.lock();
    if (!self || !self->database_) return;
    platform::Error error;
    // One transaction covers writing the launched and activated rows and removing the pending one,
    // so they count as a single change.
    if (!self->database_->performTransaction(
            [&] { return self->database_->activateSnapshot(snapshot, timestamp, &error); })) {
      self->monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 820014,
                                   "Cannot activate snapshot for SDK Name. Error",
                                   VAZLogContexts{snapshot->SDKName(), VAZLogContext(error)});
    }
  });
}

void VAZETaskManager::resetToDefaultsForSDKName(const std::string& name) {
  if (name.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 820018, "Cannot reset to defaults for empty SDK name");
    return;
  }
  std::weak_ptr<VAZETaskManager> weak = weak_from_this();
  // Deletes the activated rows alone, to match what the manager removed from memory.
  dependencies_.queue->async([weak, name] {
    auto self = weak.lock();
    if (!self || !self->database_) return;
    platform::Error error;
    if (!self->database_->deleteActivatedExperimentsOfSDKName(name, &error)) {
      self->monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 820019,
                                   "Cannot reset to defaults in the database. SDK Name, error",
                                   VAZLogContexts{name, VAZLogContext(error)});
    }
  });
}

// Stores the snapshots again with their manual mark and then tells the owner, which notifies the
// clients. If storing fails the owner is not called, so no client hears of a snapshot that is not
// on disk.
void VAZETaskManager::upsertPendingSnapshots(const std::vector<VAZESnapshot>& snapshots) {
  if (snapshots.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 820020, "Cannot upsert empty pending snapshot list");
    return;
  }
  std::weak_ptr<VAZETaskManager> weak = weak_from_this();
  dependencies_.queue->async([weak, snapshots] {
    auto self = weak.lock();
    if (!self || !self->database_) return;
    platform::Error error;
    if (self->database_->upsertPendingExperimentSnapshots(snapshots, &error)) {
      if (auto owner = self->delegate()) owner->taskManagerDidUpsertPendingSnapshots(snapshots);
    } else {
      self->monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 820021,
                                   "Cannot upsert pending snapshots into the database. Error", VAZLogContext(error));
    }
  });
}

void VAZETaskManager::reset() {
  std::weak_ptr<VAZETaskManager> weak = weak_from_this();
  dependencies_.queue->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->database_) self->database_->reset();
    // With the times removed before scheduling, no retry or backoff applies and the regular due
    // time lies far in the past, so a fetch follows almost at once.
    for (const char* key :
         {VAZExperimentFetchSuccessTimestamp, VAZExperimentFetchFailureTimestamp, VAZExperimentFetchBackoffTimestamp}) {
      self->dependencies_.persistedStorage->removeObjectForKey(key);
    }
    self->scheduleFetchingExperimentsOnWorkerQueue();
  });
}

// Deletes the database and the three fetch times, in a queued task like reset(), but sets no new
// alarm afterwards.
void VAZETaskManager::clearAndDelete() {
  std::weak_ptr<VAZETaskManager> weak = weak_from_this();
  dependencies_.queue->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->database_) self->database_->closeAndDelete();
    for (const char* key :
         {VAZExperimentFetchSuccessTimestamp, VAZExperimentFetchFailureTimestamp, VAZExperimentFetchBackoffTimestamp}) {
      self->dependencies_.persistedStorage->removeObjectForKey(key);
    }
  });
}

}  // namespace measurement
