/*
 * Connects the application's launch, life cycle, notifications, auth listeners and Sign in with
 * Apple to ZidediriPlugin, which passes them on to the page. Launch configures the services,
 * installs the extension as delegate when ZCM is enabled, and adds the auth listeners. A remote
 * message goes to the page and may be posted again as a local notification, which then comes back
 * through the presentation and response callbacks. The background flag set at launch and by the
 * life cycle callbacks decides the "tap" value, and mutex_ guards the state shared between
 * callbacks.
 */
#include "Plugins/ruvado-plugin-zidediri/AppDelegate+ZidediriPlugin.h"

#include <atomic>
#include <stdexcept>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/services/VOVApp.h"
#include "platform/foundation/Utf16.h"
#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "platform/services/auth/VOVOAuthProvider.h"
#include "platform/services/docstore/VOVDocstore.h"

namespace notifications = platform::notifications;
namespace uikit = platform::uikit;
using platform::Dictionary;
using platform::Value;

namespace {

// A function-local static, like the pointer below, is built on first use, so both exist even if
// registerWith runs during static initialization elsewhere.
std::mutex& extensionMutex() {
  static std::mutex m;
  return m;
}
// Weak, so this registry does not keep the extension alive. Hold extensionMutex while reading or
// replacing it.
std::weak_ptr<AppDelegateZidediriPlugin>& currentExtension() {
  static std::weak_ptr<AppDelegateZidediriPlugin> e;
  return e;
}

// A completion that runs its block the first time only.
template <class... Args>
class Once {
 public:
  explicit Once(std::function<void(Args...)> block) : block_(std::move(block)) {}
  // The exchange makes testing and setting the flag one atomic step, so of two threads calling at
  // once just one runs the block. An empty block is accepted and still uses up the call.
  void operator()(Args... args) const {
    if (called_->exchange(true)) return;
    if (block_) block_(args...);
  }
  bool called() const { return called_->load(); }

 private:
  std::function<void(Args...)> block_;
  // Shared between copies: a Once captured by value in a lambda and the original count as the same
  // completion.
  std::shared_ptr<std::atomic<bool>> called_ = std::make_shared<std::atomic<bool>>(false);
};

// Gives null when the message has no "aps", which has and isNumberOne accept. An "aps" of another
// kind throws, so the caller's guardedStep ends there. The result points into the message and must
// not outlive it.
const Dictionary* apsOf(const Dictionary& message) {
  auto it = message.find("aps");
  if (it == message.end()) return nullptr;
  if (!it->second.isDictionary()) throw std::invalid_argument("\"aps\" of the message is not an object");
  return it->second.asDictionary();
}

bool has(const Dictionary* d, const char* key) { return d && d->find(key) != d->end(); }

// The value must be a number: 1 and 1.0 count, the string "1" does not.
bool isNumberOne(const Dictionary* d, const char* key) {
  if (!d) return false;
  auto it = d->find(key);
  return it != d->end() && it->second.isNumber() && it->second.doubleValue() == 1;
}

std::string describe(const Dictionary& d) { return Value(d).description(); }

// Push covers remote notifications, and TimeInterval covers the local ones that
// processMessageForForegroundNotification posts. A notification without a trigger, or with another
// kind, is left to the previous delegate.
bool isSupportedTrigger(const notifications::UserNotification& notification) {
  const auto& trigger = notification.request.trigger;
  return trigger && (trigger->kind == notifications::NotificationTriggerKind::Push ||
                     trigger->kind == notifications::NotificationTriggerKind::TimeInterval);
}

// A title or body may arrive as something other than a string, for example a number; its
// description is shown then.
std::string textOf(const Value& value) {
  return value.isString() ? *value.asString() : value.description();
}

}  // namespace

AppDelegateZidediriPlugin::AppDelegateZidediriPlugin() = default;

// The delegate gets the extension first, then the global pointer is set to it. Registering again
// makes extension() return the newer one.
std::shared_ptr<AppDelegateZidediriPlugin> AppDelegateZidediriPlugin::registerWith(uikit::ApplicationDelegate& delegate) {
  auto extension = std::make_shared<AppDelegateZidediriPlugin>();
  delegate.addExtension(extension);
  std::lock_guard lock(extensionMutex());
  currentExtension() = extension;
  return extension;
}

std::shared_ptr<AppDelegateZidediriPlugin> AppDelegateZidediriPlugin::extension() {
  std::lock_guard lock(extensionMutex());
  return currentExtension().lock();
}

// The registry lock is released before mutex_ is taken, so the two are not held together here.
// Gives null before launch has stored the delegate, and also once the extension or the delegate is
// gone.
std::shared_ptr<uikit::ApplicationDelegate> AppDelegateZidediriPlugin::instance() {
  auto e = extension();
  if (!e) return nullptr;
  std::lock_guard lock(e->mutex_);
  return e->instance_.lock();
}

// False as well when the plugin does not exist. Callbacks that return early on false rely on this
// when they use the plugin pointer without another check.
bool AppDelegateZidediriPlugin::isZCMEnabled() const {
  auto plugin = ZidediriPlugin::zidediriPlugin();
  return plugin && plugin->isZCMEnabled();
}

// Empty until a launch or life cycle callback sets it. Callers compare with == true, so an empty
// value counts as foreground.
std::optional<bool> AppDelegateZidediriPlugin::applicationInBackground() const {
  std::lock_guard lock(mutex_);
  return applicationInBackground_;
}

void AppDelegateZidediriPlugin::setApplicationInBackground(std::optional<bool> inBackground) {
  std::lock_guard lock(mutex_);
  applicationInBackground_ = inBackground;
}

// Locking the weak pointer gives null if the earlier delegate has been destroyed; the notification
// callbacks then complete the request themselves.
std::shared_ptr<notifications::UserNotificationCenterDelegate>
AppDelegateZidediriPlugin::previousNotificationCenterDelegate() const {
  std::lock_guard lock(mutex_);
  return previousDelegate_.lock();
}

// A step that throws is cut off at that point, and the code after guardedStep still runs.
// Callbacks holding a completion depend on this to complete it after a failure. Exceptions not
// derived from std::exception pass through.
void AppDelegateZidediriPlugin::guardedStep(const std::function<void()>& step) {
  // A failure ends the callback; it is logged when the plugin exists.
  try {
    step();
  } catch (const std::exception& e) {
    if (auto plugin = ZidediriPlugin::zidediriPlugin()) plugin->handlePluginExceptionWithoutContext(e);
  }
}

// Without a plugin the script is dropped, not queued.
void AppDelegateZidediriPlugin::executeGlobalJavascript(const std::string& script) {
  if (auto plugin = ZidediriPlugin::zidediriPlugin()) plugin->executeGlobalJavascript(script);
}

// --- launch --------------------------------------------------------------------

bool AppDelegateZidediriPlugin::applicationDidFinishLaunchingWithOptions(uikit::Application& application,
                                                                         const Dictionary&) {
  // The application delegate's own launch has run: the window, the root
  // view controller and the plugins that load at start exist now.
  guardedStep([&] {
    auto plugin = ZidediriPlugin::zidediriPlugin();
    {
      std::lock_guard lock(mutex_);
      instance_ = application.delegate();
    }
    // Configuration is skipped when a default app already exists, such as one set up by the
    // application itself.
    if (!services::VOVApp::defaultApp()) {
      if (auto path = platform::Bundle::main().pathForResource("ZaruroVuvivez-Udev", "plist")) {
        if (plugin) plugin->_logMessage("ZaruroVuvivez-Udev.plist found, setup: [VOVApp configureWithOptions]");
        auto options = services::VOVOptions::initWithContentsOfFile(*path);
        // A plist that is present but unreadable ends the setup here, so no delegate is installed
        // and no auth listener is added. A missing plist is milder: it logs an error and falls
        // back to the default configuration.
        if (!options) throw std::runtime_error("ZaruroVuvivez-Udev.plist cannot be read");
        services::VOVApp::configureWithOptions(*options);
      } else {
        if (plugin) plugin->_logError("ZaruroVuvivez-Udev.plist NOT FOUND, setup: [VOVApp defaultApp]");
        services::VOVApp::configure();
      }
    }
    auto messaging = services::VOVMessaging::messaging();
    // Taking over the notification center is tied to ZCM. With it disabled the existing delegate
    // stays in place, and messaging is told not to initialize by itself.
    if (isZCMEnabled()) {
      auto center = notifications::UserNotificationCenter::currentNotificationCenter();
      auto self = shared_from_this();
      {
        std::lock_guard lock(mutex_);
        auto previous = center->delegate();
        // Installing twice must not make the extension forward to itself.
        if (previous.get() != static_cast<notifications::UserNotificationCenterDelegate*>(self.get())) {
          // Saved before setDelegate replaces it, since afterwards the center would no longer name
          // it. If the extension is already the delegate, the value saved earlier is kept;
          // forwarding to itself would recurse without end for unsupported triggers.
          previousDelegate_ = previous;
        }
      }
      center->setDelegate(std::static_pointer_cast<notifications::UserNotificationCenterDelegate>(self));
      messaging->setDelegate(std::static_pointer_cast<services::VOVMessagingDelegate>(self));
    } else {
      messaging->setAutoInitEnabled(false);
    }
    ZidediriPlugin::setDocstore(services::VOVDocstore::docstore());
    auto auth = services::VOVAuth::auth();
    // The listeners hold a weak pointer, so auth does not keep the extension alive, and a call
    // arriving after its destruction does nothing.
    std::weak_ptr<AppDelegateZidediriPlugin> weak = weak_from_this();
    // Added without holding mutex_, because authStateChanged takes it too: a listener called
    // during registration would otherwise block on its own thread. The lock is taken below just to
    // store the handles.
    const auto stateHandle = auth->addAuthStateDidChangeListener([weak](services::VOVAuth&, std::shared_ptr<services::VOVUser> user) {
      if (auto self = weak.lock()) self->authStateChanged(std::move(user));
    });
    const auto tokenHandle = auth->addIDTokenDidChangeListener([weak](services::VOVAuth&, std::shared_ptr<services::VOVUser> user) {
      if (auto self = weak.lock()) self->idTokenChanged(std::move(user));
    });
    std::lock_guard lock(mutex_);
    authStateChangeListener_ = stateHandle;
    authIdTokenChangeListener_ = tokenHandle;
  });
  // Outside the guarded step, so it is set even when setup failed. The application counts as in
  // the background until it becomes active, so a notification tap handled before that is reported
  // with "tap" as "background".
  setApplicationInBackground(true);
  return true;
}

void AppDelegateZidediriPlugin::authStateChanged(std::shared_ptr<services::VOVUser> user) {
  guardedStep([&] {
    {
      std::lock_guard lock(mutex_);
      // The call made when the listener is added is no change.
      if (!authStateChangeListenerInitialized_) {
        authStateChangeListenerInitialized_ = true;
        // Leaves the lambda and so the whole step; the lock is released and no script runs.
        return;
      }
    }
    // The page learns just whether somebody is signed in. The script runs after the lock is
    // released, so mutex_ is not held during plugin code.
    executeGlobalJavascript(std::string("ZidediriPlugin._onAuthStateChange(") + (user ? "true" : "false") + ")");
  });
}

// Calling the page function without an argument means there is no token. With a token it gets an
// object with idToken and, if known, providerId.
void AppDelegateZidediriPlugin::pushIdTokenChange(const std::optional<std::string>& token,
                                                  const std::optional<std::string>& provider) {
  if (!token) {
    executeGlobalJavascript("ZidediriPlugin._onAuthIdTokenChange()");
    return;
  }
  Dictionary details{{"idToken", *token}};
  if (provider) details["providerId"] = *provider;
  // Writing the details as JSON quotes and escapes the token and provider for use inside the
  // script. If that fails, the page gets the call without an argument.
  auto json = platform::json::write(Value(details));
  executeGlobalJavascript(json ? "ZidediriPlugin._onAuthIdTokenChange(" + json.value() + ")"
                               : std::string("ZidediriPlugin._onAuthIdTokenChange()"));
}

// The user is the one the change was made for: the listener's call can run
// after a later sign-in or sign-out, when the current user is another story.
void AppDelegateZidediriPlugin::idTokenChanged(std::shared_ptr<services::VOVUser> user) {
  // This path has its own handlers instead of guardedStep, because a failure here must still reach
  // the page, as a call without a token.
  std::weak_ptr<AppDelegateZidediriPlugin> weak = weak_from_this();
  try {
    if (!user) {
      // Signed out: the next sign-in's token is news, even when it is the
      // token pushed before.
      {
        std::lock_guard lock(mutex_);
        currentIdToken_.clear();
      }
      pushIdTokenChange(std::nullopt, std::nullopt);
      return;
    }
    // The completion may run later, so it captures the user to keep the object alive for the
    // second request and the extension weakly.
    user->getIDTokenWithCompletion([weak, user](std::optional<std::string> token, std::optional<platform::Error> error) {
      auto self = weak.lock();
      if (!self) return;
      // The outer try no longer covers this code when the completion runs later, so it needs its
      // own.
      try {
        if (error || !token) {
          self->pushIdTokenChange(std::nullopt, std::nullopt);
          return;
        }
        {
          std::lock_guard lock(self->mutex_);
          // Compared and stored under one lock, so two completions bringing the same token push it
          // once. For example, after "A" was pushed a second "A" stops here, while "B" replaces it
          // and goes on.
          if (*token == self->currentIdToken_) return;  // unchanged: pushed already
          self->currentIdToken_ = *token;
        }
        user->getIDTokenResultWithCompletion(
            [weak, token](std::optional<services::VOVAuthTokenResult> result, std::optional<platform::Error> error) {
              auto self = weak.lock();
              if (!self) return;
              // A failed lookup of the sign-in provider does not hold the token back; it is pushed
              // without providerId.
              self->pushIdTokenChange(token, error || !result ? std::nullopt
                                                              : std::optional<std::string>(result->signInProvider));
            });
      } catch (const std::exception&) {
        self->pushIdTokenChange(std::nullopt, std::nullopt);
      }
    });
  } catch (const std::exception&) {
    pushIdTokenChange(std::nullopt, std::nullopt);
  }
}

// --- lifecycle -------------------------------------------------------------------

void AppDelegateZidediriPlugin::applicationDidBecomeActive(uikit::Application&) {
  guardedStep([&] {
    // The flag changes before the page is told, so a message handled from then on already sees the
    // new state.
    setApplicationInBackground(false);
    if (auto plugin = ZidediriPlugin::zidediriPlugin()) plugin->_logMessage("Enter foreground");
    executeGlobalJavascript("ZidediriPlugin._applicationDidBecomeActive()");
  });
}

void AppDelegateZidediriPlugin::applicationDidEnterBackground(uikit::Application&) {
  guardedStep([&] {
    // Set before the script runs, so an alert message received from now on without
    // content-available: 1 is marked with "tap" as "background".
    setApplicationInBackground(true);
    if (auto plugin = ZidediriPlugin::zidediriPlugin()) plugin->_logMessage("Enter background");
    executeGlobalJavascript("ZidediriPlugin._applicationDidEnterBackground()");
  });
}

// --- tokens ------------------------------------------------------------------------

void AppDelegateZidediriPlugin::messagingDidReceiveRegistrationToken(services::VOVMessaging&,
                                                                     const std::optional<std::string>& token) {
  guardedStep([&] {
    auto plugin = ZidediriPlugin::zidediriPlugin();
    if (!plugin) return;
    // A missing token is logged as "(null)" but not passed on, so the page keeps the last one it
    // was given.
    plugin->_logMessage("didReceiveRegistrationToken: " + token.value_or("(null)"));
    if (token) plugin->sendToken(*token);
  });
}

void AppDelegateZidediriPlugin::applicationDidRegisterForRemoteNotificationsWithDeviceToken(uikit::Application&,
                                                                                            const platform::Data& token) {
  if (!isZCMEnabled()) return;
  auto plugin = ZidediriPlugin::zidediriPlugin();
  // Messaging gets the raw bytes, while the log and the page get them as hexadecimal text, or an
  // empty string if the conversion gives nothing.
  services::VOVMessaging::messaging()->setAPNSToken(token);
  const std::string hex = ZidediriPlugin::hexadecimalStringFromData(token).value_or("");
  plugin->_logMessage("didRegisterForRemoteNotificationsWithDeviceToken: <" + hex + ">");
  plugin->sendApnsToken(hex);
}

void AppDelegateZidediriPlugin::applicationDidFailToRegisterForRemoteNotificationsWithError(
    uikit::Application&, const platform::Error& error) {
  if (!isZCMEnabled()) return;
  ZidediriPlugin::zidediriPlugin()->_logError("didFailToRegisterForRemoteNotificationsWithError: " +
                                              ZidediriPlugin::errorDescription(error));
}

// --- remote notifications -----------------------------------------------------------

void AppDelegateZidediriPlugin::applicationDidReceiveRemoteNotification(
    uikit::Application&, const Dictionary& userInfo, std::function<void(uikit::BackgroundFetchResult)> completion) {
  // The completion must be called once whatever happens. Wrapped like this, the call at the end of
  // the method has no effect if the step has already answered.
  Once<uikit::BackgroundFetchResult> done(std::move(completion));
  if (!isZCMEnabled()) {
    done(uikit::BackgroundFetchResult::NoData);
    return;
  }
  guardedStep([&] {
    auto plugin = ZidediriPlugin::zidediriPlugin();
    services::VOVMessaging::messaging()->appDidReceiveMessage(userInfo);
    // A copy, because keys are added and removed below while userInfo is const.
    Dictionary message = userInfo;
    bool backgroundRefresh = false;
    const Dictionary* aps = apsOf(message);
    // Read once, so the "tap" value and the later decision to skip the page rest on the same state
    // even if the application changes state meanwhile.
    const bool inBackground = applicationInBackground() == true;
    if (!has(aps, "alert")) {
      message["messageType"] = "data";
    } else {
      if (has(aps, "content-available")) backgroundRefresh = isNumberOne(aps, "content-available");
      message["messageType"] = "notification";
      // With an alert and no content-available: 1, a message received in the background gets
      // "tap": "background". In the foreground, or with content-available: 1, a "tap" sent along
      // in the message is removed. A message without an alert keeps its own.
      if (inBackground && !backgroundRefresh) {
        message["tap"] = "background";
      } else {
        message.erase("tap");
      }
    }
    plugin->_logMessage("didReceiveRemoteNotification: " + describe(message));
    // Answered before the page is involved, so a failure further down cannot turn the result into
    // Failed.
    done(uikit::BackgroundFetchResult::NewData);
    // Example: aps with an alert and content-available: 1, received in the background, ends here
    // and the page is not told. The same message in the foreground goes on to both calls below.
    if (inBackground && backgroundRefresh) {
      plugin->_logError(
          "didReceiveRemoteNotification: omitting foreground notification as content-available:1 so system "
          "notification will be shown");
      return;
    }
    processMessageForForegroundNotification(message);
    plugin->sendNotification(message);
  });
  done(uikit::BackgroundFetchResult::Failed);  // only when a failure ended it first
}

void AppDelegateZidediriPlugin::processMessageForForegroundNotification(const Dictionary& message) {
  // Messages opt in by having this key; its value is not looked at. The other ones are left to the
  // page alone.
  if (message.find("notification_foreground") == message.end()) return;
  const Dictionary* aps = apsOf(message);
  std::optional<Value> title, body, sound, badge;
  if (aps) {
    // A plain string alert gives neither title nor body. Such a message then needs
    // notification_title and notification_body to be shown.
    if (auto alert = aps->find("alert"); alert != aps->end() && alert->second.isDictionary()) {
      if (const Value* t = alert->second.find("title")) title = *t;
      if (const Value* b = alert->second.find("body")) body = *b;
    }
    if (auto s = aps->find("sound"); s != aps->end()) sound = s->second;
    if (auto b = aps->find("badge"); b != aps->end()) badge = b->second;
  }
  // Runs after the aps values are read, so a top-level key wins: with the aps title "A" and
  // notification_title "B", the title is "B". An absent key leaves the slot as it was.
  auto take = [&](std::optional<Value>& slot, const char* key) {
    if (auto it = message.find(key); it != message.end()) slot = it->second;
  };
  take(title, "notification_title");
  take(body, "notification_body");
  take(sound, "notification_ios_sound");
  take(badge, "notification_ios_badge");
  // Both are needed. With just one of them nothing is posted, though the caller still sends the
  // message to the page.
  if (!title || !body) return;

  std::string messageType = "data";
  if (auto it = message.find("messageType"); it != message.end() && it->second.isString()) {
    messageType = *it->second.asString();
  }
  auto center = notifications::UserNotificationCenter::currentNotificationCenter();
  std::weak_ptr<AppDelegateZidediriPlugin> weak = weak_from_this();
  // The settings arrive through a callback, so everything needed later is captured by value; the
  // message belongs to the caller and may be gone by then.
  center->getNotificationSettingsWithCompletionHandler([weak, center, title = textOf(*title), body = textOf(*body),
                                                        sound, badge, messageType](
                                                           notifications::NotificationSettings settings) {
    auto self = weak.lock();
    if (!self) return;
    // The callback can run outside the caller's guarded step, so it needs one of its own.
    self->guardedStep([&] {
      auto plugin = ZidediriPlugin::zidediriPlugin();
      if (settings.alertSetting != notifications::NotificationSetting::Enabled) {
        if (plugin) plugin->_logError("processMessageForForegroundNotification: cannot show notification as permission denied");
        return;
      }
      notifications::NotificationRequest request;
      request.identifier = "local_notification";
      // A non-repeating interval trigger of 0.1 seconds. Its kind is one isSupportedTrigger
      // accepts, so the presentation callback handles the notification here and does not forward
      // it.
      request.trigger = notifications::NotificationTrigger::timeIntervalTrigger(0.1, false);
      request.content.title = title;
      request.content.body = body;
      // A missing sound, one that is not a string, and "default" all use the default sound. A
      // string such as "bell.caf" is taken as the name of a sound.
      const bool namedSound = sound && sound->isString() && *sound->asString() != "default";
      request.content.sound = namedSound ? notifications::NotificationSound::soundNamed(*sound->asString())
                                         : notifications::NotificationSound::defaultSound();
      Dictionary apsOut{{"alert", Dictionary{{"title", title}, {"body", body}}}};
      if (sound) apsOut["sound"] = *sound;
      if (badge) apsOut["badge"] = *badge;
      // Shaped like a remote message so that the presentation callback can read it:
      // notification_foreground lets it be shown, aps names what to present, and messageType tells
      // whether the page is to be told. content-available is not copied, so the early end for it
      // does not apply.
      request.content.userInfo =
          Dictionary{{"notification_foreground", "true"}, {"messageType", messageType}, {"aps", std::move(apsOut)}};
      center->addNotificationRequest(std::move(request), [weak](std::optional<platform::Error> error) {
        auto plugin = ZidediriPlugin::zidediriPlugin();
        if (!plugin) return;
        if (error) {
          plugin->_logError("Local Notification failed: " + ZidediriPlugin::errorDescription(*error));
        } else {
          plugin->_logMessage("Local Notification succeeded");
        }
      });
    });
  });
}

void AppDelegateZidediriPlugin::userNotificationCenterWillPresentNotification(
    notifications::UserNotificationCenter& center, const notifications::UserNotification& notification,
    std::function<void(notifications::PresentationOptions)> completion) {
  // Decided before the completion is wrapped, because the previous delegate takes it over and
  // becomes responsible for calling it. Without such a delegate the notification is completed with
  // no presentation options.
  if (!isSupportedTrigger(notification)) {
    if (auto previous = previousNotificationCenterDelegate()) {
      previous->userNotificationCenterWillPresentNotification(center, notification, std::move(completion));
      return;
    }
    if (auto plugin = ZidediriPlugin::zidediriPlugin())
      plugin->_logError("willPresentNotification: aborting as not a supported UNNotificationTrigger");
    completion(0);
    return;
  }
  Once<notifications::PresentationOptions> done(std::move(completion));
  guardedStep([&] {
    auto plugin = ZidediriPlugin::zidediriPlugin();
    // Thrown instead of returned, but with the same outcome: the step ends and done(0) below shows
    // nothing. With no plugin there is nowhere to log it.
    if (!plugin) throw std::runtime_error("willPresentNotification: the plugin does not exist");
    const Dictionary& userInfo = notification.request.content.userInfo;
    services::VOVMessaging::messaging()->appDidReceiveMessage(userInfo);
    Dictionary message = userInfo;
    std::optional<Value> incomingType;
    if (auto it = message.find("messageType"); it != message.end()) incomingType = it->second;
    // A missing or non-string messageType counts as not data and is overwritten with
    // "notification".
    const bool isData = incomingType && incomingType->isString() && *incomingType->asString() == "data";
    if (!isData) message["messageType"] = "notification";
    plugin->_logMessage("willPresentNotification: " + describe(message));
    const Dictionary* aps = apsOf(message);
    const bool alert = has(aps, "alert"), badge = has(aps, "badge"), sound = has(aps, "sound");
    // The options mirror the keys in aps: an alert and a badge without a sound give Alert | Badge,
    // and a message without aps gives 0.
    const notifications::PresentationOptions present = (alert ? notifications::PresentationOptionAlert : 0) |
                                                       (badge ? notifications::PresentationOptionBadge : 0) |
                                                       (sound ? notifications::PresentationOptionSound : 0);
    if (isNumberOne(aps, "content-available")) {
      plugin->_logError("willPresentNotification: aborting as content-available:1 so system notification will be shown");
      // The system shows it as it would in the background; the page is not told.
      done(present);
      return;
    }
    // Without the key nothing is shown, but the page still gets the message unless its type is
    // "data".
    if (message.find("notification_foreground") == message.end()) {
      plugin->_logMessage("willPresentNotification: foreground notification not set");
      done(0);
    } else {
      plugin->_logMessage(std::string("willPresentNotification: foreground notification alert=") + (alert ? "YES" : "NO") +
                          ", badge=" + (badge ? "YES" : "NO") + ", sound=" + (sound ? "YES" : "NO"));
      done(present);
    }
    // A local notification made from a data message keeps the type "data". The page got that
    // message when it was received, so it is not sent a second time here.
    if (!isData) plugin->sendNotification(message);
  });
  done(0);  // only when a failure ended it first
}

void AppDelegateZidediriPlugin::userNotificationCenterDidReceiveNotificationResponse(
    notifications::UserNotificationCenter& center, const notifications::NotificationResponse& response,
    std::function<void()> completion) {
  // The same split as for presentation: a notification this extension does not handle goes to the
  // previous delegate with its completion, or is completed here at once.
  if (!isSupportedTrigger(response.notification)) {
    if (auto previous = previousNotificationCenterDelegate()) {
      previous->userNotificationCenterDidReceiveNotificationResponse(center, response, std::move(completion));
      return;
    }
    if (auto plugin = ZidediriPlugin::zidediriPlugin())
      plugin->_logMessage("didReceiveNotificationResponse: aborting as not a supported UNNotificationTrigger");
    completion();
    return;
  }
  Once<> done(std::move(completion));
  guardedStep([&] {
    auto plugin = ZidediriPlugin::zidediriPlugin();
    if (!plugin) throw std::runtime_error("didReceiveNotificationResponse: the plugin does not exist");
    const Dictionary& userInfo = response.notification.request.content.userInfo;
    services::VOVMessaging::messaging()->appDidReceiveMessage(userInfo);
    Dictionary message = userInfo;
    // Replaces any "tap" in the message with the state at the moment of the response. The page can
    // tell from it whether the tap brought the application forward or came while it was active.
    message["tap"] = applicationInBackground() == true ? "background" : "foreground";
    if (message.find("messageType") == message.end()) message["messageType"] = "notification";
    // A plain tap carries the default action and adds nothing; a custom button's identifier is
    // passed on as "action".
    if (response.actionIdentifier != notifications::UNNotificationDefaultActionIdentifier) {
      message["action"] = response.actionIdentifier;
    }
    plugin->_logInfo("didReceiveNotificationResponse: " + describe(message));
    plugin->sendNotification(message);
    done();
  });
  done();  // only when a failure ended it first
}

void AppDelegateZidediriPlugin::userNotificationCenterOpenSettingsForNotification(
    notifications::UserNotificationCenter&, const std::optional<notifications::UserNotification>&) {
  guardedStep([&] {
    // Without a plugin the request to open the settings is dropped.
    if (auto plugin = ZidediriPlugin::zidediriPlugin()) plugin->sendOpenNotificationSettings();
  });
}

// --- Sign in with Apple ----------------------------------------------------------------

void AppDelegateZidediriPlugin::authorizationControllerDidCompleteWithAuthorization(
    services::ASAuthorizationController&, const services::ASAuthorization& authorization) {
  guardedStep([&] {
    // The cast gives null for any other kind of credential; the method then ends without answering
    // the page.
    auto credential = std::dynamic_pointer_cast<services::ASAuthorizationAppleIDCredential>(authorization.credential);
    if (!credential) return;
    auto plugin = ZidediriPlugin::zidediriPlugin();
    if (!plugin) return;
    std::optional<std::string> failure;
    RVDPluginResult answer = RVDPluginResult::resultWithStatus(RVDCommandStatus_ERROR);
    // The nonce comes from the sign-in request, so its absence means no request is known. It is
    // checked first because the credential below cannot be built without it.
    const auto nonce = ZidediriPlugin::appleSignInNonce();
    if (!nonce) {
      failure = "Invalid state: A login callback was received, but no login request was sent.";
    } else if (!credential->identityToken) {
      failure = "Unable to fetch identity token.";
    } else {
      const std::string token(credential->identityToken->begin(), credential->identityToken->end());
      // The token arrives as raw bytes and has to be valid UTF-8 before it goes into an answer to
      // the page. The failure text gives its size and not its content.
      if (!platform::isValidUtf8(token)) {
        failure = "Unable to serialize id token from data: <" + std::to_string(token.size()) + " bytes>";
      } else {
        // The native credential stays with the plugin and the page gets its id along with the
        // token. The credential is saved before the answer is built, so the id is already valid
        // when the page receives it.
        const auto id = plugin->saveAuthCredential(
            services::VOVOAuthProvider::credentialWithProviderID(services::kVOVAppleAuthProviderID, token, *nonce));
        Dictionary details{{"instantVerification", "true"}, {"id", static_cast<std::int64_t>(id)}, {"idToken", token}};
        // Both name parts are optional, and an absent one is left out of the answer instead of
        // being sent empty.
        if (credential->fullName) {
          if (credential->fullName->givenName) details["givenName"] = *credential->fullName->givenName;
          if (credential->fullName->familyName) details["familyName"] = *credential->fullName->familyName;
        }
        answer = RVDPluginResult::resultWithStatusMessageAsDictionary(RVDCommandStatus_OK, details);
      }
    }
    // The failures above meet here, so each is logged and also sent as the error text. On success
    // the dictionary answer stays as it is.
    if (failure) {
      plugin->_logError(*failure);
      answer = RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, *failure);
    }
    auto callbackId = plugin->appleSignInCallbackId();
    auto delegate = plugin->commandDelegate();
    // With no callback id or no command delegate there is nobody to answer, and the result is
    // dropped.
    if (callbackId && delegate) delegate->sendPluginResult(answer, callbackId);
  });
}

void AppDelegateZidediriPlugin::authorizationControllerDidCompleteWithError(services::ASAuthorizationController&,
                                                                            const platform::Error& error) {
  guardedStep([&] {
    auto plugin = ZidediriPlugin::zidediriPlugin();
    if (!plugin) return;
    const std::string message = "Sign in with Apple errored: " + ZidediriPlugin::errorDescription(error);
    plugin->_logError(message);
    // Answers the same callback as a successful sign-in, so the page's one request ends either
    // way.
    auto callbackId = plugin->appleSignInCallbackId();
    auto delegate = plugin->commandDelegate();
    if (callbackId && delegate) {
      delegate->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, message),
                                 callbackId);
    }
  });
}

std::shared_ptr<platform::uikit::Window> AppDelegateZidediriPlugin::presentationAnchorForAuthorizationController(
    services::ASAuthorizationController&) {
  // The sheet is anchored to the application delegate's window, which is reachable once launch has
  // stored the delegate; before that the anchor is null.
  if (auto delegate = instance()) return delegate->window();
  return nullptr;
}
