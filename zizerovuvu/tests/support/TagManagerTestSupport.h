/*
 * Builds a complete TAGEnvironment from fakes, so tag manager code runs in a test without real
 * queues, network or analytics. Harness owns the fakes and wires them into the environment, and a
 * test then steps the work by running the shared queue until idle. FakeAnalyticsEngine stands at
 * the other end, recording what is logged and letting a test play app events in. The environment's
 * callbacks capture the harness by address, so it must stay in place and outlive everything that
 * uses them.
 */
#pragma once
// Shared pieces of the tag manager's tests: an environment whose queues are
// one manual executor on a fake clock, a scripted HTTP client, a temporary
// sandbox and bundle, counted background tasks, a network status the test
// sets, and a measurement engine that records what the tag manager does
// with it.

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/network/HttpClient.h"
#include "platform/network/ScriptedHttpClient.h"
#include "platform/testing/TempSandbox.h"
#include "zizerovuvu/TAGEnvironment.h"
#include "zizerovuvu/TAGHitStore.h"

namespace zizerovuvu::fixtures {

// Records the interceptor, the listeners and every event logged back.
class FakeAnalyticsEngine : public TAGAnalyticsEngine {
 public:
  // The engine fills this by position, so the order of the fields must match the lists in
  // logEventWithOrigin and logAppEvent.
  struct Logged {
    std::string origin;
    bool isPublic = false;
    std::string name;
    std::optional<platform::Dictionary> parameters;
    double timestamp = 0;
    bool ignoreEnabled = false;
    bool ignoreInterceptor = false;
  };

  void setLogEventInterceptor(Interceptor interceptor) override {
    std::lock_guard lock(mutex);
    this->interceptor = std::move(interceptor);
  }
  // The returned id is the new list size, so the first listener gets 1 and the second 2; nothing
  // in this class removes a listener, which keeps the ids distinct.
  std::uint64_t addLogEventListener(Listener listener) override {
    std::lock_guard lock(mutex);
    listeners.push_back(std::move(listener));
    return listeners.size();
  }
  void logEventWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
                          const std::optional<platform::Dictionary>& parameters, double timestamp, bool ignoreEnabled,
                          bool ignoreInterceptor) override {
    std::lock_guard lock(mutex);
    logged.push_back({origin, isPublic, name, parameters, timestamp, ignoreEnabled, ignoreInterceptor});
  }
  // The value is looked up under the lock but the callback runs after it is released, because the
  // mutex is not recursive and a callback that used the engine again would deadlock. An unknown
  // name answers with an empty optional. With answerUserProperties off the read is still counted,
  // but no answer comes.
  void userAttributeWithName(const std::string& name, UserAttributeCallback callback) override {
    std::optional<measurement::VAZValue> value;
    {
      std::lock_guard lock(mutex);
      auto it = userProperties.find(name);
      if (it != userProperties.end()) value = it->second;
      ++userPropertyReads;
    }
    if (answerUserProperties) callback(value);
  }

  // What the engine does with an app event while the tag manager is set up:
  // hand it to the interceptor, or store it and tell the listeners.
  void logAppEvent(const std::string& name, const platform::Dictionary& parameters, double timestamp) {
    // The interceptor is copied and called without the lock, since it may log the event back
    // through logEventWithOrigin, which takes the same mutex.
    Interceptor current;
    {
      std::lock_guard lock(mutex);
      current = interceptor;
    }
    // An intercepted event is not recorded here and appears in logged only if it is passed back.
    // Listeners are not told from this method; a test calls notifyListeners for that.
    if (current) {
      current("app", name, parameters, timestamp);
    } else {
      std::lock_guard lock(mutex);
      logged.push_back({"app", true, name, parameters, timestamp, false, false});
    }
  }
  // Working on a copy lets a listener add another one during the call; the new one hears the next
  // event.
  void notifyListeners(const LoggedEvent& event) {
    std::vector<Listener> current;
    {
      std::lock_guard lock(mutex);
      current = listeners;
    }
    for (auto& listener : current) listener(event);
  }
  std::vector<Logged> loggedEvents() {
    std::lock_guard lock(mutex);
    return logged;
  }

  std::mutex mutex;
  Interceptor interceptor;
  std::vector<Listener> listeners;
  std::vector<Logged> logged;
  std::map<std::string, measurement::VAZValue, std::less<>> userProperties;
  int userPropertyReads = 0;
  bool answerUserProperties = true;
};

inline platform::network::ScriptedHttpClient::Answer answer(int status, double delaySeconds = 0) {
  platform::network::ScriptedHttpClient::Answer a;
  a.status = status;
  a.delaySeconds = delaySeconds;
  return a;
}

// The error alone marks the failure; the status keeps its default.
inline platform::network::ScriptedHttpClient::Answer transportError() {
  platform::network::ScriptedHttpClient::Answer a;
  a.error = platform::Error{"platform.network", 4, "connection reset", ""};
  return a;
}

struct Harness {
  Harness() {
    std::filesystem::create_directories(bundleRoot);
    environment.clock = clock;
    // Every label gets the same executor, so work meant for different queues runs on one queue
    // that the test controls, while the labels record what was asked for.
    environment.makeQueue = [this](const std::string& label) {
      labels.push_back(label);
      return std::static_pointer_cast<platform::dispatch::Executor>(queue);
    };
    environment.httpClient = http;
    environment.libraryDirectory = sandbox.sandbox().library();
    environment.applicationSupportDirectory = sandbox.sandbox().applicationSupport();
    environment.bundle = platform::Bundle(bundleRoot);
    environment.notificationCenter = &center;
    // Ids count up from 1 and the expiry handler is ignored. Comparing tasksBegun with tasksEnded
    // shows whether each task was closed.
    environment.beginBackgroundTask = [this](std::function<void()>) {
      ++tasksBegun;
      return static_cast<platform::uikit::BackgroundTaskIdentifier>(tasksBegun);
    };
    environment.endBackgroundTask = [this](platform::uikit::BackgroundTaskIdentifier) { ++tasksEnded; };
    // An unreachable host is reported as flags of 0 and not as an empty optional, so the check
    // itself still counts as answered.
    environment.reachabilityFlags = [this](const std::string& host) -> std::optional<platform::network::ReachabilityFlags> {
      hostsChecked.push_back(host);
      return reachable ? platform::network::kReachabilityFlagsReachable : 0;
    };
    environment.analytics = analytics;
    environment.containerEndpoint = "https://tagmanager.test";
  }

  // The stream is a temporary that closes at the end of its statement, so the content is written
  // out before the method returns; an existing file is replaced.
  void writeBundleFile(const std::string& relative, const std::string& content) {
    auto path = bundleRoot / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }

  platform::testing::TempSandbox sandbox;
  // Members are initialized in order of declaration, so the sandbox must stay above this path and
  // the clock above the queue.
  std::filesystem::path bundleRoot = sandbox.path() / "bundle";
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::shared_ptr<platform::dispatch::ManualExecutor> queue =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "ZizErovuvuQueue");
  std::shared_ptr<platform::network::ScriptedHttpClient> http =
      std::make_shared<platform::network::ScriptedHttpClient>();
  platform::NotificationCenter center;
  std::shared_ptr<FakeAnalyticsEngine> analytics = std::make_shared<FakeAnalyticsEngine>();
  std::vector<std::string> labels;
  std::vector<std::string> hostsChecked;
  bool reachable = true;
  int tasksBegun = 0;
  int tasksEnded = 0;
  // Declared last and so destroyed first, before the members that its callbacks and center pointer
  // refer to.
  TAGEnvironment environment;
};

// Every hit in the store, oldest first, once the queue has run what was
// handed to it.
inline std::vector<TAGHit> storedHits(Harness& h, TAGHitStore& store) {
  h.queue->runUntilIdle();
  std::vector<TAGHit> result;
  // The callback writes to a local variable by reference, so the queue must run again before
  // returning. At most 1000 hits come back, and a failed fetch looks the same as an empty store.
  store.fetchHitsWithLimit(1000, [&](auto stored) { result = stored.value_or(std::vector<TAGHit>{}); });
  h.queue->runUntilIdle();
  return result;
}

}  // namespace zizerovuvu::fixtures
