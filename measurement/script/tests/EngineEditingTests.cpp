// The host as the engine uses it: made from a server config that carries
// programs (with the engine's modules), and the editing step of the write
// path with its fallbacks.

#include <gtest/gtest.h>

#include "measurement/script/VAZPEngineEditing.h"
#include "measurement/script/tests/support/ProgramBuilder.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/testing/TempSandbox.h"

namespace scripttest {
namespace {

// Builds script programs from nodes, wraps them in a measurement config, makes remote config
// settings from it and sends events through the editing step. Programs are loaded while the
// settings are made, and rule bodies run later, when an event is edited, so the tests check the
// two stages separately. Results are judged by the returned events and by the codes in the
// recorder. That recorder is shared within a test, so it is cleared wherever earlier messages
// could satisfy a later check.
constexpr const char* kAppID = "1:123:ios:abc";

// The prelude comes first so that later statements can use it. Statements in `extra` run at load,
// so a failing one leaves no host, while the rules go into the single activity "reg".
VAZPBProgram programWith(const Nodes& rules, const Nodes& extra = {}) {
  Nodes statements = prelude();
  statements.insert(statements.end(), extra.begin(), extra.end());
  return program(statements, {Activity{"reg", rules}});
}

VAZPBMeasurementConfig configWith(const std::vector<VAZPBProgram>& programs,
                                  const std::vector<std::pair<std::string, std::string>>& settings = {}) {
  VAZPBMeasurementConfig config = test::measurementConfigWith(settings, kAppID);
  NANOSetArray(config, MeasurementConfigField::kDynamicEventEditing, programs);
  return config;
}

class EngineEditing : public ::testing::Test {
 protected:
  // The factory has to be installed before any settings are made, because that is when a config's
  // program gets its host.
  EngineEditing() {
    VAZPInstallEventEditing();
    platform::Error error;
    db = VAZDatabase::create(VAZDatabaseFileName, nullptr, &error, {temp.sandbox(), rec.monitor, clock, nullptr});
  }
  // The factory is static state; resetting it keeps one test's runtime from reaching the next.
  ~EngineEditing() override { VAZRemoteConfig::setEventEditingFactory(nullptr); }

  std::shared_ptr<VAZRemoteConfig> settingsFor(const VAZPBMeasurementConfig& config) {
    VAZRemoteConfig::Dependencies deps;
    deps.monitor = rec.monitor;
    deps.clock = clock;
    return VAZRemoteConfig::create(kAppID, db.get(), config, deps);
  }

  static VAZEvent event(const std::string& name, platform::Dictionary parameters = {}) {
    // The result is dereferenced at once, so the name and parameters passed in must be ones the
    // initializer accepts. The fixed times, 1000.5 and 900, make two calls with equal arguments
    // comparable byte for byte.
    return *VAZEvent::initWithOrigin("app", true, name, 1000.5, 900, VAZRawParametersFromDictionary(parameters));
  }

  // Members are destroyed in reverse order, so the database goes before the clock, recorder and
  // sandbox it was given.
  platform::testing::TempSandbox temp;
  test::LocatorMonitor rec;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::unique_ptr<VAZDatabase> db;
};

TEST_F(EngineEditing, AConfigWithProgramsEditsEventsThroughTheEngineModules) {
  // The rule covers both engine modules: "flag" is read from remote config with "off" as its
  // default, so the expected "on" shows that the setting was really found, and "os" comes from the
  // app metadata. Both modules are bound to names by top-level statements, which run before the
  // rule.
  auto settings = settingsFor(configWith(
      {programWith({rule("edit", {ev("setEventName", {str("renamed")}),
                                  ev("setParamValue", {str("flag"), apply(get("rc"), "getValue", {str("my.flag"), str("off")})}),
                                  ev("setParamValue", {str("os"), prop(call("meta", {}), str("platform"))}),
                                  ret(num(0))})},
                   {let("rc", require("internal.remoteConfig")), let("meta", require("internal.appMetadata"))}),
       // Only the first program is loaded: this one would fail.
       programWith({}, {assign("undeclared", num(1))})},
      {{"my.flag", "on"}}));
  ASSERT_TRUE(settings);
  ASSERT_TRUE(settings->eventEditing());
  EXPECT_TRUE(rec.hasCode(29027));

  auto result = VAZEditEvent(event("shop", {{"count", platform::Value(2)}}), *settings, *rec.monitor);
  EXPECT_EQ(result.event.name(), "renamed");
  EXPECT_EQ(result.event.origin(), "app");
  EXPECT_EQ(result.event.timestamp(), 1000.5);
  EXPECT_EQ(result.event.previousTimestamp(), 900);
  // The whole event: the program's changes, the stored parameters and
  // nothing more.
  const platform::Dictionary expected{{"_o", platform::Value("app")},
                                      {"count", platform::Value(2)},
                                      {"flag", platform::Value("on")},
                                      {"os", platform::Value("ios")}};
  // The event was made with "count" alone; "_o" appears because the edit form carries the origin
  // as a parameter. Comparing whole dictionaries also catches an unexpected extra key.
  EXPECT_EQ(platform::Value(VAZEventEditEvent(result.event).parameters()), platform::Value(expected));
  EXPECT_TRUE(result.createdEvents.empty());
}

TEST_F(EngineEditing, ConfigsWithoutAUsableProgramStoreEventsUnedited) {
  // `host` separates two ways of staying unedited: in the first two cases no host exists, while
  // with the feature switched off the program loads, logs 29027 and is then not applied to the
  // event.
  struct Case {
    const char* name;
    VAZPBMeasurementConfig config;
    bool host;
    std::int64_t code;  // logged when the settings are made, 0 for none
  } cases[] = {
      {"no program", configWith({}), false, 0},
      {"program fails to load", configWith({programWith({}, {assign("undeclared", num(1))})}), false, 29026},
      {"feature switched off",
       configWith({programWith({rule("edit", {ev("setEventName", {str("renamed")}), ret(num(0))})})},
                  {{"measurement.ees_feature_enabled", "0"}}),
       true, 29027},
  };
  for (Case& c : cases) {
    // Without clearing, a code logged by the previous case could satisfy this one's check.
    rec.clear();
    auto settings = settingsFor(c.config);
    ASSERT_TRUE(settings) << c.name;
    EXPECT_EQ(settings->eventEditing() != nullptr, c.host) << c.name;
    if (c.code) {
      EXPECT_TRUE(rec.hasCode(c.code)) << c.name;
    }
    auto result = VAZEditEvent(event("shop"), *settings, *rec.monitor);
    // Comparing the serialized bytes with a freshly built event covers name, times and parameters
    // together.
    EXPECT_EQ(result.event.protoEvent().protoBuffer(), event("shop").protoEvent().protoBuffer()) << c.name;
    EXPECT_TRUE(result.createdEvents.empty()) << c.name;
  }
  // Without the runtime installed, no config gets a host.
  VAZRemoteConfig::setEventEditingFactory(nullptr);
  // The program has no rules and no failing statement, so the absent factory is what leaves the
  // host null.
  auto settings = settingsFor(configWith({programWith({})}));
  EXPECT_FALSE(settings->eventEditing());
}

// The one line a refused program leaves: code 29026 with the error's
// domain, code and description.
std::vector<std::string> linesWithCode(test::LocatorMonitor& rec, std::int64_t code) {
  // Log lines arrive through the recorder's queue, so it has to be drained before they are read.
  rec.queue->runUntilIdle();
  std::vector<std::string> out;
  for (const auto& line : rec.logger->lines()) {
    // Messages keep their order and duplicates, so comparing the whole vector also proves how
    // often the code was logged.
    if (line.code == code) out.push_back(line.message);
  }
  return out;
}

TEST_F(EngineEditing, AProgramThatFailsToLoadIsLoggedWithItsError) {
  // The error domain tells which layer refused the program: the script runtime, the editing layer
  // above it, or the regular expression library, whose own number and name are passed through.
  struct Case {
    const char* name;
    VAZPBProgram program;
    std::string line;
  } cases[] = {
      {"assignment to an undeclared name", programWith({}, {assign("undeclared", num(1))}),
       "Failed to initiate event editing instance: Error Domain=ruvado.measurement.script Code=2 \"\""},
      {"a top-level return", programWith({}, {ret(num(1))}),
       "Failed to initiate event editing instance: Error Domain=ruvado.measurement.script.editing Code=5 \"\""},
      {"a rule that is no map", programWith({num(3)}),
       "Failed to initiate event editing instance: Error Domain=ruvado.measurement.script.editing Code=6 \"\""},
      {"an invalid pattern", programWith({}, {apply(str("abc"), "match", {str("(")})}),
       "Failed to initiate event editing instance: Error Domain=ruvado.measurement.script.regex Code=66310 "
       "\"U_REGEX_MISMATCHED_PAREN\""},
  };
  for (const Case& c : cases) {
    rec.clear();
    auto settings = settingsFor(configWith({c.program}));
    ASSERT_TRUE(settings) << c.name;
    // A refused program still leaves usable settings; only the host is missing.
    EXPECT_FALSE(settings->eventEditing()) << c.name;
    EXPECT_EQ(linesWithCode(rec, 29026), std::vector<std::string>{c.line}) << c.name;
  }
}

// A top-level statement with `depth` statements nested in it.
Node nestedStatements(int depth) {
  // Depth 0 is a bare number, and each pass wraps the tree once more: depth 2 gives Add(Add(1, 1),
  // 1).
  Node node = num(1);
  for (int i = 0; i < depth; ++i) node = op("Add", {node, num(1)});
  return node;
}

TEST_F(EngineEditing, AnOverDeepProgramCostsOnlyItselfAndTheConfigAroundItIsKept) {
  // The first two cases sit on either side of the runtime's limit, so moving the comparison by one
  // breaks one of them. The third goes past the decoder's limit too.
  struct Case {
    const char* name;
    int depth;
    bool loads;
  } cases[] = {
      {"as deep as the runtime runs", VAZPMaxTreeDepth, true},
      {"one statement deeper", VAZPMaxTreeDepth + 1, false},
      {"deeper than the decoder keeps", 2000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.clear();
    // The config as the server sends it: bytes, with the program among
    // settings and a second program.
    VAZPBMeasurementConfig sent = configWith({programWith({rule("edit", {ev("setParamValue", {str("p"), str("v")}),
                                                                         ret(num(0))})},
                                                          {nestedStatements(c.depth)}),
                                              programWith({})},
                                             {{"measurement.upload.max_queue_time", "123456"}});
    // Going through bytes brings the decoder's depth handling into play, which passing the built
    // config directly would skip.
    auto decoded = VAZPBMeasurementConfig::initWithBuffer(*sent.protoBuffer());
    ASSERT_TRUE(decoded);
    // Both programs must survive decoding, even when the first is too deep. A missing field
    // becomes an empty vector and fails the count instead of being dereferenced.
    EXPECT_EQ(NANOGetArray<VAZPBProgram>(*decoded, MeasurementConfigField::kDynamicEventEditing).value_or(std::vector<VAZPBProgram>{}).size(), 2u);
    auto settings = settingsFor(*decoded);
    ASSERT_TRUE(settings);
    // An ordinary setting in the same config must stay readable whatever happens to the program.
    EXPECT_EQ(settings->settingText("measurement.upload.max_queue_time"), std::optional<std::string>("123456"));
    if (c.loads) {
      ASSERT_TRUE(settings->eventEditing());
      EXPECT_TRUE(linesWithCode(rec, 29026).empty());
      EXPECT_TRUE(rec.hasCode(29027));
      // Loading alone isn't enough at the permitted depth; the rule must also run and add "p".
      auto result = VAZEditEvent(event("shop"), *settings, *rec.monitor);
      EXPECT_EQ(platform::Value(VAZEventEditEvent(result.event).parameters()),
                platform::Value(platform::Dictionary{{"_o", platform::Value("app")}, {"p", platform::Value("v")}}));
    } else {
      EXPECT_FALSE(settings->eventEditing());
      // Both over-deep cases must end in the same error, exactly once, whichever limit the tree
      // meets first.
      EXPECT_EQ(linesWithCode(rec, 29026),
                std::vector<std::string>{"Failed to initiate event editing instance: Error "
                                         "Domain=ruvado.measurement.script Code=12 \"\""});
    }
  }
}

TEST_F(EngineEditing, AFailingRuleKeepsTheEventUneditedAndIsLogged) {
  // The rename runs before the failing assignment, so an unedited result proves that changes made
  // ahead of the failure are thrown away.
  auto settings = settingsFor(configWith({programWith(
      {rule("edit", {ev("setEventName", {str("renamed")}), assign("undeclared", num(1))})})}));
  // The undeclared assignment sits in a rule body, so loading succeeds and the failure waits for
  // the edit.
  ASSERT_TRUE(settings->eventEditing());
  // Dropping the load messages ties the code checked below to the edit itself.
  rec.clear();
  auto result = VAZEditEvent(event("shop", {{"count", platform::Value(2)}}), *settings, *rec.monitor);
  EXPECT_EQ(result.event.protoEvent().protoBuffer(), event("shop", {{"count", platform::Value(2)}}).protoEvent().protoBuffer());
  EXPECT_EQ(result.event.origin(), "app");
  EXPECT_TRUE(result.createdEvents.empty());
  EXPECT_TRUE(rec.hasCode(23223));
}

TEST_F(EngineEditing, CreatedEventsAreNonPublicWithTheirOriginFromTheOriginParameter) {
  // The three calls differ in what decides the outcome: an explicit "_o", no "_o", and a name
  // containing a space.
  auto settings = settingsFor(configWith({programWith(
      {rule("create", {call("logEvent", {str("extra"), num(2000), object({str("_o"), str("auto"), str("a"), num(1)})}),
                       call("logEvent", {str("plain"), num(3000), object({str("b"), str("x")})}),
                       call("logEvent", {str("_bad name"), num(3000), object({})})})},
      {let("logEvent", require("internal.eventLogger"))})}));
  ASSERT_TRUE(settings->eventEditing());
  auto result = VAZEditEvent(event("shop"), *settings, *rec.monitor);
  EXPECT_EQ(result.event.name(), "shop");
  // The size is asserted, not just expected, because the lines below index both elements.
  ASSERT_EQ(result.createdEvents.size(), 2u);  // the invalid name is dropped
  EXPECT_EQ(result.createdEvents[0].name(), "extra");
  EXPECT_EQ(result.createdEvents[0].origin(), "auto");
  EXPECT_EQ(result.createdEvents[0].timestamp(), 2000);
  // A created event has no predecessor, so its previous time is 0, unlike the 900 an edited event
  // keeps.
  EXPECT_EQ(result.createdEvents[0].previousTimestamp(), 0);
  EXPECT_EQ(platform::Value(VAZEventEditEvent(result.createdEvents[0]).parameters()),
            platform::Value(platform::Dictionary{{"_o", platform::Value("auto")}, {"a", platform::Value(1.0)}}));
  EXPECT_EQ(result.createdEvents[1].name(), "plain");
  // Without an "_o" parameter the event gets "app", which is also the origin of the event being
  // edited.
  EXPECT_EQ(result.createdEvents[1].origin(), "app");
  EXPECT_EQ(result.createdEvents[1].timestamp(), 3000);
  EXPECT_EQ(result.createdEvents[1].previousTimestamp(), 0);
  EXPECT_EQ(platform::Value(VAZEventEditEvent(result.createdEvents[1]).parameters()),
            platform::Value(platform::Dictionary{{"_o", platform::Value("app")}, {"b", platform::Value("x")}}));

  // The next event starts afresh.
  auto again = VAZEditEvent(event("shop"), *settings, *rec.monitor);
  // The same settings serve both edits, so events left over from the first would make this 4.
  EXPECT_EQ(again.createdEvents.size(), 2u);
}

}  // namespace
}  // namespace scripttest
