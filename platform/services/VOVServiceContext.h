#pragma once
// What a local Zidediri service is built from: the folder of its files,
// the clock, the queue its completions and timers run on, the HTTP client
// and base URL of the service host, the app's options and the notification
// centre. The default app's services take the process defaults; tests give
// a temporary sandbox, a fake clock, a manual executor and a loopback host.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/network/HttpClient.h"
#include "platform/services/VOVOptions.h"

namespace services {

struct VOVServiceContext {
  std::filesystem::path folder;
  std::shared_ptr<platform::dispatch::Clock> clock;
  std::shared_ptr<platform::dispatch::Executor> queue;
  std::shared_ptr<platform::network::HttpClient> http;
  std::string baseURL;
  VOVOptions options;
  platform::NotificationCenter* notificationCenter = &platform::NotificationCenter::defaultCenter();

  // For the default app: <current sandbox>/Library/Application Support/
  // <folderName>, the system clock, a serial queue of that label, the
  // services' shared HTTP client, VOVServicesURLBase() and the default
  // app's options (empty, logged, while the default app is not configured).
  // A service that needs no options (OptionsUse::NotNeeded) may be made
  // before the default app is configured without a log line.
  enum class OptionsUse { Needed, NotNeeded };
  static VOVServiceContext forDefaultApp(std::string_view folderName, std::string queueLabel,
                                         OptionsUse optionsUse = OptionsUse::Needed);
};

}  // namespace services
