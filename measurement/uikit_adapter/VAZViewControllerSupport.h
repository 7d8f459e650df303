#pragma once
// What a screen is made of on the toolkit's side: the class name of a view
// controller as a screen class, and whether a view controller may be a
// screen at all.

#include <optional>
#include <string>

namespace platform::uikit {
class ViewController;
class Window;
}  // namespace platform::uikit

namespace measurement {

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
