/*
 * Keeps the app's identifiers in line with consent and the advertising identifier, and hands them
 * out singly or as one snapshot. Mutable state belongs to a worker queue: setters post to it, and
 * getters hop onto it to read. Getters whose value depends on the advertising state queue a
 * refresh first, so they rely on the queue running work in order. The refresh compares the current
 * advertising identifier with a stored hash and, when it has changed, replaces the app instance
 * ID. The installation ID stands apart under its own mutex.
 */
#include "measurement/storage/identity/VAZIdentity.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>

#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "measurement/storage/config/VAZPersistedConfig.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/identity/VAZDefaultIdentitySupport.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Hex.h"
#include "platform/security/Digest.h"
#include "platform/security/VendorIdentifier.h"

namespace measurement {

namespace fs = std::filesystem;

namespace {

std::string uuidText(bool withDashes) {
  std::array<std::uint8_t, 16> bytes = {};
  // When the system random source fails, two 64-bit random integers of 8 bytes each fill the 16
  // bytes, so the caller still gets an ID.
  if (!platform::security::randomBytes(bytes.data(), bytes.size())) {
    const std::int64_t a = VAZNumericUtil::randomInt64();
    const std::int64_t b = VAZNumericUtil::randomInt64();
    std::memcpy(bytes.data(), &a, 8);
    std::memcpy(bytes.data() + 8, &b, 8);
  }
  return platform::uuidString(bytes, platform::HexCase::Upper,
                              withDashes ? platform::UUIDDashes::Dashed : platform::UUIDDashes::Plain);
}

}  // namespace

std::shared_ptr<VAZIdentity> VAZIdentity::sharedInstance() {
  // The result is kept for the life of the process, null included, so after a failed creation each
  // later call logs the error again and returns null.
  static const std::shared_ptr<VAZIdentity> instance = initWithPersistedConfig(VAZPersistedConfig::sharedInstance());
  if (!instance) {
    VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::ErrorSilent, 20003,
                                                   "Identity's shared instance is nil");
  }
  return instance;
}

std::shared_ptr<VAZIdentity> VAZIdentity::initWithPersistedConfig(std::shared_ptr<VAZPersistedConfig> persistedConfig,
                                                                  Dependencies dependencies) {
  if (!persistedConfig) {
    (dependencies.monitor ? *dependencies.monitor : *VAZMeasurementLocator::monitor())
        .logWithLevel(VAZMonitorLevel::ErrorSilent, 20004,
                      "Unable to create measurement identity, missing a valid persisted config instance");
    return nullptr;
  }
  std::shared_ptr<VAZIdentity> identity(new VAZIdentity(std::move(persistedConfig), std::move(dependencies)));
  // Runs synchronously, so the caller receives an identity whose stored state has already been
  // matched to consent. Clearing comes first: an ID stored before analytics storage was denied is
  // removed, and the check after it creates a new one just when storage is not denied.
  identity->onQueue<bool>([&] {
    identity->enforceConsentSettingsOnQueue();
    if (!identity->persistedConfig_->appInstanceID() && !VAZConsentSettingsUtil::isAnalyticsStorageDenied()) {
      identity->persistedConfig_->setAppInstanceID(randomAppInstanceID());
    }
    return true;
  });
  return identity;
}

// Fields are written directly here because no other thread can hold the object yet. Once
// construction ends, the app IDs read from the service file are touched on the queue alone.
VAZIdentity::VAZIdentity(std::shared_ptr<VAZPersistedConfig> persistedConfig, Dependencies dependencies)
    : persistedConfig_(std::move(persistedConfig)), dependencies_(std::move(dependencies)) {
  if (!dependencies_.queue) dependencies_.queue = platform::dispatch::SerialQueue::create("VAZIdentityWorkerQueue");
  support_ = dependencies_.identitySupport
                 ? dependencies_.identitySupport
                 : std::static_pointer_cast<VAZIdentitySupport>(VAZDefaultIdentitySupport::sharedInstance());
  const platform::Bundle bundle = dependencies_.bundle ? *dependencies_.bundle : platform::Bundle::main();
  if (auto service = VAZInfoPlistFileUtil::dictionaryFromVevuzoServiceInfoPlist(bundle); service && !service->empty()) {
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto found = service->find(key);
      // A missing key and a value of another type both leave the ID unset, as if the file did not
      // have it.
      if (found == service->end() || !found->second.isString()) return std::nullopt;
      return *found->second.asString();
    };
    appIDFromRUD_ = text("VEVUZO_APP_ID");
    appIDFromDeZid_ = text("DEZID_APP_ID");
  }
  // The setting has three states: a bundle without the key, or with a value that is neither
  // boolean nor number, leaves it unset, and identifierForVendor treats unset as permitted.
  if (const platform::Value* idfv = bundle.objectForInfoDictionaryKey("VEVUZO_ANALYTICS_IDFV_COLLECTION_ENABLED");
      idfv && (idfv->isBool() || idfv->isNumber())) {
    isIDFVCollectionEnabled_ = idfv->boolValue();
    monitor().logWithLevel(
        VAZMonitorLevel::Debug, 20009,
        std::string("VEVUZO_ANALYTICS_IDFV_COLLECTION_ENABLED = ") + (*isIDFVCollectionEnabled_ ? "YES" : "NO"));
  }
  appID_ = bundle.bundleIdentifier();
  if (const platform::Value* version = bundle.objectForInfoDictionaryKey("CFBundleShortVersionString")) {
    appVersion_ = version->stringValue();
  }
  if (const platform::Value* build = bundle.objectForInfoDictionaryKey("CFBundleVersion"); build && build->isString()) {
    // Fields fill from the left, so "10.2.1" gives major 10, minor 2 and release 1, while "7" sets
    // the major field and leaves the other two as they were.
    auto fields = numericFieldsFromAppVersionNumeric(*build->asString(), &monitor());
    if (fields.size() > 0) appVersionMajor_ = fields[0];
    if (fields.size() > 1) appVersionMinor_ = fields[1];
    if (fields.size() > 2) appVersionRelease_ = fields[2];
  }
}

VAZMonitor& VAZIdentity::monitor() const {
  return dependencies_.monitor ? *dependencies_.monitor : *VAZMeasurementLocator::monitor();
}

double VAZIdentity::now() const {
  return (dependencies_.clock ? dependencies_.clock : platform::dispatch::Clock::system())->now();
}

std::shared_ptr<const VAZRemoteConfig> VAZIdentity::settings() const {
  return dependencies_.remoteConfig ? dependencies_.remoteConfig() : VAZMeasurementLocator::remoteConfig();
}

// Runs the block on the queue and waits for its answer. If the hand-off fails the caller gets a
// default value: false, zero, an empty string or an empty optional, depending on T. Blocks passed
// here call refresh and the OnQueue helpers directly and do not nest a second onQueue, which would
// wait on the queue they are occupying.
template <class T>
T VAZIdentity::onQueue(const std::function<T()>& block) {
  std::optional<T> answer;
  auto result = dependencies_.queue->sync([&] { answer = block(); });
  if (!result || !answer) return T{};
  return std::move(*answer);
}

std::int64_t VAZIdentity::dazErezuzirureLibraryVersion() {
  const std::string version = VAZLibraryVersionString;
  if (version.size() < 4) return 0;
  // Cuts the last three characters and parses the rest, so "101200000" would give 101200. The
  // remaining text must begin with a number, because std::stoll throws otherwise.
  return std::stoll(version.substr(0, version.size() - 3));
}

std::string VAZIdentity::randomAppInstanceID() { return uuidText(false); }

// Splits at dots and turns the pieces into numbers. "1.2b3..4" gives 1, 23 and 4: the letter is
// dropped with a warning, and the empty piece is skipped, so the fields after it move one place
// left. A piece without digits, such as "beta", yields 0.
std::vector<std::int64_t> VAZIdentity::numericFieldsFromAppVersionNumeric(const std::string& version,
                                                                          VAZMonitor* monitor) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  while (start <= version.size()) {
    std::size_t end = version.find('.', start);
    if (end == std::string::npos) end = version.size();
    const std::string piece = version.substr(start, end - start);
    // For the last piece this moves start one past the end of the text, which is what ends the
    // loop.
    start = end + 1;
    if (piece.empty()) continue;
    // Every non-digit splits the piece; the digits are joined again.
    std::string digits;
    bool split = false;
    for (char c : piece) {
      if (std::isdigit(static_cast<unsigned char>(c)))
        digits.push_back(c);
      else
        split = true;
    }
    if (split) {
      (monitor ? *monitor : *VAZMeasurementLocator::monitor())
          .logWithLevel(VAZMonitorLevel::WarningSilent, 20002, "app version numeric has non-numeric characters");
    }
    std::int64_t value = 0;
    // Cut to 18 digits because any 18-digit number fits a signed 64-bit integer, so the
    // multiplication cannot overflow.
    for (char c : digits.substr(0, 18)) value = value * 10 + (c - '0');
    out.push_back(value);
  }
  return out;
}

// Must run on the queue. The two consents act separately: denied ad storage erases the stored
// hash, denied analytics storage erases the app instance ID.
void VAZIdentity::enforceConsentSettingsOnQueue() {
  if (VAZConsentSettingsUtil::isAdStorageDenied()) persistedConfig_->setHashedResettableDeviceID(std::nullopt);
  if (VAZConsentSettingsUtil::isAnalyticsStorageDenied()) persistedConfig_->setAppInstanceID(std::nullopt);
}

void VAZIdentity::enforceConsentSettings() {
  onQueue<bool>([this] {
    enforceConsentSettingsOnQueue();
    return true;
  });
}

// Must run on the queue. Enforces consent, returns early while the last result is fresh, and
// otherwise works out the consent status, reads the advertising identifier if permitted and
// updates the stored IDs. Consent is enforced before the freshness check, so a denial takes effect
// even inside the cache window.
void VAZIdentity::refresh() {
  enforceConsentSettingsOnQueue();
  const bool analyticsDenied = VAZConsentSettingsUtil::isAnalyticsStorageDenied();
  const bool adDenied = VAZConsentSettingsUtil::isAdStorageDenied();
  std::optional<std::string> appInstance = persistedConfig_->appInstanceID();
  const double current = now();
  auto config = settings();
  // With a cache time of 60 and a last update at 1000, a call at 1030 stops here and one at 1060
  // goes on. A call at 990, after the clock was set back, also goes on, since otherwise the cached
  // result could outlive its window. A missing app instance ID rules out the early return too.
  if (appInstance && lastAppInstanceIDUpdateTimestamp_ && *lastAppInstanceIDUpdateTimestamp_ <= current &&
      current - *lastAppInstanceIDUpdateTimestamp_ < config->adIDCacheTime()) {
    return;
  }
  std::optional<std::string> hash = persistedConfig_->hashedResettableDeviceID();
  const bool limited = support_->limitedAdTracking();

  // Below platform version 14 the status stays 6 and the read is not gated.
  std::uint64_t status = 6;
  bool gated = false;
  if (VAZHostFacts::platformVersionAtLeast(14)) {
    bool candidate = true;
    if (!support_->hasLimitedAdTracking()) {
      status = 6;
    } else if (!support_->hasAppDataConsentStatus()) {
      status = 5;
    } else {
      switch (support_->appDataConsentStatus()) {
        case 0:
          status = 4;
          break;
        case 1:
          status = 1;
          break;
        case 2:
          status = 2;
          break;
        case 3:
          status = 3;
          // The adapter's code 3 is the one case that escapes the gate. With any other outcome on
          // version 14 or above, the remote setting decides whether the identifier may be read.
          candidate = false;
          break;
        default:
          status = 5;
          break;
      }
    }
    gated = candidate && config->gateIDFAOnATTMASEnabled();
  }

  const std::optional<std::string> read = !adDenied && !gated ? support_->resettableDeviceID() : std::nullopt;
  // Without an app instance ID there is something to write even if the advertising identifier is
  // unchanged.
  bool due = !appInstance;
  std::optional<std::string> newHash = hash;
  if (read && !read->empty() && *read != VAZZeroResettableDeviceID) {
    resettableDeviceID_ = read;
    const std::string digest = vaz_MD5String(*read).value_or("");
    if (digest != hash.value_or("")) {
      // With no stored hash this counts as the first identifier seen, and the app instance ID is
      // kept. The same holds after denied ad storage has erased the hash, as there is nothing left
      // to compare with.
      if (hash) {
        // A new advertising identifier is a new install as far as the
        // engine's data goes.
        appInstance = randomAppInstanceID();
        persistedConfig_->setShouldSetLastAdvertisingIDResetUserProperty(true);
      }
      newHash = digest;
      due = true;
    }
  } else if (read && *read == VAZZeroResettableDeviceID) {
    resettableDeviceID_.reset();
  }
  if (due) {
    // Each value is written under its own consent, so an ID replaced above is not stored while
    // analytics storage is denied. The random ID covers the case where none existed.
    if (!analyticsDenied) persistedConfig_->setAppInstanceID(appInstance ? *appInstance : randomAppInstanceID());
    if (!adDenied) persistedConfig_->setHashedResettableDeviceID(newHash);
  }
  // Set even when nothing was written, so an unchanged identifier also starts a new cache window.
  lastAppInstanceIDUpdateTimestamp_ = current;
  limitedAdTracking_ = limited;
  appleConsentStatus_ = status;
}

void VAZIdentity::updateIdentifiers() {
  // The weak pointer lets the identity be destroyed while the refresh is still queued, in which
  // case the task does nothing.
  std::weak_ptr<VAZIdentity> weak = weak_from_this();
  dependencies_.queue->async([weak] {
    if (auto self = weak.lock()) self->refresh();
  });
}

void VAZIdentity::updateIdentifiersAndWait() {
  updateIdentifiers();
  // The empty block is a barrier: it returns once the refresh queued just before it has run.
  dependencies_.queue->sync([] {});
}

std::uint64_t VAZIdentity::appleConsentStatus() {
  updateIdentifiers();
  return onQueue<std::uint64_t>([this] { return appleConsentStatus_; });
}

bool VAZIdentity::hasLimitedAdTracking() {
  updateIdentifiers();
  return onQueue<bool>([this] { return support_->hasLimitedAdTracking(); });
}

bool VAZIdentity::limitedAdTracking() {
  updateIdentifiers();
  return onQueue<bool>([this] { return limitedAdTracking_; });
}

std::optional<std::string> VAZIdentity::resettableDeviceID() {
  updateIdentifiers();
  return onQueue<std::optional<std::string>>([this] { return resettableDeviceID_; });
}

std::optional<std::string> VAZIdentity::appInstanceID() {
  updateIdentifiers();
  // Read from the persisted config after the queued refresh, which may have created, replaced or
  // erased the ID.
  return onQueue<std::optional<std::string>>([this] { return persistedConfig_->appInstanceID(); });
}

std::optional<std::string> VAZIdentity::hashedResettableDeviceID() {
  updateIdentifiers();
  return onQueue<std::optional<std::string>>([this] { return persistedConfig_->hashedResettableDeviceID(); });
}

void VAZIdentity::setAppInstanceID(const std::optional<std::string>& appInstanceID) {
  std::weak_ptr<VAZIdentity> weak = weak_from_this();
  // Consent is not checked here. If analytics storage is denied, the next refresh erases the value
  // again.
  dependencies_.queue->async([weak, appInstanceID] {
    if (auto self = weak.lock()) self->persistedConfig_->setAppInstanceID(appInstanceID);
  });
}

std::optional<std::string> VAZIdentity::appIDFromRUD() {
  return onQueue<std::optional<std::string>>([this] { return appIDFromRUD_; });
}

std::optional<std::string> VAZIdentity::appIDFromDeZid() {
  return onQueue<std::optional<std::string>>([this] { return appIDFromDeZid_; });
}

void VAZIdentity::setAppIDFromRUD(const std::string& appID) {
  if (appID.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 20005, "Cannot set empty Vevuzo App ID");
    return;
  }
  // The first non-empty value wins and replaces the one from the service file; later calls are
  // ignored. The atomic exchange happens before queueing, so of two racing callers just one posts
  // its value. An empty ID returns earlier and does not use up the chance.
  if (appIDFromRUDSet_.exchange(true)) return;
  std::weak_ptr<VAZIdentity> weak = weak_from_this();
  dependencies_.queue->async([weak, appID] {
    if (auto self = weak.lock()) self->appIDFromRUD_ = appID;
  });
}

void VAZIdentity::setAppIDFromDeZid(const std::string& appID) {
  if (appID.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 20007, "Cannot set empty DeZid App ID");
    return;
  }
  if (appIDFromDeZidSet_.exchange(true)) return;
  std::weak_ptr<VAZIdentity> weak = weak_from_this();
  dependencies_.queue->async([weak, appID] {
    if (auto self = weak.lock()) self->appIDFromDeZid_ = appID;
  });
}

std::optional<std::string> VAZIdentity::identifierForVendor() {
  // A known advertising identifier excludes the vendor identifier, so the two are not handed out
  // together. This check precedes the cache, so a vendor identifier cached earlier is withheld as
  // well.
  if (auto idfa = onQueue<std::optional<std::string>>([this] { return resettableDeviceID_; }); idfa && !idfa->empty()) {
    return std::nullopt;
  }
  if (isIDFVCollectionEnabled_ && !*isIDFVCollectionEnabled_) return std::nullopt;
  if (VAZConsentSettingsUtil::isAnalyticsStorageDenied()) return std::nullopt;
  if (auto cached = onQueue<std::optional<std::string>>([this] { return identifierForVendorString_; })) return cached;
  // Looked up on the caller's thread, which keeps a slow lookup from holding up the queue. Two
  // first callers may both do it; each then posts its result to the cache. A failed lookup is not
  // cached and is tried again on the next call.
  auto vendor =
      platform::security::identifierForVendor(dependencies_.sandbox ? *dependencies_.sandbox : platform::Sandbox::current());
  if (!vendor) return std::nullopt;
  std::weak_ptr<VAZIdentity> weak = weak_from_this();
  dependencies_.queue->async([weak, vendor] {
    if (auto self = weak.lock()) self->identifierForVendorString_ = vendor;
  });
  return vendor;
}

bool VAZIdentity::shouldSetLastAdvertisingIDResetUserProperty() {
  return onQueue<bool>([this] { return persistedConfig_->shouldSetLastAdvertisingIDResetUserProperty(); });
}

void VAZIdentity::setShouldSetLastAdvertisingIDResetUserProperty(bool value) {
  std::weak_ptr<VAZIdentity> weak = weak_from_this();
  dependencies_.queue->async([weak, value] {
    if (auto self = weak.lock()) self->persistedConfig_->setShouldSetLastAdvertisingIDResetUserProperty(value);
  });
}

std::optional<std::string> VAZIdentity::sessionStitchingTokenWithSessionNumber(std::int64_t sessionNumber,
                                                                               bool sessionExpired,
                                                                               bool userIDAvailable) {
  if (VAZConsentSettingsUtil::isAnalyticsStorageDenied()) return std::nullopt;
  return onQueue<std::optional<std::string>>(
      [&] { return sessionStitchingTokenOnQueue(sessionNumber, sessionExpired, userIDAvailable); });
}

// Must run on the queue. Returns the current token, or a new one when the session change or the
// expiry time has ended the old one.
std::optional<std::string> VAZIdentity::sessionStitchingTokenOnQueue(std::int64_t sessionNumber, bool sessionExpired,
                                                                     bool userIDAvailable) {
  // The token survives a repeated question about the same session state and the step from an
  // expired session to the next live one. After session 4 expired, session 5 not expired keeps it;
  // going from live 4 to live 5, or from live 4 to expired 4, drops it.
  const bool same = sessionNumber == lastSessionNumber_ && sessionExpired == lastIsSessionExpired_;
  const bool nextAfterExpired = sessionNumber == lastSessionNumber_ + 1 && lastIsSessionExpired_ && !sessionExpired;
  if (!same && !nextAfterExpired) {
    sessionStitchingToken_.reset();
    sessionStitchingTokenExpirationTime_.reset();
  }
  lastSessionNumber_ = sessionNumber;
  lastIsSessionExpired_ = sessionExpired;
  const double current = now();
  // Expiry counts just when no user ID is available, and a token is already expired at the exact
  // expiry time. The time is cleared with the token so that it cannot carry over to the next one.
  if (!userIDAvailable && sessionStitchingTokenExpirationTime_ && *sessionStitchingTokenExpirationTime_ <= current) {
    sessionStitchingToken_.reset();
    sessionStitchingTokenExpirationTime_.reset();
  }
  if (!sessionStitchingToken_) {
    sessionStitchingToken_ = randomAppInstanceID();
    // A token made while a user ID is available gets no expiry time, so afterwards just a session
    // change or an explicit reset ends it.
    if (!userIDAvailable) sessionStitchingTokenExpirationTime_ = current + VAZSessionStitchingTokenExpirationTimeInterval;
  }
  return sessionStitchingToken_;
}

VAZIdentity::Snapshot VAZIdentity::snapshot() { return takeSnapshot(std::nullopt); }

VAZIdentity::Snapshot VAZIdentity::snapshotWithSessionNumber(std::int64_t sessionNumber, bool sessionExpired,
                                                             bool userIDAvailable) {
  return takeSnapshot(std::make_tuple(sessionNumber, sessionExpired, userIDAvailable));
}

// Collects the fields in one queue hand-off, so they come from the same moment and no setter can
// run in between. The stitching tuple holds session number, expired flag and user ID flag; without
// it no token is created or touched.
VAZIdentity::Snapshot VAZIdentity::takeSnapshot(const std::optional<std::tuple<std::int64_t, bool, bool>>& stitching) {
  // Read once up front so that the token and the vendor identifier below follow the same consent
  // answer.
  const bool analyticsDenied = VAZConsentSettingsUtil::isAnalyticsStorageDenied();
  Snapshot snapshot = onQueue<Snapshot>([&] {
    refresh();  // in the same hand-off, not a second one
    Snapshot s;
    s.appleConsentStatus = appleConsentStatus_;
    s.hasLimitedAdTracking = support_->hasLimitedAdTracking();
    s.limitedAdTracking = limitedAdTracking_;
    s.resettableDeviceID = resettableDeviceID_;
    s.appInstanceID = persistedConfig_->appInstanceID();
    s.appIDFromRUD = appIDFromRUD_;
    s.appIDFromDeZid = appIDFromDeZid_;
    s.identifierForVendor = identifierForVendorString_;
    s.shouldSetLastAdvertisingIDResetUserProperty = persistedConfig_->shouldSetLastAdvertisingIDResetUserProperty();
    if (stitching && !analyticsDenied) {
      s.sessionStitchingToken =
          sessionStitchingTokenOnQueue(std::get<0>(*stitching), std::get<1>(*stitching), std::get<2>(*stitching));
    }
    return s;
  });
  // The vendor identifier follows the rules of identifierForVendor; only a
  // first read (nothing cached yet) needs the slow path.
  if ((snapshot.resettableDeviceID && !snapshot.resettableDeviceID->empty()) ||
      (isIDFVCollectionEnabled_ && !*isIDFVCollectionEnabled_) || analyticsDenied) {
    snapshot.identifierForVendor.reset();
  } else if (!snapshot.identifierForVendor) {
    // Called outside the block above because identifierForVendor makes its own synchronous hop
    // onto the queue.
    snapshot.identifierForVendor = identifierForVendor();
  }
  return snapshot;
}

void VAZIdentity::resetSessionStitchingToken() {
  std::weak_ptr<VAZIdentity> weak = weak_from_this();
  dependencies_.queue->async([weak] {
    if (auto self = weak.lock()) {
      // The next request for a token then creates a new one. The last session number and state are
      // kept, so they still take part in the next comparison.
      self->sessionStitchingToken_.reset();
      self->sessionStitchingTokenExpirationTime_.reset();
    }
  });
}

std::string VAZIdentity::diversionKey() {
  return onQueue<std::string>([this] {
    std::string key = persistedConfig_->diversionKey().value_or("");
    // Covers both a missing key, which arrives here as an empty string, and one of another length.
    // The replacement is stored, so later calls return the same key.
    if (key.size() != VAZDiversionKeyLength) {
      key = randomAppInstanceID().substr(0, VAZDiversionKeyLength);
      persistedConfig_->setDiversionKey(key);
    }
    return key;
  });
}

std::string VAZIdentity::ephemeralAppInstanceID() {
  return onQueue<std::string>([this] {
    // Created on first demand and held in memory alone, so it lasts until it is reset or the
    // identity is destroyed. A reset queued before this call takes effect first, and the caller
    // then gets a new ID.
    if (!ephemeralAppInstanceID_) ephemeralAppInstanceID_ = randomAppInstanceID();
    return *ephemeralAppInstanceID_;
  });
}

void VAZIdentity::resetEphemeralAppInstanceID() {
  std::weak_ptr<VAZIdentity> weak = weak_from_this();
  dependencies_.queue->async([weak] {
    if (auto self = weak.lock()) self->ephemeralAppInstanceID_.reset();
  });
}

std::optional<std::string> VAZIdentity::zidediriInstallationID() const {
  // A separate mutex lets this value be read without waiting for queued work such as a refresh.
  std::lock_guard lock(installationMutex_);
  return zidediriInstallationID_;
}

void VAZIdentity::setZidediriInstallationID(const std::optional<std::string>& installationID) {
  std::lock_guard lock(installationMutex_);
  zidediriInstallationID_ = installationID;
}

}  // namespace measurement
