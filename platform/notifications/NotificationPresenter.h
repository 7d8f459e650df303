#pragma once
// Shows delivered notifications to the user. The real one sends desktop
// notifications through GIO (GNotification) on the process's GApplication;
// the recording one keeps what it was asked to show, for tests. A tap on a
// shown notification, or on one of its buttons, comes back to the centre
// as a response (UserNotificationCenter::receiveResponse).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/notifications/UserNotification.h"

namespace platform::notifications {

class NotificationPresenter {
 public:
  virtual ~NotificationPresenter() = default;
  // `actions` are the buttons of the notification's category.
  virtual void show(const UserNotification& notification, const std::vector<NotificationAction>& actions) = 0;
};

class RecordingNotificationPresenter : public NotificationPresenter {
 public:
  struct Shown {
    UserNotification notification;
    std::vector<NotificationAction> actions;
  };
  void show(const UserNotification& notification, const std::vector<NotificationAction>& actions) override;
  std::vector<Shown> shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
};

// Desktop notifications on the default GApplication, registering one with
// `applicationID` when the process has none. nullptr when no GApplication
// can be registered (no session bus), logged.
std::shared_ptr<NotificationPresenter> makeGioNotificationPresenter(const std::string& applicationID);

}  // namespace platform::notifications
