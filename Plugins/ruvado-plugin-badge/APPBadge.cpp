/*
 * Answers the page's calls about the icon number, the permission to show it and one saved
 * configuration value. The icon number is read and written on the main loop, where set, get and
 * clear queue in call order; the store and the notification center are reached from background
 * tasks. Main-loop tasks hold the plugin weakly and end without an answer when it has gone, while
 * background tasks hold the delegate or the store instead of the plugin. Saving is the one action
 * that sends no answer.
 */
#include "Plugins/ruvado-plugin-badge/APPBadge.h"

#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/uikit/Application.h"

namespace notifications = platform::notifications;

namespace {
// Load and save must use the same key; changing its text would leave configurations already stored
// unread.
constexpr const char* kConfigKey = "APPBadgeConfigKey";
}

const RVDActionTable& APPBadge::actionTable() const {
  static const RVDActionTable table = rvdActionTable<APPBadge>({
      {"load", &APPBadge::load},
      {"save", &APPBadge::save},
      {"clear", &APPBadge::clear},
      {"set", &APPBadge::set},
      {"get", &APPBadge::get},
      {"check", &APPBadge::check},
      {"request", &APPBadge::request},
  });
  return table;
}

platform::uikit::Application& APPBadge::app() const { return platform::uikit::Application::sharedApplication(); }

std::shared_ptr<platform::UserDefaults> APPBadge::settings() const { return platform::UserDefaults::standard(); }

void APPBadge::load(const RVDInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto defaults = settings();
  delegate->runInBackground([delegate, defaults, id = command.callbackId()] {
    // Whatever the page saved comes back as it was; nothing saved is null.
    auto config = defaults->objectForKey(kConfigKey);
    delegate->sendPluginResult(RVDPluginResult(RVDCommandStatus_OK, config.value_or(platform::Value())), id);
  });
}

void APPBadge::save(const RVDInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto defaults = settings();
  // The argument is captured by value, so the task does not depend on the command still being
  // there. A null or absent argument removes the stored configuration.
  delegate->runInBackground([defaults, config = command.argumentAtIndex(0)] {
    // A value the store cannot hold is refused there with a log line, and
    // what was kept before stays.
    defaults->setObject(config, kConfigKey);
    // Writes the change out now, so that a restart soon after still finds it.
    defaults->synchronize();
  });
}

void APPBadge::clear(const RVDInvokedUrlCommand& command) {
  std::weak_ptr<RVDPlugin> weak = weak_from_this();
  // Even a plain reset goes through the main loop, so it takes its turn after a set that was
  // called earlier.
  platform::dispatch::main().async([weak, id = command.callbackId()] {
    auto self = std::static_pointer_cast<APPBadge>(weak.lock());
    if (!self) return;
    self->app().setApplicationIconBadgeNumber(0);
    self->sendPluginResultMessageAsLong(RVDCommandStatus_OK, 0, id);
  });
}

void APPBadge::set(const RVDInvokedUrlCommand& command) {
  // Read now, in the order the calls came; a number beyond 32 bits is
  // held at the nearest 32-bit value instead of wrapping around. A number
  // or a text that is one; a text with no number in it at all reads 0, as
  // it always has, but one that only starts with a number ("7abc") and
  // every other kind are refused rather than guessed at.
  const RVDArgument argument = command.argument(0);
  const std::string* textValue = argument.value() ? argument.value()->asString() : nullptr;
  // True for a text such as "seven", which then reads 0 without reaching the number reader that
  // would refuse it. Values that are not texts leave textValue null and make this false.
  const bool noNumberAtAll = textValue && textValue->find_first_of("0123456789") == std::string::npos;
  // A missing argument ends at 0 through value_or. intValue drops a fraction and holds the range:
  // 3.9 gives 3, and 4294967301 gives 2147483647. A refused value gets no further than this line,
  // so the badge keeps its number.
  const std::int32_t number =
      noNumberAtAll ? 0 : platform::Value(argument.numberOrNumericText().value_or(0)).intValue();
  std::weak_ptr<RVDPlugin> weak = weak_from_this();
  platform::dispatch::main().async([weak, number, id = command.callbackId()] {
    auto self = std::static_pointer_cast<APPBadge>(weak.lock());
    if (!self) return;
    self->app().setApplicationIconBadgeNumber(number);
    // Answers with the number as it was applied, so the page sees a fraction dropped or a limit
    // reached.
    self->sendPluginResultMessageAsLong(RVDCommandStatus_OK, number, id);
  });
}

void APPBadge::get(const RVDInvokedUrlCommand& command) {
  std::weak_ptr<RVDPlugin> weak = weak_from_this();
  platform::dispatch::main().async([weak, id = command.callbackId()] {
    auto self = std::static_pointer_cast<APPBadge>(weak.lock());
    if (!self) return;
    self->sendPluginResultMessageAsLong(RVDCommandStatus_OK, self->app().applicationIconBadgeNumber(), id);
  });
}

void APPBadge::check(const RVDInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([delegate, id = command.callbackId()] {
    // The handler takes its own copies of the delegate and the id, because it may run after this
    // task has returned.
    notifications::UserNotificationCenter::currentNotificationCenter()->getNotificationSettingsWithCompletionHandler(
        [delegate, id](notifications::NotificationSettings settings) {
          // Both must hold: a provisional or ephemeral authorization answers false even with the
          // badge setting enabled.
          const bool allowed = settings.authorizationStatus == notifications::AuthorizationStatus::Authorized &&
                               settings.badgeSetting == notifications::NotificationSetting::Enabled;
          delegate->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus_OK, allowed), id);
        });
  });
}

void APPBadge::request(const RVDInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([delegate, id = command.callbackId()] {
    notifications::UserNotificationCenter::currentNotificationCenter()->requestAuthorizationWithOptions(
        notifications::AuthorizationOptionBadge, [delegate, id](bool granted, std::optional<platform::Error>) {
          // The error is left unnamed and unused; a failed request reaches the page simply as
          // granted being false.
          delegate->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus_OK, granted), id);
        });
  });
}

void APPBadge::sendPluginResultMessageAsLong(RVDCommandStatus, std::int64_t message,
                                             const std::optional<std::string>& callbackId) {
  if (auto delegate = commandDelegate())
    delegate->sendPluginResult(
        RVDPluginResult::resultWithStatusMessageAsDouble(RVDCommandStatus_OK, static_cast<double>(message)), callbackId);
}
