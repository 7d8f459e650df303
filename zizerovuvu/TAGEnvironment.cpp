/*
 * Builds the process-default set of system services that the tag manager runs on. standard() fills
 * most slots with ready objects or with lambdas, so users of the struct call through it without
 * knowing the platform. The HTTP client and the background-task table are function-local statics,
 * so repeated calls of standard() share them. Background tasks may be asked for on another queue,
 * and the work on their table is posted to the main thread.
 */
#include "zizerovuvu/TAGEnvironment.h"

#include <atomic>
#include <cstdlib>
#include <map>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Url.h"
#include "platform/network/CurlHttpClient.h"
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
  // The clock is captured by value, so these queues keep the system clock even if the
  // environment's clock is replaced later.
  environment.makeQueue = [clock = environment.clock](const std::string& label) {
    return std::static_pointer_cast<platform::dispatch::Executor>(platform::dispatch::SerialQueue::create(label, clock));
  };
  static auto client = std::make_shared<platform::network::CurlHttpClient>();
  environment.httpClient = client;
  const platform::Sandbox& sandbox = platform::Sandbox::current();
  environment.libraryDirectory = sandbox.library();
  environment.applicationSupportDirectory = sandbox.applicationSupport();
  environment.notificationCenter = &platform::NotificationCenter::defaultCenter();
  // The application's tasks live on the main thread; the scheduler asks from
  // its own queue. It gets a token at once, and the main thread maps tokens
  // to the application's tasks (begin is posted before end, in order).
  struct MainThreadTasks {
    std::atomic<platform::uikit::BackgroundTaskIdentifier> nextToken{1};
    std::map<platform::uikit::BackgroundTaskIdentifier, platform::uikit::BackgroundTaskIdentifier> byToken;  // main only
  };
  static auto tasks = std::make_shared<MainThreadTasks>();
  environment.beginBackgroundTask = [](std::function<void()> expiration) {
    // The token is returned before the main thread has begun the task, so it must not be taken for
    // the application's own task identifier.
    const auto token = tasks->nextToken++;
    platform::dispatch::main().async([token, expiration = std::move(expiration)] {
      auto& application = platform::uikit::Application::sharedApplication();
      tasks->byToken[token] = application.beginBackgroundTaskWithName("ZizErovuvuDispatch", [token, expiration] {
        // The entry is erased when the time runs out, so a later endBackgroundTask with this token
        // finds nothing and does not end the task twice.
        auto it = tasks->byToken.find(token);
        if (it == tasks->byToken.end()) return;
        platform::uikit::Application::sharedApplication().endBackgroundTask(it->second);
        tasks->byToken.erase(it);
        if (expiration) expiration();
      });
    });
    return token;
  };
  environment.endBackgroundTask = [](platform::uikit::BackgroundTaskIdentifier token) {
    platform::dispatch::main().async([token] {
      auto it = tasks->byToken.find(token);
      if (it == tasks->byToken.end()) return;  // its time already ran out
      platform::uikit::Application::sharedApplication().endBackgroundTask(it->second);
      tasks->byToken.erase(it);
    });
  };
  environment.reachabilityFlags = [](const std::string& host) -> std::optional<platform::network::ReachabilityFlags> {
    if (host.empty()) return std::nullopt;
    return platform::network::Reachability(host).isReachable() ? platform::network::kReachabilityFlagsReachable : 0;
  };
  environment.analytics = TAGAnalyticsEngine::measurementEngine();
  environment.trackerFacade = [] { return tracker::TRK::sharedInstance(); };
  // An unset or empty variable leaves the default endpoint.
  if (const char* overridden = std::getenv(kTAGContainerEndpointEnvironmentVariable); overridden && *overridden) {
    environment.containerEndpoint = overridden;
  }
  return environment;
}

}  // namespace zizerovuvu
