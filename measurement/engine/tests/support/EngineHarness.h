#pragma once
// A whole measurement engine in a temporary sandbox: the entry and the
// centre on manual queues that share one fake clock, the real HTTP client
// talking to a loopback server that stands for the measurement service, and
// what arrives there decoded with the project's own message model.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/config/VAZPersistedConfig.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "measurement/storage/VULNetwork.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/HttpClient.h"
#include "platform/network/CurlHttpClient.h"
#include "platform/security/Keychain.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Application.h"

namespace measurement::test {

// The harness's client: another client's requests, counted until their
// completions start, so that a wait for nothing in flight followed by a run
// of the queues never misses a completion that its client was still
// handing over (the real client leaves its count just before that).
class CompletionCountingHttpClient : public platform::network::HttpClient {
 public:
  explicit CompletionCountingHttpClient(std::shared_ptr<platform::network::HttpClient> inner)
      : inner_(std::move(inner)) {}
  std::string send(platform::network::HttpRequest request, std::shared_ptr<platform::dispatch::Executor> queue,
                   platform::network::HttpCompletion completion) override {
    ++*pending_;
    auto id = inner_->send(std::move(request), std::move(queue),
                           [pending = pending_, completion = std::move(completion)](
                               std::optional<platform::network::HttpResponse> response, platform::Data body,
                               std::optional<platform::Error> error) {
                             --*pending;
                             completion(std::move(response), std::move(body), std::move(error));
                           });
    if (id.empty()) --*pending_;
    return id;
  }
  std::size_t inFlightCount() const override { return pending_->load(); }

 private:
  std::shared_ptr<platform::network::HttpClient> inner_;
  std::shared_ptr<std::atomic<std::size_t>> pending_ = std::make_shared<std::atomic<std::size_t>>(0);
};

inline constexpr const char* kEngineAppID = "1:1234567890:ios:0a1b2c3d4e5f";
inline constexpr const char* kBundleIdentifier = "com.example.ruvado";
inline constexpr const char* kAdvertisingID = "5E1F0A2B-3C4D-4E5F-8A9B-0C1D2E3F4A5B";
inline constexpr double kLaunchTime = 1'750'000'000.0;

// Tracking authorised, an advertising identifier, no limited ad tracking.
class AuthorisedIdentitySupport : public VAZIdentitySupport {
 public:
  bool hasAppDataConsentStatus() const override { return true; }
  std::uint64_t appDataConsentStatus() const override { return 3; }
  bool hasLimitedAdTracking() const override { return true; }
  bool limitedAdTracking() const override { return false; }
  std::optional<std::string> resettableDeviceID() const override { return std::string(kAdvertisingID); }
};

// One request as the measurement service saw it.
struct ServiceRequest {
  platform::testing::RecordedRequest raw;
  std::optional<VAZPBMeasurementBatch> batch;  // POST bodies, decoded

  bool isConfigFetch() const { return raw.method == "GET" && raw.path.rfind("/config/app/", 0) == 0; }
  bool isUpload() const { return raw.method == "POST" && raw.path == "/a"; }
  std::vector<VAZPBMeasurementBundle> bundles() const {
    if (!batch) return {};
    return NANOGetArray<VAZPBMeasurementBundle>(*batch, MeasurementBatchField::kBundles).value_or(std::vector<VAZPBMeasurementBundle>{});
  }
};

// The events of a bundle by name, in order.
inline std::vector<std::string> eventNames(const VAZPBMeasurementBundle& bundle) {
  std::vector<std::string> names;
  for (const VAZPBEvent& event : NANOGetArray<VAZPBEvent>(bundle, MeasurementBundleField::kEvents).value_or(std::vector<VAZPBEvent>{})) {
    names.push_back(NANOGetString(event, EventField::kName).value_or(""));
  }
  return names;
}

inline std::vector<VAZPBEvent> eventsNamed(const VAZPBMeasurementBundle& bundle, const std::string& name) {
  std::vector<VAZPBEvent> out;
  for (const VAZPBEvent& event : NANOGetArray<VAZPBEvent>(bundle, MeasurementBundleField::kEvents).value_or(std::vector<VAZPBEvent>{})) {
    if (NANOGetString(event, EventField::kName) == name) out.push_back(event);
  }
  return out;
}

inline std::optional<VAZPBUserAttribute> userAttribute(const VAZPBMeasurementBundle& bundle, const std::string& name) {
  for (const auto& attribute :
       NANOGetArray<VAZPBUserAttribute>(bundle, MeasurementBundleField::kUserAttributes).value_or(std::vector<VAZPBUserAttribute>{})) {
    if (NANOGetString(attribute, UserAttributeField::kName) == name) return attribute;
  }
  return std::nullopt;
}

// The string value of the event's parameter of that name, if it has one.
inline std::optional<std::string> stringParameter(const VAZPBEvent& event, const std::string& name) {
  for (const auto& param : NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
    if (NANOGetString(param, EventParamField::kName) == name) return NANOGetString(param, EventParamField::kStringValue);
  }
  return std::nullopt;
}

// A server config for the engine's app with the given settings.
inline VAZPBMeasurementConfig serverConfig(const std::vector<std::pair<std::string, std::string>>& settings,
                                           const std::string& appID = kEngineAppID) {
  return measurementConfigWith(settings, appID);
}

inline std::string bytesOf(const NANOMessageBase& message) {
  auto data = message.protoBuffer().value_or(platform::Data{});
  return std::string(data.begin(), data.end());
}

class EngineHarness {
 public:
  using Answer = platform::testing::ScriptedResponse;
  using Handler = std::function<Answer(const platform::testing::RecordedRequest&)>;

  // `client` replaces the real HTTP client (a scripted one for faults the
  // loopback server cannot produce).
  explicit EngineHarness(std::shared_ptr<platform::network::HttpClient> client = nullptr) {
    setenv(kVAZMeasurementHostEnvironmentVariable, server.url().c_str(), 1);
    env_.setSandbox(temp.sandbox());
    writeBundle();
    env_.setMainBundle(bundle);
    VAZConsentSettingsUtil::clearAllSettings();
    VAZConsentSettingsUtil::setVersion(1);

    VAZPersistedConfig::Dependencies persistedDependencies;
    persistedDependencies.sandbox = temp.sandbox();
    persistedDependencies.queue = background;
    persistedDependencies.monitor = rec.monitor;
    persistedDependencies.standardDefaults = standardDefaults;
    persisted = VAZPersistedConfig::initWithSuiteName(VAZMeasurementSuiteName, persistedDependencies);

    VAZIdentity::Dependencies identityDependencies;
    identityDependencies.identitySupport = std::make_shared<AuthorisedIdentitySupport>();
    identityDependencies.remoteConfig = [] { return VAZMeasurementLocator::remoteConfig(); };
    identityDependencies.clock = clock;
    identityDependencies.monitor = rec.monitor;
    identityDependencies.bundle = bundle;
    identityDependencies.sandbox = temp.sandbox();
    identity = VAZIdentity::initWithPersistedConfig(persisted, identityDependencies);

    keychain = std::make_unique<VAZKeychainWrapper>(std::make_shared<platform::security::Keychain>(
        platform::security::Keychain::defaultFileForSandboxRoot(temp.path())));
    httpClient = std::make_shared<CompletionCountingHttpClient>(
        client ? std::move(client) : std::make_shared<platform::network::CurlHttpClient>());
    network = std::make_shared<VULNetwork>(VAZMeasurementHost(), httpClient);
    network->reachability().setForcedForTesting(true);

    server.setHandler([this](const platform::testing::RecordedRequest& request) {
      std::lock_guard lock(handlerMutex_);
      return handler_ ? handler_(request) : defaultAnswer(request);
    });
  }

  ~EngineHarness() {
    VAZAnalytics::resetForTesting();
    pump();
    server.stop();
    unsetenv(kVAZMeasurementHostEnvironmentVariable);
    VAZConsentSettingsUtil::clearAllSettings();
    platform::UserDefaults::resetSharedSuites();
  }

  // The service: config GETs answer `config` (404 when none), uploads 204.
  Answer defaultAnswer(const platform::testing::RecordedRequest& request) {
    if (request.method == "GET") {
      if (!config) return Answer{404, {}, "", 0};
      return Answer{200, {{"ETag", "\"v1\""}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}}, bytesOf(*config), 0};
    }
    return Answer{204, {}, "", 0};
  }
  void setHandler(Handler handler) {
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
  }

  VAZMeasurement::Dependencies centreDependencies() {
    VAZMeasurement::Dependencies d;
    d.sandbox = temp.sandbox();
    d.bundle = bundle;
    d.persistedConfig = persisted;
    d.network = network;
    d.scheduler = std::make_shared<VAZScheduler>("com.vevuzo.measurement.worker.test", worker, rec.monitor);
    d.alarm = std::make_shared<VAZAlarm>(worker, VAZMeasurementTimerName, clock, rec.monitor);
    d.clock = clock;
    d.monitor = rec.monitor;
    d.identity = identity;
    d.callbackQueue = main;
    d.mainQueue = main;
    d.notificationCenter = &notifications;
    d.keychain = keychain.get();
    d.standardDefaults = standardDefaults;
    d.application = &application;
    d.uniformRandom = [this](std::uint32_t bound) { return random ? random(bound) : 0u; };
    d.adNetwork = adNetwork;
    if (adjustDependencies) adjustDependencies(d);
    return d;
  }
  // Changes the centre's collaborators before start (outside stand-ins).
  std::function<void(VAZMeasurement::Dependencies&)> adjustDependencies;

  void start(const platform::Dictionary& options = {}) {
    VAZAnalytics::Environment environment;
    environment.serialQueue = serial;
    environment.clock = clock;
    environment.suite = suite;
    environment.identity = [id = identity] { return id; };
    environment.completionQueue = main;
    environment.centreDependencies = centreDependencies();
    environment.store = store;
    environment.purchaseReporter = purchaseReporter;
    VAZAnalytics::setEnvironment(std::move(environment));
    VAZAnalytics::startWithAppID(kEngineAppID, VAZDazErezuzirureOriginZidediri, options);
    pump();
  }

  std::shared_ptr<VAZMeasurement> centre() const { return VAZMeasurement::sharedInstance(); }

  // Runs every queue until none has work left that is due now.
  void pump() {
    for (int round = 0; round < 1000; ++round) {
      std::size_t ran = serial->runUntilIdle();
      ran += worker->runUntilIdle();
      ran += main->runUntilIdle();
      ran += background->runUntilIdle();
      if (ran == 0) return;
    }
  }

  // Moves the fake clock forward in steps, running what becomes due, and
  // lets real network answers arrive on the way.
  void advance(double seconds, double step = 1.0) {
    double left = seconds;
    while (left > 0) {
      const double now = std::min(step, left);
      clock->advance(now);
      left -= now;
      pump();
      settleNetwork();
    }
  }

  // Waits (real time) while requests are in flight, pumping the queues
  // their answers are delivered on.
  void settleNetwork(double timeoutSeconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    pump();
    while (httpClient->inFlightCount() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pump();
    }
    pump();
  }

  // Advances until the service has seen `count` requests (or the time runs out).
  bool advanceUntilRequests(std::size_t count, double maxSeconds, double step = 1.0) {
    double spent = 0;
    settleNetwork();
    while (server.requestCount() < count && spent < maxSeconds) {
      advance(step, step);
      spent += step;
    }
    return server.requestCount() >= count;
  }

  std::vector<ServiceRequest> requests() const {
    std::vector<ServiceRequest> out;
    for (const auto& raw : server.requests()) {
      ServiceRequest request{raw, std::nullopt};
      if (raw.method == "POST") request.batch = VAZPBMeasurementBatch::initWithBuffer(std::string_view(raw.body));
      out.push_back(std::move(request));
    }
    return out;
  }
  std::vector<ServiceRequest> uploads() const {
    std::vector<ServiceRequest> out;
    for (auto& request : requests()) {
      if (request.isUpload()) out.push_back(std::move(request));
    }
    return out;
  }
  std::vector<VAZPBMeasurementBundle> uploadedBundles() const {
    std::vector<VAZPBMeasurementBundle> out;
    for (const auto& upload : uploads()) {
      for (auto& bundle : upload.bundles()) out.push_back(std::move(bundle));
    }
    return out;
  }

  void logEvent(const std::string& name, const platform::Dictionary& parameters = {}) {
    VAZAnalytics::logEventWithName(name, parameters);
    pump();
  }

  // Runs the block on the worker queue, as the engine's own work runs.
  void onWorker(std::function<void(VAZMeasurement&)> block) {
    centre()->scheduleOnWorkerQueue("test", std::move(block));
    pump();
  }

  void postLifecycle(const char* name) {
    notifications.postNotification(name);
    pump();
  }

  platform::testing::TempSandbox temp;
  platform::testing::LoopbackHttpServer server;
  LocatorMonitor rec;
  std::shared_ptr<platform::dispatch::FakeClock> clock =
      std::make_shared<platform::dispatch::FakeClock>(kLaunchTime, 5000.0);
  std::shared_ptr<platform::dispatch::ManualExecutor> worker =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "worker");
  std::shared_ptr<platform::dispatch::ManualExecutor> serial =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "serial");
  std::shared_ptr<platform::dispatch::ManualExecutor> main =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "main");
  std::shared_ptr<platform::dispatch::ManualExecutor> background =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "background");
  std::shared_ptr<MemoryConfigStore> standardDefaults = std::make_shared<MemoryConfigStore>();
  std::shared_ptr<MemoryConfigStore> suite = std::make_shared<MemoryConfigStore>();
  platform::NotificationCenter notifications;
  platform::uikit::Application application{notifications};
  platform::Bundle bundle{temp.path() / "App.app"};
  std::shared_ptr<VAZPersistedConfig> persisted;
  std::shared_ptr<VAZIdentity> identity;
  std::unique_ptr<VAZKeychainWrapper> keychain;
  std::shared_ptr<platform::network::HttpClient> httpClient;
  std::shared_ptr<VULNetwork> network;
  // The sampling draws of the engine; 0 keeps every sampled event.
  std::function<std::uint32_t(std::uint32_t)> random;
  // The config the service hands out; none answers 404.
  std::optional<VAZPBMeasurementConfig> config;
  // The store's ad network the engine is given; the process's when null.
  std::shared_ptr<platform::storekit::AdNetwork> adNetwork;
  // The store the entry observes and the reporter of its purchases; the
  // process's when null.
  std::shared_ptr<platform::storekit::Store> store;
  std::shared_ptr<VAZInAppPurchaseTransactionReporter> purchaseReporter;

 private:
  void writeBundle() {
    std::filesystem::create_directories(temp.path() / "App.app");
    std::ofstream plist(temp.path() / "App.app" / "Info.plist");
    plist << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>)" << kBundleIdentifier << R"(</string>
<key>CFBundleShortVersionString</key><string>2.3.4</string>
<key>CFBundleVersion</key><string>234</string>
</dict></plist>
)";
  }

  std::mutex handlerMutex_;
  Handler handler_;
  // Last: the harness's sandbox and bundle stay in force until the
  // destructor's body has run, before any other member goes.
  platform::testing::ScopedEnvironment env_;
};

}  // namespace measurement::test
