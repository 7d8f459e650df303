/*
 * Drives the application's life cycle and passes system events to its delegates and to
 * notification observers. State moves between Inactive, Active and Background, with Inactive as
 * the step in between, and changes are ignored before launch and after terminate. URL opening and
 * badge publishing first ask the current Environment for a replacement, then fall back to the
 * application's own. Callbacks may re-enter the object, so several loops work on copies and state
 * is checked again after callbacks have run.
 */
#include "platform/uikit/Application.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"

namespace platform::uikit {

namespace {

// Constant-initialised: set by the window side during static
// initialisation, whatever the order of the translation units.
Application::WindowMemoryWarningHandler gWindowMemoryWarningHandler = nullptr;

std::string lowerScheme(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  return asciiLowercase(scheme);
}

class SystemURLOpener : public URLOpener {
 public:
  void openURL(const std::string& url, std::function<void(bool)> completion) override {
    if (lowerScheme(url).empty()) {
      logf("Cannot open a URL without a scheme: %s", url.c_str());
      // Posted to the main loop, so the completion never runs inside openURL itself.
      if (completion) dispatch::main().async([completion] { completion(false); });
      return;
    }
    // The C callback carries a single pointer, so the completion moves to the heap. The callback's
    // unique_ptr takes ownership and frees it. An empty completion is boxed too, hence the check
    // before calling it.
    auto* box = new std::function<void(bool)>(std::move(completion));
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
          GError* error = nullptr;
          bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
          if (error) {
            logf("Opening a URL failed: %s", error->message);
            g_error_free(error);
          }
          if (*done) (*done)(ok);
        },
        box);
  }

  bool canOpenURL(const std::string& url) override {
    std::string scheme = lowerScheme(url);
    if (scheme.empty()) return false;
    GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (!info) return false;
    // Only the handler's existence matters, but the lookup returned a reference that has to be
    // released.
    g_object_unref(info);
    return true;
  }
};

}  // namespace

std::shared_ptr<URLOpener> makeSystemURLOpener() { return std::make_shared<SystemURLOpener>(); }

void ScriptedURLOpener::openURL(const std::string& url, std::function<void(bool)> completion) {
  // Recorded before the decision, so refused URLs are listed as well.
  opened_.push_back(url);
  bool ok = !refuses_ && canOpenURL(url);
  if (completion) dispatch::main().async([completion, ok] { completion(ok); });
}

bool ScriptedURLOpener::canOpenURL(const std::string& url) {
  std::string scheme = lowerScheme(url);
  if (scheme.empty()) return false;
  // Without a scheme list, any URL with a valid scheme counts as openable.
  if (!schemes_) return true;
  return std::find(schemes_->begin(), schemes_->end(), scheme) != schemes_->end();
}

Application::Application(NotificationCenter& center)
    : center_(center), opener_(makeSystemURLOpener()), badgePublisher_(makeLauncherEntryBadgePublisher()) {}

Application::~Application() = default;

Application& Application::sharedApplication() {
  // Never deleted, so code running during static destruction can still use it.
  static Application* app = new Application();  // lives for the whole process
  return *app;
}

void Application::post(const char* name) { center_.postNotification(name, this); }

// The main delegate comes first, then its non-null extensions. The returned list holds its own
// references, so replacing the delegate during a callback doesn't disturb a loop in progress.
std::vector<std::shared_ptr<ApplicationDelegate>> Application::delegates() const {
  std::vector<std::shared_ptr<ApplicationDelegate>> all;
  if (!delegate_) return all;
  all.push_back(delegate_);
  for (const auto& extension : delegate_->extensions())
    if (extension) all.push_back(extension);
  return all;
}

bool Application::launch(const Dictionary& options) {
  if (launched_ || terminated_) {
    logLine("Application: launch ignored, the application has already launched");
    return false;
  }
  launched_ = true;
  state_ = ApplicationState::Inactive;
  // Docks forget the count when the process that sent it leaves the bus, so
  // the kept number is shown again as soon as the application is back.
  if (const std::int64_t kept = applicationIconBadgeNumber(); kept != 0) {
    if (const BadgePublisher publisher = badgePublisher()) publisher(kept);
  }
  bool ok = true;
  // The call stands left of && so that each delegate is called even after one has said no: answers
  // false, true still reach both and give false.
  for (const auto& d : delegates()) ok = d->applicationWillFinishLaunchingWithOptions(*this, options) && ok;
  for (const auto& d : delegates()) ok = d->applicationDidFinishLaunchingWithOptions(*this, options) && ok;
  center_.postNotification(UIApplicationDidFinishLaunchingNotification, this,
                           options.empty() ? Value() : Value(options));
  // Happens whatever the delegates answered; their answer only affects the return value.
  becomeActive();
  return ok;
}

void Application::resignActive() {
  if (!launched_ || terminated_ || state_ != ApplicationState::Active) return;
  // Delegates hear of this while the state is still Active; observers of the notification see
  // Inactive.
  for (const auto& d : delegates()) d->applicationWillResignActive(*this);
  state_ = ApplicationState::Inactive;
  post(UIApplicationWillResignActiveNotification);
}

void Application::enterBackground() {
  if (!launched_ || terminated_) return;
  if (state_ == ApplicationState::Active) resignActive();
  // The callbacks of resignActive may have changed the state again, for example by calling
  // becomeActive.
  if (state_ != ApplicationState::Inactive) return;
  state_ = ApplicationState::Background;
  for (const auto& d : delegates()) d->applicationDidEnterBackground(*this);
  post(UIApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
  if (!launched_ || terminated_ || state_ != ApplicationState::Background) return;
  for (const auto& d : delegates()) d->applicationWillEnterForeground(*this);
  state_ = ApplicationState::Inactive;
  post(UIApplicationWillEnterForegroundNotification);
}

void Application::becomeActive() {
  if (!launched_ || terminated_) return;
  // From Background this passes through Inactive, so delegates get the foreground call before the
  // active one.
  if (state_ == ApplicationState::Background) enterForeground();
  if (state_ != ApplicationState::Inactive) return;
  state_ = ApplicationState::Active;
  for (const auto& d : delegates()) d->applicationDidBecomeActive(*this);
  post(UIApplicationDidBecomeActiveNotification);
}

void Application::receiveMemoryWarning() {
  if (terminated_) return;
  for (const auto& d : delegates()) d->applicationDidReceiveMemoryWarning(*this);
  post(UIApplicationDidReceiveMemoryWarningNotification);
  auto handler = gWindowMemoryWarningHandler;
  if (!handler) return;
  // Iterates over a copy, since a handler that makes a window key changes windows_. Windows
  // already gone are skipped.
  for (auto& weak : std::vector<std::weak_ptr<Window>>(windows_)) {
    if (auto w = weak.lock()) handler(*w);
  }
}

void Application::setWindowMemoryWarningHandler(WindowMemoryWarningHandler handler) {
  gWindowMemoryWarningHandler = handler;
}

void Application::terminate() {
  if (terminated_) return;
  // Set first, so a delegate that calls terminate again returns at once.
  terminated_ = true;
  for (const auto& d : delegates()) d->applicationWillTerminate(*this);
  post(UIApplicationWillTerminateNotification);
  if (loop_) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
}

void Application::registerForRemoteNotifications() {
  // Delegates are told from the main loop, even if the registrar answers immediately.
  auto answer = [this](Result<Data> token) {
    dispatch::main().async([this, token = std::move(token)] {
      if (token) registeredForRemote_ = true;
      for (const auto& d : delegates()) {
        if (token) {
          d->applicationDidRegisterForRemoteNotificationsWithDeviceToken(*this, token.value());
        } else {
          d->applicationDidFailToRegisterForRemoteNotificationsWithError(*this, token.error());
        }
      }
    });
  };
  if (!registrar_) {
    answer(Error{"UIApplicationErrorDomain", 3010, "remote notifications are not supported: no push channel", {}});
    return;
  }
  registrar_(answer);
}

void Application::receiveRemoteNotification(const Dictionary& userInfo,
                                            std::function<void(BackgroundFetchResult)> completion) {
  // All copies of the wrapper share this flag, so the first call wins across delegates. exchange
  // returns the old value atomically: if two delegates complete at the same time, one sees false
  // and goes through, the other is logged.
  auto called = std::make_shared<std::atomic<bool>>(false);
  auto once = [called, completion = std::move(completion)](BackgroundFetchResult result) {
    if (called->exchange(true)) {
      logLine("Application: a remote notification's completion was called again; ignored");
      return;
    }
    if (completion) completion(result);
  };
  for (const auto& d : delegates()) d->applicationDidReceiveRemoteNotification(*this, userInfo, once);
}

bool Application::openURLInApplication(const std::string& url, const Dictionary& options) {
  // Interceptors see the URL first but have no say in the result, which is the main delegate's
  // alone. The copy lets one of them add another interceptor during the loop.
  for (const auto& interceptor : std::vector(interceptors_)) interceptor->applicationOpenURLOptions(*this, url, options);
  // The local reference keeps the delegate alive should it replace itself during the call.
  auto d = delegate_;
  if (!d) return false;
  return d->applicationOpenURLOptions(*this, url, options);
}

bool Application::continueUserActivity(const UserActivity& activity) {
  for (const auto& interceptor : std::vector(interceptors_)) interceptor->applicationContinueUserActivity(*this, activity);
  auto d = delegate_;
  if (!d) return false;
  return d->applicationContinueUserActivity(*this, activity);
}

void Application::addDelegateInterceptor(std::shared_ptr<ApplicationDelegate> interceptor) {
  if (interceptor) interceptors_.push_back(std::move(interceptor));
}

std::shared_ptr<Window> Application::keyWindow() const { return keyWindow_.lock(); }

void Application::windowBecameKey(const std::shared_ptr<Window>& window) {
  // Drops dead entries and any earlier entry of this window, so it appears once, at the end.
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [&](const auto& w) { return w.expired() || w.lock() == window; }),
                 windows_.end());
  windows_.push_back(window);
  auto previous = keyWindow_.lock();
  keyWindow_ = window;
  // Posted after keyWindow_ has changed, so observers already find the new key window. Making the
  // same window key again posts nothing.
  if (previous && previous != window) center_.postNotification(UIWindowDidResignKeyNotification, previous.get());
}

void Application::openURL(const std::string& url, const Dictionary&, std::function<void(bool)> completion) {
  const std::shared_ptr<URLOpener> opener = urlOpener();
  if (!opener) {
    if (completion) dispatch::main().async([completion] { completion(false); });
    return;
  }
  opener->openURL(url, std::move(completion));
}

bool Application::canOpenURL(const std::string& url) {
  const std::shared_ptr<URLOpener> opener = urlOpener();
  return opener && opener->canOpenURL(url);
}

std::shared_ptr<URLOpener> Application::urlOpener() const {
  // Looked up on each call, so a replacement takes effect, and ends, without touching this object.
  if (auto replaced = Environment::current().urlOpener()) return replaced;
  return opener_;
}

Application::BadgePublisher Application::badgePublisher() const {
  // The outer test asks whether a replacement was set, not whether it is callable: an empty
  // function still replaces and publishes nothing.
  if (auto replaced = Environment::current().badgePublisher()) return *replaced;
  return badgePublisher_;
}

BackgroundTaskIdentifier Application::beginBackgroundTaskWithName(std::string name,
                                                                  std::function<void()> expirationHandler) {
  BackgroundTaskIdentifier id = nextTask_++;
  tasks_.emplace(id, Task{std::move(name), std::move(expirationHandler)});
  return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
  if (tasks_.erase(identifier) == 0)
    logf("Can't end background task %llu: no task with that identifier, or it has already been ended.",
         static_cast<unsigned long long>(identifier));
}

// Runs in two passes: call the handlers, then end whatever they left open. The identifiers are
// collected first because handlers may erase from tasks_. With tasks 1 and 2, if the handler of 1
// ends both, 2 is skipped. Tasks begun by a handler are not in the list and stay.
void Application::expireBackgroundTasks() {
  std::vector<BackgroundTaskIdentifier> ids;
  for (auto& [id, task] : tasks_) ids.push_back(id);
  for (auto id : ids) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) continue;  // an earlier handler ended it
    // A copy, because a handler that ends its own task destroys the stored function while it runs.
    auto handler = it->second.expiration;
    if (handler) handler();
  }
  for (auto id : ids) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) continue;
    logf("Background task %llu (\"%s\") was not ended by its expiration handler; ending it.",
         static_cast<unsigned long long>(id), it->second.name.c_str());
    tasks_.erase(it);
  }
}

void Application::run() {
  if (terminated_) return;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Lets terminate quit the loop from a callback; cleared before the unref so that no freed loop
  // can be reached.
  loop_ = loop;
  g_main_loop_run(loop);
  loop_ = nullptr;
  g_main_loop_unref(loop);
}

}  // namespace platform::uikit
