// The Docstore actions as the page receives their answers: documents with
// their stamps, data made fit for JSON, collection reads through the page's
// filter list, and snapshot listeners removed once.

#include <cmath>
#include <limits>

#include "Plugins/ruvado-plugin-zidediri/tests/support/ZidediriTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/services/docstore/VOVCollectionReference.h"
#include "platform/services/docstore/VOVDocstore.h"
#include "platform/services/docstore/VOVDocumentReference.h"
#include "platform/services/docstore/VOVTimestamp.h"

using namespace zidediri_test;

namespace {

// Each test gets its own store, built on a database path under data_ and a clock that moves only
// when told to. The store, and the registry where a test sets one, reach the plugin through static
// setters, so they outlive the fixture unless they are cleared.
class DocstoreActionsTest : public ZidediriTest {
 protected:
  void SetUp() override {
    ZidediriTest::SetUp();
    ZidediriPlugin::setObjectRegistryForTesting(nullptr);
    // The fraction .25 is exact in binary, so a stamp made from it is exactly 250000000
    // nanoseconds, with no rounding to upset the text comparisons.
    clock_ = std::make_shared<platform::dispatch::FakeClock>(1'700'000'000.25);
    services::VOVDocstore::Options options;
    options.databasePath = data_.path() / "docstore" / "Docstore.sqlite";
    options.clock = clock_;
    store_ = services::VOVDocstore::create(options);
    // Handed over before start(), so the plugin does not run in these tests without the test's
    // store.
    ZidediriPlugin::setDocstore(store_);
    start();
  }
  // Undoes the static settings before the base class tears down its part. Otherwise the next test
  // could begin with this test's store or with a scripted registry.
  void TearDown() override {
    ZidediriPlugin::setDocstore(nullptr);
    ZidediriPlugin::setObjectRegistryForTesting(nullptr);
    ZidediriTest::TearDown();
  }

  // Writes straight into the store (values the page cannot send).
  void put(const std::string& path, Dictionary data) {
    // The completion captures this flag by reference and sets it. Waiting on it makes put() behave
    // like a plain call, so a test can read, or expect an event, right after it. It is atomic so
    // that the completion may run on another thread.
    std::atomic<bool> done{false};
    store_->documentWithPath(path)->setData(std::move(data), [&](std::optional<platform::Error> error) {
      EXPECT_FALSE(error) << error->description;
      done = true;
    });
    platform::dispatch::runUntil([&] { return done.load(); }, 5);
  }
  // The stamp a write made now should carry, as JSON text. It is worked out from the fake clock at
  // each call, so take it before advancing the clock if the older value is still needed. The keys
  // are in alphabetical order, as in the JSON it is compared with.
  std::string stamp() const {
    const auto t = services::VOVTimestamp::timestampWithDate(platform::Date{clock_->now()});
    return R"({"nanoseconds":)" + std::to_string(t.nanoseconds()) + R"(,"seconds":)" + std::to_string(t.seconds()) + "}";
  }

  std::shared_ptr<platform::dispatch::FakeClock> clock_;
  // Shared with the plugin. Tests also use it directly to write values, read back stored types and
  // count listeners.
  std::shared_ptr<services::VOVDocstore> store_;
};

TEST_F(DocstoreActionsTest, DocumentsAreWrittenStampedAndRead) {
  auto added = ask("addDocumentToDocstoreCollection", {Dictionary{{"name", "Ada"}, {"age", 36}}, "people", false});
  ASSERT_EQ(added.status, 1) << added.script;
  const std::string id = added.message.stringValue();
  // No id was sent, so the answer is the generated one, and it is the only way to reach the
  // document afterwards.
  EXPECT_EQ(id.size(), 20u);
  auto fetched = ask("fetchDocumentInDocstoreCollection", {id, "people"});
  ASSERT_EQ(fetched.status, 1) << fetched.script;
  // The clock has not moved since the add, so both stamps have the same value.
  EXPECT_EQ(jsonText(fetched.message),
            R"({"age":36,"created":)" + stamp() + R"(,"lastUpdate":)" + stamp() + R"(,"name":"Ada"})");

  // Moves the fraction from .25 to .75, so a lastUpdate equal to the new stamp cannot be left over
  // from the first add. The clock then stands still, and one value serves all the rows below.
  clock_->advance(2.5);
  const std::string later = stamp();
  // The rows run in order and build on each other: "grace" is set, updated, deleted and then
  // looked for in vain. Being set rather than added, she has lastUpdate but no created. Updating
  // "nobody" must fail, not create the document. The slash rows cover paths of the wrong depth:
  // "people/ada" has two parts and so names a document, while id "grace/x" under "people" makes
  // three, which names a collection.
  struct Row {
    const char* action;
    platform::Array arguments;
    int status;
    std::string message;  // JSON of the answer, or the start of an error text
  } rows[] = {
      // Stopping before the switch: nothing is written.
      {"addDocumentToDocstoreCollection", {Dictionary{{"x", 1}}, "people"}, 9, "\"index 2 beyond bounds [0 .. 1]\""},
      {"setDocumentInDocstoreCollection", {"grace", Dictionary{{"name", "Grace"}}, "people", Value()}, 1, "null"},
      {"fetchDocumentInDocstoreCollection", {"grace", "people"}, 1, R"({"lastUpdate":)" + later + R"(,"name":"Grace"})"},
      {"updateDocumentInDocstoreCollection", {"grace", Dictionary{{"age", 85}}, "people", true}, 1, "null"},
      {"fetchDocumentInDocstoreCollection", {"grace", "people"}, 1,
       R"({"age":85,"lastUpdate":)" + later + R"(,"name":"Grace"})"},
      {"updateDocumentInDocstoreCollection", {"nobody", Dictionary{{"age", 1}}, "people", true}, 9,
       "Error Domain=VOVDocstoreErrorDomain Code=5"},
      {"documentExistsInDocstoreCollection", {"grace", "people"}, 1, "true"},
      {"deleteDocumentFromDocstoreCollection", {"grace", "people"}, 1, "null"},
      {"documentExistsInDocstoreCollection", {"grace", "people"}, 1, "false"},
      {"fetchDocumentInDocstoreCollection", {"grace", "people"}, 9, "\"Document not found in collection\""},
      {"fetchDocumentInDocstoreCollection", {"grace", "people/ada"}, 9, "\"Invalid collection path: people/ada\""},
      {"fetchDocumentInDocstoreCollection", {"grace/x", "people"}, 9, "\"Collection not found\""},
      {"deleteDocumentFromDocstoreCollection", {"grace"}, 9, "\"index 1 beyond bounds [0 .. 0]\""},
  };
  int n = 0;
  for (const auto& row : rows) {
    auto a = ask(row.action, row.arguments);
    EXPECT_EQ(a.status, row.status) << n << " " << row.action << " " << a.script;
    // rfind(text, 0) == 0 means "starts with". For store errors only the domain and code are
    // compared, as the rest of the text is not fixed here. The other answers must match whole,
    // with the quotes of a JSON string included.
    if (row.message.rfind("Error Domain", 0) == 0) {
      EXPECT_EQ(a.message.stringValue().rfind(row.message, 0), 0u) << n << " " << a.script;
    } else {
      EXPECT_EQ(jsonText(a.message), row.message) << n << " " << row.action;
    }
    ++n;
  }
  // Ada alone remains: the add with too few arguments and the update of "nobody" left nothing
  // behind, and "grace" was deleted.
  auto all = ask("fetchDocstoreCollection", {"people", Value()});
  EXPECT_EQ(all.message.asDictionary()->size(), 1u) << "only the first add was written: " << all.script;
}

TEST_F(DocstoreActionsTest, DataLeavesAsPlainJson) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const services::VOVTimestamp when(1'600'000'000, 500'000'000);
  // Numbers JSON cannot express are treated by where they stand. Under a key, at the top or
  // nested, the entry is dropped, so "nan", "inf" and "bad" vanish. In a list they become null, so
  // the later items keep their index. Bytes leave as base64 (1, 2, 3 gives "AQID") and a timestamp
  // as a map of seconds and nanoseconds. The hostile text must come back unchanged although it
  // holds the characters that would end a script call.
  put("things/one", Dictionary{{"nan", nan},
                               {"inf", -inf},
                               {"flag", true},
                               {"count", 3},
                               {"ratio", 0.5},
                               {"hostile", "\"); pwned = true; //</script>"},
                               {"list", platform::Array{1, nan, inf, when.value(), "x"}},
                               {"nested", Dictionary{{"when", when.value()}, {"bad", nan}, {"bytes", platform::Data{1, 2, 3}}}}});
  auto a = ask("fetchDocumentInDocstoreCollection", {"one", "things"});
  ASSERT_EQ(a.status, 1) << a.script;
  EXPECT_EQ(jsonText(a.message),
            R"({"count":3,"flag":true,"hostile":"\"); pwned = true; //</script>",)"
            R"("list":[1,null,null,{"nanoseconds":500000000,"seconds":1600000000},"x"],)"
            R"("nested":{"bytes":"AQID","when":{"nanoseconds":500000000,"seconds":1600000000}},"ratio":0.5})");
  // The same through a collection read.
  auto all = ask("fetchDocstoreCollection", {"things", Value()});
  ASSERT_EQ(all.status, 1) << all.script;
  EXPECT_EQ(jsonText(*all.message.find("one")), jsonText(a.message));
  // Written back, the timestamps are maps now.
  ASSERT_EQ(ask("setDocumentInDocstoreCollection", {"two", *a.message.find("nested"), "things", true}).status, 1);
  std::atomic<bool> done{false};
  // Read from the store, not through the page: a timestamp and a map with the same two numbers
  // look alike in a page answer, so only the stored type shows the difference.
  store_->documentWithPath("things/two")->getDocumentWithCompletion(
      [&](std::shared_ptr<services::VOVDocumentSnapshot> snapshot, std::optional<platform::Error>) {
        EXPECT_TRUE(snapshot->data()->at("when").isDictionary());
        done = true;
      });
  platform::dispatch::runUntil([&] { return done.load(); }, 5);
}

TEST_F(DocstoreActionsTest, FilterListsNarrowCollectionReads) {
  // The ages differ in type on purpose: integers, a double, a string, a boolean and a null. A
  // comparison matches only values of its own kind, so age >= 18 finds b (18) and d (30.5) but not
  // c, whose "20" is text. Likewise "code" is the text "5" in a and the number 5 in b.
  put("people/a", Dictionary{{"age", 17}, {"member", false}, {"code", "5"}, {"tags", platform::Array{"x"}}});
  put("people/b", Dictionary{{"age", 18}, {"member", true}, {"code", 5}});
  put("people/c", Dictionary{{"age", "20"}, {"member", false}, {"code", "true"}});
  put("people/d", Dictionary{{"age", 30.5}, {"member", true}, {"tags", platform::Array{"x", "y"}}});
  put("people/e", Dictionary{{"age", true}});
  put("people/f", Dictionary{{"age", Value()}});
  using A = platform::Array;
  // The last item of a "where" names the type its value is converted to first: "18" as integer is
  // 18, 0 as boolean is false, 5 as string is "5". The "!=" row and the "nonsense" row return
  // everything, as those filters are passed over. "DESC" in capitals sorts ascending: null, then
  // booleans, numbers and strings gives f, e, a, b, d, c, and a limit of 2 leaves f and e. A
  // descending sort would have left c and d.
  struct Row {
    Value filters;
    std::vector<std::string> ids;  // in answer order (the map's key order)
  } rows[] = {
      {Value(), {"a", "b", "c", "d", "e", "f"}},
      {A{A{"where", "age", ">=", "18", "integer"}, A{"orderBy", "age", "desc"}, A{"limit", 10}}, {"b", "d"}},
      {A{A{"where", "age", "!=", 18, "integer"}}, {"a", "b", "c", "d", "e", "f"}},
      {A{A{"where", "member", "==", 0, "boolean"}}, {"a", "c"}},
      {A{A{"where", "member", "==", "true", "boolean"}}, {"b", "d"}},
      {A{A{"where", "code", "==", 5, "string"}}, {"a"}},
      {A{A{"where", "code", "==", true, "string"}}, {"c"}},
      {A{A{"where", "age", "<", "18.5", "double"}}, {"a", "b"}},
      {A{A{"where", "tags", "array-contains", "y", "string"}}, {"d"}},
      {A{A{"orderBy", "age", "DESC"}, A{"limit", 2}}, {"e", "f"}},
      {A{A{"orderBy", "age", "asc"}, A{"startAt", A{17}, "integer"}, A{"endAt", A{18}, "integer"}}, {"a", "b"}},
      {A{A{"nonsense"}}, {"a", "b", "c", "d", "e", "f"}},
  };
  int n = 0;
  for (const auto& row : rows) {
    auto a = ask("fetchDocstoreCollection", {"people", row.filters});
    ASSERT_EQ(a.status, 1) << n << " " << a.script;
    std::vector<std::string> ids;
    // These keys come out in the map's own order, so this test shows which documents were chosen
    // but not how they were sorted.
    for (const auto& [key, value] : *a.message.asDictionary()) ids.push_back(key);
    EXPECT_EQ(ids, row.ids) << n << " " << jsonText(row.filters);
    ++n;
  }
  // Filter lists that must refuse the whole read, unlike the unknown kinds above, which are passed
  // over. The first lacks the type at index 4.
  struct Bad {
    Value filters;
    std::string message;
  } bad[] = {
      {A{A{"where", "age", ">=", 18}}, "\"index 4 beyond bounds [0 .. 3]\""},
      {A{A{5, "age"}}, "\"A filter kind must be a string\""},
      {A{A{"limit", 0}}, ""},
      {Value("where"), "\"The filters must be an array\""},
  };
  for (const auto& row : bad) {
    auto a = ask("fetchDocstoreCollection", {"people", row.filters});
    EXPECT_EQ(a.status, 9) << jsonText(row.filters);
    // An empty message means that only the refusal is checked, not its wording.
    if (!row.message.empty()) {
      EXPECT_EQ(jsonText(a.message), row.message);
    }
  }
}

TEST_F(DocstoreActionsTest, ListenersSendSnapshotsUntilRemovedOnce) {
  put("people/a", Dictionary{{"age", 17}});
  call("L1", "listenToDocstoreCollection", {"people", platform::Array{platform::Array{"orderBy", "age", "asc"}}});
  call("L2", "listenToDocumentInDocstoreCollection", {"a", "people", false});
  // Two answers each: the event with the listener's id and the first snapshot.
  platform::dispatch::runUntil([&] { return answersTo("L1").size() >= 2 && answersTo("L2").size() >= 2; }, 5);
  auto events = [&](const std::string& id) {
    std::vector<PageAnswer> out;
    for (const auto& s : answersTo(id)) out.push_back(parsePageAnswer(s, id));
    return out;
  };
  // Looks the id up by event type, so the order in which the id and the first snapshot arrive does
  // not matter. Without an id event it gives a null value, which the isNumber checks then catch.
  auto listenerId = [&](const std::string& id) {
    for (const auto& e : events(id))
      if (e.message.isDictionary() && *e.message.find("eventType") == Value("id")) return *e.message.find("id");
    return Value();
  };
  const Value collectionListener = listenerId("L1");
  const Value documentListener = listenerId("L2");
  ASSERT_TRUE(collectionListener.isNumber());
  ASSERT_TRUE(documentListener.isNumber());
  EXPECT_NE(collectionListener, documentListener);
  EXPECT_GE(collectionListener.doubleValue(), 0);
  EXPECT_LT(collectionListener.doubleValue(), 100000);

  put("people/b", Dictionary{{"age", 18}});
  ASSERT_EQ(ask("deleteDocumentFromDocstoreCollection", {"a", "people"}).status, 1);
  // The collection listener hears of both writes, b added and a removed, which makes 2 + 2 = 4
  // answers. The document listener watches only a, so it gets one more, 2 + 1 = 3.
  platform::dispatch::runUntil([&] { return answersTo("L1").size() >= 4 && answersTo("L2").size() >= 3; }, 5);

  std::vector<std::string> collectionChanges;
  for (const auto& e : events("L1")) {
    EXPECT_EQ(e.status, 1);
    // Further events follow under the same callback id, so each one must ask the page to keep the
    // callback.
    EXPECT_EQ(e.keep, 1);
    if (*e.message.find("eventType") == Value("change")) collectionChanges.push_back(jsonText(e.message));
  }
  EXPECT_EQ(collectionChanges,
            (std::vector<std::string>{
                R"({"documents":{"a":{"fromCache":false,"snapshot":{"age":17},"source":"remote","type":"new"}},"eventType":"change"})",
                R"({"documents":{"b":{"fromCache":false,"snapshot":{"age":18},"source":"remote","type":"new"}},"eventType":"change"})",
                // A removed document comes with the data it last had.
                R"({"documents":{"a":{"fromCache":false,"snapshot":{"age":17},"source":"remote","type":"removed"}},"eventType":"change"})"}));
  std::vector<std::string> documentChanges;
  for (const auto& e : events("L2")) {
    if (*e.message.find("eventType") == Value("change")) documentChanges.push_back(jsonText(e.message));
  }
  // The deletion arrives as a change without a "snapshot" entry, whereas the collection listener
  // repeats the last data.
  EXPECT_EQ(documentChanges,
            (std::vector<std::string>{R"({"eventType":"change","fromCache":false,"snapshot":{"age":17},"source":"remote"})",
                                      R"({"eventType":"change","fromCache":false,"source":"remote"})"}));

  EXPECT_EQ(ask("removeDocstoreListener", {collectionListener}).status, 1);
  auto again = ask("removeDocstoreListener", {collectionListener});
  EXPECT_EQ(again.status, 9);
  EXPECT_EQ(again.message, Value("Listener ID not found"));
  EXPECT_EQ(ask("removeDocstoreListener", {documentListener.stringValue()}).status, 1) << "a numeric string";
  // Counted in the store itself, to show that the listeners were detached there and not merely
  // forgotten by the plugin.
  EXPECT_EQ(store_->listenerCount(), 0u);
  const auto before = answersTo("L1").size();
  put("people/c", Dictionary{{"age", 19}});
  // Silence cannot be waited for, so all pending work is run before the count is compared.
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(answersTo("L1").size(), before) << "a removed listener sends nothing";
}

TEST_F(DocstoreActionsTest, ListenerIdsAndCredentialIdsNeverMeet) {
  // Draws 7, 7, 8: the listener cannot take the credential's id.
  auto draws = std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{7, 7, 8});
  // Replaces the random draw with a script. The credential takes 7; the listener draws 7, finds it
  // taken and gets 8. The list is held by a shared pointer so that copies of the lambda use up one
  // sequence.
  ZidediriPlugin::setObjectRegistryForTesting(
      std::make_shared<ZidediriObjectRegistry>(100'000, 3, [draws](std::uint32_t) -> std::optional<std::uint32_t> {
        // With the script used up, each further draw gives 7, which the credential still holds, so
        // no later listener can get an id.
        if (draws->empty()) return 7;
        auto v = draws->front();
        draws->erase(draws->begin());
        return v;
      }));
  EXPECT_EQ(*ask("authenticateUserWithFacebook", {"t"}).message.find("id"), Value(std::int64_t{7}));
  call("L", "listenToDocstoreCollection", {"people", Value()});
  platform::dispatch::runUntil([&] { return answersTo("L").size() >= 2; }, 5);
  // Without this flag the loop would also pass if no id event had come at all.
  bool sawId = false;
  for (const auto& s : answersTo("L")) {
    auto e = parsePageAnswer(s, "L");
    if (*e.message.find("eventType") == Value("id")) {
      EXPECT_EQ(*e.message.find("id"), Value(std::int64_t{8}));
      sawId = true;
    }
  }
  EXPECT_TRUE(sawId);
  // Every draw taken now: the next listener fails and is not left running.
  // (A first snapshot may reach the page before the refusal: look for it.)
  call("F", "listenToDocumentInDocstoreCollection", {"a", "people", true});
  bool refused = false;
  platform::dispatch::runUntil(
      [&] {
        for (const auto& s : answersTo("F")) {
          auto e = parsePageAnswer(s, "F");
          refused |= e.status == 9 && e.message == Value("No free id is left for a snapshot listener");
        }
        return refused;
      },
      5);
  EXPECT_TRUE(refused) << ::testing::PrintToString(answersTo("F"));
  // Only listener L is left: the refused one was detached from the store as well.
  EXPECT_EQ(store_->listenerCount(), 1u);
}

}  // namespace

namespace {

// The text the page evaluates for an answer: its objects keep their keys in
// the order written there.
std::string pageText(const PageAnswer& a) {
  // Cuts the message out of text shaped like nativeCallback('L',1,{"a":1},1, 1). The left edge is
  // the comma after the status, the first one past the quoted id. The right edge is found from the
  // end, as the message may itself hold commas: first the closing ", 1)", then the comma before
  // the keep value. The result here is {"a":1}.
  const auto at = a.script.find("nativeCallback('");
  // Returned as text, so that a failed comparison prints the script.
  if (at == std::string::npos) return "no answer: " + a.script;
  const auto comma = a.script.find(',', a.script.find("',", at) + 2);
  const auto tail = a.script.rfind(", 1)");
  const auto keepComma = a.script.rfind(',', tail - 1);
  return a.script.substr(comma + 1, keepComma - comma - 1);
}

TEST_F(DocstoreActionsTest, CollectionAnswersKeepTheQueryOrder) {
  put("team/a", Dictionary{{"age", 41}});
  put("team/b", Dictionary{{"age", 30}});
  put("team/c", Dictionary{{"age", 35}});
  put("team/d", Dictionary{{"age", 10}});
  using A = platform::Array;
  // By falling age the order is a (41), c (35), b (30), and the limit cuts off d (10). That
  // differs from the alphabetical a, b, c, so an answer sorted by key would fail.
  const Value descending = A{A{"orderBy", "age", "desc"}, A{"limit", 3}};
  auto read = ask("fetchDocstoreCollection", {"team", descending});
  ASSERT_EQ(read.status, 1) << read.script;
  // The raw text is compared because jsonText works on the parsed message, whose map no longer has
  // the order sent.
  EXPECT_EQ(pageText(read), R"({"a":{"age":41},"c":{"age":35},"b":{"age":30}})");
  // Ascending, the same documents come the other way round.
  auto up = ask("fetchDocstoreCollection", {"team", A{A{"orderBy", "age", "asc"}}});
  EXPECT_EQ(pageText(up), R"({"d":{"age":10},"b":{"age":30},"c":{"age":35},"a":{"age":41}})");

  call("L", "listenToDocstoreCollection", {"team", descending});
  platform::dispatch::runUntil([&] { return answersTo("L").size() >= 2; }, 5);
  std::vector<std::string> texts;
  for (const auto& s : answersTo("L")) {
    auto e = parsePageAnswer(s, "L");
    if (*e.message.find("eventType") == Value("change")) texts.push_back(pageText(e));
  }
  // The documents inside a listener's first change must follow the query's order too, not only
  // those of a plain read.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"({"documents":{"a":{"fromCache":false,"snapshot":{"age":41},"source":"remote","type":"new"},)"
                       R"("c":{"fromCache":false,"snapshot":{"age":35},"source":"remote","type":"new"},)"
                       R"("b":{"fromCache":false,"snapshot":{"age":30},"source":"remote","type":"new"}},"eventType":"change"})"}));
}

}  // namespace
