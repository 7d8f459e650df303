#pragma once
// The values of the notification centre: what a notification says
// (content), when it is delivered (trigger), the request that ties them to
// an identifier, a delivered notification, the user's response to it and
// the action categories the application declares.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform::notifications {

// A sound to play: an empty name is the default sound.
struct NotificationSound {
  std::string name;
  static NotificationSound defaultSound() { return {}; }
  static NotificationSound soundNamed(std::string name) { return {std::move(name)}; }
  bool isDefault() const { return name.empty(); }
};

struct NotificationContent {
  std::string title;
  std::string subtitle;
  std::string body;
  std::optional<NotificationSound> sound;  // nullopt: silent
  std::optional<std::int64_t> badge;       // nullopt: badge untouched
  Dictionary userInfo;
  std::string categoryIdentifier;
};

enum class NotificationTriggerKind { Push, TimeInterval, Calendar, Location };

struct NotificationTrigger {
  NotificationTriggerKind kind = NotificationTriggerKind::TimeInterval;
  double timeInterval = 0;  // seconds, for TimeInterval
  bool repeats = false;

  static NotificationTrigger push() { return {NotificationTriggerKind::Push, 0, false}; }
  static NotificationTrigger timeIntervalTrigger(double seconds, bool repeats) {
    return {NotificationTriggerKind::TimeInterval, seconds, repeats};
  }
};

struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
  std::optional<NotificationTrigger> trigger;  // nullopt: deliver at once
};

// A notification as delivered: its request and the moment of delivery.
struct UserNotification {
  double date = 0;  // seconds since 1970
  NotificationRequest request;
};

// The plain tap on a notification, and its dismissal.
inline constexpr const char* UNNotificationDefaultActionIdentifier = "UNNotificationDefaultActionIdentifier";
inline constexpr const char* UNNotificationDismissActionIdentifier = "UNNotificationDismissActionIdentifier";

struct NotificationResponse {
  UserNotification notification;
  std::string actionIdentifier = UNNotificationDefaultActionIdentifier;
};

using NotificationActionOptions = std::uint64_t;
inline constexpr NotificationActionOptions NotificationActionOptionAuthenticationRequired = 1u << 0;
inline constexpr NotificationActionOptions NotificationActionOptionDestructive = 1u << 1;
inline constexpr NotificationActionOptions NotificationActionOptionForeground = 1u << 2;

struct NotificationAction {
  std::string identifier;
  std::string title;
  NotificationActionOptions options = 0;
  friend bool operator==(const NotificationAction&, const NotificationAction&) = default;
};

struct NotificationCategory {
  std::string identifier;
  std::vector<NotificationAction> actions;
  std::vector<std::string> intentIdentifiers;
  std::uint64_t options = 0;
  friend bool operator==(const NotificationCategory&, const NotificationCategory&) = default;
};

// How a notification that arrives in the foreground is shown.
using PresentationOptions = std::uint64_t;
inline constexpr PresentationOptions PresentationOptionBadge = 1u << 0;
inline constexpr PresentationOptions PresentationOptionSound = 1u << 1;
inline constexpr PresentationOptions PresentationOptionAlert = 1u << 2;

}  // namespace platform::notifications
