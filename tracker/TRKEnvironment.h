#pragma once
// What the tracker takes from the system: its thread, the clock, the HTTP
// client, the folder of its stores, user defaults, notifications,
// reachability and the optional ad-attribution service. Tests build their
// own; standard() is the process default.

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/network/HttpClient.h"
#include "tracker/TRKReachabilityChecker.h"

namespace tracker {

// The platform's ad-attribution service. Its reply is a dictionary whose
// first value is a dictionary holding the boolean "iad-attribution".
class TRKAttributionClient {
 public:
  virtual ~TRKAttributionClient() = default;
  virtual void requestAttributionDetails(std::function<void(platform::Dictionary details)> reply) = 0;
};

struct TRKEnvironment {
  // The tracker thread "TRKThread": every store, dispatch and connection step runs there.
  std::shared_ptr<platform::dispatch::Executor> thread;
  std::shared_ptr<platform::dispatch::Clock> clock;
  std::shared_ptr<platform::network::HttpClient> httpClient;
  std::filesystem::path libraryDirectory;
  std::shared_ptr<platform::UserDefaults> userDefaults;
  platform::NotificationCenter* notificationCenter = nullptr;
  std::shared_ptr<const TRKReachabilityApi> reachabilityApi;  // none: the platform's
  std::shared_ptr<TRKAttributionClient> attributionClient;    // none: no campaign check

  // A "TRKThread" serial queue on the system clock, the libcurl client, the
  // current sandbox's Library folder and standard user defaults.
  static TRKEnvironment standard();
};

}  // namespace tracker
