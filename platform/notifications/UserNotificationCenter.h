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
#include <optional>

#include "platform/foundation/Error.h"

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
};

using AuthorizationOptions = std::uint64_t;
inline constexpr AuthorizationOptions AuthorizationOptionBadge = 1u << 0;
inline constexpr AuthorizationOptions AuthorizationOptionSound = 1u << 1;
inline constexpr AuthorizationOptions AuthorizationOptionAlert = 1u << 2;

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

 private:
  void ask(AuthorizationOptions options, std::function<void(bool, std::optional<Error>)> completion);
};

}  // namespace platform::notifications
