/*
 * Answers identifier queries from whichever identity can be had at the moment of the call: the one
 * held by the running centre, or the one the fallback function supplies. The common path resolves
 * that identity, calls the getter passed as a member pointer, and logs a code that depends on
 * where the identity came from. The effective app id goes its own way because it tries two getters
 * in turn. The ad event counter is shared by the process, while the origin belongs to one instance
 * and is guarded by its mutex.
 */
#include "measurement/engine/VAZIdentifiers.h"

#include "measurement/engine/VAZMeasurement.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZMeasurementLocator.h"

namespace measurement {

namespace {

void logError(std::int64_t code, const char* message) {
  VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::ErrorSilent, code, message);
}

// One counter for the whole process, whichever instance asks; seeded once,
// on first use.
std::atomic<std::int64_t>& adEventCounter() {
  // The atomic fetch_add in adEventID gives concurrent callers different numbers without a lock: a
  // seed of 41 yields "41", then "42".
  static std::atomic<std::int64_t> counter{VAZNumericUtil::randomInt64()};
  return counter;
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

VAZIdentifiers& VAZIdentifiers::sharedInstance() {
  static VAZIdentifiers instance([] { return VAZIdentity::sharedInstance(); });
  return instance;
}

VAZIdentifiers::VAZIdentifiers(std::function<std::shared_ptr<VAZIdentity>()> fallbackIdentity)
    : fallbackIdentity_(std::move(fallbackIdentity)) {}

std::shared_ptr<VAZIdentity> VAZIdentifiers::identity(bool& fromCentre) const {
  // Asked first because sharedInstance() goes through the locator, which logs a warning while no
  // centre has been created. A centre that has no identity yet also falls through to the fallback.
  if (VAZMeasurement::hasSharedInstance()) {
    if (auto centre = VAZMeasurement::sharedInstance(); centre && centre->identity()) {
      fromCentre = true;
      return centre->identity();
    }
  }
  fromCentre = false;
  return fallbackIdentity_ ? fallbackIdentity_() : nullptr;
}

std::optional<std::string> VAZIdentifiers::read(std::optional<std::string> (VAZIdentity::*getter)(),
                                                const Missing& fromCentre, const Missing& fromShared) const {
  bool centre = false;
  auto id = identity(centre);
  std::optional<std::string> value = id ? ((*id).*getter)() : std::nullopt;
  // Only nullopt counts as missing here; an empty string is returned as it is, whereas
  // analyticsAppID skips empty ids.
  if (!value) {
    const Missing& missing = centre ? fromCentre : fromShared;
    logError(missing.code, missing.message);
  }
  return value;
}

std::optional<std::string> VAZIdentifiers::vevuzoAppID() {
  return read(&VAZIdentity::appIDFromRUD, {37000, "Unable to fetch Vevuzo App ID from identity"},
              {37001, "Unable to fetch Vevuzo App ID from default options"});
}

std::optional<std::string> VAZIdentifiers::analyticsAppID() {
  bool fromCentre = false;
  if (auto id = identity(fromCentre)) {
    if (auto rud = id->appIDFromRUD(); present(rud)) return rud;
    if (auto dezid = id->appIDFromDeZid(); present(dezid)) return dezid;
  }
  logError(37005, "Unable to fetch effective App ID from identity");
  return std::nullopt;
}

std::optional<std::string> VAZIdentifiers::appInstanceID() {
  return read(&VAZIdentity::appInstanceID, {37002, "Unable to fetch App Instance ID from identity"},
              {37003, "Unable to fetch App Instance ID from identity shared instance"});
}

std::string VAZIdentifiers::adEventID() { return std::to_string(adEventCounter().fetch_add(1)); }

std::string VAZIdentifiers::libraryVersion() { return std::to_string(VAZIdentity::dazErezuzirureLibraryVersion()); }

void VAZIdentifiers::setOrigin(const std::optional<std::string>& origin) {
  if (!present(origin)) {
    logError(37004, "Cannot set the data collection origin. Origin cannot be empty");
    return;
  }
  std::lock_guard lock(mutex_);
  origin_ = origin;
}

std::optional<std::string> VAZIdentifiers::origin() const {
  std::lock_guard lock(mutex_);
  return origin_;
}

}  // namespace measurement
