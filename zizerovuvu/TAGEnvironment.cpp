#include "zizerovuvu/TAGEnvironment.h"

#include <cstdlib>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Url.h"
#include "platform/network/Reachability.h"
#include "tracker/TRK.h"

namespace zizerovuvu {

std::string TAGEnvironment::containerHost() const {
  auto url = platform::URL::parse(containerEndpoint);
  return url ? url->host() : std::string();
}

TAGEnvironment TAGEnvironment::standard() {
  TAGEnvironment environment;
  environment.clock = platform::dispatch::Clock::system();
  environment.makeQueue = [clock = environment.clock](const std::string& label) {
    return std::static_pointer_cast<platform::dispatch::Executor>(platform::dispatch::SerialQueue::create(label, clock));
  };
  static auto client = std::make_shared<platform::network::CurlHttpClient>();
  environment.httpClient = client;
  const platform::Sandbox& sandbox = platform::Sandbox::current();
  environment.libraryDirectory = sandbox.library();
  environment.applicationSupportDirectory = sandbox.applicationSupport();
  environment.notificationCenter = &platform::NotificationCenter::defaultCenter();
  environment.beginBackgroundTask = [](std::function<void()> expiration) {
    return platform::uikit::Application::sharedApplication().beginBackgroundTaskWithName("ZizErovuvuDispatch",
                                                                                        std::move(expiration));
  };
  environment.endBackgroundTask = [](platform::uikit::BackgroundTaskIdentifier identifier) {
    platform::uikit::Application::sharedApplication().endBackgroundTask(identifier);
  };
  environment.reachabilityFlags = [](const std::string& host) -> std::optional<platform::network::ReachabilityFlags> {
    if (host.empty()) return std::nullopt;
    return platform::network::Reachability(host).isReachable() ? platform::network::kReachabilityFlagsReachable : 0;
  };
  environment.analytics = TAGAnalyticsEngine::measurementEngine();
  environment.trackerFacade = [] { return tracker::TRK::sharedInstance(); };
  if (const char* overridden = std::getenv(kTAGContainerEndpointEnvironmentVariable); overridden && *overridden) {
    environment.containerEndpoint = overridden;
  }
  return environment;
}

}  // namespace zizerovuvu
