#pragma once
// The application object: its delegate, its state and the lifecycle
// notifications, the windows, background tasks and the URL opener.
//
// The transitions are driven explicitly (launch, resignActive,
// enterBackground, ...): the real application maps its window being
// minimised and restored, signals and the time limit onto them (see
// ApplicationMain); tests call them directly.
// Each transition tells the delegate first, then posts its notification
// with the application as sender.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UserActivity.h"

namespace platform::uikit {

class Window;
class Application;

inline constexpr const char* UIApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
// Posted with the window as object when another window becomes key.
inline constexpr const char* UIWindowDidResignKeyNotification = "UIWindowDidResignKeyNotification";
inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

// Keys of the options dictionary of an opened URL.
inline constexpr const char* UIApplicationOpenURLOptionsSourceApplicationKey = "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr const char* UIApplicationOpenURLOptionsAnnotationKey = "UIApplicationOpenURLOptionsAnnotationKey";

// Keys of the launch options: the URL the application was opened with (a
// string), or the activity it was launched to continue (a dictionary holding
// the activity's type and its dictionary representation, UserActivity).
inline constexpr const char* UIApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char* UIApplicationLaunchOptionsUserActivityDictionaryKey =
    "UIApplicationLaunchOptionsUserActivityDictionaryKey";
inline constexpr const char* UIApplicationLaunchOptionsUserActivityTypeKey =
    "UIApplicationLaunchOptionsUserActivityTypeKey";
inline constexpr const char* UIApplicationLaunchOptionsUserActivityKey = "UIApplicationLaunchOptionsUserActivityKey";

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

// What a handler of a remote notification tells the system it fetched.
enum class BackgroundFetchResult { NewData = 0, NoData = 1, Failed = 2 };

using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier BackgroundTaskInvalid = 0;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool applicationWillFinishLaunchingWithOptions(Application&, const Dictionary& /*options*/) { return true; }
  virtual bool applicationDidFinishLaunchingWithOptions(Application&, const Dictionary& /*options*/) { return true; }
  // The system opens a URL in the application.
  virtual bool applicationOpenURLOptions(Application&, const std::string& /*url*/, const Dictionary& /*options*/) {
    return false;
  }
  // The system hands the application an activity to continue (a universal
  // link arrives as a browsing-web activity); true when it was handled.
  virtual bool applicationContinueUserActivity(Application&, const UserActivity& /*activity*/) { return false; }
  virtual void applicationWillResignActive(Application&) {}
  virtual void applicationDidEnterBackground(Application&) {}
  virtual void applicationWillEnterForeground(Application&) {}
  virtual void applicationDidBecomeActive(Application&) {}
  virtual void applicationWillTerminate(Application&) {}
  virtual void applicationDidReceiveMemoryWarning(Application&) {}
  // Remote notifications: the push channel gave the application its device
  // token, or could not; a remote notification arrived. The completion of a
  // remote notification is the system's: call it once.
  virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(Application&, const Data& /*token*/) {}
  virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(Application&, const Error& /*error*/) {}
  virtual void applicationDidReceiveRemoteNotification(Application&, const Dictionary& /*userInfo*/,
                                                       std::function<void(BackgroundFetchResult)> /*completion*/) {}
  // The delegate's window (the one the alerts are presented over).
  virtual std::shared_ptr<Window> window() const { return nullptr; }

  // Extensions: further delegates that the application tells of every
  // callback right after this one, in the order they were added (a library
  // that takes part in the application's life without the delegate's class
  // knowing of it). Added explicitly, before launch; never removed.
  void addExtension(std::shared_ptr<ApplicationDelegate> extension) { extensions_.push_back(std::move(extension)); }
  const std::vector<std::shared_ptr<ApplicationDelegate>>& extensions() const { return extensions_; }

 private:
  std::vector<std::shared_ptr<ApplicationDelegate>> extensions_;
};

// Hands URLs to the system, which opens them outside the application.
class URLOpener {
 public:
  virtual ~URLOpener() = default;
  // completion(success) runs on a later turn of the main loop.
  virtual void openURL(const std::string& url, std::function<void(bool)> completion) = 0;
  virtual bool canOpenURL(const std::string& url) = 0;
};
// The desktop's default handlers (GIO).
std::shared_ptr<URLOpener> makeSystemURLOpener();

// Records what it is asked to open and answers as scripted.
class ScriptedURLOpener : public URLOpener {
 public:
  // Every URL it can open is still refused when asked to open it (a
  // handler exists, but the user or the handler declines).
  void setRefusesToOpen(bool refuses) { refuses_ = refuses; }
  void openURL(const std::string& url, std::function<void(bool)> completion) override;
  bool canOpenURL(const std::string& url) override;
  const std::vector<std::string>& openedURLs() const { return opened_; }
  // Schemes that open (lower case); default: every scheme opens.
  void setOpenableSchemes(std::optional<std::vector<std::string>> schemes) { schemes_ = std::move(schemes); }

 private:
  std::vector<std::string> opened_;
  std::optional<std::vector<std::string>> schemes_;
  bool refuses_ = false;
};

class Application {
 public:
  explicit Application(NotificationCenter& center = NotificationCenter::defaultCenter());
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  static Application& sharedApplication();

  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
  ApplicationState applicationState() const { return state_; }
  bool isLaunched() const { return launched_; }
  bool isTerminated() const { return terminated_; }
  NotificationCenter& notificationCenter() const { return center_; }

  // Transitions. launch: will-finish and did-finish launching (the latter
  // posts UIApplicationDidFinishLaunchingNotification, whose user info is
  // the launch options when there are any), then the application
  // becomes active. A transition that does not apply to the current state is
  // ignored; entering the background from active resigns first, becoming
  // active from the background enters the foreground first.
  bool launch(const Dictionary& options = {});
  void resignActive();
  void enterBackground();
  void enterForeground();
  void becomeActive();
  void receiveMemoryWarning();
  // Posts UIApplicationWillTerminateNotification once; then quits run().
  void terminate();
  // The system opens a URL in the application: tells the interceptors,
  // then asks the delegate, whose answer is the answer.
  bool openURLInApplication(const std::string& url, const Dictionary& options = {});
  // The system hands the application an activity to continue: tells the
  // interceptors, then asks the delegate, whose answer is the answer.
  bool continueUserActivity(const UserActivity& activity);
  // Interceptors: objects that hear of the URLs and activities handed to
  // the application before its delegate does, in the order they were
  // added, whatever the delegate is (a library that observes how the
  // application is opened without the delegate's class knowing of it). They
  // may be added at any time, on the main thread; never removed.
  void addDelegateInterceptor(std::shared_ptr<ApplicationDelegate> interceptor);
  const std::vector<std::shared_ptr<ApplicationDelegate>>& delegateInterceptors() const { return interceptors_; }

  // Remote notifications. Registration asks the push channel for a device
  // token; the answer reaches the delegate (and its extensions) on the main
  // loop. Without a push channel the registration fails.
  using RemoteNotificationRegistrar = std::function<void(std::function<void(Result<Data>)> done)>;
  void setRemoteNotificationRegistrar(RemoteNotificationRegistrar registrar) { registrar_ = std::move(registrar); }
  void registerForRemoteNotifications();
  bool isRegisteredForRemoteNotifications() const { return registeredForRemote_; }
  // A remote notification arrived: the delegate and its extensions receive
  // it; the completion runs at most once, whoever calls it (later calls are
  // logged and ignored).
  void receiveRemoteNotification(const Dictionary& userInfo, std::function<void(BackgroundFetchResult)> completion);

  // Windows: the key window is the last one made key and visible; the one
  // it replaces posts UIWindowDidResignKeyNotification.
  std::shared_ptr<Window> keyWindow() const;
  const std::vector<std::weak_ptr<Window>>& windows() const { return windows_; }
  void windowBecameKey(const std::shared_ptr<Window>& window);
  // What a memory warning does to each window (its view controllers hear
  // of it). The window side of the toolkit sets it; the application object
  // knows windows by name only, so it builds and runs without GTK.
  using WindowMemoryWarningHandler = void (*)(Window&);
  static void setWindowMemoryWarningHandler(WindowMemoryWarningHandler handler);

  // Opening URLs outside the application.
  void openURL(const std::string& url, const Dictionary& options, std::function<void(bool)> completion = {});
  bool canOpenURL(const std::string& url);
  // The application installs the system's opener at start-up; the
  // environment's opener, when it has one, is used instead.
  void setURLOpener(std::shared_ptr<URLOpener> opener) { opener_ = std::move(opener); }
  std::shared_ptr<URLOpener> urlOpener() const;

  // The number on the application's icon; 0 shows none. It is kept in the
  // current sandbox (Library/ApplicationIconBadgeNumber), so it outlives the
  // process, and every change is handed to the badge publisher.
  std::int64_t applicationIconBadgeNumber() const;
  void setApplicationIconBadgeNumber(std::int64_t number);
  // Shows the number outside the application. The default publishes it on
  // the desktop's launcher-entry signal when a session bus exists (docks
  // show it on the icon); the environment's publisher, when it has one, is
  // used instead (tests put a recorder there). Empty: not published.
  using BadgePublisher = Environment::BadgePublisher;
  BadgePublisher badgePublisher() const;

  // Background tasks: work that asks for time after the application leaves
  // the foreground. The identifier is never BackgroundTaskInvalid. Ending an
  // unknown or ended task is logged and ignored.
  BackgroundTaskIdentifier beginBackgroundTaskWithName(std::string name, std::function<void()> expirationHandler);
  BackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> expirationHandler) {
    return beginBackgroundTaskWithName({}, std::move(expirationHandler));
  }
  void endBackgroundTask(BackgroundTaskIdentifier identifier);
  std::size_t backgroundTaskCount() const { return tasks_.size(); }
  // Background time ran out: every open task's expiration handler runs (it
  // is expected to end its task); tasks still open afterwards are ended.
  void expireBackgroundTasks();

  // Runs the GLib main loop until terminate() (the real application).
  void run();

 private:
  void post(const char* name);
  // The delegate, then its extensions.
  std::vector<std::shared_ptr<ApplicationDelegate>> delegates() const;

  NotificationCenter& center_;
  std::shared_ptr<ApplicationDelegate> delegate_;
  std::vector<std::shared_ptr<ApplicationDelegate>> interceptors_;
  ApplicationState state_ = ApplicationState::Inactive;
  bool launched_ = false;
  bool terminated_ = false;
  std::vector<std::weak_ptr<Window>> windows_;
  std::weak_ptr<Window> keyWindow_;
  std::shared_ptr<URLOpener> opener_;
  BadgePublisher badgePublisher_;
  RemoteNotificationRegistrar registrar_;
  bool registeredForRemote_ = false;
  struct Task {
    std::string name;
    std::function<void()> expiration;
  };
  std::map<BackgroundTaskIdentifier, Task> tasks_;
  BackgroundTaskIdentifier nextTask_ = 1;
  void* loop_ = nullptr;  // GMainLoop while run() runs
};

// Publishes the badge on the desktop's launcher-entry D-Bus signal.
Application::BadgePublisher makeLauncherEntryBadgePublisher();

}  // namespace platform::uikit
