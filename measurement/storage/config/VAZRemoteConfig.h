#pragma once
// The server measurement config: the stored config of the app, its settings
// turned into a table of bounded values, the per-event rules, the data
// controls, the consent configuration, the feature switches and the URLs of
// the config fetch and the upload.
//
// A parsed config becomes one immutable table that replaces the previous one
// in a single step, so a getter on any thread sees either the old or the new
// table whole, never an emptied or half-filled one. The default instance
// (no app id, no database) answers every setting with its default.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/config/VAZConfigSettings.h"
#include "measurement/storage/experiments/VAZEClient.h"
#include "platform/dispatch/Clock.h"

namespace measurement {

class VAZDatabase;
class VAZEManager;
class VAZPEventEditing;  // the event-editing runtime's host

// The experiment flags this engine registers, each defaulting to 0.
std::map<std::string, platform::Value> VAZEDefaultFlags();
inline constexpr const char* VAZExperimentSDKName = "daz_erezuzirure";

enum class VAZConfigSettingKind { Seconds, Int, Int64, Bool };

// Every setting of the table, in table order.
enum class VAZConfigSetting : std::size_t {
#define VAZ_SETTING_ENUM(getter, key, kind, def, min, max) getter,
  VAZ_CONFIG_SETTINGS(VAZ_SETTING_ENUM) VAZ_CONFIG_SPECIAL_SETTINGS(VAZ_SETTING_ENUM)
#undef VAZ_SETTING_ENUM
      Count
};

struct VAZConfigSettingRow {
  const char* getter;
  const char* key;
  VAZConfigSettingKind kind;
  double defaultValue;
  double minimum;
  double maximum;
};
const std::array<VAZConfigSettingRow, static_cast<std::size_t>(VAZConfigSetting::Count)>& VAZConfigSettingRows();

// The answer of one setting for a raw server text (nullopt: not sent):
// parsed as a decimal number, intervals converted from milliseconds, then
// the default when unparsable or outside the inclusive bounds.
double VAZConfigSettingValue(const VAZConfigSettingRow& row, const std::optional<std::string>& text);
// The answer of one setting of the table as `config` sets it, before the
// config is taken: its last text for the setting's key, read as above.
double VAZConfigSettingValueInConfig(const VAZPBMeasurementConfig& config, VAZConfigSetting setting);

inline constexpr std::int32_t kVAZConfigEventSamplingRate = 1;
inline constexpr std::int32_t kVAZConfigEventSamplingRateMin = 2;
inline constexpr std::int32_t kVAZConfigEventSamplingRateMax = 65535;

class VAZRemoteConfig : public VAZEExperimentObserverDelegate, public std::enable_shared_from_this<VAZRemoteConfig> {
 public:
  struct Dependencies {
    std::shared_ptr<VAZMonitor> monitor;               // the process monitor when null
    std::shared_ptr<platform::dispatch::Clock> clock;  // the system clock when null
    // The data-collection origin ("am" makes the DeZid app id count).
    std::function<std::string()> origin;
    // Whether analytics storage is denied (the fetch URL then sends no app
    // instance id).
    std::function<bool()> isAnalyticsStorageDenied;
    // The experiments client's value of a flag; nullopt when it has none.
    // Set from the client when an experiments manager is given.
    std::function<std::optional<platform::Value>(const std::string& flag)> experimentFlag;
    // The experiments manager this engine registers with (none: no client).
    std::shared_ptr<VAZEManager> experimentManager;
    // Whether experiments may be fetched (the engine runs and is enabled).
    std::function<bool()> shouldFetchExperiments;
  };

  // The default instance: no app id, no database, every setting its default.
  VAZRemoteConfig();
  // nullptr (logged, 29000/29001) for an empty app id or a null database.
  // The database must outlive the config. Without a config the stored one is
  // loaded and parsed.
  static std::shared_ptr<VAZRemoteConfig> create(const std::string& appID, VAZDatabase* database,
                                                 std::optional<VAZPBMeasurementConfig> config = std::nullopt,
                                                 Dependencies dependencies = {});
  virtual ~VAZRemoteConfig() = default;

  static std::shared_ptr<const VAZRemoteConfig> defaultInstance();

  // Makes the event-editing host of a config that carries programs, or null
  // when none can be made. The script runtime installs it at start-up
  // (storage cannot depend on the runtime); without one, no config has a host.
  using EventEditingFactory = std::function<std::shared_ptr<VAZPEventEditing>(const VAZPBMeasurementConfig& config)>;
  static void setEventEditingFactory(EventEditingFactory factory);
  // The host of the current config, or null when it carries no program or
  // its first program failed to load. Used only on the worker queue.
  std::shared_ptr<VAZPEventEditing> eventEditing() const;

  bool isDefaultInstance() const { return isDefaultInstance_; }
  const std::string& appID() const { return appID_; }

  // Activates the experiments snapshot announced since the last call.
  bool activateNewSnapshot();
  std::vector<std::int64_t> experimentIDs() const;
  const std::shared_ptr<VAZEClient>& experimentClient() const { return experimentClient_; }

  // ---- experiments client delegate
  void clientDidReceiveNewSnapshot(VAZEClient& client) override;
  void clientDidReceiveFetchError(VAZEClient& client, const platform::Error& error) override;
  std::optional<bool> shouldFetchExperimentsForClient(VAZEClient& client) override;

  // Checks and stores a fetched config, then parses it.
  bool updateMeasurementConfig(const std::optional<VAZPBMeasurementConfig>& config);
  // Forgets everything parsed and the stored config.
  void reset();
  bool isExpired() const;
  double lastRemoteConfigUpdateTimestamp() const;
  std::int64_t version() const;

  // ---- settings of the table
#define VAZ_SETTING_GETTER_Seconds double
#define VAZ_SETTING_GETTER_Int std::int32_t
#define VAZ_SETTING_GETTER_Int64 std::int64_t
#define VAZ_SETTING_GETTER_Bool bool
#define VAZ_SETTING_GETTER(getter, key, kind, def, min, max) \
  virtual VAZ_SETTING_GETTER_##kind getter() const {         \
    return static_cast<VAZ_SETTING_GETTER_##kind>(setting(VAZConfigSetting::getter)); \
  }
  VAZ_CONFIG_SETTINGS(VAZ_SETTING_GETTER)
#undef VAZ_SETTING_GETTER

  // ---- special rows
  std::int32_t maxPSMStartCount() const;
  std::int32_t maxBundlesCreatedPerIteration() const;
  bool maxPublicEventParamValueLimitFeatureEnabled() const { return false; }
  virtual std::int32_t maxPublicEventParameterValueLength() const { return 100; }
  virtual std::int32_t maxInternalEventParameterValueLength() const { return 256; }
  bool efficientEngagementReportingEnabled() const;
  bool redundantEngagementRemovalEnabled() const;
  bool isNetworkBackgroundSessionEnabled() const;
  bool persistentConfigInApplicationSupportEnabled() const;
  bool sessionStitchingTokenFeatureEnabled() const;
  bool SKANUpdateConversionValueEnabled() const;
  bool consentSignalsG2Enabled() const;
  bool DMAConsentEnabled() const;

  // The value of any setting of the table.
  double setting(VAZConfigSetting setting) const;
  // The raw text the server sent under a key (the event-editing scripts read
  // settings by key); nullopt when not sent.
  std::optional<std::string> settingText(const std::string& key) const;

  // ---- per-event rules
  std::optional<VAZPBEventConfig> eventConfigWithName(const std::string& name) const;
  bool isEventBlocklisted(const std::string& name) const;
  bool isEventCustomConversion(const std::string& name) const;
  bool eventHasSamplingRate(const std::string& name) const;
  std::int32_t samplingRateForEvent(const std::string& name) const;

  // ---- cached collections
  std::vector<std::string> dataControls() const;
  std::map<std::string, std::string> consentDefaults() const;
  std::map<std::string, std::string> consentDelegations() const;
  std::set<std::string> corePlatformServices() const;
  bool isDMARegion() const;

  // ---- URLs
  // The upload URL: the server's upload subdomain (one DNS label only) under
  // the measurement host; with the host override set, the override's scheme
  // and host:port.
  std::string uploadURL() const;
  std::optional<std::string> remoteConfigURLWithAppInstanceID(const std::optional<std::string>& appInstanceID,
                                                              const std::optional<std::string>& platformName,
                                                              std::int64_t SDKVersion,
                                                              std::int64_t runtimeVersion) const;

 protected:
  // Everything a parsed config yields, built whole before it is published.
  struct Table {
    std::array<double, static_cast<std::size_t>(VAZConfigSetting::Count)> values{};
    std::map<std::string, std::string, std::less<>> texts;
    std::map<std::string, VAZPBEventConfig, std::less<>> eventConfigs;
    std::vector<std::string> dataControls;
    std::map<std::string, std::string> consentDefaults;
    std::map<std::string, std::string> consentDelegations;
    std::set<std::string> corePlatformServices;
    bool isDMARegion = true;
    std::optional<VAZPBMeasurementConfig> config;
    std::shared_ptr<VAZPEventEditing> eventEditing;
  };
  static std::shared_ptr<const Table> defaultTable();

 private:
  VAZRemoteConfig(std::string appID, VAZDatabase* database, Dependencies dependencies);
  VAZMonitor& monitor() const;
  std::shared_ptr<const Table> table() const { return table_.load(); }
  void parseRemoteConfigFromMeasurementConfig(const VAZPBMeasurementConfig& config);
  std::optional<VAZPBMeasurementConfig> measurementConfigFromDatabase();
  bool experimentSwitch(const char* flag, VAZConfigSetting fallback) const;
  bool cachedExperimentSwitch(const char* flag, VAZConfigSetting fallback) const;
  void updateCachedExperimentFlags();

  bool isDefaultInstance_;
  std::string appID_;
  VAZDatabase* database_;
  Dependencies dependencies_;
  std::atomic<std::shared_ptr<const Table>> table_;
  std::mutex updateMutex_;  // one parse at a time (each replaces the whole table)
  std::shared_ptr<VAZEClient> experimentClient_;
  mutable std::mutex experimentMutex_;  // the snapshot notice and the cached flags
  bool hasNewSnapshot_ = false;
  std::map<std::string, platform::Value> cachedExperimentFlags_;
};

}  // namespace measurement
