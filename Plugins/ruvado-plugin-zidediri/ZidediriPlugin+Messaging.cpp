// Push messaging: delivery of messages, tokens and the settings request to
// the page, and the messaging actions (tokens, long-lived callbacks,
// topics, automatic initialisation, notification permission, the badge).

#include <atomic>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginArguments.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginMessageReceiverManager.h"
#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/services/VOVMessaging.h"
#include "platform/uikit/Application.h"

namespace notifications = platform::notifications;
using services::VOVMessaging;
using zidediri::boolValueOf;
using zidediri::positionalArgument;
using zidediri::stringValueOf;

namespace {

// Bounds the memory held for a page that has not registered yet. If ten messages come early, the
// first nine are kept in order and the tenth is lost.
constexpr std::size_t kWaitingMessages = 9;

// Once per process: registration for remote notifications is asked once;
// a settings request that came before the page registered for it waits.
std::atomic<bool> registeredForRemoteNotifications{false};
// A flag and not a count, so several early settings requests reach the page as one.
std::atomic<bool> openSettingsEmitted{false};

}  // namespace

// Both flags live outside the plugin object and outlast an instance, so a test that needs a fresh
// start must clear them here.
void ZidediriPlugin::resetProcessStateForTesting() {
  registeredForRemoteNotifications = false;
  openSettingsEmitted = false;
  resetInstallationStateForTesting();
}

// --- delivery ------------------------------------------------------------------

void ZidediriPlugin::sendNotification(const platform::Dictionary& message) {
  try {
    // Custom receivers are asked first. Once one returns true the message is neither sent to the
    // page nor queued.
    if (ZidediriPluginMessageReceiverManager::sendNotification(message)) {
      _logMessage("Message handled by custom receiver");
      return;
    }
    // The callback is kept after each result because the page registers once and expects many
    // messages through the same id.
    if (auto id = notificationCallbackId()) {
      sendPluginDictionaryResultAndKeepCallback(message, *id);
      return;
    }
    // The stack is shared with onMessageReceived, which swaps it out under the same mutex.
    std::lock_guard lock(mutex_);
    // The first nine wait; later ones are dropped until the page drains them.
    if (notificationStack_.size() < kWaitingMessages) notificationStack_.push_back(message);
  } catch (const std::exception& e) {
    // Delivery is not started by a page command, so there is no command to answer with the error.
    handlePluginExceptionWithoutContext(e);
  }
}

// Without a registered callback the token is dropped, not queued. onTokenRefresh makes up for this
// by fetching the current token when the page registers.
void ZidediriPlugin::sendToken(const std::string& token) {
  if (auto id = tokenRefreshCallbackId()) sendPluginStringResultAndKeepCallback(token, *id);
}

// As with sendToken, nothing is stored when no callback is set. onApnsTokenReceived reads the
// current token itself on registration.
void ZidediriPlugin::sendApnsToken(const std::string& token) {
  if (auto id = apnsTokenRefreshCallbackId()) sendPluginStringResultAndKeepCallback(token, *id);
}

void ZidediriPlugin::sendOpenNotificationSettings() {
  if (auto id = openSettingsCallbackId()) {
    sendPluginSuccessAndKeepCallback(*id);
  } else {
    // Remembered until onOpenSettings registers a callback and consumes the flag.
    openSettingsEmitted = true;
  }
}

// --- internal operations ---------------------------------------------------------

void ZidediriPlugin::_getToken(
    std::function<void(std::optional<std::string>, std::optional<platform::Error>)> completion) {
  try {
    // The completion may receive a token, an error or neither, so callers must handle an empty
    // token even when no error is given.
    VOVMessaging::messaging()->tokenWithCompletion(std::move(completion));
  } catch (const std::exception& e) {
    handlePluginExceptionWithoutContext(e);
  }
}

std::optional<std::string> ZidediriPlugin::getAPNSTokenString() const {
  auto token = VOVMessaging::messaging()->APNSToken();
  // Empty while the messaging service holds no APNs token. Callers treat that as a normal state
  // and not as a failure.
  return token ? hexadecimalStringFromData(*token) : std::nullopt;
}

// Reads one notification setting, passes the result to the completion and, when it is granted,
// also registers for remote notifications. A mere check therefore has a side effect. The two kinds
// are independent: with alerts enabled and critical alerts disabled, the plain check gives true
// and the critical one false.
void ZidediriPlugin::checkPermission(bool critical, std::function<void(bool)> completion) {
  // The handler runs when the settings arrive, so it holds a shared reference that keeps the
  // plugin alive until then.
  auto plugin = self();
  notifications::UserNotificationCenter::currentNotificationCenter()->getNotificationSettingsWithCompletionHandler(
      [plugin, critical, completion = std::move(completion)](notifications::NotificationSettings settings) {
        try {
          const auto setting = critical ? settings.criticalAlertSetting : settings.alertSetting;
          // Only Enabled counts as granted. Any other setting, including one the user has not
          // decided yet, gives false.
          const bool granted = setting == notifications::NotificationSetting::Enabled;
          // Covers a permission granted in an earlier run: the first check in this process
          // registers again without a new prompt. Repeated checks are harmless because
          // registration happens once.
          if (granted) plugin->registerForRemoteNotifications();
          platform::logf("%s: %s", critical ? "_hasCriticalPermission" : "_hasPermission", granted ? "YES" : "NO");
          completion(granted);
        } catch (const std::exception& e) {
          plugin->handlePluginExceptionWithoutContext(e);
        }
      });
}

void ZidediriPlugin::_hasPermission(std::function<void(bool)> completion) { checkPermission(false, std::move(completion)); }

void ZidediriPlugin::_hasCriticalPermission(std::function<void(bool)> completion) {
  checkPermission(true, std::move(completion));
}

void ZidediriPlugin::registerForRemoteNotifications() {
  platform::logLine("registerForRemoteNotifications");
  // The exchange tests and sets in one step, so of two threads arriving together only one goes on.
  // The flag is set before the main thread work runs.
  if (registeredForRemoteNotifications.exchange(true)) return;
  auto plugin = self();
  // UIKit's application object must be used on the main thread, while permission handlers may call
  // this from another one.
  runOnMainThread([plugin] {
    try {
      platform::uikit::Application::sharedApplication().registerForRemoteNotifications();
    } catch (const std::exception& e) {
      plugin->handlePluginExceptionWithoutContext(e);
    }
  });
}

// --- actions ---------------------------------------------------------------------

void ZidediriPlugin::getToken(const RVDInvokedUrlCommand& command) {
  _getToken([plugin = self(), command](std::optional<std::string> token, std::optional<platform::Error> error) {
    // When there is neither token nor error, the string passed on is empty.
    plugin->handleStringResultWithPotentialError(error, command, token.value_or(""));
  });
}

void ZidediriPlugin::getAPNSToken(const RVDInvokedUrlCommand& command) {
  guarded(command, [this, &command] {
    auto token = getAPNSTokenString();
    // A missing token is answered as OK with a null value, so the page can tell "not there yet"
    // from an error.
    send(token ? RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, *token)
               : RVDPluginResult(RVDCommandStatus_OK, platform::Value()),
         command.callbackId());
  });
}

void ZidediriPlugin::onMessageReceived(const RVDInvokedUrlCommand& command) {
  guarded(command, [this, &command] {
    std::vector<platform::Dictionary> waiting;
    {
      // Storing the id and taking the waiting messages under one lock keeps them together: a
      // message is either in the swapped list or handled after the id is set. The swap also leaves
      // the stack empty, so room for nine is free again.
      std::lock_guard lock(mutex_);
      notificationCallbackId_ = command.callbackId();
      waiting.swap(notificationStack_);
    }
    // Runs after the lock is released, because sendNotification can take the same mutex. Messages
    // go out in order of arrival, and each is offered to the custom receivers once more before it
    // reaches the page.
    for (const auto& message : waiting) sendNotification(message);
  });
}

void ZidediriPlugin::onTokenRefresh(const RVDInvokedUrlCommand& command) {
  // The id must be stored before the fetch starts, since sendToken looks it up when the token
  // arrives.
  setCallbackId(tokenRefreshCallbackId_, command);
  _getToken([plugin = self()](std::optional<std::string> token, std::optional<platform::Error>) {
    // A failed fetch is not reported: the callback waits for the next token.
    if (token) plugin->sendToken(*token);
  });
}

void ZidediriPlugin::onApnsTokenReceived(const RVDInvokedUrlCommand& command) {
  guarded(command, [this, &command] {
    // Stored first because sendApnsToken reads it on the next step. If no token is there yet, the
    // callback waits for a later one.
    setCallbackId(apnsTokenRefreshCallbackId_, command);
    if (auto token = getAPNSTokenString()) sendApnsToken(*token);
  });
}

void ZidediriPlugin::onOpenSettings(const RVDInvokedUrlCommand& command) {
  guarded(command, [this, &command] {
    setCallbackId(openSettingsCallbackId_, command);
    // The exchange clears the flag while reading it, so an early request is replayed to one
    // registration and not to later ones.
    if (openSettingsEmitted.exchange(false) && command.callbackId()) sendPluginSuccessAndKeepCallback(*command.callbackId());
  });
}

// Both topic actions share this path, so argument reading and the answer stay the same and only
// the service call differs.
void ZidediriPlugin::changeTopic(const RVDInvokedUrlCommand& command, bool subscribe) {
  guarded(command, [this, &command, subscribe] {
    const std::string topic = stringValueOf(positionalArgument(command, 0), "The topic");
    // One answer, from the service: OK once the change is made, or its error.
    auto done = [plugin = self(), command](std::optional<platform::Error> error) {
      plugin->handleEmptyResultWithPotentialError(error, command);
    };
    auto messaging = VOVMessaging::messaging();
    if (subscribe) {
      messaging->subscribeToTopic(topic, done);
    } else {
      messaging->unsubscribeFromTopic(topic, done);
    }
  });
}

void ZidediriPlugin::subscribe(const RVDInvokedUrlCommand& command) { changeTopic(command, true); }
void ZidediriPlugin::unsubscribe(const RVDInvokedUrlCommand& command) { changeTopic(command, false); }

// Deletes the token and, if automatic initialisation is on, fetches a new one before answering.
// The page thus gets one answer after the whole chain, not after the deletion alone.
void ZidediriPlugin::unregister(const RVDInvokedUrlCommand& command) {
  guarded(command, [this, &command] {
    auto plugin = self();
    VOVMessaging::messaging()->deleteTokenWithCompletion([plugin, command](std::optional<platform::Error> deleteError) {
      // The completion runs outside the outer guarded call, so it needs its own to tie an
      // exception to this command.
      plugin->guarded(command, [plugin, command, deleteError] {
        auto messaging = VOVMessaging::messaging();
        // With automatic initialisation off no replacement token is wanted, and the result of the
        // deletion is the answer.
        if (!messaging->isAutoInitEnabled()) {
          plugin->handleEmptyResultWithPotentialError(deleteError, command);
          return;
        }
        // The fetch is made even if the deletion failed. The new token itself is ignored here;
        // only its error matters.
        plugin->_getToken([plugin, command, deleteError](std::optional<std::string>,
                                                         std::optional<platform::Error> tokenError) {
          // The first error wins.
          plugin->handleEmptyResultWithPotentialError(deleteError ? deleteError : tokenError, command);
        });
      });
    });
  });
}

void ZidediriPlugin::isAutoInitEnabled(const RVDInvokedUrlCommand& command) {
  runOnMainThread([this, &command] {
    guarded(command, [this, &command] {
      send(RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus_OK,
                                                          VOVMessaging::messaging()->isAutoInitEnabled()),
           command.callbackId());
    });
  });
}

void ZidediriPlugin::setAutoInitEnabled(const RVDInvokedUrlCommand& command) {
  runOnMainThread([this, &command] {
    guarded(command, [this, &command] {
      VOVMessaging::messaging()->setAutoInitEnabled(boolValueOf(positionalArgument(command, 0)));
      sendPluginSuccess(command);
    });
  });
}

// Goes through checkPermission, so a positive answer also triggers the registration for remote
// notifications.
void ZidediriPlugin::answerPermission(const RVDInvokedUrlCommand& command, bool critical) {
  guarded(command, [this, &command, critical] {
    checkPermission(critical, [plugin = self(), command](bool granted) {
      plugin->send(RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus_OK, granted), command.callbackId());
    });
  });
}

void ZidediriPlugin::hasPermission(const RVDInvokedUrlCommand& command) { answerPermission(command, false); }
void ZidediriPlugin::hasCriticalPermission(const RVDInvokedUrlCommand& command) { answerPermission(command, true); }

// Checks first and prompts second: an existing permission is answered with an error, otherwise the
// user is asked and the answer is the granted flag or the request's error. The critical request
// asks for critical alerts alone, without badge, sound or plain alerts.
void ZidediriPlugin::askPermission(const RVDInvokedUrlCommand& command, bool critical) {
  guarded(command, [this, &command, critical] {
    platform::logLine(critical ? "grantCriticalPermission" : "grantPermission");
    notifications::AuthorizationOptions options = notifications::AuthorizationOptionCriticalAlert;
    if (!critical) {
      // The argument is optional, so it is tested before use. Only a true value adds the option
      // for the app's own settings screen.
      const auto ownSettings = command.argumentAtIndex(0);
      options = notifications::AuthorizationOptionBadge | notifications::AuthorizationOptionSound |
                notifications::AuthorizationOptionAlert;
      if (ownSettings && boolValueOf(*ownSettings)) {
        options |= notifications::AuthorizationOptionProvidesAppNotificationSettings;
      }
    }
    auto plugin = self();
    auto afterCheck = [plugin, command, critical, options](bool alreadyGranted) {
      plugin->guarded(command, [plugin, command, critical, options, alreadyGranted] {
        if (alreadyGranted) {
          plugin->sendPluginErrorWithMessage(
              critical ? "Critical permission is already granted - call hasCriticalPermission() to check before "
                         "calling grantCriticalPermission()"
                       : "Permission is already granted - call hasPermission() to check before calling "
                         "grantPermission()",
              command);
          return;
        }
        // The launch extension stays the notification centre's delegate
        // throughout: presentation and tap callbacks keep reaching it
        // whatever the user answers.
        notifications::UserNotificationCenter::currentNotificationCenter()->requestAuthorizationWithOptions(
            options, [plugin, command, critical](bool granted, std::optional<platform::Error> error) {
              plugin->guarded(command, [plugin, command, critical, granted, error] {
                platform::logf("requestAuthorizationWithOptions: granted=%s", granted ? "YES" : "NO");
                // Only a plain grant without an error registers at this point. A fresh critical
                // grant does not, though a later hasCriticalPermission call will, through
                // checkPermission.
                if (!critical && !error && granted) plugin->registerForRemoteNotifications();
                plugin->handleBoolResultWithPotentialError(error, command, granted);
              });
            });
      });
    };
    checkPermission(critical, afterCheck);
  });
}

void ZidediriPlugin::grantPermission(const RVDInvokedUrlCommand& command) { askPermission(command, false); }
void ZidediriPlugin::grantCriticalPermission(const RVDInvokedUrlCommand& command) { askPermission(command, true); }

void ZidediriPlugin::setBadgeNumber(const RVDInvokedUrlCommand& command) {
  runOnMainThread([this, &command] {
    guarded(command, [this, &command] {
      const platform::Value& number = positionalArgument(command, 0);
      platform::uikit::Application::sharedApplication().setApplicationIconBadgeNumber(number.intValue());
      sendPluginSuccess(command);
    });
  });
}

void ZidediriPlugin::getBadgeNumber(const RVDInvokedUrlCommand& command) {
  runOnMainThread([this, &command] {
    guarded(command, [this, &command] {
      send(RVDPluginResult::resultWithStatusMessageAsNSInteger(
               RVDCommandStatus_OK, platform::uikit::Application::sharedApplication().applicationIconBadgeNumber()),
           command.callbackId());
    });
  });
}

void ZidediriPlugin::clearAllNotifications(const RVDInvokedUrlCommand& command) {
  runOnMainThread([this, &command] {
    guarded(command, [this, &command] {
      auto& app = platform::uikit::Application::sharedApplication();
      // Setting the badge to 0 clears delivered notifications on iOS, but has no effect if it is 0
      // already. Going through 1 first makes sure the value really changes.
      app.setApplicationIconBadgeNumber(1);
      app.setApplicationIconBadgeNumber(0);
      sendPluginSuccess(command);
    });
  });
}

// Notification channels are an Android concept. This and the next three actions do nothing but
// report success, so a page can make the same calls on both platforms.
void ZidediriPlugin::createChannel(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] { sendPluginSuccess(command); });
}
void ZidediriPlugin::setDefaultChannel(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] { sendPluginSuccess(command); });
}
void ZidediriPlugin::deleteChannel(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] { sendPluginSuccess(command); });
}
// The success carries no list, so a page must not expect an array here.
void ZidediriPlugin::listChannels(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] { sendPluginSuccess(command); });
}
