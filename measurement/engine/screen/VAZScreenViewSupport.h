#pragma once
// What the screen-view reporter asks of the application: whether automatic
// screen reporting is on (the Info.plist switch), and a class name as a
// screen class. What it asks of view controllers is the walk's
// (VAZViewControllerWalk.h).

#include <string>

#include "platform/foundation/Sandbox.h"

namespace measurement {

inline constexpr const char* kVAZScreenReportingEnabledKey = "ZidediriScreenReportingEnabled";
inline constexpr const char* kVAZAutomaticScreenReportingEnabledKey = "ZidediriAutomaticScreenReportingEnabled";

// On unless the Info.plist says otherwise: "ZidediriScreenReportingEnabled",
// or when it is absent "ZidediriAutomaticScreenReportingEnabled", read as a
// boolean when it is a number; any other value, or no key, means on.
bool VAZIsScreenReportingEnabled(const platform::Bundle& bundle = platform::Bundle::main());

// The class's name after its last "." when there is a "." that is not the
// last character; else the whole name.
std::string VAZUnprefixedClassName(const std::string& name);

}  // namespace measurement
