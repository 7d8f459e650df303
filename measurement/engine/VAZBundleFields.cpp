/*
 * Edits a bundle message in place so that its identifiers, consent fields and user attributes
 * follow the consent, identity and settings passed in. Consent is settled first, because the
 * denials read from the consent string decide which identifiers may stay. The data controls belong
 * after that step: it fills in a missing app instance id, and would put back one that a control
 * had just removed. The remaining functions only read a bundle, to find a marker event or
 * attribute or to compare the consent state of two bundles.
 */
#include "measurement/engine/VAZBundleFields.h"

#include <algorithm>

#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/VAZIdentity.h"
#include "measurement/storage/VAZRemoteConfig.h"

namespace measurement {
namespace {

namespace bf = bundle_field;
constexpr std::int32_t kAttributeName = 1;
constexpr std::int32_t kAttributeInt = 3;
constexpr std::int32_t kEventName = 1;

// Any other character counts as not denied, so an unknown or unset mark does not block an
// identifier.
bool deniedCharacter(char c) { return c == '0' || c == 'D' || c == 'd'; }

std::vector<VAZPBUserAttribute> attributesOf(const VAZPBMeasurementBundle& bundle) {
  return NANOGetArray<VAZPBUserAttribute>(bundle, bf::kUserAttributes).value_or(std::vector<VAZPBUserAttribute>{});
}

std::optional<std::string> optionalString(const VAZPBMeasurementBundle& bundle, std::int32_t field) {
  if (!NANOHasField(bundle, field)) return std::nullopt;
  return NANOGetString(bundle, field);
}

}  // namespace

bool VAZUpdateConsentSignalsVersion(bool consentSignalsG2Enabled) {
  const std::int64_t wanted = consentSignalsG2Enabled ? 2 : 1;
  if (VAZConsentSettingsUtil::version() == wanted) return false;
  VAZConsentSettingsUtil::setVersion(wanted);
  return true;
}

void VAZUpdateConsentSignalsAndIdentifiers(VAZPBMeasurementBundle& bundle, const std::string& consentSignals,
                                           bool gateIDFAOnATTMASEnabled, VAZIdentity& identity, bool overwrite) {
  // One snapshot serves the whole update, so the identifiers and the tracking status come from the
  // same reading.
  VAZUpdateConsentSignalsAndIdentifiers(bundle, consentSignals, gateIDFAOnATTMASEnabled, identity.snapshot(), overwrite);
}

void VAZUpdateConsentSignalsAndIdentifiers(VAZPBMeasurementBundle& bundle, const std::string& consentSignals,
                                           bool gateIDFAOnATTMASEnabled, const VAZIdentity::Snapshot& identity,
                                           bool overwrite) {
  bool adStorageDenied = false;
  bool analyticsStorageDenied = false;
  // The third character speaks for ad storage and the fourth for analytics storage: "G101" denies
  // the first and allows the second. A string of one to three characters neither replaces nor
  // clears the stored one and denies nothing, while an empty string clears the field.
  if (consentSignals.size() >= 4) {
    if (overwrite || !NANOHasField(bundle, bf::kConsentSignals)) {
      NANOSetString(bundle, bf::kConsentSignals, consentSignals);
    }
    // The string now in the bundle decides, not the argument. Without `overwrite`, a bundle
    // holding "G100" that is given "G111" keeps "G100", and both storages stay denied.
    const std::string stored = NANOGetString(bundle, bf::kConsentSignals).value_or(consentSignals);
    if (stored.size() >= 4) {
      adStorageDenied = deniedCharacter(stored[2]);
      analyticsStorageDenied = deniedCharacter(stored[3]);
    }
  } else if (consentSignals.empty()) {
    NANOClearField(bundle, bf::kConsentSignals);
  }
  bool gated = false;
  // Below platform version 14 the status is not written and the gate stays open. From 14 on,
  // status 6 leaves the field as it was, and with the gate enabled every status but 3 holds back
  // the advertising identifier.
  if (VAZHostFacts::platformVersionAtLeast(14)) {
    const std::uint64_t status = identity.appleConsentStatus;
    if (status != 6) NANOSetInt32(bundle, bf::kAppleConsentStatus, static_cast<std::int32_t>(status));
    gated = gateIDFAOnATTMASEnabled && status != 3;
  }
  const bool hasLimitedAdTracking = identity.hasLimitedAdTracking;
  const auto& resettable = identity.resettableDeviceID;
  const bool usable = hasLimitedAdTracking && resettable && !adStorageDenied && !gated;
  // A bundle carries the advertising identifier or the vendor one, not both: each branch clears
  // the field it does not fill. With ad storage denied, analytics storage allowed and a vendor
  // identifier known, the vendor one is kept and the advertising one removed.
  if (usable) {
    // An identifier already in the bundle is kept, even when the identity now holds a different
    // one; `overwrite` plays no part here.
    if (!NANOHasField(bundle, bf::kResettableDeviceID)) NANOSetString(bundle, bf::kResettableDeviceID, *resettable);
    NANOClearField(bundle, bf::kVendorDeviceID);
  } else {
    const auto vendor = analyticsStorageDenied ? std::nullopt : identity.identifierForVendor;
    if (analyticsStorageDenied || !vendor) {
      NANOClearField(bundle, bf::kResettableDeviceID);
      NANOClearField(bundle, bf::kVendorDeviceID);
    } else {
      if (!NANOHasField(bundle, bf::kVendorDeviceID)) NANOSetString(bundle, bf::kVendorDeviceID, *vendor);
      NANOClearField(bundle, bf::kResettableDeviceID);
    }
  }
  if (!analyticsStorageDenied && !NANOHasField(bundle, bf::kAppInstanceID)) {
    if (const auto& id = identity.appInstanceID; id && !id->empty()) NANOSetString(bundle, bf::kAppInstanceID, *id);
  }
  if (adStorageDenied) NANOClearField(bundle, bf::kResettableDeviceID);
  // Filling only when absent is not enough under a denial: an app instance id left from an earlier
  // pass has to be removed here.
  if (analyticsStorageDenied) {
    NANOClearField(bundle, bf::kVendorDeviceID);
    NANOClearField(bundle, bf::kAppInstanceID);
  }
  if (hasLimitedAdTracking) NANOSetBool(bundle, bf::kLimitedAdTracking, identity.limitedAdTracking);
}

void VAZUpdateDMAConsentSignals(VAZPBMeasurementBundle& bundle, const std::string& consentDiagnostics,
                                bool isAdUserDataDenied, const std::optional<VAZPBUserAttribute>& npaAttribute,
                                const VAZRemoteConfig& settings, bool overwrite) {
  if (overwrite || !NANOHasField(bundle, bf::kConsentDiagnostics)) {
    NANOSetString(bundle, bf::kConsentDiagnostics, consentDiagnostics);
  }
  const bool dmaRegion = settings.isDMARegion();
  if (overwrite || !NANOHasField(bundle, bf::kDMARegion)) NANOSetBool(bundle, bf::kDMARegion, dmaRegion);
  if (overwrite || !NANOHasField(bundle, bf::kCorePlatformServices)) {
    const std::set<std::string> services = settings.corePlatformServices();
    // A denial or an empty service list is recorded as "-" in every region. Otherwise the names
    // are joined without a separator inside the DMA region, so {"b", "a"} gives "ab", and outside
    // it the field is cleared.
    if (isAdUserDataDenied || services.empty()) {
      NANOSetString(bundle, bf::kCorePlatformServices, "-");
    } else if (dmaRegion) {
      std::string joined;
      for (const std::string& name : services) joined += name;  // a set iterates sorted
      NANOSetString(bundle, bf::kCorePlatformServices, joined);
    } else {
      NANOClearField(bundle, bf::kCorePlatformServices);
    }
  }
  if (npaAttribute && (overwrite || !VAZNPAUserPropertyFromBundle(bundle))) {
    auto attributes = attributesOf(bundle);
    attributes.push_back(*npaAttribute);
    NANOSetArray(bundle, bf::kUserAttributes, attributes);
  }
}

void VAZUpdateDataControls(VAZPBMeasurementBundle& bundle, const std::vector<std::string>& dataControls,
                           VAZIdentity& identity) {
  // Each control is tested against every case, so "device_info" both shortens the OS version and
  // drops the device model. A name that matches nothing changes no other field but is still listed
  // as redacted below.
  for (const std::string& control : dataControls) {
    if (control == "app_instance_id") {
      NANOClearField(bundle, bf::kAppInstanceID);
      NANOSetString(bundle, bf::kEphemeralAppInstanceID, identity.ephemeralAppInstanceID());
    }
    if (control == "user_id") {
      auto attributes = attributesOf(bundle);
      // The user id travels as the attribute named "_id"; attributes without a name do not match
      // and stay.
      std::erase_if(attributes, [](const VAZPBUserAttribute& attribute) {
        return NANOGetString(attribute, kAttributeName) == "_id";
      });
      NANOSetArray(bundle, bf::kUserAttributes, attributes);
    }
    if (control == "os_version" || control == "device_info") {
      if (auto version = NANOGetString(bundle, bf::kOSVersion)) {
        // "17.4.1" becomes "17". Without a dot, find() gives npos and the whole string stays, so a
        // second pass changes nothing.
        NANOSetString(bundle, bf::kOSVersion, version->substr(0, version->find('.')));
      }
    }
    if (control == "device_model" || control == "device_info") NANOClearField(bundle, bf::kDeviceModel);
    if (control == "enhanced_user_id") NANOClearField(bundle, bf::kSessionStitchingToken);
  }
  // With no controls, a list recorded by an earlier pass is left in place.
  if (!dataControls.empty()) {
    NANOArray names;
    for (const std::string& control : dataControls) names.emplace_back(control);
    NANOSetArray(bundle, bf::kRedactedFields, names);
  }
}

bool VAZIsFirstOpenBundle(const VAZPBMeasurementBundle& bundle) {
  auto events = NANOGetArray<VAZPBEvent>(bundle, bf::kEvents).value_or(std::vector<VAZPBEvent>{});
  return std::any_of(events.begin(), events.end(),
                     [](const VAZPBEvent& event) { return NANOGetString(event, kEventName) == "_f"; });
}

std::optional<VAZPBUserAttribute> VAZNPAUserPropertyFromBundle(const VAZPBMeasurementBundle& bundle) {
  for (const VAZPBUserAttribute& attribute : attributesOf(bundle)) {
    if (NANOGetString(attribute, kAttributeName) == "_npa") return attribute;
  }
  return std::nullopt;
}

bool VAZBundlesHaveCompatibleConsentState(const std::optional<VAZPBMeasurementBundle>& a,
                                          const std::optional<VAZPBMeasurementBundle>& b) {
  // A missing bundle is compatible with nothing, not even with another missing one.
  if (!a || !b) return false;
  if (optionalString(*a, bf::kConsentSignals) != optionalString(*b, bf::kConsentSignals)) return false;
  if (optionalString(*a, bf::kConsentDiagnostics) != optionalString(*b, bf::kConsentDiagnostics)) return false;
  if (optionalString(*a, bf::kCorePlatformServices) != optionalString(*b, bf::kCorePlatformServices)) return false;
  // An unset region stays distinct from false, so a bundle without the field does not match one
  // that says false.
  const auto region = [](const VAZPBMeasurementBundle& bundle) -> std::optional<bool> {
    if (!NANOHasField(bundle, bf::kDMARegion)) return std::nullopt;
    return NANOGetBool(bundle, bf::kDMARegion);
  };
  if (region(*a) != region(*b)) return false;
  // Unlike the region, a missing attribute counts as 0 and so matches an attribute whose value is
  // 0.
  const auto npa = [](const VAZPBMeasurementBundle& bundle) -> std::int64_t {
    auto attribute = VAZNPAUserPropertyFromBundle(bundle);
    return attribute ? NANOGetInt64(*attribute, kAttributeInt) : 0;
  };
  return npa(*a) == npa(*b);
}

}  // namespace measurement
