// The whole road on real queues and libcurl: an event logged while the
// container downloads from the loopback server runs through it once it is
// loaded; its pixel request and its classic analytics hit arrive at the
// loopback server, and the event goes back to the engine unless a tag keeps it.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/facade/VOVAnalytics.h"
#include "measurement/engine/facade/VOVAnalyticsConnector.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Files.h"
#include "platform/network/CurlHttpClient.h"
#include "platform/services/VOVApp.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/ScopedEnvironment.h"
#include "tracker/TRK.h"
#include "tracker/tests/support/TrackerTestSupport.h"
#include "zizerovuvu/ZIZErovuvu.h"
#include "zizerovuvu/tests/support/TagManagerTestSupport.h"

using namespace zizerovuvu;
using platform::Dictionary;
using platform::Value;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedResponse;

namespace {

bool eventually(const std::function<bool()>& condition, double seconds = 10) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

const char* kServedContainer = R"({
  "variables": {"value": {"type": "eventParameter", "key": "value", "default": 0}},
  "triggers": {"purchase": {"event": "purchase"}, "secret": {"event": "secret"}},
  "tags": [
    {"type": "pixel", "url": "%SERVER%/pixel", "parameters": {"ev": "{{_event}}", "value": "{{value}}"},
     "firingTriggers": ["purchase"]},
    {"type": "classicAnalytics", "fields": {"&t": "event", "&tid": "UA-42", "&ec": "shop", "&ea": "{{_event}}"},
     "firingTriggers": ["purchase"]},
    {"type": "pixel", "url": "%SERVER%/secret", "firingTriggers": ["secret"], "preventDefault": true}
  ]})";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<RecordedRequest> requestsTo(const platform::testing::LoopbackHttpServer& server, const std::string& path) {
  std::vector<RecordedRequest> found;
  for (const auto& request : server.requests()) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

struct EndToEndTest : ::testing::Test {
  EndToEndTest() {
    const std::string container = replaceAll(kServedContainer, "%SERVER%", server.url());
    server.setHandler([container](const RecordedRequest& request) {
      if (request.path == "/tagm/ios") return ScriptedResponse{200, {{"Content-Type", "application/json"}}, container};
      return ScriptedResponse{request.path == "/pixel" || request.path == "/secret" ? 204 : 200, {}, ""};
    });
    // The tracker, on its own thread, sending to the loopback server.
    trackerHarness.environment.thread = platform::dispatch::SerialQueue::create("TRKThread", trackerHarness.clock);
    trackerHarness.environment.httpClient = std::make_shared<platform::network::CurlHttpClient>();
    facade = tracker::TRK::create(trackerHarness.environment);
    auto dispatcher = facade->dispatcher();
    dispatcher->httpURL = dispatcher->httpsURL = server.url() + "/collect";
    dispatcher->httpBatchURL = dispatcher->httpsBatchURL = server.url() + "/batch";

    // The tag manager on real queues and libcurl; the shipped container is
    // an empty one, so the tags come from the download.
    h.writeBundleFile("container/TAGM-E2E.json", R"({"tags": []})");
    h.writeBundleFile("ZizErovuvuResources.bundle/TAGRuntime.js.dat",
                      *platform::readFile(std::string(RUVADO_APP_BUNDLE_DIR) +
                                          "/ZizErovuvuResources.bundle/TAGRuntime.js.dat"));
    h.environment.clock = platform::dispatch::Clock::system();
    h.environment.makeQueue = [](const std::string& label) {
      return std::static_pointer_cast<platform::dispatch::Executor>(platform::dispatch::SerialQueue::create(label));
    };
    h.environment.httpClient = std::make_shared<platform::network::CurlHttpClient>();
    h.environment.containerEndpoint = server.url();
    h.environment.trackerFacade = [this] { return facade; };
    ZIZErovuvu::signalLaunch();
  }
  ~EndToEndTest() override { ZIZErovuvu::resetLaunchSignalForTesting(); }

  platform::testing::LoopbackHttpServer server;
  tracker::testing::Harness trackerHarness;
  std::shared_ptr<tracker::TRK> facade;
  fixtures::Harness h;
};

TEST_F(EndToEndTest, AnEventRunsThroughADownloadedContainerToTheLoopbackServer) {
  auto manager = ZIZErovuvu::create(h.environment);
  manager->maybeLoadDefaultContainer();
  ASSERT_TRUE(h.analytics->interceptor);
  // Logged while the container is still downloading: held, then replayed.
  h.analytics->logAppEvent("purchase", Dictionary{{"value", Value(42)}}, platform::dispatch::Clock::system()->now());

  ASSERT_TRUE(eventually([&] { return !requestsTo(server, "/pixel").empty(); }));
  auto pixel = requestsTo(server, "/pixel").at(0);
  EXPECT_EQ(pixel.method, "GET");
  EXPECT_EQ(pixel.query, "ev=purchase&value=42");
  EXPECT_EQ(requestsTo(server, "/tagm/ios").at(0).query, "id=TAGM-E2E");

  // The analytics tag's hit is in the tracker's store; dispatching sends it.
  ASSERT_TRUE(eventually([&] { return facade->dispatcher()->dataStore()->hitCount() == 1; }));
  facade->dispatch();
  ASSERT_TRUE(eventually([&] { return !requestsTo(server, "/collect").empty(); }));
  const std::string hit = requestsTo(server, "/collect").at(0).query;
  EXPECT_NE(hit.find("tid=UA-42"), std::string::npos) << hit;
  EXPECT_NE(hit.find("ea=purchase"), std::string::npos) << hit;

  // The event went back to the engine, marked as passed through.
  auto logged = h.analytics->loggedEvents();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].origin, "app+tagm");
  EXPECT_EQ(logged[0].name, "purchase");
  EXPECT_TRUE(logged[0].ignoreInterceptor);

  // A tag that prevents the default keeps its event from the engine. (Once
  // the first cycle has ended, a new hit starts the next one at once.)
  ASSERT_TRUE(eventually([&] {
    unsigned state = 0;
    (void)manager->queue()->sync([&] { state = manager->dispatchScheduler()->state(); });
    return state == TAGDispatchScheduler::kDelayed;
  }));
  h.analytics->logAppEvent("secret", Dictionary{}, platform::dispatch::Clock::system()->now());
  ASSERT_TRUE(eventually([&] { return !requestsTo(server, "/secret").empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(h.analytics->loggedEvents().size(), 1u);
}

// Through the measurement engine itself, started as the application starts
// it (configuring the default app) in a temporary data folder: the engine
// hands the event to the tag manager's interceptor, and the container's pixel
// tag fires.
TEST_F(EndToEndTest, AnEventLoggedThroughTheEngineRunsThroughTheContainer) {
  platform::testing::ScopedEnvironment env;
  env.setSandbox(h.sandbox.sandbox());
  setenv("VEVUZO_MEASUREMENT_HOST", server.url().c_str(), 1);
  services::VOVApp::resetForTesting();
  measurement::VOVAnalyticsConnector::load();

  h.environment.analytics = TAGAnalyticsEngine::measurementEngine();
  auto manager = ZIZErovuvu::create(h.environment);
  manager->maybeLoadDefaultContainer();
  ASSERT_TRUE(services::VOVApp::configureWithOptions(services::VOVOptions("1:1234567890:ios:0123456789abcdef", "1")));
  measurement::VOVAnalytics::logEventWithName("purchase", Dictionary{{"value", Value(7)}});
  EXPECT_TRUE(eventually([&] { return !requestsTo(server, "/pixel").empty(); }));
  const auto pixels = requestsTo(server, "/pixel");
  if (!pixels.empty()) {
    EXPECT_EQ(pixels.at(0).query, "ev=purchase&value=7");
  }

  measurement::VAZAnalytics::resetForTesting();
  services::VOVApp::resetForTesting();
  unsetenv("VEVUZO_MEASUREMENT_HOST");
}

// A tag's user-property read goes to the engine's stored properties: unset
// before analytics starts, then the value the application set.
TEST_F(EndToEndTest, UserPropertiesAreReadFromTheEngine) {
  platform::testing::ScopedEnvironment env;
  env.setSandbox(h.sandbox.sandbox());
  setenv("VEVUZO_MEASUREMENT_HOST", server.url().c_str(), 1);
  services::VOVApp::resetForTesting();
  measurement::VOVAnalyticsConnector::load();
  auto engine = TAGAnalyticsEngine::measurementEngine();
  // Shared with the callbacks, which may come after a wait gave up.
  struct Answer {
    std::mutex mutex;
    bool done = false;
    std::optional<measurement::VAZValue> value;
  };
  auto read = [&](const std::string& name) {
    auto answer = std::make_shared<Answer>();
    engine->userAttributeWithName(name, [answer](std::optional<measurement::VAZValue> value) {
      std::lock_guard lock(answer->mutex);
      answer->value = std::move(value);
      answer->done = true;
    });
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(answer->mutex);
      return answer->done;
    }));
    std::lock_guard lock(answer->mutex);
    return answer->value;
  };
  if (!measurement::VAZMeasurement::hasSharedInstance()) {
    EXPECT_FALSE(read("tier").has_value());
  }

  ASSERT_TRUE(services::VOVApp::configureWithOptions(services::VOVOptions("1:1234567890:ios:0123456789abcdef", "1")));
  measurement::VOVAnalytics::setUserPropertyString(Value("gold"), "tier");
  EXPECT_TRUE(eventually([&] {
    auto value = read("tier");
    return value && value->stringValue() && *value->stringValue() == "gold";
  }));
  EXPECT_FALSE(read("never_set").has_value());

  measurement::VAZAnalytics::resetForTesting();
  services::VOVApp::resetForTesting();
  unsetenv("VEVUZO_MEASUREMENT_HOST");
}

}  // namespace
