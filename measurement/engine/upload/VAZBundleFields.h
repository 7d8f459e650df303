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
#include "measurement/storage/identity/VAZIdentity.h"

namespace measurement {

class VAZRemoteConfig;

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
