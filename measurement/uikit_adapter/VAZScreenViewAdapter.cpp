/*
 * Gives the screen-view reporter its view of the toolkit's controllers: references, class names, a
 * window's root, the controller now showing, and appearance events. install hands one adapter to
 * the reporter, and the questions about classes go on to the VAZViewControllerSupport helpers. The
 * current controller is searched in a stack of weak entries from back to front, with descend
 * following containers down when an entry has no screen of its own. Appearance handlers are
 * wrapped in a hook that is registered with ViewController.
 */
#include "measurement/uikit_adapter/VAZScreenViewAdapter.h"

#include <mutex>

#include "measurement/engine/screen/VAZScreen.h"
#include "measurement/engine/screen/VAZScreenViewReporter.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/uikit_adapter/VAZViewControllerSupport.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace measurement {
namespace {

using platform::uikit::NavigationController;
using platform::uikit::ViewController;

// The loaded check comes first, so view() is never asked of a controller whose view is not loaded.
bool viewIsInWindow(ViewController& viewController) {
  return viewController.isViewLoaded() && viewController.view()->window() != nullptr;
}

// The controller a container shows (a navigation controller's visible one),
// followed down while the result is itself a container; a plain controller
// gives what it presents, itself while it is being presented, else the
// result so far.
std::shared_ptr<ViewController> descend(const std::shared_ptr<ViewController>& from) {
  std::shared_ptr<ViewController> result;
  std::shared_ptr<ViewController> current = from;
  // The cap of 64 steps ends the walk even if containers lead back to one another.
  for (int guard = 0; current && guard < 64; ++guard) {
    if (auto* navigation = dynamic_cast<NavigationController*>(current.get())) {
      // What is presented covers the stack, so it wins over the top controller. If both are null,
      // the result becomes null and the walk ends with nothing.
      result = navigation->presentedViewController() ? navigation->presentedViewController()
                                                      : navigation->topViewController();
    } else if (auto presented = current->presentedViewController()) {
      result = presented;
    } else if (current->isBeingPresented()) {
      result = current;
    }
    // Only a navigation controller is followed further. One whose top is a second one showing a
    // plain controller gives that plain controller after two passes; what the plain one presents
    // is not looked at.
    if (!result || !dynamic_cast<NavigationController*>(result.get())) break;
    current = result;
  }
  return result;
}

// Tells the handlers of every appearance transition.
class AppearanceHook : public platform::uikit::AppearanceObserver {
 public:
  AppearanceHook(VAZViewControllerWalk::AppearanceHandler didAppear,
                 VAZViewControllerWalk::AppearanceHandler didDisappear)
      : didAppear_(std::move(didAppear)), didDisappear_(std::move(didDisappear)) {}
  void viewControllerDidAppear(ViewController& viewController, bool) override { didAppear_(viewController); }
  void viewControllerDidDisappear(ViewController& viewController, bool) override { didDisappear_(viewController); }

 private:
  VAZViewControllerWalk::AppearanceHandler didAppear_;
  VAZViewControllerWalk::AppearanceHandler didDisappear_;
};

}  // namespace

void VAZScreenViewAdapter::install() {
  static std::once_flag once;
  // Later calls do nothing, and a thread calling at the same time waits until the walk is set.
  std::call_once(once, [] { VAZScreenViewReporter::setViewControllerWalk(std::make_shared<VAZScreenViewAdapter>()); });
}

std::weak_ptr<ViewController> VAZScreenViewAdapter::weakReferenceTo(const ViewController& viewController) const {
  // The cast is needed because a const object would give a weak pointer to const. The result does
  // not keep the controller alive.
  return const_cast<ViewController&>(viewController).weak_from_this();
}

std::string VAZScreenViewAdapter::classNameOfViewController(const ViewController& viewController) const {
  return VAZClassNameOfViewController(viewController);
}

bool VAZScreenViewAdapter::shouldSetAsDefaultScreenClass(ViewController& viewController,
                                                         const Window* keyWindow) const {
  return VAZShouldSetAsDefaultScreenClass(viewController, keyWindow);
}

std::shared_ptr<ViewController> VAZScreenViewAdapter::rootViewControllerOfWindow(const Window& window) const {
  return window.rootViewController();
}

// Two passes over the stack: the first accepts only manually set screens that are in a window, the
// second takes the first entry that leads to something showing. If none does, an off-window
// candidate may be returned, so a result is not proof of visibility.
std::shared_ptr<ViewController> VAZScreenViewAdapter::currentViewControllerInStack(Stack& stack,
                                                                                 const ScreenOf& screenOf) const {
  // Screens the application named win over what is found automatically.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    auto viewController = it->lock();
    if (!viewController || !viewController->isViewLoaded()) continue;
    auto screen = screenOf(*viewController);
    if (screen && screen->isManuallySet && viewIsInWindow(*viewController)) return viewController;
  }
  std::shared_ptr<ViewController> candidate;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    auto entry = it->lock();
    if (!entry) continue;
    if (!viewIsInWindow(*entry)) {
      // Only remembered as a last resort; entries nearer the front overwrite it.
      candidate = entry;
      continue;
    }
    if (screenOf(*entry)) return entry;
    candidate = entry;
    if (auto parent = entry->parentViewController(); parent && parent->childViewControllers().size() > 1) {
      for (const auto& child : parent->childViewControllers()) {
        // The parent takes over when at least one sibling is out of the window. If the siblings
        // are all showing, the entry itself stays the candidate.
        if (child == entry || viewIsInWindow(*child)) continue;
        candidate = parent;
        if (screenOf(*parent)) return parent;
        break;
      }
    }
    auto result = descend(candidate);
    if (result && viewIsInWindow(*result)) return result;
    // May set the candidate to null, discarding an earlier one; the remaining entries or the
    // fallback below then decide.
    candidate = result;
  }
  if (!candidate && !stack.empty()) {
    // Locked before compaction, which may change the stack. The result is null if the front entry
    // has already expired.
    auto bottom = stack.front().lock();
    VAZCompactStack(stack);
    return bottom;
  }
  if (stack.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 31011, "Root view controller not found");
    return nullptr;
  }
  return candidate;
}

void VAZScreenViewAdapter::observeAppearances(AppearanceHandler didAppear, AppearanceHandler didDisappear) {
  ViewController::addAppearanceObserver(std::make_shared<AppearanceHook>(std::move(didAppear), std::move(didDisappear)));
}

}  // namespace measurement
