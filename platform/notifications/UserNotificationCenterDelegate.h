#pragma once
// The notification centre's delegate: asked how a notification that
// arrives while the application is active is shown, told of the user's
// response to a notification, and of a request for the application's own
// notification settings. Each completion is meant to be called once.

#include <functional>
#include <optional>

#include "platform/notifications/UserNotification.h"

namespace platform::notifications {

class UserNotificationCenter;

class UserNotificationCenterDelegate {
 public:
  virtual ~UserNotificationCenterDelegate() = default;
  // Without an answer the notification is not shown.
  virtual void userNotificationCenterWillPresentNotification(UserNotificationCenter&, const UserNotification&,
                                                             std::function<void(PresentationOptions)> completion) {
    completion(0);
  }
  virtual void userNotificationCenterDidReceiveNotificationResponse(UserNotificationCenter&,
                                                                    const NotificationResponse&,
                                                                    std::function<void()> completion) {
    completion();
  }
  virtual void userNotificationCenterOpenSettingsForNotification(UserNotificationCenter&,
                                                                 const std::optional<UserNotification>&) {}
};

}  // namespace platform::notifications
