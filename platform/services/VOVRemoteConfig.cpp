/*
 * Keeps three text dictionaries (defaults, fetched and active) and moves values from the service
 * host into the fetched one, then on request into the active one. Lookups read only the active
 * values and the defaults, so a fetch alone changes nothing a caller sees. Callers that arrive
 * during a request join its waiting list and share its outcome. One mutex guards the state, and
 * methods named "Locked" expect it to be held. Each change to the dictionaries or the fetch state
 * is saved as one document, which the constructor reads back.
 */
#include "platform/services/VOVRemoteConfig.h"
#include "platform/services/VOVSharedInstance.h"

#include <cmath>

#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/services/VOVServiceRequest.h"

namespace services {

using platform::Dictionary;
using platform::Value;

namespace {

// Reduces a value to the text form in which config values are kept. An array or dictionary that
// cannot be written as JSON falls through to its description, and data is copied byte for byte
// with no check of its encoding.
std::string textOf(const Value& value) {
  if (value.isString()) return *value.asString();
  if (value.isBool()) return value.boolValue() ? "1" : "0";
  if (value.isNumber()) return value.stringValue();
  if (value.isNull()) return "";
  if (value.isArray() || value.isDictionary()) {
    if (auto text = platform::json::write(value)) return *text;
  }
  if (const auto* data = value.asData()) return std::string(data->begin(), data->end());
  return value.description();
}

Dictionary textsOf(const Dictionary& values) {
  Dictionary texts;
  for (const auto& [key, value] : values) texts[key] = textOf(value);
  return texts;
}

// Also used for the serials and the status; an entry that is not a number counts as absent.
std::optional<double> timeAt(const Dictionary& document, std::string_view key) {
  auto it = document.find(key);
  if (it == document.end() || !it->second.isNumber()) return std::nullopt;
  return it->second.doubleValue();
}

// Passing stored values through textsOf again keeps them all text, so the comparison of active and
// fetched values in activateLocked compares like with like after a restart.
Dictionary dictionaryAt(const Dictionary& document, std::string_view key) {
  auto it = document.find(key);
  if (it == document.end() || !it->second.isDictionary()) return {};
  return textsOf(*it->second.asDictionary());
}

Value timeValue(const std::optional<double>& time) { return time ? Value(*time) : Value(); }

platform::Error remoteConfigError(VOVRemoteConfigError code, std::string description) {
  return platform::Error{kVOVRemoteConfigErrorDomain, code, std::move(description), {}};
}

}  // namespace

namespace {
VOVSharedInstance<VOVRemoteConfig>& sharedVOVRemoteConfig() {
  static VOVSharedInstance<VOVRemoteConfig> shared(
      [] { return std::make_shared<VOVRemoteConfig>(VOVServiceContext::forDefaultApp("ZidediriRemoteConfig", "VOVRemoteConfigQueue")); });
  return shared;
}
}  // namespace

std::shared_ptr<VOVRemoteConfig> VOVRemoteConfig::remoteConfig() { return sharedVOVRemoteConfig().get(); }
void VOVRemoteConfig::setRemoteConfig(std::shared_ptr<VOVRemoteConfig> instance) { sharedVOVRemoteConfig().set(std::move(instance)); }

// Restores everything persistLocked wrote. The settings are not part of that document, so they
// start at their defaults in each new instance.
VOVRemoteConfig::VOVRemoteConfig(VOVServiceContext context)
    : context_(std::move(context)), store_(context_.folder, "remoteconfig.json") {
  Dictionary document = store_.load();
  defaults_ = dictionaryAt(document, "defaults");
  fetched_ = dictionaryAt(document, "fetched");
  active_ = dictionaryAt(document, "active");
  // Missing serials both read as 0. Being equal, they tell activateLocked that there is nothing to
  // activate.
  fetchedSerial_ = static_cast<std::int64_t>(timeAt(document, "fetchedSerial").value_or(0));
  activatedSerial_ = static_cast<std::int64_t>(timeAt(document, "activatedSerial").value_or(0));
  lastFetchTime_ = timeAt(document, "lastFetchTime");
  lastSuccessfulFetchTime_ = timeAt(document, "lastSuccessfulFetchTime");
  // The range is checked before the cast, so a stored number outside the enum leaves the status at
  // NoFetchYet.
  if (auto status = timeAt(document, "lastFetchStatus");
      status && *status >= 0 && *status <= 3) {
    lastFetchStatus_ = static_cast<VOVRemoteConfigFetchStatus>(static_cast<int>(*status));
  }
}

VOVRemoteConfigSettings VOVRemoteConfig::configSettings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void VOVRemoteConfig::setConfigSettings(const VOVRemoteConfigSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

void VOVRemoteConfig::setDefaults(const Dictionary& defaults) {
  std::lock_guard lock(mutex_);
  defaults_ = textsOf(defaults);
  persistLocked();
}

void VOVRemoteConfig::fetchWithCompletionHandler(FetchCompletion completion) {
  // configSettings releases the mutex before fetch locks it; std::mutex is not recursive, so the
  // two must not overlap.
  fetchWithExpirationDuration(configSettings().minimumFetchInterval(), std::move(completion));
}

void VOVRemoteConfig::fetchWithExpirationDuration(double expirationDuration, FetchCompletion completion) {
  fetch(expirationDuration, [completion = std::move(completion)](VOVRemoteConfigFetchStatus status,
                                                                 std::optional<platform::Error> error, bool) {
    if (completion) completion(status, std::move(error));
  });
}

// A call ends in one of three ways: it is answered from recent data, it joins a request under way,
// or it starts one. Needs an instance owned by a shared_ptr, since the answer finds its way back
// through weak_from_this.
void VOVRemoteConfig::fetch(double expirationDuration, InternalCompletion completion) {
  // Infinity also becomes zero, so it means "ask now" and not "never expires".
  if (!std::isfinite(expirationDuration) || expirationDuration < 0) expirationDuration = 0;
  double timeout;
  {
    std::lock_guard lock(mutex_);
    const double now = context_.clock->now();
    // A clock set back before the last fetch does not hold fetching off.
    if (lastSuccessfulFetchTime_ && now >= *lastSuccessfulFetchTime_ &&
        now - *lastSuccessfulFetchTime_ < expirationDuration) {
      // Queued instead of called here because mutex_ is held, and a completion may call back into
      // this object.
      context_.queue->async([completion = std::move(completion)] {
        completion(VOVRemoteConfigFetchStatusSuccess, std::nullopt, false);
      });
      return;
    }
    // A non-empty list doubles as the mark that a request is running. The caller that makes the
    // size 1 sends the request; a second one only waits, and the first caller's timeout applies to
    // both.
    waiting_.push_back(std::move(completion));
    if (waiting_.size() > 1) return;  // a request is under way
    timeout = settings_.fetchTimeout();
  }
  Value body(Dictionary{{"appId", context_.options.vevuzoAppID}, {"projectId", context_.options.projectID}});
  std::weak_ptr<VOVRemoteConfig> weak = weak_from_this();
  // Sent after the lock is released, since finishFetch takes the same mutex.
  VOVPostJSON(context_, context_.baseURL + "/remoteconfig/v1/fetch", body, timeout,
              [weak](int status, const platform::Data& answer, std::optional<platform::Error> error) {
                if (auto self = weak.lock()) self->finishFetch(status, answer, std::move(error));
              });
}

// Sorts the answer into an outcome without the lock, then stores it under the lock, and finally
// calls the waiting completions with the lock released.
void VOVRemoteConfig::finishFetch(int status, const platform::Data& body, std::optional<platform::Error> error) {
  VOVRemoteConfigFetchStatus outcome = VOVRemoteConfigFetchStatusFailure;
  std::optional<platform::Error> failure;
  std::optional<Dictionary> entries;
  if (error) {
    failure = remoteConfigError(VOVRemoteConfigErrorUnknown, "The fetch failed: " + error->description);
  } else if (status == 429) {
    outcome = VOVRemoteConfigFetchStatusThrottled;
    failure = remoteConfigError(VOVRemoteConfigErrorThrottled, "The service throttled the fetch (HTTP 429).");
  } else if (status < 200 || status > 299) {
    failure = remoteConfigError(VOVRemoteConfigErrorUnknown, "The fetch failed with HTTP status " + std::to_string(status) + ".");
  } else {
    auto document = platform::json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    const Value* found = document && document->isDictionary() ? document->find("entries") : nullptr;
    // An answer of {} passes as an empty config, while [] or {"entries": []} is an error.
    if (!document || !document->isDictionary() || (found && !found->isDictionary())) {
      failure = remoteConfigError(VOVRemoteConfigErrorInternalError, "The fetch answer is not a config.");
    } else {
      entries = found ? textsOf(*found->asDictionary()) : Dictionary{};
      outcome = VOVRemoteConfigFetchStatusSuccess;
    }
  }

  std::vector<InternalCompletion> waiting;
  {
    std::lock_guard lock(mutex_);
    const double now = context_.clock->now();
    lastFetchTime_ = now;
    lastFetchStatus_ = outcome;
    // After a failure the fetched values, their serial and the last success time stay as they
    // were; only the last fetch time and status move on.
    if (entries) {
      fetched_ = std::move(*entries);
      ++fetchedSerial_;
      lastSuccessfulFetchTime_ = now;
    }
    persistLocked();
    // Emptying the list in the same locked section that stores the result ends the request for
    // everyone at once: earlier callers get this outcome, and a later one that needs the host
    // starts a new request.
    waiting.swap(waiting_);
  }
  if (failure) platform::logf("[Zidediri/RemoteConfig] %s", failure->description.c_str());
  // The mutex must be free here, because the completion from fetchAndActivateWithCompletionHandler
  // locks it. The failure is copied, not moved, as each waiting caller needs it.
  for (auto& completion : waiting) completion(outcome, failure, true);
}

void VOVRemoteConfig::activateWithCompletion(ActivateCompletion completion) {
  bool changed;
  {
    std::lock_guard lock(mutex_);
    changed = activateLocked();
  }
  context_.queue->async([completion = std::move(completion), changed] {
    if (completion) completion(changed, std::nullopt);
  });
}

// Needs mutex_ held. The serials tell whether a fetch has succeeded since the last activation, and
// the comparison tells whether it brought different values. With fetched serial 3, activated
// serial 2 and equal contents, it returns false but still moves the activated serial to 3 and
// saves.
bool VOVRemoteConfig::activateLocked() {
  if (fetchedSerial_ == activatedSerial_) return false;
  // Must come before the assignment below, after which the two are equal.
  bool changed = active_ != fetched_;
  active_ = fetched_;
  activatedSerial_ = fetchedSerial_;
  persistLocked();
  return changed;
}

void VOVRemoteConfig::fetchAndActivateWithCompletionHandler(FetchAndActivateCompletion completion) {
  std::weak_ptr<VOVRemoteConfig> weak = weak_from_this();
  fetch(configSettings().minimumFetchInterval(),
        [weak, completion = std::move(completion)](VOVRemoteConfigFetchStatus, std::optional<platform::Error> error,
                                                   bool fromHost) {
          auto self = weak.lock();
          if (!completion || !self) return;
          if (error) {
            completion(VOVRemoteConfigFetchAndActivateStatusError, std::move(error));
            return;
          }
          {
            // Runs for data already held too, so an earlier fetch that was never activated takes
            // effect here. The returned flag is dropped because the status reports where the data
            // came from, not whether it changed.
            std::lock_guard lock(self->mutex_);
            self->activateLocked();
          }
          completion(fromHost ? VOVRemoteConfigFetchAndActivateStatusSuccessFetchedFromRemote
                              : VOVRemoteConfigFetchAndActivateStatusSuccessUsingPreFetchedData,
                     std::nullopt);
        });
}

VOVRemoteConfigValue VOVRemoteConfig::configValueForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  // Presence decides, not content: an active entry with empty text still hides the default.
  if (auto it = active_.find(key); it != active_.end()) return {it->second.stringValue(), VOVRemoteConfigSourceRemote};
  if (auto it = defaults_.find(key); it != defaults_.end()) return {it->second.stringValue(), VOVRemoteConfigSourceDefault};
  return {};
}

VOVRemoteConfigValue VOVRemoteConfig::configValueForKey(const std::string& key, VOVRemoteConfigSource source) const {
  std::lock_guard lock(mutex_);
  const Dictionary* values = source == VOVRemoteConfigSourceRemote    ? &active_
                             : source == VOVRemoteConfigSourceDefault ? &defaults_
                                                                      : nullptr;
  // There is no fallback between sources here: a key found only in the defaults gives the empty
  // value when the remote source is asked for.
  if (values) {
    if (auto it = values->find(key); it != values->end()) return {it->second.stringValue(), source};
  }
  return {};
}

std::vector<std::string> VOVRemoteConfig::allKeysFromSource(VOVRemoteConfigSource source) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  const Dictionary* values = source == VOVRemoteConfigSourceRemote    ? &active_
                             : source == VOVRemoteConfigSourceDefault ? &defaults_
                                                                      : nullptr;
  if (values) {
    for (const auto& entry : *values) keys.push_back(entry.first);
  }
  return keys;
}

// Moves on after failed and throttled fetches as well, so it does not show how old the fetched
// values are.
std::optional<platform::Date> VOVRemoteConfig::lastFetchTime() const {
  std::lock_guard lock(mutex_);
  if (!lastFetchTime_) return std::nullopt;
  return platform::Date{*lastFetchTime_};
}

VOVRemoteConfigFetchStatus VOVRemoteConfig::lastFetchStatus() const {
  std::lock_guard lock(mutex_);
  return lastFetchStatus_;
}

// Needs mutex_ held, so that the document is one consistent state. It is written whole each time,
// and its keys must match those the constructor reads, or that part of the state is lost at the
// next start.
void VOVRemoteConfig::persistLocked() {
  store_.save(Dictionary{{"defaults", defaults_},
                         {"fetched", fetched_},
                         {"active", active_},
                         {"fetchedSerial", fetchedSerial_},
                         {"activatedSerial", activatedSerial_},
                         {"lastFetchTime", timeValue(lastFetchTime_)},
                         {"lastSuccessfulFetchTime", timeValue(lastSuccessfulFetchTime_)},
                         {"lastFetchStatus", static_cast<int>(lastFetchStatus_)}});
}

}  // namespace services
