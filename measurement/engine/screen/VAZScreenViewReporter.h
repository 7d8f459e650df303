#pragma once
// Which screen the user is looking at. The reporter follows the
// application's view controllers through the platform's appearance hooks,
// accepts screens the application names itself (a "screen_view" event, or
// the older setScreenName), and turns every change of screen into the
// internal event "_vs". It supplies the current screen's parameters that
// the entry adds to other events, and tells the session reporter and the
// ad-exposure reporter when the screen changes and when the app becomes
// active or resigns.
//
// Threads: appearance callbacks and notifications arrive on the main
// thread, and the window stacks and the screens kept for view controllers
// are used there only. The current and last logged screens live on the
// reporter's serial queue ("VAZScreenViewReporter"), reached synchronously
// from the main thread and asynchronously for the application's
// "screen_view" and the check at did-become-active.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/screen/VAZScreen.h"
#include "measurement/engine/screen/VAZViewControllerWalk.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace measurement {

class VAZAdExposureReporter;

// An optional observer of view-controller transitions (a performance
// library outside the engine).
class VAZScreenViewPerfDelegate {
 public:
  virtual ~VAZScreenViewPerfDelegate() = default;
  virtual void viewControllerDidAppear(platform::uikit::ViewController& viewController, bool trackedByAnalytics) = 0;
  virtual void viewControllerDidDisappear(platform::uikit::ViewController& viewController) = 0;
};

class VAZScreenViewReporter : public std::enable_shared_from_this<VAZScreenViewReporter> {
 public:
  using ViewController = platform::uikit::ViewController;
  using Window = platform::uikit::Window;

  struct Dependencies {
    std::shared_ptr<platform::dispatch::Executor> queue;         // a serial queue "VAZScreenViewReporter" when null
    platform::NotificationCenter* notificationCenter = nullptr;  // the default centre when null
    // Automatic screen reporting; the main bundle's Info.plist switch when absent.
    std::optional<bool> screenReportingEnabled;
    // The application's key window; the shared application's when empty.
    std::function<std::shared_ptr<Window>()> keyWindow;
    std::shared_ptr<VAZAdExposureReporter> adExposureReporter;  // the shared one when null
    // Seeds the instance ids; secure random when empty.
    std::function<std::int64_t()> randomInt64;
  };

  // Registers for the application's lifecycle notifications and the key
  // window's resignation.
  static std::shared_ptr<VAZScreenViewReporter> create(Dependencies dependencies);
  ~VAZScreenViewReporter();
  VAZScreenViewReporter(const VAZScreenViewReporter&) = delete;
  VAZScreenViewReporter& operator=(const VAZScreenViewReporter&) = delete;

  // The process-wide reporter, made with defaults on first use; the entry's
  // environment and tests replace it (nullptr forgets it).
  static std::shared_ptr<VAZScreenViewReporter> sharedInstance();
  static bool hasSharedInstance();
  static void setSharedInstance(std::shared_ptr<VAZScreenViewReporter> reporter);
  // Adds the process-wide appearance observer that tells the shared reporter
  // of every view controller that appears or disappears, once per process;
  // with automatic reporting off in the Info.plist nothing is added. The
  // observer is the walk's: one installed later is asked then.
  static void installAppearanceHooks();
  // The walk through the toolkit's view controllers, once per process
  // (nullptr forgets it); one that follows nothing until then.
  static void setViewControllerWalk(std::shared_ptr<VAZViewControllerWalk> walk);
  static std::shared_ptr<VAZViewControllerWalk> viewControllerWalk();

  bool isAppActive() const { return isAppActive_.load(); }
  bool appHasBeenInitialized() const { return appHasBeenInitialized_.load(); }
  // Tests: the state the lifecycle notifications would give.
  void setAppActiveForTesting(bool active) { isAppActive_.store(active); }
  bool isAutomaticReportingEnabled() const { return automaticReporting_; }
  std::int64_t incrementScreenInstanceID();

  // The current screen's "_si", "_sc" and "_sn" (each only when not empty);
  // empty after the app went to the background once it had been active, and
  // when automatic reporting is off and no screen was named.
  platform::Dictionary screenParameters();
  void getScreenName(std::optional<std::string>* name, std::optional<std::string>* screenClass);
  std::shared_ptr<const VAZScreen> currentScreen();
  std::shared_ptr<const VAZScreen> previousScreen();  // the screen of the last "_vs" logged

  // The application's "screen_view" (its parameters and timestamp).
  void trackScreenWithParameters(const platform::Dictionary& parameters, double timestamp);
  // The older manual call; needs a view controller that has appeared.
  void setScreenName(const std::optional<std::string>& screenName, const std::optional<std::string>& screenClass);

  void viewControllerDidAppear(ViewController& viewController);
  void viewControllerDidDisappear(ViewController& viewController);

  std::shared_ptr<VAZScreenViewPerfDelegate> zidediriPerfDelegate() const { return perfDelegate_.lock(); }
  void setZidediriPerfDelegate(const std::shared_ptr<VAZScreenViewPerfDelegate>& delegate);

  void setCurrentViewController(const std::shared_ptr<ViewController>& viewController);
  std::shared_ptr<ViewController> currentViewController() const { return currentViewController_.lock(); }

  void handleWindowDidResign();
  void handleApplicationDidBecomeActive();
  void handleApplicationWillResignActive();
  void handleApplicationDidEnterBackground();

 private:
  using Stack = VAZViewControllerWalk::Stack;
  explicit VAZScreenViewReporter(Dependencies dependencies);

  void onQueueSync(const std::function<void()>& block);
  std::shared_ptr<Window> keyWindow() const;
  VAZAdExposureReporter& adExposureReporter() const;
  // The key window's stack of view controllers (a throwaway one without a
  // key window), and the screen kept for a view controller.
  Stack& currentStack(const std::shared_ptr<Window>& window);
  std::shared_ptr<VAZScreen> screenOf(const ViewController& viewController) const;
  void setScreenOf(const std::shared_ptr<ViewController>& viewController, std::shared_ptr<VAZScreen> screen);
  std::shared_ptr<ViewController> currentViewControllerInStack(Stack& stack);
  void updateCurrentViewControllerFromStack(Stack& stack, const std::shared_ptr<Window>& window);
  bool shouldSetAsDefault(ViewController& viewController, const std::shared_ptr<Window>& window) const;

  // Queue steps.
  void postScreenDidChangeNotificationWithPreviousScreen(const std::shared_ptr<VAZScreen>& previous,
                                                         const std::shared_ptr<VAZScreen>& screen);
  void logViewScreenEventWithPreviousScreen(const std::shared_ptr<VAZScreen>& previous,
                                            const std::shared_ptr<VAZScreen>& screen,
                                            const std::optional<platform::Dictionary>& parameters);

  Dependencies dependencies_;
  bool automaticReporting_ = true;
  std::atomic<bool> isAppActive_{false};
  std::atomic<bool> appHasBeenInitialized_{false};
  std::atomic<std::uint64_t> currentScreenInstanceID_{0};
  std::vector<platform::NotificationCenter::Observer> observers_;

  // Main thread.
  std::map<std::weak_ptr<Window>, Stack, std::owner_less<std::weak_ptr<Window>>> stacks_;
  Stack throwawayStack_;
  std::map<std::weak_ptr<ViewController>, std::shared_ptr<VAZScreen>, std::owner_less<std::weak_ptr<ViewController>>>
      screens_;
  std::weak_ptr<VAZScreenViewPerfDelegate> perfDelegate_;

  // Queue.
  std::weak_ptr<ViewController> currentViewController_;
  std::shared_ptr<VAZScreen> currentScreen_;
  std::shared_ptr<VAZScreen> previousScreen_;
};

}  // namespace measurement
