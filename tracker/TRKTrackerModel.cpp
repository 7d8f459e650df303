/*
 * Holds one tracker's parameters and builds from them the full dictionary of a hit. A lookup tries
 * the stored parameters first and falls back to a computing method, so a stored null marker hides
 * the computed value. Building a hit layers computed values, defaults, stored parameters and
 * forced fields, each layer overwriting the one before. The ad hit id, the cache buster counter
 * and the advertising id provider are process-wide, while the client id, the change count and the
 * hashed identifier sit in a data store that copies of a model share.
 */
#include "tracker/TRKTrackerModel.h"

#include <atomic>
#include <mutex>

#include "platform/foundation/Sandbox.h"
#include "platform/security/Digest.h"
#include "tracker/TRKFields.h"
#include "tracker/TRKHitUtil.h"
#include "tracker/TRKLogger.h"

namespace tracker {
namespace {

constexpr std::uint32_t kMaxAdHitId = 2147483647u;

std::uint32_t randomWord() {
  std::uint32_t word = 0;
  platform::security::randomBytes(&word, sizeof word);
  return word;
}

// The function-local static is seeded once, on first use, and C++ makes that initialisation
// thread-safe. Zero can't come out: a random word of 2147483646 leaves remainder 0 and gives id 1.
std::atomic<std::uint32_t>& adHitId() {
  static std::atomic<std::uint32_t> id{1 + randomWord() % (kMaxAdHitId - 1)};  // 1 ... 2147483646
  return id;
}

std::atomic<std::uint64_t>& cacheBusterCounter() {
  // The cast has to come before the shift, because shifting a 32-bit value by 32 bits is
  // undefined.
  static std::atomic<std::uint64_t> counter{(static_cast<std::uint64_t>(randomWord()) << 32) | randomWord()};
  return counter;
}

std::mutex& providerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<TRKAdvertisingIdProvider>& providerSlot() {
  static std::shared_ptr<TRKAdvertisingIdProvider> provider;
  return provider;
}

// Hands out a shared_ptr copied under the lock, so a caller can go on using the provider after
// another thread has replaced it.
std::shared_ptr<TRKAdvertisingIdProvider> advertisingIdProvider() {
  std::lock_guard lock(providerMutex());
  if (!providerSlot()) {
    // Keeps the message to one per process, although this runs several times for each hit.
    static std::once_flag once;
    std::call_once(once, [] { TRK_VERBOSE("idfa class missing, won't collect idfa"); });
  }
  return providerSlot();
}

// The required parameters, in the order they are computed.
constexpr const char* kComputedNames[] = {kTRKLanguage,   kTRKIdfa, kTRKAdTargetingEnabled, kTRKDeviceModelVersion,
                                          kTRKScreenResolution, kTRKDeZidHitId, kTRKCrc, kTRKClientId, kTRKDataSource};

platform::Value valueOrNull(const std::optional<std::string>& text) {
  return text ? platform::Value(*text) : platform::Value();
}

}  // namespace

void TRKTrackerModel::setAdvertisingIdProvider(std::shared_ptr<TRKAdvertisingIdProvider> provider) {
  std::lock_guard lock(providerMutex());
  // Passing null removes the provider; idfa() and adTargetingEnabled() then return none.
  providerSlot() = std::move(provider);
}

const platform::Dictionary& TRKTrackerModel::defaultParameters() {
  static const platform::Dictionary defaults = [] {
    platform::Dictionary d;
    const platform::Bundle& bundle = platform::Bundle::main();
    auto text = [&](const char* key) -> std::string {
      const platform::Value* value = bundle.objectForInfoDictionaryKey(key);
      // A missing entry and one that isn't a string both become "", which the checks below treat
      // as absent, so no empty field is stored.
      return value && value->isString() ? *value->asString() : std::string();
    };
    std::string name = text("CFBundleName");
    if (name.empty()) name = text("CFBundleIdentifier");
    if (name.empty()) {
      TRK_WARNING("could not load application name or identifier.");
    } else {
      d[kTRKAppName] = platform::Value(name);
    }
    if (std::string version = text("CFBundleShortVersionString"); !version.empty()) d[kTRKAppVersion] = platform::Value(version);
    if (std::string identifier = bundle.bundleIdentifier(); !identifier.empty()) d[kTRKAppId] = platform::Value(identifier);
    d[kTRKVersionField] = platform::Value(kTRKVersion);
    return d;
  }();
  return defaults;
}

TRKTrackerModel::TRKTrackerModel(std::shared_ptr<TRKDataStore> dataStore, std::shared_ptr<platform::dispatch::Clock> clock)
    : parameters_(defaultParameters()), dataStore_(std::move(dataStore)), clock_(std::move(clock)) {}

// Returns none both for an unknown name and for a computing method that has no value; isComputed
// tells the two apart.
std::optional<std::string> TRKTrackerModel::computed(std::string_view name, bool& isComputed) {
  isComputed = true;
  if (name == kTRKLanguage) return language();
  if (name == kTRKIdfa) return idfa();
  if (name == kTRKAdTargetingEnabled) return adTargetingEnabled();
  if (name == kTRKDeviceModelVersion) return deviceModelVersion();
  if (name == kTRKScreenResolution) return screenResolution();
  if (name == kTRKDeZidHitId) return dezidId();
  if (name == kTRKCrc) return crc();
  if (name == kTRKClientId) return clientId();
  if (name == kTRKDataSource) return dataSource();
  isComputed = false;
  return std::nullopt;
}

// Not a pure read: asking for kTRKIdfa or kTRKCrc can write to the data store through idfa() and
// crc().
std::optional<platform::Value> TRKTrackerModel::valueForKey(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (auto it = parameters_.find(name); it != parameters_.end()) return it->second;
  bool isComputed = false;
  auto value = computed(name, isComputed);
  if (!value) return std::nullopt;
  return platform::Value(*value);
}

void TRKTrackerModel::setValue(std::optional<platform::Value> value, std::string_view name) {
  if (name.empty()) return;
  // Stores the null marker instead of erasing the entry, since erasing would let the computed
  // value show through again.
  parameters_[std::string(name)] = value ? std::move(*value) : platform::Value();
}

void TRKTrackerModel::willSendScreenView() {
  auto& id = adHitId();
  std::uint32_t current = id.load();
  std::uint32_t next;
  // A failed exchange reloads current, so next is worked out again and concurrent calls each
  // advance the id. 2147483646 goes to 2147483647, which then wraps to 1, skipping 0.
  do {
    next = current >= kMaxAdHitId ? 1 : current + 1;
  } while (!id.compare_exchange_weak(current, next));
}

std::unique_ptr<TRKTrackerModel> TRKTrackerModel::copy() const {
  auto copy = std::make_unique<TRKTrackerModel>(dataStore_, clock_);
  // Replaces the defaults put in by the constructor, so names that were overridden or set to null
  // stay that way in the copy. The kTRKNpa entry comes along here too, which is why the flags can
  // be copied directly.
  copy->parameters_ = parameters_;
  copy->allowIDFACollection_ = allowIDFACollection_;
  copy->allowAdPersonalizationSignals_ = allowAdPersonalizationSignals_;
  return copy;
}

std::unique_ptr<TRKTrackerModel> TRKTrackerModel::copyWithOverride(const platform::Dictionary& override) const {
  auto model = copy();
  for (const auto& [name, value] : override) model->setValue(value, name);
  return model;
}

void TRKTrackerModel::setAllowAdPersonalizationSignals(bool allow) {
  allowAdPersonalizationSignals_ = allow;
  if (allow) {
    // Removes the entry whoever stored it, including one set through setValue.
    parameters_.erase(kTRKNpa);
  } else {
    parameters_[kTRKNpa] = platform::Value("1");
  }
}

platform::Dictionary TRKTrackerModel::buildDictionary() {
  platform::Dictionary hit;
  const bool advertising = advertisingIdProvider() != nullptr;
  // The order matters: idfa() can raise the change count and replace the client id, so it must run
  // before crc() and clientId() for the hit to carry the new values.
  for (const char* name : kComputedNames) {
    // Without a provider both names are skipped here. With a provider but collection switched off
    // they are still added, as null.
    if (!advertising && (std::string_view(name) == kTRKIdfa || std::string_view(name) == kTRKAdTargetingEnabled)) continue;
    auto value = valueForKey(name);
    hit[name] = value ? std::move(*value) : platform::Value();
  }
  for (const auto& [name, value] : defaultParameters()) {
    auto found = valueForKey(name);
    hit[name] = found ? std::move(*found) : platform::Value();
  }
  for (const auto& [name, value] : parameters_) hit[name] = value;
  // Written after the stored parameters so that a tracker can't override these two fields.
  hit[kTRKClientVersion] = platform::Value(kTRKHitFormatClientVersionString);
  hit[kTRKApiVersion] = platform::Value(kTRKHitFormatVersionString);
  const platform::Value& cid = hit[kTRKClientId];
  // Calls clientId() directly, because valueForKey would find the same empty or null entry again.
  // Without a data store the field stays null.
  if (cid.isNull() || (cid.isString() && cid.asString()->empty())) hit[kTRKClientId] = valueOrNull(clientId());
  hit[kTRKCacheBuster] = valueOrNull(cacheBuster());
  return hit;
}

std::optional<std::string> TRKTrackerModel::language() { return TRKHitUtil::systemLanguage(); }
std::optional<std::string> TRKTrackerModel::deviceModelVersion() { return TRKHitUtil::deviceModelVersion(); }
std::optional<std::string> TRKTrackerModel::screenResolution() { return TRKHitUtil::systemScreenResolution(); }

std::optional<std::string> TRKTrackerModel::clientId() {
  if (!dataStore_) return std::nullopt;
  return dataStore_->clientId();
}

std::optional<std::string> TRKTrackerModel::dezidId() { return std::to_string(adHitId().load()); }

std::optional<std::string> TRKTrackerModel::cacheBuster() { return std::to_string(cacheBusterCounter().fetch_add(1)); }

std::optional<std::string> TRKTrackerModel::crc() {
  if (!dataStore_) return std::nullopt;
  const double now = clock_->now();
  // The count restarts only when the difference exceeds 86400: with a stored time of 1000, a call
  // at 87400 keeps the count and one at 87401 resets it.
  if (now - dataStore_->lastChangeTimeStamp() > 86400) {
    dataStore_->setLastChangeTimeStamp(now);
    dataStore_->setIdfaChangeCount(0);
  }
  return std::to_string(dataStore_->idfaChangeCount());
}

std::optional<std::string> TRKTrackerModel::idfa() {
  if (!allowIDFACollection_) return std::nullopt;
  auto provider = advertisingIdProvider();
  if (!provider) return std::nullopt;
  auto identifier = provider->retrieveId();
  // Without a data store the identifier is still returned, but changes to it aren't tracked.
  if (!identifier || !dataStore_) return identifier;
  const std::string hash = TRKHitUtil::hashIdfa(*identifier, dataStore_->clientId());
  auto stored = dataStore_->hashedIdfa();
  if (stored != hash) {
    // A first identifier has no stored hash, so it is only recorded. A different one later counts
    // as a change and gets a fresh client id.
    if (stored) {
      dataStore_->setIdfaChangeCount(dataStore_->idfaChangeCount() + 1);
      dataStore_->setClientId(TRKHitUtil::generateClientId());
    }
    // Hashes again rather than storing hash, since the client id that goes into it may just have
    // been replaced. The old hash would never match on the next call, and each call would count
    // another change.
    dataStore_->setHashedIdfa(TRKHitUtil::hashIdfa(*identifier, dataStore_->clientId()));
  }
  return identifier;
}

std::optional<std::string> TRKTrackerModel::adTargetingEnabled() {
  if (!allowIDFACollection_) return std::nullopt;
  auto provider = advertisingIdProvider();
  if (!provider) return std::nullopt;
  return provider->retrieveTrackingFlag() ? "1" : "0";
}

}  // namespace tracker
