#pragma once
// The engine's small persistent state under fixed "/vevuzo/measurement/"
// keys, in one of two stores: the measurement user-defaults suite, or the
// property-list dictionary under Application Support. The previous run
// recorded which one to use; the other store's values are migrated first.
//
// Store access is serialised by one lock (a getter never sees half a
// write); writes reach the disk one second after the last change of a burst,
// on the config's own queue and the injected clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/config/VAZConfigStore.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Sandbox.h"

namespace measurement {

class VAZRemoteConfig;

inline constexpr const char* VAZMeasurementSuiteName = "com.vevuzo.measurement";
inline constexpr const char* VAZAnalyticsSuiteName = "VAZAnalyticsSuiteName";
// The switch recorded in the analytics suite for the next run's store.
inline constexpr const char* VAZPersistentConfigInApplicationSupportEnabledKey =
    "persistent_config_in_application_support_enabled";

class VAZPersistedConfig : public std::enable_shared_from_this<VAZPersistedConfig> {
 public:
  struct Dependencies {
    std::optional<platform::Sandbox> sandbox;              // the current sandbox when absent
    std::shared_ptr<platform::dispatch::Executor> queue;   // a serial queue "VAZPersistedConfig" when null
    std::shared_ptr<VAZMonitor> monitor;                   // the process monitor when null
    std::shared_ptr<VAZConfigStore> standardDefaults;      // the app's own preferences when null
    // A uniform random integer below n (secure random when empty).
    std::function<std::uint32_t(std::uint32_t)> uniformRandom;
    // The engine's settings once they exist (null or the default instance
    // before); asked to record the store switch for the next run.
    std::function<std::shared_ptr<const VAZRemoteConfig>()> remoteConfig;
  };

  // The process default on the measurement suite; nullptr (logged, 27001 at
  // every call) when it could not be made.
  static std::shared_ptr<VAZPersistedConfig> sharedInstance();
  // nullptr for an empty name, or when the chosen store cannot be made.
  static std::shared_ptr<VAZPersistedConfig> initWithSuiteName(const std::string& name, Dependencies dependencies = {});
  ~VAZPersistedConfig();

  const std::string& name() const { return name_; }
  const std::shared_ptr<VAZConfigStore>& userDefaults() const { return store_; }
  bool usesPersistentDictionary() const { return usesPersistentDictionary_; }

  // ---- typed access
  bool boolForKey(const std::string& key);
  std::int64_t int64ForKey(const std::string& key);
  std::int64_t int64ForKey(const std::string& key, VAZConfigStore& store);
  double doubleForKey(const std::string& key);
  std::optional<std::string> stringForKey(const std::string& key);
  std::optional<platform::Dictionary> dictionaryForKey(const std::string& key);
  std::optional<platform::Value> numberForKey(const std::string& key);
  void setBool(bool value, const std::string& key);
  void setInt64(std::int64_t value, const std::string& key);
  void setDouble(double value, const std::string& key);
  void setString(const std::optional<std::string>& value, const std::string& key);
  void setDictionary(const std::optional<platform::Dictionary>& value, const std::string& key);
  void setNumber(const std::optional<platform::Value>& value, const std::string& key);

  // ---- the persisted values
#define VAZ_PERSISTED_DOUBLE(getter, setter, key) \
  double getter();                           \
  void setter(double value);
#define VAZ_PERSISTED_INT64(getter, setter, key) \
  std::int64_t getter();                    \
  void setter(std::int64_t value);
#define VAZ_PERSISTED_STRING(getter, setter, key) \
  std::optional<std::string> getter();       \
  void setter(const std::optional<std::string>& value);
#define VAZ_PERSISTED_RAW(getter, setter, key) \
  std::optional<platform::Value> getter(); \
  void setter(const std::optional<platform::Value>& value);
#define VAZ_PERSISTED_BOOL(getter, setter, key) \
  bool getter();                           \
  void setter(bool value);
#include "measurement/storage/config/VAZPersistedConfigKeys.inc"
#undef VAZ_PERSISTED_DOUBLE
#undef VAZ_PERSISTED_INT64
#undef VAZ_PERSISTED_STRING
#undef VAZ_PERSISTED_RAW
#undef VAZ_PERSISTED_BOOL

  // Written on the store directly; anything but a number is ignored.
  std::optional<platform::Value> searchAdCampaignValue();
  void setSearchAdCampaignValue(const std::optional<platform::Value>& value);
  // Kept in the app's own preferences, synchronised at once.
  std::int64_t measurementEnabledState();
  void setMeasurementEnabledState(std::int64_t state);
  std::optional<platform::Dictionary> defaultEventParameters();
  void setDefaultEventParameters(const std::optional<platform::Dictionary>& parameters);
  // The per-install random shift of the day boundary, in [0, 86400) s with
  // millisecond resolution. Drawn and stored once under the lock, so two
  // first readers cannot see different offsets.
  double midnightOffset();

  void clearValues();
  void synchronizeToDisk();
  void scheduleSynchronizeToDisk();
  void cancelScheduledSynchronize();
  void updateConfigStoreMigrationFlagIfNeeded();

 private:
  VAZPersistedConfig(std::string name, std::shared_ptr<VAZConfigStore> store, bool usesPersistentDictionary,
                     Dependencies dependencies);
  VAZMonitor& monitor() const;
  std::optional<platform::Value> object(const std::string& key);
  void write(const std::string& key, const std::optional<platform::Value>& value, bool schedule);

  std::string name_;
  std::shared_ptr<VAZConfigStore> store_;
  bool usesPersistentDictionary_;
  Dependencies dependencies_;
  std::recursive_mutex storeMutex_;  // serialises every store access
  std::mutex synchronizeMutex_;      // guards the pending synchronisation
  std::uint64_t synchronizeGeneration_ = 0;
  bool shouldCheckConfigStoreMigrationFlag_ = true;
};

}  // namespace measurement
