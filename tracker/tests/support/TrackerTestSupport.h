#pragma once
// Shared pieces of the tracker tests: fixed device facts, a reachability
// that reports what the test says, an HTTP client that never answers
// (cancelled requests), and an environment on a manual executor with a fake
// clock in a temporary sandbox.

#include <chrono>
#include <memory>
#include <thread>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/HttpClient.h"
#include "platform/network/ScriptedHttpClient.h"
#include "platform/testing/TempSandbox.h"
#include "tracker/TRKDeviceInfo.h"
#include "tracker/TRKEnvironment.h"
#include "tracker/TRKReachabilityChecker.h"

namespace tracker::testing {

inline TRKDeviceInfo fixedDevice() {
  TRKDeviceInfo info;
  info.model = "PC";
  info.machine = "x86_64";
  info.systemName = "Linux";
  info.systemVersion = "6.1";
  info.preferredLanguages = {"en-US"};
  info.countryCode = "US";
  info.screen = TRKScreen{1920, 1080, std::nullopt, std::nullopt};
  return info;
}

// Reports the flags the test pushes; nothing until then.
class FakeReachability {
 public:
  FakeReachability() : api_(std::make_shared<TRKReachabilityApi>()) {
    auto callback = callback_;
    api_->create = [](const std::string&) -> TRKReachabilityRef { return reinterpret_cast<TRKReachabilityRef>(1); };
    api_->setCallback = [callback](TRKReachabilityRef, TRKReachabilityCallback cb) {
      *callback = std::move(cb);
      return true;
    };
    api_->schedule = [](TRKReachabilityRef, std::shared_ptr<platform::dispatch::Executor>) { return true; };
    api_->unschedule = [callback](TRKReachabilityRef, std::shared_ptr<platform::dispatch::Executor>) {
      *callback = nullptr;
      return true;
    };
    api_->release = [](TRKReachabilityRef) {};
  }
  std::shared_ptr<const TRKReachabilityApi> api() const { return api_; }
  void report(std::uint32_t flags) const {
    if (*callback_) (*callback_)(flags);
  }

 private:
  std::shared_ptr<TRKReachabilityCallback> callback_ = std::make_shared<TRKReachabilityCallback>();
  std::shared_ptr<TRKReachabilityApi> api_;
};

// Starts requests and never completes them.
class SilentHttpClient : public platform::network::HttpClient {
 public:
  std::string send(platform::network::HttpRequest request, std::shared_ptr<platform::dispatch::Executor>,
                   platform::network::HttpCompletion) override {
    requests.push_back(std::move(request));
    return std::to_string(requests.size());
  }
  std::size_t inFlightCount() const override { return requests.size(); }
  std::vector<platform::network::HttpRequest> requests;
};

struct Harness {
  Harness() {
    TRKDeviceInfo::setProvider([] { return fixedDevice(); });
    environment.clock = clock;
    environment.thread = executor;
    environment.httpClient = http;
    environment.libraryDirectory = sandbox.sandbox().library();
    environment.userDefaults = platform::UserDefaults::suite(sandbox.sandbox(), "tracker-tests");
    environment.notificationCenter = &center;
    environment.reachabilityApi = reachability.api();
  }

  // Runs the tracker thread until nothing is due (real time passes only for
  // answers that come from another thread).
  void settle(double realSeconds = 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    do {
      executor->runUntilIdle();
      if (realSeconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
    executor->runUntilIdle();
  }

  platform::testing::TempSandbox sandbox;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::shared_ptr<platform::dispatch::ManualExecutor> executor =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "TRKThread");
  std::shared_ptr<platform::network::ScriptedHttpClient> http =
      std::make_shared<platform::network::ScriptedHttpClient>();
  platform::NotificationCenter center;
  FakeReachability reachability;
  TRKEnvironment environment;
};

}  // namespace tracker::testing
