#pragma once
// A stand-in for the push channel, which does not exist on this machine.
// Registering for remote notifications gets a device token from it (32
// random bytes, kept in the data folder, so the token survives restarts);
// a test or a tool delivers remote notifications through it, and they
// reach the application as a push channel delivers them: a notification
// with an alert is shown by the notification centre, and the application's
// delegate receives the payload.

#include <functional>
#include <mutex>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Application.h"

namespace platform::notifications {

class PushNetwork {
 public:
  static PushNetwork& shared();

  // Makes this network the application's push channel.
  void install(uikit::Application& application);

  // The device token of the current data folder, made on first use;
  // nullopt when none can be made or kept (logged).
  std::optional<Data> deviceToken();
  // The next registrations fail with this error (nullopt: they succeed).
  void setRegistrationFailure(std::optional<Error> error);

  // Main thread. Delivers one remote notification to the application.
  void deliver(uikit::Application& application, const Dictionary& userInfo,
               std::function<void(uikit::BackgroundFetchResult)> completion = {});

 private:
  std::mutex mutex_;
  std::optional<Error> failure_;
};

}  // namespace platform::notifications
