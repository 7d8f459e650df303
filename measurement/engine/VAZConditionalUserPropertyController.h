#pragma once
// Conditional user properties: user properties that other Zidediri
// libraries hand in through the analytics connector together with a
// condition. A record waits for its trigger event (or is active at once when
// it names none), stays active for its time to live, and brings its own
// events to log when it triggers, times out, expires or is cleared. Records
// live in the measurement database; their user properties are written and
// deleted with them, in one transaction, so a property never exists without
// the record that will expire it.
//
// There is no timer: time-outs and expiries are noticed whenever the event
// write path handles an event (processEventOnWorkerQueue).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/storage/VAZConditionalUserProperty.h"
#include "measurement/storage/VAZRecords.h"
#include "platform/foundation/Value.h"

namespace measurement {

class VAZMeasurement;
class VAZMonitor;

inline constexpr double VAZConditionalUserPropertyMinTriggerTimeout = 0.001;
inline constexpr double VAZConditionalUserPropertyMaxTriggerTimeout = 15552000;  // 180 days
inline constexpr double VAZConditionalUserPropertyMinTimeToLive = 0.001;
inline constexpr double VAZConditionalUserPropertyMaxTimeToLive = 15552000;
// How long a query waits for the worker queue.
inline constexpr double VAZConditionalUserPropertyQueryTimeout = 30;

// Validators of origin, name and value, then the time limits (logged:
// 11000, 11001). The first failure answers false.
bool VAZIsValidConditionalUserProperty(const VAZConditionalUserProperty& property, VAZMonitor& monitor);

class VAZConditionalUserPropertyController {
 public:
  // The centre whose worker queue and database the controller uses; null
  // while there is none.
  using CentreProvider = std::function<std::shared_ptr<VAZMeasurement>()>;

  // On the process's measurement centre.
  VAZConditionalUserPropertyController();
  explicit VAZConditionalUserPropertyController(CentreProvider centre,
                                                double queryTimeout = VAZConditionalUserPropertyQueryTimeout);
  // On one given centre (held weakly).
  static VAZConditionalUserPropertyController forCentre(std::weak_ptr<VAZMeasurement> centre);
  static VAZConditionalUserPropertyController& sharedInstance();

  // ---- any thread
  // Validates a copy named `name` and queues its storing, or its removal
  // when it has no value (its expired event is then the removal's event).
  void setConditionalUserProperty(const std::optional<VAZConditionalUserProperty>& property, const std::string& name);
  // Queues the removal of the named record, logging the clear event.
  void clearConditionalUserPropertyWithClearEvent(const std::optional<VAZEvent>& clearEvent, const std::string& name);
  // The stored records whose name starts with the prefix and whose origin
  // equals the given one (either may be absent). Waits for the worker queue
  // up to the query time-out; nullopt on a failure, while analytics is
  // disabled, after a time-out, and at once when called on the worker
  // queue itself (which could only wait for itself).
  std::optional<std::vector<VAZConditionalUserProperty>> conditionalUserPropertiesWithNamePrefix(
      const std::optional<platform::Value>& prefix, const std::optional<platform::Value>& origin);

  // ---- the worker queue
  void setConditionalUserPropertyOnWorkerQueue(const std::optional<VAZConditionalUserProperty>& property);
  void removeConditionalUserPropertyOnWorkerQueue(const std::optional<VAZConditionalUserProperty>& property);
  // Time-outs, expiries and triggers for one handled event, in one
  // transaction. Writes the timed-out and expired events and answers the
  // triggered ones (for the caller to write after the event itself);
  // nullopt when the transaction failed (nothing changed, nothing written).
  std::optional<std::vector<VAZEvent>> processEventOnWorkerQueue(const std::optional<VAZEvent>& event);
  // Steps of processEventOnWorkerQueue, inside its transaction.
  bool removeTimedOutCUPWithTimedOutEvents(std::vector<VAZEvent>& timedOutEvents);
  bool removeExpiredCUPWithExpiredEvents(std::vector<VAZEvent>& expiredEvents);
  std::optional<std::vector<VAZEvent>> updateConditionalUserPropertiesWithEventNameOnWorkerQueue(
      const std::string& eventName);

 private:
  // The centre of a step inside processEventOnWorkerQueue's transaction
  // (null without one or its database), after the worker-queue check.
  std::shared_ptr<VAZMeasurement> workerCentre(const char* methodName) const;

  CentreProvider centre_;
  double queryTimeout_;
};

// The names the connector knows them by.
using VOZORazadivuvezIvarOdevevoz = VAZConditionalUserProperty;
using VOZORazadivuvezIvarOdevevozController = VAZConditionalUserPropertyController;

}  // namespace measurement
