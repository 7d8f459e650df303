/*
 * Keeps each SDK's experiment snapshots in memory and answers flag lookups from them, while a task
 * manager fetches new ones and mirrors changes to disk. Stored snapshots enter through
 * taskManagerDidStart, fetched ones land in pending_ through taskManagerDidFinishFetching, and
 * activateSnapshotOfSDK moves a pending one into activated_ and launched_. One recursive mutex
 * guards the registry maps, and client delegates are called after it is released. Changes made
 * here show in memory at once; the matching database work runs later on the task manager's queue.
 */
#include "measurement/storage/experiments/VAZEManager.h"

#include <algorithm>
#include <cmath>

#include "measurement/storage/VAZError.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/experiments/VAZETaskManager.h"
#include "platform/dispatch/MainLoop.h"

namespace measurement {

using platform::Value;

// The static local is built once, even when threads race for the first call. The delegate is set
// inside initWithTaskManager, before the start, so that the snapshots loaded at start have a
// manager to go to.
std::shared_ptr<VAZEManager> VAZEManager::sharedInstance() {
  static const std::shared_ptr<VAZEManager> instance = [] {
    auto taskManager = VAZETaskManager::create();
    auto manager = initWithTaskManager(taskManager);
    taskManager->startTaskManager();
    return manager;
  }();
  return instance;
}

std::shared_ptr<VAZEManager> VAZEManager::initWithTaskManager(std::shared_ptr<VAZETaskManager> taskManager,
                                                              std::shared_ptr<platform::dispatch::Clock> clock,
                                                              std::shared_ptr<VAZMonitor> monitor) {
  // The manager has to live in a shared_ptr because registerSDKProperty hands weak_from_this() to
  // its clients. It owns the task manager, which knows it only weakly, so the two do not keep each
  // other alive.
  std::shared_ptr<VAZEManager> manager(new VAZEManager(taskManager, std::move(clock), std::move(monitor)));
  if (taskManager) taskManager->setDelegate(manager);
  return manager;
}

VAZEManager::VAZEManager(std::shared_ptr<VAZETaskManager> taskManager, std::shared_ptr<platform::dispatch::Clock> clock,
                         std::shared_ptr<VAZMonitor> monitor)
    : taskManager_(std::move(taskManager)),
      clock_(clock ? std::move(clock) : platform::dispatch::Clock::system()),
      monitor_(std::move(monitor)) {}

VAZMonitor& VAZEManager::monitor() const { return monitor_ ? *monitor_ : *VAZMeasurementLocator::monitor(); }
double VAZEManager::now() const { return clock_->now(); }

// Drops the last three digits: "10000000" has eight characters, the first five are kept, and the
// result is 10000. A text under four characters would leave stoll an empty string, on which it
// throws, hence the 0.
std::int64_t VAZEManager::version() {
  const std::string text = "10000000";
  if (text.size() < 4) return 0;
  return std::stoll(text.substr(0, text.size() - 3));
}

// Converts all default flags before touching the registry, so an empty SDK name or one bad flag
// returns nullptr and leaves earlier registrations as they were. Registering a name again replaces
// its client and defaults, while snapshots already held for that SDK stay in force.
std::shared_ptr<VAZEClient> VAZEManager::registerSDKProperty(const VAZESDKProperty& property,
                                                             const std::map<std::string, Value>& defaultFlags) {
  if (property.name.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 800001, "Cannot register experiment client with no SDK name");
    return nullptr;
  }
  std::vector<VAZPBFlag> flags;
  std::map<std::string, VAZPBFlag> byName;
  for (const auto& [name, value] : defaultFlags) {
    auto flag = VAZEFlagWithName(name, value);
    if (!flag) {
      monitor().logWithLevel(VAZMonitorLevel::Error, 800002,
                             "Cannot register experiment client invalid flags. Flag name, value",
                             VAZLogContexts{name, VAZLogContext(value)});
      return nullptr;
    }
    flags.push_back(*flag);
    byName.insert_or_assign(name, *flag);
  }
  auto client = std::make_shared<VAZEClient>(property, flags, weak_from_this());
  {
    // Client and defaults change under one lock, so a lookup cannot pair a new client with the old
    // defaults.
    std::lock_guard lock(mutex_);
    if (clients_.count(property.name)) {
      monitor().logWithLevel(VAZMonitorLevel::Warning, 800003,
                             "Registered an SDK that has already registered. Default flags will be overwritten. SDK "
                             "name",
                             VAZLogContext(property.name));
    }
    clients_.insert_or_assign(property.name, client);
    defaultFlags_.insert_or_assign(property.name, std::move(byName));
  }
  if (taskManager_) taskManager_->requestBuilder().addSDKProperty(property);
  monitor().logWithLevel(VAZMonitorLevel::Verbose, 800005, "Registered client", VAZLogContext(property.name));
  return client;
}

// An unknown name gives nullptr without a log entry; an empty one is logged as an error.
std::shared_ptr<VAZEClient> VAZEManager::clientForSDKName(const std::string& name) const {
  if (name.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 800007, "Cannot find the client for empty SDK Name");
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  auto found = clients_.find(name);
  return found == clients_.end() ? nullptr : found->second;
}

// Looks in the activated snapshot first, then the launched one, then the registered defaults. With
// a flag set to 5 in the activated snapshot, 3 in the launched one and 1 by default, the answer is
// 5; after resetToDefaultsOfSDKName it is 3.
std::optional<Value> VAZEManager::flagValueForFlagName(const std::string& flag, const std::string& SDKName) const {
  if (SDKName.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 800010, "Cannot retrieve flag value for empty SDK name");
    return std::nullopt;
  }
  if (flag.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 800011, "Cannot retrieve flag value for empty flag name");
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  if (!clients_.count(SDKName)) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 800012, "SDK is not registered yet", VAZLogContext(SDKName));
    return std::nullopt;
  }
  auto defaults = defaultFlags_.find(SDKName);
  if (defaults == defaultFlags_.end()) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 800013, "Cannot get flag for unregistered SDK. SDK name, flag name",
                           VAZLogContexts{SDKName, flag});
    return std::nullopt;
  }
  if (auto activated = activated_.find(SDKName); activated != activated_.end()) {
    // A flag message that is present but carries no value gives nullopt here, so the search goes
    // on to the launched snapshot instead of ending.
    if (auto value = VAZEValueFromFlagProto(activated->second.flagByName(flag))) return value;
  }
  if (auto launched = launched_.find(SDKName); launched != launched_.end()) {
    if (auto value = VAZEValueFromFlagProto(launched->second.flagByName(flag))) return value;
  }
  auto fallback = defaults->second.find(flag);
  if (fallback == defaults->second.end()) {
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 800014, "No default flag value. SDK name, flag name",
                           VAZLogContexts{SDKName, flag});
    return std::nullopt;
  }
  return VAZEValueFromFlagProto(fallback->second);
}

// Splits the pending snapshot in memory, then queues the same change for the database. False with
// the error untouched means that there was nothing pending. True says that memory has changed; a
// later database failure is logged by the task manager and not reported here.
bool VAZEManager::activateSnapshotOfSDK(const std::string& SDKName, platform::Error* error) {
  if (SDKName.empty()) {
    VAZSetError(error, 1, "SDK name cannot be empty");
    monitor().logWithLevel(VAZMonitorLevel::Warning, 800022, "Cannot activate a pending snapshot for an empty SDK name");
    return false;
  }
  // One time serves both the new snapshots and the database call, which keeps a pending row stored
  // after it, so a fetch that lands in between is not lost.
  const double time = now();
  std::optional<VAZESnapshot> pending;
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(SDKName);
    if (found == pending_.end()) {
      monitor().logWithLevel(VAZMonitorLevel::Warning, 800023, "No pending snapshot to activate. SDK name",
                             VAZLogContext(SDKName));
      return false;
    }
    pending = found->second;
    // Built from scratch, so experiments missing from the pending snapshot end with this
    // activation. Pending ids 0, 12 and 15 become a launched snapshot with 0 and an activated one
    // with 12 and 15. Without id 0 the previous launched snapshot stays.
    VAZESnapshot activated(SDKName, time);
    for (const auto& [id, experiment] : pending->experimentsByExperimentID()) {
      if (id == VAZELaunchedExperimentID) {
        VAZESnapshot launched(SDKName, time);
        launched.addExperiment(experiment);
        launched_.insert_or_assign(SDKName, std::move(launched));
      } else {
        std::vector<VAZPBFlag> flags;
        for (const auto& [name, flag] : experiment.flagsByName) flags.push_back(flag);
        // An experiment without flags still gets its entry, so its id stays visible to
        // experimentIDs().
        activated.addFlags(flags, id);
      }
    }
    activated_.insert_or_assign(SDKName, std::move(activated));
    pending_.erase(found);
  }
  if (taskManager_) taskManager_->activatePendingSnapshot(pending, time);
  monitor().logWithLevel(VAZMonitorLevel::Verbose, 800028, "Successfully activated a snapshot of SDK",
                         VAZLogContext(SDKName));
  return true;
}

// The age is an absolute difference, so a timestamp over three days ahead, as after the clock was
// set back, also gives 1. An age of exactly 259200 seconds still gives 0, and 259201 gives 1. A
// timestamp of practically zero counts as no snapshot.
std::int64_t VAZEManager::activatedSnapshotStatusOfSDKName(const std::string& SDKName) const {
  if (SDKName.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 800024, "Cannot check activated snapshot for empty SDK Name");
    return -1;
  }
  std::lock_guard lock(mutex_);
  if (!clients_.count(SDKName)) return -1;
  auto found = activated_.find(SDKName);
  if (found == activated_.end() || found->second.timestamp <= 2.220446049250313e-16) return -2;
  return std::fabs(found->second.timestamp - now()) > 259200 ? 1 : 0;
}

// Removes just the activated snapshot: launched flags still come before the defaults, and a
// pending snapshot can still be activated.
void VAZEManager::resetToDefaultsOfSDKName(const std::string& SDKName) {
  if (SDKName.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 800025, "Cannot reset to defaults for empty SDK Name");
    return;
  }
  std::lock_guard lock(mutex_);
  // With nothing activated in memory the method stops here, and the database is left alone.
  if (activated_.erase(SDKName) == 0) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 800026, "Cannot reset to defaults for unregistered SDK name");
    return;
  }
  if (taskManager_) taskManager_->resetToDefaultsForSDKName(SDKName);
  monitor().logWithLevel(VAZMonitorLevel::Verbose, 800027, "Reset all experiments to default. SDK name",
                         VAZLogContext(SDKName));
}

// Drops the snapshots but keeps clients_ and defaultFlags_, so registered SDKs go on answering
// with their defaults. The task manager clears its side on its own queue and schedules a new
// fetch.
void VAZEManager::reset() {
  if (taskManager_) taskManager_->reset();
  std::lock_guard lock(mutex_);
  activated_.clear();
  pending_.clear();
  launched_.clear();
}

// Has the same effect in memory as reset(), but the task manager deletes the database and
// schedules no fetch.
void VAZEManager::clearAndDelete() {
  if (taskManager_) taskManager_->clearAndDelete();
  std::lock_guard lock(mutex_);
  activated_.clear();
  pending_.clear();
  launched_.clear();
}

std::vector<std::int64_t> VAZEManager::experimentIDs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> ids;
  for (const auto& [name, client] : clients_) {
    // SDKs with a diversion key of their own are left out of the list.
    if (!client->SDKProperty().diversionKey.empty()) continue;
    auto found = activated_.find(name);
    if (found == activated_.end()) continue;
    for (const auto& [id, experiment] : found->second.experimentsByExperimentID()) ids.push_back(id);
  }
  // Ids come sorted within one SDK but not across SDKs: 5 and 9 from one and 3 from the next are
  // collected as 5, 9, 3. An id used by two SDKs appears twice.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Returns a copy, as do the two getters below, so the caller can read it after the mutex is
// released.
std::optional<VAZESnapshot> VAZEManager::activatedSnapshot(const std::string& SDKName) const {
  std::lock_guard lock(mutex_);
  auto found = activated_.find(SDKName);
  return found == activated_.end() ? std::nullopt : std::optional<VAZESnapshot>(found->second);
}
std::optional<VAZESnapshot> VAZEManager::pendingSnapshot(const std::string& SDKName) const {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(SDKName);
  return found == pending_.end() ? std::nullopt : std::optional<VAZESnapshot>(found->second);
}
std::optional<VAZESnapshot> VAZEManager::launchedSnapshot(const std::string& SDKName) const {
  std::lock_guard lock(mutex_);
  auto found = launched_.find(SDKName);
  return found == launched_.end() ? std::nullopt : std::optional<VAZESnapshot>(found->second);
}

// One client is enough for a yes: one without a live delegate, one whose delegate gives no answer,
// or one that says true. The answer is false when each delegate says false, or when no client is
// registered.
bool VAZEManager::taskManagerShouldFetchExperiments() {
  std::vector<std::shared_ptr<VAZEClient>> clients;
  {
    // The clients are copied so that delegate code runs without the mutex.
    std::lock_guard lock(mutex_);
    for (const auto& [name, client] : clients_) clients.push_back(client);
  }
  for (const auto& client : clients) {
    auto delegate = client->delegate.lock();
    if (!delegate) return true;
    auto answer = delegate->shouldFetchExperimentsForClient(*client);
    if (!answer || *answer) return true;
  }
  return false;
}

// Loaded snapshots replace those already held for the same SDK and leave other SDKs alone. All
// three maps are filled under one lock, so a lookup sees either none or all of them.
void VAZEManager::taskManagerDidStart(const std::vector<VAZESnapshot>& activated,
                                      const std::vector<VAZESnapshot>& pending,
                                      const std::vector<VAZESnapshot>& launched) {
  const double time = now();
  std::lock_guard lock(mutex_);
  for (const auto& s : activated) activated_.insert_or_assign(s.SDKName(), s.copyAt(time));
  for (const auto& s : pending) pending_.insert_or_assign(s.SDKName(), s.copyAt(time));
  for (const auto& s : launched) launched_.insert_or_assign(s.SDKName(), s.copyAt(time));
}

// Puts fetched snapshots in pending_ and reports fetch errors to the clients. SDKs with a live
// delegate are sent back to be stored as manually activated; their clients hear of the snapshot
// once that has succeeded, through taskManagerDidUpsertPendingSnapshots.
void VAZEManager::taskManagerDidFinishFetching(const std::vector<VAZESnapshot>& snapshots,
                                               const std::map<std::string, platform::Error>& errors) {
  if (snapshots.empty() && errors.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 800020, "No pending snapshots to notify the clients");
    return;
  }
  std::vector<VAZESnapshot> manual;
  std::vector<std::pair<std::shared_ptr<VAZEClient>, platform::Error>> failures;
  {
    std::lock_guard lock(mutex_);
    for (const VAZESnapshot& snapshot : snapshots) {
      VAZESnapshot copy = snapshot.copyAt(snapshot.timestamp);
      auto client = clients_.find(snapshot.SDKName());
      // A live delegate means that the app decides when to activate. The mark has to reach the
      // database, because the next start activates unmarked pending rows by itself.
      if (client != clients_.end() && client->second->delegate.lock()) {
        copy.manuallyActivated = true;
        manual.push_back(copy);
      }
      // Snapshots of SDKs that are not registered yet are kept too, ready for a later registration
      // and activation.
      pending_.insert_or_assign(copy.SDKName(), copy);
    }
    for (const auto& [name, error] : errors) {
      auto client = clients_.find(name);
      if (client != clients_.end()) failures.emplace_back(client->second, error);
    }
  }
  // Delegates are called here on the calling thread, after the lock is gone, unlike the
  // new-snapshot notice, which goes to a queue.
  for (auto& [client, error] : failures) {
    if (auto delegate = client->delegate.lock()) delegate->clientDidReceiveFetchError(*client, error);
  }
  if (!manual.empty() && taskManager_) taskManager_->upsertPendingSnapshots(manual);
}

void VAZEManager::taskManagerDidUpsertPendingSnapshots(const std::vector<VAZESnapshot>& snapshots) {
  for (const VAZESnapshot& snapshot : snapshots) {
    auto client = clientForSDKName(snapshot.SDKName());
    if (!client) continue;
    auto delegate = client->delegate.lock();
    if (!delegate) continue;
    // The block holds the delegate weakly, so a queued notice does not prolong its life and is
    // dropped if it is gone by then. The client is held strongly because the block passes it by
    // reference.
    std::weak_ptr<VAZEExperimentObserverDelegate> weakDelegate = delegate;
    auto notify = [weakDelegate, client] {
      if (auto d = weakDelegate.lock()) d->clientDidReceiveNewSnapshot(*client);
    };
    if (auto queue = delegate->queue())
      queue->async(notify);
    else
      platform::dispatch::main().async(notify);
  }
}

}  // namespace measurement
