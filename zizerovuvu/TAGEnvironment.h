#pragma once
// What the tag manager takes from the system: the clock and the queues it
// runs on, the HTTP client, its folders, the application bundle, the
// notification centre, background tasks, the network status, the measurement
// engine and the classic tracker. Tests build their own; standard() is the
// process default.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Sandbox.h"
#include "platform/network/HttpClient.h"
#include "platform/network/ReachabilityMonitor.h"
#include "platform/uikit/Application.h"
#include "zizerovuvu/TAGAnalyticsEngine.h"

namespace tracker {
class TRK;
}

namespace zizerovuvu {

// The tag manager's service: containers are downloaded from it and its host
// is the one whose reachability gates downloads and dispatch.
inline constexpr const char* kTAGContainerEndpoint = "https://tagmanager.vevuzo.com";
// Points the tag manager at another service (a loopback server in tests and
// demos), such as "http://127.0.0.1:8080".
inline constexpr const char* kTAGContainerEndpointEnvironmentVariable = "RUVADO_TAGMANAGER_HOST";

struct TAGEnvironment {
  std::shared_ptr<platform::dispatch::Clock> clock;
  // Makes a serial queue with that label ("ZizErovuvuQueue",
  // "ZizErovuvuContainerQueue", "ZizErovuvuContainerLoadQueue").
  std::function<std::shared_ptr<platform::dispatch::Executor>(const std::string& label)> makeQueue;
  std::shared_ptr<platform::network::HttpClient> httpClient;
  std::filesystem::path libraryDirectory;
  std::filesystem::path applicationSupportDirectory;
  platform::Bundle bundle = platform::Bundle::main();
  platform::NotificationCenter* notificationCenter = nullptr;
  // Background tasks that cover a dispatch cycle; none: no tasks.
  std::function<platform::uikit::BackgroundTaskIdentifier(std::function<void()> expiration)> beginBackgroundTask;
  std::function<void(platform::uikit::BackgroundTaskIdentifier)> endBackgroundTask;
  // The reachability flags of the route to a host; none when they cannot
  // be read (treated as not reachable).
  std::function<std::optional<platform::network::ReachabilityFlags>(const std::string& host)> reachabilityFlags;
  std::shared_ptr<TAGAnalyticsEngine> analytics;
  // The tracker facade the analytics tag sends through; none: no tracker.
  std::function<std::shared_ptr<tracker::TRK>()> trackerFacade;
  // Scheme, host and port of the tag manager's service.
  std::string containerEndpoint = kTAGContainerEndpoint;

  // The host part of containerEndpoint.
  std::string containerHost() const;

  // System clock and serial queues, the libcurl client, the current
  // sandbox and main bundle, the default notification centre, the shared
  // application's background tasks, the measurement engine, the shared
  // tracker facade, and the endpoint (or its environment override).
  static TAGEnvironment standard();
};

}  // namespace zizerovuvu
