#pragma once
// The process-wide consent state: the status of each consent type, the
// source (and so the priority) of the settings in force, the server's
// defaults and delegations, a per-type diagnostic source, and the version of
// the consent signal string every upload bundle carries.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Value.h"

namespace measurement {

inline constexpr const char* VAZConsentTypeAdStorage = "ad_storage";
inline constexpr const char* VAZConsentTypeAnalyticsStorage = "analytics_storage";
inline constexpr const char* VAZConsentTypeAdUserData = "ad_user_data";
inline constexpr const char* VAZConsentTypeAdPersonalization = "ad_personalization";
inline constexpr const char* VAZConsentStatusGranted = "granted";
inline constexpr const char* VAZConsentStatusDenied = "denied";
inline constexpr const char* VAZConsentSettings3P = "consent_settings_3p";

// Where the settings in force came from; lower is higher priority.
enum VAZConsentSource : std::int64_t {
  VAZConsentSourceAPI = 10,
  VAZConsentSourcePersistedAPIOrPlist = 20,
  VAZConsentSourceEngine = 30,
  VAZConsentSourcePersistedEngineOrStart = 40,
  VAZConsentSourceNone = 100,
};

std::optional<std::string> VAZConsentTypeStringFromEnum(std::int64_t type);
std::int64_t VAZConsentTypeEnumFromString(const std::string& type);
std::optional<std::string> VAZConsentStatusStringFromEnum(std::int64_t status);
std::int64_t VAZConsentStatusEnumFromString(const std::string& status);
const std::vector<std::string>& VAZAllConsentTypes();
// Whether a stored value is a string equal to the status, ignoring case.
bool VAZIsConsentSettingEqualToValue(const platform::Value* value, const char* status);
// One letter of the signal string: version 1 "0"/"1"/"-", version 2
// "D"/"G"/"g" ("d" when only the fallback is denied).
std::string VAZConsentBitV1(const platform::Value* value);
std::string VAZConsentBitV2(const platform::Value* value, const platform::Value* fallback = nullptr);
std::int64_t VAZDiagnosticSourceFromConsentSource(std::int64_t source);

class VAZConsentSettingsUtil {
 public:
  static std::optional<platform::Dictionary> consentSettings();
  // nullopt also returns the source to none.
  static void setConsentSettings(const std::optional<platform::Dictionary>& settings);
  static std::optional<platform::Dictionary> defaultSettings();
  static void setDefaultSettings(const std::optional<platform::Dictionary>& settings);
  static std::optional<platform::Dictionary> delegatedSettings();
  static void setDelegatedSettings(const std::optional<platform::Dictionary>& settings);
  static std::int64_t consentSource();
  static void setConsentSource(std::int64_t source);
  static std::int64_t version();
  // Only 1 and 2 are taken.
  static void setVersion(std::int64_t version);
  // Merges the entries into the settings; source and diagnostics stay.
  static void updateSettings(const platform::Dictionary& settings);

  static bool isAdStorageDenied();
  static bool isAnalyticsStorageDenied();
  static bool isAdUserDataDenied();
  // 0 (denied), 1 (granted) or nullopt.
  static std::optional<std::int64_t> adPersonalization();

  static platform::Dictionary consentSettingsFromDictionary(const platform::Dictionary& dictionary);
  static platform::Dictionary consentSettingsFromPlist(const platform::Bundle& bundle = platform::Bundle::main());
  static bool didWithdrawPreviousConsent(const std::optional<platform::Value>& previousSettings);
  static bool isConsentSourceHigherPriority(std::int64_t source);

  static std::string consentSignals();
  static std::string consentDiagnostics();
  static void setDiagnosticSource(std::int64_t source, const std::string& consentType);
  static void unsetAdPersonalization();
  static void clearAllSettings();
  static std::string description();
};

}  // namespace measurement
