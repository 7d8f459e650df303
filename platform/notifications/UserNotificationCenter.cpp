/*
 * Keeps the permission settings, schedules local notifications, builds notifications from remote
 * payloads and routes taps back to the delegate. Local requests wait in a pending list until their
 * timer fires on the main queue, while remote ones skip that list. Both then meet in one delivery
 * step, which records the notification and decides, by application state and delegate, what may be
 * shown. Showing also requires stored authorization. A mutex guards the lists, delegate and
 * presenter, and it is released before the delegate or presenter is called.
 */
#include "platform/notifications/UserNotificationCenter.h"

#include <algorithm>
#include <atomic>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/Window.h"

namespace platform::notifications {

namespace {

constexpr const char* kSuite = "UserNotificationSettings";
constexpr const char* kAuthorizationStatus = "authorizationStatus";
constexpr const char* kBadgeSetting = "badgeSetting";
constexpr const char* kSoundSetting = "soundSetting";
constexpr const char* kAlertSetting = "alertSetting";
constexpr const char* kCriticalAlertSetting = "criticalAlertSetting";
constexpr const char* kProvidesAppNotificationSettings = "providesAppNotificationSettings";
// Limits the delivered list. A tap on a notification that has dropped out of it is treated as
// unknown.
constexpr std::size_t kDeliveredKept = 64;
constexpr const char* kAllow = "Allow";
constexpr const char* kDontAllow = "Don't Allow";

// Looked up afresh on each use, so the settings belong to whichever sandbox is current.
std::shared_ptr<UserDefaults> store() { return UserDefaults::suite(Sandbox::current(), kSuite); }

// Tries the display name before the bundle name and skips a value that is missing, empty or not a
// string.
std::string applicationName() {
  const Bundle& bundle = Bundle::main();
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    if (const Value* name = bundle.objectForInfoDictionaryKey(key); name && name->isString() && !name->asString()->empty())
      return *name->asString();
  }
  return "This application";
}

NotificationSetting settingFor(AuthorizationOptions options, AuthorizationOptions option) {
  return (options & option) ? NotificationSetting::Enabled : NotificationSetting::Disabled;
}

}  // namespace

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::currentNotificationCenter() {
  // Stateless apart from the kept settings, which follow the sandbox.
  static auto center = std::make_shared<UserNotificationCenter>();
  return center;
}

// The enums are stored as plain integers and cast back unchecked, so renumbering an enumerator
// would change the meaning of settings already kept.
NotificationSettings UserNotificationCenter::currentSettings() const {
  auto defaults = store();
  NotificationSettings settings;
  settings.authorizationStatus = static_cast<AuthorizationStatus>(defaults->integerForKey(kAuthorizationStatus));
  settings.badgeSetting = static_cast<NotificationSetting>(defaults->integerForKey(kBadgeSetting));
  settings.soundSetting = static_cast<NotificationSetting>(defaults->integerForKey(kSoundSetting));
  settings.alertSetting = static_cast<NotificationSetting>(defaults->integerForKey(kAlertSetting));
  settings.criticalAlertSetting = static_cast<NotificationSetting>(defaults->integerForKey(kCriticalAlertSetting));
  settings.providesAppNotificationSettings = defaults->boolForKey(kProvidesAppNotificationSettings);
  return settings;
}

void UserNotificationCenter::setSettings(const NotificationSettings& settings) {
  auto defaults = store();
  defaults->setObject(Value(static_cast<std::int64_t>(settings.authorizationStatus)), kAuthorizationStatus);
  defaults->setObject(Value(static_cast<std::int64_t>(settings.badgeSetting)), kBadgeSetting);
  defaults->setObject(Value(static_cast<std::int64_t>(settings.soundSetting)), kSoundSetting);
  defaults->setObject(Value(static_cast<std::int64_t>(settings.alertSetting)), kAlertSetting);
  defaults->setObject(Value(static_cast<std::int64_t>(settings.criticalAlertSetting)), kCriticalAlertSetting);
  defaults->setObject(Value(settings.providesAppNotificationSettings), kProvidesAppNotificationSettings);
  defaults->synchronize();
}

void UserNotificationCenter::getNotificationSettingsWithCompletionHandler(
    std::function<void(NotificationSettings)> completion) {
  // The settings are taken at the time of the call; a change made before the completion runs is
  // not seen by it.
  NotificationSettings settings = currentSettings();
  if (completion) dispatch::main().async([completion = std::move(completion), settings] { completion(settings); });
}

void UserNotificationCenter::requestAuthorizationWithOptions(
    AuthorizationOptions options, std::function<void(bool, std::optional<Error>)> completion) {
  // Wraps the completion so that the code below can call it without testing for an empty function.
  auto done = [completion = std::move(completion)](bool granted, std::optional<Error> error) {
    if (completion) completion(granted, std::move(error));
  };
  dispatch::main().async([this, options, done] {
    // Read when the block runs on the main queue, so an answer given since the call is taken into
    // account.
    const NotificationSettings settings = currentSettings();
    if (settings.authorizationStatus == AuthorizationStatus::NotDetermined) {
      ask(options, done);
      return;
    }
    // Once the user has decided, no question is asked and the requested options no longer matter.
    // A denial is reported as not granted, without an error.
    done(settings.authorizationStatus == AuthorizationStatus::Authorized, std::nullopt);
  });
}

// Shows the permission question. The completion runs when a button is chosen, or at once with an
// error if there is no presenter.
void UserNotificationCenter::ask(AuthorizationOptions options,
                                 std::function<void(bool, std::optional<Error>)> completion) {
  auto presenter = uikit::Presenter::current();
  if (!presenter) {
    logLine("UserNotificationCenter: nobody can be asked for notification permission");
    // Nothing is stored here, so the status stays undetermined and a later request can still ask.
    completion(false, Error{kNotificationErrorDomain, 1, "Notifications are not allowed for this application", {}});
    return;
  }
  auto alert = uikit::AlertController::alertControllerWithTitle(
      "\"" + applicationName() + "\" Would Like to Send You Notifications",
      "Notifications may include alerts, sounds and icon badges.", uikit::AlertControllerStyle::Alert);
  // Shared by both buttons. Allowing a request for badge and alert enables these two and disables
  // sound and critical alerts; refusing disables all four.
  auto answer = [this, options, completion](bool allowed) {
    NotificationSettings settings;
    settings.authorizationStatus = allowed ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
    settings.badgeSetting = allowed ? settingFor(options, AuthorizationOptionBadge) : NotificationSetting::Disabled;
    settings.soundSetting = allowed ? settingFor(options, AuthorizationOptionSound) : NotificationSetting::Disabled;
    settings.alertSetting = allowed ? settingFor(options, AuthorizationOptionAlert) : NotificationSetting::Disabled;
    settings.criticalAlertSetting =
        allowed ? settingFor(options, AuthorizationOptionCriticalAlert) : NotificationSetting::Disabled;
    settings.providesAppNotificationSettings = (options & AuthorizationOptionProvidesAppNotificationSettings) != 0;
    // Stored before the completion runs, so a caller that reads the settings there sees the new
    // decision.
    setSettings(settings);
    completion(allowed, std::nullopt);
  };
  alert->addAction(uikit::AlertAction::actionWithTitle(kDontAllow, uikit::AlertActionStyle::Cancel,
                                                        [answer](const uikit::AlertAction&) { answer(false); }));
  alert->addAction(uikit::AlertAction::actionWithTitle(kAllow, uikit::AlertActionStyle::Default,
                                                        [answer](const uikit::AlertAction&) { answer(true); }));
  // Over whatever the window shows; without a window the presenter shows
  // the question on its own.
  std::shared_ptr<uikit::ViewController> over;
  if (auto window = uikit::Application::sharedApplication().keyWindow())
    if (auto root = window->rootViewController()) over = root->topPresentedViewController();
  // The presenter also steps in when the top view controller declines to present the alert.
  if (!over || !over->present(alert, true)) presenter->presentAlert(alert);
}

void UserNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

// Turns the weak reference into a strong one, so the delegate stays alive during the call made on
// it. The result is null once the delegate is gone.
std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void UserNotificationCenter::setPresenter(std::shared_ptr<NotificationPresenter> presenter) {
  std::lock_guard lock(mutex_);
  presenter_ = std::move(presenter);
}

// Hands out a shared copy, so the presenter can be used without the lock even if another one is
// set meanwhile.
std::shared_ptr<NotificationPresenter> UserNotificationCenter::presenter() const {
  std::lock_guard lock(mutex_);
  return presenter_;
}

void UserNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
  std::lock_guard lock(mutex_);
  categories_ = std::move(categories);
}

std::vector<NotificationCategory> UserNotificationCenter::notificationCategories() const {
  std::lock_guard lock(mutex_);
  return categories_;
}

std::vector<NotificationRequest> UserNotificationCenter::pendingNotificationRequests() const {
  std::lock_guard lock(mutex_);
  std::vector<NotificationRequest> out;
  for (const auto& p : pending_) out.push_back(p.request);
  return out;
}

std::vector<UserNotification> UserNotificationCenter::deliveredNotifications() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

// Accepts a request and starts its timer. The completion reports that the request was accepted,
// not that it has been delivered.
void UserNotificationCenter::addNotificationRequest(NotificationRequest request,
                                                    std::function<void(std::optional<Error>)> completion) {
  auto done = [completion = std::move(completion)](std::optional<Error> error) {
    // Even an immediate rejection is reported through the main queue, so the completion never runs
    // inside this call.
    if (completion) dispatch::main().async([completion, error] { completion(error); });
  };
  // The identifier is the key for replacement and for responses, so a request without one is
  // turned away before it touches the pending list.
  if (request.identifier.empty()) {
    done(Error{kNotificationErrorDomain, 2, "A notification request needs an identifier", {}});
    return;
  }
  // Without a trigger the delay stays 0, yet delivery still goes through the main queue.
  double delay = 0;
  if (request.trigger && request.trigger->kind == NotificationTriggerKind::TimeInterval) {
    delay = request.trigger->timeInterval;
  }
  std::uint64_t generation;
  std::uint64_t sequence;
  {
    std::lock_guard lock(mutex_);
    // A new request under an identifier replaces the pending one (whose
    // timer then finds nothing to deliver).
    std::erase_if(pending_, [&](const Pending& p) { return p.request.identifier == request.identifier; });
    // The sequence number tells apart requests that share an identifier. If "a" is added with 10
    // seconds and again with 5, the second is delivered at 5. At 10 the first timer looks for its
    // own number, finds it gone and does nothing.
    sequence = nextSequence_++;
    pending_.push_back({sequence, request});
    generation = generation_;
  }
  dispatch::main().asyncAfter(delay, [this, request, generation, sequence] {
    {
      std::lock_guard lock(mutex_);
      // The generation changes on a reset, so a timer started before it delivers nothing
      // afterwards.
      if (generation != generation_) return;
      auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.sequence == sequence; });
      if (it == pending_.end()) return;
      // Removed before delivery, so a delegate that lists the pending requests no longer sees this
      // one. The block then ends because deliver takes the lock itself.
      pending_.erase(it);
    }
    deliver(UserNotification{dispatch::mainClock()->now(), request});
  });
  done(std::nullopt);
}

// Translates a push payload into a request. Fields that are missing or of the wrong type keep
// their empty defaults, and the whole payload stays available in userInfo.
void UserNotificationCenter::presentRemoteNotification(const Dictionary& userInfo) {
  NotificationRequest request;
  // The clock's seconds become whole milliseconds: 12.5 gives "remote-12500".
  request.identifier = "remote-" + std::to_string(static_cast<long long>(dispatch::mainClock()->now() * 1000));
  request.trigger = NotificationTrigger::push();
  request.content.userInfo = userInfo;
  if (auto aps = userInfo.find("aps"); aps != userInfo.end() && aps->second.isDictionary()) {
    const Dictionary& d = *aps->second.asDictionary();
    if (auto alert = d.find("alert"); alert != d.end()) {
      // An alert given as a plain string has no title and fills only the body.
      if (alert->second.isString()) request.content.body = *alert->second.asString();
      if (alert->second.isDictionary()) {
        if (const Value* t = alert->second.find("title"); t && t->isString()) request.content.title = *t->asString();
        if (const Value* b = alert->second.find("body"); b && b->isString()) request.content.body = *b->asString();
      }
    }
    if (auto sound = d.find("sound"); sound != d.end() && sound->second.isString()) {
      const std::string& name = *sound->second.asString();
      request.content.sound = name == "default" ? NotificationSound::defaultSound() : NotificationSound::soundNamed(name);
    }
    if (auto badge = d.find("badge"); badge != d.end() && badge->second.isNumber()) {
      // A badge of 0 is kept as a value, unlike a missing badge, which leaves the icon untouched.
      request.content.badge = badge->second.integerValue();
    }
    if (auto category = d.find("category"); category != d.end() && category->second.isString()) {
      request.content.categoryIdentifier = *category->second.asString();
    }
  }
  deliver(UserNotification{dispatch::mainClock()->now(), std::move(request)});
}

// Common end of local and remote delivery. The notification is recorded even if nothing is shown,
// so that a later response can find it.
void UserNotificationCenter::deliver(UserNotification notification) {
  {
    std::lock_guard lock(mutex_);
    delivered_.push_back(notification);
    // The new entry goes in first, so the 65th pushes out the oldest and 64 remain.
    if (delivered_.size() > kDeliveredKept) delivered_.erase(delivered_.begin());
  }
  auto& app = uikit::Application::sharedApplication();
  if (app.applicationState() != uikit::ApplicationState::Active) {
    // Outside the foreground the delegate is not consulted and all options apply.
    show(notification, PresentationOptionAlert | PresentationOptionSound | PresentationOptionBadge);
    return;
  }
  auto d = delegate();
  if (!d) return;  // in the foreground, only what the delegate asks for is shown
  // The delegate may copy the completion and call it late or from another thread, so the flag is
  // shared by all copies and atomic.
  auto called = std::make_shared<std::atomic<bool>>(false);
  d->userNotificationCenterWillPresentNotification(
      *this, notification, [this, notification, called](PresentationOptions options) {
        // exchange returns the previous value, so exactly one call gets false and goes on to show
        // the notification.
        if (called->exchange(true)) {
          logLine("UserNotificationCenter: a presentation completion was called again; ignored");
          return;
        }
        // The completion can arrive on any thread, while the badge and the presenter are to be
        // used on the main one.
        dispatch::runOnMainSync([this, notification, options] { show(notification, options); });
      });
}

// Applies the chosen options. Without authorization even the badge stays as it was.
void UserNotificationCenter::show(const UserNotification& notification, PresentationOptions options) {
  if (currentSettings().authorizationStatus != AuthorizationStatus::Authorized) return;
  const NotificationContent& content = notification.request.content;
  if ((options & PresentationOptionBadge) && content.badge) {
    uikit::Application::sharedApplication().setApplicationIconBadgeNumber(*content.badge);
  }
  // A badge-only choice ends here, before the presenter is involved.
  if (!(options & PresentationOptionAlert)) return;
  std::vector<NotificationAction> actions;
  for (const auto& category : notificationCategories()) {
    // There is no break, so the last category with a matching identifier supplies the buttons;
    // with no match there are none.
    if (category.identifier == content.categoryIdentifier) actions = category.actions;
  }
  if (auto p = presenter()) p->show(notification, actions);
}

// Passes a tap to the delegate. The result says whether the notification was known, not whether
// anybody handled it.
bool UserNotificationCenter::receiveResponse(const std::string& requestIdentifier,
                                             const std::string& actionIdentifier) {
  std::optional<UserNotification> found;
  {
    std::lock_guard lock(mutex_);
    // Searched from the newest end, because the same identifier may have been delivered more than
    // once.
    for (auto it = delivered_.rbegin(); it != delivered_.rend(); ++it) {
      if (it->request.identifier == requestIdentifier) {
        // Copied, because the list may change as soon as the lock is released.
        found = *it;
        break;
      }
    }
  }
  if (!found) {
    logf("UserNotificationCenter: a response to an unknown notification %s", requestIdentifier.c_str());
    return false;
  }
  auto d = delegate();
  if (!d) return true;
  // There is nothing to do on completion, so the flag serves only to log a repeated call.
  auto called = std::make_shared<std::atomic<bool>>(false);
  d->userNotificationCenterDidReceiveNotificationResponse(*this, NotificationResponse{*found, actionIdentifier},
                                                          [called] {
                                                            if (called->exchange(true))
                                                              logLine("UserNotificationCenter: a response completion "
                                                                      "was called again; ignored");
                                                          });
  return true;
}

void UserNotificationCenter::openSettings(const std::optional<UserNotification>& notification) {
  if (auto d = delegate()) d->userNotificationCenterOpenSettingsForNotification(*this, notification);
}

// Clears what is held in memory. The permission settings live in the defaults store and are not
// touched.
void UserNotificationCenter::resetForTesting() {
  std::lock_guard lock(mutex_);
  delegate_.reset();
  presenter_.reset();
  categories_.clear();
  pending_.clear();
  delivered_.clear();
  // Timers already queued cannot be withdrawn, so the new generation makes them return without
  // effect.
  ++generation_;
}

}  // namespace platform::notifications
