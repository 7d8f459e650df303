/*
 * Turns the server's measurement config into an immutable table of settings, event rules and
 * consent data, and answers questions from it. create() builds an instance from a config passed in
 * or from the one in the database; updateMeasurementConfig() validates, stores, then parses a new
 * one. Parsing fills a fresh table and swaps it in with one store, so a reader works on a whole
 * old or a whole new table. Experiment flags from the client are consulted before the matching
 * settings. updateMutex_ orders table changes and experimentMutex_ guards the cached flags and the
 * new-snapshot mark.
 */
#include "measurement/storage/config/VAZRemoteConfig.h"

#include <cmath>
#include <utility>

#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/experiments/VAZEManager.h"
#include "measurement/storage/identity/VAZIdentity.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZNameTables.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "measurement/storage/VAZScheduler.h"
#include "measurement/storage/VULNetwork.h"

namespace measurement {

using platform::Value;

namespace {

std::size_t index(VAZConfigSetting setting) { return static_cast<std::size_t>(setting); }

}  // namespace

// Values handed to the experiment client at registration, all off. The names have to match the
// strings passed to experimentSwitch() below, or the default would belong to a flag that is not
// read.
std::map<std::string, Value> VAZEDefaultFlags() {
  return {{"efficient_engagement_reporting_enabled", Value(0)},
          {"redundant_engagement_removal_enabled", Value(0)},
          {"network_background_session_enabled", Value(0)},
          {"persistent_config_in_application_support_enabled", Value(0)}};
}

// A row's position is the numeric value of its VAZConfigSetting, since index() addresses both
// these rows and Table::values. The macro lists expand in order, ordinary settings first and
// special ones after, so the enum has to follow the same order; a mismatch would compile and
// return another setting's value.
const std::array<VAZConfigSettingRow, static_cast<std::size_t>(VAZConfigSetting::Count)>& VAZConfigSettingRows() {
  static const std::array<VAZConfigSettingRow, static_cast<std::size_t>(VAZConfigSetting::Count)> rows = {{
#define VAZ_SETTING_ROW(getter, key, kind, def, min, max) \
  {#getter, key, VAZConfigSettingKind::kind, def, min, max},
      VAZ_CONFIG_SETTINGS(VAZ_SETTING_ROW) VAZ_CONFIG_SPECIAL_SETTINGS(VAZ_SETTING_ROW)
#undef VAZ_SETTING_ROW
  }};
  return rows;
}

// Converts one setting's text to a number, with the row's default for anything missing,
// unparsable, non-finite or out of range. The default itself is not checked against the range.
double VAZConfigSettingValue(const VAZConfigSettingRow& row, const std::optional<std::string>& text) {
  if (!text) return row.defaultValue;
  auto number = VAZParseNumericValueFromString(*text);
  if (!number) return row.defaultValue;
  double value = number->doubleValue();
  if (!std::isfinite(value)) return row.defaultValue;
  // The conversion comes before the range check, so the minimum and maximum of a Seconds row are
  // in seconds. Text "1500.9" is cut to 1500 and becomes 1.5.
  if (row.kind == VAZConfigSettingKind::Seconds) {
    // Milliseconds: the integer part, in seconds.
    value = static_cast<double>(static_cast<long long>(std::trunc(value))) / 1000.0;
  }
  // Out-of-range values are replaced, not clamped, and the fraction still counts here: with a
  // maximum of 10, "10.5" gives the default, while "9.7" for an Int row passes and is then cut to
  // 9.
  if (value < row.minimum || value > row.maximum) return row.defaultValue;
  switch (row.kind) {
    case VAZConfigSettingKind::Int: return static_cast<double>(static_cast<std::int32_t>(value));
    case VAZConfigSettingKind::Int64: return static_cast<double>(static_cast<std::int64_t>(value));
    // Just 0 and 1 are accepted; a value such as 0.5 that lies within the range still yields the
    // default.
    case VAZConfigSettingKind::Bool: return value == 1 ? 1 : (value == 0 ? 0 : row.defaultValue);
    case VAZConfigSettingKind::Seconds: return value;
  }
  return value;
}

// Reads one setting straight from a config without building a table or touching the one in force.
// It follows the parser's rules, so both give the same number for the same list of settings.
double VAZConfigSettingValueInConfig(const VAZPBMeasurementConfig& config, VAZConfigSetting setting) {
  const VAZConfigSettingRow& row = VAZConfigSettingRows()[index(setting)];
  std::optional<std::string> text;
  for (const VAZPBSetting& entry :
       NANOGetArray<VAZPBSetting>(config, MeasurementConfigField::kSettings).value_or(std::vector<VAZPBSetting>{})) {
    // An entry without a value is passed over and does not erase an earlier one. With duplicates
    // the last one that has a value wins, as with insert_or_assign in the parser.
    auto value = NANOGetString(entry, SettingField::kValue);
    if (value && NANOGetString(entry, SettingField::kName) == std::string_view(row.key)) text = std::move(value);
  }
  return VAZConfigSettingValue(row, text);
}

// Built once, on first use, and shared by new instances and by reset(). It holds no config and no
// texts, so version() gives -1 and settingText() finds nothing while it is in force.
std::shared_ptr<const VAZRemoteConfig::Table> VAZRemoteConfig::defaultTable() {
  static const std::shared_ptr<const Table> table = [] {
    auto t = std::make_shared<Table>();
    const auto& rows = VAZConfigSettingRows();
    for (std::size_t i = 0; i < rows.size(); ++i) t->values[i] = rows[i].defaultValue;
    return t;
  }();
  return table;
}

// The empty app ID together with the null database is what marks the default instance; it refuses
// updates and database reads.
VAZRemoteConfig::VAZRemoteConfig() : VAZRemoteConfig(std::string(), nullptr, Dependencies{}) {}

// Members are initialised in declaration order, not in the order written here, so
// isDefaultInstance_ must be declared ahead of appID_, whose initialiser moves the parameter away.
VAZRemoteConfig::VAZRemoteConfig(std::string appID, VAZDatabase* database, Dependencies dependencies)
    : isDefaultInstance_(appID.empty() && !database),
      appID_(std::move(appID)),
      database_(database),
      dependencies_(std::move(dependencies)),
      table_(defaultTable()) {}

std::shared_ptr<const VAZRemoteConfig> VAZRemoteConfig::defaultInstance() {
  static const std::shared_ptr<const VAZRemoteConfig> instance(new VAZRemoteConfig());
  return instance;
}

namespace {

std::mutex& eventEditingFactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

VAZRemoteConfig::EventEditingFactory& eventEditingFactorySlot() {
  static VAZRemoteConfig::EventEditingFactory factory;
  return factory;
}

// Hands out a copy taken under the lock, so the factory itself runs after the mutex is released
// and may call setEventEditingFactory() without deadlock.
VAZRemoteConfig::EventEditingFactory eventEditingFactory() {
  std::lock_guard lock(eventEditingFactoryMutex());
  return eventEditingFactorySlot();
}

}  // namespace

// Applies to configs parsed from now on; a table already in force keeps the eventEditing object it
// was built with.
void VAZRemoteConfig::setEventEditingFactory(EventEditingFactory factory) {
  std::lock_guard lock(eventEditingFactoryMutex());
  eventEditingFactorySlot() = std::move(factory);
}

// Null when the config in force carried no event editing programs, or when no factory was set at
// the time it was parsed.
std::shared_ptr<VAZPEventEditing> VAZRemoteConfig::eventEditing() const { return table()->eventEditing; }

// Returns nullptr only for an empty app ID or a null database. A config that is rejected or cannot
// be stored still yields an instance, with the default table in force.
std::shared_ptr<VAZRemoteConfig> VAZRemoteConfig::create(const std::string& appID, VAZDatabase* database,
                                                         std::optional<VAZPBMeasurementConfig> config,
                                                         Dependencies dependencies) {
  // Resolved before the dependencies are moved into the instance. An injected monitor stays alive
  // through the shared pointer that moves along with them, so the reference remains valid for the
  // rest of the function.
  VAZMonitor& log = dependencies.monitor ? *dependencies.monitor : *VAZMeasurementLocator::monitor();
  if (appID.empty()) {
    log.logWithLevel(VAZMonitorLevel::ErrorMonitored, 29000, "Cannot init remote configuration without valid Vevuzo App ID");
    return nullptr;
  }
  if (!database) {
    log.logWithLevel(VAZMonitorLevel::ErrorMonitored, 29001, "Cannot init remote configuration without valid database");
    return nullptr;
  }
  // From here on the parameter has been moved from; the code below has to go through
  // instance->dependencies_.
  std::shared_ptr<VAZRemoteConfig> instance(new VAZRemoteConfig(appID, database, std::move(dependencies)));
  if (auto manager = instance->dependencies_.experimentManager) {
    VAZESDKProperty property;
    property.name = VAZExperimentSDKName;
    property.version = VAZIdentity::dazErezuzirureLibraryVersion();
    instance->experimentClient_ = manager->registerSDKProperty(property, VAZEDefaultFlags());
    if (auto client = instance->experimentClient_) {
      client->delegate = std::static_pointer_cast<VAZEExperimentObserverDelegate>(instance);
      // Replaces any flag lookup the caller injected. The weak pointer keeps the stored function
      // from owning the client; once the client is gone the lookup gives nullopt and the switches
      // fall back to their settings.
      instance->dependencies_.experimentFlag = [weak = std::weak_ptr<VAZEClient>(client)](const std::string& flag) {
        auto c = weak.lock();
        return c ? c->valueForFlag(flag) : std::nullopt;
      };
      // A snapshot left pending by the previous run comes into force now.
      platform::Error error;
      // A false result without an error code is passed over silently; the instance is created
      // either way.
      if (!client->activateLatestSnapshot(&error) && error.code != 0) {
        log.logWithLevel(VAZMonitorLevel::ErrorSilent, 29023, "Cannot activate stale snapshot. Error", VAZLogContext(error));
      }
      // Has to follow the activation above, or the cache would hold the flags from before the
      // pending snapshot.
      instance->updateCachedExperimentFlags();
    }
  }
  // A config passed in goes through the full checks and is written to the database. A stored one
  // is parsed directly, with no write back, and is read only when no config was passed.
  if (config) {
    instance->updateMeasurementConfig(config);
  } else if (auto stored = instance->measurementConfigFromDatabase()) {
    instance->parseRemoteConfigFromMeasurementConfig(*stored);
  }
  return instance;
}

VAZMonitor& VAZRemoteConfig::monitor() const {
  return dependencies_.monitor ? *dependencies_.monitor : *VAZMeasurementLocator::monitor();
}

// Returns true once the config is stored and handed to the parser. Every refusal returns false
// before the table changes, so the previous settings stay in force.
bool VAZRemoteConfig::updateMeasurementConfig(const std::optional<VAZPBMeasurementConfig>& config) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("updateMeasurementConfig:", &monitor());
  if (isDefaultInstance_) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 29002, "Cannot update the default measurement configuration");
    return false;
  }
  if (!config) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 29003, "Cannot set empty measurement config to database");
    return false;
  }
  // With origin "am" this ID must equal appID_ as well as the one checked next. A missing field
  // reads as an empty string, which cannot match because create() refuses an empty app ID.
  if (dependencies_.origin && dependencies_.origin() == "am" &&
      NANOGetString(*config, MeasurementConfigField::kDezidAppId).value_or("") != appID_) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 29022, "Cannot set measurement config when DeZid App ID does not match");
    return false;
  }
  if (NANOGetString(*config, MeasurementConfigField::kAppId).value_or("") != appID_) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 29004, "Cannot set measurement config when Vevuzo App ID does not match");
    return false;
  }
  // Held across both the write and the parse, so two concurrent updates cannot leave one config in
  // the database and the other in the table.
  std::lock_guard lock(updateMutex_);
  platform::Error error;
  // The write comes first: when it fails the table is left alone, and memory does not run ahead of
  // what the next start would load.
  if (!database_->updateRemoteConfig(*config, &error)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 29005, "Cannot store config into the database", VAZLogContext(error));
    return false;
  }
  parseRemoteConfigFromMeasurementConfig(*config);
  return true;
}

// Builds the whole next table and publishes it at the end. A config with no settings array, or for
// another app, returns early and leaves the table in force untouched.
void VAZRemoteConfig::parseRemoteConfigFromMeasurementConfig(const VAZPBMeasurementConfig& config) {
  auto settings = NANOGetArray<VAZPBSetting>(config, MeasurementConfigField::kSettings);
  if (!settings) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 29012, "Cannot parse empty measurement config. Using default values");
    return;
  }
  // Needed for the path from create(), where a config read from the database has not passed the ID
  // checks of updateMeasurementConfig().
  if (NANOGetString(config, MeasurementConfigField::kAppId).value_or("") != appID_) return;

  // The new table starts from the previous one only for what a config may
  // leave out (consent configuration); everything else is rebuilt.
  const std::shared_ptr<const Table> previous = table();
  // Stays private to this call until the final store, so it can be filled without a lock.
  auto next = std::make_shared<Table>();
  next->consentDefaults = previous->consentDefaults;
  next->consentDelegations = previous->consentDelegations;
  next->corePlatformServices = previous->corePlatformServices;
  next->isDMARegion = previous->isDMARegion;
  next->config = config;

  for (const VAZPBSetting& setting : *settings) {
    auto key = NANOGetString(setting, SettingField::kName);
    auto value = NANOGetString(setting, SettingField::kValue);
    if (!key || key->empty() || !value) {
      monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 29019, "Cannot cache empty configuration value");
      continue;
    }
    // Every named text is kept, even one that matches no row, and can be read with settingText().
    // A repeated name keeps its last value.
    next->texts.insert_or_assign(*key, *value);
  }
  const auto& rows = VAZConfigSettingRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto text = next->texts.find(rows[i].key);
    // A key the new config leaves out goes back to its default, not to the value of the previous
    // config.
    next->values[i] = VAZConfigSettingValue(
        rows[i], text == next->texts.end() ? std::nullopt : std::optional<std::string>(text->second));
  }

  for (const VAZPBEventConfig& eventConfig :
       NANOGetArray<VAZPBEventConfig>(config, MeasurementConfigField::kEventConfig).value_or(std::vector<VAZPBEventConfig>{})) {
    const std::string name = NANOGetString(eventConfig, EventConfigField::kName).value_or("");
    if (name.empty()) {
      monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 29013, "Cannot cache event configuration with an empty configuration name");
      continue;
    }
    // A name found in the table is filed under its mapped form, so eventConfigWithName() must be
    // asked for that form. Two entries that map to the same name leave the later one.
    auto internal = VAZInternalEventNames().find(name);
    next->eventConfigs.insert_or_assign(internal == VAZInternalEventNames().end() ? name : internal->second,
                                        eventConfig);
  }
  if (NANOHasField(config, MeasurementConfigField::kVersion)) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 29014, "Successfully parsed a configuration. Version",
                           VAZLogContext(static_cast<long long>(NANOGetInt64(config, MeasurementConfigField::kVersion))));
  }
  for (const VAZPBDataControl& control :
       NANOGetArray<VAZPBDataControl>(config, MeasurementConfigField::kDataControls).value_or(std::vector<VAZPBDataControl>{})) {
    if (auto name = NANOGetString(control, DataControlField::kName)) next->dataControls.push_back(*name);
  }
  // A consent message replaces the carried-over data as a whole, so an empty list in it clears the
  // old entries. Without the message the previous consent data stays.
  if (auto consent = NANOGetMessage<VAZPBConsentConfig>(config, MeasurementConfigField::kConsentConfig)) {
    next->consentDefaults.clear();
    next->consentDelegations.clear();
    next->corePlatformServices.clear();
    for (const auto& entry : NANOGetArray<VAZPBConsentDefaultEntry>(*consent, ConsentConfigField::kDefaults)
                                 .value_or(std::vector<VAZPBConsentDefaultEntry>{})) {
      auto type = VAZConsentTypeStringFromEnum(NANOGetInt32(entry, ConsentDefaultEntryField::kType));
      auto status = VAZConsentStatusStringFromEnum(NANOGetInt32(entry, ConsentDefaultEntryField::kStatus));
      // An entry is dropped when either number has no known string, so the map holds no
      // half-filled pairs.
      if (type && status) next->consentDefaults.insert_or_assign(*type, *status);
    }
    for (const auto& entry : NANOGetArray<VAZPBConsentDelegationEntry>(*consent, ConsentConfigField::kDelegations)
                                 .value_or(std::vector<VAZPBConsentDelegationEntry>{})) {
      auto type = VAZConsentTypeStringFromEnum(NANOGetInt32(entry, ConsentDelegationEntryField::kType));
      auto to = VAZConsentTypeStringFromEnum(NANOGetInt32(entry, ConsentDelegationEntryField::kDelegateType));
      if (type && to) next->consentDelegations.insert_or_assign(*type, *to);
    }
    for (const auto& entry : NANOGetArray<VAZPBCorePlatformServiceEntry>(*consent, ConsentConfigField::kCorePlatformServices)
                                 .value_or(std::vector<VAZPBCorePlatformServiceEntry>{})) {
      if (auto name = NANOGetString(entry, CorePlatformServiceEntryField::kName)) next->corePlatformServices.insert(*name);
    }
    next->isDMARegion = NANOGetBool(*consent, ConsentConfigField::kIsDmaRegion);
  }
  // Has to come after the loop over the rows, which would otherwise overwrite these values. The
  // rows' minimum and maximum are not applied, and a field that is absent keeps the value the loop
  // gave it.
  if (auto psm = NANOGetMessage<VAZPBPsmSetting>(config, MeasurementConfigField::kPsmSetting)) {
    // Taken as sent: these values come from their own message, not texts.
    const std::pair<PsmSettingField, VAZConfigSetting> targets[] = {
        {PsmSettingField::kLEmailFirstOpen, VAZConfigSetting::hashPrefixBitLengthEmail},
        {PsmSettingField::kLPhoneFirstOpen, VAZConfigSetting::hashPrefixBitLengthPhone},
        {PsmSettingField::kMaxSignInDelayDays, VAZConfigSetting::maxSignInDelayInDays}};
    for (const auto& [field, setting] : targets) {
      if (NANOHasField(*psm, field)) next->values[index(setting)] = NANOGetInt32(*psm, field);
    }
  }
  // The factory receives the complete config, not just the programs. It is called only when there
  // is at least one program.
  if (auto programs = NANOGetArray(config, MeasurementConfigField::kDynamicEventEditing); programs && !programs->empty()) {
    if (auto factory = eventEditingFactory()) next->eventEditing = factory(config);
  }
  // The one point where readers switch over. A reader that already took the old table keeps it
  // alive through its shared pointer and finishes on consistent data.
  table_.store(std::move(next));
}

// Gives nullopt both when the query fails and when nothing is stored; the error code tells the two
// apart, but only in the log. Like an update, it is meant for a background thread.
std::optional<VAZPBMeasurementConfig> VAZRemoteConfig::measurementConfigFromDatabase() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("measurementConfigFromDatabase", &monitor());
  if (isDefaultInstance_ || !database_) {
    monitor().logWithLevel(
        VAZMonitorLevel::ErrorSilent, 29015, "Cannot retrieve a measurement configuration from the database for the default instance");
    return std::nullopt;
  }
  platform::Error error;
  auto config = database_->queryMeasurementConfigWithError(&error);
  if (!config) {
    if (error.code != 0) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 29016, "Cannot retrieve configuration data from database. Error", VAZLogContext(error));
    } else {
      monitor().logWithLevel(VAZMonitorLevel::Debug, 29017,
                             "Configuration was not found in database. The configuration will be fetched from the "
                             "network when necessary");
    }
  }
  return config;
}

// Puts the in-memory settings back to their defaults and empties the flag cache. It does not
// delete the config stored in the database.
void VAZRemoteConfig::reset() {
  {
    // Waits for a running update, so the defaults cannot be put in place between that update's
    // database write and its parse and then be overwritten at once.
    std::lock_guard lock(updateMutex_);
    table_.store(defaultTable());
  }
  {
    std::lock_guard lock(experimentMutex_);
    cachedExperimentFlags_.clear();
  }
  // Called with neither mutex held, so a callback into this object that takes experimentMutex_
  // cannot deadlock.
  if (dependencies_.experimentManager) dependencies_.experimentManager->reset();
}

// Queries the client without the lock and swaps the finished map in under it. A flag the client
// has no value for is left out, which sends its switch to the setting.
void VAZRemoteConfig::updateCachedExperimentFlags() {
  if (!experimentClient_) return;
  std::map<std::string, Value> flags;
  // These must be the names passed to cachedExperimentSwitch(). With a client present, a name
  // missing from this list would be decided by its setting alone.
  for (const char* name : {"dma_consent_enabled", "gcs_g2_enabled"}) {
    if (auto value = experimentClient_->valueForFlag(name)) flags.insert_or_assign(name, *value);
  }
  std::lock_guard lock(experimentMutex_);
  cachedExperimentFlags_ = std::move(flags);
}

// Returns true only when a waiting snapshot was activated. On failure the mark stays set, so the
// next call tries again.
bool VAZRemoteConfig::activateNewSnapshot() {
  {
    std::lock_guard lock(experimentMutex_);
    if (!hasNewSnapshot_) return false;
  }
  platform::Error error;
  if (!experimentClient_ || !experimentClient_->activateLatestSnapshot(&error)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 29024, "Cannot activate snapshot. Error", VAZLogContext(error));
    return false;
  }
  // Called before the lock is taken again, because it locks experimentMutex_ itself.
  updateCachedExperimentFlags();
  std::lock_guard lock(experimentMutex_);
  hasNewSnapshot_ = false;
  return true;
}

std::vector<std::int64_t> VAZRemoteConfig::experimentIDs() const {
  return dependencies_.experimentManager ? dependencies_.experimentManager->experimentIDs()
                                         : std::vector<std::int64_t>{};
}

// Only marks that a snapshot is waiting. The cached flags keep their values until
// activateNewSnapshot() is called, so consent switches do not change in the middle of other work.
void VAZRemoteConfig::clientDidReceiveNewSnapshot(VAZEClient&) {
  std::lock_guard lock(experimentMutex_);
  hasNewSnapshot_ = true;
}

void VAZRemoteConfig::clientDidReceiveFetchError(VAZEClient&, const platform::Error& error) {
  monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 29025, "Cannot fetch experiment. Error", VAZLogContext(error));
}

// Without an injected decision, fetching is allowed exactly when the locator already has a shared
// instance.
std::optional<bool> VAZRemoteConfig::shouldFetchExperimentsForClient(VAZEClient&) {
  return dependencies_.shouldFetchExperiments ? dependencies_.shouldFetchExperiments()
                                              : VAZMeasurementLocator::hasSharedInstance();
}

// Gives 0 for the default instance, for a failed query and when no timestamp is stored; only a
// query that reports an error code is logged as failed.
double VAZRemoteConfig::lastRemoteConfigUpdateTimestamp() const {
  if (isDefaultInstance_ || !database_) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 29008, "Cannot fetch the last configuration update timestamp from the default instance");
    return 0;
  }
  platform::Error error;
  auto timestamp = database_->lastRemoteConfigUpdateTimestamp(&error);
  if (!timestamp && error.code != 0) {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 29009, "Failed to query last configuration update timestamp. Error",
                           VAZLogContext(error));
  }
  return timestamp.value_or(0.0);
}

// The default instance does not expire. For others a missing timestamp reads as 0, so the age
// equals the current time and the config counts as expired once that reaches the interval.
bool VAZRemoteConfig::isExpired() const {
  if (isDefaultInstance_) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 29007, "Cannot fetch the last update timestamp from the default configuration");
    return false;
  }
  const double now = (dependencies_.clock ? dependencies_.clock : platform::dispatch::Clock::system())->now();
  // The absolute difference also catches a clock that was set back. With an interval of 3600, a
  // stamp of 14000 and now at 10000, the distance is 4000 and the config is expired; a distance of
  // exactly 3600 counts too.
  return std::fabs(now - lastRemoteConfigUpdateTimestamp()) >= remoteConfigCacheTimeInterval();
}

// -1 means no config or a config without a version, which keeps it apart from a version sent as 0.
std::int64_t VAZRemoteConfig::version() const {
  // One copy of the pointer serves the check and the read, so an update in between cannot make
  // them look at different configs.
  auto current = table();
  if (!current->config || !NANOHasField(*current->config, MeasurementConfigField::kVersion)) return -1;
  return NANOGetInt64(*current->config, MeasurementConfigField::kVersion);
}

double VAZRemoteConfig::setting(VAZConfigSetting setting) const { return table()->values[index(setting)]; }

// The text as the server sent it, with no check. For a numeric setting sent as "abc" this gives
// "abc" while setting() gives the default.
std::optional<std::string> VAZRemoteConfig::settingText(const std::string& key) const {
  auto current = table();
  auto found = current->texts.find(key);
  if (found == current->texts.end()) return std::nullopt;
  return found->second;
}

// Debug mode fixes the count at 10, whatever the server sent.
std::int32_t VAZRemoteConfig::maxPSMStartCount() const {
  if (monitor().isDebugModeEnabled()) return 10;
  return static_cast<std::int32_t>(setting(VAZConfigSetting::maxPSMStartCount));
}

std::int32_t VAZRemoteConfig::maxBundlesCreatedPerIteration() const {
  return static_cast<std::int32_t>(setting(VAZConfigSetting::maxBundlesCreatedPerIteration));
}

// A flag value wins in both directions: false turns the feature off even when the setting is 1.
// The setting decides only when the lookup is absent or has no value, and then only exactly 1
// means on.
bool VAZRemoteConfig::experimentSwitch(const char* flag, VAZConfigSetting fallback) const {
  if (dependencies_.experimentFlag) {
    if (auto value = dependencies_.experimentFlag(flag)) return value->boolValue();
  }
  return setting(fallback) == 1;
}

bool VAZRemoteConfig::efficientEngagementReportingEnabled() const {
  return experimentSwitch("efficient_engagement_reporting_enabled", VAZConfigSetting::efficientEngagementReportingSetting);
}
bool VAZRemoteConfig::redundantEngagementRemovalEnabled() const {
  return experimentSwitch("redundant_engagement_removal_enabled", VAZConfigSetting::redundantEngagementRemovalSetting);
}
bool VAZRemoteConfig::isNetworkBackgroundSessionEnabled() const {
  return experimentSwitch("network_background_session_enabled", VAZConfigSetting::networkBackgroundSessionSetting);
}
bool VAZRemoteConfig::persistentConfigInApplicationSupportEnabled() const {
  return experimentSwitch("persistent_config_in_application_support_enabled",
                          VAZConfigSetting::persistentConfigInApplicationSupportSetting);
}
// This flag and the next have no entry in VAZEDefaultFlags(), so the client is given no default
// for them; when it has no value the setting decides.
bool VAZRemoteConfig::sessionStitchingTokenFeatureEnabled() const {
  return experimentSwitch("session_stitching_token_feature_enabled", VAZConfigSetting::sessionStitchingTokenSetting);
}
bool VAZRemoteConfig::SKANUpdateConversionValueEnabled() const {
  return experimentSwitch("skan_update_conversion_value_feature_enabled",
                          VAZConfigSetting::SKANUpdateConversionValueSetting);
}
// These two take the flags as of the last activation.
bool VAZRemoteConfig::cachedExperimentSwitch(const char* flag, VAZConfigSetting fallback) const {
  // With a client, only the cache is read, so a flag missing there goes to the setting and the
  // client is not asked live. The injected lookup is used only when there is no client.
  if (experimentClient_) {
    std::lock_guard lock(experimentMutex_);
    auto found = cachedExperimentFlags_.find(flag);
    if (found != cachedExperimentFlags_.end()) return found->second.boolValue();
  } else if (dependencies_.experimentFlag) {
    if (auto value = dependencies_.experimentFlag(flag)) return value->boolValue();
  }
  return setting(fallback) == 1;
}
bool VAZRemoteConfig::consentSignalsG2Enabled() const {
  return cachedExperimentSwitch("gcs_g2_enabled", VAZConfigSetting::consentSignalsG2Setting);
}
bool VAZRemoteConfig::DMAConsentEnabled() const {
  return cachedExperimentSwitch("dma_consent_enabled", VAZConfigSetting::DMAConsentSetting);
}

// Returns a copy, which stays valid after a later update replaces the table. Names are matched in
// the form the parser filed them under.
std::optional<VAZPBEventConfig> VAZRemoteConfig::eventConfigWithName(const std::string& name) const {
  if (name.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 29006, "Cannot find event config with empty event name");
    return std::nullopt;
  }
  auto current = table();
  auto found = current->eventConfigs.find(name);
  if (found == current->eventConfigs.end()) return std::nullopt;
  return found->second;
}

// The event's own entry can only add a block. When it says false or is missing, the switch for the
// event's group, public or internal, still decides.
bool VAZRemoteConfig::isEventBlocklisted(const std::string& name) const {
  auto config = eventConfigWithName(name);
  if (config && NANOHasField(*config, EventConfigField::kBlocklisted) && NANOGetBool(*config, EventConfigField::kBlocklisted)) {
    return true;
  }
  return VAZEventUtilIsPublicName(Value(name)) ? blocklistPublic() : blocklistInternal();
}

bool VAZRemoteConfig::isEventCustomConversion(const std::string& name) const {
  auto config = eventConfigWithName(name);
  return config && NANOGetBool(*config, EventConfigField::kCustomConversion);
}

// Tells a rate the server really sent from the default, which samplingRateForEvent() returns
// without a distinction.
bool VAZRemoteConfig::eventHasSamplingRate(const std::string& name) const {
  auto config = eventConfigWithName(name);
  return config && NANOHasField(*config, EventConfigField::kSamplingRate);
}

std::int32_t VAZRemoteConfig::samplingRateForEvent(const std::string& name) const {
  auto config = eventConfigWithName(name);
  if (!config) return kVAZConfigEventSamplingRate;
  const std::int32_t rate = NANOGetInt32(*config, EventConfigField::kSamplingRate);
  // A rate outside the limits is replaced by the default, not moved to the nearest limit.
  return rate >= kVAZConfigEventSamplingRateMin && rate <= kVAZConfigEventSamplingRateMax ? rate
                                                                                          : kVAZConfigEventSamplingRate;
}

// Each of these getters copies from the table in force at that moment, so two calls in a row may
// come from different configs if an update lands between them.
std::vector<std::string> VAZRemoteConfig::dataControls() const { return table()->dataControls; }
std::map<std::string, std::string> VAZRemoteConfig::consentDefaults() const { return table()->consentDefaults; }
std::map<std::string, std::string> VAZRemoteConfig::consentDelegations() const { return table()->consentDelegations; }
std::set<std::string> VAZRemoteConfig::corePlatformServices() const { return table()->corePlatformServices; }
bool VAZRemoteConfig::isDMARegion() const { return table()->isDMARegion; }

namespace {

// One DNS label: what the server may put in front of the measurement host.
bool isHostLabel(const std::string& text) {
  // 63 is the DNS limit for one label. Dots, slashes and colons fail the check below, so the text
  // can add just one label and cannot alter the rest of the URL.
  if (text.empty() || text.size() > 63) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A variable that is set but empty counts as not set.
bool hostIsOverridden() {
  const char* overridden = std::getenv(kVAZMeasurementHostEnvironmentVariable);
  return overridden && *overridden;
}

}  // namespace

std::string VAZRemoteConfig::uploadURL() const {
  // Under the override (tests, demos) the override decides scheme and host.
  if (hostIsOverridden()) return VAZMeasurementURLBase() + "/a";
  auto current = table();
  if (current->config && NANOHasField(*current->config, MeasurementConfigField::kUploadSubdomain)) {
    const std::string subdomain = NANOGetString(*current->config, MeasurementConfigField::kUploadSubdomain).value_or("");
    if (isHostLabel(subdomain)) return "https://" + subdomain + "." + VAZMeasurementHost() + "/a";
  }
  return "https://" + VAZMeasurementHost() + "/a";
}

// Gives nullopt only when analytics storage is allowed and the instance ID or platform is missing.
std::optional<std::string> VAZRemoteConfig::remoteConfigURLWithAppInstanceID(
    const std::optional<std::string>& appInstanceID, const std::optional<std::string>& platformName,
    std::int64_t SDKVersion, std::int64_t runtimeVersion) const {
  std::string instance;
  // Denied storage is tested first, so the URL is still built, with an empty app_instance_id even
  // when an ID was passed. In that case a missing platform is sent as an empty string and is not
  // an error.
  if (dependencies_.isAnalyticsStorageDenied ? dependencies_.isAnalyticsStorageDenied()
                                             : VAZConsentSettingsUtil::isAnalyticsStorageDenied()) {
    instance.clear();
  } else if (!appInstanceID || !platformName) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 29010,
                           "Cannot create a URL to fetch a configuration with empty app instance ID or empty platform "
                           "(app instance, platform)",
                           VAZLogContexts{appInstanceID ? VAZLogContext(*appInstanceID) : VAZLogContext(),
                                          platformName ? VAZLogContext(*platformName) : VAZLogContext()});
    return std::nullopt;
  } else {
    instance = *appInstanceID;
  }
  const std::string query = vaz_queryString(std::vector<std::pair<std::string, Value>>{
      {"app_instance_id", Value(instance)},
      {"platform", Value(platformName.value_or(""))},
      {"runtime_version", Value(static_cast<long long>(runtimeVersion))},
      {"rud_version", Value(static_cast<long long>(SDKVersion))}});
  return VAZMeasurementURLBase() + "/config/app/" + appID_ + "?" + query;
}

}  // namespace measurement
