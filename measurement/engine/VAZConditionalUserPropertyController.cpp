// Conditional user properties: validation at the door, storing, removal,
// time-outs, expiries and triggers on the worker queue.
#include "measurement/engine/VAZConditionalUserPropertyController.h"

#include <cmath>

#include "measurement/engine/VAZBoundedWait.h"
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/storage/VAZDataTypeValidator.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "measurement/storage/VAZScheduler.h"
#include "platform/foundation/Log.h"

namespace measurement {
namespace {

using platform::Error;
using platform::Value;

// Log lines show this formatted name, while the database calls use the raw one.
std::string formattedName(const VAZConditionalUserProperty& property) {
  return VAZFormattedUserPropertyName(property.name);
}

// The event a record carries, as the controller logs it: the record's
// origin, not public, the given time, no previous time.
std::optional<VAZEvent> eventToLog(const std::optional<VAZEvent>& configured, const std::string& origin,
                                   double timestamp) {
  // A record may leave any of its events unset; the callers then log nothing for that outcome.
  if (!configured) return std::nullopt;
  return VAZEvent::initWithOrigin(origin, false, configured->name(), timestamp, 0,
                                  VAZRawParametersFromParameters(configured->parameters()));
}

// Both bounds are included. NaN fails either comparison and is therefore refused.
bool withinLimits(double value, double min, double max) { return value >= min && value <= max; }

// The worker-queue operations need a running, enabled centre with its
// database.
bool usable(const std::shared_ptr<VAZMeasurement>& centre) {
  // The null test has to come first, since callers pass whatever the centre lookup returned.
  return centre && centre->isEnabled() && centre->database();
}

// Writes the record's user property (set time `setTime`); false with the
// error when it cannot be stored.
bool writeUserProperty(VAZDatabase& database, const VAZConditionalUserProperty& property, double setTime,
                       Error* error) {
  // The value is optional in a record because a request without one means removal. Such a record
  // cannot be activated, so reaching this point without a value is an error.
  if (!property.value) {
    VAZSetError(error, 1, "Conditional user property has no value");
    return false;
  }
  auto attribute = VAZUserAttribute::initWithOrigin(property.origin, property.name, *property.value, setTime);
  if (!attribute) {
    VAZSetError(error, 1, "Conditional user property is not a valid user property");
    return false;
  }
  return database.updateUserAttribute(attribute, error);
}

}  // namespace

bool VAZIsValidConditionalUserProperty(const VAZConditionalUserProperty& property, VAZMonitor& monitor) {
  using V = VAZDataTypeValidator;
  if (!V::isValidConditionalUserPropertyOrigin(Value(property.origin))) return false;
  if (!V::isValidConditionalUserPropertyName(Value(property.name))) return false;
  // A missing value passes, because setConditionalUserProperty turns a property without a value
  // into a removal.
  if (property.value && !V::isValidConditionalUserPropertyValue(*property.value)) return false;
  // The time-out and time to live limits apply to removals as well, since this check runs before
  // the two kinds of request are told apart.
  if (!withinLimits(property.triggerTimeout, VAZConditionalUserPropertyMinTriggerTimeout,
                    VAZConditionalUserPropertyMaxTriggerTimeout)) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorSilent, 11000, "Invalid conditional user property trigger timeout",
                         VAZLogContext(property.triggerTimeout));
    return false;
  }
  if (!withinLimits(property.timeToLive, VAZConditionalUserPropertyMinTimeToLive,
                    VAZConditionalUserPropertyMaxTimeToLive)) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorSilent, 11001, "Invalid conditional user property time to live",
                         VAZLogContext(property.timeToLive));
    return false;
  }
  return true;
}

// ---- creation

VAZConditionalUserPropertyController::VAZConditionalUserPropertyController()
    : VAZConditionalUserPropertyController([]() -> std::shared_ptr<VAZMeasurement> {
        // Asking first whether the shared centre exists lets the lookup answer null when there is
        // none, which the operations below treat as analytics being disabled or simply as nothing
        // to do.
        return VAZMeasurement::hasSharedInstance() ? VAZMeasurement::sharedInstance() : nullptr;
      }) {}

// The controller keeps the lookup, not the centre. Each operation calls it afresh and holds the
// result only for its own duration.
VAZConditionalUserPropertyController::VAZConditionalUserPropertyController(CentreProvider centre, double queryTimeout)
    : centre_(std::move(centre)), queryTimeout_(queryTimeout) {}

VAZConditionalUserPropertyController VAZConditionalUserPropertyController::forCentre(
    std::weak_ptr<VAZMeasurement> centre) {
  // The weak pointer keeps a controller from prolonging the life of its centre; once the centre is
  // gone, lock() gives null and the operations return early.
  return VAZConditionalUserPropertyController([centre = std::move(centre)] { return centre.lock(); });
}

VAZConditionalUserPropertyController& VAZConditionalUserPropertyController::sharedInstance() {
  // Allocated once and not deleted, so it remains usable while other static objects are being
  // destroyed at exit.
  static VAZConditionalUserPropertyController* shared = new VAZConditionalUserPropertyController();
  return *shared;
}

// ---- any thread

void VAZConditionalUserPropertyController::setConditionalUserProperty(
    const std::optional<VAZConditionalUserProperty>& property, const std::string& name) {
  // Validation runs on the calling thread and only the storing is queued. The centre is tested
  // after validation, so an invalid property is reported as invalid even when analytics is
  // disabled.
  auto centre = centre_();
  VAZMonitor& monitor = centre ? centre->monitor() : *VAZMeasurementLocator::monitor();
  if (!property) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorSilent, 11002, "Cannot set nil conditional user property");
    return;
  }
  VAZConditionalUserProperty copy = *property;
  // The `name` argument replaces the name inside the property, and does so before validation, so
  // the name that is checked is the name that is stored.
  copy.name = name;
  if (!VAZIsValidConditionalUserProperty(copy, monitor)) return;
  if (!centre) {
    monitor.logWithLevel(VAZMonitorLevel::Warning, 11007, "Cannot set conditional user property. Analytics is disabled");
    return;
  }
  // Creation time is taken when the caller asks, not when the block runs, so a busy worker queue
  // does not shift it. For a property without a trigger it also becomes the activation time.
  copy.creationTimestamp = centre->now();
  // The block owns a copy of the property and builds a controller for the centre that runs it. It
  // does not capture `this`, so it does not depend on the calling controller still existing.
  centre->scheduleOnWorkerQueue("VAZConditionalUserPropertyController:88", [copy](VAZMeasurement& self) {
    auto controller = forCentre(self.weak_from_this());
    if (copy.value) {
      controller.setConditionalUserPropertyOnWorkerQueue(copy);
    } else {
      controller.removeConditionalUserPropertyOnWorkerQueue(copy);
    }
  });
}

void VAZConditionalUserPropertyController::clearConditionalUserPropertyWithClearEvent(
    const std::optional<VAZEvent>& clearEvent, const std::string& name) {
  // An invalid name ends the request here, before the centre is looked up.
  if (!VAZDataTypeValidator::isValidConditionalUserPropertyName(Value(name))) return;
  auto centre = centre_();
  if (!centre) {
    VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::Warning, 11015,
                                                   "Cannot remove conditional user property. Analytics is disabled");
    return;
  }
  VAZConditionalUserProperty removal;
  removal.name = name;
  // The clear event takes the expired event's place because the removal step logs that field of
  // the request. The expired event configured in the stored record is not used for an explicit
  // removal.
  removal.expiredEvent = clearEvent;
  // This origin only appears in the removal's log messages; the logged event gets the origin of
  // the stored record.
  if (clearEvent) removal.origin = clearEvent->origin();
  centre->scheduleOnWorkerQueue("VAZConditionalUserPropertyController:113", [removal](VAZMeasurement& self) {
    forCentre(self.weak_from_this()).removeConditionalUserPropertyOnWorkerQueue(removal);
  });
}

std::optional<std::vector<VAZConditionalUserProperty>>
VAZConditionalUserPropertyController::conditionalUserPropertiesWithNamePrefix(
    const std::optional<Value>& prefix, const std::optional<Value>& origin) {
  auto centre = centre_();
  VAZMonitor& monitor = centre ? centre->monitor() : *VAZMeasurementLocator::monitor();
  // nullopt means the question could not be answered: a wrong type, no centre, a call from the
  // worker queue, a time-out or a failed query. Callers can tell that apart from an empty list.
  if (prefix && !prefix->isString()) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorSilent, 11003, "Cannot query for conditional user properties. Name prefix is not a string. Class",
                         VAZLogContext(*prefix));
    return std::nullopt;
  }
  if (origin && !origin->isString()) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorSilent, 11004, "Cannot query for conditional user properties. Origin is not a string. Class",
                         VAZLogContext(*origin));
    return std::nullopt;
  }
  if (!centre) {
    monitor.logWithLevel(VAZMonitorLevel::Warning, 11005, "Cannot query for conditional user properties. Analytics is disabled");
    return std::nullopt;
  }
  const std::string blockID = "VAZConditionalUserPropertyController:161";
  if (centre->scheduler()->workerQueue().isCurrent()) {
    // The block could only run after this call returned: refuse at once
    // rather than hold the worker queue for the whole time-out.
    monitor.logWithLevel(VAZMonitorLevel::WarningMonitored, 30004,
                         platform::format("Synchronous task failed. Block ID=%s", blockID.c_str()));
    return std::nullopt;
  }
  // A missing prefix or origin reaches the database as an empty string, the same as one given
  // empty.
  const std::string prefixText = prefix ? *prefix->asString() : std::string();
  const std::string originText = origin ? *origin->asString() : std::string();
  // Shared with the block, which may run after an abandoned wait.
  struct Answer {
    std::optional<std::vector<VAZConditionalUserProperty>> properties;
    Error error;
  };
  auto answer = std::make_shared<Answer>();
  // The block takes a copy that shares the signal, which is why signal() can be const and be
  // called from a lambda that is not mutable.
  VAZBoundedWait done;
  centre->scheduleOnWorkerQueue(blockID, [answer, done, prefixText, originText](VAZMeasurement& self) {
    // The centre is tested again here because it may have been disabled between queueing the block
    // and running it.
    if (!usable(self.shared_from_this())) {
      self.monitor().logWithLevel(VAZMonitorLevel::Warning, 11005, "Cannot query for conditional user properties. Analytics is disabled");
    } else {
      Error error;
      auto properties = self.database()->conditionalUserPropertiesWithPrefix(prefixText, originText, &error);
      // Written before the signal; read only after it.
      answer->properties = std::move(properties);
      answer->error = error;
    }
    // Signalled on both branches, so a disabled centre releases the caller at once instead of
    // after the full time-out.
    done.signal();
  });
  // After a time-out `answer` must not be touched: the block may still be about to write it, and
  // only the signal orders its writes before the reads below.
  if (!done.waitForSeconds(queryTimeout_)) return std::nullopt;
  // No properties and no error is the disabled case, which the block has already logged.
  if (!answer->properties && VAZFailed(answer->error)) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorSilent, 11006, "Cannot query for conditional user properties. Name prefix, origin, error",
                         {prefixText, originText, VAZLogContext(answer->error)});
  }
  return answer->properties;
}

// ---- the worker queue: storing and removal

void VAZConditionalUserPropertyController::setConditionalUserPropertyOnWorkerQueue(
    const std::optional<VAZConditionalUserProperty>& property) {
  auto centre = centre_();
  if (!centre) return;
  VAZMonitor& monitor = centre->monitor();
  VAZScheduler::checkOnBackgroundThreadWithMethodName("setConditionalUserPropertyOnWorkerQueue", &monitor);
  if (!usable(centre)) {
    monitor.logWithLevel(VAZMonitorLevel::Warning, 11007, "Cannot set conditional user property. Analytics is disabled");
    return;
  }
  if (!property) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorSilent, 11008, "Cannot set nil conditional user property on worker queue");
    return;
  }
  VAZDatabase& database = *centre->database();
  // A working copy: the transaction below merges stored trigger data into it and may activate it,
  // while the caller's property stays unchanged.
  VAZConditionalUserProperty p = *property;
  std::optional<VAZEvent> triggeredEvent;
  // Reading the stored record, writing the user property and saving the record form one
  // transaction. Returning false undoes them all, so a record cannot be saved as active without
  // its user property, or the other way round. The event to log is only noted inside and written
  // after the commit.
  const bool committed = database.performTransaction([&] {
    triggeredEvent.reset();
    Error error;
    auto stored = database.conditionalUserPropertyWithName(p.name, &error);
    // No record and no error simply means that the name is new. Only an error stops the operation,
    // because going on could overwrite an active record without noticing it.
    if (!stored && VAZFailed(error)) {
      monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 11009, "Cannot query conditional user property. Name, origin, error",
                           {formattedName(p), p.origin, VAZLogContext(error)});
      return false;
    }
    bool replacesActive = false;
    if (stored) {
      // A different origin is reported but not refused. If the stored record is still waiting, the
      // new origin replaces it; if it is active, the stored origin is kept below.
      if (stored->origin != p.origin) {
        monitor.logWithLevel(VAZMonitorLevel::WarningSilent, 11010, "Updating a conditional user property with different origin. Name, origin, saved origin",
                             {formattedName(p), p.origin, stored->origin});
      }
      if (stored->active) {
        // The new record takes over the trigger data and stays active; its
        // value, time to live and later events are its own.
        p.origin = stored->origin;
        p.creationTimestamp = stored->creationTimestamp;
        p.triggerEventName = stored->triggerEventName;
        p.triggeredEvent = stored->triggeredEvent;
        p.triggerTimeout = stored->triggerTimeout;
        // A record activated at 100 and replaced at 160 with a new time to live keeps 100 as its
        // triggered time, so replacing it does not pass for a new activation.
        p.triggeredTimestamp = stored->triggeredTimestamp;
        p.active = true;
        replacesActive = true;
      }
    }
    bool activatedNow = false;
    // Without a trigger event there is nothing to wait for, so the property becomes active at
    // once. Created at 500, it gets 500 as its triggered time, as the set time of its user
    // property and as the time of its triggered event. A replacement skips this, because its
    // activation time was taken over above.
    if (!replacesActive && p.triggerEventName.empty()) {
      p.active = true;
      p.triggeredTimestamp = p.creationTimestamp;
      activatedNow = true;
    }
    if (p.active) {
      // An active record's value is its user property, so a replacement's
      // new value reaches it too.
      error = {};
      if (!writeUserProperty(database, p, p.triggeredTimestamp, &error)) {
        monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 11011, "Cannot update user property from conditional user property. Name, origin, error",
                             {formattedName(p), p.origin, VAZLogContext(error)});
        return false;
      }
      monitor.logWithLevel(VAZMonitorLevel::Debug, 11012, "User property updated. Name, origin", {formattedName(p), p.origin});
      // Only a fresh activation logs the triggered event; giving an active record a new value does
      // not log it again.
      if (activatedNow) triggeredEvent = eventToLog(p.triggeredEvent, p.origin, p.triggeredTimestamp);
    }
    error = {};
    if (!database.updateConditionalUserProperty(p, &error)) {
      // Rolled back: the user property written above goes with it.
      monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 11014, "Cannot insert user property from conditional user property. Name, origin, error",
                           {formattedName(p), p.origin, VAZLogContext(error)});
      return false;
    }
    monitor.logWithLevel(VAZMonitorLevel::Debug, 11013, "Conditional user property added. Name, origin", {formattedName(p), p.origin});
    return true;
  });
  // Written after the commit, so a rolled back change leaves no event behind.
  if (committed && triggeredEvent) centre->writeEventOnWorkerQueue(*triggeredEvent);
}

void VAZConditionalUserPropertyController::removeConditionalUserPropertyOnWorkerQueue(
    const std::optional<VAZConditionalUserProperty>& property) {
  auto centre = centre_();
  if (!centre) return;
  VAZMonitor& monitor = centre->monitor();
  VAZScheduler::checkOnBackgroundThreadWithMethodName("removeConditionalUserPropertyOnWorkerQueue:", &monitor);
  if (!usable(centre)) {
    monitor.logWithLevel(VAZMonitorLevel::Warning, 11015, "Cannot remove conditional user property. Analytics is disabled");
    return;
  }
  if (!property) {
    monitor.logWithLevel(VAZMonitorLevel::Error, 11016, "Cannot remove nil conditional user property on worker queue");
    return;
  }
  VAZDatabase& database = *centre->database();
  // A reference is enough here, since the transaction has finished before this method returns and
  // the request is not modified.
  const VAZConditionalUserProperty& r = *property;
  std::optional<VAZEvent> removalEvent;
  const bool committed = database.performTransaction([&] {
    removalEvent.reset();
    Error error;
    auto stored = database.conditionalUserPropertyWithName(r.name, &error);
    if (!stored && VAZFailed(error)) {
      monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 11017, "Cannot query conditional user property to remove. Name, origin, error",
                           {formattedName(r), r.origin, VAZLogContext(error)});
      return false;
    }
    // A missing record is a warning and not a failure: the transaction commits with nothing
    // changed, and no removal event is logged because none was noted.
    if (!stored) {
      monitor.logWithLevel(VAZMonitorLevel::WarningMonitored, 11018, "Cannot remove nonexistent conditional user property. Name, origin",
                           {formattedName(r), r.origin});
      return true;
    }
    error = {};
    if (!database.deleteConditionalUserPropertyWithName(r.name, &error)) {
      monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 11019, "Cannot delete conditional user property. Name, origin, error",
                           {formattedName(r), r.origin, VAZLogContext(error)});
      return false;
    }
    // Only an active record has written its user property. For one still waiting, a user property
    // with the same name was set some other way and must stay.
    if (stored->active) {
      error = {};
      if (!database.deleteUserAttributeWithName(r.name, &error)) {
        monitor.logWithLevel(
            VAZMonitorLevel::ErrorMonitored, 11020, "Cannot remove conditional user property. Failed to delete the user property. Name, origin, error",
            {formattedName(r), r.origin, VAZLogContext(error)});
        return false;
      }
    }
    // The event comes from the request, but the origin comes from the stored record, so the logged
    // event is attributed to whoever set the property.
    removalEvent = eventToLog(r.expiredEvent, stored->origin, centre->now());
    return true;
  });
  if (committed && removalEvent) centre->writeEventOnWorkerQueue(*removalEvent);
}

// ---- the worker queue: one handled event

std::shared_ptr<VAZMeasurement> VAZConditionalUserPropertyController::workerCentre(const char* methodName) const {
  auto centre = centre_();
  // Null covers both a missing centre and one without a database. The three steps below turn it
  // into a failure, which makes processEventOnWorkerQueue roll back.
  if (!centre || !centre->database()) return nullptr;
  VAZScheduler::checkOnBackgroundThreadWithMethodName(methodName, &centre->monitor());
  return centre;
}

std::optional<std::vector<VAZEvent>> VAZConditionalUserPropertyController::processEventOnWorkerQueue(
    const std::optional<VAZEvent>& event) {
  // Handles one event in three steps within a single transaction. Events of timed out and expired
  // records are written here, while those of triggered records are returned to the caller. nullopt
  // stands for a failure.
  auto centre = centre_();
  if (!centre) return std::nullopt;
  VAZMonitor& monitor = centre->monitor();
  VAZScheduler::checkOnBackgroundThreadWithMethodName("processEventOnWorkerQueue:", &monitor);
  if (!event) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorSilent, 10000, "Cannot process nil event for conditional user property");
    return std::nullopt;
  }
  if (!centre->database()) return std::nullopt;
  // With no conditional user property stored there is nothing to time out,
  // expire or trigger: the event costs no transaction.
  if (!event->name().empty() && centre->database()->hasNoConditionalUserProperties()) {
    // An empty list says that the event was handled and triggered nothing; nullopt would report a
    // failure.
    return std::vector<VAZEvent>{};
  }
  std::vector<VAZEvent> timedOut;
  std::vector<VAZEvent> expired;
  std::optional<std::vector<VAZEvent>> triggered;
  const bool committed = centre->database()->performTransaction([&] {
    timedOut.clear();
    expired.clear();
    triggered.reset();
    // The order matters: a record deleted as timed out can no longer be triggered by this same
    // event, and expiry is checked before the event activates further records.
    if (!removeTimedOutCUPWithTimedOutEvents(timedOut)) return false;
    if (!removeExpiredCUPWithExpiredEvents(expired)) return false;
    triggered = updateConditionalUserPropertiesWithEventNameOnWorkerQueue(event->name());
    // An empty list still commits, because the deletions of the first two steps must be kept. Only
    // a missing list rolls back.
    return triggered.has_value();
  });
  // After a rollback the deleted records are back in the database, so the events collected for
  // them are dropped. Logging them now would repeat them when the records are found again.
  if (!committed) return std::nullopt;
  for (const VAZEvent& logged : timedOut) centre->writeEventOnWorkerQueue(logged);
  for (const VAZEvent& logged : expired) centre->writeEventOnWorkerQueue(logged);
  return triggered;
}

bool VAZConditionalUserPropertyController::removeTimedOutCUPWithTimedOutEvents(std::vector<VAZEvent>& timedOutEvents) {
  auto centre = workerCentre("removeTimedOutCUPWithTimedOutEvents:");
  if (!centre) return false;
  VAZMonitor& monitor = centre->monitor();
  VAZDatabase& database = *centre->database();
  Error error;
  auto records = database.timedOutConditionalUserPropertiesWithError(&error);
  // A missing list is a failed query; an empty one skips the loop and counts as success.
  if (!records) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 10001, "Cannot fetch timed out conditional user properties. Error", VAZLogContext(error));
    return false;
  }
  for (const VAZConditionalUserProperty& record : *records) {
    monitor.logWithLevel(VAZMonitorLevel::Debug, 10002, "Conditional user property has timed out. Name", VAZLogContext(formattedName(record)));
    error = {};
    // Unlike expiry below, this leaves user attributes alone, because a record that times out
    // while waiting for its trigger has not written one.
    if (!database.deleteConditionalUserPropertyWithName(record.name, &error)) {
      monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 10003, "Cannot delete timed out condition user property. Name, error",
                           {formattedName(record), VAZLogContext(error)});
      // Earlier deletions are not undone here. That is left to the caller's transaction, so this
      // step must run inside one.
      return false;
    }
    // The event carries the time of this pass, not the moment the time-out was reached, which may
    // lie well before it.
    if (auto logged = eventToLog(record.timedOutEvent, record.origin, centre->now())) {
      timedOutEvents.push_back(std::move(*logged));
    }
  }
  return true;
}

bool VAZConditionalUserPropertyController::removeExpiredCUPWithExpiredEvents(std::vector<VAZEvent>& expiredEvents) {
  auto centre = workerCentre("removeExpiredCUPWithExpiredEvents:");
  if (!centre) return false;
  VAZMonitor& monitor = centre->monitor();
  VAZDatabase& database = *centre->database();
  Error error;
  auto records = database.expiredConditionalUserPropertiesWithError(&error);
  if (!records) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 10004, "Cannot fetch expired conditional user properties. Error", VAZLogContext(error));
    return false;
  }
  for (const VAZConditionalUserProperty& record : *records) {
    monitor.logWithLevel(VAZMonitorLevel::Debug, 10005, "Conditional user property has expired. Name, expired event",
                         {formattedName(record),
                          record.expiredEvent ? VAZFormattedEventName(record.expiredEvent->name()) : std::string()});
    error = {};
    // An expired record was active, so its user property goes along with it. If either deletion
    // fails, the caller's transaction restores both.
    if (!database.deleteUserAttributeWithName(record.name, &error)) {
      monitor.logWithLevel(
          VAZMonitorLevel::ErrorMonitored, 10006, "Cannot remove conditional user property. Failed to delete the user property. Name, origin, error",
          {formattedName(record), record.origin, VAZLogContext(error)});
      return false;
    }
    error = {};
    if (!database.deleteConditionalUserPropertyWithName(record.name, &error)) {
      monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 10007, "Cannot delete expired condition user property. Name, error",
                           {formattedName(record), VAZLogContext(error)});
      return false;
    }
    if (auto logged = eventToLog(record.expiredEvent, record.origin, centre->now())) {
      expiredEvents.push_back(std::move(*logged));
    }
  }
  return true;
}

std::optional<std::vector<VAZEvent>>
VAZConditionalUserPropertyController::updateConditionalUserPropertiesWithEventNameOnWorkerQueue(
    const std::string& eventName) {
  auto centre = workerCentre("updateConditionalUserPropertiesBasedOnEventNameOnWorkerQueue:");
  if (!centre) return std::nullopt;
  VAZMonitor& monitor = centre->monitor();
  VAZDatabase& database = *centre->database();
  Error error;
  auto records = database.triggeredConditionalUserPropertiesWithEventName(eventName, &error);
  if (!records) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 10008, "Cannot fetch triggering conditional user properties. Event name, error",
                         {VAZFormattedEventName(eventName), VAZLogContext(error)});
    return std::nullopt;
  }
  std::vector<VAZEvent> triggeredEvents;
  // Taken by value because the record is changed and saved back below.
  for (VAZConditionalUserProperty record : *records) {
    // One reading serves the user property's set time, the triggered event and the record's
    // triggered time. If it is 1000, all three say 1000, even when the writes take a while.
    const double now = centre->now();
    error = {};
    // One record that cannot be written ends the whole pass, including for records already handled
    // in this loop; a record without a value fails here too.
    if (!writeUserProperty(database, record, now, &error)) {
      // The caller's transaction rolls back: the record keeps waiting and
      // its triggered event is not logged.
      monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 10009, "Cannot update user property from conditional user property. Name, origin, error",
                           {formattedName(record), record.origin, VAZLogContext(error)});
      return std::nullopt;
    }
    monitor.logWithLevel(VAZMonitorLevel::Debug, 10010, "User property updated. Name, origin, value",
                         {formattedName(record), record.origin,
                          record.value ? record.value->description() : std::string()});
    if (auto logged = eventToLog(record.triggeredEvent, record.origin, now)) triggeredEvents.push_back(std::move(*logged));
    // From here on the record counts as active, so a later set with the same name takes over this
    // triggered time instead of waiting for the trigger again.
    record.active = true;
    record.triggeredTimestamp = now;
    error = {};
    if (!database.updateConditionalUserProperty(record, &error)) {
      monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 10011, "Cannot update conditional user property. Name, origin, error",
                           {formattedName(record), record.origin, VAZLogContext(error)});
      return std::nullopt;
    }
  }
  // The events are in the order of the fetched records, and the list is empty when none matched.
  // They are not written here, since the surrounding transaction may still fail to commit.
  return triggeredEvents;
}

}  // namespace measurement
