#pragma once
// What the screen-view reporter asks of the application's view controllers
// and windows. The engine knows them by name only: reading a controller's
// class, walking the key window's controllers and hearing of appearances
// are the toolkit's business, done by a walk that a library above the
// engine installs (VAZScreenViewAdapter::install()). Until one is
// installed no view controller is followed, as in a program without
// windows.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::uikit {
class ViewController;
class Window;
}  // namespace platform::uikit

namespace measurement {

class VAZScreen;

class VAZViewControllerWalk {
 public:
  using ViewController = platform::uikit::ViewController;
  using Window = platform::uikit::Window;
  // The view controllers that appeared in one window, oldest first.
  using Stack = std::vector<std::weak_ptr<ViewController>>;
  // The screen the reporter keeps for a view controller, if any.
  using ScreenOf = std::function<std::shared_ptr<VAZScreen>(const ViewController&)>;
  using AppearanceHandler = std::function<void(ViewController&)>;

  virtual ~VAZViewControllerWalk() = default;

  // The view controller as its owner shares it (empty when it is not owned
  // by a shared pointer).
  virtual std::weak_ptr<ViewController> weakReferenceTo(const ViewController& viewController) const = 0;
  // The name of its class with the module prefix ("platform.uikit.NavigationController").
  virtual std::string classNameOfViewController(const ViewController& viewController) const = 0;
  // Whether it may be a screen of the key window.
  virtual bool shouldSetAsDefaultScreenClass(ViewController& viewController, const Window* keyWindow) const = 0;
  virtual std::shared_ptr<ViewController> rootViewControllerOfWindow(const Window& window) const = 0;
  // The controller of the stack that shows the screen now: one the
  // application named a screen for wins, else what the window shows.
  virtual std::shared_ptr<ViewController> currentViewControllerInStack(Stack& stack, const ScreenOf& screenOf) const = 0;
  // From now on, every view controller that appears or disappears.
  virtual void observeAppearances(AppearanceHandler didAppear, AppearanceHandler didDisappear) = 0;
};

// Drops the view controllers that are gone.
inline void VAZCompactStack(VAZViewControllerWalk::Stack& stack) {
  stack.erase(std::remove_if(stack.begin(), stack.end(), [](const auto& entry) { return entry.expired(); }),
              stack.end());
}

}  // namespace measurement
