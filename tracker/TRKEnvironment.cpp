/*
 * Assembles the default environment from system services, leaving the reachability and attribution
 * members empty, which selects the defaults noted beside them.
 */
#include "tracker/TRKEnvironment.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/network/CurlHttpClient.h"

namespace tracker {

TRKEnvironment TRKEnvironment::standard() {
  TRKEnvironment environment;
  environment.clock = platform::dispatch::Clock::system();
  // The queue takes the clock, so the clock must be set first.
  environment.thread = platform::dispatch::SerialQueue::create("TRKThread", environment.clock);
  environment.httpClient = std::make_shared<platform::network::CurlHttpClient>();
  environment.libraryDirectory = platform::Sandbox::current().library();
  environment.userDefaults = platform::UserDefaults::standard();
  // A plain pointer: the environment does not own the center.
  environment.notificationCenter = &platform::NotificationCenter::defaultCenter();
  return environment;
}

}  // namespace tracker
