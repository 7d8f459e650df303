#include "platform/notifications/UserNotificationCenter.h"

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
constexpr const char* kAllow = "Allow";
constexpr const char* kDontAllow = "Don't Allow";

std::shared_ptr<UserDefaults> store() { return UserDefaults::suite(Sandbox::current(), kSuite); }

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

NotificationSettings UserNotificationCenter::currentSettings() const {
  auto defaults = store();
  NotificationSettings settings;
  settings.authorizationStatus = static_cast<AuthorizationStatus>(defaults->integerForKey(kAuthorizationStatus));
  settings.badgeSetting = static_cast<NotificationSetting>(defaults->integerForKey(kBadgeSetting));
  settings.soundSetting = static_cast<NotificationSetting>(defaults->integerForKey(kSoundSetting));
  settings.alertSetting = static_cast<NotificationSetting>(defaults->integerForKey(kAlertSetting));
  return settings;
}

void UserNotificationCenter::setSettings(const NotificationSettings& settings) {
  auto defaults = store();
  defaults->setObject(Value(static_cast<std::int64_t>(settings.authorizationStatus)), kAuthorizationStatus);
  defaults->setObject(Value(static_cast<std::int64_t>(settings.badgeSetting)), kBadgeSetting);
  defaults->setObject(Value(static_cast<std::int64_t>(settings.soundSetting)), kSoundSetting);
  defaults->setObject(Value(static_cast<std::int64_t>(settings.alertSetting)), kAlertSetting);
  defaults->synchronize();
}

void UserNotificationCenter::getNotificationSettingsWithCompletionHandler(
    std::function<void(NotificationSettings)> completion) {
  NotificationSettings settings = currentSettings();
  if (completion) dispatch::main().async([completion = std::move(completion), settings] { completion(settings); });
}

void UserNotificationCenter::requestAuthorizationWithOptions(
    AuthorizationOptions options, std::function<void(bool, std::optional<Error>)> completion) {
  auto done = [completion = std::move(completion)](bool granted, std::optional<Error> error) {
    if (completion) completion(granted, std::move(error));
  };
  dispatch::main().async([this, options, done] {
    const NotificationSettings settings = currentSettings();
    if (settings.authorizationStatus == AuthorizationStatus::NotDetermined) {
      ask(options, done);
      return;
    }
    done(settings.authorizationStatus == AuthorizationStatus::Authorized, std::nullopt);
  });
}

void UserNotificationCenter::ask(AuthorizationOptions options,
                                 std::function<void(bool, std::optional<Error>)> completion) {
  auto presenter = uikit::Presenter::current();
  if (!presenter) {
    logLine("UserNotificationCenter: nobody can be asked for notification permission");
    completion(false, Error{kNotificationErrorDomain, 1, "Notifications are not allowed for this application", {}});
    return;
  }
  auto alert = uikit::AlertController::alertControllerWithTitle(
      "\"" + applicationName() + "\" Would Like to Send You Notifications",
      "Notifications may include alerts, sounds and icon badges.", uikit::AlertControllerStyle::Alert);
  auto answer = [this, options, completion](bool allowed) {
    NotificationSettings settings;
    settings.authorizationStatus = allowed ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
    settings.badgeSetting = allowed ? settingFor(options, AuthorizationOptionBadge) : NotificationSetting::Disabled;
    settings.soundSetting = allowed ? settingFor(options, AuthorizationOptionSound) : NotificationSetting::Disabled;
    settings.alertSetting = allowed ? settingFor(options, AuthorizationOptionAlert) : NotificationSetting::Disabled;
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
  if (!over || !over->present(alert, true)) presenter->presentAlert(alert);
}

}  // namespace platform::notifications
