#include "platform/services/docstore/tests/DocstoreFixture.h"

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
    for (const auto& [id, value] : documents)
      ASSERT_FALSE(set(std::string("mixed/") + id, {{"v", value}, {"tag", "x"}}));
    ASSERT_FALSE(set("mixed/none", {{"tag", "x"}}));
  }
  std::shared_ptr<VOVQuery> mixed() { return collection("mixed"); }
};

TEST_F(DocstoreQueries, OrderingSortsAcrossValueKindsAndLeavesOutDocumentsWithoutTheField) {
  const Ids ascending{"a-null", "b-false", "c-true", "d-minus", "e-one", "f-one-and-half", "g-two",
                      "h-date", "i-text-a", "j-text-b", "k-bytes", "l-list", "m-map"};
  EXPECT_EQ(ids(mixed()->queryOrderedByField("v")), ascending);
  EXPECT_EQ(ids(mixed()->queryOrderedByField("v", true)), Ids(ascending.rbegin(), ascending.rend()));
  // Without an ordering, documents come by id, the one without "v" included.
  EXPECT_EQ(ids(mixed()).size(), ascending.size() + 1);
}

TEST_F(DocstoreQueries, ComparisonsMatchOnlyValuesOfTheSameKind) {
  struct Case {
    VOVQueryOperator op;
    Value value;
    Ids expected;
  };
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
  for (int age : {15, 18, 21, 30, 42, 18}) {
    static int n = 0;
    ASSERT_FALSE(set("people/p" + std::to_string(n++), {{"age", age}, {"nested", Dictionary{{"age", age}}}}));
  }
  auto people = collection("people");
  struct Case {
    const char* name;
    std::shared_ptr<VOVQuery> query;
    Ids expected;
  };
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

TEST_F(DocstoreQueries, MalformedQueriesFailWithInvalidArgument) {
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
  const auto& snapshot = **result;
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
