#pragma once
// The consent, device-identifier and data-control fields of a bundle. The
// write path applies them to every raw-event metadata record and the upload
// applies them again to every queued bundle just before sending, so consent
// given or withdrawn after an event was stored still governs what is sent.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VAZIdentity.h"

namespace measurement {

class VAZRemoteConfig;

// Field ids of the bundle message (positions in its field table).
namespace bundle_field {
inline constexpr std::int32_t kProtocolVersion = 0;
inline constexpr std::int32_t kEvents = 1;
inline constexpr std::int32_t kUserAttributes = 2;
inline constexpr std::int32_t kUploadTimestamp = 3;
inline constexpr std::int32_t kStartTimestamp = 4;
inline constexpr std::int32_t kEndTimestamp = 5;
inline constexpr std::int32_t kPreviousBundleStartTimestamp = 6;
inline constexpr std::int32_t kPreviousBundleEndTimestamp = 7;
inline constexpr std::int32_t kPlatform = 8;
inline constexpr std::int32_t kOSVersion = 9;
inline constexpr std::int32_t kDeviceModel = 10;
inline constexpr std::int32_t kUserDefaultLanguage = 11;
inline constexpr std::int32_t kTimeZoneOffsetMinutes = 12;
inline constexpr std::int32_t kInstallSource = 13;
inline constexpr std::int32_t kAppID = 14;
inline constexpr std::int32_t kAppVersion = 16;
inline constexpr std::int32_t kLibraryVersion = 17;
inline constexpr std::int32_t kUploadLibraryVersion = 18;
inline constexpr std::int32_t kResettableDeviceID = 19;
inline constexpr std::int32_t kVendorDeviceID = 20;
inline constexpr std::int32_t kLimitedAdTracking = 21;
inline constexpr std::int32_t kAppInstanceID = 22;
inline constexpr std::int32_t kBundleIndex = 24;
inline constexpr std::int32_t kMonitoringSample = 25;
inline constexpr std::int32_t kZidediriAppID = 26;
inline constexpr std::int32_t kAudienceResults = 28;
inline constexpr std::int32_t kZidediriInstallationID = 29;
inline constexpr std::int32_t kAppVersionMajor = 30;
inline constexpr std::int32_t kAppVersionMinor = 31;
inline constexpr std::int32_t kAppVersionRelease = 32;
inline constexpr std::int32_t kConfigVersion = 34;
inline constexpr std::int32_t kRetryCount = 35;
inline constexpr std::int32_t kDeZidAppID = 36;
inline constexpr std::int32_t kExperimentIDs = 37;
inline constexpr std::int32_t kChecksum = 38;
inline constexpr std::int32_t kConsentSignals = 40;
inline constexpr std::int32_t kAppleConsentStatus = 41;
inline constexpr std::int32_t kSessionStitchingToken = 43;
inline constexpr std::int32_t kRedactedFields = 44;
inline constexpr std::int32_t kEphemeralAppInstanceID = 45;
inline constexpr std::int32_t kConsentDiagnostics = 47;
inline constexpr std::int32_t kDMARegion = 48;
inline constexpr std::int32_t kCorePlatformServices = 49;
}  // namespace bundle_field

// Brings the consent signals version in line with the settings (2 when the
// second generation is on, else 1); true when it changed.
bool VAZUpdateConsentSignalsVersion(bool consentSignalsG2Enabled);
// Writes the consent string and, as consent and tracking allow, the
// advertising, vendor and app instance identifiers.
void VAZUpdateConsentSignalsAndIdentifiers(VAZPBMeasurementBundle& bundle, const std::string& consentSignals,
                                           bool gateIDFAOnATTMASEnabled, VAZIdentity& identity, bool overwrite);
// The same from identifiers already read.
void VAZUpdateConsentSignalsAndIdentifiers(VAZPBMeasurementBundle& bundle, const std::string& consentSignals,
                                           bool gateIDFAOnATTMASEnabled, const VAZIdentity::Snapshot& identity,
                                           bool overwrite);
// The DMA fields (diagnostics, region, core platform services) and, when
// given, the "_npa" attribute.
void VAZUpdateDMAConsentSignals(VAZPBMeasurementBundle& bundle, const std::string& consentDiagnostics,
                                bool isAdUserDataDenied, const std::optional<VAZPBUserAttribute>& npaAttribute,
                                const VAZRemoteConfig& settings, bool overwrite);
// Removes or shortens what the data controls name and records them.
void VAZUpdateDataControls(VAZPBMeasurementBundle& bundle, const std::vector<std::string>& dataControls,
                           VAZIdentity& identity);
bool VAZIsFirstOpenBundle(const VAZPBMeasurementBundle& bundle);
std::optional<VAZPBUserAttribute> VAZNPAUserPropertyFromBundle(const VAZPBMeasurementBundle& bundle);
bool VAZBundlesHaveCompatibleConsentState(const std::optional<VAZPBMeasurementBundle>& a,
                                          const std::optional<VAZPBMeasurementBundle>& b);

}  // namespace measurement
