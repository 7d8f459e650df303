// The runtime script shipped in the bundle, run through the container
// runtime over containers written in the documented format: triggers and
// their conditions, variables, each kind of tag, blocking and preventDefault.

#include <gtest/gtest.h>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/testing/LogCapture.h"
#include "tracker/TRK.h"
#include "tracker/tests/support/TrackerTestSupport.h"
#include "zizerovuvu/TAGContainerFormat.h"
#include "zizerovuvu/TAGContainerLoader.h"
#include "zizerovuvu/TAGLogger.h"
#include "zizerovuvu/TAGRuntime.h"
#include "zizerovuvu/tests/support/TagManagerTestSupport.h"

using namespace zizerovuvu;
using platform::Dictionary;
using platform::Value;

namespace {

// The script is read from the bundle on the first call and kept for the rest of the run; each
// caller receives a copy. The bundle must contain it, since the result is dereferenced unchecked.
std::string script() {
  static const std::string text = *TAGRuntime::runtimeScript(platform::Bundle(RUVADO_APP_BUNDLE_DIR));
  return text;
}

// A test installs a container with use, sends events with emit and reads the results back from the
// store or the analytics fake. The store lives as long as the test, so hits add up over events and
// over containers unless they are deleted.
struct RuntimeScriptTest : ::testing::Test {
  RuntimeScriptTest() {
    store = TAGHitStore::create(h.queue, h.sandbox.sandbox().library(), h.clock, &h.center);
    h.queue->runUntilIdle();
  }
  // The log level is set through a static function and would outlast the test that changed it, so
  // it is put back to 1 here.
  ~RuntimeScriptTest() override { TAGLogger::setLogLevel(1); }
  void use(const std::string& container) {
    // Parsing first makes a malformed container fail with its text in the message. A failed ASSERT
    // leaves only this helper, not the test that called it.
    ASSERT_TRUE(TAGRuntime::parseResource(container)) << container;
    // Replacing the runtime leaves the store and the harness as they are, so a test may install
    // several containers one after another.
    runtime = std::make_unique<TAGRuntime>("TAGM-T", container, store, nullptr, h.environment, script());
    ASSERT_TRUE(runtime->isStarted());
  }
  // Passthrough is on by default: unless a tag prevents it, the event itself is also logged, after
  // whatever its tags logged.
  TAGRuntime::Outcome emit(const std::string& name, Dictionary parameters = {}, bool passthrough = true) {
    return runtime->evaluateEvent(TAGPendingEvent(name, "app+tagm", std::move(parameters), 1'700'000'000.5, passthrough));
  }
  // Returns everything stored so far, not just what the latest event added.
  std::vector<TAGHit> hits() { return fixtures::storedHits(h, *store); }
  std::vector<std::string> urls() {
    std::vector<std::string> result;
    for (const auto& hit : hits()) result.push_back(hit.URL);
    return result;
  }

  // Members are destroyed in reverse order, so the runtime goes first, then the store, and last
  // the harness that both were built from. Keep this order of declaration.
  fixtures::Harness h;
  std::shared_ptr<TAGHitStore> store;
  std::unique_ptr<TAGRuntime> runtime;
};

// The text is spliced into the conditions array, so it may hold several conditions separated by
// commas. Both variables the conditions can name are declared, but they have no default, so an
// event without the parameter leaves them without a value.
std::string onePixelWithCondition(const std::string& condition) {
  return R"({"variables": {"value": {"type": "eventParameter", "key": "value"},
                           "tier": {"type": "eventParameter", "key": "tier"}},
             "triggers": {"t": {"event": "purchase", "conditions": [)" +
         condition + R"(]}},
             "tags": [{"type": "pixel", "url": "https://px.test/p", "firingTriggers": ["t"]}]})";
}

TEST_F(RuntimeScriptTest, TriggerConditions) {
  struct Case {
    const char* condition;
    Dictionary parameters;
    bool fires;
  };
  const Dictionary gold{{"tier", Value("gold-plus")}, {"value", Value(120)}};
  // The comparisons are strict where their names say so: 120 is not greater than 120, but it is
  // greater than or equal to the string "120", which is compared as a number. Text that is no
  // number, a missing value, a broken pattern and an unknown operator all make the condition false
  // without an error, and several conditions must all hold. The double backslash is JSON's escape
  // for the pattern's single one.
  const Case cases[] = {
      {R"({"variable": "tier", "operator": "equals", "value": "gold-plus"})", gold, true},
      {R"({"variable": "tier", "operator": "equals", "value": "gold"})", gold, false},
      {R"({"variable": "tier", "operator": "equals", "value": "gold", "negate": true})", gold, true},
      {R"({"variable": "tier", "operator": "contains", "value": "ld-p"})", gold, true},
      {R"({"variable": "tier", "operator": "startsWith", "value": "gold"})", gold, true},
      {R"({"variable": "tier", "operator": "startsWith", "value": "plus"})", gold, false},
      {R"({"variable": "tier", "operator": "endsWith", "value": "plus"})", gold, true},
      {R"({"variable": "tier", "operator": "matchesRegex", "value": "^GOLD-\\w+$", "ignoreCase": true})", gold, true},
      {R"({"variable": "tier", "operator": "matchesRegex", "value": "^GOLD"})", gold, false},
      {R"({"variable": "tier", "operator": "matchesRegex", "value": "(unclosed"})", gold, false},
      {R"({"variable": "tier", "operator": "exists"})", gold, true},
      {R"({"variable": "tier", "operator": "exists"})", Dictionary{}, false},
      {R"({"variable": "tier", "operator": "exists", "negate": true})", Dictionary{}, true},
      {R"({"variable": "value", "operator": "greaterThan", "value": 100})", gold, true},
      {R"({"variable": "value", "operator": "greaterThan", "value": 120})", gold, false},
      {R"({"variable": "value", "operator": "greaterThanOrEqual", "value": "120"})", gold, true},
      {R"({"variable": "value", "operator": "lessThan", "value": 121.5})", gold, true},
      {R"({"variable": "value", "operator": "lessThanOrEqual", "value": 119})", gold, false},
      {R"({"variable": "tier", "operator": "lessThan", "value": 5})", gold, false},
      {R"({"variable": "value", "operator": "greaterThan", "value": 1})", Dictionary{}, false},
      {R"({"variable": "tier", "operator": "sortOf", "value": "x"})", gold, false},
      {R"({"variable": "value", "operator": "greaterThan", "value": 100},
          {"variable": "tier", "operator": "startsWith", "value": "gold"})", gold, true},
      {R"({"variable": "value", "operator": "greaterThan", "value": 100},
          {"variable": "tier", "operator": "startsWith", "value": "silver"})", gold, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    TearDown();
    // The store is shared by all cases, so hits from the previous condition are removed to make
    // the count below belong to this one.
    store->deleteHits(hits());
    use(onePixelWithCondition(c.condition));
    auto outcome = emit("purchase", c.parameters);
    // The outcome and the store must agree: dispatch is set exactly when the pixel has fired.
    EXPECT_EQ(outcome.dispatch, c.fires);
    EXPECT_EQ(hits().size(), c.fires ? 1u : 0u);
  }
}

TEST_F(RuntimeScriptTest, EventNamesBlockingTriggersAndPreventDefault) {
  // A trigger's event may be one name or a list, and firingTriggers one name or an array. The
  // "internal" trigger matches any event that carries the parameter of that name, so it can block
  // the first tag whatever the event is called.
  use(R"({"triggers": {"any": {"event": "*"},
                       "load": {"event": "tagm.load"},
                       "buyOrRefund": {"event": ["purchase", "refund"]},
                       "internal": {"event": "*", "conditions": [{"variable": "internal", "operator": "exists"}]}},
          "variables": {"internal": {"type": "eventParameter", "key": "internal"}},
          "tags": [
            {"type": "pixel", "url": "https://px.test/any?e={{_event}}", "firingTriggers": ["any"], "blockingTriggers": ["internal"]},
            {"type": "pixel", "url": "https://px.test/load", "firingTriggers": "load"},
            {"type": "pixel", "url": "https://px.test/sale?e={{_event}}", "firingTriggers": ["buyOrRefund"], "preventDefault": true},
            {"type": "pixel", "url": "https://px.test/paused", "firingTriggers": ["any"], "paused": true}
          ]})");
  // The star does not match tagm.load, so only the tag that names the load event fires and the
  // "any" pixel is absent.
  EXPECT_FALSE(emit("tagm.load", {}, false).prevented);
  EXPECT_EQ(urls(), (std::vector<std::string>{"https://px.test/load"}));

  // Two tags fire, and the second one has preventDefault. The event therefore counts as dispatched
  // and prevented, and is not passed through.
  auto purchase = emit("purchase");
  EXPECT_TRUE(purchase.prevented);
  EXPECT_TRUE(purchase.dispatch);
  EXPECT_FALSE(purchase.passedThrough);
  // The "any" tag matches but is blocked by the internal parameter, and the paused tag does not
  // fire. No tag is left, so dispatch is false, yet the event still passes through.
  auto view = emit("screen_view", Dictionary{{"internal", Value(1)}});
  EXPECT_FALSE(view.dispatch);
  EXPECT_TRUE(view.passedThrough);
  emit("refund");
  // The list covers all four events; screen_view adds nothing. Within one event the pixels follow
  // the order of the tags in the container.
  EXPECT_EQ(urls(), (std::vector<std::string>{"https://px.test/load", "https://px.test/any?e=purchase",
                                              "https://px.test/sale?e=purchase", "https://px.test/any?e=refund",
                                              "https://px.test/sale?e=refund"}));
}

TEST_F(RuntimeScriptTest, VariablesOfEveryKind) {
  // Only tier is set, so its default "free" must lose, while plan has no property and falls back
  // to "basic".
  h.analytics->userProperties.emplace("tier", measurement::VAZValue(std::string("gold")));
  struct Doubler : TAGCustomFunction {
    std::optional<Value> executeWithParameters(const Dictionary& p) override {
      // The result is a Double even for whole input: 21 gives 42.0, which must still appear as 42
      // in the URL.
      return Value(p.at("n").doubleValue() * 2);
    }
  };
  // The class is registered under a name in a registry that outlives the test, so it has to be
  // there before the event is evaluated and is taken out again at the end.
  TAGCustomFunction::registerClass("Doubler", [] { return std::make_unique<Doubler>(); });
  // Some variables build on others: b64 encodes site, which contains the event name, and hashed
  // uses tier. The loop variable refers to itself, and undefinedVariable is used by the tag
  // without being declared.
  use(R"({"variables": {
            "value": {"type": "eventParameter", "key": "value", "default": 0},
            "missing": {"type": "eventParameter", "key": "nope", "default": "fallback"},
            "site": {"type": "constant", "value": "shop-{{_event}}"},
            "tier": {"type": "userProperty", "name": "tier", "default": "free"},
            "plan": {"type": "userProperty", "name": "plan", "default": "basic"},
            "hashed": {"type": "hash", "value": "{{tier}}", "algorithm": "SHA-256"},
            "b64": {"type": "encode", "value": "{{site}}", "outputFormat": "base64", "noPadding": true},
            "double": {"type": "customFunction", "className": "Doubler", "parameters": {"n": "{{value}}"}},
            "loop": {"type": "constant", "value": "{{loop}}"}
          },
          "triggers": {"all": {"event": "*"}},
          "tags": [{"type": "pixel", "url": "https://px.test/v", "firingTriggers": ["all"],
                    "parameters": {"v": "{{value}}", "m": "{{missing}}", "s": "{{site}}", "t": "{{tier}}",
                                   "p": "{{plan}}", "h": "{{hashed}}", "b": "{{b64}}", "d": "{{double}}",
                                   "l": "{{loop}}", "u": "{{undefinedVariable}}", "c": "{{_containerId}}"}}]})");
  // Capture has to begin before the event is sent, because the messages checked at the end are
  // logged while the variables are evaluated.
  platform::testing::LogCapture log;
  emit("buy", Dictionary{{"value", Value(21)}});
  auto stored = urls();
  ASSERT_EQ(stored.size(), 1u);
  const std::string url = stored[0];
  // Looking for parts of the URL keeps the test independent of the order of the parameters. The
  // checks for absent parts need care: a new parameter whose name ends in l or u would also match
  // "l=" or "u=".
  auto has = [&](const std::string& part) { return url.find(part) != std::string::npos; };
  EXPECT_TRUE(has("v=21")) << url;
  EXPECT_TRUE(has("m=fallback")) << url;
  EXPECT_TRUE(has("s=shop-buy")) << url;
  EXPECT_TRUE(has("t=gold")) << url;
  EXPECT_TRUE(has("p=basic")) << url;
  // No output format is given for this variable, so the digest of "gold" appears as 64 hexadecimal
  // digits in upper case.
  EXPECT_TRUE(has("h=24D7F03D8DC3C3666969E6FA5BB1FAC4736D3F1353C28307ED51B320F9DC42D3")) << url;
  // The eight bytes of "shop-buy" take twelve base64 characters, the last being "="; noPadding
  // drops it and leaves eleven.
  EXPECT_TRUE(has("b=c2hvcC1idXk")) << url;
  EXPECT_TRUE(has("d=42")) << url;
  // A parameter whose variable has no value is left out.
  EXPECT_FALSE(has("l=")) << url;
  EXPECT_FALSE(has("u=")) << url;
  EXPECT_TRUE(has("c=TAGM-T")) << url;
  // The self-reference ends with a message and no value instead of endless recursion, and the
  // other parameters are still filled in.
  EXPECT_TRUE(log.contains("Variable loop refers to itself"));
  EXPECT_TRUE(log.contains("Unknown variable: undefinedVariable"));
  TAGCustomFunction::unregisterClass("Doubler");
}

TEST_F(RuntimeScriptTest, RequestMeasurementAndCustomFunctionTags) {
  // The count lives outside the function objects, because the factory makes a new Counter on every
  // call and a count kept inside would be lost with it.
  int calls = 0;
  struct Counter : TAGCustomFunction {
    explicit Counter(int* calls) : calls(calls) {}
    std::optional<Value> executeWithParameters(const Dictionary&) override {
      ++*calls;
      // No result is returned; the tag is run for its effect alone.
      return std::nullopt;
    }
    int* calls;
  };
  // The factory refers to the local count, so the class must be unregistered before this test
  // returns.
  TAGCustomFunction::registerClass("Counter", [&] { return std::make_unique<Counter>(&calls); });
  // All four tags fire on the same event. The unknown type stands last, and it must be reported
  // without disturbing the others.
  use(R"({"variables": {"order": {"type": "eventParameter", "key": "order"}},
          "triggers": {"buy": {"event": "purchase"}},
          "tags": [
            {"type": "request", "method": "POST", "url": "https://api.test/orders/{{order}}",
             "headers": {"Content-Type": "application/json", "X-Order": "{{order}}"},
             "body": {"order": "{{order}}", "event": "{{_event}}"}, "uniqueId": "order-{{order}}", "firingTriggers": ["buy"]},
            {"type": "measurementEvent", "eventName": "tagged_purchase", "parameters": {"order": "{{order}}"},
             "firingTriggers": ["buy"]},
            {"type": "customFunction", "className": "Counter", "firingTriggers": ["buy"]},
            {"type": "carrierPigeon", "firingTriggers": ["buy"]}
          ]})");
  platform::testing::LogCapture log;
  auto outcome = emit("purchase", Dictionary{{"order", Value("A7")}});
  // The same order number gives the same unique id, order-A7, so the store keeps one hit while the
  // other tags run a second time.
  emit("purchase", Dictionary{{"order", Value("A7")}});
  EXPECT_TRUE(outcome.dispatch);
  auto stored = hits();
  ASSERT_EQ(stored.size(), 1u);  // the second has the same unique id
  EXPECT_EQ(stored[0].URL, "https://api.test/orders/A7");
  EXPECT_EQ(stored[0].method, "POST");
  EXPECT_EQ(stored[0].uniqueId, "order-A7");
  EXPECT_EQ(stored[0].headers->at("X-Order"), "A7");
  // Parsing the body before comparing it makes the order of keys and the spacing irrelevant.
  auto body = platform::json::parse(*stored[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, Value(Dictionary{{"order", Value("A7")}, {"event", Value("purchase")}}));
  // One call for each event: the duplicate request does not hold back the custom function.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(log.contains("Unknown tag type: carrierPigeon"));

  std::vector<std::string> logged;
  for (const auto& e : h.analytics->loggedEvents()) logged.push_back(e.name + "@" + e.origin);
  // The tag's event comes before the event that set it off, since passthrough happens once the
  // tags have run.
  EXPECT_EQ(logged, (std::vector<std::string>{"tagged_purchase@app+tagm", "purchase@app+tagm",
                                              "tagged_purchase@app+tagm", "purchase@app+tagm"}));
  TAGCustomFunction::unregisterClass("Counter");
}

TEST_F(RuntimeScriptTest, AnalyticsTagsReachTheTracker) {
  tracker::testing::Harness trackerHarness;
  auto facade = tracker::TRK::create(trackerHarness.environment);
  // The facade has to be in place before use hands the environment to the runtime. The lambda
  // holds its own shared reference to it.
  h.environment.trackerFacade = [facade] { return facade; };
  // One tag fires for the screen and two for the purchase. The transaction tag lists only a
  // tracking id, so its remaining fields must come from the event.
  use(R"({"variables": {"screen": {"type": "eventParameter", "key": "screen", "default": "unknown"}},
          "triggers": {"view": {"event": "screen_view"}, "buy": {"event": "purchase"}},
          "tags": [
            {"type": "classicAnalytics", "fields": {"&t": "screenview", "&tid": "UA-7", "&cd": "{{screen}}"},
             "firingTriggers": ["view"]},
            {"type": "classicAnalytics", "trackType": "transaction", "fields": {"&tid": "UA-7"}, "firingTriggers": ["buy"]},
            {"type": "classicAnalytics", "trackType": "ecommerce", "useEventData": true,
             "fields": {"&tid": "UA-7", "&t": "event"}, "firingTriggers": ["buy"]}
          ]})");
  emit("screen_view", Dictionary{{"screen", Value("Home")}});
  // The empty purchase dictionary is enough: its key alone gives the product action that the last
  // record is checked for.
  emit("purchase", Dictionary{{"transactionId", Value("T1")}, {"transactionTotal", Value(9)},
                              {"ecommerce", Value(Dictionary{{"purchase", Value(Dictionary{})}})}});
  // The tracker's pending work must finish before its store is read.
  trackerHarness.settle();
  // The limit is above the three expected records, so a surplus one would show up in the count.
  auto records = facade->dispatcher()->dataStore()->fetchHitsWithLimit(10);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].parameters.at("&cd"), Value("Home"));
  // Neither value is in the tag's fields: the hit type follows from trackType and T1 is the
  // event's transactionId.
  EXPECT_EQ(records[1].parameters.at("&t"), Value("transaction"));
  EXPECT_EQ(records[1].parameters.at("&ti"), Value("T1"));
  EXPECT_EQ(records[2].parameters.at("&pa"), Value("purchase"));
}

TEST_F(RuntimeScriptTest, TheDemoBundlesDefaultContainerFiresOnTheDemoPagesEvent) {
  const platform::Bundle demo(RUVADO_APP_BUNDLE_DIR);
  auto id = TAGContainerLoader::defaultContainerId(demo);
  ASSERT_EQ(id, "TAGM-DEMO");
  auto path = demo.pathForResource(*id, "json", "container");
  ASSERT_TRUE(path);
  auto data = platform::readFile(*path);
  ASSERT_TRUE(data);
  // The format parser checks the shipped container here, apart from the runtime's own parsing
  // inside use.
  ASSERT_TRUE(TAGContainerFormat::parse(*data));
  use(*data);
  // An event the container has no pixel for: nothing may be stored, although the event is still
  // logged, as the last check shows.
  emit("screen_view");
  EXPECT_TRUE(urls().empty());
  auto outcome = emit("select_content", Dictionary{{"content_type", Value("demo_button")}, {"item_id", Value("hello")}});
  EXPECT_TRUE(outcome.dispatch);
  // The event parameters arrive under shorter names, item_id as item and content_type as type.
  EXPECT_EQ(urls(), (std::vector<std::string>{"http://127.0.0.1:8089/demo/collect?ev=select_content&item=hello&type=demo_button"}));
  std::vector<std::string> logged;
  for (const auto& e : h.analytics->loggedEvents()) logged.push_back(e.name);
  // The middle event is logged while select_content is handled and precedes it, as events logged
  // by tags do.
  EXPECT_EQ(logged, (std::vector<std::string>{"screen_view", "tagm_demo_button", "select_content"}));
}

// Tags are examined only for events that one of their firing triggers can
// match; what fires, in which order, and what is logged must be as if every
// tag were examined for every event: unknown firing triggers are reported on
// every event (an unknown blocking trigger blocks nothing), patterns that
// are not names never match, "*" and a missing pattern match every event but
// the load event, and names that are also names of object properties are
// names like any other.
TEST_F(RuntimeScriptTest, OnlyTagsWhoseTriggersCanMatchAreExaminedWithTheSameFiringsAndLogs) {
  // The number in each URL is the tag's place in the container, so wrong order is easy to see. The
  // names ghost, toString and spook are deliberately not declared as triggers. The repeated "a" in
  // aOrB must not fire its tag twice, and the 5 in that list matches nothing, not even an event
  // named "5".
  use(R"({"triggers": {"any": {"event": "*"},
                       "unnamed": {},
                       "aOrB": {"event": ["a", "b", 5, "a"]},
                       "a": {"event": "a"},
                       "star": {"event": ["*"]},
                       "number": {"event": 5},
                       "none": {"event": null},
                       "proto": {"event": "__proto__"},
                       "load": {"event": "tagm.load"},
                       "bBlocked": {"event": "b", "conditions": [{"variable": "block", "operator": "exists"}]}},
          "variables": {"block": {"type": "eventParameter", "key": "block"}},
          "tags": [
            {"type": "pixel", "url": "https://px.test/1-a-or-b?e={{_event}}", "firingTriggers": ["aOrB"], "blockingTriggers": ["bBlocked"]},
            {"type": "pixel", "url": "https://px.test/2-ghost-or-a?e={{_event}}", "firingTriggers": ["ghost", "a"]},
            {"type": "pixel", "url": "https://px.test/3-unnamed?e={{_event}}", "firingTriggers": "unnamed"},
            {"type": "pixel", "url": "https://px.test/4-star?e={{_event}}", "firingTriggers": ["star"]},
            {"type": "pixel", "url": "https://px.test/5-never?e={{_event}}", "firingTriggers": ["number", "none"]},
            {"type": "pixel", "url": "https://px.test/6-proto?e={{_event}}", "firingTriggers": ["proto", "toString"]},
            {"type": "pixel", "url": "https://px.test/7-any-unless-spooked?e={{_event}}", "firingTriggers": ["any"], "blockingTriggers": ["spook"]},
            {"type": "pixel", "url": "https://px.test/8-load", "firingTriggers": ["load", "a"], "paused": false},
            {"type": "pixel", "url": "https://px.test/9-paused", "firingTriggers": ["any"], "paused": true}
          ]})");
  TAGLogger::setLogLevel(1);  // warnings print
  // Unknown triggers are expected in tag order: ghost from tag 2, toString from tag 6, spook from
  // tag 7. For tagm.load spook is missing, because the star does not match that event and blocking
  // triggers are looked at only for a tag that would fire. A star inside a list is an ordinary
  // name, so tag 4 fires only for the event called "*".
  const struct {
    const char* event;
    Dictionary parameters;
    std::vector<std::string> urls;
    std::vector<std::string> unknown;  // the unknown triggers reported, in order
  } cases[] = {
      {"a", {},
       {"https://px.test/1-a-or-b?e=a", "https://px.test/2-ghost-or-a?e=a", "https://px.test/3-unnamed?e=a",
        "https://px.test/7-any-unless-spooked?e=a", "https://px.test/8-load"},
       {"ghost", "toString", "spook"}},
      {"b", {},
       {"https://px.test/1-a-or-b?e=b", "https://px.test/3-unnamed?e=b", "https://px.test/7-any-unless-spooked?e=b"},
       {"ghost", "toString", "spook"}},
      {"b", {{"block", Value(1)}}, {"https://px.test/3-unnamed?e=b", "https://px.test/7-any-unless-spooked?e=b"},
       {"ghost", "toString", "spook"}},
      {"tagm.load", {}, {"https://px.test/8-load"}, {"ghost", "toString"}},
      {"*", {},
       {"https://px.test/3-unnamed?e=*", "https://px.test/4-star?e=*", "https://px.test/7-any-unless-spooked?e=*"},
       {"ghost", "toString", "spook"}},
      {"5", {}, {"https://px.test/3-unnamed?e=5", "https://px.test/7-any-unless-spooked?e=5"},
       {"ghost", "toString", "spook"}},
      {"__proto__", {},
       {"https://px.test/3-unnamed?e=__proto__", "https://px.test/6-proto?e=__proto__",
        "https://px.test/7-any-unless-spooked?e=__proto__"},
       {"ghost", "spook"}},  // "proto" fires first: "toString" is never looked at
      {"toString", {}, {"https://px.test/3-unnamed?e=toString", "https://px.test/7-any-unless-spooked?e=toString"},
       {"ghost", "toString", "spook"}},
  };
  // The number of hits stored before the current event. Hits add up over the cases, so only those
  // past this mark belong to the event being checked.
  std::size_t before = 0;
  for (const auto& c : cases) {
    // A new capture for each event keeps reports from earlier events out of the list built below.
    platform::testing::LogCapture log;
    emit(c.event, c.parameters);
    auto stored = urls();
    // Comparing the whole slice in order catches a missing, surplus or repeated firing as well as
    // a wrong sequence.
    EXPECT_EQ(std::vector<std::string>(stored.begin() + static_cast<std::ptrdiff_t>(before), stored.end()), c.urls)
        << c.event;
    before = stored.size();
    std::vector<std::string> unknown;
    const std::string marker = "Unknown trigger: ";
    for (const auto& line : log.lines()) {
      // Lines without the marker are skipped. From the others the text behind it is kept, so
      // "Unknown trigger: ghost" yields "ghost"; repeats are kept too, so a trigger reported twice
      // fails the comparison.
      auto at = line.find(marker);
      if (at != std::string::npos) unknown.push_back(line.substr(at + marker.size()));
    }
    EXPECT_EQ(unknown, c.unknown) << c.event;
  }
}

}  // namespace
