#pragma once
// Whether the user lets the application notify and badge its icon.
//
// The status starts not determined; the first request asks the user
// through the current presenter (Allow / Don't Allow) and the answer is
// kept in the sandbox (Library/Preferences/UserNotificationSettings.plist),
// so later requests answer from it without asking again. Completions run
// on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/notifications/NotificationPresenter.h"
#include "platform/notifications/UserNotification.h"
#include "platform/notifications/UserNotificationCenterDelegate.h"

namespace platform::notifications {

enum class AuthorizationStatus : std::int64_t {
  NotDetermined = 0,
  Denied = 1,
  Authorized = 2,
  Provisional = 3,
  Ephemeral = 4,
};

enum class NotificationSetting : std::int64_t { NotSupported = 0, Disabled = 1, Enabled = 2 };

struct NotificationSettings {
  AuthorizationStatus authorizationStatus = AuthorizationStatus::NotDetermined;
  NotificationSetting badgeSetting = NotificationSetting::NotSupported;
  NotificationSetting soundSetting = NotificationSetting::NotSupported;
  NotificationSetting alertSetting = NotificationSetting::NotSupported;
  NotificationSetting criticalAlertSetting = NotificationSetting::NotSupported;
  // The application offers its own notification settings screen.
  bool providesAppNotificationSettings = false;
};

using AuthorizationOptions = std::uint64_t;
inline constexpr AuthorizationOptions AuthorizationOptionBadge = 1u << 0;
inline constexpr AuthorizationOptions AuthorizationOptionSound = 1u << 1;
inline constexpr AuthorizationOptions AuthorizationOptionAlert = 1u << 2;
inline constexpr AuthorizationOptions AuthorizationOptionCriticalAlert = 1u << 4;
inline constexpr AuthorizationOptions AuthorizationOptionProvidesAppNotificationSettings = 1u << 5;

inline constexpr const char* kNotificationErrorDomain = "UNErrorDomain";

class UserNotificationCenter {
 public:
  // The center of the current sandbox.
  static std::shared_ptr<UserNotificationCenter> currentNotificationCenter();

  // Any thread; the completion runs on the main thread.
  void getNotificationSettingsWithCompletionHandler(std::function<void(NotificationSettings)> completion);
  // Any thread. Asks the user when the status is not determined yet; else
  // answers from the kept status (granted when authorized). The completion
  // runs on the main thread, with an error when nobody could be asked.
  void requestAuthorizationWithOptions(AuthorizationOptions options,
                                       std::function<void(bool granted, std::optional<Error>)> completion);

  // What the settings say now (reads the kept status); any thread.
  NotificationSettings currentSettings() const;
  // Keeps settings as if the user had set them (the system's settings
  // screen; tests).
  void setSettings(const NotificationSettings& settings);

  // The delegate is held weakly: its owner keeps it alive.
  void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate);
  std::shared_ptr<UserNotificationCenterDelegate> delegate() const;

  // Who shows delivered notifications; without one they are only kept in
  // the delivered list.
  void setPresenter(std::shared_ptr<NotificationPresenter> presenter);
  std::shared_ptr<NotificationPresenter> presenter() const;

  // Replaces the categories declared before.
  void setNotificationCategories(std::vector<NotificationCategory> categories);
  std::vector<NotificationCategory> notificationCategories() const;

  // Any thread. Schedules the request on the main loop's clock (a time
  // trigger waits its interval; none delivers at once). A request without
  // an identifier is refused. The completion runs once, on the main thread,
  // when the request has been scheduled.
  void addNotificationRequest(NotificationRequest request, std::function<void(std::optional<Error>)> completion);
  // Requests added but not delivered yet, and the delivered notifications
  // (the last 64), oldest first.
  std::vector<NotificationRequest> pendingNotificationRequests() const;
  std::vector<UserNotification> deliveredNotifications() const;

  // Main thread. A notification from the push channel, to be shown as the
  // system shows remote notifications: its user info is the payload, its
  // text comes from "aps" "alert" (a string is the body; a dictionary gives
  // "title" and "body"), "aps" "sound" and "badge" likewise.
  void presentRemoteNotification(const Dictionary& userInfo);

  // Main thread. The user tapped the delivered notification with that
  // request identifier (its latest delivery), or one of its buttons: the
  // delegate receives the response. False when no such notification was
  // delivered.
  bool receiveResponse(const std::string& requestIdentifier,
                       const std::string& actionIdentifier = UNNotificationDefaultActionIdentifier);
  // Main thread. The user asked for the application's notification settings.
  void openSettings(const std::optional<UserNotification>& notification = std::nullopt);

  // Tests: forget the delegate, presenter, categories, pending and delivered
  // notifications.
  void resetForTesting();

 private:
  void ask(AuthorizationOptions options, std::function<void(bool, std::optional<Error>)> completion);
  void deliver(UserNotification notification);
  void show(const UserNotification& notification, PresentationOptions options);

  mutable std::mutex mutex_;
  std::weak_ptr<UserNotificationCenterDelegate> delegate_;
  std::shared_ptr<NotificationPresenter> presenter_;
  std::vector<NotificationCategory> categories_;
  struct Pending {
    std::uint64_t sequence;
    NotificationRequest request;
  };
  std::vector<Pending> pending_;
  std::uint64_t nextSequence_ = 1;
  std::vector<UserNotification> delivered_;
  std::uint64_t generation_ = 0;  // bumped by resetForTesting: stale timers deliver nothing
};

}  // namespace platform::notifications
