#pragma once
// What the local service tests share: a context in a temporary sandbox
// with a fake clock, a manual executor, a private notification centre and
// the real HTTP client pointed at a loopback server.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/network/HttpClient.h"
#include "platform/network/ScriptedHttpClient.h"
#include "platform/services/VOVServiceContext.h"
#include "platform/testing/TempSandbox.h"

namespace services::testing {

struct ServiceFixture {
  platform::testing::TempSandbox sandbox;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::shared_ptr<platform::dispatch::ManualExecutor> queue =
      std::make_shared<platform::dispatch::ManualExecutor>(clock);
  platform::NotificationCenter center;

  // The context of a service kept in <sandbox>/Library/Application Support/<folder>.
  VOVServiceContext context(const std::string& folder, std::shared_ptr<platform::network::HttpClient> http = nullptr,
                            const std::string& baseURL = "http://127.0.0.1:9") {
    VOVServiceContext c;
    c.folder = sandbox.sandbox().applicationSupport() / folder;
    c.clock = clock;
    c.queue = queue;
    c.http = http ? http : std::make_shared<platform::network::ScriptedHttpClient>();
    c.baseURL = baseURL;
    c.options = VOVOptions("1:123:ios:abc", "123");
    c.options.projectID = "demo-project";
    c.notificationCenter = &center;
    return c;
  }

  // Runs the queue until the condition holds; answers from a real server
  // arrive in real time, so this waits (briefly) between rounds.
  bool pumpUntil(const std::function<bool()>& condition, double seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
      queue->runUntilIdle();
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

}  // namespace services::testing
