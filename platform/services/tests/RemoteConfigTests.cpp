/*
 * Takes remote configuration from request to lookup. A fetch only stores new values and activation
 * makes them visible; a lookup then prefers remote values, falls back to the defaults and ends at
 * an empty static value. The helpers wrap the asynchronous steps and return once the completion
 * has run. The fixture's clock decides whether data is still fresh, its queue drives the timeout,
 * and another service launched over the same fixture shows what was kept. The last test stands
 * apart and checks how the host's base URL follows from an environment variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/network/CurlHttpClient.h"
#include "platform/services/VOVRemoteConfig.h"
#include "platform/services/VOVServicesHost.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "support/ServicesTestSupport.h"

namespace {

using platform::Dictionary;
using platform::Value;
using platform::testing::LoopbackHttpServer;
using platform::testing::ScriptedResponse;
using namespace services;

// An unset status means that the completion has not run yet, which is what the pump waits on and
// what the timeout test checks.
struct FetchOutcome {
  std::optional<VOVRemoteConfigFetchStatus> status;
  std::optional<platform::Error> error;
};

class RemoteConfigTest : public ::testing::Test {
 protected:
  std::shared_ptr<VOVRemoteConfig> launch() {
    return std::make_shared<VOVRemoteConfig>(fixture.context("ZidediriRemoteConfig", client, server.url()));
  }

  // Without an expiration, the configured minimum interval decides whether the host is asked; with
  // one, that value decides, and 0 forces a request.
  FetchOutcome fetch(VOVRemoteConfig& config, std::optional<double> expiration = std::nullopt) {
    FetchOutcome outcome;
    auto done = [&](VOVRemoteConfigFetchStatus status, std::optional<platform::Error> error) {
      outcome.status = status;
      outcome.error = std::move(error);
    };
    if (expiration) {
      config.fetchWithExpirationDuration(*expiration, done);
    } else {
      config.fetchWithCompletionHandler(done);
    }
    EXPECT_TRUE(fixture.pumpUntil([&] { return outcome.status.has_value(); }));
    return outcome;
  }

  // Keeps the status alone, so a test that needs the error has to go through fetch instead.
  std::optional<VOVRemoteConfigFetchAndActivateStatus> fetchAndActivate(VOVRemoteConfig& config) {
    std::optional<VOVRemoteConfigFetchAndActivateStatus> result;
    config.fetchAndActivateWithCompletionHandler(
        [&](VOVRemoteConfigFetchAndActivateStatus status, std::optional<platform::Error>) { result = status; });
    EXPECT_TRUE(fixture.pumpUntil([&] { return result.has_value(); }));
    return result;
  }

  // Returns true when activation brought in new values and false when there was nothing new, which
  // is not an error. Draining the queue is enough here because no answer from the server is
  // awaited.
  bool activate(VOVRemoteConfig& config) {
    std::optional<bool> changed;
    config.activateWithCompletion([&](bool c, std::optional<platform::Error> error) {
      EXPECT_FALSE(error);
      changed = c;
    });
    fixture.queue->runUntilIdle();
    EXPECT_TRUE(changed.has_value());
    return changed.value_or(false);
  }

  // Wraps the given JSON text in the object the service expects at the top level: {"k":"v"}
  // becomes {"entries":{"k":"v"}}. The text is pasted in as it is, which lets a test pass
  // anything.
  static ScriptedResponse entries(const std::string& json) {
    return ScriptedResponse{200, {{"Content-Type", "application/json"}}, "{\"entries\":" + json + "}"};
  }

  services::testing::ServiceFixture fixture;
  LoopbackHttpServer server;
  // Made after the server, so it goes first and cancels what is in flight.
  std::shared_ptr<platform::network::HttpClient> client = std::make_shared<platform::network::CurlHttpClient>();
};

TEST_F(RemoteConfigTest, FetchedValuesReplaceDefaultsOnlyOnceActivated) {
  auto config = launch();
  // The defaults have mixed types, yet each can be read back as text: 5 as "5" and true as "1".
  config->setDefaults(Dictionary{{"greeting", "hello"}, {"count", 5}, {"enabled", true}});
  EXPECT_EQ(config->lastFetchStatus(), VOVRemoteConfigFetchStatusNoFetchYet);
  EXPECT_FALSE(config->lastFetchTime());

  server.enqueue(entries(R"({"greeting":"bonjour","extra":"only remote","number":7})"));
  auto outcome = fetch(*config, 0);
  EXPECT_EQ(outcome.status, VOVRemoteConfigFetchStatusSuccess);
  EXPECT_FALSE(outcome.error);
  ASSERT_EQ(server.requestCount(), 1u);
  auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/remoteconfig/v1/fetch");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // The whole body is compared, so an extra field would fail here just as a missing one would.
  EXPECT_EQ(*platform::json::parse(request.body),
            Value(Dictionary{{"appId", "1:123:ios:abc"}, {"projectId", "demo-project"}}));
  EXPECT_EQ(config->lastFetchStatus(), VOVRemoteConfigFetchStatusSuccess);
  ASSERT_TRUE(config->lastFetchTime());
  EXPECT_DOUBLE_EQ(config->lastFetchTime()->secondsSince1970, fixture.clock->now());

  // Fetched, not yet active.
  EXPECT_EQ(config->configValueForKey("greeting").stringValue(), "hello");
  EXPECT_EQ(config->configValueForKey("greeting").source(), VOVRemoteConfigSourceDefault);
  EXPECT_TRUE(activate(*config));
  EXPECT_FALSE(activate(*config)) << "nothing new the second time, and no error";

  struct Expected {
    const char* key;
    const char* text;
    VOVRemoteConfigSource source;
  };
  // Each row lands on one step of the fallback. The greeting exists on both sides and the remote
  // one wins, count and enabled exist only as defaults, and nowhere exists in neither, which gives
  // empty text with the static source instead of a failure.
  const Expected table[] = {
      {"greeting", "bonjour", VOVRemoteConfigSourceRemote},  {"extra", "only remote", VOVRemoteConfigSourceRemote},
      {"number", "7", VOVRemoteConfigSourceRemote},          {"count", "5", VOVRemoteConfigSourceDefault},
      {"enabled", "1", VOVRemoteConfigSourceDefault},        {"nowhere", "", VOVRemoteConfigSourceStatic},
  };
  for (const auto& row : table) {
    // Reads through the subscript form, so that this test covers both ways of looking up a key.
    auto value = config->objectForKeyedSubscript(row.key);
    EXPECT_EQ(value.stringValue(), row.text) << row.key;
    EXPECT_EQ(value.source(), row.source) << row.key;
  }
  EXPECT_TRUE(config->configValueForKey("enabled").boolValue());
  EXPECT_DOUBLE_EQ(config->configValueForKey("number").numberValue(), 7);
  // Naming a source skips the fallback, so the default stays readable underneath an active remote
  // value.
  EXPECT_EQ(config->configValueForKey("greeting", VOVRemoteConfigSourceDefault).stringValue(), "hello");
  // The keys come back sorted, not in the order they were set; these comparisons depend on that.
  EXPECT_EQ(config->allKeysFromSource(VOVRemoteConfigSourceDefault),
            (std::vector<std::string>{"count", "enabled", "greeting"}));
  EXPECT_EQ(config->allKeysFromSource(VOVRemoteConfigSourceRemote),
            (std::vector<std::string>{"extra", "greeting", "number"}));
  EXPECT_TRUE(config->allKeysFromSource(VOVRemoteConfigSourceStatic).empty());
}

TEST_F(RemoteConfigTest, MinimumFetchIntervalIsRespectedOnTheInjectedClock) {
  // Every request gets the same answer, so the request count is what tells a real fetch from one
  // answered with kept data.
  server.setHandler([](const auto&) { return entries(R"({"k":"v"})"); });
  auto config = launch();
  VOVRemoteConfigSettings settings;
  settings.setMinimumFetchInterval(100);
  config->setConfigSettings(settings);

  EXPECT_EQ(fetchAndActivate(*config), VOVRemoteConfigFetchAndActivateStatusSuccessFetchedFromRemote);
  EXPECT_EQ(server.requestCount(), 1u);
  // 99 seconds is still inside the interval of 100.
  fixture.clock->advance(99);
  EXPECT_EQ(fetch(*config).status, VOVRemoteConfigFetchStatusSuccess);
  EXPECT_EQ(fetchAndActivate(*config), VOVRemoteConfigFetchAndActivateStatusSuccessUsingPreFetchedData);
  EXPECT_EQ(server.requestCount(), 1u) << "fresh data answers without asking the host";
  // An explicit zero expiration always asks.
  EXPECT_EQ(fetch(*config, 0).status, VOVRemoteConfigFetchStatusSuccess);
  EXPECT_EQ(server.requestCount(), 2u);
  // The forced fetch restarted the interval, so the age is counted from there: 101 seconds is past
  // the 100 allowed.
  fixture.clock->advance(101);
  EXPECT_EQ(fetch(*config).status, VOVRemoteConfigFetchStatusSuccess);
  EXPECT_EQ(server.requestCount(), 3u);
  // A clock set back before the last fetch does not hold fetching off.
  fixture.clock->setNow(fixture.clock->now() - 3600);
  // The last fetch now lies 3600 seconds in the future, an age of -3600. Compared plainly with 100
  // it would look fresh for over an hour, so a negative age has to count as stale.
  EXPECT_EQ(fetch(*config).status, VOVRemoteConfigFetchStatusSuccess);
  EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(RemoteConfigTest, FailedFetchesReportTheirStatusAndKeepTheDataTheyHad) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    VOVRemoteConfigFetchStatus status;
    VOVRemoteConfigError code;
  };
  // An answer that never ends is stopped once it passes a few MB.
  ScriptedResponse endless{200, {{"Content-Type", "application/json"}}, ""};
  // The server never finishes this body, so the case can only end because the client side cuts it
  // off.
  endless.streamBytes = ScriptedResponse::kEndless;
  // The 429 is the one answer reported as throttled. A 500 and the cut-off body give the unknown
  // code, while a 200 whose body is not an object with an object under entries gives the internal
  // one.
  const Case cases[] = {
      {"an endless body", endless, VOVRemoteConfigFetchStatusFailure, VOVRemoteConfigErrorUnknown},
      {"server error", {500, {}, "oops"}, VOVRemoteConfigFetchStatusFailure, VOVRemoteConfigErrorUnknown},
      {"throttled", {429, {}, ""}, VOVRemoteConfigFetchStatusThrottled, VOVRemoteConfigErrorThrottled},
      {"not JSON", {200, {}, "<html>"}, VOVRemoteConfigFetchStatusFailure, VOVRemoteConfigErrorInternalError},
      {"not an object", {200, {}, "[1,2]"}, VOVRemoteConfigFetchStatusFailure, VOVRemoteConfigErrorInternalError},
      {"entries not an object", {200, {}, R"({"entries":5})"}, VOVRemoteConfigFetchStatusFailure,
       VOVRemoteConfigErrorInternalError},
  };
  auto config = launch();
  // One good fetch is activated first, so that each failure below has something it could wrongly
  // wipe out.
  server.enqueue(entries(R"({"k":"kept"})"));
  ASSERT_EQ(fetchAndActivate(*config), VOVRemoteConfigFetchAndActivateStatusSuccessFetchedFromRemote);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives every row a new time, which proves that a failed fetch updates the last fetch time as
    // well.
    fixture.clock->advance(1);
    server.enqueue(c.answer);
    auto outcome = fetch(*config, 0);
    EXPECT_EQ(outcome.status, c.status);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, kVOVRemoteConfigErrorDomain);
    EXPECT_EQ(outcome.error->code, c.code);
    EXPECT_FALSE(outcome.error->description.empty());
    EXPECT_EQ(config->lastFetchStatus(), c.status);
    EXPECT_DOUBLE_EQ(config->lastFetchTime()->secondsSince1970, fixture.clock->now());
    // A failed fetch must leave nothing waiting to be activated, so this reports no change.
    EXPECT_FALSE(activate(*config));
    EXPECT_EQ(config->configValueForKey("k").stringValue(), "kept");
  }
  server.enqueue({503, {}, ""});
  // fetchAndActivate goes by the configured interval. Without this step the earlier data could
  // count as fresh and the 503 would never be fetched.
  fixture.clock->advance(config->configSettings().minimumFetchInterval());
  EXPECT_EQ(fetchAndActivate(*config), VOVRemoteConfigFetchAndActivateStatusError);
}

TEST_F(RemoteConfigTest, FetchTimesOutOnTheInjectedClock) {
  server.enqueue({200, {}, R"({"entries":{}})", 30});  // far later than the timeout
  auto config = launch();
  VOVRemoteConfigSettings settings;
  settings.setFetchTimeout(2);
  config->setConfigSettings(settings);
  FetchOutcome outcome;
  // Called directly because the fetch helper would pump until an answer came, and here the queue
  // has to be moved by hand.
  config->fetchWithExpirationDuration(0, [&](VOVRemoteConfigFetchStatus status, std::optional<platform::Error> error) {
    outcome.status = status;
    outcome.error = std::move(error);
  });
  // The request must be under way before time moves; otherwise the timeout could strike before
  // anything was sent.
  ASSERT_TRUE(server.waitForRequests(1, 10));
  fixture.queue->advance(1.9);
  EXPECT_FALSE(outcome.status);
  // 1.9 + 0.2 = 2.1 seconds, just past the timeout of 2.
  fixture.queue->advance(0.2);
  EXPECT_EQ(outcome.status, VOVRemoteConfigFetchStatusFailure);
  ASSERT_TRUE(outcome.error);
  // A timeout is reported with the general failure status, so the error's text is what identifies
  // it here.
  EXPECT_NE(outcome.error->description.find("timed out"), std::string::npos) << outcome.error->description;
  EXPECT_EQ(config->lastFetchStatus(), VOVRemoteConfigFetchStatusFailure);
}

TEST_F(RemoteConfigTest, FetchesUnderWayShareOneRequest) {
  // The delay of 0.2 seconds keeps the first request open while the loop asks twice more.
  server.enqueue({200, {}, R"({"entries":{"a":"1"}})", 0.2});
  auto config = launch();
  int answered = 0;
  for (int i = 0; i < 3; ++i) {
    // With an expiration of 0 kept data can never be the answer, so a single request means that
    // the later fetches joined the first. Each caller must still get its own completion.
    config->fetchWithExpirationDuration(0, [&](VOVRemoteConfigFetchStatus status, std::optional<platform::Error>) {
      EXPECT_EQ(status, VOVRemoteConfigFetchStatusSuccess);
      ++answered;
    });
  }
  ASSERT_TRUE(fixture.pumpUntil([&] { return answered == 3; }));
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(RemoteConfigTest, StateSurvivesARestart) {
  server.enqueue(entries(R"({"colour":"red"})"));
  {
    // Only this first service is given the defaults and does the fetch; the one launched after the
    // block has to load defaults, active values and fetch status from storage.
    auto config = launch();
    config->setDefaults(Dictionary{{"colour", "blue"}, {"size", 3}});
    ASSERT_EQ(fetchAndActivate(*config), VOVRemoteConfigFetchAndActivateStatusSuccessFetchedFromRemote);
  }
  const double fetchedAt = fixture.clock->now();
  // Moves the clock so that the restored fetch time can be told from the current time.
  fixture.clock->advance(60);
  auto config = launch();
  EXPECT_EQ(config->configValueForKey("colour").stringValue(), "red");
  EXPECT_EQ(config->configValueForKey("colour").source(), VOVRemoteConfigSourceRemote);
  EXPECT_EQ(config->configValueForKey("size").stringValue(), "3");
  EXPECT_EQ(config->lastFetchStatus(), VOVRemoteConfigFetchStatusSuccess);
  EXPECT_DOUBLE_EQ(config->lastFetchTime()->secondsSince1970, fetchedAt);
  // Still fresh after the restart: no request.
  EXPECT_EQ(fetchAndActivate(*config), VOVRemoteConfigFetchAndActivateStatusSuccessUsingPreFetchedData);
  EXPECT_EQ(server.requestCount(), 1u);
  // Settings are the app's choice each launch.
  EXPECT_DOUBLE_EQ(config->configSettings().minimumFetchInterval(), VOVRemoteConfigSettings::kDefaultMinimumFetchInterval);
}

TEST(ServicesHost, DeploymentConstantAndOverride) {
  struct Case {
    const char* environment;  // nullptr: unset
    const char* base;
  };
  // An empty variable counts as unset. A trailing slash is dropped, so that a path starting with
  // one can be appended, and a bare host name gets https in front, while an explicit http is left
  // alone.
  const Case cases[] = {
      {nullptr, "https://services.zidediri.com"},
      {"", "https://services.zidediri.com"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"staging.example.test", "https://staging.example.test"},
  };
  // The variable belongs to the whole process, so each row sets or clears it and the test clears
  // it at the end; otherwise tests that run later would see the last row's host.
  for (const auto& c : cases) {
    if (c.environment) {
      ::setenv(kVOVServicesHostEnvironmentVariable, c.environment, 1);
    } else {
      ::unsetenv(kVOVServicesHostEnvironmentVariable);
    }
    // The base has to be worked out anew on each call: a value remembered from the first row would
    // fail the third.
    EXPECT_EQ(VOVServicesURLBase(), c.base) << (c.environment ? c.environment : "(unset)");
  }
  ::unsetenv(kVOVServicesHostEnvironmentVariable);
}

}  // namespace
