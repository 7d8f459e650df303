/*
 * Edits a bundle's consent, identifier and data-control fields in place, and reads some of them
 * back. The consent string is settled first, and its characters then decide which device
 * identifiers may stay, so identifiers never depend on a string the bundle does not hold. The DMA
 * update fills absent fields, or rewrites them when asked to overwrite. Data controls remove or
 * shorten fields that are already present, so they must run after whatever writes those fields.
 * The readers at the end look up marker events and attributes and decide whether two bundles agree
 * on consent.
 */
#include "measurement/engine/upload/VAZBundleFields.h"

#include <algorithm>

#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/identity/VAZIdentity.h"

namespace measurement {
namespace {

// Only these three characters deny; every other character, a placeholder such as '-' included,
// counts as not denied.
bool deniedCharacter(char c) { return c == '0' || c == 'D' || c == 'd'; }

// A bundle without the array gives an empty list. Callers that change the list must store it again
// with NANOSetArray.
std::vector<VAZPBUserAttribute> attributesOf(const VAZPBMeasurementBundle& bundle) {
  return NANOGetArray<VAZPBUserAttribute>(bundle, MeasurementBundleField::kUserAttributes).value_or(std::vector<VAZPBUserAttribute>{});
}

// Absent fields become nullopt, so two bundles that both lack a field compare as equal.
std::optional<std::string> optionalString(const VAZPBMeasurementBundle& bundle, MeasurementBundleField field) {
  if (!NANOHasField(bundle, field)) return std::nullopt;
  return NANOGetString(bundle, field);
}

}  // namespace

// True is returned only when the stored version was rewritten, so a repeated call with the same
// flag gives false.
bool VAZUpdateConsentSignalsVersion(bool consentSignalsG2Enabled) {
  const std::int64_t wanted = consentSignalsG2Enabled ? 2 : 1;
  if (VAZConsentSettingsUtil::version() == wanted) return false;
  VAZConsentSettingsUtil::setVersion(wanted);
  return true;
}

// Takes one snapshot, so that consent status and all identifiers come from a single read of the
// identity.
void VAZUpdateConsentSignalsAndIdentifiers(VAZPBMeasurementBundle& bundle, const std::string& consentSignals,
                                           bool gateIDFAOnATTMASEnabled, VAZIdentity& identity, bool overwrite) {
  VAZUpdateConsentSignalsAndIdentifiers(bundle, consentSignals, gateIDFAOnATTMASEnabled, identity.snapshot(), overwrite);
}

void VAZUpdateConsentSignalsAndIdentifiers(VAZPBMeasurementBundle& bundle, const std::string& consentSignals,
                                           bool gateIDFAOnATTMASEnabled, const VAZIdentity::Snapshot& identity,
                                           bool overwrite) {
  bool adStorageDenied = false;
  bool analyticsStorageDenied = false;
  // The flags sit at indexes 2 and 3, hence the minimum of four characters. "G101" denies ad
  // storage and allows analytics storage.
  if (consentSignals.size() >= 4) {
    if (overwrite || !NANOHasField(bundle, MeasurementBundleField::kConsentSignals)) {
      NANOSetString(bundle, MeasurementBundleField::kConsentSignals, consentSignals);
    }
    // The flags come from the string the bundle ends up with, not from the argument. If the bundle
    // holds "G100", the argument is "G111" and overwrite is false, both storages count as denied.
    const std::string stored = NANOGetString(bundle, MeasurementBundleField::kConsentSignals).value_or(consentSignals);
    if (stored.size() >= 4) {
      adStorageDenied = deniedCharacter(stored[2]);
      analyticsStorageDenied = deniedCharacter(stored[3]);
    }
  } else if (consentSignals.empty()) {
    NANOClearField(bundle, MeasurementBundleField::kConsentSignals);
  }
  bool gated = false;
  if (VAZHostFacts::platformVersionAtLeast(14)) {
    const std::uint64_t status = identity.appleConsentStatus;
    // Status 6 is not written, which leaves the field as it was. With the gate enabled it still
    // blocks the advertising identifier, because only status 3 passes.
    if (status != 6) NANOSetInt32(bundle, MeasurementBundleField::kTrackingAuthorizationStatus, static_cast<std::int32_t>(status));
    gated = gateIDFAOnATTMASEnabled && status != 3;
  }
  const bool hasLimitedAdTracking = identity.hasLimitedAdTracking;
  const auto& resettable = identity.resettableDeviceID;
  // All four conditions must hold for the advertising identifier. A device that does not report
  // limited ad tracking falls to the vendor branch even when an advertising identifier is known.
  const bool usable = hasLimitedAdTracking && resettable && !adStorageDenied && !gated;
  if (usable) {
    // An identifier already in the bundle is kept whatever overwrite says. Clearing the other
    // field keeps the two identifiers from travelling together.
    if (!NANOHasField(bundle, MeasurementBundleField::kResettableDeviceId)) NANOSetString(bundle, MeasurementBundleField::kResettableDeviceId, *resettable);
    NANOClearField(bundle, MeasurementBundleField::kVendorDeviceId);
  } else {
    const auto vendor = analyticsStorageDenied ? std::nullopt : identity.identifierForVendor;
    // With no vendor identifier to fall back on, the bundle must leave this branch without either
    // device identifier.
    if (analyticsStorageDenied || !vendor) {
      NANOClearField(bundle, MeasurementBundleField::kResettableDeviceId);
      NANOClearField(bundle, MeasurementBundleField::kVendorDeviceId);
    } else {
      if (!NANOHasField(bundle, MeasurementBundleField::kVendorDeviceId)) NANOSetString(bundle, MeasurementBundleField::kVendorDeviceId, *vendor);
      NANOClearField(bundle, MeasurementBundleField::kResettableDeviceId);
    }
  }
  if (!analyticsStorageDenied && !NANOHasField(bundle, MeasurementBundleField::kAppInstanceId)) {
    if (const auto& id = identity.appInstanceID; id && !id->empty()) NANOSetString(bundle, MeasurementBundleField::kAppInstanceId, *id);
  }
  if (adStorageDenied) NANOClearField(bundle, MeasurementBundleField::kResettableDeviceId);
  // Removes what was stored while analytics consent still held. An advertising identifier chosen
  // above stays, since it depends on the ad storage flag.
  if (analyticsStorageDenied) {
    NANOClearField(bundle, MeasurementBundleField::kVendorDeviceId);
    NANOClearField(bundle, MeasurementBundleField::kAppInstanceId);
  }
  // Written only when the device reports the setting; otherwise the bundle's value is left alone.
  if (hasLimitedAdTracking) NANOSetBool(bundle, MeasurementBundleField::kLimitedAdTracking, identity.limitedAdTracking);
}

void VAZUpdateDMAConsentSignals(VAZPBMeasurementBundle& bundle, const std::string& consentDiagnostics,
                                bool isAdUserDataDenied, const std::optional<VAZPBUserAttribute>& npaAttribute,
                                const VAZRemoteConfig& settings, bool overwrite) {
  // Without overwrite, each DMA field is checked separately, so a partly filled bundle gets just
  // the fields it lacks.
  if (overwrite || !NANOHasField(bundle, MeasurementBundleField::kDmaConsentDiagnostics)) {
    NANOSetString(bundle, MeasurementBundleField::kDmaConsentDiagnostics, consentDiagnostics);
  }
  const bool dmaRegion = settings.isDMARegion();
  if (overwrite || !NANOHasField(bundle, MeasurementBundleField::kDmaRegion)) NANOSetBool(bundle, MeasurementBundleField::kDmaRegion, dmaRegion);
  if (overwrite || !NANOHasField(bundle, MeasurementBundleField::kDmaCorePlatformServices)) {
    const std::set<std::string> services = settings.corePlatformServices();
    // Denied user data or an empty service set gives "-" in any region, so this test must come
    // before the region test.
    if (isAdUserDataDenied || services.empty()) {
      NANOSetString(bundle, MeasurementBundleField::kDmaCorePlatformServices, "-");
    } else if (dmaRegion) {
      // Names are joined without a separator: "b" and "a" give "ab". The fixed order matters
      // because VAZBundlesHaveCompatibleConsentState compares the joined strings.
      std::string joined;
      for (const std::string& name : services) joined += name;  // a set iterates sorted
      NANOSetString(bundle, MeasurementBundleField::kDmaCorePlatformServices, joined);
    } else {
      // Outside the region the field is absent rather than "-", and the compatibility check treats
      // those two as different.
      NANOClearField(bundle, MeasurementBundleField::kDmaCorePlatformServices);
    }
  }
  // Without overwrite, a bundle that already carries "_npa" keeps its own. The attribute list is
  // read, extended and stored as a whole.
  if (npaAttribute && (overwrite || !VAZNPAUserPropertyFromBundle(bundle))) {
    auto attributes = attributesOf(bundle);
    attributes.push_back(*npaAttribute);
    NANOSetArray(bundle, MeasurementBundleField::kUserAttributes, attributes);
  }
}

void VAZUpdateDataControls(VAZPBMeasurementBundle& bundle, const std::vector<std::string>& dataControls,
                           VAZIdentity& identity) {
  // The tests are independent rather than an else chain because "device_info" acts on both the
  // system version and the device model.
  for (const std::string& control : dataControls) {
    if (control == "app_instance_id") {
      NANOClearField(bundle, MeasurementBundleField::kAppInstanceId);
      // The lasting identifier is replaced by the ephemeral one, in a separate field.
      NANOSetString(bundle, MeasurementBundleField::kEphemeralAppInstanceId, identity.ephemeralAppInstanceID());
    }
    if (control == "user_id") {
      auto attributes = attributesOf(bundle);
      // Drops every attribute named "_id" and keeps the others in order.
      std::erase_if(attributes, [](const VAZPBUserAttribute& attribute) {
        return NANOGetString(attribute, UserAttributeField::kName) == "_id";
      });
      NANOSetArray(bundle, MeasurementBundleField::kUserAttributes, attributes);
    }
    if (control == "os_version" || control == "device_info") {
      if (auto version = NANOGetString(bundle, MeasurementBundleField::kOsVersion)) {
        // Keeps the part before the first dot: "17.4.1" becomes "17". Without a dot, find gives
        // npos and the whole string stays, so applying the control twice does no further harm.
        NANOSetString(bundle, MeasurementBundleField::kOsVersion, version->substr(0, version->find('.')));
      }
    }
    if (control == "device_model" || control == "device_info") NANOClearField(bundle, MeasurementBundleField::kDeviceModel);
    if (control == "enhanced_user_id") NANOClearField(bundle, MeasurementBundleField::kSessionStitchingToken);
  }
  // Records the names as given, including ones no branch above handles. An empty list leaves the
  // recorded names untouched.
  if (!dataControls.empty()) {
    NANOArray names;
    for (const std::string& control : dataControls) names.emplace_back(control);
    NANOSetArray(bundle, MeasurementBundleField::kRedactedFields, names);
  }
}

// One event named "_f" is enough; a bundle without events gives false.
bool VAZIsFirstOpenBundle(const VAZPBMeasurementBundle& bundle) {
  auto events = NANOGetArray<VAZPBEvent>(bundle, MeasurementBundleField::kEvents).value_or(std::vector<VAZPBEvent>{});
  return std::any_of(events.begin(), events.end(),
                     [](const VAZPBEvent& event) { return NANOGetString(event, EventField::kName) == "_f"; });
}

// Gives nullopt both for a bundle without attributes and for one where none is named "_npa".
std::optional<VAZPBUserAttribute> VAZNPAUserPropertyFromBundle(const VAZPBMeasurementBundle& bundle) {
  for (const VAZPBUserAttribute& attribute : attributesOf(bundle)) {
    if (NANOGetString(attribute, UserAttributeField::kName) == "_npa") return attribute;
  }
  return std::nullopt;
}

bool VAZBundlesHaveCompatibleConsentState(const std::optional<VAZPBMeasurementBundle>& a,
                                          const std::optional<VAZPBMeasurementBundle>& b) {
  // A missing bundle is compatible with nothing, not even another missing one.
  if (!a || !b) return false;
  if (optionalString(*a, MeasurementBundleField::kConsentSignals) != optionalString(*b, MeasurementBundleField::kConsentSignals)) return false;
  if (optionalString(*a, MeasurementBundleField::kDmaConsentDiagnostics) != optionalString(*b, MeasurementBundleField::kDmaConsentDiagnostics)) return false;
  if (optionalString(*a, MeasurementBundleField::kDmaCorePlatformServices) != optionalString(*b, MeasurementBundleField::kDmaCorePlatformServices)) return false;
  // An unset region differs from a region set to false, so the optional must not be collapsed to a
  // plain bool.
  const auto region = [](const VAZPBMeasurementBundle& bundle) -> std::optional<bool> {
    if (!NANOHasField(bundle, MeasurementBundleField::kDmaRegion)) return std::nullopt;
    return NANOGetBool(bundle, MeasurementBundleField::kDmaRegion);
  };
  if (region(*a) != region(*b)) return false;
  // Here absence does equal a value: a bundle without "_npa" matches one whose "_npa" is 0.
  const auto npa = [](const VAZPBMeasurementBundle& bundle) -> std::int64_t {
    auto attribute = VAZNPAUserPropertyFromBundle(bundle);
    return attribute ? NANOGetInt64(*attribute, UserAttributeField::kIntValue) : 0;
  };
  return npa(*a) == npa(*b);
}

}  // namespace measurement
