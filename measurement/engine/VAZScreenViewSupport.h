#pragma once
// What the screen-view reporter asks of the application and its view
// controllers: whether automatic screen reporting is on (the Info.plist
// switch), the class name of a view controller as a screen class, and
// whether a view controller may be a screen at all.

#include <optional>
#include <string>

#include "platform/foundation/Sandbox.h"

namespace platform::uikit {
class ViewController;
class Window;
}  // namespace platform::uikit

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

// The name of the view controller's class, its namespaces written as the
// module prefix ("platform.uikit.NavigationController"), and the name of
// its superclass when it has exactly one.
std::string VAZClassNameOfViewController(const platform::uikit::ViewController& viewController);
std::optional<std::string> VAZSuperclassNameOfViewController(const platform::uikit::ViewController& viewController);
// Classes of the platform layer are the system's; every other class is the
// application's own.
bool VAZIsSystemViewControllerClass(const platform::uikit::ViewController& viewController);

// A view controller may be a screen when its view is loaded and inside the
// key window; a system controller whose class or superclass (without module
// prefix) begins with "_" never is.
bool VAZShouldSetAsDefaultScreenClass(platform::uikit::ViewController& viewController,
                                      const platform::uikit::Window* keyWindow);

}  // namespace measurement
