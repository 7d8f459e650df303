// Server-side event editing through the whole engine: a config that carries
// a program edits and creates events before they are stored, and the upload
// carries the result.

#include <gtest/gtest.h>

#include <algorithm>

#include "measurement/engine/tests/support/EngineHarness.h"
#include "measurement/script/tests/ProgramBuilder.h"

using namespace measurement;
using namespace measurement::test;

namespace {

using namespace scripttest;

VAZPBProgram renamingProgram() {
  auto rule = [](const std::string& type, const Nodes& body) {
    return object({str("type"), str(type), str("cb"), fn("rule", {"e"}, body)});
  };
  auto ev = [](const std::string& method, const Nodes& args) { return apply(get("e"), method, args); };
  Nodes statements = {
      let("registerCallback", require("internal.registerCallback")),
      let("logEvent", require("internal.eventLogger")),
      defineFunction("reg", {"r"}, {call("registerCallback", {num(0), prop(get("r"), str("cb")), get("r")})})};
  // level_up becomes level_reached; create rules see the edited event, and
  // each level_reached also logs a "bonus".
  auto ifNamed = [&](const std::string& name, const Nodes& then) {
    return op("If", {op("IdentityEquals", {ev("getEventName", {}), str(name)}), quote(then)});
  };
  return program(statements,
                 {Activity{"reg",
                           {rule("edit", {ifNamed("level_up", {ev("setEventName", {str("level_reached")})}), ret(num(0))}),
                            rule("create", {ifNamed("level_reached", {call("logEvent", {str("bonus"), ev("getTimestamp", {}),
                                                                          object({str("points"), num(5)})})})})}}});
}

TEST(EventEditingEndToEnd, AServerProgramEditsAndCreatesEventsBeforeTheyAreStored) {
  EngineHarness engine;
  engine.config = serverConfig({});
  NANOSetArray(*engine.config, 8, std::vector<VAZPBProgram>{renamingProgram()});
  engine.start();
  // The first pass fetches the config (and with it the program).
  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  engine.settleNetwork();
  engine.logEvent("level_up", {{"level", platform::Value(3)}});
  engine.logEvent("other");
  const std::size_t seen = engine.server.requestCount();
  ASSERT_TRUE(engine.advanceUntilRequests(seen + 1, 7200, 5));
  engine.settleNetwork();

  std::vector<std::string> names;
  for (const auto& bundle : engine.uploadedBundles()) {
    for (const auto& name : eventNames(bundle)) names.push_back(name);
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "level_up"), 0) << ::testing::PrintToString(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "level_reached"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "bonus"), 1) << ::testing::PrintToString(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "other"), 1);
}

}  // namespace
