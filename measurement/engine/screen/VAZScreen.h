#pragma once
// One screen instance the user looks at: the name the application gave it
// (none for screens found automatically), its screen class and a 64-bit
// instance id, with how it came to be (set by the older manual call, or
// tracked from a "screen_view" event the application logged, with that
// event's time). Screens are shared by pointer: a view controller keeps its
// screen across appearances, and "the same screen" means the same object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace measurement {

class VAZScreen {
 public:
  VAZScreen(std::optional<std::string> name, std::optional<std::string> className, std::int64_t instanceID)
      : name(std::move(name)), className(std::move(className)), instanceID(instanceID) {}

  // A copy carries the name, the class and the instance id only.
  std::shared_ptr<VAZScreen> copy() const { return std::make_shared<VAZScreen>(name, className, instanceID); }

  std::optional<std::string> name;
  std::optional<std::string> className;
  std::int64_t instanceID = 0;
  bool isManuallySet = false;      // made by setScreenName
  bool isManuallyTracked = false;  // made from an application's "screen_view"
  double eventTimestamp = 0;       // that event's time (manually tracked screens)
};

// The screen's event parameters: "_si" (instance id), "_sc" (class) and
// "_sn" (name). A missing or empty class is logged (31014); a class the
// validator refuses is logged (31015) and ends the parameters after "_si";
// a name is added when the validator accepts it.
platform::Dictionary VAZScreenParameters(const VAZScreen& screen);

}  // namespace measurement
