// The event-editing host: loading, rule registration and order, editing and
// creating events, parameter normalisation, natives and modules, errors.

#include "measurement/script/VAZPEventEditing.h"
#include "measurement/script/VAZPMapValue.h"
#include "measurement/script/VAZPNatives.h"
#include "measurement/script/tests/support/ProgramBuilder.h"
#include "measurement/storage/VAZMonitor.h"

namespace scripttest {
namespace {

// Each test, and each row of a table test, builds its own Host, so registered rules, modules and
// script variables do not leak from one case into the next. One error slot serves both loading and
// handling.
struct Host {
  VAZPEventEditing editing;
  std::optional<platform::Error> error;

  // Extra statements go after the prelude, so they can use the names it declares, as the test of
  // the rule limit does with registerCallback. The rules become the arguments of a single activity
  // named reg.
  bool load(const Nodes& rules, const Nodes& extra = {}) {
    Nodes statements = prelude();
    statements.insert(statements.end(), extra.begin(), extra.end());
    return editing.loadProgram(program(statements, {Activity{"reg", rules}}), error);
  }
  // The result tells whether the event was edited or further events were created, not whether the
  // output differs from the input: after a failing rule it is false even though edits of earlier
  // rules remain in the output.
  bool handle(const VAZPEvent& event) { return editing.handleEvent(event, error); }
  // This reads the current event context, so it shows the event handled last.
  const VAZPEvent& out() { return editing.eventContext().outputEvent(); }
};

// The parameters cover the cases that normalisation tells apart: an integer, a floating number, a
// text and an integer whose name starts with an underscore. The timestamp has a fraction so that a
// cut-off would show.
VAZPEvent sample() {
  return VAZPEvent("purchase", 1000.5,
                   platform::Dictionary{{"count", platform::Value(3)},
                                        {"price", platform::Value(1.5)},
                                        {"label", platform::Value("x")},
                                        {"_c", platform::Value(1)}});
}

TEST(HostTest, AnEditRuleRenamesTheEventAndSetsAParameter) {
  Host h;
  ASSERT_TRUE(h.load({rule("edit", {ev("setEventName", {str("order")}), ev("setParamValue", {str("via"), str("rule")}),
                                    ret(num(0))})}))
      << h.error->code;
  EXPECT_TRUE(h.handle(sample()));
  EXPECT_FALSE(h.error);
  EXPECT_TRUE(h.editing.hasEdits());
  EXPECT_EQ(h.out().name(), "order");
  EXPECT_EQ(h.out().parameterForName("via")->stringValue(), "rule");
  // Rules write to the output event only; the input must keep its name so that the two can be
  // compared.
  EXPECT_EQ(h.editing.eventContext().inputEvent().name(), "purchase");
  // A second event starts from its own input.
  EXPECT_TRUE(h.handle(VAZPEvent("other", 1, {})));
  EXPECT_EQ(h.out().name(), "order");
  // The second event came without parameters, so the one counted here is via. Anything left over
  // from the first event would raise the count.
  EXPECT_EQ(h.out().parameters().size(), 1u);
}

TEST(HostTest, RulesRunByPriorityAndSamePriorityInRegistrationOrder) {
  Host h;
  // Each rule appends its letter to the current name and returns 0 to keep the change, so the
  // final name spells out the order in which the rules ran.
  auto mark = [](const std::string& m) {
    return Nodes{ev("setEventName", {op("Add", {ev("getEventName"), str(m)})}), ret(num(0))};
  };
  // The rules are registered as c, d, a, b, e, !, so registration order alone cannot give the
  // expected name. The create rule has the lowest priority value of all and must still come last.
  ASSERT_TRUE(h.load({rule("edit", mark("c"), 5), rule("edit", mark("d"), 5), rule("edit", mark("a"), -5),
                      rule("edit", mark("b"), 2.9), rule("edit", mark("e")), rule("create", mark("!"), -100)}));
  h.handle(VAZPEvent("", 0, {}));
  // -5, 2, 5, 6 (the second 5), 1000 (no priority); create rules after all edits.
  EXPECT_EQ(h.out().name(), "abcde!");
}

TEST(HostTest, RuleResultsDecideWhetherChangesStay) {
  struct Row {
    // A change is dropped when the rule returns the number 2 or something that is not a number.
    // The result is not converted first: the text "0" and the boolean true are dropped although
    // the numbers 0 and 1 keep the change.
    Node result;
    bool kept;
  } rows[] = {{num(0), true},       {num(1), true},   {num(7), true},       {num(2), false},
              {str("0"), false},    {op("Undefined"), false}, {boolean(true), false}};
  for (const Row& r : rows) {
    Host h;
    ASSERT_TRUE(h.load({rule("edit", {ev("setParamValue", {str("label"), str("changed")}), ret(r.result)})}));
    // A dropped change also counts as no edit, so the return value of handling follows the same
    // column as the label.
    EXPECT_EQ(h.handle(sample()), r.kept);
    EXPECT_EQ(h.out().parameterForName("label")->stringValue(), r.kept ? "changed" : "x");
  }
}

TEST(HostTest, AFailingRuleLeavesTheEventAsItWasAndStopsTheRest) {
  Host h;
  // The second rule renames the event before its bad assignment fails. Ending with "first"
  // therefore proves three things: the finished rule keeps its edit, the half-done one is rolled
  // back, and the third one does not run.
  ASSERT_TRUE(h.load({rule("edit", {ev("setEventName", {str("first")}), ret(num(0))}, 1),
                      rule("edit", {ev("setEventName", {str("second")}), assign("undeclared", num(1))}, 2),
                      rule("edit", {ev("setEventName", {str("third")}), ret(num(0))}, 3),
                      rule("create", {call("log", {str("never"), num(1), object({})})})},
                     {let("log", require("internal.eventLogger"))}));
  EXPECT_FALSE(h.handle(sample()));
  ASSERT_TRUE(h.error);
  EXPECT_EQ(h.error->domain, VAZPErrorDomain);
  EXPECT_EQ(h.error->code, VAZPErrorUndeclaredAssignment);
  EXPECT_EQ(h.out().name(), "first");
  // The create rule would have logged an event named "never"; a failure among the edit rules stops
  // the create rules too.
  EXPECT_FALSE(h.editing.hasCreatedEvents());
}

TEST(HostTest, ParameterNormalisation) {
  // An existing parameter keeps its kind: count holds an integer, so 2.5 becomes 2, while label is
  // text and gets "2.5". A new name takes a floating number when the value is a number, a boolean
  // or a text that reads as one, so "42" gives 42.0 and an empty text gives 0.0. The name _err
  // forces an integer although the sample lacks it; fractions are cut towards zero, so -3.9 gives
  // -3, and 1e30 is clamped to the largest 64-bit integer.
  struct Row {
    const char* name;
    Node value;
    platform::Value expected;
    // This tells whether a numeric result must be stored as a double. It is ignored in rows whose
    // result is text.
    bool floating;
  } rows[] = {
      {"count", num(2.5), platform::Value(2), false},      // integer stays integer
      {"_c", num(2.5), platform::Value(2.5), true},        // "_" names keep the fraction
      {"price", num(2.5), platform::Value(2.5), true},     // floating stays floating
      {"label", num(2.5), platform::Value("2.5"), false},  // text stays text
      {"fresh", num(2.5), platform::Value(2.5), true},
      {"_err", num(-3.9), platform::Value(-3), false},
      {"count", num(1e30), platform::Value(9223372036854775807LL), false},
      {"fresh", str("42"), platform::Value(42.0), true},
      {"fresh", str(""), platform::Value(0.0), true},
      {"fresh", boolean(true), platform::Value(1.0), true},
      {"fresh", op("Undefined"), platform::Value(""), false},
      {"fresh", str("abc"), platform::Value("abc"), false},
  };
  for (const Row& r : rows) {
    Host h;
    ASSERT_TRUE(h.load({rule("edit", {ev("setParamValue", {str(r.name), r.value}), ret(num(0))})}));
    h.handle(sample());
    const platform::Value* v = h.out().parameterForName(r.name);
    // The assertion must come before the pointer is dereferenced below, since a missing parameter
    // is reported as null.
    ASSERT_NE(v, nullptr) << r.name;
    EXPECT_EQ(*v, r.expected) << r.name;
    if (v->isNumber()) {
      EXPECT_EQ(v->type() == platform::Value::Type::Double, r.floating) << r.name;
    }
  }
  Host h;
  // Null does not store a value but removes the parameter, and the removal alone counts as an
  // edit.
  ASSERT_TRUE(h.load({rule("edit", {ev("setParamValue", {str("label"), op("Null")}), ret(num(0))})}));
  EXPECT_TRUE(h.handle(sample()));
  EXPECT_FALSE(h.out().hasParameterName("label"));
  EXPECT_TRUE(h.editing.hasEdits());
}

TEST(HostTest, EventObjectMethods) {
  // Each body feeds the method's result into setEventName, so the event name carries it out of the
  // script as text: a number 5 arrives as "5", and a missing parameter, being null, has the type
  // name "object".
  struct Row {
    const char* name;
    Nodes body;
    std::string expectedName;
  } rows[] = {
      {"getParamValue of a missing one is null",
       {ev("setEventName", {op("Typeof", {ev("getParamValue", {str("missing")})})})}, "object"},
      {"getParamValue", {ev("setEventName", {ev("getParamValue", {str("count")})})}, "3"},
      {"getParams", {ev("setEventName", {prop(ev("getParams"), str("label"))})}, "x"},
      {"getTimestamp", {ev("setEventName", {ev("getTimestamp")})}, "1000.5"},
      {"setEventName with a number", {ev("setEventName", {num(5)})}, "5"},
      {"unknown method falls back to map behaviour", {ev("setEventName", {ev("toString")})}, "[object Object]"},
  };
  for (const Row& r : rows) {
    Host h;
    Nodes body = r.body;
    // Without the final 0 the rename would not be kept, and the name would still be "purchase".
    body.push_back(ret(num(0)));
    ASSERT_TRUE(h.load({rule("edit", body)}));
    h.handle(sample());
    EXPECT_FALSE(h.error) << r.name;
    EXPECT_EQ(h.out().name(), r.expectedName) << r.name;
  }
  // Argument checks are strict in both directions: one argument too many fails like one too few.
  // Null is refused as a name, whereas a number is accepted above.
  struct Failure {
    const char* name;
    Node statement;
    std::int64_t code;
  } failures[] = {
      {"setEventName(null)", ev("setEventName", {op("Null")}), VAZPErrorArgumentKind},
      {"getEventName with an argument", ev("getEventName", {num(1)}), VAZPErrorArgumentCount},
      {"setParamValue with one", ev("setParamValue", {str("a")}), VAZPErrorArgumentCount},
      {"unknown method", ev("nothing"), VAZPErrorNoSuchMethod},
  };
  for (const Failure& f : failures) {
    Host h;
    // The statement under test is the whole rule. No return follows because the failure ends the
    // rule before one could be reached.
    ASSERT_TRUE(h.load({rule("edit", {f.statement})}));
    EXPECT_FALSE(h.handle(sample()));
    ASSERT_TRUE(h.error) << f.name;
    EXPECT_EQ(h.error->code, f.code) << f.name;
  }
}

TEST(HostTest, CreateRulesLogFurtherEvents) {
  Host h;
  // The created event passes through the same normalisation as edited parameters: the null entry
  // is left out, and count becomes 7 because the input event holds an integer under that name. The
  // timestamp 1234.9 loses its fraction.
  ASSERT_TRUE(h.load({rule("create", {call("logEvent", {str("extra"), num(1234.9),
                                                        object({str("a"), num(1), str("gone"), op("Null"),
                                                                str("count"), num(7.5), str("_o"), str("auto")})})})},
                     {let("logEvent", require("internal.eventLogger"))}));
  EXPECT_TRUE(h.handle(sample()));
  // Logging a further event leaves the handled one untouched, so handling reports true on account
  // of the created event alone.
  EXPECT_FALSE(h.editing.hasEdits());
  ASSERT_TRUE(h.editing.hasCreatedEvents());
  const VAZPEvent& created = h.editing.eventContext().eventsToLog().at(0);
  EXPECT_EQ(created.name(), "extra");
  EXPECT_EQ(created.timestamp(), 1234);
  EXPECT_FALSE(created.hasParameterName("gone"));
  EXPECT_EQ(*created.parameterForName("count"), platform::Value(7));  // integer like the input's count
  EXPECT_EQ(*created.parameterForName("_o"), platform::Value("auto"));
  // The next event starts with no created events.
  Host fresh;
  ASSERT_TRUE(fresh.load({}));
  // With no rules there is nothing to edit or create, so handling reports false, which here is not
  // an error.
  EXPECT_FALSE(fresh.handle(sample()));
  EXPECT_FALSE(fresh.editing.hasCreatedEvents());
}

TEST(HostTest, LoadAndRegistrationErrors) {
  // The domain matters as much as the code. Problems with the rule map or the program's outer
  // structure are reported in the VAZPE domain, while failures of the script itself, such as a bad
  // callback argument or an undeclared name, keep the VAZP domain. Rule types are compared with
  // case, so "Edit" is unknown.
  struct Row {
    const char* name;
    Nodes rules;
    Nodes extra;
    const char* domain;
    std::int64_t code;
  } rows[] = {
      {"type Edit", {rule("Edit", {})}, {}, VAZPEErrorDomain, VAZPEErrorUnknownRuleType},
      {"no type", {object({str("cb"), fn("f", {}, {})})}, {}, VAZPEErrorDomain, VAZPEErrorMissingRuleType},
      {"rule expression is a number", {num(1)}, {}, VAZPEErrorDomain, VAZPEErrorRuleNotMap},
      {"callback not a function", {object({str("type"), str("edit"), str("cb"), num(1)})}, {}, VAZPErrorDomain,
       VAZPErrorArgumentKind},
      {"top level ends in return", {}, {ret(num(1))}, VAZPEErrorDomain, VAZPEErrorControlAtTopLevel},
      {"top level fails", {}, {assign("nope", num(1))}, VAZPErrorDomain, VAZPErrorUndeclaredAssignment},
  };
  for (const Row& r : rows) {
    Host h;
    EXPECT_FALSE(h.load(r.rules, r.extra)) << r.name;
    ASSERT_TRUE(h.error) << r.name;
    EXPECT_EQ(h.error->domain, r.domain) << r.name;
    EXPECT_EQ(h.error->code, r.code) << r.name;
  }
  Host h;
  // The activity names a variable that holds a map, which loading must refuse instead of calling.
  // This program is built without the helper's prelude.
  EXPECT_FALSE(h.editing.loadProgram(
      program({let("notAFunction", object({}))}, {Activity{"notAFunction", {object({})}}}), h.error));
  ASSERT_TRUE(h.error);
  EXPECT_EQ(h.error->code, VAZPEErrorActivityNotFunction);
}

TEST(HostTest, TheThousandAndFirstRuleIsRefused) {
  Host h;
  // The loop runs for i = 0 to 1000 and registers an edit rule for odd i and a create rule for
  // even i. That makes 500 edit and 501 create rules, so only a limit counted over both kinds
  // together can be hit, and it is hit in the last round.
  Node registerMany = op("While", {op("LessThan", {get("i"), num(1001)}), assign("i", op("Add", {get("i"), num(1)})),
                                   boolean(false),
                                   quote({op("If", {op("Modulus", {get("i"), num(2)}),
                                                    quote({call("registerCallback", {num(0), fn("f", {}, {}),
                                                                                     object({str("type"), str("edit")})})}),
                                                    quote({call("registerCallback", {num(0), fn("f", {}, {}),
                                                                                     object({str("type"), str("create")})})})})})});
  EXPECT_FALSE(h.load({}, {let("i", num(0)), registerMany}));
  ASSERT_TRUE(h.error);
  EXPECT_EQ(h.error->domain, VAZPEErrorDomain);
  EXPECT_EQ(h.error->code, VAZPEErrorTooManyRules);
  // The refused registration adds nothing, and the rules registered before it stay counted.
  EXPECT_EQ(h.editing.callbackHandler().ruleCount(), 1000u);
}

TEST(HostTest, RulesOfOneEventShareTheBudget) {
  // Each rule alone fits the budget; together they do not.
  Node spin = op("While", {op("LessThan", {get("i"), num(60000)}), assign("i", op("Add", {get("i"), num(1)})),
                           boolean(false), quote({})});
  // Every copy of this rule declares its own i and counts from 0, so two copies cost about twice
  // as much as one.
  Node heavy = rule("edit", {let("i", num(0)), spin, ret(num(0))});
  Host one;
  ASSERT_TRUE(one.load({heavy}));
  one.handle(sample());
  EXPECT_FALSE(one.error);
  // The lower bound makes sure the rule is costly enough for the test to mean something; if
  // evaluation became much cheaper, two rules might fit the budget.
  EXPECT_GT(one.editing.runtime().getInstructionCount(), 500000);
  one.handle(sample());  // the budget starts again for every event
  EXPECT_FALSE(one.error);
  Host two;
  ASSERT_TRUE(two.load({heavy, heavy}));
  EXPECT_FALSE(two.handle(sample()));
  ASSERT_TRUE(two.error);
  EXPECT_EQ(two.error->code, VAZPErrorInstructionBudget);
}

TEST(HostTest, ModulesAndNatives) {
  auto host = std::make_unique<Host>();
  int made = 0;
  host->editing.setModuleCreator(
      [&made](VAZPHeap& heap) -> std::optional<VAZPValue> {
        // Several rows below require this module, yet the counter must end at 1: the creator runs
        // on first use and its module object is kept for later requests.
        ++made;
        return VAZPValue::object(VAZPMake<VAZPKeyValueStore>(
            heap, u"internal.remoteConfig",
            [](const std::string& key) -> std::optional<std::string> {
              // Returning no value makes getValue hand back the script's own default unchanged, so
              // a default of 1 remains a number and is not turned into text.
              if (key == "known") return std::string("server");
              return std::nullopt;
            }));
      },
      VAZPEModuleRemoteConfig);
  // A creator that yields nothing is an error for the script, unlike a module name without a
  // creator, which simply gives undefined.
  host->editing.setModuleCreator([](VAZPHeap&) -> std::optional<VAZPValue> { return std::nullopt; }, "internal.broken");
  host->editing.setModuleCreator(
      [](VAZPHeap& heap) -> std::optional<VAZPValue> {
        return VAZPValue::object(VAZPMake<VAZPObjectProvider>(heap, u"internal.appMetadata", [] {
          return std::optional<platform::Value>(platform::Dictionary{{"platform", platform::Value("ios")},
                                                                     {"rud_version", platform::Value(120)}});
        }));
      },
      VAZPEModuleAppMetadata);
  VAZPRuntime& runtime = host->editing.runtime();
  struct Row {
    const char* name;
    Nodes program;
    std::string expected;
  } rows[] = {
      {"getValue known", {apply(require("internal.remoteConfig"), "getValue", {str("known"), num(1)})}, "server"},
      {"getValue default unchanged", {op("Typeof", {apply(require("internal.remoteConfig"), "getValue", {str("x"), num(1)})})},
       "number"},
      {"getValue arity", {apply(require("internal.remoteConfig"), "getValue", {str("x")})}, "error 9"},
      {"same module object", {op("IdentityEquals", {require("internal.remoteConfig"), require("internal.remoteConfig")})},
       "true"},
      {"unknown module", {op("Typeof", {require("internal.none")})}, "undefined"},
      {"unknown module again", {op("Typeof", {require("internal.none")})}, "undefined"},
      {"creator makes nothing", {require("internal.broken")}, "error 15"},
      {"getVersion", {apply(require("internal.platform"), "getVersion", {num(1), num(2)})}, "0"},
      {"calling a module", {op("Typeof", {call("p", {})})}, "undefined"},
      {"app metadata", {let("meta", require("internal.appMetadata")), prop(call("meta"), str("platform"))}, "ios"},
      {"event logger is shared", {op("IdentityEquals", {require("internal.eventLogger"), require("internal.eventLogger")})},
       "true"},
  };
  // Variables declared at the top level stay in the runtime between runs, so a later row can still
  // call p.
  run(runtime, {let("p", require("internal.platform"))});
  // The rows share one runtime on purpose: repeated requests for a module, known or unknown, are
  // only meaningful against the state left by earlier rows.
  for (const Row& r : rows) EXPECT_EQ(text(runtime, run(runtime, r.program)), r.expected) << r.name;
  EXPECT_EQ(made, 1);
}

// It keeps each call in order with all its arguments, so a test can check what the script's logger
// passed on and how many calls there were.
class RecordingLogger final : public VAZPLoggerDelegate {
 public:
  struct Line {
    std::int64_t level;
    std::string message;
    std::vector<std::string> context;
    bool silent, monitored;
  };
  std::vector<Line> lines;
  void logWithLevel(std::int64_t level, const std::string& message, const std::vector<std::string>& context,
                    bool silent, bool monitored) override {
    lines.push_back({level, message, context, silent, monitored});
  }
};

TEST(HostTest, LoggerLevelsAndFlags) {
  auto logger = std::make_shared<RecordingLogger>();
  VAZPRuntime runtime;
  runtime.setModuleCreator(
      [logger](VAZPHeap& heap) -> std::optional<VAZPValue> {
        return VAZPValue::object(VAZPMake<VAZPMessageLogger>(heap, logger));
      },
      VAZPEModuleLogger);
  // This is a program node, not a module object, so each use below evaluates the require again.
  Node log = require("internal.logger");
  // With a single argument the text is the message and the level defaults to 4. A fractional level
  // is cut, 6.9 to 6. Context is passed on as text and stops at three entries, so the number 2
  // arrives as "2" and "c4" is dropped.
  ASSERT_FALSE(run(runtime, {apply(log, "log", {str("hello")}),
                             apply(prop(log, str("silent")), "log", {num(6), str("s"), str("c1"), num(2), str("c3"), str("c4")}),
                             apply(prop(log, str("unmonitored")), "log", {num(6.9), str("u")})})
                   .error);
  ASSERT_EQ(logger->lines.size(), 3u);
  EXPECT_EQ(logger->lines[0].level, 4);
  EXPECT_EQ(logger->lines[0].message, "hello");
  EXPECT_FALSE(logger->lines[0].silent);
  EXPECT_TRUE(logger->lines[0].monitored);
  EXPECT_EQ(logger->lines[1].context, (std::vector<std::string>{"c1", "2", "c3"}));
  EXPECT_TRUE(logger->lines[1].silent);
  EXPECT_EQ(logger->lines[2].level, 6);
  EXPECT_FALSE(logger->lines[2].monitored);
  EXPECT_EQ(run(runtime, {apply(log, "log")}).code(), VAZPErrorArgumentCount);
  // A message without a text form logs nothing.
  EXPECT_EQ(run(runtime, {apply(log, "log", {num(1), op("Quote", {get("x")})})}).code(), VAZPErrorNoStringForm);
  // The count is still that of the first run, so neither failing call reached the delegate.
  EXPECT_EQ(logger->lines.size(), 3u);

  // The flags select a variant only at levels 5 and 6: silent gives the silent one, otherwise
  // monitored decides between the monitored and the plain one. The unknown level 9 maps to the
  // same result as level 4.
  struct Level {
    std::int64_t script;
    bool silent, monitored;
    VAZMonitorLevel monitor;
  } levels[] = {{2, false, true, VAZMonitorLevel::Verbose},         {3, false, true, VAZMonitorLevel::Debug},
                {4, false, true, VAZMonitorLevel::Notice},          {5, true, true, VAZMonitorLevel::WarningSilent},
                {5, false, true, VAZMonitorLevel::WarningMonitored}, {5, false, false, VAZMonitorLevel::Warning},
                {6, true, true, VAZMonitorLevel::ErrorSilent},      {6, false, true, VAZMonitorLevel::ErrorMonitored},
                {6, false, false, VAZMonitorLevel::Error},          {9, false, true, VAZMonitorLevel::Notice}};
  for (const Level& l : levels) {
    EXPECT_EQ(VAZPixieLogger::monitorLevel(l.script, l.silent, l.monitored), l.monitor) << l.script;
  }
}

TEST(HostTest, EventEqualityDecidesEdits) {
  VAZPEvent a = sample();
  VAZPEvent b = a;
  EXPECT_TRUE(a.isEqualToEvent(b));
  b.setTimestamp(a.timestamp() + 1e-3);
  EXPECT_FALSE(a.isEqualToEvent(b));
  // Copying the original again undoes the timestamp change, so the next check depends on the added
  // parameter alone.
  b = a;
  b.setParameter(platform::Value(3.0), "_c2");
  EXPECT_FALSE(a.isEqualToEvent(b));
  VAZPEvent c("purchase", 1000.5, {{"count", platform::Value(3.0)}});
  VAZPEvent d("purchase", 1000.5, {{"count", platform::Value(3)}});
  EXPECT_FALSE(c.isEqualToEvent(d));  // same number, other kind
  // Parameters may hold lists of dictionaries, and a plain copy of such an event must not look
  // like an edit.
  VAZPEvent items("e", 0, {{"items", platform::Value(platform::Array{platform::Dictionary{{"id", platform::Value("a")}}})}});
  VAZPEvent same = items;
  EXPECT_TRUE(items.isEqualToEvent(same));
}

}  // namespace
}  // namespace scripttest
