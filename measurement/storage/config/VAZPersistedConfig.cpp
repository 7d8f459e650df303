/*
 * Keeps the measurement settings in one of two stores, user defaults or a persistent dictionary,
 * chosen at creation from a flag that an earlier run saved. Typed getters and setters go through
 * storeMutex_ to the store, and most setters then schedule a write to disk one second later,
 * replacing any pending one. Scheduling also records the remote config's choice of store, which
 * takes effect when the object is next created. Two mutexes are used: storeMutex_ for store access
 * and synchronizeMutex_ for the schedule's generation counter.
 */
#include "measurement/storage/config/VAZPersistedConfig.h"

#include <cmath>

#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZPersistentDictionary.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "platform/dispatch/SerialQueue.h"

namespace measurement {

using platform::Value;

namespace {

constexpr const char* kMidnightOffsetKey = "/vevuzo/measurement/midnight_offset";
constexpr const char* kSearchAdCampaignKey = "/vevuzo/measurement/is_search_ad_campaign";
constexpr const char* kMeasurementEnabledStateKey = "/vevuzo/measurement/measurement_enabled_state";
constexpr const char* kDefaultEventParametersKey = "/vevuzo/measurement/default_event_parameters";

std::uint32_t randomBelow(std::uint32_t bound) {
  // Made unsigned before the remainder, so a negative draw stays in range: with bound 10, -1
  // becomes 18446744073709551615 and gives 5. A signed remainder would be -1, which turns into
  // 4294967295. The bound must not be 0.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(VAZNumericUtil::randomInt64()) % bound);
}

}  // namespace

std::shared_ptr<VAZPersistedConfig> VAZPersistedConfig::sharedInstance() {
  // Created once, even with several first callers. A failed creation is kept too: later calls log
  // again and return nullptr without retrying.
  static const std::shared_ptr<VAZPersistedConfig> instance = initWithSuiteName(VAZMeasurementSuiteName);
  if (!instance) {
    VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::ErrorMonitored, 27001,
                                                   "PersistedConfig's shared instance is nil");
  }
  return instance;
}

std::shared_ptr<VAZPersistedConfig> VAZPersistedConfig::initWithSuiteName(const std::string& name,
                                                                          Dependencies dependencies) {
  if (name.empty()) return nullptr;
  const platform::Sandbox sandbox = dependencies.sandbox ? *dependencies.sandbox : platform::Sandbox::current();
  // Stored back because the migration flag code dereferences it later; the flag must be written to
  // the same sandbox it is read from here.
  dependencies.sandbox = sandbox;
  // Scheduling uses the queue without a null check, so one must exist from here on.
  if (!dependencies.queue) dependencies.queue = platform::dispatch::SerialQueue::create("VAZPersistedConfig");
  // The switch the previous run recorded decides the store of this one.
  const bool useDictionary =
      VAZUserDefaults(VAZAnalyticsSuiteName, sandbox).boolForKey(VAZPersistentConfigInApplicationSupportEnabledKey);
  std::shared_ptr<VAZConfigStore> store;
  // In both branches the migration runs before the store is opened, so that the store is opened on
  // the migrated data.
  if (useDictionary) {
    VAZMigrateUserDefaultsToPersistentDictionary(name, sandbox);
    store = VAZPersistentDictionary::initWithFileName(name, sandbox, dependencies.queue);
  } else {
    VAZMigratePersistentDictionaryToUserDefaults(name, sandbox);
    store = std::make_shared<VAZUserDefaults>(name, sandbox);
  }
  if (!store) return nullptr;
  // The object must be owned by a shared_ptr, because scheduling calls weak_from_this; without an
  // owner the delayed task would find nothing and never write.
  return std::shared_ptr<VAZPersistedConfig>(
      new VAZPersistedConfig(name, std::move(store), useDictionary, std::move(dependencies)));
}

VAZPersistedConfig::VAZPersistedConfig(std::string name, std::shared_ptr<VAZConfigStore> store,
                                       bool usesPersistentDictionary, Dependencies dependencies)
    : name_(std::move(name)),
      store_(std::move(store)),
      usesPersistentDictionary_(usesPersistentDictionary),
      dependencies_(std::move(dependencies)) {}

// Makes a pending task stale. It does not synchronize by itself.
VAZPersistedConfig::~VAZPersistedConfig() { cancelScheduledSynchronize(); }

VAZMonitor& VAZPersistedConfig::monitor() const {
  return dependencies_.monitor ? *dependencies_.monitor : *VAZMeasurementLocator::monitor();
}

// Unlike the typed readers, passes an empty key on to the store.
std::optional<Value> VAZPersistedConfig::object(const std::string& key) {
  std::lock_guard lock(storeMutex_);
  return store_->objectForKey(key);
}

void VAZPersistedConfig::write(const std::string& key, const std::optional<Value>& value, bool schedule) {
  {
    // Released before scheduling, so the store's lock is not held while the remote config and the
    // analytics defaults are consulted. nullopt removes the key.
    std::lock_guard lock(storeMutex_);
    store_->setObject(value, key);
  }
  if (schedule) scheduleSynchronizeToDisk();
}

bool VAZPersistedConfig::boolForKey(const std::string& key) {
  if (key.empty()) return false;
  std::lock_guard lock(storeMutex_);
  return store_->boolForKey(key);
}

std::int64_t VAZPersistedConfig::int64ForKey(const std::string& key) { return int64ForKey(key, *store_); }

// The store is a parameter so that measurementEnabledState can read the standard defaults under
// the same mutex and with the same rules.
std::int64_t VAZPersistedConfig::int64ForKey(const std::string& key, VAZConfigStore& store) {
  if (key.empty()) return 0;
  std::lock_guard lock(storeMutex_);
  auto value = store.objectForKey(key);
  return value && value->isNumber() ? value->integerValue() : 0;
}

double VAZPersistedConfig::doubleForKey(const std::string& key) {
  if (key.empty()) return 0;
  std::lock_guard lock(storeMutex_);
  return store_->doubleForKey(key);
}

std::optional<std::string> VAZPersistedConfig::stringForKey(const std::string& key) {
  if (key.empty()) return std::nullopt;
  std::lock_guard lock(storeMutex_);
  return store_->stringForKey(key);
}

std::optional<platform::Dictionary> VAZPersistedConfig::dictionaryForKey(const std::string& key) {
  if (key.empty()) return std::nullopt;
  std::lock_guard lock(storeMutex_);
  return store_->dictionaryForKey(key);
}

// Does no type check: a stored string comes back as it is.
std::optional<Value> VAZPersistedConfig::numberForKey(const std::string& key) { return object(key); }

void VAZPersistedConfig::setBool(bool value, const std::string& key) { write(key, Value(value), true); }
void VAZPersistedConfig::setInt64(std::int64_t value, const std::string& key) {
  // std::int64_t may be long or long long depending on the platform; the cast fixes the type that
  // Value is built from.
  write(key, Value(static_cast<long long>(value)), true);
}
void VAZPersistedConfig::setDouble(double value, const std::string& key) { write(key, Value(value), true); }
void VAZPersistedConfig::setString(const std::optional<std::string>& value, const std::string& key) {
  write(key, value ? std::optional<Value>(Value(*value)) : std::nullopt, true);
}
void VAZPersistedConfig::setDictionary(const std::optional<platform::Dictionary>& value, const std::string& key) {
  std::optional<Value> object = value ? std::optional<Value>(Value(*value)) : std::nullopt;
  bool stored;
  {
    std::lock_guard lock(storeMutex_);
    // Calls the store directly instead of write, which drops the result needed for the log below.
    stored = store_->setObject(object, key);
  }
  // Logged after the lock is released, so the monitor is not called while other threads wait for
  // the store.
  if (!stored) monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 27002, "Unsupported value passed in dictionary");
  scheduleSynchronizeToDisk();
}
void VAZPersistedConfig::setNumber(const std::optional<Value>& value, const std::string& key) {
  write(key, value, true);
}

// These macros are expanded by the key list included below, giving a getter and setter for each
// row, and are undefined right after it.
#define VAZ_PERSISTED_DOUBLE(getter, setter, key)                                  \
  double VAZPersistedConfig::getter() { return doubleForKey(key); }              \
  void VAZPersistedConfig::setter(double value) { setDouble(value, key); }
#define VAZ_PERSISTED_INT64(getter, setter, key)                                   \
  std::int64_t VAZPersistedConfig::getter() { return int64ForKey(key); }         \
  void VAZPersistedConfig::setter(std::int64_t value) { setInt64(value, key); }
#define VAZ_PERSISTED_STRING(getter, setter, key)                                  \
  std::optional<std::string> VAZPersistedConfig::getter() { return stringForKey(key); } \
  void VAZPersistedConfig::setter(const std::optional<std::string>& value) { setString(value, key); }
// Raw values are read back as whatever is stored. The load time, the
// personalised-ads choice and the deep-link flag are written without a
// scheduled synchronisation (they ride on the next one).
#define VAZ_PERSISTED_RAW(getter, setter, key)                                     \
  std::optional<Value> VAZPersistedConfig::getter() { return object(key); }     \
  void VAZPersistedConfig::setter(const std::optional<Value>& value) {           \
    const std::string k = key;                                                    \
    write(k, value,                                                               \
          k != "/vevuzo/measurement/load_timestamp" && k != "/vevuzo/measurement/allow_personalized_ads" && \
              k != "/vevuzo/measurement/deep_link_retrieval_complete");           \
  }
// Stored as the integers 0 and 1 and read back as true for any nonzero number; a missing or
// non-numeric value is false.
#define VAZ_PERSISTED_BOOL(getter, setter, key)                                    \
  bool VAZPersistedConfig::getter() { return int64ForKey(key) != 0; }            \
  void VAZPersistedConfig::setter(bool value) { setInt64(value ? 1 : 0, key); }
#include "measurement/storage/config/VAZPersistedConfigKeys.inc"
#undef VAZ_PERSISTED_DOUBLE
#undef VAZ_PERSISTED_INT64
#undef VAZ_PERSISTED_STRING
#undef VAZ_PERSISTED_RAW
#undef VAZ_PERSISTED_BOOL

std::optional<Value> VAZPersistedConfig::searchAdCampaignValue() { return store_->objectForKey(kSearchAdCampaignKey); }

void VAZPersistedConfig::setSearchAdCampaignValue(const std::optional<Value>& value) {
  // nullopt leaves the stored value in place instead of removing it, unlike in the other setters.
  if (!value || !value->isNumber()) return;
  store_->setObject(*value, kSearchAdCampaignKey);
}

// Reads the standard user defaults, or the injected replacement, instead of this object's own
// store.
std::int64_t VAZPersistedConfig::measurementEnabledState() {
  // The cast gives both branches of the conditional the same pointer type.
  auto standard = dependencies_.standardDefaults ? dependencies_.standardDefaults
                                                 : std::static_pointer_cast<VAZConfigStore>(
                                                       VAZUserDefaults::standardUserDefaults());
  return int64ForKey(kMeasurementEnabledStateKey, *standard);
}

void VAZPersistedConfig::setMeasurementEnabledState(std::int64_t state) {
  auto standard = dependencies_.standardDefaults ? dependencies_.standardDefaults
                                                 : std::static_pointer_cast<VAZConfigStore>(
                                                       VAZUserDefaults::standardUserDefaults());
  std::lock_guard lock(storeMutex_);
  standard->setObject(Value(static_cast<long long>(state)), kMeasurementEnabledStateKey);
  // Synchronized at once, because the delayed synchronisation covers only store_.
  standard->synchronize();
}

std::optional<platform::Dictionary> VAZPersistedConfig::defaultEventParameters() {
  return dictionaryForKey(kDefaultEventParametersKey);
}

void VAZPersistedConfig::setDefaultEventParameters(const std::optional<platform::Dictionary>& parameters) {
  setDictionary(parameters, kDefaultEventParametersKey);
}

// Draws a random time of day once and keeps it. The result is in seconds with millisecond steps,
// from 0 to 86399.999: a draw of 43200500 is stored as 43200.5.
double VAZPersistedConfig::midnightOffset() {
  double offset;
  {
    // The check, the draw and the store are one step: two first readers on
    // different threads get the same offset.
    std::lock_guard lock(storeMutex_);
    auto stored = store_->objectForKey(kMidnightOffsetKey);
    if (stored && stored->isNumber()) return stored->doubleValue();
    // An injected random source runs under storeMutex_, so it must not call back into this object.
    const std::uint32_t millis =
        dependencies_.uniformRandom ? dependencies_.uniformRandom(86400000) : randomBelow(86400000);
    // The remainder also keeps an injected source within one day: 86400000 becomes 0.
    offset = static_cast<double>(millis % 86400000) / 1000.0;
    store_->setObject(Value(offset), kMidnightOffsetKey);
  }
  // Reached only after a new draw, and after the lock's scope has ended.
  scheduleSynchronizeToDisk();
  return offset;
}

void VAZPersistedConfig::clearValues() {
  std::lock_guard lock(storeMutex_);
  // The measurement enabled state is not in this store, so it is not cleared. Schedules no
  // synchronisation.
  store_->clearAllData();
}

void VAZPersistedConfig::synchronizeToDisk() {
  // Held during the whole synchronisation, so reads and writes of settings wait until it ends.
  std::lock_guard lock(storeMutex_);
  store_->synchronize();
}

void VAZPersistedConfig::cancelScheduledSynchronize() {
  std::lock_guard lock(synchronizeMutex_);
  // Queued tasks are not taken off the queue: each carries the generation it was made with and
  // does nothing once the counter has moved on.
  ++synchronizeGeneration_;
}

// Groups bursts of writes: calls at 0, 0.4 and 0.9 seconds queue three tasks, but only the last
// still matches the counter, so there is one synchronisation at about 1.9 seconds. Writes that
// keep coming less than a second apart keep postponing it.
void VAZPersistedConfig::scheduleSynchronizeToDisk() {
  std::uint64_t generation;
  {
    std::lock_guard lock(synchronizeMutex_);
    generation = ++synchronizeGeneration_;  // cancels the pending one
  }
  // A weak pointer, so a queued task does not keep the object alive.
  std::weak_ptr<VAZPersistedConfig> weak = weak_from_this();
  dependencies_.queue->asyncAfter(1.0, [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->synchronizeMutex_);
      // Compared under the mutex, which is released before the slower synchronisation so that
      // other threads can go on scheduling.
      if (generation != self->synchronizeGeneration_) return;
    }
    self->synchronizeToDisk();
  });
  updateConfigStoreMigrationFlagIfNeeded();
}

// Saves which store the next creation should use. It is tried at each scheduling until real
// settings are available, then not again for this object.
void VAZPersistedConfig::updateConfigStoreMigrationFlagIfNeeded() {
  if (!shouldCheckConfigStoreMigrationFlag_) return;
  auto settings = dependencies_.remoteConfig ? dependencies_.remoteConfig() : VAZMeasurementLocator::remoteConfig();
  // Default settings are not recorded, since they would overwrite an earlier saved choice before
  // the real config is known. The check stays on for a later try.
  if (!settings || settings->isDefaultInstance()) return;
  VAZUserDefaults analytics(VAZAnalyticsSuiteName, *dependencies_.sandbox);
  analytics.setBool(settings->persistentConfigInApplicationSupportEnabled(),
                    VAZPersistentConfigInApplicationSupportEnabledKey);
  analytics.synchronize();
  // Cleared only after the flag is saved; a later change of the remote config is then picked up by
  // a new object, not this one.
  shouldCheckConfigStoreMigrationFlag_ = false;
}

}  // namespace measurement
