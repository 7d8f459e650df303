// The event write path: from an event handed over on the worker queue to
// its raw-event row, through the safe and block lists, deduplication, the
// editing hook, daily caps, aggregates and the metadata fingerprint.
#include <algorithm>
#include <cmath>
#include <limits>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZConditionalUserPropertyController.h"
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/VAZSessionReporter.h"
#include "measurement/engine/purchase/VAZLifetimeValueRecorder.h"
#include "measurement/engine/upload/VAZBundleFields.h"
#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZInstallEnvironment.h"
#include "measurement/storage/VAZNameTables.h"
#include "measurement/storage/VAZParameterUtil.h"

namespace measurement {
namespace {

using platform::Value;

}  // namespace

// Tells whether an event counts against the daily real-time maximum in isRealtimeEvent. In debug
// mode nothing is subject to it; otherwise the three names below stay exempt, so they can still go
// out as real-time once the maximum is reached.
bool VAZIsSubjectToMaxRealtimeCountPerDay(const VAZEvent& event, bool debugMode) {
  if (debugMode) return false;
  const std::string& name = event.name();
  return name != "_iap" && name != "_f" && name != "_fx";
}

// An empty handler turns editing off: writeEventOnWorkerQueue tests it and then writes events
// unedited.
void VAZMeasurement::setEventEditingHandler(VAZEventEditingHandler handler) {
  eventEditingHandler_ = std::move(handler);
}

// ---- 1. the filter chain

void VAZMeasurement::handleInternalEventOnWorkerQueue(const VAZEvent& event) {
  // Defaults go onto a copy, and the listeners below receive that copy. They are notified even
  // when the chain drops the event, and they do not see what the chain adds later, such as the
  // allowlist marker or edits.
  VAZEvent withDefaults = event;
  if (VAZEventAllowsDefaultEventParameters(event.name())) {
    if (auto defaults = persistedConfig_->defaultEventParameters(); defaults && !defaults->empty()) {
      withDefaults.applyParameters(VAZRawParametersFromDictionary(*defaults));
    }
  }
  handleEventOnWorkerQueue(withDefaults);
  VAZAnalytics::notifyEventListeners(withDefaults);
}

// Runs the filters in a fixed order, each able to end the event before later steps have side
// effects. Events that other steps create enter further down, at writeEventOnWorkerQueue, and so
// skip the allowlist, session and duplicate checks here.
void VAZMeasurement::handleEventOnWorkerQueue(const VAZEvent& incoming) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("handleEventOnWorkerQueue", monitor_.get());
  if (!isEnabled() || !database_) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23049, "Analytics is disabled. Event not logged");
    return;
  }
  // This comes first so that an event outside the allowlist neither extends a session, records a
  // subscription id nor triggers a conditional user property.
  auto safelisted = eventAfterSafelistingEvent(incoming);
  if (!safelisted) return;
  VAZEvent event = std::move(*safelisted);
  // Session upkeep is driven by events only while the app is not active.
  if (!VAZIsAppActive()) processSessionFromEvent(event);
  // Must run before the conditional user properties, or a repeated purchase would trigger them a
  // second time.
  if (!dedupeSubscriptionEvent(event)) return;
  // Time-outs and expiries of conditional user properties are noticed here
  // (their events are written at once); the events of the records this
  // event triggers are written after it.
  auto triggered = VAZConditionalUserPropertyController::forCentre(weak_from_this()).processEventOnWorkerQueue(event);
  // No value means processing failed, which differs from an empty list of triggered events. The
  // incoming event is still written; value_or below turns the failure into nothing to write.
  if (!triggered) {
    monitor_->logWithLevel(VAZMonitorLevel::WarningMonitored, 23050, "Unable to process conditional user property. Event name, origin",
                           {VAZFormattedEventName(event.name()), event.origin()});
  }
  const auto writeTriggered = [&] {
    for (const VAZEvent& logged : triggered.value_or(std::vector<VAZEvent>{})) writeEventOnWorkerQueue(logged);
  };
  // The name is tested first because the check also updates the stored rollouts, which must happen
  // for this event name only.
  if (event.name() == "_ssr" && shouldDropDuplicatedSessionStartWithRolloutEvent(event)) {
    // The records it triggered are active already: their events are not
    // lost with the duplicate.
    if (triggered && !triggered->empty()) {
      writeTriggered();
      updateSchedule();
    }
    return;
  }
  // Exceptions get the stored rollouts attached before writing, so the row carries the rollouts in
  // force at that moment.
  if (event.name() == "_ae") event = appExceptionEventWithZidediriFeatureRollouts(event);
  writeEventOnWorkerQueue(event);
  // Does nothing unless the event is a session start, in which case a rollout event follows
  // directly after it and before the triggered ones.
  writeSessionStartEventOnWorkerQueue(event);
  writeTriggered();
  // One schedule update after all the writes covers every row added above.
  updateSchedule();
}

// Returns no value to drop the event. With no list, or an empty one, filtering is off and the
// event passes unchanged, without the marker parameter.
std::optional<VAZEvent> VAZMeasurement::eventAfterSafelistingEvent(const VAZEvent& event) {
  if (!safelistedEvents_ || safelistedEvents_->empty()) return event;
  if (std::find(safelistedEvents_->begin(), safelistedEvents_->end(), event.name()) == safelistedEvents_->end()) {
    monitor_->logWithLevel(VAZMonitorLevel::Warning, 23174, "Event dropped. Reason: not in allowlist. Event name, origin",
                           {VAZFormattedEventName(event.name()), event.origin()});
    return std::nullopt;
  }
  VAZRawParameters parameters = VAZRawParametersFromParameters(event.parameters());
  // Overwrites any value the event already had under this key, so a passing event carries the
  // integer 1.
  parameters.insert_or_assign("ga_safelisted", VAZValue(std::int64_t{1}));
  auto copy = event.copyWithParameters(parameters);
  // If the copy cannot be built, the event goes on without the marker rather than being lost.
  return copy ? copy : std::optional<VAZEvent>(event);
}

// Does two things in order: it lets the event start or extend a session on request, then clears
// the session's user properties if the session is still expired.
void VAZMeasurement::processSessionFromEvent(const VAZEvent& event) {
  if (!sessionReporter_) return;
  if (const VAZValue* extend = event.parameter("extend_session")) {
    // Only the integer 1 is accepted. A string "1" or the integer 2 gets the warning and changes
    // no session, but still reaches the expiry check below.
    if (extend->isInt64() && extend->int64Value() == 1) {
      if (sessionReporter_->isSessionExpired()) {
        reportSessionStartOnWorkerQueueWithTimestamp(event.timestamp(), true);
      } else {
        sessionReporter_->extendSession();
      }
    } else {
      monitor_->logWithLevel(VAZMonitorLevel::Warning, 23179,
                             "extend_session is a reserved parameter. To extend or start a session in the background, "
                             "set an event parameter {@'extend_session': @1}");
    }
  }
  // Expiry is asked for again because the branch above may have renewed the session; a live
  // session must keep its id, number and engagement properties.
  if (!sessionReporter_->isSessionExpired()) return;
  // The three deletions share one transaction. The first failure ends the block with false,
  // leaving the remaining names untried.
  database_->performTransaction([&] {
    struct Removal {
      const char* name;
      std::int64_t code;
      const char* message;
    };
    const Removal removals[] = {
        {"_sid", 23177, "Failed to remove session ID user property on session expiration. Error"},
        {"_sno", 23178, "Failed to remove session number user property on session expiration. Error"},
        {"_se", 23192, "Failed to remove session user engagement user property on session expiration. Error"},
    };
    for (const Removal& removal : removals) {
      platform::Error error;
      // A false result alone is not taken as a failure; the error must be set as well. Without
      // that, the loop simply moves on to the next name.
      if (!database_->deleteUserAttributeWithName(removal.name, &error) && VAZFailed(error)) {
        monitor_->logWithLevel(VAZMonitorLevel::ErrorSilent, removal.code, removal.message, VAZLogContext(error));
        return false;
      }
    }
    return true;
  });
}

// Returns false only when the subscription id is known to have been seen before. Storage failures
// keep the event, preferring a possible duplicate to a lost purchase.
bool VAZMeasurement::dedupeSubscriptionEvent(const VAZEvent& event) {
  const std::string& name = event.name();
  bool subscription = name == "_assc" || name == "_assr";
  // A purchase counts as a subscription only with the integer 1 in this parameter; a missing flag,
  // 0 or a string lets it pass without a duplicate check.
  if (name == "_iap") {
    const VAZValue* flag = event.parameter("subscription");
    subscription = flag && flag->isInt64() && flag->int64Value() == 1;
  }
  // Without an integer id there is nothing to compare, so the event is kept and nothing is
  // recorded.
  const VAZValue* id = event.parameter("_did");
  if (!subscription || !id || !id->isInt64()) return true;
  // Used only in log messages, so a missing or non-string product becomes an empty string without
  // affecting the decision.
  const std::string productID = [&] {
    const VAZValue* product = event.parameter("product_id");
    return product && product->isString() ? *product->stringValue() : std::string();
  }();
  platform::Error error;
  // There are three outcomes: no value is a storage failure, false means the id was already there,
  // and true means it has just been recorded. Testing and inserting in one call makes this check
  // also the record for the next one.
  auto inserted = database_->insertIfNotDuplicateSubscriptionID(std::to_string(id->int64Value()), &error);
  if (!inserted) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorSilent, 23181, "Failed to save subscription ID. Product ID, error",
                           {productID, VAZLogContext(error)});
  } else if (!*inserted) {
    monitor_->logWithLevel(VAZMonitorLevel::WarningMonitored, 23182, "Event dropped. Reason: Subscription purchase is a duplicate. Product ID",
                           VAZLogContext(productID));
    return false;
  }
  error = {};
  auto deleted = database_->deleteSubscriptionsOverLimit(&error);
  if (!deleted) {
    // Housekeeping of old ids failing says nothing about this purchase,
    // which is already recorded as seen: keep the event.
    monitor_->logWithLevel(VAZMonitorLevel::WarningSilent, 23183, "Failed to delete older subscription records. Error", VAZLogContext(error));
  } else if (*deleted != 0) {
    monitor_->logWithLevel(VAZMonitorLevel::WarningSilent, 23184, "Deleted older subscription records beyond limit");
  }
  return true;
}

// Compares the event's rollouts with the stored ones and, when they differ, stores the new state
// as a side effect. With "a" stored, an event carrying "a" is dropped; one carrying "b" replaces
// the stored value and is kept; one without rollouts clears the stored value and is kept.
bool VAZMeasurement::shouldDropDuplicatedSessionStartWithRolloutEvent(const VAZEvent& event) {
  const auto stored = persistedConfig_->zidediriFeatureRollouts();
  const VAZValue* rollouts = event.parameter("_ffr");
  bool duplicate;
  if (stored) {
    duplicate = rollouts && rollouts->isString() && *rollouts->stringValue() == *stored;
  } else {
    // With nothing stored, a missing or empty value means the same state and is a duplicate. A
    // value that is not a string is never a duplicate: it is logged below, clears the store and
    // lets the event through.
    duplicate = !rollouts || (rollouts->isString() && rollouts->stringValue()->empty());
  }
  if (duplicate) {
    monitor_->logWithLevel(VAZMonitorLevel::Verbose, 23191, "Feature rollouts value is a duplicate, dropping event");
    return true;
  }
  if (rollouts && rollouts->isString() && !rollouts->stringValue()->empty()) {
    persistedConfig_->setZidediriFeatureRollouts(*rollouts->stringValue());
  } else {
    if (rollouts && !rollouts->isString()) {
      monitor_->logWithLevel(VAZMonitorLevel::ErrorSilent, 23190, "Unable to process zidediri feature rollouts, value is not a string.");
    }
    // Empty is stored as no value, so the two ways of having no rollouts compare alike next time.
    persistedConfig_->setZidediriFeatureRollouts(std::nullopt);
  }
  return false;
}

VAZEvent VAZMeasurement::appExceptionEventWithZidediriFeatureRollouts(const VAZEvent& event) {
  const auto stored = persistedConfig_->zidediriFeatureRollouts();
  if (!stored) return event;
  VAZRawParameters parameters = VAZRawParametersFromParameters(event.parameters());
  // The stored value replaces any the event brought along. If the copy then fails, the event is
  // written as it came.
  parameters.insert_or_assign("_ffr", VAZValue(*stored));
  auto copy = event.copyWithParameters(parameters);
  return copy ? *copy : event;
}

// Follows a session start with a rollout event holding the stored value, or does nothing if none
// is stored.
void VAZMeasurement::writeSessionStartEventOnWorkerQueue(const VAZEvent& event) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("writeSessionStartEventOnWorkerQueue", monitor_.get());
  if (event.name() != "_s") return;
  const auto stored = persistedConfig_->zidediriFeatureRollouts();
  if (!stored) return;
  VAZRawParameters parameters;
  parameters.emplace("_ffr", VAZValue(*stored));
  if (auto rollout = VAZEvent::initWithOrigin("auto", false, "_ssr", now(), 0, parameters)) {
    // Written directly rather than through handleEventOnWorkerQueue: the value equals the stored
    // one, so the duplicate check there would drop it.
    writeEventOnWorkerQueue(*rollout);
  }
}

// ---- 2. block list and editing

void VAZMeasurement::writeEventOnWorkerQueue(const VAZEvent& event) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("writeEventOnWorkerQueue", monitor_.get());
  // The level is tested first so that the parameters are not formatted for a message that would
  // not be shown.
  if (monitor_->isLoggableLevel(VAZMonitorLevel::Debug)) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23051, "Logging event: origin, name, params",
                           {event.origin(), VAZFormattedEventName(event.name()),
                            VAZFormattedParametersDescription(event.parameters())});
  }
  // Blocked events stop before editing, counting and storage, so they use up none of the daily
  // caps.
  if (remoteConfig_->isEventBlocklisted(event.name())) {
    monitor_->logWithLevel(VAZMonitorLevel::WarningSilent, 23052, "Rejected event. Event name", VAZLogContext(VAZFormattedEventName(event.name())));
    // The rejection is reported as an error event only if neither block list flag is set. Error
    // events are excluded, so that blocking one does not produce another.
    if (!remoteConfig_->blocklistInternal() && !remoteConfig_->blocklistPublic() && !VAZEventUtilIsErrorEvent(event)) {
      VAZLogErrorEventWithParameters(11, Value(event.name()), 40, Value(event.name()));
    }
    return;
  }
  if (!remoteConfig_->eesFeatureEnabled() || !eventEditingHandler_) {
    writeFilteredEventOnWorkerQueue(event);
    return;
  }
  // The hook where the event-editing runtime takes the event.
  VAZEventEditingResult result;
  platform::Error error;
  // On failure the result is ignored, including any events already created in it, and the original
  // event is written unedited.
  if (!eventEditingHandler_(event, result, &error)) {
    writeFilteredEventOnWorkerQueue(event);
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23223, "Event editing failed. Event name", VAZLogContext(VAZFormattedEventName(event.name())));
    return;
  }
  // The edited event replaces the original, so only one of the two is written. No edited event
  // means the original stands.
  writeFilteredEventOnWorkerQueue(result.editedEvent ? *result.editedEvent : event);
  // Created events go straight to the filtered write: they are neither checked against the block
  // list nor passed to the handler again, so editing cannot feed itself.
  for (const VAZEvent& created : result.createdEvents) {
    const VAZValue* origin = created.parameter("_o");
    const std::string createdOrigin = origin && origin->isString() ? *origin->stringValue() : "app";
    // Each created event is rebuilt to give it its origin, keeping its name, timestamp and
    // parameters; one that cannot be rebuilt is skipped.
    if (auto copy = VAZEvent::initWithOrigin(createdOrigin, false, created.name(), created.timestamp(), 0,
                                             VAZRawParametersFromParameters(created.parameters()))) {
      writeFilteredEventOnWorkerQueue(*copy);
    }
  }
}

// ---- 3. counting and writing, one transaction

void VAZMeasurement::writeFilteredEventOnWorkerQueue(const VAZEvent& incoming) {
  // The identifiers are refreshed where they are read for the raw event's
  // metadata (identitySnapshotForEvent), in the same hand-off.
  VAZEvent event = incoming;
  // Set before the transaction because isRealtimeEvent reads the conversion flag.
  if (VAZEventUtilIsConversionEventName(event.name())) event.setConversion(true);
  // Lifetime value, daily counts and the raw row are handled in one transaction, and each failing
  // step returns false before the next one starts.
  database_->performTransaction([&] {
    if (!updateLifetimeValueWithEvent(event)) return false;
    const bool isPublic = VAZEventUtilIsPublicName(Value(event.name()));
    platform::Error error;
    // The counts are read once, changed in memory by shouldProcessEvent, then saved by
    // updateDailyCounts below.
    auto counts = database_->dailyCounts(&error);
    if (!counts) {
      monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23054, "Data loss. Unable to query daily event counts. Error", VAZLogContext(error));
      return false;
    }
    // Must come before the real-time check, since it resets the counts on a new day; otherwise
    // yesterday's real-time count would be held against today's maximum.
    const bool process = shouldProcessEvent(event, *counts, isPublic);
    // May change the event's real-time and debug flags, so it has to run before writeEvent stores
    // the event.
    const bool realtime = isRealtimeEvent(event, *counts);
    error = {};
    if (!database_->updateDailyCounts(*counts, &error)) {
      monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23061, "Data loss. Unable to update daily event counts. Name, error",
                             {VAZFormattedEventName(event.name()), VAZLogContext(error)});
      return false;
    }
    // An event dropped by a cap still returns true: the drop is a valid outcome and its changed
    // counts are to be kept.
    return process ? writeEvent(event, isPublic, realtime) : true;
  });
}

// Returns true for events that are not purchases. A failed recording returns false, and the
// purchase is then neither counted nor written.
bool VAZMeasurement::updateLifetimeValueWithEvent(const VAZEvent& event) {
  if (!VAZLifetimeValueRecorder::isPurchaseEvent(event)) return true;
  if (VAZLifetimeValueRecorder::recordLifetimeValueToDatabase(*database_, event, remoteConfig_->maxTrackedCurrencies(),
                                                              now())) {
    return true;
  }
  const VAZValue* currency = event.parameter("currency");
  const VAZValue* value = event.parameter("value");
  monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23053, "Cannot record lifetime value of event. Name, currency code, transaction value",
                         {VAZFormattedEventName(event.name()),
                          currency ? VAZLogContext(currency->object()) : VAZLogContext(),
                          value ? VAZLogContext(value->object()) : VAZLogContext()});
  return false;
}

// ---- 4. daily caps and real-time

bool VAZMeasurement::shouldProcessEvent(const VAZEvent& event, VAZDailyCounts& counts, bool isPublicEvent) {
  const double offset = persistedConfig_->midnightOffset();
  // Numbers the days from a shifted midnight. At 172900 seconds with an offset of 0 the day is 2;
  // with an offset of 3600 it is floor(169300 / 86400) = 1. Rounding down keeps days whole for
  // negative differences too.
  const auto day = static_cast<std::int32_t>(std::floor((now() - offset) / 86400.0));
  // Any difference resets the counts, so a clock set back to an earlier day does so as well.
  if (counts.day() != day) counts.resetWithNewDay(day);
  const bool isError = VAZEventUtilIsErrorEvent(event);
  // The count is taken before this event is added. With a limit of 100, a count of 99 gives -1 and
  // passes, while 100 gives 0 and is dropped, so zero is already over.
  const std::int64_t over = static_cast<std::int64_t>(counts.allEventsCount()) - remoteConfig_->maxEventsPerDay();
  bool dropped = false;
  if (over >= 0) {
    dropped = true;
    // Logs at an overshoot of 0, 1000, 2000 and so on, which keeps a flood of dropped events from
    // flooding the log. The two caps below do the same.
    if (over % 1000 == 0) {
      monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23055, "Data loss. Too many events logged. Name, limit",
                             {VAZFormattedEventName(event.name()), static_cast<long long>(remoteConfig_->maxEventsPerDay())});
    }
  } else if (isError) {
    // The error and public caps are looked at only while the overall cap has room. An event that
    // is neither an error nor public is held to the overall cap alone.
    const std::int64_t e = static_cast<std::int64_t>(counts.errorEventsCount()) - remoteConfig_->maxErrorEventsPerDay();
    if (e >= 0) {
      dropped = true;
      if (e % 1000 == 0) {
        const VAZValue* code = event.parameter("_err");
        monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23056, "Too many error events logged. Error code, limit",
                               {static_cast<long long>(code ? code->int64Value() : 0),
                                static_cast<long long>(remoteConfig_->maxErrorEventsPerDay())});
      }
    }
  } else if (isPublicEvent) {
    const std::int64_t p =
        static_cast<std::int64_t>(counts.publicEventsCount()) - remoteConfig_->maxPublicEventsPerDay();
    if (p >= 0) {
      dropped = true;
      if (p % 1000 == 0) {
        monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23057, "Data loss. Too many public events logged. Name, limit",
                               {VAZFormattedEventName(event.name()),
                                static_cast<long long>(remoteConfig_->maxPublicEventsPerDay())});
      }
      // Runs for each public event this cap drops, unlike the thinned log message above.
      VAZLogErrorEventWithCode(16);
    }
  }
  std::int64_t added;
  if (isError) {
    counts.incrementErrorEventsCountForCurrentDay(day);
    added = 1;
  } else {
    // An event costs one plus its nested parameters: with a nested count of 3 it adds 4. Error
    // events cost a flat 1.
    const std::int64_t effective = VAZEventUtilNestedParamCount(event) + 1;
    counts.incrementCountsForCurrentDay(day, isPublicEvent, false, static_cast<std::int32_t>(effective));
    added = effective;
  }
  // Applies only when the error or public cap did the dropping. That cap's own count stays raised,
  // so its overshoot keeps growing; when the overall cap was hit, nothing is taken back.
  if (dropped && over < 0) {
    // Take back everything this event added to the day's total (its items
    // included), so a dropped event does not use up the overall cap.
    for (std::int64_t i = 0; i < added; ++i) counts.decrementAllEventsCount();
  }
  return !dropped;
}

// Decides whether the row is stored as real-time, either because the event is a conversion with
// room left or because its own flag survives. At a count of 10 with a maximum of 10, an ordinary
// conversion gives false, while an exempt name still gives true.
bool VAZMeasurement::isRealtimeEvent(VAZEvent& event, const VAZDailyCounts& counts) {
  const std::int32_t max = remoteConfig_->maxRealtimeEventCountPerDay();
  const bool debug = monitor_->isDebugModeEnabled();
  const bool subject = VAZIsSubjectToMaxRealtimeCountPerDay(event, debug);
  bool candidate = false;
  if (event.isConversion() || remoteConfig_->isEventCustomConversion(event.name())) {
    candidate = !subject || counts.realtimeCount() < max;
  }
  // An event that asked for real-time loses only that flag at the maximum; it is still written.
  if (event.isRealtime() && subject && counts.realtimeCount() >= max) {
    event.setRealtime(false);
    monitor_->logWithLevel(VAZMonitorLevel::WarningMonitored, 23060, "Too many real-time events. Event is no longer real-time. Event name, parameters",
                           {VAZFormattedEventName(event.name()), VAZFormattedParametersDescription(event.parameters())});
  }
  // Comes last so that debug mode has the final say and the result below sees the flag it sets.
  maybeAddDebugAndRealtimeParameters(event);
  return candidate || event.isRealtime();
}

void VAZMeasurement::maybeAddDebugAndRealtimeParameters(VAZEvent& event) {
  if (!monitor_->isDebugModeEnabled()) return;
  event.setRealtime(true);
  event.setDebug(true);
  monitor_->logWithLevel(VAZMonitorLevel::Debug, 23073, "Debug mode is enabled. Marking event as debug and real-time. Event name, parameters",
                         {VAZFormattedEventName(event.name()), VAZFormattedParametersDescription(event.parameters())});
}

// ---- 5. aggregates, metadata and the raw row

VAZPBMeasurementBundle VAZMeasurement::createRawEventMetadataWithUserAttributes(
    const std::vector<VAZUserAttribute>& attributes) {
  // No user ID flag is passed, so the snapshot looks that property up itself.
  return metadataRecord(attributes, identitySnapshotForEvent());
}

// Returns the identifiers from a cache that holds while session number, expiry and user ID
// presence are unchanged and the cache time has not run out. Callers that have already read the
// user properties pass the flag to save a lookup.
VAZIdentity::Snapshot VAZMeasurement::identitySnapshotForEvent(std::optional<bool> userIDAvailable) {
  // Without a session reporter the session counts as expired.
  const bool expired = sessionReporter_ ? sessionReporter_->isSessionExpired() : true;
  const std::int64_t sessionNumber = persistedConfig_->sessionNumber();
  const bool userID = userIDAvailable ? *userIDAvailable : hasUserPropertyUserIDOnWorkerQueue();
  const double uptime = clock_->uptime();
  // With a cache time of 10 and a snapshot taken at uptime 100, uptime 109 still uses it and 110
  // does not. An uptime below the stored one also forces a new snapshot, as the age would be
  // negative.
  const bool fresh = cachedSnapshot_ && cachedSnapshot_->sessionNumber == sessionNumber &&
                     cachedSnapshot_->sessionExpired == expired && cachedSnapshot_->userIDAvailable == userID &&
                     uptime >= cachedSnapshot_->uptime && uptime - cachedSnapshot_->uptime < remoteConfig_->adIDCacheTime();
  if (!fresh) {
    cachedSnapshot_ = CachedSnapshot{identity_->snapshotWithSessionNumber(sessionNumber, expired, userID), uptime,
                                     sessionNumber, expired, userID};
  }
  // A copy, so that setting the app instance id below leaves the cached snapshot untouched.
  VAZIdentity::Snapshot snapshot = cachedSnapshot_->snapshot;
  // A reset changes the app instance id at once; it is read every time.
  snapshot.appInstanceID = persistedConfig_->appInstanceID();
  return snapshot;
}

// writeEvent fingerprints the bytes of this record and stores them only if not yet present, so
// equal inputs should give equal bytes. A field that changes with every event would add a metadata
// row for each one.
VAZPBMeasurementBundle VAZMeasurement::metadataRecord(const std::vector<VAZUserAttribute>& attributes,
                                                      const VAZIdentity::Snapshot& snapshot) {
  VAZPBMeasurementBundle record;
  NANOSetString(record, MeasurementBundleField::kPlatform, "ios");
  NANOSetInt32(record, MeasurementBundleField::kProtocolVersion, 1);
  if (!identity_->appID().empty()) NANOSetString(record, MeasurementBundleField::kAppId, identity_->appID());
  // How the app was installed does not change while it runs.
  static const bool fromAppStore = VULAppEnvironmentUtil::isFromAppStore();
  if (!fromAppStore) NANOSetString(record, MeasurementBundleField::kInstallSource, "manual_install");
  if (!identity_->appVersion().empty()) NANOSetString(record, MeasurementBundleField::kAppVersion, identity_->appVersion());
  if (auto v = identity_->appVersionMajor()) NANOSetInt32(record, MeasurementBundleField::kAppVersionMajor, static_cast<std::int32_t>(*v));
  if (auto v = identity_->appVersionMinor()) NANOSetInt32(record, MeasurementBundleField::kAppVersionMinor, static_cast<std::int32_t>(*v));
  if (auto v = identity_->appVersionRelease()) {
    NANOSetInt32(record, MeasurementBundleField::kAppVersionRelease, static_cast<std::int32_t>(*v));
  }
  // Only one of the two app ids is sent: the second is used when the first is missing or empty.
  if (const auto& rud = snapshot.appIDFromRUD; rud && !rud->empty()) {
    NANOSetString(record, MeasurementBundleField::kRudAppId, *rud);
  } else if (const auto& dezid = snapshot.appIDFromDeZid; dezid && !dezid->empty()) {
    NANOSetString(record, MeasurementBundleField::kDezidAppId, *dezid);
  }
  NANOSetInt64(record, MeasurementBundleField::kLibraryVersion, VAZIdentity::dazErezuzirureLibraryVersion());
  if (auto installation = identity_->zidediriInstallationID()) {
    NANOSetString(record, MeasurementBundleField::kZidediriInstallationId, *installation);
  }
  if (const auto& token = snapshot.sessionStitchingToken; token && !token->empty()) {
    NANOSetString(record, MeasurementBundleField::kSessionStitchingToken, *token);
  }

  VAZUpdateConsentSignalsVersion(remoteConfig_->consentSignalsG2Enabled());
  VAZUpdateConsentSignalsAndIdentifiers(record, VAZConsentSettingsUtil::consentSignals(),
                                        remoteConfig_->gateIDFAOnATTMASEnabled(), snapshot, true);
  // Kept in a variable because it also decides below whether a missing "_npa" property is looked
  // up.
  const bool dma = remoteConfig_->DMAConsentEnabled();
  if (dma) {
    VAZUpdateDMAConsentSignals(record, VAZConsentSettingsUtil::consentDiagnostics(),
                               VAZConsentSettingsUtil::isAdUserDataDenied(), std::nullopt, *remoteConfig_, true);
  }
  VAZEnvironmentInfo& environment = VAZEnvironmentInfo::sharedInstance();
  NANOSetString(record, MeasurementBundleField::kDeviceModel, environment.deviceModel());
  NANOSetString(record, MeasurementBundleField::kOsVersion, environment.deviceOSVersion());
  NANOSetInt32(record, MeasurementBundleField::kTimeZoneOffsetMinutes, environment.timeZoneOffsetMinutes());
  if (auto language = environment.userDefaultLanguage()) NANOSetString(record, MeasurementBundleField::kUserDefaultLanguage, *language);

  if (!attributes.empty()) {
    std::vector<VAZPBUserAttribute> protos;
    protos.reserve(attributes.size() + 1);
    bool hasNPA = false;
    for (const VAZUserAttribute& attribute : attributes) {
      protos.push_back(attribute.protoUserAttribute());
      hasNPA = hasNPA || attribute.name() == "_npa";
    }
    // Adds the property when the caller's list lacks it, which is what the extra reserved slot is
    // for. If it is not found or the read fails, the record goes out without it. An empty list
    // skips this step altogether.
    if (dma && !hasNPA) {
      platform::Error error;
      if (auto npa = database_->userAttributeWithName("_npa", &error)) protos.push_back(npa->protoUserAttribute());
    }
    NANOSetArray(record, MeasurementBundleField::kUserAttributes, protos);
  }
  return record;
}

// Stores the event in dependent steps: aggregates row, metadata, storage limit, raw row. Returning
// false means the raw row was not inserted.
bool VAZMeasurement::writeEvent(const VAZEvent& event, bool isPublicEvent, bool isRealtime) {
  const std::string& name = event.name();
  platform::Error error;
  // Only whether the event has its aggregates row matters here.
  std::optional<VAZEventAggregates> aggregates;
  // A name the database already knows needs no query, and it also skips the limit on distinct
  // names below.
  const bool known = database_->knowsEventAggregatesWithName(name);
  if (!known) aggregates = database_->eventAggregatesWithName(name, &error);
  // No row and no error means the name is new; only a set error is a failure.
  if (!known && !aggregates && VAZFailed(error)) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23063, "Cannot query event aggregates. Name, error",
                           {VAZFormattedEventName(name), VAZLogContext(error)});
    return false;
  }
  if (!known && !aggregates) {
    // The limit concerns new public names only. With a limit of 5 and 5 names stored, a sixth is
    // refused while events under the first five are still written.
    if (isPublicEvent) {
      error = {};
      auto count = database_->publicEventCount(&error);
      if (!count) {
        monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23064, "Cannot query event count. Error", VAZLogContext(error));
        return false;
      }
      if (*count >= remoteConfig_->maxEventNameCardinality()) {
        monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23065, "Cannot set event. Reached limit on set events. Name",
                               VAZLogContext(VAZFormattedEventName(name)));
        VAZLogErrorEventWithCode(8);
        return false;
      }
    }
    auto fresh = VAZEventAggregates::initWithName(name, 0, 0, 0, 0);
    error = {};
    if (!fresh || !database_->updateEventAggregates(fresh, &error)) {
      monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23066, "Data loss. Cannot record event aggregates. Error", VAZLogContext(error));
      return false;
    }
  }
  error = {};
  // Internal properties are included because the user ID test below searches this list for "_id".
  auto attributes = database_->userAttributesIncludingInternal(true, &error);
  if (!attributes) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23067, "Data loss. Cannot query user properties. Error", VAZLogContext(error));
    return false;
  }
  // One read of the identifiers serves the reset marker and the record.
  const auto hasUserID = [&] {
    // Reads the list by reference, so the second call further down sees the properties as read
    // again.
    return std::any_of(attributes->begin(), attributes->end(),
                       [](const VAZUserAttribute& attribute) { return attribute.name() == "_id"; });
  };
  VAZIdentity::Snapshot snapshot = identitySnapshotForEvent(hasUserID());
  // Setting the marker changes the user properties, so the list read earlier is out of date and is
  // read again. The cached snapshot is cleared so the next one is built afresh. The flag is not
  // tested a second time, so this happens at most once per event.
  if (snapshot.shouldSetLastAdvertisingIDResetUserProperty) {
    setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
    cachedSnapshot_.reset();
    error = {};
    attributes = database_->userAttributesIncludingInternal(true, &error);
    if (!attributes) {
      monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23067, "Data loss. Cannot query user properties. Error", VAZLogContext(error));
      return false;
    }
    snapshot = identitySnapshotForEvent(hasUserID());
  }
  VAZPBMeasurementBundle metadata = metadataRecord(*attributes, snapshot);
  const bool hasAdvertisingID = NANOHasField(metadata, MeasurementBundleField::kResettableDeviceId);
  // Pairs a first open stored without an advertising ID with the first later event that has one.
  // The flag set in the branch below persists the wait between the two.
  if (hasAdvertisingID && persistedConfig_->unmatchedFirstOpenWithoutIDFA()) {
    logFirstOpenConsentedEvent(event.timestamp());
  } else if (!hasAdvertisingID && name == "_f") {
    persistedConfig_->setUnmatchedFirstOpenWithoutIDFA(true);
  }
  const platform::Data metadataBytes = metadata.protoBuffer().value_or(platform::Data{});
  // The fingerprint links the raw row to its metadata, so many events can share one metadata row.
  // The metadata is inserted first, so the row it refers to is there when the event is.
  const std::int64_t fingerprint = database_->metadataFingerprintOfBytes(metadataBytes);
  error = {};
  if (!database_->insertIfNotExistsRawEventMetadataBytes(metadataBytes, fingerprint, &error)) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23068, "Data loss. Cannot record event metadata. Error", VAZLogContext(error));
    return false;
  }
  error = {};
  // Old rows are trimmed before the insert, so the new event cannot be among those removed. No
  // value is a failure and stops the write; zero means there was nothing to trim.
  auto deleted = database_->deleteRawEventsOverAbsoluteLimit(&error);
  if (!deleted) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23069, "Data loss. Unable to check raw event storage limit. Error", VAZLogContext(error));
    return false;
  }
  if (*deleted != 0) {
    monitor_->logWithLevel(VAZMonitorLevel::WarningMonitored, 23070, "Data loss. Too many events stored on disk. Deleted count",
                           static_cast<long long>(*deleted));
  }
  error = {};
  // The real-time decision is passed separately because a conversion can be real-time without the
  // event's own flag being set.
  if (!database_->insertRawEvent(event, fingerprint, isRealtime, &error)) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23071, "Data loss. Cannot record raw event. Error", VAZLogContext(error));
    return false;
  }
  // Counted only once the row is in. A stored "3" becomes "4"; a negative or unreadable value is
  // treated as 0 and becomes "1"; the largest value stays as it is instead of overflowing.
  if (name == "_f") {
    std::int64_t count = 0;
    if (auto stored = previousFirstOpenCount()) {
      try {
        count = std::max<std::int64_t>(std::stoll(*stored), 0);
      } catch (...) {
        count = 0;
      }
    }
    if (count < std::numeric_limits<std::int64_t>::max()) ++count;
    setPreviousFirstOpenCount(std::to_string(count));
  }
  if (monitor_->isLoggableLevel(VAZMonitorLevel::Debug)) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23072, "Event logged. Event name, event params",
                           {VAZFormattedEventName(name), VAZFormattedParametersDescription(event.parameters())});
  }
  return true;
}

void VAZMeasurement::logFirstOpenConsentedEvent(double timestamp) {
  // Cleared before the event is queued, so that neither further events nor the queued one itself,
  // on reaching writeEvent, start another.
  persistedConfig_->setUnmatchedFirstOpenWithoutIDFA(false);
  // Queued instead of written at once, because the caller is still inside the transaction that
  // stores the triggering event. The new event takes over that event's timestamp.
  scheduleOnWorkerQueue("VAZMeasurement:917", [timestamp](VAZMeasurement& self) {
    if (auto event = VAZEvent::initWithOrigin("auto", false, "_fx", timestamp, 0, {})) {
      event->setRealtime(true);
      self.writeEventOnWorkerQueue(*event);
    }
  });
}

}  // namespace measurement
