// The centre's public operations: each hops onto the worker queue, where
// the work runs one block at a time.
#include <limits>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/VAZSessionReporter.h"
#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZDataTypeValidator.h"
#include "measurement/storage/VAZError.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "platform/foundation/Ascii.h"

namespace measurement {
namespace {

using platform::Dictionary;
using platform::Value;

// Lets a caller holding an empty result tell a failed query from a plain absence. Either a
// description or a non-zero code is enough to count as a failure.
bool failedWithError(const platform::Error& error) { return !error.description.empty() || error.code != 0; }

}  // namespace

// ---- event logging

void VAZMeasurement::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                        const std::optional<Dictionary>& parameters, double timestamp, bool enabled,
                                        bool ignoreEnabled, bool ignoreInterceptor,
                                        VAZLogEventInterceptorBlock interceptor,
                                        const std::optional<Dictionary>& addedScreenParameters) {
  // The block holds the centre strongly: a logged event is never lost to a
  // centre going away between the hop and the write.
  auto self = shared_from_this();
  // The block captures copies because the arguments are references into the caller's frame, which
  // may be gone before the worker queue runs it.
  scheduler_->scheduleOnWorkerQueueBlockID(
      "VAZMeasurement:2458", [self, origin, isPublicEvent, name, parameters, timestamp, enabled, ignoreEnabled,
                              ignoreInterceptor, interceptor = std::move(interceptor), addedScreenParameters] {
        self->logEventOnWorkerQueueWithOrigin(origin, isPublicEvent, name, parameters, timestamp, enabled,
                                              ignoreEnabled, ignoreInterceptor, interceptor, addedScreenParameters);
      });
}

// Builds the event and then sends it one of three ways: handled quietly, handed to the interceptor
// instead, or handled and announced to listeners. The order of the checks sets the priority: the
// disabled case comes first, then the origin and names that bypass interception, then the
// interceptor. Each branch returns, so an event takes just one way.
void VAZMeasurement::logEventOnWorkerQueueWithOrigin(const std::string& origin, bool isPublicEvent,
                                                     const std::string& name,
                                                     const std::optional<Dictionary>& parameters, double timestamp,
                                                     bool enabled, bool ignoreEnabled, bool ignoreInterceptor,
                                                     const VAZLogEventInterceptorBlock& interceptor,
                                                     const std::optional<Dictionary>& addedScreenParameters) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("logEventOnWorkerQueueWithOrigin", monitor_.get());
  Dictionary withDefaults = parameters.value_or(Dictionary{});
  // Defaults are merged before the event is built, so they are validated and stored like the
  // caller's own parameters. Note that ignoreInterceptor also switches the defaults off.
  if (!ignoreInterceptor && VAZEventAllowsDefaultEventParameters(name)) {
    withDefaults = parametersWithAddedDefaultEventParameters(withDefaults);
  }
  auto event = VAZEvent::initWithOrigin(origin, isPublicEvent, name, timestamp, 0,
                                        VAZRawParametersFromDictionary(withDefaults));
  // The factory can refuse to build an event. The log therefore reports the raw inputs, defaults
  // included, and nothing is handled or announced.
  if (!event) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23219, "Attempted to log nil event. Origin, name, parameters",
                           {origin, VAZFormattedEventName(name), Value(withDefaults)});
    return;
  }
  // Screen parameters join after construction through their own call, so they are not part of
  // withDefaults; the interceptor branch below has to merge them again.
  if (addedScreenParameters && !addedScreenParameters->empty()) {
    event->addScreenParameters(VAZRawParametersFromDictionary(*addedScreenParameters));
  }
  // A disabled event still reaches the handler, but neither the interceptor nor the listeners see
  // it. With ignoreEnabled set, it goes on as if enabled.
  if (!enabled && !ignoreEnabled) {
    logEventOnWorkerQueue(*event, false);
    return;
  }
  // These events are handled even when an interceptor is set, and listeners are not told about
  // them.
  if (origin == "am" || name == "_xa" || name == "_xu") {
    logEventOnWorkerQueue(*event, false);
    return;
  }
  // The interceptor replaces normal handling: after it is called the event is neither handled nor
  // announced here. Only public events can be intercepted, and an empty interceptor falls through
  // to the ordinary path.
  if (isPublicEvent && !ignoreInterceptor && interceptor) {
    Dictionary merged = withDefaults;
    if (addedScreenParameters) {
      // On a shared key the screen parameter wins: {a: 1, b: 2} with screen parameters {b: 3} is
      // passed on as {a: 1, b: 3}.
      for (const auto& [key, value] : *addedScreenParameters) merged.insert_or_assign(key, value);
    }
    interceptor(origin, name, merged, timestamp);
    return;
  }
  logEventOnWorkerQueue(*event, true);
}

void VAZMeasurement::logEventOnWorkerQueue(const VAZEvent& event, bool notifyEventListeners) {
  if (!notifyEventListeners) {
    handleEventOnWorkerQueue(event);
    return;
  }
  // Listeners run after the handler but get a copy taken before it, so what they see does not
  // depend on anything handling does.
  const VAZEvent copy = event;
  handleEventOnWorkerQueue(event);
  VAZAnalytics::notifyEventListeners(copy);
}

// Takes an event that is already built, so no defaults are merged, no interceptor is asked and no
// listener is notified on this path. An empty event is reported on the calling thread, without a
// hop.
void VAZMeasurement::logEvent(const std::optional<VAZEvent>& event) {
  if (!event) {
    monitor_->logWithLevel(VAZMonitorLevel::WarningMonitored, 23048, "Attempted to log nil event");
    return;
  }
  scheduleOnWorkerQueue("VAZMeasurement:2564", [event = *event](VAZMeasurement& self) {
    self.handleEventOnWorkerQueue(event);
  });
}

// ---- default event parameters

void VAZMeasurement::setDefaultEventParameters(const std::optional<Dictionary>& parameters) {
  // An empty optional is passed on as it is, because the worker side reads it as a request to
  // clear all defaults.
  scheduleOnWorkerQueue("VAZMeasurement:2573", [parameters](VAZMeasurement& self) {
    self.handleSetDefaultEventParametersOnWorkerQueue(parameters);
  });
}

// Starts from the stored defaults and lays the event's own parameters over them, so an explicit
// value beats a default. Defaults {a: 1, b: 2} and parameters {b: 3} give {a: 1, b: 3}. With no
// defaults stored, the input comes back unchanged.
Dictionary VAZMeasurement::parametersWithAddedDefaultEventParameters(const Dictionary& parameters) {
  auto defaults = persistedConfig_->defaultEventParameters();
  if (!defaults || defaults->empty()) return parameters;
  Dictionary merged = *defaults;
  for (const auto& [key, value] : parameters) merged.insert_or_assign(key, value);
  return merged;
}

// Merges the given parameters into the stored defaults, trims the result to the configured limit
// and stores it. A null value removes its key, and an empty optional removes everything. With {a:
// 1, b: 2} stored, passing {a: null, c: 3} stores {b: 2, c: 3}.
void VAZMeasurement::handleSetDefaultEventParametersOnWorkerQueue(const std::optional<Dictionary>& parameters) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("handleSetDefaultEventParametersOnWorkerQueue", monitor_.get());
  if (!isEnabled()) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23211, "Analytics is disabled. Default event parameters not updated");
    return;
  }
  // The stored set is the starting point only when parameters were given. Otherwise the result
  // stays empty and is written at the end, which is what clears the defaults.
  Dictionary result = parameters ? persistedConfig_->defaultEventParameters().value_or(Dictionary{}) : Dictionary{};
  if (parameters) {
    for (const auto& [key, value] : *parameters) {
      // A value of an unsupported type costs only its own entry; the loop goes on with the others.
      // Null has to pass here because it means removal further down.
      if (!(value.isNull() || value.isNumber() || value.isString())) {
        monitor_->logWithLevel(VAZMonitorLevel::WarningMonitored, 23213, "Invalid key in default event parameters. Parameter ignored.",
                               VAZLogContext(key));
        if (value.isArray()) VAZLogErrorEventWithCode(27);
        continue;
      }
      // The name is checked before the null case, so a null under an invalid name is reported and
      // skipped rather than treated as a removal.
      if (!VAZDataTypeValidator::isValidPublicEventParameterName(Value(key))) {
        monitor_->logWithLevel(VAZMonitorLevel::WarningMonitored, 23214, "Invalid default event parameter name. Name", VAZLogContext(key));
        continue;
      }
      if (value.isNull()) {
        result.erase(key);
        continue;
      }
      auto typed = VAZValue::valueFromObject(value);
      // A value that fails conversion or validation is left out without a log line, and a default
      // already stored under that key stays as it was.
      if (typed && VAZDataTypeValidator::isValidPublicEventParameterValue(*typed)) result.insert_or_assign(key, value);
    }
  }
  // The limit applies to the merged set, not just to the new entries, so adding one name to a full
  // set triggers trimming.
  const std::int64_t max = remoteConfig_->maxPublicEventParams();
  if (static_cast<std::int64_t>(result.size()) > max) {
    // Keep the first names in the engine's parameter order.
    VAZParameters typed;
    // The typed copy only decides which names survive; the values that get stored are still those
    // in result. An entry that cannot be converted never enters typed, so it is dropped below as
    // well.
    for (const auto& [key, value] : result) {
      if (auto v = VAZValue::valueFromObject(value)) typed.insert_or_assign(key, *v);
    }
    VAZEventTrimEventParameters(typed, max);
    for (auto it = result.begin(); it != result.end();) {
      // erase returns the following iterator, which keeps the walk valid while entries are being
      // removed.
      it = typed.count(it->first) ? std::next(it) : result.erase(it);
    }
    VAZLogErrorEventWithCode(26);
    monitor_->logWithLevel(VAZMonitorLevel::WarningMonitored, 23215, "Too many default event parameters set. Discarding beyond event parameter limit");
  }
  monitor_->logWithLevel(VAZMonitorLevel::Debug, 23216, "Updating default event parameters. Parameters", VAZLogContext(Value(result)));
  persistedConfig_->setDefaultEventParameters(result);
}

// ---- user properties

void VAZMeasurement::setUserAttribute(const std::optional<VAZUserAttribute>& attribute) {
  if (!attribute) {
    monitor_->logWithLevel(VAZMonitorLevel::Warning, 23079, "Attempted to set nil user property");
    return;
  }
  scheduleOnWorkerQueue("VAZMeasurement:2800", [attribute = *attribute](VAZMeasurement& self) {
    self.setUserAttributeOnWorkerQueue(attribute);
  });
}

// Only the name matters for removal; the origin and value of the attribute passed in play no part.
void VAZMeasurement::removeUserAttribute(const std::optional<VAZUserAttribute>& attribute) {
  if (!attribute) {
    monitor_->logWithLevel(VAZMonitorLevel::Warning, 23074, "Attempted to remove nil user property");
    return;
  }
  removeUserAttributeWithName(attribute->name());
}

void VAZMeasurement::removeUserAttributeWithName(const std::string& name) {
  scheduleOnWorkerQueue("VAZMeasurement:2755",
                        [name](VAZMeasurement& self) { self.removeUserAttributeOnWorkerQueue(name); });
}

// The enabled check belongs to this step. setUserPropertyInDatabaseOnWorkerQueue does not repeat
// it, so a direct call to that method writes even while analytics is disabled.
void VAZMeasurement::setUserAttributeOnWorkerQueue(const VAZUserAttribute& attribute) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("setUserAttributeOnWorkerQueue", monitor_.get());
  if (!isEnabled()) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23081, "Analytics is disabled. User property not set");
    return;
  }
  setUserPropertyInDatabaseOnWorkerQueue(attribute);
}

// Returns true only when the row was written. Steps run in a fixed order: look for an existing
// row, react to a changed user id, mirror the ad choice into consent, apply the limits to a new
// name, then write. Without a database it returns false and logs nothing.
bool VAZMeasurement::setUserPropertyInDatabaseOnWorkerQueue(const VAZUserAttribute& attribute) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("setUserPropertyInDatabaseOnWorkerQueue", monitor_.get());
  if (!database_) return false;
  const std::string& name = attribute.name();
  platform::Error error;
  auto exists = database_->containsUserAttributeWithName(name, &error);
  // The optional keeps two answers apart: empty means the query failed, while false means there is
  // no such row. Going on after a failure would apply the limits to a name that may already exist.
  if (!exists) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23082, "Unable to query existence of user property. Name, error",
                           {VAZFormattedUserPropertyName(name), VAZLogContext(error)});
    return false;
  }
  // Replacing a stored user id with a different one resets the stitching token and deletes the
  // _lair marker. Setting "u1" over "u1" changes nothing, while "u2" or a non-text value over "u1"
  // triggers both. The comparison must precede the write, which replaces the old value.
  if (name == "_id" && *exists) {
    auto stored = database_->userAttributeWithName("_id", &error);
    const std::string* storedText = stored ? stored->value().stringValue() : nullptr;
    const std::string* newText = attribute.value().stringValue();
    if (storedText && (!newText || *storedText != *newText)) {
      identity_->resetSessionStitchingToken();
      platform::Error deleteError;
      // Once the marker is gone, setLastAdvertisingIDResetUserPropertyOnWorkerQueue can set it
      // again for the new user id. The outcome of the deletion does not affect the write below.
      database_->deleteUserAttributeWithName("_lair", &deleteError);
    }
  }
  if (remoteConfig_->DMAConsentEnabled() && name == "_npa") {
    updateAdPersonalizationConsentFromNPAValue(attribute.value().int64Value());
  }
  // Limits guard new names only, so an existing property can still be updated when its quota is
  // full.
  if (!*exists) {
    if (attribute.isPublic()) {
      error = {};
      auto count = database_->publicUserAttributeCount(&error);
      if (!count) {
        monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23083, "Unable to query user property count. Origin, error",
                               {attribute.origin(), VAZLogContext(error)});
        return false;
      }
      // The new row is not counted yet, hence the >= test: with a limit of 25 and 25 rows stored,
      // a further name is refused, while with 24 stored it is accepted.
      if (*count >= remoteConfig_->maxPublicUserProperties()) {
        monitor_->logWithLevel(VAZMonitorLevel::Warning, 23084,
                               "Unable to set user property. Reached limit on set user properties for origin. Origin, "
                               "name, value",
                               {attribute.origin(), VAZFormattedUserPropertyName(name), attribute.value().description()});
        VAZLogErrorEventWithCode(9);
        return false;
      }
    } else {
      // The per-origin quota counts only that origin's internal rows: public
      // properties have their own limit above, so a full set of them must
      // not make a user id or another internal property fail.
      error = {};
      // Passing true is essential, since internal rows are exactly the ones counted below.
      auto all = database_->userAttributesIncludingInternal(true, &error);
      if (!all) {
        monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23083, "Unable to query user property count. Origin, error",
                               {attribute.origin(), VAZLogContext(error)});
        return false;
      }
      std::int64_t count = 0;
      for (const VAZUserAttribute& stored : *all) {
        if (stored.origin() == attribute.origin() && !stored.isPublic()) ++count;
      }
      if (count >= VAZDatabaseUserAttributePerOriginMaxCount) {
        monitor_->logWithLevel(VAZMonitorLevel::Warning, 23084,
                               "Unable to set user property. Reached limit on set user properties for origin. Origin, "
                               "name, value",
                               {attribute.origin(), VAZFormattedUserPropertyName(name), attribute.value().description()});
        VAZLogErrorEventWithCode(9);
        return false;
      }
    }
  }
  // Clears whatever an earlier query left behind, so a failure log describes this write alone.
  error = {};
  if (database_->updateUserAttribute(attribute, &error)) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23087, "User property set. Name, value",
                           {VAZFormattedUserPropertyName(name), attribute.value().description()});
    return true;
  }
  monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23085, "Unable to set user property. Name, value, error",
                         {VAZFormattedUserPropertyName(name), attribute.value().description(), VAZLogContext(error)});
  return false;
}

void VAZMeasurement::removeUserAttributeOnWorkerQueue(const std::string& name) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("removeUserAttributeOnWorkerQueue", monitor_.get());
  if (!isEnabled()) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23076, "Analytics is disabled. User property not removed");
    return;
  }
  if (!database_) return;
  // The token is reset before the deletion and whatever its outcome, as the caller has asked to
  // drop the user id.
  if (name == "_id" && identity_) identity_->resetSessionStitchingToken();
  platform::Error error;
  // A false result without error details is treated as done, so a deletion that had nothing to
  // remove is not reported as a failure.
  if (database_->deleteUserAttributeWithName(name, &error) || !failedWithError(error)) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23078, "User property removed. Name", VAZLogContext(VAZFormattedUserPropertyName(name)));
  } else {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23077, "Unable to remove user property. Name, error",
                           {VAZFormattedUserPropertyName(name), VAZLogContext(error)});
  }
}

// The callback receives an empty optional in three cases: no database, no such attribute, or a
// failed read. Only the last is logged. The answer goes out through dispatchCallback rather than
// being called from within the worker block.
void VAZMeasurement::userAttributeWithName(const std::string& name,
                                           std::function<void(std::optional<VAZUserAttribute>)> callback) {
  if (!callback) {
    monitor_->logWithLevel(VAZMonitorLevel::Error, 23088, "userAttributeWithName callback is nil");
    return;
  }
  scheduleOnWorkerQueue("VAZMeasurement:2944", [name, callback](VAZMeasurement& self) {
    std::optional<VAZUserAttribute> attribute;
    if (self.database_) {
      platform::Error error;
      attribute = self.database_->userAttributeWithName(name, &error);
      if (!attribute && failedWithError(error)) {
        self.monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23089, "Unable to get user attribute by name. Name", VAZLogContext(name));
      }
    }
    self.dispatchCallback([callback, attribute] { callback(attribute); });
  });
}

// Answers with a dictionary of name to plain value. A missing database or a failed read gives an
// empty dictionary, so the callback alone cannot tell failure from having no properties.
void VAZMeasurement::userPropertiesIncludingInternal(bool includingInternal,
                                                     std::function<void(Dictionary)> callback) {
  if (!callback) {
    monitor_->logWithLevel(VAZMonitorLevel::Error, 23090, "Unable to retrieve user properties. Callback is nil");
    return;
  }
  scheduleOnWorkerQueue("VAZMeasurement:2999", [includingInternal, callback](VAZMeasurement& self) {
    Dictionary answer;
    if (self.database_) {
      platform::Error error;
      auto attributes = self.database_->userAttributesIncludingInternal(includingInternal, &error);
      if (!attributes && failedWithError(error)) {
        self.monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23091, "Unable to retrieve user properties. Error", VAZLogContext(error));
      }
      // Falling back to an empty vector lets the loop run without a separate check. The range-for
      // keeps that temporary alive until the loop ends.
      for (const VAZUserAttribute& attribute : attributes.value_or(std::vector<VAZUserAttribute>{})) {
        if (attribute.name().empty()) {
          self.monitor_->logWithLevel(VAZMonitorLevel::Warning, 23092, "Cannot add invalid public user property name or value.");
          continue;
        }
        const VAZValue& value = attribute.value();
        // Only string, double and 64-bit integer values are copied out; an attribute holding
        // another kind is left out of the answer.
        if (value.isString()) {
          answer[attribute.name()] = Value(*value.stringValue());
        } else if (value.isDouble()) {
          answer[attribute.name()] = Value(value.doubleValue());
        } else if (value.isInt64()) {
          answer[attribute.name()] = Value(static_cast<long long>(value.int64Value()));
        }
      }
    }
    self.dispatchCallback([callback, answer = std::move(answer)] { callback(answer); });
  });
}

// The origin is only checked for being non-empty; the answer is the same constant for each origin.
// Nothing is read from the database, so there is no hop onto the worker queue.
void VAZMeasurement::maxUserPropertiesForOrigin(const std::string& origin, std::function<void(std::int64_t)> callback) {
  if (origin.empty()) {
    monitor_->logWithLevel(VAZMonitorLevel::Error, 23093, "Origin for querying MaxUserProperties cannot be nil");
    return;
  }
  if (!callback) {
    monitor_->logWithLevel(VAZMonitorLevel::Error, 23094, "MaxUserProperties callback cannot be nil. Origin", VAZLogContext(origin));
    return;
  }
  dispatchCallback([callback] { callback(VAZDatabaseUserAttributePerOriginMaxCount); });
}

// ---- session id

void VAZMeasurement::sessionIDWithCompletion(
    std::function<void(std::int64_t, std::optional<platform::Error>)> completion) {
  // Unlike event logging, this block does not keep the centre alive. If the centre is gone by the
  // time the block runs, the caller still gets an answer, namely the deallocated error.
  std::weak_ptr<VAZMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("VAZMeasurement:3163", [weak, completion] {
    auto self = weak.lock();
    if (!self) {
      completion(0, vaz_errorWithCode(13, VAZErrorDescriptionAnalyticsDeallocated));
      return;
    }
    // Each path through the block calls completion once, directly on the worker queue. The
    // failures share code 13 and an id of 0, so only the description tells them apart.
    if (!self->isEnabled()) {
      completion(0, vaz_errorWithCode(13, VAZErrorDescriptionAnalyticsDisabled));
      return;
    }
    // Expiry is tested before the stored id is read, because the _sid row may still hold the id of
    // a session that has ended.
    if (!self->sessionReporter_ || self->sessionReporter_->isSessionExpired()) {
      completion(0, vaz_errorWithCode(13, VAZErrorDescriptionSessionExpired));
      return;
    }
    platform::Error error;
    auto sid = self->database_ ? self->database_->userAttributeWithName("_sid", &error) : std::nullopt;
    if (sid && sid->value().isInt64()) {
      completion(sid->value().int64Value(), std::nullopt);
      return;
    }
    completion(0, vaz_errorWithCode(13, VAZErrorDescriptionSessionIDNotFound));
  });
}

// ---- personalized ads

std::optional<std::int64_t> VAZMeasurement::shouldDisableAdPersonalization() {
  // Returns 1 to disable personalization, 0 to allow it and nothing when no source decides. The
  // sources are asked in order: the persisted setting, the stored consent if DMA consent is on,
  // the bundle flag, then the default consent. The first with an answer wins, so a persisted false
  // gives 1 even when the bundle flag is true.
  if (auto allowed = persistedConfig_->allowPersonalizedAds(); allowed && !allowed->isNull()) {
    return allowed->boolValue() ? 0 : 1;
  }
  auto settings = remoteConfig();
  const bool dma = settings && settings->DMAConsentEnabled();
  if (dma) {
    auto consent = VAZConsentSettingsUtil::consentSettings();
    // Once the consent settings hold this key, the answer is final: a missing or zero reading
    // gives 1, and only a non-zero one gives 0.
    if (consent && consent->count("ad_personalization")) {
      auto personalization = VAZConsentSettingsUtil::adPersonalization();
      return personalization && *personalization != 0 ? 0 : 1;
    }
  }
  const platform::Bundle& bundle = dependencies_.bundle ? *dependencies_.bundle : platform::Bundle::main();
  if (const Value* flag = bundle.objectForInfoDictionaryKey("VEVUZO_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS")) {
    if (flag->isNumber()) {
      // Remembered so that updateAdPersonalizationConsentFromNPAValue can name the bundle flag as
      // the source of the choice.
      foundAdPersonalizationPlistFlag_ = true;
      return flag->boolValue() ? 0 : 1;
    }
    return 0;
  }
  if (dma) {
    auto defaults = VAZConsentSettingsUtil::defaultSettings();
    if (defaults) {
      auto it = defaults->find("ad_personalization");
      if (it != defaults->end() && it->second.isString()) {
        // Comparison ignores ASCII case, so "Denied" counts as denied. Any other text falls
        // through to the undecided result.
        const std::string status = platform::asciiLowercase(*it->second.asString());
        if (status == "denied") return 1;
        if (status == "granted") return 0;
      }
    }
  }
  return std::nullopt;
}

// Brings the stored _npa property in line with the current decision: it is written when the two
// differ and deleted when no source decides.
void VAZMeasurement::setPersonalizedAdsUserPropertyOnWorkerQueue() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("setPersonalizedAdsUserPropertyOnWorkerQueue", monitor_.get());
  if (!database_) return;
  platform::Error error;
  auto stored = database_->userAttributeWithName("_npa", &error);
  // A failed read must stop here; otherwise it would look like an absent property and lead to a
  // write or an early return based on a wrong premise.
  if (!stored && failedWithError(error)) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23172, "Unable to read personalized ads user property. Error", VAZLogContext(error));
    return;
  }
  // Has to run before the consent update below, because it may set
  // foundAdPersonalizationPlistFlag_, which that update uses to choose the source.
  auto decision = shouldDisableAdPersonalization();
  if (!decision) {
    if (!stored) return;
    error = {};
    if (database_->deleteUserAttributeWithName("_npa", &error)) {
      monitor_->logWithLevel(VAZMonitorLevel::WarningMonitored, 23180, "No value set for personalized ads. Removing user property.");
      VAZConsentSettingsUtil::setDiagnosticSource(0, "ad_personalization");
    } else {
      monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23173, "Unable to remove personalized ads user property in the database. Error",
                             VAZLogContext(error));
    }
    return;
  }
  // An unchanged decision causes no write, so a stored 1 keeps its row and timestamp when the
  // decision is 1 again.
  const bool changed = !stored || stored->value().int64Value() != *decision;
  // Consent is filled in only where none is recorded, so an existing choice is not overwritten by
  // this step.
  if (remoteConfig_->DMAConsentEnabled() && !VAZConsentSettingsUtil::adPersonalization()) {
    updateAdPersonalizationConsentFromNPAValue(*decision);
  }
  if (changed) {
    if (auto attribute = VAZUserAttribute::initWithOrigin("auto", "_npa", VAZValue(*decision), now())) {
      setUserAttributeOnWorkerQueue(*attribute);
    }
  }
}

// Translates the property into consent terms, where the sense is reversed: 1 becomes "denied" and
// 0 becomes "granted". It then records the source, testing the persisted setting first, then the
// bundle flag, then the defaults. If none applies, the source is left as it was.
void VAZMeasurement::updateAdPersonalizationConsentFromNPAValue(std::int64_t value) {
  Dictionary settings;
  settings["ad_personalization"] = Value(value != 0 ? "denied" : "granted");
  VAZConsentSettingsUtil::updateSettings(settings);
  if (auto allowed = persistedConfig_->allowPersonalizedAds(); allowed && !allowed->isNull()) {
    VAZConsentSettingsUtil::setDiagnosticSource(5, "ad_personalization");
  } else if (foundAdPersonalizationPlistFlag_) {
    VAZConsentSettingsUtil::setDiagnosticSource(3, "ad_personalization");
  } else if (auto defaults = VAZConsentSettingsUtil::defaultSettings(); defaults && defaults->count("ad_personalization")) {
    VAZConsentSettingsUtil::setDiagnosticSource(1, "ad_personalization");
  }
}

// Sets the _lair marker to 1 only if a user id is stored and the marker is not. A failed query
// counts as a reason to stop.
void VAZMeasurement::setLastAdvertisingIDResetUserPropertyOnWorkerQueue() {
  if (!database_) return;
  platform::Error error;
  auto hasUserID = database_->containsUserAttributeWithName("_id", &error);
  if (!hasUserID || !*hasUserID) return;
  auto hasMarker = database_->containsUserAttributeWithName("_lair", &error);
  if (!hasMarker || *hasMarker) return;
  if (auto attribute = VAZUserAttribute::initWithOrigin("auto", "_lair", VAZValue(std::int64_t{1}), now())) {
    setUserAttributeOnWorkerQueue(*attribute);
  }
  // Reached only when the marker was missing; the early returns above leave this flag untouched.
  identity_->setShouldSetLastAdvertisingIDResetUserProperty(false);
}

// A missing database or a failed query reads as false, so false does not prove that no user id is
// stored.
bool VAZMeasurement::hasUserPropertyUserIDOnWorkerQueue() {
  if (!database_) return false;
  platform::Error error;
  auto exists = database_->containsUserAttributeWithName("_id", &error);
  return exists && *exists;
}

// ---- the previous first-open count, kept across reinstalls

std::optional<std::string> VAZMeasurement::previousFirstOpenCount() {
  // An injected keychain or bundle takes precedence over the process-wide one. The setter must
  // resolve both in the same way, or it would write an entry this getter does not find.
  VAZKeychainWrapper& keychain = dependencies_.keychain ? *dependencies_.keychain : VAZKeychainWrapper::shared();
  const platform::Bundle& bundle = dependencies_.bundle ? *dependencies_.bundle : platform::Bundle::main();
  return keychain.keychainValueWithIdentifier("_pfo", bundle.bundleIdentifier());
}

void VAZMeasurement::setPreviousFirstOpenCount(const std::optional<std::string>& count) {
  VAZKeychainWrapper& keychain = dependencies_.keychain ? *dependencies_.keychain : VAZKeychainWrapper::shared();
  const platform::Bundle& bundle = dependencies_.bundle ? *dependencies_.bundle : platform::Bundle::main();
  // An empty optional deletes the entry instead of storing an empty value.
  if (count) {
    keychain.upsertKeychainValue(Value(*count), "_pfo", bundle.bundleIdentifier());
  } else {
    keychain.deleteKeychainValueWithIdentifier("_pfo", bundle.bundleIdentifier());
  }
}

}  // namespace measurement
