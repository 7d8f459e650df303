// The analytics actions: what each answers for the arguments a page can
// send, and what reaches the engine's facade.

#include "Plugins/ruvado-plugin-zidediri/tests/support/ZidediriTestSupport.h"
#include "platform/foundation/UserDefaults.h"

using namespace zidediri_test;

namespace {

class AnalyticsActionsTest : public ZidediriTest {};

// The rows run in order against one started plugin. Each checks both ends of a call: the answer
// the page gets and the lines the recording engine received. An empty engine list means that
// nothing reached the facade, as when an argument is refused or the conversion options hold
// neither an address nor a number.
TEST_F(AnalyticsActionsTest, EachActionAnswersAndHandsTheEngineThePageValues) {
  start();
  const std::string emptyArray = "index 0 beyond bounds for empty array";
  struct Row {
    const char* action;
    platform::Array arguments;
    int status;
    // Compared as exact text, so a string message carries its own quotes, while "null" stands for
    // an answer without a value.
    std::string message;                 // JSON of the answer's message
    std::vector<std::string> engine;     // what the facade received
  } rows[] = {
      {"logEvent", {Value("purchase"), Value(Dictionary{{"value", 9.5}, {"item", "tea"}})}, 1, "null",
       {"logEvent purchase {\"item\":\"tea\",\"value\":9.5}"}},
      {"logEvent", {Value("open")}, 1, "null", {"logEvent open nil"}},
      {"logEvent", {Value("open"), Value()}, 1, "null", {"logEvent open nil"}},
      {"logEvent", {}, 9, "\"" + emptyArray + "\"", {}},
      {"logEvent", {Value("open"), Value("not an object")}, 9, "\"The event parameters must be an object\"", {}},
      {"setScreenName", {Value("Basket")}, 1, "null", {"logEvent screen_view {\"screen_name\":\"Basket\"}"}},
      {"setScreenName", {}, 9, "\"" + emptyArray + "\"", {}},
      {"setUserId", {Value("u-1")}, 1, "null", {"setUserID \"u-1\""}},
      // A null is handed on as a null value, which the engine refuses; it
      // does not clear the user id.
      {"setUserId", {Value()}, 1, "null", {"setUserID null"}},
      {"setUserProperty", {Value("theme"), Value("dark")}, 1, "null", {"setUserProperty \"dark\" theme"}},
      {"setUserProperty", {Value("theme"), Value()}, 1, "null", {"setUserProperty null theme"}},
      {"setUserProperty", {Value("theme")}, 9, "\"index 1 beyond bounds [0 .. 0]\"", {}},
      {"initiateOnDeviceConversionMeasurement",
       {Value(Dictionary{{"emailAddress", "a@b.c"}, {"phoneNumber", "+1555"}})}, 1, "null", {"conversionEmail a@b.c"}},
      {"initiateOnDeviceConversionMeasurement", {Value(Dictionary{{"phoneNumber", "+1555"}})}, 1, "null",
       {"conversionPhone +1555"}},
      {"initiateOnDeviceConversionMeasurement", {Value(Dictionary{})}, 1, "null", {}},
      {"initiateOnDeviceConversionMeasurement", {Value()}, 9,
       "\"The conversion measurement options must be an object\"", {}},
  };
  int n = 0;
  for (const auto& row : rows) {
    // The recorder keeps the lines of earlier rows, so the count taken before the call marks where
    // this row's own lines begin.
    const auto before = analytics_.lines().size();
    // Ids run Z1, Z2 and so on; a fresh one per row keeps answerTo from finding an earlier row's
    // answer.
    const std::string id = "Z" + std::to_string(++n);
    call(id, row.action, row.arguments);
    EXPECT_EQ(answerTo(id), callbackFor(id, row.status, row.message)) << row.action << " #" << n;
    auto lines = analytics_.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), row.engine)
        << row.action << " #" << n;
  }
  // Each call answered exactly once.
  std::size_t callbacks = 0;
  // Each script adds 1 or 0. A second answer to some id could escape the comparison by id above,
  // but it would raise this total over the number of rows.
  for (const auto& a : host_->engine->answerScripts()) callbacks += a.find("nativeCallback(") != std::string::npos;
  EXPECT_EQ(callbacks, std::size(rows));
}

TEST_F(AnalyticsActionsTest, TheCollectionSwitchIsStoredAfterTheEngineIsTold) {
  start();
  // The order of the rows matters, since the switch carries over from one to the next. The fifth
  // row sets true so that the null after it shows a real change to false; the last row expects
  // true only because "true" was stored just before and the unreadable object leaves it.
  struct Row {
    platform::Array arguments;
    int status;
    bool stored;
  } rows[] = {
      {{Value(true)}, 1, true},  {{Value(false)}, 1, false}, {{Value(1)}, 1, true},
      {{}, 1, false},            {{Value(true)}, 1, true},   {{Value()}, 1, false},
      {{Value("true")}, 1, true}, {{Value(Dictionary{})}, 9, true},  // unreadable: nothing changes
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "S" + std::to_string(++n);
    call(id, "setAnalyticsCollectionEnabled", row.arguments);
    // The expected answer is built with an empty message, so just the first 50 characters of both
    // sides are compared.
    EXPECT_EQ(answerTo(id).substr(0, 50), callbackFor(id, row.status, "").substr(0, 50)) << n;
    // Reading back through the query action, under its own id, checks the state as the page would
    // see it.
    call("Q" + std::to_string(n), "isAnalyticsCollectionEnabled");
    EXPECT_EQ(answerTo("Q" + std::to_string(n)), callbackFor("Q" + std::to_string(n), 1, row.stored ? "true" : "false"))
        << n;
  }

  // An engine that throws leaves the stored switch as it was.
  analytics_.throwOnCollection = true;
  // The switch is true after the last row, so sending false would show up here if it were stored
  // before the engine had its say.
  call("T", "setAnalyticsCollectionEnabled", {Value(false)});
  EXPECT_EQ(answerTo("T"), callbackFor("T", 9, "\"engine refused\""));
  EXPECT_TRUE(platform::UserDefaults::standard()->boolForKey(kZidediriAnalyticsCollectionEnabled));
}

TEST_F(AnalyticsActionsTest, TheStoredSwitchIsSeededFromThePlistAtEveryStart) {
  // Stored false by the page; the next start writes true again unless the
  // plist says false.
  struct Row {
    // With nullopt the key is left out of the plist altogether, which counts as on.
    std::optional<Value> plistValue;
    // A plist value of false keeps whatever was stored: false stays false and true stays true. The
    // text "false" and the number 0 act the same way, while true, "true" and 1 turn a stored false
    // into true.
    bool storedBefore;
    bool after;
  } rows[] = {
      {std::nullopt, false, true}, {Value(true), false, true},     {Value(false), false, false},
      {Value(false), true, true},  {Value("false"), false, false}, {Value("true"), false, true},
      {Value(0), false, false},    {Value(1), false, true},
  };
  for (const auto& row : rows) {
    Dictionary plist = demoOptions();
    if (row.plistValue) plist["ZIDEDIRI_ANALYTICS_COLLECTION_ENABLED"] = *row.plistValue;
    // The plist and the stored switch must both be in place before start(), because the seeding
    // happens during it.
    writePlist(plist);
    platform::UserDefaults::standard()->setObject(Value(row.storedBefore), kZidediriAnalyticsCollectionEnabled);
    auto p = start();
    EXPECT_EQ(p->getPreferenceFlag(kZidediriAnalyticsCollectionEnabled), row.after)
        << (row.plistValue ? row.plistValue->description() : "absent") << " stored " << row.storedBefore;
    // Dropping the host lets the next row's start() act as a new launch with its own plist.
    host_.reset();
  }
}

}  // namespace
