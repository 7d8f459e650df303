#pragma once
// A user property that becomes active when its trigger event is logged
// within a time-out, stays active for a time to live, and carries the events
// to log when it triggers, times out or expires.

#include <optional>
#include <string>

#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/VAZValue.h"

namespace measurement {

struct VAZConditionalUserProperty {
  std::string name;
  std::string origin;
  std::optional<VAZValue> value;
  std::string triggerEventName;  // empty: none
  double triggerTimeout = 0;     // seconds after creation
  double timeToLive = 0;         // seconds after triggering
  std::optional<VAZEvent> triggeredEvent;
  std::optional<VAZEvent> timedOutEvent;
  std::optional<VAZEvent> expiredEvent;
  double creationTimestamp = 0;
  bool active = false;
  double triggeredTimestamp = 0;
};

}  // namespace measurement
