/*
 * Checks what document queries return: the order of results, which values a comparison matches,
 * where cursors and limits cut, and how malformed queries fail. A test writes documents through
 * the fixture, builds a query by chaining calls on a collection, then runs it with ids() or run(),
 * which drain the executor before the answer is compared. Small cases list their expected ids by
 * hand; the large one computes its answer with a plain sort. SetUp fills "mixed" before each test,
 * while "people" and "crowd" are written by the tests that use them.
 */
#include <algorithm>
#include <cstdio>

#include "platform/services/docstore/DocstoreValues.h"
#include "platform/services/docstore/tests/support/DocstoreFixture.h"

namespace services::testing {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using Ids = std::vector<std::string>;

// One document per kind of value under "v", named so that the expected
// order reads off the names; "none" has no "v" at all.
class DocstoreQueries : public DocstoreFixture {
 protected:
  void SetUp() override {
    // The letter prefix is the expected rank. Whole and fractional numbers are interleaved on
    // purpose (-1.5, 1, 1.5, 2), so sorting all integers before all doubles would break the order.
    const std::pair<const char*, Value> documents[] = {
        {"a-null", nullptr},
        {"b-false", false},
        {"c-true", true},
        {"d-minus", -1.5},
        {"e-one", 1},
        {"f-one-and-half", 1.5},
        {"g-two", 2},
        {"h-date", platform::Date{1.0}},
        {"i-text-a", "a"},
        {"j-text-b", "b"},
        {"k-bytes", platform::Data{1}},
        {"l-list", Array{1, 2}},
        {"m-map", Dictionary{{"k", 1}}},
    };
    // set() returns an empty optional on success, so ASSERT_FALSE means the write went through.
    for (const auto& [id, value] : documents)
      ASSERT_FALSE(set(std::string("mixed/") + id, {{"v", value}, {"tag", "x"}}));
    // Has "tag" but no "v", so it is a real document of the collection that an ordering by "v" has
    // to skip.
    ASSERT_FALSE(set("mixed/none", {{"tag", "x"}}));
  }
  std::shared_ptr<VOVQuery> mixed() { return collection("mixed"); }
};

// The ordering yields 13 ids and the plain collection 14; the difference is "mixed/none". No two
// documents hold equal values, so the descending result is the exact reverse and no tie rule is
// involved here.
TEST_F(DocstoreQueries, OrderingSortsAcrossValueKindsAndLeavesOutDocumentsWithoutTheField) {
  const Ids ascending{"a-null", "b-false", "c-true", "d-minus", "e-one", "f-one-and-half", "g-two",
                      "h-date", "i-text-a", "j-text-b", "k-bytes", "l-list", "m-map"};
  EXPECT_EQ(ids(mixed()->queryOrderedByField("v")), ascending);
  EXPECT_EQ(ids(mixed()->queryOrderedByField("v", true)), Ids(ascending.rbegin(), ascending.rend()));
  // Without an ordering, documents come by id, the one without "v" included.
  EXPECT_EQ(ids(mixed()).size(), ascending.size() + 1);
}

// A comparison selects within the operand's kind, although orderings run across kinds. Less than
// 1.5 gives -1.5 and 1 but not null, false or true, which sort before every number; less than true
// gives false but not null.
TEST_F(DocstoreQueries, ComparisonsMatchOnlyValuesOfTheSameKind) {
  struct Case {
    VOVQueryOperator op;
    Value value;
    Ids expected;
  };
  // Equal with 1.0 finds the document written with the integer 1, so numbers match by value, while
  // the string "1" finds nothing. ArrayContains follows the same rule for elements: 2 is in the
  // list, "2" is not.
  const Case cases[] = {
      {VOVQueryOperator::Equal, 1.0, {"e-one"}},
      {VOVQueryOperator::Equal, nullptr, {"a-null"}},
      {VOVQueryOperator::Equal, "1", {}},
      {VOVQueryOperator::LessThan, 1.5, {"d-minus", "e-one"}},
      {VOVQueryOperator::LessThanOrEqual, 1.5, {"d-minus", "e-one", "f-one-and-half"}},
      {VOVQueryOperator::GreaterThan, 1, {"f-one-and-half", "g-two"}},
      {VOVQueryOperator::GreaterThanOrEqual, 2, {"g-two"}},
      {VOVQueryOperator::GreaterThanOrEqual, "a", {"i-text-a", "j-text-b"}},
      {VOVQueryOperator::LessThan, true, {"b-false"}},
      {VOVQueryOperator::GreaterThan, platform::Date{0.5}, {"h-date"}},
      {VOVQueryOperator::ArrayContains, 2, {"l-list"}},
      {VOVQueryOperator::ArrayContains, "2", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(mixed()->queryWhereField("v", c.op, c.value)), c.expected)
        << static_cast<int>(c.op) << " " << c.value.description();
  }
}

TEST_F(DocstoreQueries, CursorsAndLimitsFollowTheOrderingAndItsDirection) {
  // The ids p0 to p5 follow the order of this list, so p1 and p5 share the age 18 and show how
  // ties are broken.
  for (int age : {15, 18, 21, 30, 42, 18}) {
    static int n = 0;
    // The age is stored a second time inside a map, so that "nested.age" must give the same order
    // as "age".
    ASSERT_FALSE(set("people/p" + std::to_string(n++), {{"age", age}, {"nested", Dictionary{{"age", age}}}}));
  }
  // All cases are built from this one collection before any of them runs, so the expected ids hold
  // only if a builder call leaves its receiver unchanged.
  auto people = collection("people");
  struct Case {
    const char* name;
    std::shared_ptr<VOVQuery> query;
    Ids expected;
  };
  // Both cursor ends are inclusive: from 18 to 30 keeps p1, p5, p2 and p3. Descending, the start
  // is the high end and ties turn round too, so p5 comes before p1. Without an ordering the cursor
  // is compared with the id. The string "18" sorts after every number, so a start there leaves
  // nothing.
  const Case cases[] = {
      {"where >= 18, desc, limit 3",
       people->queryWhereFieldIsGreaterThanOrEqualTo("age", 18)->queryOrderedByField("age", true)->queryLimitedTo(3),
       {"p4", "p3", "p2"}},
      {"start at 18, end at 30", people->queryOrderedByField("age")->queryStartingAtValues({18})->queryEndingAtValues({30}),
       {"p1", "p5", "p2", "p3"}},
      {"desc start at 30", people->queryOrderedByField("age", true)->queryStartingAtValues({30}), {"p3", "p2", "p5", "p1", "p0"}},
      {"nested field", people->queryOrderedByField("nested.age")->queryEndingAtValues({18}), {"p0", "p1", "p5"}},
      {"two orderings", people->queryOrderedByField("age")->queryOrderedByField("nested.age")->queryStartingAtValues({18, 18})->queryLimitedTo(2),
       {"p1", "p5"}},
      {"id cursor without ordering", people->queryStartingAtValues({"p3"}), {"p3", "p4", "p5"}},
      {"cursor of another kind", people->queryOrderedByField("age")->queryStartingAtValues({"18"}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.name;
}

// Limited, ordered queries keep only the best documents while scanning; the
// answer must be the one of sorting every match and cutting it at the
// limit: the same documents with the same data, ties broken by id in the
// direction of the last ordering, cursors applied before the limit.
TEST_F(DocstoreQueries, LimitedOrderedAnswersEqualSortingEveryMatchThenCutting) {
  // A copy of what was written, kept in memory so the expected answer can be worked out without
  // asking the store.
  struct Person {
    std::string id;
    Dictionary data;
  };
  std::vector<Person> people;
  for (int i = 0; i < 120; ++i) {
    char id[8];
    // 53 and 120 share no factor, so the 120 ids are all different: i = 1 gives q053, i = 2 gives
    // q106, i = 3 gives q039.
    std::snprintf(id, sizeof id, "q%03d", (i * 53) % 120);  // written out of id order
    // The short cycles force ties: ages run from 0 to 8, and 14 documents have age 0, so a limit
    // of 5 cuts inside one group and only the id decides who stays. Every third document is blue,
    // which leaves 80 red ones.
    Dictionary data{{"age", (i * 7) % 9}, {"score", (i * 37) % 11 + 0.5}, {"team", i % 3 ? "red" : "blue"},
                    {"nested", Dictionary{{"rank", i % 4}}}, {"note", std::string(i % 5, 'n')}};
    // Drops the score from 12 documents, 8 of them red. The case with limit 500 therefore expects
    // 72 documents, not 80.
    if (i % 10 == 3) data.erase("score");  // left out of orderings by score
    people.push_back({id, data});
    ASSERT_FALSE(set(std::string("crowd/") + id, data));
  }
  struct Order {
    const char* field;
    bool descending;
  };
  struct Case {
    const char* name;
    std::vector<Order> orders;
    // Holds the value "team" must equal; nullopt means no filter.
    std::optional<std::string> redTeamOnly;
    std::optional<Array> startAt, endAt;
    std::int64_t limit;
  };
  // The cases put the cut in different places: inside a tie, after a filter, after a cursor, and
  // past the last match. Ages 5 down to 2 cover more than 50 documents, so the limit of 30 still
  // cuts there.
  const Case cases[] = {
      {"age asc, limit 5 (ties)", {{"age", false}}, std::nullopt, std::nullopt, std::nullopt, 5},
      {"age desc, limit 7 (ties, ids descending)", {{"age", true}}, std::nullopt, std::nullopt, std::nullopt, 7},
      {"age asc, limit 1", {{"age", false}}, std::nullopt, std::nullopt, std::nullopt, 1},
      {"score asc, filtered, limit 10", {{"score", false}}, "red", std::nullopt, std::nullopt, 10},
      {"age then nested.rank desc, limit 9", {{"age", false}, {"nested.rank", true}}, std::nullopt, std::nullopt,
       std::nullopt, 9},
      {"age asc from 4, limit 6", {{"age", false}}, std::nullopt, Array{4}, std::nullopt, 6},
      {"age desc from 5 to 2, limit 30", {{"age", true}}, std::nullopt, Array{5}, Array{2}, 30},
      {"age, nested.rank from (3, 2), limit 8", {{"age", false}, {"nested.rank", false}}, "red", Array{3, 2},
       std::nullopt, 8},
      {"limit beyond the matches", {{"score", true}}, "red", std::nullopt, std::nullopt, 500},
      {"no ordering, from q050, limit 4", {}, std::nullopt, Array{"q050"}, std::nullopt, 4},
      {"no ordering, filtered, limit 3", {}, "red", std::nullopt, std::nullopt, 3},
  };
  for (const auto& c : cases) {
    std::shared_ptr<VOVQuery> query = collection("crowd");
    if (c.redTeamOnly) query = query->queryWhereFieldIsEqualTo("team", *c.redTeamOnly);
    for (const auto& order : c.orders) query = query->queryOrderedByField(order.field, order.descending);
    if (c.startAt) query = query->queryStartingAtValues(*c.startAt);
    if (c.endAt) query = query->queryEndingAtValues(*c.endAt);
    query = query->queryLimitedTo(c.limit);

    // The reference: every match sorted, then the cursors, then the limit.
    std::vector<Person> expected;
    for (const auto& person : people) {
      if (c.redTeamOnly && person.data.at("team") != Value(*c.redTeamOnly)) continue;
      bool hasFields = true;
      // A document missing even one ordered field is left out, which also lets the sort below
      // dereference each lookup.
      for (const auto& order : c.orders) hasFields = hasFields && docstore::valueAtFieldPath(person.data, order.field);
      if (hasFields) expected.push_back(person);
    }
    // The id tie-break takes the direction of the last ordering: age ascending then nested.rank
    // descending lists equal pairs by falling id. With no ordering ids ascend.
    const bool idDescending = !c.orders.empty() && c.orders.back().descending;
    std::sort(expected.begin(), expected.end(), [&](const Person& a, const Person& b) {
      for (const auto& order : c.orders) {
        int r = docstore::compareValues(*docstore::valueAtFieldPath(a.data, order.field),
                                        *docstore::valueAtFieldPath(b.data, order.field));
        if (r) return order.descending ? r > 0 : r < 0;
      }
      return idDescending ? a.id > b.id : a.id < b.id;
    });
    // Tells where a person stands relative to a cursor in the query's own direction: negative
    // before it, zero on it, positive after. Descending from 5, age 6 compares greater, is
    // negated, and so counts as before the start. Only the values given are compared, so a cursor
    // may be shorter than the orderings but not longer.
    auto position = [&](const Person& person, const Array& cursor) {
      for (std::size_t i = 0; i < cursor.size(); ++i) {
        if (c.orders.empty()) {
          if (int r = docstore::compareValues(Value(person.id), cursor[i])) return r;
          continue;
        }
        int r = docstore::compareValues(*docstore::valueAtFieldPath(person.data, c.orders[i].field), cursor[i]);
        if (r) return c.orders[i].descending ? -r : r;
      }
      return 0;
    };
    std::vector<std::pair<std::string, Value>> want;
    for (const auto& person : expected) {
      if (c.startAt && position(person, *c.startAt) < 0) continue;
      if (c.endAt && position(person, *c.endAt) > 0) continue;
      // The limit counts only what passed both cursors. Testing it before the cursors would let
      // skipped documents use it up.
      if (static_cast<std::int64_t>(want.size()) == c.limit) break;
      want.emplace_back(person.id, Value(person.data));
    }
    // Without this, a case that selects nothing would pass against an empty answer and prove
    // nothing.
    ASSERT_FALSE(want.empty()) << c.name;

    auto result = run(query);
    ASSERT_TRUE(result.ok()) << c.name;
    std::vector<std::pair<std::string, Value>> got;
    for (const auto& document : (*result)->documents()) {
      // A document without data becomes a null value, which shows up as a mismatch instead of
      // being dereferenced.
      got.emplace_back(document->documentID(), document->data() ? Value(*document->data()) : Value());
    }
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST_F(DocstoreQueries, MalformedQueriesFailWithInvalidArgument) {
  // Building these succeeds; the error comes only when they run. A query may have at most one
  // cursor value per ordering, or a single one for the id when there is none, so two values are
  // too many in both cursor cases. "a..b" fails for its empty middle part.
  const std::shared_ptr<VOVQuery> queries[] = {
      mixed()->queryLimitedTo(0),
      mixed()->queryLimitedTo(-1),
      mixed()->queryOrderedByField("v")->queryStartingAtValues({1, 2}),
      mixed()->queryEndingAtValues({"a", "b"}),
      mixed()->queryWhereFieldIsEqualTo("", 1),
      mixed()->queryOrderedByField("a..b"),
  };
  for (const auto& query : queries) {
    auto result = run(query);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, kVOVDocstoreErrorDomain);
    EXPECT_EQ(result.error().code, kVOVDocstoreErrorInvalidArgument);
  }
}

TEST_F(DocstoreQueries, ASnapshotListsDocumentsWithTheirDataAndEveryOneAsAdded) {
  auto result = run(mixed()->queryWhereFieldIsEqualTo("v", "a"));
  ASSERT_TRUE(result.ok());
  // Refers into the snapshot owned by result, so result has to stay in scope for the checks below.
  const auto& snapshot = **result;
  // Fatal, because the lines below index the first document.
  ASSERT_EQ(snapshot.count(), 1u);
  EXPECT_EQ(snapshot.documents()[0]->reference()->path(), "mixed/i-text-a");
  EXPECT_EQ(Value(*snapshot.documents()[0]->data()), Value(Dictionary{{"v", "a"}, {"tag", "x"}}));
  ASSERT_EQ(snapshot.documentChanges().size(), 1u);
  EXPECT_EQ(snapshot.documentChanges()[0].type, VOVDocumentChangeType::Added);
  EXPECT_FALSE(snapshot.metadata().isFromCache);
  EXPECT_FALSE(snapshot.metadata().hasPendingWrites);
}

}  // namespace
}  // namespace services::testing
