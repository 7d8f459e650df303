// The audience evaluator over a real measurement database in a temporary
// sandbox: stored definitions, per-filter result bits, stickiness, dynamic
// and sequence times, bundle results and session clearing.

#include <gtest/gtest.h>

#include <memory>

#include "measurement/engine/audience/VAZAudience.h"
#include "measurement/engine/tests/support/AudienceMessages.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using namespace measurement::test;

namespace {

// The switches of a filter that decide whether a match sticks, whether its time is kept and when
// it is cleared. With all of them off the filter is a plain one.
struct Flags {
  bool dynamic = false;
  bool sequence = false;
  bool sessionScoped = false;
};

std::string describe(const Flags& flags) {
  std::string out;
  if (flags.dynamic) out += "dynamic ";
  if (flags.sequence) out += "sequence ";
  if (flags.sessionScoped) out += "session-scoped ";
  return out.empty() ? "plain" : out;
}

// An event filter on "purchase" whose "value" parameter must be at least 10.
VAZPBEventFilter purchaseFilter(std::int32_t id, Flags flags = {}) {
  // The condition is strictly greater than 9. The tests stay well clear of the border, with 3 and
  // 5 as values that fail and 12, 20 and 50 as values that match.
  VAZPBEventFilter filter = eventFilter(
      {.id = id,
       .eventName = "purchase",
       .parameters = {FilterFields{.number = NumberFilterFields{.type = kGreater, .value = "9"},
                                   .parameterName = "value"}}});
  // A flag is written only when it is on, so a plain filter leaves the fields absent instead of
  // storing false.
  if (flags.dynamic) NANOSetBool(filter, EventFilterField::kDynamic, true);
  if (flags.sequence) NANOSetBool(filter, EventFilterField::kSequence, true);
  if (flags.sessionScoped) NANOSetBool(filter, EventFilterField::kSessionScoped, true);
  return filter;
}

// A property filter on "tier" equal to "gold".
VAZPBPropertyFilter goldFilter(std::int32_t id, Flags flags = {}) {
  VAZPBPropertyFilter filter = propertyFilter(
      {.id = id,
       .propertyName = "tier",
       .filter = FilterFields{.string = StringFilterFields{.type = kExact, .expression = "gold"}}});
  if (flags.dynamic) NANOSetBool(filter, PropertyFilterField::kDynamic, true);
  if (flags.sequence) NANOSetBool(filter, PropertyFilterField::kSequence, true);
  if (flags.sessionScoped) NANOSetBool(filter, PropertyFilterField::kSessionScoped, true);
  return filter;
}

struct Words {
  std::vector<std::uint64_t> status;
  std::vector<std::uint64_t> results;
};

// Returns the whole list of words, so a test can check its length as well as its bits. An absent
// field gives an empty list.
std::vector<std::uint64_t> wordsOf(const VAZPBResultData& data, ResultDataField field) {
  std::vector<std::uint64_t> out;
  for (const auto& element : NANOGetArray(data, field).value_or(NANOArray{})) {
    if (auto* number = std::get_if<NANONumber>(&element)) out.push_back(number->unsignedLongLongValue());
  }
  return out;
}

std::map<std::int32_t, std::int64_t> dynamicTimesOf(const VAZPBResultData& data) {
  std::map<std::int32_t, std::int64_t> out;
  for (const auto& entry : NANOGetArray<VAZPBDynamicFilterResultTimestamp>(data, ResultDataField::kDynamicFilterTimestamps).value_or(
           std::vector<VAZPBDynamicFilterResultTimestamp>{})) {
    out[NANOGetInt32(entry, DynamicFilterResultTimestampField::kFilterId)] = NANOGetInt64(entry, DynamicFilterResultTimestampField::kTimestamp);
  }
  return out;
}

// The entry for a filter is made before its times are read, so a filter stored without times shows
// up with an empty list and is told apart from one that is not stored.
std::map<std::int32_t, std::vector<std::int64_t>> sequenceTimesOf(const VAZPBResultData& data) {
  std::map<std::int32_t, std::vector<std::int64_t>> out;
  for (const auto& entry : NANOGetArray<VAZPBSequenceFilterResultTimestamp>(data, ResultDataField::kSequenceFilterTimestamps).value_or(
           std::vector<VAZPBSequenceFilterResultTimestamp>{})) {
    auto& times = out[NANOGetInt32(entry, SequenceFilterResultTimestampField::kFilterId)];
    for (const auto& element : NANOGetArray(entry, SequenceFilterResultTimestampField::kEvalTimestamps).value_or(NANOArray{})) {
      if (auto* number = std::get_if<NANONumber>(&element)) times.push_back(number->longLongValue());
    }
  }
  return out;
}

// Puts the evaluator on a database of its own in a temporary sandbox. Tests define audiences
// through updateAudiences, feed them with purchase and tier, and look at the outcome either in the
// stored record (state, current) or as a bundle would carry it.
class AudienceEvaluation : public ::testing::Test {
 protected:
  AudienceEvaluation() {
    platform::Error error;
    database = VAZDatabase::create(VAZDatabaseFileName, nullptr, &error, {temp.sandbox(), rec.monitor});
    EXPECT_TRUE(database) << error.description;
    // The evaluator gets a plain pointer and does not own the database, which must therefore
    // outlive it.
    audience = VAZAudience::initWithDatabase(database.get());
  }

  // Evaluates one purchase event with a single parameter, passing the same time to the aggregates
  // and to the evaluation. Calls that share a cache count as one bundling pass, which matters for
  // sequence times only; the tests of the other kinds leave it out.
  bool purchase(double value, double timestamp, VAZAudienceTimestampsCache* cache = nullptr) {
    VAZParameters parameters{{"value", VAZValue(value)}};
    auto aggregates = VAZEventAggregates::initWithName("purchase", 1, 1, 1, timestamp);
    return audience->evaluateFiltersForEventName("purchase", parameters, &*aggregates, timestamp, cache);
  }

  bool tier(const std::string& value, double timestamp, VAZAudienceTimestampsCache* cache = nullptr) {
    auto property = VAZUserAttribute::initWithOrigin("app", "tier", VAZValue(value), timestamp);
    return audience->evaluateFiltersForUserProperty(*property, cache, timestamp);
  }

  std::optional<VAZFilterResult> stored(std::int32_t audienceID) {
    platform::Error error;
    return database->filterResultForAudienceID(audienceID, &error);
  }

  // Empty both when the audience has no record and when the stored bytes cannot be read as a
  // message.
  std::optional<VAZPBResultData> current(std::int32_t audienceID) {
    auto result = stored(audienceID);
    if (!result) return std::nullopt;
    return VAZPBResultData::initWithBuffer(result->currentResults);
  }

  // "unevaluated", "true" or "false" for one filter.
  std::string state(std::int32_t audienceID, std::int32_t filterID) {
    auto data = current(audienceID);
    if (!data) return "unevaluated";
    auto status = wordsOf(*data, ResultDataField::kStatus);
    const std::size_t index = filterID / 64;
    if (index >= status.size() || !(status[index] & (1ull << (filterID % 64)))) return "unevaluated";
    return VAZAudience::isFilterResultTrueForFilterID(stored(audienceID), filterID) ? "true" : "false";
  }

  // Asking for results also moves the stored state on: what is reported now becomes the previous
  // results that the next call compares with. Calling it twice in a row is therefore not the same
  // as calling it once.
  std::vector<VAZPBAudienceLeafFilterResult> bundle() {
    std::vector<VAZPBAudienceLeafFilterResult> leaves;
    EXPECT_TRUE(audience->resultsForBundling(&leaves));
    return leaves;
  }

  platform::testing::TempSandbox temp;
  LocatorMonitor rec;
  // Declared before the evaluator so that it is destroyed after it, and after the sandbox so that
  // it is closed before its directory goes.
  std::unique_ptr<VAZDatabase> database;
  std::unique_ptr<VAZAudience> audience;
};

TEST(AudienceBits, FilterIDsAddressWordsAndBits) {
  struct Case {
    std::int32_t filterID;
    std::size_t word;
    // Filter 70 lands in word 1 because 70 / 64 = 1, with the mask 1 << 6 = 64 for the remainder
    // 6. Ids 63 and 64 test the border, the last bit of word 0 and the first of word 1.
    std::uint64_t mask;
  } cases[] = {{0, 0, 1}, {5, 0, 32}, {63, 0, 1ull << 63}, {64, 1, 1}, {70, 1, 64}, {128, 2, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(VAZIndexFromFilterID(c.filterID), c.word) << c.filterID;
    EXPECT_EQ(VAZBitShiftFromFilterID(c.filterID), c.mask) << c.filterID;
  }
}

TEST(AudienceBits, WritingAFilterBeyondTheStoredWordsExtendsBothLists) {
  LocatorMonitor rec;
  VAZAudienceTimestampsCache cache;
  // Starting from no record, filter 3 sets 1 << 3 = 8 in both lists.
  VAZFilterResult first = VAZAudience::updatedFilterResult(3, 7, std::nullopt, true, cache);
  auto data = VAZPBResultData::initWithBuffer(first.currentResults);
  ASSERT_TRUE(data);
  EXPECT_EQ(wordsOf(*data, ResultDataField::kStatus), (std::vector<std::uint64_t>{8}));
  EXPECT_EQ(wordsOf(*data, ResultDataField::kResults), (std::vector<std::uint64_t>{8}));

  // These bytes need not form a message: the test only wants to see them come through the update
  // unchanged.
  first.previousResults = {1, 2, 3};
  VAZFilterResult second = VAZAudience::updatedFilterResult(70, 7, first, false, cache);
  data = VAZPBResultData::initWithBuffer(second.currentResults);
  ASSERT_TRUE(data);
  // Filter 70 did not match, so its bit 64 appears in the status list only. The result list still
  // grows by a zero word, which keeps the two lists the same length and their indexes in step.
  EXPECT_EQ(wordsOf(*data, ResultDataField::kStatus), (std::vector<std::uint64_t>{8, 64}));
  EXPECT_EQ(wordsOf(*data, ResultDataField::kResults), (std::vector<std::uint64_t>{8, 0}));
  EXPECT_EQ(second.previousResults, first.previousResults);  // kept until the next bundle
  EXPECT_TRUE(VAZAudience::isFilterResultTrueForFilterID(second, 3));
  EXPECT_FALSE(VAZAudience::isFilterResultTrueForFilterID(second, 70));
  EXPECT_FALSE(VAZAudience::isFilterResultTrueForFilterID(second, 200));  // beyond the words

  // No result clears the status bit: the filter reads as not evaluated.
  VAZFilterResult cleared = VAZAudience::updatedFilterResult(3, 7, second, std::nullopt, cache);
  EXPECT_FALSE(VAZAudience::isFilterResultTrueForFilterID(cleared, 3));
}

TEST(AudienceBits, ARecordWithoutWordsReadsAsNotMatchedAndIsLogged) {
  LocatorMonitor rec;
  VAZPBResultData empty;
  // One empty timestamp entry makes the message non-empty while both word lists stay absent, which
  // is a different case from a record without data.
  NANOSetArray(empty, ResultDataField::kDynamicFilterTimestamps, std::vector<VAZPBDynamicFilterResultTimestamp>{VAZPBDynamicFilterResultTimestamp{}});
  VAZFilterResult result{1, empty.protoBuffer().value_or(platform::Data{}), {}};
  EXPECT_FALSE(VAZAudience::isFilterResultTrueForFilterID(result, 0));
  // Bytes that do not parse must read as not matched as well, instead of failing the caller.
  VAZFilterResult garbage{1, {0xff, 0xff, 0xff}, {}};
  EXPECT_FALSE(VAZAudience::isFilterResultTrueForFilterID(garbage, 0));
}

// Runs no match, match, no match, match over one filter of each kind. The match stays in all
// three, so the difference lies in the recorded time: none for a plain filter, and the latest
// match for a dynamic or session-scoped one.
TEST_F(AudienceEvaluation, EventFiltersKeepTheirMatchAndOnlyDynamicOnesMoveTheirTime) {
  struct Case {
    Flags flags;
    std::map<std::int32_t, std::int64_t> dynamicAfterNoMatch;  // after YES at 100, NO at 200
    std::map<std::int32_t, std::int64_t> dynamicAfterLaterMatch;  // then YES at 300
  } cases[] = {
      {{}, {}, {}},
      {{.dynamic = true}, {{0, 100}}, {{0, 300}}},
      {{.sessionScoped = true}, {{0, 100}}, {{0, 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.flags));
    ASSERT_TRUE(audience->updateAudiences({audienceOf(1, {purchaseFilter(0, c.flags)})}));
    // Stored results outlive a change of definitions, so the record left by the case before has to
    // go. The check that follows makes sure that it did.
    database->deleteFilterResults({VAZFilterResult{1, {1}, {}}}, nullptr);
    EXPECT_EQ(state(1, 0), "unevaluated");
    ASSERT_TRUE(purchase(5, 50.5));
    EXPECT_EQ(state(1, 0), "false");
    // The match at 100.7 is recorded as 100, since times are cut to whole seconds. The miss at 200
    // leaves that time alone, and only the match at 300 moves it.
    ASSERT_TRUE(purchase(12, 100.7));
    EXPECT_EQ(state(1, 0), "true");
    ASSERT_TRUE(purchase(3, 200));
    EXPECT_EQ(state(1, 0), "true");  // a match is never taken away by an event
    EXPECT_EQ(dynamicTimesOf(*current(1)), c.dynamicAfterNoMatch);
    ASSERT_TRUE(purchase(50, 300));
    EXPECT_EQ(state(1, 0), "true");
    EXPECT_EQ(dynamicTimesOf(*current(1)), c.dynamicAfterLaterMatch);
  }
}

// Unlike an event, a property has a current value that can stop matching. Only a filter that is
// dynamic and not session-scoped gives its match up then; when both flags are set, the session
// scope wins.
TEST_F(AudienceEvaluation, PropertyFiltersFollowTheirKindWhenAMatchEnds) {
  struct Case {
    Flags flags;
    std::string afterSilver;  // after "gold" then "silver"
  } cases[] = {
      {{}, "true"},                                        // plain: sticky
      {{.dynamic = true}, "false"},                        // dynamic: follows the value
      {{.sessionScoped = true}, "true"},                   // until the session ends
      {{.dynamic = true, .sessionScoped = true}, "true"},  // until the session ends
      {{.sequence = true}, "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.flags));
    ASSERT_TRUE(audience->updateAudiences({audienceOf(2, {}, {goldFilter(4, c.flags)})}));
    database->deleteFilterResults({VAZFilterResult{2, {1}, {}}}, nullptr);
    // A value that does not match goes first, so that "false" is seen as a judged result before
    // the match is made.
    ASSERT_TRUE(tier("silver", 10));
    EXPECT_EQ(state(2, 4), "false");
    ASSERT_TRUE(tier("gold", 20));
    EXPECT_EQ(state(2, 4), "true");
    ASSERT_TRUE(tier("silver", 30));
    EXPECT_EQ(state(2, 4), c.afterSilver);
  }
}

// Several matches in one pass are cut to whole seconds, kept once per second and stored in
// ascending order. So 100.2 and 100.9 leave the single entry 100, and 105 followed by 101.5 is
// stored as 101, 105.
TEST_F(AudienceEvaluation, SequenceTimesKeepOneEntryPerWholeSecond) {
  struct Case {
    const char* name;
    std::vector<double> times;
    std::vector<std::int64_t> stored;
  } cases[] = {
      {"same second", {100.2, 100.9}, {100}},
      {"next second", {100.9, 101.1}, {100, 101}},
      {"out of order", {105.0, 101.5}, {101, 105}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(audience->updateAudiences({audienceOf(3, {purchaseFilter(1, {.sequence = true})})}));
    database->deleteFilterResults({VAZFilterResult{3, {1}, {}}}, nullptr);
    // Shared by all purchases of the case. With a new cache for each, every purchase would start a
    // new pass and drop stored times before the latest one.
    VAZAudienceTimestampsCache pass;  // one bundling pass
    for (double time : c.times) ASSERT_TRUE(purchase(20, time, &pass));
    auto data = current(3);
    ASSERT_TRUE(data);
    EXPECT_EQ(sequenceTimesOf(*data)[1], c.stored);
  }
}

// The first pass collects 100 and 110. The second, with a cache of its own, keeps only the latest
// stored time, 110, as its start and adds 120, so the list does not grow from pass to pass.
TEST_F(AudienceEvaluation, ANewPassStartsFromTheLatestStoredSequenceTime) {
  ASSERT_TRUE(audience->updateAudiences({audienceOf(3, {purchaseFilter(1, {.sequence = true})})}));
  VAZAudienceTimestampsCache first;
  ASSERT_TRUE(purchase(20, 100, &first));
  ASSERT_TRUE(purchase(20, 110, &first));
  EXPECT_EQ(sequenceTimesOf(*current(3))[1], (std::vector<std::int64_t>{100, 110}));
  VAZAudienceTimestampsCache second;
  ASSERT_TRUE(purchase(20, 120, &second));
  EXPECT_EQ(sequenceTimesOf(*current(3))[1], (std::vector<std::int64_t>{110, 120}));
}

// Bundles repeatedly while the results change in between, since what a leaf carries depends on
// what the bundle before it reported. An audience appears only after its first evaluation, is new
// once, and brings its previous results only when they differ.
TEST_F(AudienceEvaluation, BundleResultsReportNewChangedAndUnchangedAudiences) {
  ASSERT_TRUE(audience->updateAudiences(
      {audienceOf(1, {purchaseFilter(0)}), audienceOf(2, {}, {goldFilter(0, {.dynamic = true})})}));
  EXPECT_TRUE(bundle().empty());  // nothing evaluated yet

  // A purchase judges audience 1 only; audience 2 filters on the property "tier" and so stays out
  // of the bundle.
  ASSERT_TRUE(purchase(12, 100));
  auto leaves = bundle();
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(NANOGetInt32(leaves[0], AudienceLeafFilterResultField::kAudienceId), 1);
  EXPECT_TRUE(NANOGetBool(leaves[0], AudienceLeafFilterResultField::kNewAudience));
  EXPECT_FALSE(NANOHasField(leaves[0], AudienceLeafFilterResultField::kPreviousResults));
  auto currentData = NANOGetMessage<VAZPBResultData>(leaves[0], AudienceLeafFilterResultField::kCurrentResults);
  ASSERT_TRUE(currentData);
  EXPECT_EQ(wordsOf(*currentData, ResultDataField::kResults), (std::vector<std::uint64_t>{1}));

  // Bundled again without a change: not new, no previous results.
  leaves = bundle();
  ASSERT_EQ(leaves.size(), 1u);
  // The field must be present and false: an audience known from an earlier bundle says so
  // explicitly instead of leaving the field out.
  EXPECT_TRUE(NANOHasField(leaves[0], AudienceLeafFilterResultField::kNewAudience));
  EXPECT_FALSE(NANOGetBool(leaves[0], AudienceLeafFilterResultField::kNewAudience));
  EXPECT_FALSE(NANOHasField(leaves[0], AudienceLeafFilterResultField::kPreviousResults));

  // Audience 2 is evaluated and changes: its previous results travel along.
  ASSERT_TRUE(tier("gold", 200));
  // This bundle has to come between the two values. It makes the match on "gold" the reported
  // state, against which "silver" then counts as a change.
  leaves = bundle();
  ASSERT_EQ(leaves.size(), 2u);
  ASSERT_TRUE(tier("silver", 300));
  leaves = bundle();
  ASSERT_EQ(leaves.size(), 2u);
  // The order of the leaves is not assumed, so the one of audience 2 is picked by its id.
  const auto& changed = NANOGetInt32(leaves[0], AudienceLeafFilterResultField::kAudienceId) == 2 ? leaves[0] : leaves[1];
  EXPECT_FALSE(NANOGetBool(changed, AudienceLeafFilterResultField::kNewAudience));
  auto previous = NANOGetMessage<VAZPBResultData>(changed, AudienceLeafFilterResultField::kPreviousResults);
  auto now = NANOGetMessage<VAZPBResultData>(changed, AudienceLeafFilterResultField::kCurrentResults);
  ASSERT_TRUE(previous && now);
  // Filter 0 is bit 1: set while the tier was "gold", and cleared by "silver" because the filter
  // is dynamic.
  EXPECT_EQ(wordsOf(*previous, ResultDataField::kResults), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(wordsOf(*now, ResultDataField::kResults), (std::vector<std::uint64_t>{0}));
}

TEST_F(AudienceEvaluation, AnUnchangedSequenceIsReportedWithItsLatestTimeOnly) {
  ASSERT_TRUE(audience->updateAudiences({audienceOf(3, {purchaseFilter(1, {.sequence = true})})}));
  VAZAudienceTimestampsCache pass;
  ASSERT_TRUE(purchase(20, 100, &pass));
  ASSERT_TRUE(purchase(20, 110, &pass));
  auto leaves = bundle();
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(sequenceTimesOf(*NANOGetMessage<VAZPBResultData>(leaves[0], AudienceLeafFilterResultField::kCurrentResults))[1], (std::vector<std::int64_t>{100, 110}));
  // The record has not changed since that bundle: the older match is not
  // reported again.
  auto record = stored(3);
  ASSERT_TRUE(record);
  // Writes the same bytes as current and previous results, which is how an audience without a
  // change since its last bundle is recognised.
  ASSERT_TRUE(database->updateFilterResults({VAZFilterResult{3, record->currentResults, record->currentResults}}, nullptr));
  leaves = bundle();
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(sequenceTimesOf(*NANOGetMessage<VAZPBResultData>(leaves[0], AudienceLeafFilterResultField::kCurrentResults))[1], (std::vector<std::int64_t>{110}));
  // The stored record is shortened too, not just the copy in the leaf, so the time 100 does not
  // come back in a later bundle.
  EXPECT_EQ(sequenceTimesOf(*current(3))[1], (std::vector<std::int64_t>{110}));
}

TEST_F(AudienceEvaluation, ASessionStartClearsOnlySessionScopedFilters) {
  // Audience 1 mixes a plain and a session-scoped filter and must keep part of its record.
  // Audience 2 has a session-scoped filter only, so nothing is left of its record after the
  // clearing.
  ASSERT_TRUE(audience->updateAudiences({
      audienceOf(1, {purchaseFilter(0), purchaseFilter(1, {.sessionScoped = true})}),
      audienceOf(2, {purchaseFilter(0, {.sessionScoped = true})}),
  }));
  ASSERT_TRUE(purchase(12, 100));
  EXPECT_EQ(state(1, 0), "true");
  EXPECT_EQ(state(1, 1), "true");
  // Only filter 1 has a time, because it is session-scoped; the plain filter 0 matched the same
  // event without one.
  EXPECT_EQ(dynamicTimesOf(*current(1)), (std::map<std::int32_t, std::int64_t>{{1, 100}}));
  const platform::Data before = stored(1)->currentResults;

  ASSERT_TRUE(audience->clearEvaluationResultsForSessionScopedFilters());
  EXPECT_EQ(state(1, 0), "true");
  EXPECT_EQ(state(1, 1), "unevaluated");
  EXPECT_TRUE(dynamicTimesOf(*current(1)).empty());
  // Clearing counts as a change: the state from before it is kept as the previous results, so the
  // next bundle can carry it.
  EXPECT_EQ(stored(1)->previousResults, before);
  EXPECT_FALSE(stored(2));  // nothing evaluated is left: the result goes
}

TEST_F(AudienceEvaluation, NewDefinitionsReplaceTheStoredOnes) {
  ASSERT_TRUE(audience->updateAudiences({
      audienceOf(1, {purchaseFilter(0)}),
      audienceOf(1, {purchaseFilter(0)}),  // duplicate id: skipped
      audienceOf(-4, {purchaseFilter(0)}),  // invalid: skipped
      audienceOf(5, {eventFilter({.id = 0, .eventName = "session_start"})},
                 {propertyFilter({.id = 1,
                                  .propertyName = "first_open_time",
                                  .filter = FilterFields{.number = NumberFilterFields{.type = kGreater, .value = "0"}}})}),
  }));
  platform::Error error;
  auto ids = database->allAudienceIDs(&error);
  ASSERT_TRUE(ids);
  EXPECT_EQ(std::set<std::int64_t>(ids->begin(), ids->end()), (std::set<std::int64_t>{1, 5}));
  // Public names are stored in their internal form, the events' names too.
  EXPECT_EQ(database->eventFiltersForEventName("_s", &error)->size(), 1u);
  EXPECT_EQ(database->propertyFiltersForPropertyName("_fot", &error)->size(), 1u);

  // Leaves a result for audience 1 behind before its definition is taken away.
  ASSERT_TRUE(purchase(12, 100));
  // An empty list is a valid set of definitions and removes all stored ones; it does not mean "no
  // news".
  ASSERT_TRUE(audience->updateAudiences({}));
  ids = database->allAudienceIDs(&error);
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
  EXPECT_TRUE(stored(1));  // results stay below the result limit
}

TEST_F(AudienceEvaluation, TooManyAudiencesChangeNothing) {
  ASSERT_TRUE(audience->updateAudiences({audienceOf(1, {purchaseFilter(0)})}));
  std::vector<VAZPBAudience> many;
  // 101 audiences are one more than the default limit of 100. Ids from 10 up keep them apart from
  // audience 1, so its survival shows that nothing was replaced.
  for (int id = 0; id < 101; ++id) many.push_back(audienceOf(id + 10, {purchaseFilter(0)}));
  // The refusal is not reported as a failure: the call returns true and the old definitions stay
  // in force.
  EXPECT_TRUE(audience->updateAudiences(many));
  platform::Error error;
  EXPECT_EQ(*database->allAudienceIDs(&error), (std::vector<std::int64_t>{1}));
}

TEST_F(AudienceEvaluation, DamagedStoredFiltersAreLoggedAndNotJudged) {
  // Valid filter bytes, so that in the cases that use them the id alone is at fault.
  const platform::Data sound = purchaseFilter(0).protoBuffer().value_or(platform::Data{});
  struct Case {
    const char* name;
    std::int32_t filterID;
    platform::Data data;
  } cases[] = {
      {"corrupt data", 0, {0xff, 0x01}},
      {"negative filter id", -1, sound},
      {"filter id beyond any word list", 2'000'000'000, sound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the codes of the case before, so the expected code has to come from this case.
    rec.clear();
    ASSERT_TRUE(database->deleteAllEventFilters(nullptr));
    // Written straight into the database, because updateAudiences checks definitions before it
    // stores them and this test needs damaged ones in place.
    ASSERT_TRUE(database->updateEventFilters({VAZEventFilter{4, c.filterID, "purchase", c.data, false, false, false}},
                                             nullptr));
    // A damaged filter is passed over and does not make the evaluation fail; it also leaves no
    // record for its audience.
    EXPECT_TRUE(purchase(12, 100));
    EXPECT_TRUE(rec.hasCode(6035));
    EXPECT_FALSE(stored(4));
  }
}

// A result limit the server config lowered to one.
class OneResultSettings : public VAZRemoteConfig {
 public:
  std::int32_t maxFilterResultCount() const override { return 1; }
};

// Supplies the lowered limit through the shared instance, where the evaluator looks up its
// settings.
class OneResultInstance : public VAZMeasurementInstance {
 public:
  std::shared_ptr<const VAZRemoteConfig> remoteConfig() const override { return settings; }
  std::shared_ptr<const VAZRemoteConfig> settings = std::make_shared<OneResultSettings>();
};

TEST_F(AudienceEvaluation, OverTheResultLimitOnlyResultsOfVanishedAudiencesGo) {
  ASSERT_TRUE(audience->updateAudiences({audienceOf(1, {purchaseFilter(0)})}));
  std::vector<VAZFilterResult> results;
  for (std::int32_t id : {1, 2, 3}) results.push_back(VAZFilterResult{id, {0x08, 0x01}, {}});
  ASSERT_TRUE(database->updateFilterResults(results, nullptr));

  // The instance is shared by the whole process, so it is reset right after the call under test
  // and before the results are checked.
  VAZMeasurementLocator::setSharedInstance(std::make_shared<OneResultInstance>());
  // 1 was defined until now, 2 is defined from now on, 3 is neither.
  EXPECT_TRUE(audience->updateAudiences({audienceOf(2, {purchaseFilter(0)})}));
  VAZMeasurementLocator::resetSharedInstanceForTesting();
  EXPECT_TRUE(stored(1));
  EXPECT_TRUE(stored(2));
  EXPECT_FALSE(stored(3));
  platform::Error error;
  EXPECT_EQ(*database->allAudienceIDs(&error), (std::vector<std::int64_t>{2}));
}

TEST(AudienceUserProperty, BundleAttributesConvertWithTheirValueKindAndSecondTime) {
  LocatorMonitor rec;
  struct Case {
    const char* name;
    std::function<void(VAZPBUserAttribute&)> fill;
    std::optional<VAZValue::Type> type;
  } cases[] = {
      {"string wins", [](auto& p) { NANOSetString(p, UserAttributeField::kStringValue, "gold"); NANOSetInt64(p, UserAttributeField::kIntValue, 4); }, VAZValue::String},
      {"double before integer", [](auto& p) { NANOSetDouble(p, UserAttributeField::kDoubleValue, 1.5); NANOSetInt64(p, UserAttributeField::kIntValue, 4); }, VAZValue::Double},
      {"integer", [](auto& p) { NANOSetInt64(p, UserAttributeField::kIntValue, 4); }, VAZValue::Int64},
      {"no value", [](auto&) {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VAZPBUserAttribute proto;
    NANOSetString(proto, UserAttributeField::kName, "tier");
    NANOSetInt64(proto, UserAttributeField::kSetTimestampMillis, 1'750'000'123'456);
    c.fill(proto);
    auto property = VAZConvertNanoToUserProperty(proto);
    // Also covers the case without a value, which ends here because there is no property to read
    // from.
    ASSERT_EQ(property.has_value(), c.type.has_value());
    if (!property) continue;
    EXPECT_EQ(property->value().valueType(), *c.type);
    EXPECT_EQ(property->origin(), "");
    // The milliseconds are divided by 1000 and the fraction is kept: 1,750,000,123,456 ms become
    // 1,750,000,123.456 seconds.
    EXPECT_DOUBLE_EQ(property->lastSetTimestamp(), 1'750'000'123.456);
  }
}

}  // namespace
