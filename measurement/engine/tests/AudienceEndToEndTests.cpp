// Audiences from the server config to the uploaded bundle: the loopback
// service hands out a config with audience definitions, the application logs
// events and sets a property, and the bundles that arrive carry the results.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "measurement/engine/tests/support/AudienceMessages.h"
#include "measurement/engine/tests/support/EngineHarness.h"

using namespace measurement;
using namespace measurement::test;

namespace {

// Empty lists are not written, so the field is absent from the message rather than present with no
// elements.
VAZPBAudience audienceWith(std::int32_t id, std::vector<VAZPBEventFilter> events,
                           std::vector<VAZPBPropertyFilter> properties = {}) {
  VAZPBAudience audience;
  NANOSetInt32(audience, AudienceField::kAudienceId, id);
  if (!events.empty()) NANOSetArray(audience, AudienceField::kEventFilters, events);
  if (!properties.empty()) NANOSetArray(audience, AudienceField::kPropertyFilters, properties);
  return audience;
}

// An absent field reads as an empty list, which lets a test ask any bundle without checking for
// the field first.
std::vector<VAZPBAudienceLeafFilterResult> audienceResults(const VAZPBMeasurementBundle& bundle) {
  return NANOGetArray<VAZPBAudienceLeafFilterResult>(bundle, MeasurementBundleField::kAudienceEvaluationResults)
      .value_or(std::vector<VAZPBAudienceLeafFilterResult>{});
}

// Reads word 0 only, which holds the bits of filter ids 0 to 63; the tests here use ids 0 and 1.
// An absent field, an empty list and an element that is not a number all give 0, so a wrong shape
// fails a comparison with a non-zero word.
std::uint64_t firstWord(const VAZPBResultData& data, ResultDataField field) {
  auto words = NANOGetArray(data, field).value_or(NANOArray{});
  if (words.empty()) return 0;
  auto* number = std::get_if<NANONumber>(&words.front());
  return number ? number->unsignedLongLongValue() : 0;
}

// Takes four audiences through the whole path: fetched with the config, judged as a property is
// set and events are logged, then read back from an uploaded bundle. Each audience has one filter,
// of a different kind or outcome, so a wrong leaf points to one kind of evaluation.
TEST(AudienceEndToEnd, UploadedBundlesCarryEventPropertyAndSequenceAudiences) {
  EngineHarness engine;
  VAZPBMeasurementConfig config = serverConfig({});
  // The first level_up carries level 7 and passes "greater than 5"; the second carries 1 and does
  // not. The audience must still be reported as matched, because a later event does not take a
  // match away.
  VAZPBEventFilter highLevel = eventFilter(
      {.id = 0,
       .eventName = "level_up",
       .parameters = {FilterFields{.number = NumberFilterFields{.type = kGreater, .value = "5"},
                                   .parameterName = "level"}}});
  VAZPBPropertyFilter bigTier = propertyFilter(
      {.id = 0,
       .propertyName = "tier",
       .filter = FilterFields{.number = NumberFilterFields{.type = kGreater, .value = "2"}}});
  VAZPBEventFilter everyLevel = eventFilter({.id = 1, .eventName = "level_up"});
  NANOSetBool(everyLevel, EventFilterField::kSequence, true);
  // No test event has this name, so the filter is never evaluated and audience 14 must be missing
  // from the results, not reported as unmatched.
  VAZPBEventFilter neverLogged = eventFilter({.id = 0, .eventName = "refund"});
  NANOSetArray(config, MeasurementConfigField::kAudiences,
               std::vector<VAZPBAudience>{audienceWith(11, {highLevel}), audienceWith(12, {}, {bigTier}),
                                          audienceWith(13, {everyLevel}), audienceWith(14, {neverLogged})});
  engine.config = config;
  engine.start();
  engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());
  // The definitions have to be in place before anything is logged, since bundles made without a
  // config carry no audience results.
  ASSERT_TRUE(engine.advanceUntilRequests(1, 60));  // the config is fetched and stored
  VAZAnalytics::setUserAttributeNumber(platform::Value(3), "tier");
  engine.pump();
  engine.logEvent("level_up", {{"level", platform::Value(7)}});
  // Sequence times are kept in whole seconds, so the expected value is the fake clock cut to an
  // integer. It is read before the clock is moved on.
  const std::int64_t firstLevelUp = static_cast<std::int64_t>(engine.clock->now());
  // The gap puts the two events into different whole seconds. Within the same second they would
  // share one sequence entry and the expected pair of times could not appear.
  engine.advance(5);
  engine.logEvent("level_up", {{"level", platform::Value(1)}});
  const std::int64_t secondLevelUp = static_cast<std::int64_t>(engine.clock->now());
  std::optional<VAZPBMeasurementBundle> withLevelUps;
  std::string seen;
  // Polls for up to an hour of fake time in steps of 5 seconds. The text in seen is rebuilt in
  // each round, so a failure shows the bundles as they stood at the last look, with "|" between
  // them.
  for (double waited = 0; !withLevelUps && waited < 3600; waited += 5) {
    engine.advance(5, 5);
    engine.settleNetwork();
    seen.clear();
    for (const auto& bundle : engine.uploadedBundles()) {
      for (const auto& name : eventNames(bundle)) seen += name + " ";
      seen += "| ";
      // A bundle with only one of the events will not do, as the checks below expect both sequence
      // times in the same result.
      if (eventsNamed(bundle, "level_up").size() == 2) withLevelUps = bundle;
    }
  }
  ASSERT_TRUE(withLevelUps) << "no uploaded bundle holds both level_up events: " << seen;
  std::map<std::int32_t, VAZPBAudienceLeafFilterResult> leaves;
  // Keyed by audience id so that the checks do not depend on the order of the leaves in the
  // bundle.
  for (auto& leaf : audienceResults(*withLevelUps)) leaves.emplace(NANOGetInt32(leaf, AudienceLeafFilterResultField::kAudienceId), leaf);

  // The event audience matched on the first level_up; the property audience
  // on the tier; the sequence audience holds both level_up times. The
  // audience of an event never logged is not reported.
  ASSERT_EQ(leaves.size(), 3u);
  // The expected words follow from the filter ids: id 0 is bit 1 << 0 = 1 for audiences 11 and 12,
  // and id 1 is bit 1 << 1 = 2 for audience 13. The status word says which filters were evaluated,
  // the result word which matched, and here both are equal.
  struct Expected {
    std::int32_t audienceID;
    std::uint64_t bits;
  } expected[] = {{11, 1}, {12, 1}, {13, 2}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.audienceID);
    ASSERT_TRUE(leaves.count(e.audienceID));
    const auto& leaf = leaves.at(e.audienceID);
    auto current = NANOGetMessage<VAZPBResultData>(leaf, AudienceLeafFilterResultField::kCurrentResults);
    ASSERT_TRUE(current);
    EXPECT_EQ(firstWord(*current, ResultDataField::kStatus), e.bits);  // evaluated
    EXPECT_EQ(firstWord(*current, ResultDataField::kResults), e.bits);  // matched
    EXPECT_TRUE(NANOGetBool(leaf, AudienceLeafFilterResultField::kNewAudience));          // first report of the audience
    EXPECT_FALSE(NANOHasField(leaf, AudienceLeafFilterResultField::kPreviousResults));
  }
  auto sequence = NANOGetMessage<VAZPBResultData>(leaves.at(13), AudienceLeafFilterResultField::kCurrentResults);
  auto entries = NANOGetArray<VAZPBSequenceFilterResultTimestamp>(*sequence, ResultDataField::kSequenceFilterTimestamps)
                     .value_or(std::vector<VAZPBSequenceFilterResultTimestamp>{});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(NANOGetInt32(entries[0], SequenceFilterResultTimestampField::kFilterId), 1);
  std::vector<std::int64_t> times;
  for (const auto& element : NANOGetArray(entries[0], SequenceFilterResultTimestampField::kEvalTimestamps).value_or(NANOArray{})) {
    times.push_back(std::get<NANONumber>(element).longLongValue());
  }
  EXPECT_EQ(times, (std::vector<std::int64_t>{firstLevelUp, secondLevelUp}));
}

// The bundled level_up whose "level" parameter is `level`, if uploaded.
std::optional<VAZPBMeasurementBundle> bundleWithLevel(EngineHarness& engine, std::int64_t level) {
  // Searches all uploads since the start, oldest answer first as the harness lists them, so a test
  // must give each level_up a level of its own to tell the bundles apart.
  for (const auto& bundle : engine.uploadedBundles()) {
    for (const auto& event : eventsNamed(bundle, "level_up")) {
      for (const auto& parameter : NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
        if (NANOGetString(parameter, EventParamField::kName) == "level" && NANOGetInt64(parameter, EventParamField::kIntValue) == level) return bundle;
      }
    }
  }
  return std::nullopt;
}

// Looks before it waits, so a bundle that has already arrived costs no fake time. The look after
// the loop covers what the last step uploaded.
std::optional<VAZPBMeasurementBundle> waitForBundleWithLevel(EngineHarness& engine, std::int64_t level) {
  for (double waited = 0; waited < 3600; waited += 5) {
    if (auto bundle = bundleWithLevel(engine, level)) return bundle;
    engine.advance(5, 5);
    engine.settleNetwork();
  }
  return bundleWithLevel(engine, level);
}

// Logs a matching event in one session and a non-matching one in the next. The plain filter must
// carry its match over the session border, while the session-scoped one must be judged afresh.
TEST(AudienceEndToEnd, ANewSessionClearsSessionScopedFiltersOnly) {
  EngineHarness engine;
  VAZPBMeasurementConfig config = serverConfig({});
  VAZPBEventFilter anyLevel = eventFilter({.id = 0, .eventName = "level_up"});
  VAZPBEventFilter highLevelThisSession = eventFilter(
      {.id = 1,
       .eventName = "level_up",
       .parameters = {FilterFields{.number = NumberFilterFields{.type = kGreater, .value = "5"},
                                   .parameterName = "level"}},
       .sessionScoped = true});
  NANOSetArray(config, MeasurementConfigField::kAudiences, std::vector<VAZPBAudience>{audienceWith(21, {anyLevel, highLevelThisSession})});
  engine.config = config;
  engine.start();
  engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());
  ASSERT_TRUE(engine.advanceUntilRequests(1, 60));
  engine.logEvent("level_up", {{"level", platform::Value(7)}});
  // The first session's bundle has to be uploaded before the application resigns: its results are
  // both the first expected row and the previous results that the second bundle is checked for.
  auto first = waitForBundleWithLevel(engine, 7);
  ASSERT_TRUE(first);

  engine.postLifecycle(VAZApplicationWillResignActiveNotification());
  // The 31 minutes in the background make the return to the foreground start a new session, and
  // with it the clearing of the session-scoped filter.
  engine.advance(31 * 60, 30);
  engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());
  engine.logEvent("level_up", {{"level", platform::Value(1)}});
  auto second = waitForBundleWithLevel(engine, 1);
  ASSERT_TRUE(second);

  struct Expected {
    const char* name;
    // Refers to the bundles held in first and second, which outlive the table, so no bundle is
    // copied into it.
    const VAZPBMeasurementBundle& bundle;
    std::uint64_t status;
    std::uint64_t results;
  } expected[] = {
      {"first session", *first, 3, 3},
      // The session-scoped filter was cleared by the session start, then
      // judged again on the new level_up; the plain one kept its match.
      {"second session", *second, 3, 1},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    auto leaves = audienceResults(e.bundle);
    ASSERT_EQ(leaves.size(), 1u);
    auto current = NANOGetMessage<VAZPBResultData>(leaves[0], AudienceLeafFilterResultField::kCurrentResults);
    ASSERT_TRUE(current);
    EXPECT_EQ(firstWord(*current, ResultDataField::kStatus), e.status);
    EXPECT_EQ(firstWord(*current, ResultDataField::kResults), e.results);
  }
  auto previous = NANOGetMessage<VAZPBResultData>(audienceResults(*second)[0], 2);
  ASSERT_TRUE(previous) << "a changed audience carries its previous results";
  // The previous results are those from before the session start, with both bits set (1 + 2 = 3),
  // and not the cleared state in between.
  EXPECT_EQ(firstWord(*previous, ResultDataField::kResults), 3u);
  bool sessionStarted = false;
  for (const auto& bundle : engine.uploadedBundles()) sessionStarted |= eventsNamed(bundle, "_s").size() > 0;
  EXPECT_TRUE(sessionStarted);
}

TEST(AudienceEndToEnd, BundlesMadeWithoutAConfigCarryNoAudienceResults) {
  EngineHarness engine;  // the service has no config: 404
  engine.start();
  engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());
  engine.logEvent("level_up", {{"level", platform::Value(7)}});
  // Waits for two requests, because the first one is the config fetch that is answered with 404
  // and carries no bundle.
  ASSERT_TRUE(engine.advanceUntilRequests(2, 3600, 5));
  engine.settleNetwork();
  auto bundles = engine.uploadedBundles();
  // Without this check the loop below would pass with no bundle to look at.
  ASSERT_FALSE(bundles.empty());
  for (const auto& bundle : bundles) EXPECT_TRUE(audienceResults(bundle).empty());
}

}  // namespace

namespace {

// An audience of `filters` event filters on "level_up", ids 0 up, the first
// one with `parameters` parameter filters.
VAZPBAudience audienceOfSize(std::int32_t id, std::int32_t filters, std::int32_t parameters = 0) {
  // Builds definitions of a chosen size for the limit tests. Only the number of filters and of
  // parameter filters matters; the conditions themselves are never judged against an event's
  // parameters for their outcome. The parameters are named p0, p1 and so on, which keeps them
  // distinct.
  std::vector<VAZPBEventFilter> events;
  for (std::int32_t f = 0; f < filters; ++f) {
    EventFilterFields fields{.id = f, .eventName = "level_up"};
    if (f == 0) {
      for (std::int32_t p = 0; p < parameters; ++p) {
        fields.parameters.push_back(FilterFields{.number = NumberFilterFields{.type = kGreater, .value = "0"},
                                                 .parameterName = "p" + std::to_string(p)});
      }
    }
    events.push_back(eventFilter(fields));
  }
  return audienceWith(id, events);
}

// Audience id to its stored filter ids (and the parameter filters of each).
using StoredAudiences = std::map<std::int32_t, std::map<std::int32_t, std::size_t>>;

// Reads the definitions back from the database on the engine's worker. A failed ASSERT leaves only
// the lambda, so the caller then gets an incomplete map and its own comparison fails too. Only
// filters on "level_up" are seen, which is the event that audienceOfSize uses throughout.
StoredAudiences storedAudiences(EngineHarness& engine) {
  StoredAudiences out;
  engine.onWorker([&](VAZMeasurement& centre) {
    platform::Error error;
    auto filters = centre.database()->eventFiltersForEventName("level_up", &error);
    ASSERT_TRUE(filters) << error.description;
    for (const VAZEventFilter& filter : *filters) {
      auto message = VAZPBEventFilter::initWithBuffer(filter.data);
      ASSERT_TRUE(message);
      // The number of parameter filters is kept along with the ids, so a filter that was stored in
      // a shortened form would not compare equal.
      out[filter.audienceID][filter.filterID] =
          NANOGetArray<VAZPBFilter>(*message, EventFilterField::kFilters).value_or(std::vector<VAZPBFilter>{}).size();
    }
  });
  return out;
}

// Each case sends limits and audiences in the same config, so the limits must already hold when
// the audiences beside them are checked. An audience over a limit is left out as a whole and not
// trimmed, and its neighbours are stored unharmed.
TEST(AudienceEndToEnd, AConfigsAudiencesAreCheckedAgainstTheLimitsItSets) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<VAZPBAudience> audiences;
    std::set<std::int32_t> kept;
  };
  std::vector<VAZPBAudience> many;
  std::set<std::int32_t> allMany;
  // 120 audiences are more than the default limit of 100 allows, so they are stored only if the
  // 150 sent with them is applied.
  for (std::int32_t id = 1; id <= 120; ++id) {
    many.push_back(audienceOfSize(id, 1));
    allMany.insert(id);
  }
  // The sizes sit close to or on the limit: with 20 filters allowed, audiences of 12 and 20 stay
  // and one of 21 goes. With no usable limit sent the default decides, so 10 filters stay and 11
  // go.
  const Case cases[] = {
      {"more filters per audience",
       {{"measurement.audience.filter_max_count_per_audience", "20"}},
       {audienceOfSize(21, 12), audienceOfSize(22, 20), audienceOfSize(23, 21)},
       {21, 22}},
      {"more audiences", {{"measurement.audience.max_count", "150"}}, many, allMany},
      {"more parameter filters", {{"measurement.audience.parameter_max_count_filter", "30"}},
       {audienceOfSize(31, 1, 27), audienceOfSize(32, 1, 31)}, {31}},
      {"fewer filters per audience",
       {{"measurement.audience.filter_max_count_per_audience", "2"}},
       {audienceOfSize(41, 3), audienceOfSize(42, 2)},
       {42}},
      // Out of the setting's bounds: the default of 10 holds.
      {"a limit out of bounds",
       {{"measurement.audience.filter_max_count_per_audience", "1000"}},
       {audienceOfSize(51, 11), audienceOfSize(52, 10)},
       {52}},
      {"no limits sent", {}, {audienceOfSize(61, 11), audienceOfSize(62, 10)}, {62}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EngineHarness engine;
    VAZPBMeasurementConfig config = serverConfig(c.settings);
    NANOSetArray(config, MeasurementConfigField::kAudiences, c.audiences);
    engine.config = config;
    engine.start();
    engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());
    ASSERT_TRUE(engine.advanceUntilRequests(1, 60));
    // The answer has to arrive and then be worked through by the engine before the database is
    // read; looking earlier would find no definitions.
    engine.settleNetwork();
    engine.pump();

    StoredAudiences expected;
    // The expected map is built from the very messages that were sent, with the same shape as
    // storedAudiences returns, so ids and parameter counts are compared in one step.
    for (const VAZPBAudience& audience : c.audiences) {
      const std::int32_t id = NANOGetInt32(audience, AudienceField::kAudienceId);
      if (!c.kept.contains(id)) continue;
      const auto filters =
          NANOGetArray<VAZPBEventFilter>(audience, AudienceField::kEventFilters).value_or(std::vector<VAZPBEventFilter>{});
      for (const auto& filter : filters) {
        expected[id][NANOGetInt32(filter, EventFilterField::kFilterId)] =
            NANOGetArray<VAZPBFilter>(filter, EventFilterField::kFilters).value_or(std::vector<VAZPBFilter>{}).size();
      }
    }
    EXPECT_EQ(storedAudiences(engine), expected);

    // While the server answers that nothing changed, the audiences stay.
    engine.setHandler([&engine](const platform::testing::RecordedRequest& request) {
      // Only the config fetch is a GET here, so it alone gets the 304 with a new ETag. Other
      // requests keep the default answer, so uploads go on as before.
      if (request.method == "GET") return EngineHarness::Answer{304, {{"ETag", "\"v2\""}}, "", 0};
      return engine.defaultAnswer(request);
    });
    engine.advance(3700, 10);
    engine.logEvent("level_up");
    // Counted after the event is logged, so the wait below ends with a request made from here on
    // and not with an earlier one.
    const std::size_t seen = engine.server.requestCount();
    ASSERT_TRUE(engine.advanceUntilRequests(seen + 1, 7200, 5));
    engine.settleNetwork();
    engine.pump();
    // The new ETag can only come from the 304 answer. It shows that the engine really handled that
    // answer, without which the unchanged audiences below would prove nothing.
    EXPECT_EQ(engine.persisted->configServerETag(), "\"v2\"");
    EXPECT_EQ(storedAudiences(engine), expected);
  }
}

}  // namespace
