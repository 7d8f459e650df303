// The remote config actions against a loopback service host: settings,
// defaults, fetch with the minimum interval, activation, values and the
// state of the last fetch.

#include "Plugins/ruvado-plugin-zidediri/tests/support/ZidediriServiceActionsSupport.h"

using namespace zidediri_test;

namespace {

using platform::Array;
using services::VOVRemoteConfigSettings;

// Calls the remote config actions as the page would and compares the complete callback script,
// where status 1 is success and 9 an error. ask() sends a call and pumps the services' queue until
// its answer appears. Responses are queued on the loopback server before the call that will use
// them, and the request count tells a real fetch from one answered out of stored data. Values go
// through three stages: defaults, fetched, and active once activated. awaitAnswer() returns the
// first answer with a given id, so each call in a test needs an id of its own.
class RemoteConfigActionsTest : public ZidediriServicesTest {
 protected:
  // Queues one successful response. The entries are pasted in as raw text, so they must already be
  // a valid JSON object.
  void serveConfig(const std::string& entries) {
    server_->enqueue({200, {{"Content-Type", "application/json"}}, R"({"entries":)" + entries + "}"});
  }
};

// Fractions are cut off, not rounded: 2.9 becomes 2 and 0.5 becomes 0. A numeric string such as
// "15" is accepted, and null selects the service's default. Rows run against the same service, so
// the refused ones are checked against the settings left by the row of two nulls before them.
TEST_F(RemoteConfigActionsTest, SettingsAreReplacedWholeWithWholeSeconds) {
  start();
  const double defaultInterval = VOVRemoteConfigSettings::kDefaultMinimumFetchInterval;
  const double defaultTimeout = VOVRemoteConfigSettings::kDefaultFetchTimeout;
  struct Row {
    Array arguments;
    int status;
    std::string message;
    double timeout;
    double interval;
  } rows[] = {
      {{Value(), Value(100)}, 1, "null", defaultTimeout, 100},
      // A new settings object: the earlier interval is not kept.
      {{Value(30), Value()}, 1, "null", 30, defaultInterval},
      {{Value(2.9), Value(0.5)}, 1, "null", 2, 0},
      {{Value("15"), Value(3600)}, 1, "null", 15, 3600},
      {{Value(), Value()}, 1, "null", defaultTimeout, defaultInterval},
      // Refused whole: what was set before stays.
      {{Value(Dictionary{}), Value(5)}, 9, "\"The fetch timeout must be a number\"", defaultTimeout, defaultInterval},
      {{Value(10)}, 9, "\"index 1 beyond bounds [0 .. 0]\"", defaultTimeout, defaultInterval},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "S" + std::to_string(++n);
    EXPECT_EQ(ask(id, "setConfigSettings", row.arguments), callbackFor(id, row.status, row.message)) << n;
    EXPECT_EQ(remoteConfig_->configSettings().fetchTimeout(), row.timeout) << n;
    EXPECT_EQ(remoteConfig_->configSettings().minimumFetchInterval(), row.interval) << n;
  }
  // 7.99 and 86400.7 are stored as 7 and 86400, and getInfo reports the stored numbers. No fetch
  // has run yet, hence the null time and status 0.
  ask("T", "setConfigSettings", {Value(7.99), Value(86400.7)});
  EXPECT_EQ(ask("I", "getInfo"),
            callbackFor("I", 1,
                        R"({"configSettings":{"fetchTimeout":7,"minimumFetchInterval":86400},)"
                        R"("fetchTimeMillis":null,"lastFetchStatus":0})"));
}

TEST_F(RemoteConfigActionsTest, FetchActivateAndReadValues) {
  start();
  EXPECT_EQ(ask("D", "setDefaults", {Value(Dictionary{{"color", "red"}, {"size", "M"}, {"count", 3}})}),
            callbackFor("D", 1, "null"));
  // Values are read back as strings, so the default 3 appears as "3".
  EXPECT_EQ(ask("A0", "getAll"), callbackFor("A0", 1, R"({"color":"red","count":"3","size":"M"})"));

  serveConfig(R"({"color":"blue","extra":"only fetched"})");
  EXPECT_EQ(ask("F1", "fetch"), callbackFor("F1", 1, "null"));
  ASSERT_EQ(server_->requestCount(), 1u);
  EXPECT_EQ(server_->requests()[0].path, "/remoteconfig/v1/fetch");
  // Within the minimum interval: answered from what was fetched.
  EXPECT_EQ(ask("F2", "fetch"), callbackFor("F2", 1, "null"));
  EXPECT_EQ(server_->requestCount(), 1u);
  // Fetched is not active yet.
  EXPECT_EQ(ask("V0", "getValue", {Value("color")}), callbackFor("V0", 1, "\"red\""));

  // Moves the fetched values into use. From here "color" reads "blue" instead of its default
  // "red".
  EXPECT_EQ(ask("AC1", "activateFetched"), callbackFor("AC1", 1, "true"));
  // Nothing new: still true.
  EXPECT_EQ(ask("AC2", "activateFetched"), callbackFor("AC2", 1, "true"));

  struct Row {
    Array arguments;
    std::string value;
  } values[] = {
      {{Value("color")}, "\"blue\""},
      {{Value("size")}, "\"M\""},
      {{Value("extra")}, "\"only fetched\""},
      {{Value("nowhere")}, "\"\""},
  };
  // One row per source: a fetched value wins over the default, a default serves when nothing was
  // fetched, a fetched key needs no default, and an unknown key gives an empty string instead of
  // an error.
  int n = 0;
  for (const auto& row : values) {
    const std::string id = "V" + std::to_string(++n);
    EXPECT_EQ(ask(id, "getValue", row.arguments), callbackFor(id, 1, row.value)) << n;
  }
  EXPECT_EQ(ask("VE", "getValue"), callbackFor("VE", 9, "\"index 0 beyond bounds for empty array\""));
  // The defaults' keys only, each with its current value.
  EXPECT_EQ(ask("A1", "getAll"), callbackFor("A1", 1, R"({"color":"blue","count":"3","size":"M"})"));

  const auto fetchedAt = remoteConfig_->lastFetchTime();
  ASSERT_TRUE(fetchedAt);
  // This test has not changed the settings, so 60 and 43200 are the service's defaults. The fetch
  // time is turned into milliseconds and cut to a whole number, as the expected text does too.
  EXPECT_EQ(ask("I", "getInfo"),
            callbackFor("I", 1,
                        R"({"configSettings":{"fetchTimeout":60,"minimumFetchInterval":43200},"fetchTimeMillis":)" +
                            std::to_string(static_cast<std::int64_t>(fetchedAt->secondsSince1970 * 1000)) +
                            R"(,"lastFetchStatus":1})"));

  // A zero expiration asks the host again; fetch-and-activate too.
  serveConfig(R"({"color":"green"})");
  // The 0 applies to this call alone. The new value "green" is fetched but not activated.
  EXPECT_EQ(ask("F3", "fetch", {Value(0)}), callbackFor("F3", 1, "null"));
  EXPECT_EQ(server_->requestCount(), 2u);
  serveConfig(R"({"color":"black"})");
  // fetchAndActivate is given no expiration here, so the interval in the settings has to be 0 for
  // it to reach the server and pick up "black".
  ask("Z", "setConfigSettings", {Value(), Value(0)});
  EXPECT_EQ(ask("FA", "fetchAndActivate"), callbackFor("FA", 1, "true"));
  EXPECT_EQ(ask("V9", "getValue", {Value("color")}), callbackFor("V9", 1, "\"black\""));
}

TEST_F(RemoteConfigActionsTest, FailuresAnswerErrors) {
  start();
  // Without defaults, the activated keys are listed.
  serveConfig(R"({"b":"2","a":"1"})");
  // An assertion, because the checks that follow rely on these two values being active.
  ASSERT_EQ(ask("FA", "fetchAndActivate"), callbackFor("FA", 1, "true"));
  EXPECT_EQ(ask("A", "getAll"), callbackFor("A", 1, R"({"a":"1","b":"2"})"));

  server_->enqueue({500, {}, "down"});
  // The 0 forces a request; otherwise the data just fetched would answer and the 500 would stay in
  // the queue. The error description arrives as a JSON string, so its inner quotes are escaped.
  EXPECT_EQ(ask("F1", "fetch", {Value(0)}),
            callbackFor("F1", 9,
                        R"("Error Domain=VOVRemoteConfigErrorDomain Code=1 \"The fetch failed with HTTP status 500.\"")"));
  EXPECT_EQ(remoteConfig_->lastFetchStatus(), services::VOVRemoteConfigFetchStatusFailure);

  // Within the interval the fetched data would answer: ask the host.
  ask("Z", "setConfigSettings", {Value(), Value(0)});
  server_->enqueue({500, {}, "down"});
  const std::string failedBoth = ask("F2", "fetchAndActivate");
  // Only the start is compared: the id, the error status and the error domain.
  EXPECT_NE(failedBoth.find("nativeCallback('F2',9,\"Error Domain=VOVRemoteConfigErrorDomain"), std::string::npos)
      << failedBoth;

  // A null expiration is refused, while leaving the argument out altogether is allowed. These
  // calls fail without a response queued for them on the server.
  struct Row {
    const char* action;
    Array arguments;
    std::string message;
  } rows[] = {
      {"fetch", {Value()}, "\"The cache expiration must be a number\""},
      {"setDefaults", {}, "\"index 0 beyond bounds for empty array\""},
      {"setDefaults", {Value("not an object")}, "\"The defaults must be an object\""},
      {"resetRemoteConfig", {}, "\"resetRemoteConfig is not currently available on iOS\""},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "E" + std::to_string(++n);
    EXPECT_EQ(ask(id, row.action, row.arguments), callbackFor(id, 9, row.message)) << row.action;
  }
  // The earlier values are untouched by the failures.
  EXPECT_EQ(ask("A2", "getAll"), callbackFor("A2", 1, R"({"a":"1","b":"2"})"));
}

}  // namespace
