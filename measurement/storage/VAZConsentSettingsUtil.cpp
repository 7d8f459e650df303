/*
 * Keeps one locked set of consent dictionaries and answers questions from it: whether a type is
 * denied, and which signal and diagnostic strings describe the current state. Explicit settings
 * win; delegations and defaults are consulted just for types that have no explicit entry. Storing
 * settings and storing their source are separate steps, and the source step is the one that stamps
 * diagnostic digits on explicit types, so settings go in first and the source after. The mutex is
 * not recursive, so a method that holds it works through the file-local helpers and must not call
 * another public method that locks.
 */
#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "platform/foundation/Ascii.h"

#include <algorithm>
#include <mutex>

namespace measurement {

using platform::Dictionary;
using platform::Value;

namespace {

// The one consent state of the process. A mutex serialises it: a reader
// after a write from any thread sees that write.
struct State {
  std::mutex mutex;
  // No dictionary and an empty one are different states: didWithdrawPreviousConsent, for one,
  // stops at once when there is none.
  std::optional<Dictionary> settings;
  std::optional<Dictionary> defaults;
  // The value stored under a type is the name of another type whose setting decides for it; just
  // the ad_user_data entry is read here.
  std::optional<Dictionary> delegations;
  std::int64_t source = VAZConsentSourceNone;
  std::int64_t version = 1;
  // One number per consent type, absent until ensureDiagnostics fills it with zeros, so code that
  // dereferences it must call that first.
  std::optional<std::map<std::string, std::int64_t>> diagnostics;
};

// The function-local static is built on first use, and the language makes that construction
// thread-safe, so the state is ready even for calls made during static initialisation.
State& state() {
  static State s;
  return s;
}

// The pointer refers into the dictionary itself. Use it only while the lock is held, or on a
// private copy, because a later write can destroy the value.
const Value* find(const std::optional<Dictionary>& dictionary, const std::string& key) {
  if (!dictionary) return nullptr;
  auto found = dictionary->find(key);
  return found == dictionary->end() ? nullptr : &found->second;
}

bool isDenied(const Value* value) { return VAZIsConsentSettingEqualToValue(value, VAZConsentStatusDenied); }

bool endsWithStorage(const std::string& type) {
  static const std::string suffix = "_storage";
  // The size test comes first because the subtraction is unsigned and would wrap for a type
  // shorter than the suffix. For "ad_storage", 10 characters, the comparison starts at index 2.
  return type.size() >= suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void ensureDiagnostics(State& s) {
  if (s.diagnostics) return;
  s.diagnostics.emplace();
  for (const std::string& type : VAZAllConsentTypes()) (*s.diagnostics)[type] = 0;
}

// Recomputes the number of each type by precedence: explicit setting, then delegation, then
// default, then 9. The caller must hold the lock. With applySource false an explicit type keeps
// the number it had, while types without a setting are still overwritten.
void refreshDiagnosticSources(State& s, bool applySource) {
  ensureDiagnostics(s);
  for (const std::string& type : VAZAllConsentTypes()) {
    std::int64_t& entry = (*s.diagnostics)[type];
    if (find(s.settings, type)) {
      if (applySource) entry = VAZDiagnosticSourceFromConsentSource(s.source);
    } else if (type == VAZConsentTypeAdUserData && find(s.delegations, type)) {
      entry = 2;
    } else if (find(s.defaults, type) && !endsWithStorage(type)) {
      entry = 1;
    } else {
      entry = 9;
    }
  }
}

}  // namespace

// Enum values start at 1 and follow the order of VAZAllConsentTypes, so 3 reads index 2 and gives
// "ad_user_data". Values outside 1 to 4 give nullopt.
std::optional<std::string> VAZConsentTypeStringFromEnum(std::int64_t type) {
  if (type < 1 || type > 4) return std::nullopt;
  return VAZAllConsentTypes()[static_cast<std::size_t>(type - 1)];
}

// The inverse of the lookup above: position plus one, or 0 for an unknown name. The match is
// exact, including case.
std::int64_t VAZConsentTypeEnumFromString(const std::string& type) {
  const auto& types = VAZAllConsentTypes();
  auto found = std::find(types.begin(), types.end(), type);
  return found == types.end() ? 0 : (found - types.begin()) + 1;
}

std::optional<std::string> VAZConsentStatusStringFromEnum(std::int64_t status) {
  if (status == 1) return std::string(VAZConsentStatusGranted);
  if (status == 2) return std::string(VAZConsentStatusDenied);
  return std::nullopt;
}

std::int64_t VAZConsentStatusEnumFromString(const std::string& status) {
  if (status == VAZConsentStatusGranted) return 1;
  if (status == VAZConsentStatusDenied) return 2;
  return 0;
}

// The order is part of the contract: it fixes the enum numbers and the position of each digit in
// consentDiagnostics. Reordering the list changes both.
const std::vector<std::string>& VAZAllConsentTypes() {
  static const std::vector<std::string> types = {VAZConsentTypeAdStorage, VAZConsentTypeAnalyticsStorage,
                                                 VAZConsentTypeAdUserData, VAZConsentTypeAdPersonalization};
  return types;
}

bool VAZIsConsentSettingEqualToValue(const Value* value, const char* status) {
  if (!value || !value->isString()) return false;
  // Only the stored value is lowercased, so the status passed in must already be lower case, as
  // the two constants are.
  return platform::asciiLowercase(*value->asString()) == status;
}

std::string VAZConsentBitV1(const Value* value) {
  if (isDenied(value)) return "0";
  if (VAZIsConsentSettingEqualToValue(value, VAZConsentStatusGranted)) return "1";
  return "-";
}

std::string VAZConsentBitV2(const Value* value, const Value* fallback) {
  if (isDenied(value)) return "D";
  if (VAZIsConsentSettingEqualToValue(value, VAZConsentStatusGranted)) return "G";
  // The value is neither granted nor denied here, so the lower-case letter comes from the
  // fallback. A null fallback, or one that is not "denied", gives "g".
  return isDenied(fallback) ? "d" : "g";
}

std::int64_t VAZDiagnosticSourceFromConsentSource(std::int64_t source) {
  switch (source) {
    case 10:
    case 30:
      return 5;
    case 20:
      return 3;
    case 40:
      return 4;
    default:
      return 0;
  }
}

std::optional<Dictionary> VAZConsentSettingsUtil::consentSettings() {
  std::lock_guard lock(state().mutex);
  // The copy is made before the lock is released, so the caller can read it freely while other
  // threads change the state.
  return state().settings;
}

void VAZConsentSettingsUtil::setConsentSettings(const std::optional<Dictionary>& settings) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.settings = settings;
  // Non-empty settings leave the source and the diagnostic numbers alone until setConsentSource is
  // called. Clearing has no such second step, so both are brought up to date here.
  if (!settings) {
    s.source = VAZConsentSourceNone;
    refreshDiagnosticSources(s, true);
  }
}

std::optional<Dictionary> VAZConsentSettingsUtil::defaultSettings() {
  std::lock_guard lock(state().mutex);
  return state().defaults;
}

void VAZConsentSettingsUtil::setDefaultSettings(const std::optional<Dictionary>& settings) {
  std::lock_guard lock(state().mutex);
  state().defaults = settings;
}

std::optional<Dictionary> VAZConsentSettingsUtil::delegatedSettings() {
  std::lock_guard lock(state().mutex);
  return state().delegations;
}

void VAZConsentSettingsUtil::setDelegatedSettings(const std::optional<Dictionary>& settings) {
  std::lock_guard lock(state().mutex);
  state().delegations = settings;
}

std::int64_t VAZConsentSettingsUtil::consentSource() {
  std::lock_guard lock(state().mutex);
  return state().source;
}

void VAZConsentSettingsUtil::setConsentSource(std::int64_t source) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.source = source;
  // Explicit types take the number of the new source, such as 3 for source 20, so this has to run
  // after the settings it describes are stored.
  refreshDiagnosticSources(s, true);
}

std::int64_t VAZConsentSettingsUtil::version() {
  std::lock_guard lock(state().mutex);
  return state().version;
}

void VAZConsentSettingsUtil::setVersion(std::int64_t version) {
  if (version != 1 && version != 2) return;
  std::lock_guard lock(state().mutex);
  state().version = version;
}

void VAZConsentSettingsUtil::updateSettings(const Dictionary& settings) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // New entries replace old ones with the same key and the rest survive. Even an empty argument
  // leaves a dictionary in place, where there may have been none.
  Dictionary merged = s.settings.value_or(Dictionary{});
  for (const auto& [key, value] : settings) merged.insert_or_assign(key, value);
  s.settings = std::move(merged);
}

bool VAZConsentSettingsUtil::isAdStorageDenied() {
  std::lock_guard lock(state().mutex);
  return isDenied(find(state().settings, VAZConsentTypeAdStorage));
}

bool VAZConsentSettingsUtil::isAnalyticsStorageDenied() {
  std::lock_guard lock(state().mutex);
  return isDenied(find(state().settings, VAZConsentTypeAnalyticsStorage));
}

bool VAZConsentSettingsUtil::isAdUserDataDenied() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // An explicit entry ends the search even when it is not "denied"; delegation and default are
  // then ignored.
  if (const Value* value = find(s.settings, VAZConsentTypeAdUserData)) return isDenied(value);
  if (const Value* delegate = find(s.delegations, VAZConsentTypeAdUserData)) {
    // With a delegation of ad_user_data to "ad_storage" and ad_storage set to "denied", the answer
    // is true. If the named type has no setting, the default decides.
    if (const Value* other = find(s.settings, delegate->stringValue())) return isDenied(other);
  }
  return isDenied(find(s.defaults, VAZConsentTypeAdUserData));
}

std::optional<std::int64_t> VAZConsentSettingsUtil::adPersonalization() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const Value* value = find(s.settings, VAZConsentTypeAdPersonalization);
  // The default is used only when the type is absent. A setting that is present but neither
  // granted nor denied gives nullopt instead of falling back.
  if (!value) value = find(s.defaults, VAZConsentTypeAdPersonalization);
  if (isDenied(value)) return 0;
  if (VAZIsConsentSettingEqualToValue(value, VAZConsentStatusGranted)) return 1;
  return std::nullopt;
}

// Keeps only the known consent types and drops other keys; the values are copied without checking
// that they are valid statuses.
Dictionary VAZConsentSettingsUtil::consentSettingsFromDictionary(const Dictionary& dictionary) {
  Dictionary out;
  for (const std::string& type : VAZAllConsentTypes()) {
    auto found = dictionary.find(type);
    if (found != dictionary.end()) out.insert_or_assign(type, found->second);
  }
  return out;
}

Dictionary VAZConsentSettingsUtil::consentSettingsFromPlist(const platform::Bundle& bundle) {
  static const std::pair<const char*, const char*> keys[] = {
      {"VEVUZO_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", VAZConsentTypeAdStorage},
      {"VEVUZO_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", VAZConsentTypeAnalyticsStorage},
      {"VEVUZO_ANALYTICS_DEFAULT_ALLOW_AD_USER_DATA", VAZConsentTypeAdUserData}};
  Dictionary out;
  for (const auto& [key, type] : keys) {
    const Value* value = bundle.objectForInfoDictionaryKey(key);
    // An entry that is neither a boolean nor a number is skipped, which leaves the type unset
    // rather than denied.
    if (!value || !(value->isBool() || value->isNumber())) continue;
    out.insert_or_assign(type, Value(value->boolValue() ? VAZConsentStatusGranted : VAZConsentStatusDenied));
  }
  return out;
}

bool VAZConsentSettingsUtil::didWithdrawPreviousConsent(const std::optional<Value>& previousSettings) {
  // Works on a copy, since consentSettings takes and releases the lock itself.
  const std::optional<Dictionary> current = consentSettings();
  if (previousSettings && !previousSettings->isDictionary()) return false;
  if (!current) return false;
  std::optional<Dictionary> previous;
  if (previousSettings) previous = *previousSettings->asDictionary();
  if (previous == current) return false;
  for (const char* type : {VAZConsentTypeAdStorage, VAZConsentTypeAnalyticsStorage}) {
    // A type counts as withdrawn when it is denied now and was not before. Missing earlier
    // settings count as not denied, so no previous settings and ad_storage "denied" now gives
    // true.
    if (!isDenied(find(previous, type)) && isDenied(find(current, type))) return true;
  }
  return false;
}

// Lower numbers rank higher and a tie passes: with source 30 in force, 10, 20 and 30 give true and
// 40 gives false.
bool VAZConsentSettingsUtil::isConsentSourceHigherPriority(std::int64_t source) { return consentSource() >= source; }

std::string VAZConsentSettingsUtil::consentSignals() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const Value* ad = find(s.settings, VAZConsentTypeAdStorage);
  const Value* analytics = find(s.settings, VAZConsentTypeAnalyticsStorage);
  // With ad_storage denied and analytics_storage unset, version 2 gives "G2Dg" and version 1 gives
  // "G10-".
  if (s.version == 2) return "G2" + VAZConsentBitV2(ad) + VAZConsentBitV2(analytics);
  return "G1" + VAZConsentBitV1(ad) + VAZConsentBitV1(analytics);
}

std::string VAZConsentSettingsUtil::consentDiagnostics() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Refreshing without the source keeps the numbers of explicit types. With no settings or
  // delegations and a default for ad_user_data alone, the result is "19919".
  refreshDiagnosticSources(s, false);
  std::string out = "1";
  for (const std::string& type : VAZAllConsentTypes()) out += std::to_string((*s.diagnostics)[type]);
  return out;
}

// The number lasts only while the type has an explicit setting; otherwise the next
// consentDiagnostics call recomputes it.
void VAZConsentSettingsUtil::setDiagnosticSource(std::int64_t source, const std::string& consentType) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ensureDiagnostics(s);
  (*s.diagnostics)[consentType] = source;
}

void VAZConsentSettingsUtil::unsetAdPersonalization() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Besides skipping needless work, this proves that settings holds a dictionary before the erase
  // dereferences it.
  if (!find(s.settings, VAZConsentTypeAdPersonalization)) return;
  s.settings->erase(VAZConsentTypeAdPersonalization);
  ensureDiagnostics(s);
  (*s.diagnostics)[VAZConsentTypeAdPersonalization] = 0;
}

// The version is kept. The diagnostic numbers restart at 0, and the next consentDiagnostics call
// turns them into 9 while nothing has been set.
void VAZConsentSettingsUtil::clearAllSettings() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.source = VAZConsentSourceNone;
  s.settings.reset();
  s.defaults.reset();
  s.delegations.reset();
  s.diagnostics.reset();
  ensureDiagnostics(s);
}

std::string VAZConsentSettingsUtil::description() {
  const std::optional<Dictionary> settings = consentSettings();
  auto status = [&](const char* type) -> std::optional<std::string> {
    const Value* value = find(settings, type);
    if (!value) return std::nullopt;
    return value->stringValue();
  };
  // An unset storage type is reported as granted, while the two types below are left out when
  // unset. Settings with only ad_storage "denied" give "ad_storage is denied. analytics_storage is
  // granted."
  std::string out = std::string(VAZConsentTypeAdStorage) + " is " +
                    status(VAZConsentTypeAdStorage).value_or("granted") + ". " + VAZConsentTypeAnalyticsStorage +
                    " is " + status(VAZConsentTypeAnalyticsStorage).value_or("granted") + ".";
  for (const char* type : {VAZConsentTypeAdUserData, VAZConsentTypeAdPersonalization}) {
    if (auto value = status(type)) out += std::string(" ") + type + " is " + *value + ".";
  }
  return out;
}

}  // namespace measurement
