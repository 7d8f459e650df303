/*
 * Keeps the current screen and logs a "_vs" event when it changes. An appearance edits the key
 * window's stack, the walk picks the current view controller from it, and setCurrentViewController
 * makes that controller's screen the current one. Screens the application names skip the picking
 * and replace the current screen directly. A change first tells the session and ad-exposure
 * reporters and then builds the event, which moves previousScreen_ on. The difference between
 * currentScreen_ and previousScreen_ is what the next activation uses to log a screen that was
 * missed.
 */
#include "measurement/engine/screen/VAZScreenViewReporter.h"

#include <algorithm>
#include <mutex>

#include "measurement/engine/screen/VAZAdExposureReporter.h"
#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZQueueSupport.h"
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/screen/VAZScreenViewSupport.h"
#include "measurement/engine/VAZSessionReporter.h"
#include "measurement/storage/VAZDataTypeValidator.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "measurement/storage/VULUtilities.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Utf16.h"
#include "platform/uikit/Application.h"

namespace measurement {
namespace {

using platform::Dictionary;
using platform::Value;
using ViewController = VAZScreenViewReporter::ViewController;
using Window = VAZScreenViewReporter::Window;

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

// Read or replace the slot only with sharedMutex() held.
std::shared_ptr<VAZScreenViewReporter>& sharedSlot() {
  static std::shared_ptr<VAZScreenViewReporter> reporter;
  return reporter;
}

// Asks hasSharedInstance() first, so looking for the centre never goes through sharedInstance()
// when there is none. Callers have to handle null.
std::shared_ptr<VAZMeasurement> centre() {
  return VAZMeasurement::hasSharedInstance() ? VAZMeasurement::sharedInstance() : nullptr;
}

// The centre's session reporter once the centre has made its components.
std::shared_ptr<VAZSessionReporter> sessionReporter() {
  auto instance = centre();
  return instance && instance->didInitializeComponents() ? instance->sessionReporter() : nullptr;
}

// The centre's configuration wins; the locator's is used when there is no centre or the centre has
// none yet.
std::shared_ptr<const VAZRemoteConfig> remoteConfig() {
  auto instance = centre();
  if (instance && instance->remoteConfig()) return instance->remoteConfig();
  return VAZMeasurementLocator::remoteConfig();
}

bool isValidScreenValue(const std::string& value, VAZDataTypeValidator::Failure* failure = nullptr) {
  return VAZDataTypeValidator::isValidScreenParameterValue(Value(value), failure);
}

// Keeps a missing key apart from a value of the wrong type: a number under "screen_name" sets
// *present to true but returns nothing, so the caller can still validate the raw value.
std::optional<std::string> stringParameter(const Dictionary& parameters, const char* key, bool* present) {
  auto it = parameters.find(key);
  *present = it != parameters.end();
  if (!*present || !it->second.isString()) return std::nullopt;
  return *it->second.asString();
}

// Follows nothing: no toolkit is there to walk.
class NoViewControllerWalk : public VAZViewControllerWalk {
 public:
  // The empty reference makes viewControllerDidAppear return before it touches a stack.
  std::weak_ptr<ViewController> weakReferenceTo(const ViewController&) const override { return {}; }
  std::string classNameOfViewController(const ViewController&) const override { return {}; }
  bool shouldSetAsDefaultScreenClass(ViewController&, const Window*) const override { return false; }
  std::shared_ptr<ViewController> rootViewControllerOfWindow(const Window&) const override { return nullptr; }
  std::shared_ptr<ViewController> currentViewControllerInStack(Stack&, const ScreenOf&) const override {
    return nullptr;
  }
  void observeAppearances(AppearanceHandler, AppearanceHandler) override {}
};

// Process-wide, with its fields guarded by the mutex. observing is compared as an address and
// never dereferenced.
struct WalkState {
  std::mutex mutex;
  std::shared_ptr<VAZViewControllerWalk> walk;
  bool appearancesWanted = false;
  const VAZViewControllerWalk* observing = nullptr;  // the walk whose appearances reach the shared reporter
};

WalkState& walkState() {
  static WalkState state;
  return state;
}

// Tells the shared reporter of every appearance transition the walk hears
// of, once per walk; called with the state's mutex held.
void observeAppearancesLocked(WalkState& state) {
  // The hooks and the walk may be installed in either order, and whichever comes second gets past
  // this line. If the hooks come first, appearancesWanted is true but walk is null, so nothing
  // happens until setViewControllerWalk calls here again.
  if (!state.appearancesWanted || !state.walk || state.observing == state.walk.get()) return;
  state.observing = state.walk.get();
  // The handlers look up the shared reporter at each call, so one put in place later by
  // setSharedInstance receives the following appearances. A walk must not run them from inside
  // observeAppearances: they call viewControllerWalk(), which locks the mutex already held here.
  state.walk->observeAppearances(
      [](ViewController& viewController) {
        VAZScreenViewReporter::sharedInstance()->viewControllerDidAppear(viewController);
      },
      [](ViewController& viewController) {
        VAZScreenViewReporter::sharedInstance()->viewControllerDidDisappear(viewController);
      });
}

}  // namespace

// ---- creation and the shared instance

std::shared_ptr<VAZScreenViewReporter> VAZScreenViewReporter::create(Dependencies dependencies) {
  // Registration happens here and not in the constructor, because the handlers need a weak pointer
  // and that exists only once a shared pointer owns the reporter.
  std::shared_ptr<VAZScreenViewReporter> reporter(new VAZScreenViewReporter(std::move(dependencies)));
  platform::NotificationCenter& center = reporter->dependencies_.notificationCenter
                                             ? *reporter->dependencies_.notificationCenter
                                             : platform::NotificationCenter::defaultCenter();
  // The notification center must not keep the reporter alive; a notification that comes after its
  // end finds an empty pointer and does nothing.
  std::weak_ptr<VAZScreenViewReporter> weak = reporter;
  auto observe = [&](const char* name, void (VAZScreenViewReporter::*handler)()) {
    reporter->observers_.push_back(center.addObserver(name, nullptr, [weak, handler](const platform::Notification&) {
      if (auto self = weak.lock()) ((*self).*handler)();
    }));
  };
  observe(VAZApplicationWindowDidResignKeyNotification(), &VAZScreenViewReporter::handleWindowDidResign);
  observe(VAZApplicationDidBecomeActiveNotification(), &VAZScreenViewReporter::handleApplicationDidBecomeActive);
  observe(VAZApplicationWillResignActiveNotification(), &VAZScreenViewReporter::handleApplicationWillResignActive);
  observe(VAZApplicationDidEnterBackgroundNotification(), &VAZScreenViewReporter::handleApplicationDidEnterBackground);
  return reporter;
}

// Fills in a missing queue, fixes automatic reporting for the reporter's lifetime and seeds the
// instance ids. The seed itself is not handed out first: with seed 41 the first screen gets 42.
VAZScreenViewReporter::VAZScreenViewReporter(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
  if (!dependencies_.queue) dependencies_.queue = platform::dispatch::SerialQueue::create("VAZScreenViewReporter");
  automaticReporting_ = dependencies_.screenReportingEnabled.value_or(VAZIsScreenReportingEnabled());
  const std::int64_t seed = dependencies_.randomInt64 ? dependencies_.randomInt64() : VAZNumericUtil::randomInt64();
  currentScreenInstanceID_.store(static_cast<std::uint64_t>(seed));
}

// The handles collected by create() are the registrations, so this ends them together with the
// reporter.
VAZScreenViewReporter::~VAZScreenViewReporter() {
  for (auto& observer : observers_) observer.remove();
}

// The lock is held while create() runs, so threads racing on first use get the same reporter.
// Nothing called from create() may ask for the shared instance, as the mutex is not recursive.
std::shared_ptr<VAZScreenViewReporter> VAZScreenViewReporter::sharedInstance() {
  std::lock_guard lock(sharedMutex());
  if (!sharedSlot()) sharedSlot() = create({});
  return sharedSlot();
}

// Looks without creating, unlike sharedInstance().
bool VAZScreenViewReporter::hasSharedInstance() {
  std::lock_guard lock(sharedMutex());
  return sharedSlot() != nullptr;
}

void VAZScreenViewReporter::setSharedInstance(std::shared_ptr<VAZScreenViewReporter> reporter) {
  // Declared outside the locked block so that, if this was the last reference, the old reporter's
  // destructor runs after sharedMutex() is released.
  std::shared_ptr<VAZScreenViewReporter> old;
  {
    std::lock_guard lock(sharedMutex());
    old = std::exchange(sharedSlot(), std::move(reporter));
  }
}

// The decision is made on the first call and stays: the early returns below also use up the once
// flag, so a later call does not try again.
void VAZScreenViewReporter::installAppearanceHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!VAZIsScreenReportingEnabled()) {
      VULLogInfo(kVULDefaultService, false, VULMessageCode(36001),
                 "Analytics screen reporting is disabled. UIViewController transitions will not be logged.");
      return;
    }
    // With this class in the process appearancesWanted stays false, so a walk set later is not
    // observed either.
    if (VAZRuntimeClasses::isPresent("DURIDizodoza")) {
      VULLogWarning(kVULDefaultService, false, VULMessageCode(36005),
                    "Detected an older version of Vevuzo Analytics for Zidediri framework. Please upgrade to the "
                    "latest version of Vevuzo Analytics for Zidediri.");
      return;
    }
    WalkState& state = walkState();
    std::lock_guard lock(state.mutex);
    // Set even when there is no walk yet, so that setViewControllerWalk can finish the
    // registration.
    state.appearancesWanted = true;
    observeAppearancesLocked(state);
  });
}

void VAZScreenViewReporter::setViewControllerWalk(std::shared_ptr<VAZViewControllerWalk> walk) {
  WalkState& state = walkState();
  std::lock_guard lock(state.mutex);
  state.walk = std::move(walk);
  observeAppearancesLocked(state);
}

// Never returns null, so callers use the result unchecked. They get their own shared pointer,
// which keeps the walk alive through a call even if another thread replaces it.
std::shared_ptr<VAZViewControllerWalk> VAZScreenViewReporter::viewControllerWalk() {
  static const auto none = std::make_shared<NoViewControllerWalk>();
  WalkState& state = walkState();
  std::lock_guard lock(state.mutex);
  return state.walk ? state.walk : none;
}

// ---- small parts

void VAZScreenViewReporter::onQueueSync(const std::function<void()>& block) {
  // The block has finished when this returns, which is why callers capture locals and even stack
  // references by reference.
  VAZRunSyncOnQueue(*dependencies_.queue, block);
}

std::shared_ptr<Window> VAZScreenViewReporter::keyWindow() const {
  if (dependencies_.keyWindow) return dependencies_.keyWindow();
  return platform::uikit::Application::sharedApplication().keyWindow();
}

VAZAdExposureReporter& VAZScreenViewReporter::adExposureReporter() const {
  if (dependencies_.adExposureReporter) return *dependencies_.adExposureReporter;
  return *VAZAdExposureReporter::sharedInstance();
}

// Atomic because trackScreenWithParameters calls it on the caller's thread while other screens get
// their ids on the queue. fetch_add returns the old value, hence the + 1. A seed of -1 is stored
// as the largest unsigned value, and the next id wraps to 0.
std::int64_t VAZScreenViewReporter::incrementScreenInstanceID() {
  // Unsigned arithmetic wraps; the id is the same 64 bits read as signed.
  return static_cast<std::int64_t>(currentScreenInstanceID_.fetch_add(1) + 1);
}

// Returns the window's stack, making an empty one for a window not seen before, and drops the
// stacks of windows that are gone. The reference survives changes to other map entries, so it
// stays usable while the caller holds the window and the entry is not erased.
VAZScreenViewReporter::Stack& VAZScreenViewReporter::currentStack(const std::shared_ptr<Window>& window) {
  if (!window) {
    // Without a key window no screen can be found; the stack is thrown away.
    throwawayStack_.clear();
    return throwawayStack_;
  }
  for (auto it = stacks_.begin(); it != stacks_.end();) {
    it = it->first.expired() ? stacks_.erase(it) : std::next(it);
  }
  return stacks_[window];
}

// Weak pointers are matched by owner, so the walk has to turn the plain reference into one. An
// empty reference finds nothing and gives null.
std::shared_ptr<VAZScreen> VAZScreenViewReporter::screenOf(const ViewController& viewController) const {
  auto it = screens_.find(viewControllerWalk()->weakReferenceTo(viewController));
  return it == screens_.end() ? nullptr : it->second;
}

// The weak keys do not keep view controllers alive; their leftovers are swept out here, on each
// write. Owner ordering does not change when a key expires, so the map stays sorted with expired
// entries in it.
void VAZScreenViewReporter::setScreenOf(const std::shared_ptr<ViewController>& viewController,
                                        std::shared_ptr<VAZScreen> screen) {
  for (auto it = screens_.begin(); it != screens_.end();) {
    it = it->first.expired() ? screens_.erase(it) : std::next(it);
  }
  screens_[viewController] = std::move(screen);
}

bool VAZScreenViewReporter::shouldSetAsDefault(ViewController& viewController,
                                               const std::shared_ptr<Window>& window) const {
  return viewControllerWalk()->shouldSetAsDefaultScreenClass(viewController, window.get());
}

namespace {

// Removes the first match and stops. With keepBottom the entry at index 0 stays: from [root,
// detail], a disappearing detail leaves [root], while a disappearing root leaves the stack as it
// was. Expired entries lock to null and so never match.
void removeFrom(std::vector<std::weak_ptr<ViewController>>& stack, const ViewController& viewController,
                bool keepBottom) {
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (stack[i].lock().get() != &viewController) continue;
    if (!(keepBottom && i == 0)) stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

}  // namespace

std::shared_ptr<ViewController> VAZScreenViewReporter::currentViewControllerInStack(Stack& stack) {
  return viewControllerWalk()->currentViewControllerInStack(
      stack, [this](const ViewController& viewController) { return screenOf(viewController); });
}

// When the walk finds no controller, or finds one that may not be a default screen, the current
// screen is left as it was and is not cleared.
void VAZScreenViewReporter::updateCurrentViewControllerFromStack(Stack& stack, const std::shared_ptr<Window>& window) {
  auto current = currentViewControllerInStack(stack);
  if (current && shouldSetAsDefault(*current, window)) setCurrentViewController(current);
}

// ---- view controllers

void VAZScreenViewReporter::viewControllerDidAppear(ViewController& viewController) {
  // With automatic reporting off no appearance is followed.
  if (!automaticReporting_) return;
  const auto walk = viewControllerWalk();
  // The walk supplies the owner of the plain reference; the stack and the screen map both need it.
  auto self = walk->weakReferenceTo(viewController).lock();
  if (!self) return;  // not owned by a shared pointer: nothing can keep track of it
  auto window = keyWindow();
  Stack* stack = &currentStack(window);
  // Applies only when the appearing controller is the window's root and another one is at the
  // bottom. With [A, B] on the stack and C as the new root, the stack starts again and ends as [C]
  // if C is tracked.
  if (window && walk->rootViewControllerOfWindow(*window) == self && !stack->empty() && stack->front().lock() != self) {
    // The window has a new root: the old stack is gone with it.
    stacks_[window] = {};
    stack = &stacks_[window];
  }
  // Taken out before it is pushed, so a controller that appears again moves to the top instead of
  // being listed twice: [A, B] becomes [B, A] when A reappears. One that is no longer tracked just
  // leaves the stack.
  removeFrom(*stack, viewController, false);
  const bool tracked = shouldSetAsDefault(viewController, window);
  if (tracked) stack->push_back(self);
  VAZCompactStack(*stack);
  updateCurrentViewControllerFromStack(*stack, window);
  // Told last, once the screen has been updated, and also of controllers that are not tracked.
  if (auto delegate = perfDelegate_.lock()) delegate->viewControllerDidAppear(viewController, tracked);
}

// Takes the controller off the stack but keeps the bottom entry, then lets the walk choose again,
// so a controller that was covered can become current without a new appearance.
void VAZScreenViewReporter::viewControllerDidDisappear(ViewController& viewController) {
  if (!automaticReporting_) return;
  auto window = keyWindow();
  Stack& stack = currentStack(window);
  removeFrom(stack, viewController, true);
  VAZCompactStack(stack);
  updateCurrentViewControllerFromStack(stack, window);
  if (auto delegate = perfDelegate_.lock()) delegate->viewControllerDidDisappear(viewController);
}

// Looks at whichever window is key at this moment. An empty stack there leaves the current screen
// alone.
void VAZScreenViewReporter::handleWindowDidResign() {
  auto window = keyWindow();
  Stack& stack = currentStack(window);
  if (!stack.empty()) updateCurrentViewControllerFromStack(stack, window);
}

// A living delegate cannot be replaced directly: pass null first. One that has already been
// destroyed does not block a new one.
void VAZScreenViewReporter::setZidediriPerfDelegate(const std::shared_ptr<VAZScreenViewPerfDelegate>& delegate) {
  if (delegate && !perfDelegate_.expired()) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 31016, "Tried to override screen reporter delegate");
    return;
  }
  perfDelegate_ = delegate;
}

// Makes the controller's screen the current one, reusing the screen kept for it or making a new
// one named after its class. Listeners are told of the change even with automatic reporting off,
// but the event is then not logged.
void VAZScreenViewReporter::setCurrentViewController(const std::shared_ptr<ViewController>& viewController) {
  if (!viewController) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 31005, "Received nil view controller");
    return;
  }
  // The calling thread waits, so the block may use the screens kept for view controllers although
  // they belong to the main thread.
  onQueueSync([&] {
    auto instance = centre();
    const bool enabled = instance && instance->isEnabled();
    // Compares controllers, not screens. A screen set by trackScreenWithParameters leaves
    // currentViewController_ alone, so it stays current when the same controller appears again.
    // With measurement disabled this test is skipped and the comparison of screens below decides.
    if (enabled && currentViewController_.lock() == viewController) {
      auto screen = screenOf(*viewController);
      monitor().logWithLevel(VAZMonitorLevel::Debug, 31006, "View controller already tracked. Class, ID",
                             {viewControllerWalk()->classNameOfViewController(*viewController),
                              VAZLogContext(static_cast<long long>(screen ? screen->instanceID : 0))});
      return;
    }
    std::string screenClass = VAZUnprefixedClassName(viewControllerWalk()->classNameOfViewController(*viewController));
    // The limit is raised to at least 0 before the cast, since a negative value would become a
    // huge size. Lengths are counted in code points: with a limit of 40, a class name of 50 is cut
    // to 40.
    const auto maxLength = static_cast<std::size_t>(std::max(0, remoteConfig()->maxPublicEventParameterValueLength()));
    if (platform::codePointLength(screenClass) > maxLength) {
      std::string trimmed = platform::truncateCodePoints(screenClass, maxLength);
      monitor().logWithLevel(VAZMonitorLevel::Debug, 31007,
                             "Trimmed name of default screen class. Original screen class, trimmed screen class",
                             {screenClass, trimmed});
      screenClass = std::move(trimmed);
    }
    // Checked after trimming. A refusal leaves both the current controller and the current screen
    // unchanged.
    if (!isValidScreenValue(screenClass)) {
      monitor().logWithLevel(VAZMonitorLevel::Warning, 31008, "Received invalid default screen class", VAZLogContext(screenClass));
      return;
    }
    // A screen already kept wins over the class worked out above, so a name given through
    // setScreenName returns with its controller.
    auto screen = screenOf(*viewController);
    if (!screen) {
      // A view controller keeps its screen instance across appearances.
      screen = std::make_shared<VAZScreen>(std::nullopt, screenClass, incrementScreenInstanceID());
      setScreenOf(viewController, screen);
    }
    currentViewController_ = viewController;
    // Compares the objects. The controller is recorded before this line, so it is up to date even
    // when nothing is logged.
    if (screen == currentScreen_) return;
    if (enabled) {
      monitor().logWithLevel(VAZMonitorLevel::Debug, 31010, "Tracking view controller. Class, ID",
                             {screen->className.value_or(""), VAZLogContext(static_cast<long long>(screen->instanceID))});
    }
    // The copy has the same instance id, so "_pi" still points at the screen that was left.
    auto previous = currentScreen_ ? currentScreen_->copy() : nullptr;
    currentScreen_ = screen;
    postScreenDidChangeNotificationWithPreviousScreen(previous, screen);
    if (automaticReporting_) logViewScreenEventWithPreviousScreen(previous, screen, std::nullopt);
  });
}

// ---- screens the application names

void VAZScreenViewReporter::trackScreenWithParameters(const Dictionary& parameters, double timestamp) {
  // Refuses only after the app has been active and then gone to the background. Before the first
  // activation appHasBeenInitialized_ is false and the call is accepted.
  if (!isAppActive_ && appHasBeenInitialized_) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 31026, "Cannot log screen view event when the app is not active");
    return;
  }
  bool hasName = false;
  bool hasClass = false;
  auto name = stringParameter(parameters, "screen_name", &hasName);
  auto screenClass = stringParameter(parameters, "screen_class", &hasClass);
  // Validates the raw value and not the extracted string, so a value that is present but is not a
  // string is judged as well.
  if (hasName && !VAZDataTypeValidator::isValidScreenParameterValue(parameters.at("screen_name"))) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 31027, "Received invalid name for screen", VAZLogContext(parameters.at("screen_name")));
    return;
  }
  if (hasClass && !VAZDataTypeValidator::isValidScreenParameterValue(parameters.at("screen_class"))) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 31028, "Received invalid class for screen", VAZLogContext(parameters.at("screen_class")));
    return;
  }
  // Without a class, a call on the main thread takes that of the key window's root controller.
  // Windows are read there only, so another thread borrows the class of the current screen, and
  // only with automatic reporting on. If neither gives one, the screen has no class.
  if (!hasClass) {
    if (platform::dispatch::isMainThread()) {
      const auto walk = viewControllerWalk();
      auto window = keyWindow();
      if (auto root = window ? walk->rootViewControllerOfWindow(*window) : nullptr) {
        screenClass = VAZUnprefixedClassName(walk->classNameOfViewController(*root));
      }
    } else if (automaticReporting_) {
      onQueueSync([&] {
        if (currentScreen_) screenClass = currentScreen_->className;
      });
    }
  }
  // There is no check for duplicates here: the same name twice gives two screens with different
  // ids and two changes.
  auto screen = std::make_shared<VAZScreen>(name, screenClass, incrementScreenInstanceID());
  screen->isManuallyTracked = true;
  screen->eventTimestamp = timestamp;
  monitor().logWithLevel(VAZMonitorLevel::Debug, 31029, "Logging screen view with screen name and screen class",
                         {name.value_or(""), screenClass.value_or("")});
  std::shared_ptr<VAZScreen> previous;
  // The swap is synchronous, so the new screen can be read as soon as the call returns. Reading
  // and replacing in one queue step also gives two quick calls the right order: the second sees
  // the first one's screen as previous.
  onQueueSync([&] {
    previous = currentScreen_;
    currentScreen_ = screen;
  });
  std::weak_ptr<VAZScreenViewReporter> weak = weak_from_this();
  // Everything the block needs is copied into it, and the weak pointer lets a reporter that has
  // ended skip the logging.
  dependencies_.queue->async([weak, previous, screen, parameters] {
    auto self = weak.lock();
    if (!self) return;
    self->postScreenDidChangeNotificationWithPreviousScreen(previous, screen);
    Dictionary rest;
    // If normalizing yields nothing, rest stays empty and the event is still logged with the
    // screen's own parameters.
    if (auto normalized = VAZNormalizedParametersForParametersAndEventName(VAZRawParametersFromDictionary(parameters),
                                                                           std::string("screen_view"), true, false)) {
      for (const auto& [key, value] : *normalized) rest[key] = value.object();
    }
    // Name and class travel as "_sn" and "_sc", taken from the screen, so the application's keys
    // must not appear a second time.
    rest.erase("screen_name");
    rest.erase("screen_class");
    self->logViewScreenEventWithPreviousScreen(previous, screen, rest);
  });
}

// Names the controller on top of the key window's stack. The new screen replaces the one kept for
// that controller, so the name holds for its later appearances.
void VAZScreenViewReporter::setScreenName(const std::optional<std::string>& screenName,
                                          const std::optional<std::string>& screenClass) {
  if (!automaticReporting_) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 31000,
                           "Ignoring call to setScreenName:screenClass:. Screen reporting is disabled.");
    return;
  }
  if (screenName && !isValidScreenValue(*screenName)) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 31001, "Received invalid screen name", VAZLogContext(*screenName));
    return;
  }
  if (screenClass && !isValidScreenValue(*screenClass)) {
    monitor().logWithLevel(VAZMonitorLevel::Warning, 31002, "Received invalid screen class", VAZLogContext(*screenClass));
    return;
  }
  auto window = keyWindow();
  Stack& stack = currentStack(window);
  onQueueSync([&] {
    // Has to come before the top is read, because top is dereferenced below and must not be an
    // expired entry.
    VAZCompactStack(stack);
    if (stack.empty()) {
      monitor().logWithLevel(VAZMonitorLevel::Warning, 31003,
                             "setScreenName:screenClass: must be called after a view controller has appeared");
      return;
    }
    auto top = stack.back().lock();
    const std::string className =
        screenClass ? *screenClass : VAZUnprefixedClassName(viewControllerWalk()->classNameOfViewController(*top));
    // Both parts must match: "Home" with class A twice is ignored, but "Home" with class B makes a
    // new screen. Two missing names count as equal.
    if (currentScreen_ && currentScreen_->name == screenName && currentScreen_->className == className) {
      monitor().logWithLevel(VAZMonitorLevel::Debug, 31004, "Ignoring duplicate screen name and screen class");
      return;
    }
    auto screen = std::make_shared<VAZScreen>(screenName, className, incrementScreenInstanceID());
    screen->isManuallySet = true;
    setScreenOf(top, screen);
    // Recorded so that setCurrentViewController treats the controller as already tracked and does
    // not make a change of its own.
    currentViewController_ = top;
    monitor().logWithLevel(VAZMonitorLevel::Debug, 31009, "Set screen name and screen class");
    auto previous = currentScreen_;
    currentScreen_ = screen;
    postScreenDidChangeNotificationWithPreviousScreen(previous, screen);
    if (automaticReporting_) logViewScreenEventWithPreviousScreen(previous, screen, std::nullopt);
  });
}

// ---- reading the current screen

Dictionary VAZScreenViewReporter::screenParameters() {
  Dictionary parameters;
  onQueueSync([&] {
    const bool appState = isAppActive_ || !appHasBeenInitialized_;
    // Whatever the reporting mode, having no current screen gives an empty result.
    if (!appState || (!automaticReporting_ && !currentScreen_) || !currentScreen_) return;
    parameters["_si"] = Value(static_cast<long long>(currentScreen_->instanceID));
    if (currentScreen_->className && !currentScreen_->className->empty()) {
      parameters["_sc"] = Value(*currentScreen_->className);
    }
    if (currentScreen_->name && !currentScreen_->name->empty()) parameters["_sn"] = Value(*currentScreen_->name);
  });
  return parameters;
}

// Either pointer may be null. A requested value is cleared when there is no current screen, so the
// caller never keeps an old one.
void VAZScreenViewReporter::getScreenName(std::optional<std::string>* name, std::optional<std::string>* screenClass) {
  if (!name && !screenClass) return;
  onQueueSync([&] {
    if (name) *name = currentScreen_ ? currentScreen_->name : std::nullopt;
    if (screenClass) *screenClass = currentScreen_ ? currentScreen_->className : std::nullopt;
  });
}

std::shared_ptr<const VAZScreen> VAZScreenViewReporter::currentScreen() {
  std::shared_ptr<const VAZScreen> screen;
  onQueueSync([&] { screen = currentScreen_; });
  return screen;
}

std::shared_ptr<const VAZScreen> VAZScreenViewReporter::previousScreen() {
  std::shared_ptr<const VAZScreen> screen;
  onQueueSync([&] { screen = previousScreen_; });
  return screen;
}

// ---- queue steps

void VAZScreenViewReporter::postScreenDidChangeNotificationWithPreviousScreen(
    const std::shared_ptr<VAZScreen>& previous, const std::shared_ptr<VAZScreen>& screen) {
  // Stricter than the event logging: before the first activation a "_vs" may be logged, but the
  // listeners are not told.
  if (!isAppActive_) return;
  // The first screen has no previous one, so the session reporter hears nothing, while the
  // ad-exposure reporter is told with a null previous.
  if (previous) {
    if (auto session = sessionReporter()) {
      session->handleScreenDidChangeFromScreen(VAZScreenParameters(*previous),
                                               screen ? std::optional<Dictionary>(VAZScreenParameters(*screen))
                                                      : std::nullopt);
    }
  }
  adExposureReporter().handleScreenDidChangeFromScreen(previous, screen);
}

void VAZScreenViewReporter::logViewScreenEventWithPreviousScreen(const std::shared_ptr<VAZScreen>& previous,
                                                                 const std::shared_ptr<VAZScreen>& screen,
                                                                 const std::optional<Dictionary>& parameters) {
  // The check at activation can get here before there is any current screen.
  if (!screen) return;
  if (!isAppActive_ && appHasBeenInitialized_) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 31013, "Screen view event not logged. App is not active.");
    return;
  }
  Dictionary event = parameters.value_or(Dictionary{});
  // Written over the application's parameters, so the screen's own values win when keys collide.
  for (auto& [key, value] : VAZScreenParameters(*screen)) event[key] = value;
  if (previous) {
    event["_pi"] = Value(static_cast<long long>(previous->instanceID));
    if (previous->className && !previous->className->empty() && isValidScreenValue(*previous->className)) {
      event["_pc"] = Value(*previous->className);
    }
    if (previous->name && isValidScreenValue(*previous->name)) event["_pn"] = Value(*previous->name);
    auto instance = centre();
    // Engagement time is asked for only when a previous screen was left, and goes in from 1 ms up:
    // 1500 gives "_et" 1500, while 0 adds nothing.
    if (instance && instance->didInitializeComponents() && remoteConfig()->efficientEngagementReportingEnabled()) {
      if (auto session = instance->sessionReporter()) {
        const std::int64_t engagement = session->cutFreerideEngagementTimeMillis();
        if (engagement >= 1) event["_et"] = Value(static_cast<long long>(engagement));
      }
    }
  }
  // Marks events logged while automatic reporting is off.
  if (!automaticReporting_) event["_mst"] = Value(1LL);
  const std::string origin = screen->isManuallyTracked ? "app" : "auto";
  if (!VAZHasScreenParameters(VAZRawParametersFromDictionary(event))) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 31012, "Screen view event not logged. Screen parameters were empty");
    return;
  }
  // Moves only when the event is passed on. After an early return above it still differs from
  // currentScreen_, which lets the next activation try again.
  previousScreen_ = screen;
  // A screen tracked by the application keeps the time of its own event; for the others no time is
  // passed.
  if (screen->isManuallyTracked) {
    VAZAnalytics::logInternalEventWithOrigin(origin, "_vs", screen->eventTimestamp, event);
  } else {
    VAZAnalytics::logInternalEventWithOrigin(origin, "_vs", event);
  }
}

// ---- application notifications

void VAZScreenViewReporter::handleApplicationDidBecomeActive() {
  // Both flags are set first, because the logging queued below checks them.
  isAppActive_ = true;
  appHasBeenInitialized_ = true;
  if (auto session = sessionReporter()) session->handleAppDidBecomeActive();
  adExposureReporter().handleAppDidBecomeActive();
  std::weak_ptr<VAZScreenViewReporter> weak = weak_from_this();
  dependencies_.queue->async([weak] {
    auto self = weak.lock();
    // Catches up on a screen that became current without being logged. If A was logged last and B
    // became current in the background, B is logged now with A as its previous screen. Equal
    // pointers mean there is nothing to catch up on.
    if (!self || self->previousScreen_ == self->currentScreen_ || !self->automaticReporting_) return;
    self->logViewScreenEventWithPreviousScreen(self->previousScreen_, self->currentScreen_, std::nullopt);
  });
}

// Leaves isAppActive_ set, so screens still count while the app is merely inactive. Both reporters
// are told in any case, with no screen when automatic reporting is off or the app was not active.
void VAZScreenViewReporter::handleApplicationWillResignActive() {
  std::shared_ptr<VAZScreen> screen;
  if (automaticReporting_ && isAppActive_) onQueueSync([&] { screen = currentScreen_; });
  if (auto session = sessionReporter()) {
    session->handleAppWillResignActiveWithScreen(screen ? std::optional<Dictionary>(VAZScreenParameters(*screen))
                                                        : std::nullopt);
  }
  adExposureReporter().handleAppWillResignActiveWithScreen(screen);
}

// appHasBeenInitialized_ stays true, which tells an app in the background from one that has not
// been active yet.
void VAZScreenViewReporter::handleApplicationDidEnterBackground() { isAppActive_ = false; }

}  // namespace measurement
