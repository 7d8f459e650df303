// The real application with a server config whose event-editing program
// loops over a slow regular expression on every event: the engine keeps
// storing the page's events, each a moment after it was logged, unedited,
// and uploads them; events the program handles quickly are edited.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "app/tests/support/AppUnderTest.h"
#include "measurement/engine/facade/VOVAnalytics.h"
#include "measurement/script/tests/support/ProgramBuilder.h"
#include "platform/testing/Display.h"

namespace {

using namespace apptest;
using namespace scripttest;

// The application's id in the demo bundle's service plist.
constexpr const char* kAppID = "1:1234567890:ios:0123456789abcdef";

// Events carrying "marker" get "seen"; on every other event the rule loops
// over a near-limit match a thousand times before it would set "note".
VAZPBProgram slowProgram() {
  auto ev = [](const std::string& method, const Nodes& args) { return apply(get("e"), method, args); };
  const Node slowMatch = apply(str(std::string(20, 'a') + "!"), "match", {str("(a+)+$")});
  Nodes body = {
      op("If", {op("IdentityEquals", {ev("getParamValue", {str("marker")}), num(1)}),
                quote({ev("setParamValue", {str("seen"), str("yes")}), ret(num(0))})}),
      let("i", num(0)),
      op("While", {op("LessThan", {get("i"), num(1000)}), assign("i", op("Add", {get("i"), num(1)})), boolean(false),
                   quote({slowMatch})}),
      ev("setParamValue", {str("note"), str("edited")}),
      ret(num(0))};
  Nodes statements = {let("registerCallback", require("internal.registerCallback")),
                      defineFunction("reg", {"r"}, {call("registerCallback", {num(0), prop(get("r"), str("cb")), get("r")})})};
  return program(statements,
                 {Activity{"reg", {object({str("type"), str("edit"), str("cb"), fn("rule", {"e"}, body)})}}});
}

std::string configBytes() {
  VAZPBMeasurementConfig config;
  NANOSetString(config, MeasurementConfigField::kAppId, kAppID);
  NANOSetArray(config, MeasurementConfigField::kDynamicEventEditing, std::vector<VAZPBProgram>{slowProgram()});
  auto bytes = config.protoBuffer().value_or(platform::Data{});
  return std::string(bytes.begin(), bytes.end());
}

TEST(EventEditingAppTest, ASlowServerProgramDoesNotHoldUpThePagesEvents) {
  RUVADO_SKIP_WITHOUT_DISPLAY();
  platform::testing::LoopbackHttpServer server;
  const std::string config = configBytes();
  server.setHandler([config](const platform::testing::RecordedRequest& request) {
    platform::testing::ScriptedResponse response;
    if (request.method == "GET" && request.path.rfind("/config/app/", 0) == 0) {
      response.status = 200;
      response.body = config;
    } else {
      response.status = 204;
    }
    return response;
  });
  AppUnderTest application(server);
  ASSERT_TRUE(application.launch()) << "the application shows no web view";
  ASSERT_TRUE(application.waitFor("window.ZidediriPlugin && document.getElementById('ready').textContent === 'ready'"));

  // Leaving the foreground fetches the config (and with it the program)
  // and sends what the engine holds.
  application.app.enterBackground();
  auto seen = [&](const char* method) {
    for (const auto& request : server.requests()) {
      if (request.method == method) return true;
    }
    return false;
  };
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return seen("GET") && seen("POST"); }, kUploadTimeout));
  application.app.enterForeground();
  application.app.becomeActive();

  // When the engine has stored each event (listeners hear of an event once
  // it is written).
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> stored;
  auto token = VOVAnalytics::addLogEventListener([&](const measurement::VAZEvent& event) {
    std::lock_guard lock(mutex);
    stored.emplace(event.name(), std::chrono::steady_clock::now());
  });
  auto storedAt = [&](const std::string& name) -> std::optional<std::chrono::steady_clock::time_point> {
    std::lock_guard lock(mutex);
    auto it = stored.find(name);
    if (it == stored.end()) return std::nullopt;
    return it->second;
  };

  application.evaluate("ZidediriPlugin.logEvent('probe', {marker: 1})");
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return storedAt("probe").has_value(); }, kPageTimeout));
  for (int i = 0; i < 3; ++i) {
    const std::string name = "slow_" + std::to_string(i);
    SCOPED_TRACE(name);
    const auto logged = std::chrono::steady_clock::now();
    application.evaluate("ZidediriPlugin.logEvent('" + name + "', {count: " + std::to_string(i) + "})");
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return storedAt(name).has_value(); }, kPageTimeout));
    EXPECT_LT(std::chrono::duration<double>(*storedAt(name) - logged).count(), 1.0);
  }
  VOVAnalytics::removeLogEventListener(token);

  application.app.enterBackground();
  Uploaded uploaded;
  platform::dispatch::runUntil(
      [&] {
        uploaded = decodeUploads(server.requests());
        return findEvent(uploaded, "probe") && findEvent(uploaded, "slow_2");
      },
      kUploadTimeout);
  const UploadedEvent* probe = findEvent(uploaded, "probe");
  ASSERT_TRUE(probe) << server.requestCount() << " requests, none with the probe";
  // The program ran: the quick event is edited, and keeps what the engine
  // put on it.
  EXPECT_EQ(probe->params.at("seen"), "yes");
  EXPECT_EQ(probe->params.at("marker"), "1");
  // The demo bundle's tag manager container passes the page's events on.
  EXPECT_EQ(probe->params.at("_o"), "app+tagm");
  EXPECT_EQ(probe->params.at("_sc"), "MainViewController");
  // The slow ones are stored as the page logged them: the probe's engine
  // parameters and their own, nothing of the program.
  for (int i = 0; i < 3; ++i) {
    const std::string name = "slow_" + std::to_string(i);
    SCOPED_TRACE(name);
    const UploadedEvent* event = findEvent(uploaded, name);
    ASSERT_TRUE(event);
    std::map<std::string, std::string> expected = probe->params;
    expected.erase("seen");
    expected.erase("marker");
    expected["count"] = std::to_string(i);
    EXPECT_EQ(event->params, expected);
  }

  application.quit();
}

}  // namespace
