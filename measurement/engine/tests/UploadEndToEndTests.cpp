// The engine from logEvent to the measurement service, in a temporary
// sandbox on a fake clock, against a loopback server.

#include <gtest/gtest.h>

#include <algorithm>

#include "measurement/engine/tests/support/EngineHarness.h"
#include "measurement/storage/VAZHelpers.h"

using namespace measurement;
using namespace measurement::test;

namespace {

// The order of the first two requests matters: the config is fetched before any data is uploaded,
// even though the event was logged before either request.
TEST(UploadEndToEnd, FirstLaunchFetchesTheConfigThenUploadsTheBundle) {
  EngineHarness engine;
  engine.config = serverConfig({});
  engine.start();
  engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());
  engine.logEvent("level_up", {{"level", platform::Value(7)}});

  // Waits at most 120 seconds of the fake clock for both requests. The assertion stops the test
  // before the list is indexed below.
  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  auto requests = engine.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(requests[0].isConfigFetch()) << requests[0].raw.method << " " << requests[0].raw.path;
  EXPECT_EQ(requests[0].raw.path, std::string("/config/app/") + kEngineAppID);
  EXPECT_NE(requests[0].raw.query.find("platform=ios"), std::string::npos);
  EXPECT_NE(requests[0].raw.query.find("runtime_version=0"), std::string::npos);
  // Nothing has been fetched before, so there is no tag to send back. A later fetch does carry
  // one, as the config test below checks.
  EXPECT_EQ(requests[0].raw.header("If-None-Match"), "");
  ASSERT_TRUE(requests[1].isUpload()) << requests[1].raw.method << " " << requests[1].raw.path;
  EXPECT_EQ(requests[1].raw.header("Content-Type"), "application/x-protobuf");
  ASSERT_TRUE(requests[1].batch) << "the upload body is not a batch message";

  auto bundles = engine.uploadedBundles();
  ASSERT_FALSE(bundles.empty());
  // Names are gathered over all bundles, because the events need not share one.
  std::vector<std::string> names;
  for (const auto& bundle : bundles) {
    for (auto& name : eventNames(bundle)) names.push_back(name);
  }
  // The test logs only "level_up" itself; the other three come from the engine. Their order is not
  // checked.
  for (const char* expected : {"_f", "_s", "_e", "level_up"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  const VAZPBMeasurementBundle& first = bundles.front();
  EXPECT_EQ(NANOGetInt32(first, MeasurementBundleField::kProtocolVersion), 1);
  EXPECT_EQ(NANOGetString(first, MeasurementBundleField::kAppId), kBundleIdentifier);
  EXPECT_EQ(NANOGetString(first, MeasurementBundleField::kRudAppId), kEngineAppID);
  EXPECT_EQ(NANOGetInt32(first, MeasurementBundleField::kBundleIndex), 1);  // the first bundle's index
  EXPECT_FALSE(NANOHasField(first, MeasurementBundleField::kPreviousBundleStartTimestampMillis));   // no previous bundle
  EXPECT_FALSE(NANOHasField(first, MeasurementBundleField::kPreviousBundleEndTimestampMillis));
  EXPECT_GT(NANOGetInt64(first, MeasurementBundleField::kStartTimestampMillis), 0);
  // Together with the next check this fixes the order start, end, upload. Equality is allowed,
  // since a bundle with a single event starts and ends at the same time.
  EXPECT_GE(NANOGetInt64(first, MeasurementBundleField::kEndTimestampMillis), NANOGetInt64(first, MeasurementBundleField::kStartTimestampMillis));
  EXPECT_GE(NANOGetInt64(first, MeasurementBundleField::kUploadTimestampMillis), NANOGetInt64(first, MeasurementBundleField::kEndTimestampMillis));  // uploaded after its last event
  EXPECT_TRUE(NANOHasField(first, MeasurementBundleField::kAppInstanceId));
  EXPECT_EQ(NANOGetString(first, MeasurementBundleField::kAppInstanceId)->size(), 32u);
  EXPECT_TRUE(NANOHasField(first, MeasurementBundleField::kConsentSignals));
  EXPECT_TRUE(userAttribute(first, "_fot").has_value());
  // Uploaded bundles leave the queue.
  platform::Error error;
  EXPECT_TRUE(*engine.centre()->database()->isQueuedBundleTableEmpty(&error));
}

}  // namespace

namespace {

// The fake-clock time at which each upload reached the service, and the
// answer it got.
struct UploadLog {
  // Guards both lists, which the request handler fills while the test reads them. They grow
  // together under one lock, so an index means the same upload in each.
  std::mutex mutex;
  std::vector<double> times;
  // A body that can't be parsed adds an empty list rather than nothing, which keeps the indexes in
  // step with the times.
  std::vector<std::vector<VAZPBMeasurementBundle>> batches;
};

// Builds a handler that records each upload and lets `status` choose the answer from the upload's
// index, counted from 0. The handler holds references to the engine and the log, and its own copy
// of `status`.
EngineHarness::Handler answeringUploads(EngineHarness& engine, UploadLog& log, std::function<int(std::size_t)> status) {
  return [&engine, &log, status](const platform::testing::RecordedRequest& request) {
    // Config fetches get the usual answer and are not logged, so they don't shift the upload
    // indexes.
    if (request.method != "POST") return engine.defaultAnswer(request);
    std::lock_guard lock(log.mutex);
    log.times.push_back(engine.clock->now());
    auto batch = VAZPBMeasurementBatch::initWithBuffer(std::string_view(request.body));
    log.batches.push_back(batch ? NANOGetArray<VAZPBMeasurementBundle>(*batch, MeasurementBatchField::kBundles).value_or(
                                      std::vector<VAZPBMeasurementBundle>{})
                                : std::vector<VAZPBMeasurementBundle>{});
    // The time has already been added, so the size less one is this upload's own index: the first
    // upload asks for status(0).
    return EngineHarness::Answer{status(log.times.size() - 1), {}, "", 0};
  };
}

// Takes the lock itself, so it must not be called by code that already holds the mutex, which is
// not recursive.
std::size_t uploadCount(UploadLog& log) {
  std::lock_guard lock(log.mutex);
  return log.times.size();
}

// Advances until `count` uploads arrived or `maxSeconds` passed.
bool advanceUntilUploads(EngineHarness& engine, UploadLog& log, std::size_t count, double maxSeconds,
                         double step) {
  // Counts fake seconds, not real ones. The step also bounds how exactly an upload's time is
  // known, so a test that compares times needs a tolerance larger than its step.
  double spent = 0;
  while (uploadCount(log) < count && spent < maxSeconds) {
    engine.advance(step, step);
    spent += step;
  }
  // Counts again, so that an upload arriving during the last step is still a success.
  return uploadCount(log) >= count;
}

// Two events more than an hour apart end up in two bundles. The test then checks how the bundles
// are chained and which identity fields each one carries.
TEST(UploadEndToEnd, BundleFieldsAcrossTwoBundles) {
  EngineHarness engine;
  engine.config = serverConfig({});
  engine.start();
  engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());
  // Set once, before the first event, and expected in both bundles: the attribute goes along again
  // even though it hasn't changed since the first upload.
  VAZAnalytics::setUserAttributeNumber(platform::Value(3), "tier");
  engine.logEvent("level_up", {{"level", platform::Value(1)}});
  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  // A later event, in a later hour, goes into a later bundle.
  engine.advance(4000, 10);
  engine.logEvent("level_up", {{"level", platform::Value(2)}});
  // The count is read at the call, so this waits for at least one request beyond those already
  // made, whatever their number.
  ASSERT_TRUE(engine.advanceUntilRequests(engine.server.requestCount() + 1, 7200, 5));
  engine.settleNetwork();

  auto all = engine.uploadedBundles();
  std::vector<std::size_t> withLevelUp;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!eventsNamed(all[i], "level_up").empty()) withLevelUp.push_back(i);
  }
  ASSERT_EQ(withLevelUp.size(), 2u);
  ASSERT_GT(withLevelUp[1], 0u);
  // Starts at 1 because the first bundle has no predecessor. The chain is checked over all
  // bundles, including any without a "level_up".
  for (std::size_t i = 1; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    // Each bundle knows the one made before it.
    EXPECT_EQ(NANOGetInt32(all[i], MeasurementBundleField::kBundleIndex), NANOGetInt32(all[i - 1], MeasurementBundleField::kBundleIndex) + 1);
    EXPECT_EQ(NANOGetInt64(all[i], MeasurementBundleField::kPreviousBundleEndTimestampMillis), NANOGetInt64(all[i - 1], MeasurementBundleField::kEndTimestampMillis));
    EXPECT_EQ(NANOGetInt64(all[i], MeasurementBundleField::kPreviousBundleStartTimestampMillis), NANOGetInt64(all[i - 1], MeasurementBundleField::kStartTimestampMillis));
  }
  for (std::size_t index : withLevelUp) {
    const VAZPBMeasurementBundle& bundle = all[index];
    SCOPED_TRACE(index);
    EXPECT_EQ(NANOGetString(bundle, MeasurementBundleField::kAppId), kBundleIdentifier);
    EXPECT_EQ(NANOGetString(bundle, MeasurementBundleField::kRudAppId), kEngineAppID);
    EXPECT_EQ(NANOGetString(bundle, MeasurementBundleField::kAppVersion), "2.3.4");
    EXPECT_EQ(NANOGetString(bundle, MeasurementBundleField::kAppInstanceId), engine.identity->appInstanceID());
    EXPECT_EQ(NANOGetString(bundle, MeasurementBundleField::kResettableDeviceId), kAdvertisingID);  // tracking authorised, ad storage not denied
    EXPECT_FALSE(NANOHasField(bundle, MeasurementBundleField::kVendorDeviceId));                 // no vendor id beside it
    // A missing field becomes an empty string, which then fails the comparison instead of being
    // dereferenced.
    EXPECT_EQ(NANOGetString(bundle, MeasurementBundleField::kConsentSignals).value_or("").substr(0, 2), "G1");
    EXPECT_EQ(NANOGetInt64(bundle, MeasurementBundleField::kUploadingLibraryVersion), VAZIdentity::dazErezuzirureLibraryVersion());
    auto tier = userAttribute(bundle, "tier");
    ASSERT_TRUE(tier.has_value());
    EXPECT_EQ(NANOGetInt64(*tier, UserAttributeField::kIntValue), 3);
    EXPECT_EQ(NANOGetInt64(bundle, MeasurementBundleField::kStartTimestampMillis), NANOGetInt64(bundle, MeasurementBundleField::kEndTimestampMillis));  // one event
  }
}

// The second event must carry the time of the first one of the same name. With the first at T
// seconds and the second at T + 5, the field holds T * 1000.
TEST(UploadEndToEnd, RepeatedEventCarriesThePreviousTimestamp) {
  EngineHarness engine;
  engine.config = serverConfig({});
  engine.start();
  engine.logEvent("level_up");
  // Read before the clock is moved again, so it is the time at which the first event was logged.
  const double firstTime = engine.clock->now();
  engine.advance(5);
  engine.logEvent("level_up");
  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  engine.settleNetwork();
  std::vector<VAZPBEvent> events;
  for (const auto& bundle : engine.uploadedBundles()) {
    for (auto& event : eventsNamed(bundle, "level_up")) events.push_back(event);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(NANOHasField(events[0], EventField::kPreviousTimestampMillis));  // never seen before
  // The clock counts seconds and the field milliseconds. The cast drops any fraction of a
  // millisecond.
  EXPECT_EQ(NANOGetInt64(events[1], EventField::kPreviousTimestampMillis), static_cast<std::int64_t>(firstTime * 1000));
  EXPECT_EQ(NANOGetInt64(events[1], EventField::kPreviousTimestampMillis), NANOGetInt64(events[0], EventField::kTimestampMillis));
}

// The same data is offered four times and refused three times. Each wait is twice the one before:
// 1800, then 3600, then 7200 seconds, which add up to the offsets checked below.
TEST(UploadEndToEnd, FailedUploadsRetryOnTheGrowingScheduleWithTheirRetryCount) {
  EngineHarness engine;
  engine.config = serverConfig({});
  UploadLog log;
  // Three failures, then success.
  engine.setHandler(answeringUploads(engine, log, [](std::size_t n) { return n < 3 ? 500 : 204; }));
  engine.start();
  engine.logEvent("level_up");
  ASSERT_TRUE(advanceUntilUploads(engine, log, 1, 120, 1));
  // The last retry falls about 12600 seconds after the first attempt, so 20000 leaves room. Steps
  // of 5 seconds stay within the tolerance of 10.
  ASSERT_TRUE(advanceUntilUploads(engine, log, 4, 20000, 5));
  engine.settleNetwork();

  // Held until the end of the test, so uploadCount can't be used from here on.
  std::lock_guard lock(log.mutex);
  // The base is 15 s after the latest event; the retries fall 1800, 5400
  // and 12600 s after it.
  const double base = log.times[0];
  EXPECT_NEAR(log.times[1] - base, 1800, 10);
  EXPECT_NEAR(log.times[2] - base, 5400, 10);
  EXPECT_NEAR(log.times[3] - base, 12600, 10);
  for (std::size_t attempt = 0; attempt < 4; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_FALSE(log.batches[attempt].empty());
    for (const auto& bundle : log.batches[attempt]) {
      // The first attempt carries 0 and the fourth 3, so the count tells how many attempts failed
      // before this one.
      EXPECT_EQ(NANOGetInt32(bundle, MeasurementBundleField::kUploadRetryCount), static_cast<std::int32_t>(attempt));
    }
  }
  platform::Error error;
  // The bundles stay queued through the three failures and leave the queue once the 204 has
  // arrived.
  EXPECT_TRUE(*engine.centre()->database()->isQueuedBundleTableEmpty(&error));
}

TEST(UploadEndToEnd, AnUploadAnsweredWithAMegabyteIsAFailedAttempt) {
  EngineHarness engine;
  engine.config = serverConfig({});
  UploadLog log;
  // The first upload is answered with a megabyte: fine for a fetched
  // document, but an upload's answer is a status and next to nothing, so
  // it is stopped and the attempt fails.
  auto answers = answeringUploads(engine, log, [](std::size_t) { return 204; });
  // Wraps the logging handler. That one records the upload and releases the lock before it
  // returns, so uploadCount may take the lock here and is already 1 during the first upload.
  engine.setHandler([&](const platform::testing::RecordedRequest& request) {
    EngineHarness::Answer answer = answers(request);
    if (request.method == "POST" && uploadCount(log) == 1) {
      answer.status = 200;
      answer.streamBytes = 1024 * 1024;
    }
    return answer;
  });
  engine.start();
  engine.logEvent("level_up");
  ASSERT_TRUE(advanceUntilUploads(engine, log, 1, 120, 1));
  engine.settleNetwork();
  platform::Error error;
  // The status was 200, yet the bundle is still queued: the oversized answer outweighs the status.
  EXPECT_FALSE(*engine.centre()->database()->isQueuedBundleTableEmpty(&error));
  EXPECT_NE(engine.persisted->lastFailedUploadTimestamp(), 0);
  ASSERT_TRUE(advanceUntilUploads(engine, log, 2, 4000, 5));
  engine.settleNetwork();

  std::lock_guard lock(log.mutex);
  EXPECT_NEAR(log.times[1] - log.times[0], 1800, 10);  // the first retry
  ASSERT_EQ(log.batches.size(), 2u);
  // Equal sizes are required first, because the loop below uses one index for both batches.
  ASSERT_EQ(log.batches[0].size(), log.batches[1].size());
  ASSERT_FALSE(log.batches[1].empty());
  for (std::size_t i = 0; i < log.batches[1].size(); ++i) {
    // The same bundle again, counted as a second attempt.
    EXPECT_EQ(NANOGetInt32(log.batches[0][i], MeasurementBundleField::kUploadRetryCount), 0);
    EXPECT_EQ(NANOGetInt32(log.batches[1][i], MeasurementBundleField::kUploadRetryCount), 1);
  }
  // The second upload got an empty 204, which is enough to clear the queue.
  EXPECT_TRUE(*engine.centre()->database()->isQueuedBundleTableEmpty(&error));
}

// These two statuses are treated differently from a 500, whose first retry comes after 1800
// seconds. Here nothing may be sent for 43200 seconds, not even for a newer event.
TEST(UploadEndToEnd, UnavailableOrTooManyRequestsBackOffForTwelveHours) {
  // Each status gets an engine of its own, so that the waiting time left by the first can't affect
  // the second.
  for (int status : {503, 429}) {
    SCOPED_TRACE(status);
    EngineHarness engine;
    engine.config = serverConfig({});
    UploadLog log;
    engine.setHandler(answeringUploads(engine, log, [status](std::size_t n) { return n == 0 ? status : 200; }));
    engine.start();
    engine.logEvent("level_up");
    ASSERT_TRUE(advanceUntilUploads(engine, log, 1, 120, 1));
    // New data would normally go out within the hour.
    engine.advance(60);
    engine.logEvent("level_up");
    // The limit of 50000 seconds lies beyond the twelve hours. The clock moves 60 seconds at a
    // time, and the upper bound below allows for two such steps.
    ASSERT_TRUE(advanceUntilUploads(engine, log, 2, 50000, 60));
    std::lock_guard lock(log.mutex);
    EXPECT_GE(log.times[1] - log.times[0], 43200);
    EXPECT_LE(log.times[1] - log.times[0], 43200 + 120);
  }
}

TEST(UploadEndToEnd, ConfigAnswerChangesALimitAndLaterFetchesCarryItsValidators) {
  EngineHarness engine;
  engine.config = serverConfig({{"measurement.upload.max_events_per_bundle", "2"}});
  engine.start();
  // Five events with at most two to a bundle need at least three bundles. The total of five
  // checked below shows that the limit splits the events and drops none.
  for (int i = 0; i < 5; ++i) engine.logEvent("level_up", {{"level", platform::Value(i)}});
  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  engine.settleNetwork();
  for (const auto& bundle : engine.uploadedBundles()) EXPECT_LE(eventNames(bundle).size(), 2u);
  std::size_t levelUps = 0;
  for (const auto& bundle : engine.uploadedBundles()) levelUps += eventsNamed(bundle, "level_up").size();
  EXPECT_EQ(levelUps, 5u);

  // Once the config has expired, the next pass asks again, with validators.
  engine.setHandler([&engine](const platform::testing::RecordedRequest& request) {
    if (request.method == "GET") return EngineHarness::Answer{304, {{"ETag", "\"v2\""}}, "", 0};
    return engine.defaultAnswer(request);
  });
  engine.advance(3700, 10);
  engine.logEvent("level_up");
  // Read after the long advance, so the two further requests awaited are the config fetch and the
  // upload that follows it.
  const std::size_t seen = engine.server.requestCount();
  ASSERT_TRUE(engine.advanceUntilRequests(seen + 2, 7200, 5));
  engine.settleNetwork();
  auto requests = engine.requests();
  std::vector<ServiceRequest> fetches;
  for (auto& request : requests) {
    if (request.isConfigFetch()) fetches.push_back(request);
  }
  ASSERT_GE(fetches.size(), 2u);
  // The fetch sends the tag stored from the first answer. "v2" arrives only with the answer to
  // this fetch, so it can't appear in the request yet.
  EXPECT_EQ(fetches[1].raw.header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(fetches[1].raw.header("If-Modified-Since"), "Tue, 15 Dec 2026 10:00:00 GMT");
  EXPECT_TRUE(requests.back().isUpload());
  // The 304 keeps the stored config (its limit still holds) and its new tag.
  EXPECT_EQ(engine.persisted->configServerETag(), "\"v2\"");
  EXPECT_EQ(engine.centre()->remoteConfigInstance()->uploadMaxEventsPerBundle(), 2);
}

// The event logged before the denial has not been uploaded when consent is withdrawn, so it must
// never leave the device. The later event is still sent, but without the identifiers.
TEST(UploadEndToEnd, ConsentDeniedRemovesIdentifiersFromLaterBundles) {
  EngineHarness engine;
  engine.config = serverConfig({});
  engine.start();
  engine.logEvent("before_denial");
  // Lets the engine take in the first event while consent still stands, so that the denial meets
  // data already stored.
  engine.pump();
  VAZAnalytics::setConsent({{"analytics_storage", platform::Value("denied")}});
  engine.pump();
  engine.logEvent("after_denial");
  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  engine.settleNetwork();
  auto bundles = engine.uploadedBundles();
  ASSERT_FALSE(bundles.empty());
  bool sawBefore = false;
  bool sawAfter = false;
  for (const auto& bundle : bundles) {
    EXPECT_FALSE(NANOHasField(bundle, MeasurementBundleField::kAppInstanceId)) << "app instance id sent under denied analytics storage";
    EXPECT_FALSE(NANOHasField(bundle, MeasurementBundleField::kVendorDeviceId)) << "vendor id sent under denied analytics storage";
    // Checks that at least four characters are there, whatever they are: a shorter or missing
    // string gives a shorter prefix.
    EXPECT_EQ(NANOGetString(bundle, MeasurementBundleField::kConsentSignals).value_or("").substr(0, 4).size(), 4u);
    sawBefore = sawBefore || !eventsNamed(bundle, "before_denial").empty();
    sawAfter = sawAfter || !eventsNamed(bundle, "after_denial").empty();
  }
  EXPECT_FALSE(sawBefore) << "data stored before the withdrawal was sent";
  EXPECT_TRUE(sawAfter);
}

// A reset must give a new app instance id, restart the bundle index and drop the events waiting at
// that moment. It also makes the engine log "_f" again, as on a first launch.
TEST(UploadEndToEnd, ResetStartsAfresh) {
  EngineHarness engine;
  engine.config = serverConfig({});
  engine.start();
  engine.logEvent("level_up");
  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  engine.settleNetwork();
  const auto firstID = NANOGetString(engine.uploadedBundles().front(), 22);
  // Without an id here, the later check for a different one would prove nothing.
  ASSERT_TRUE(firstID);

  engine.logEvent("lost_by_reset");
  VAZAnalytics::resetAnalyticsData();
  engine.pump();
  engine.logEvent("after_reset");
  // The number of bundles sent before the reset took effect on uploads. Those from this index on
  // are the new ones.
  const std::size_t seen = engine.uploadedBundles().size();
  ASSERT_TRUE(engine.advanceUntilRequests(engine.server.requestCount() + 1, 7200, 5));
  engine.settleNetwork();
  auto bundles = engine.uploadedBundles();
  ASSERT_GT(bundles.size(), seen);
  std::vector<std::string> names;
  for (std::size_t i = seen; i < bundles.size(); ++i) {
    EXPECT_NE(NANOGetString(bundles[i], MeasurementBundleField::kAppInstanceId), firstID);
    for (auto& name : eventNames(bundles[i])) names.push_back(name);
  }
  EXPECT_EQ(NANOGetInt32(bundles[seen], MeasurementBundleField::kBundleIndex), 1);  // the bundle index starts again
  EXPECT_NE(std::find(names.begin(), names.end(), "_f"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "after_reset"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "lost_by_reset"), names.end());
}

}  // namespace

namespace {

// Returns the value of the first parameter that has both the name and an integer value. A
// parameter of that name holding another kind of value is passed over, and an event without
// parameters gives none.
std::optional<std::int64_t> intParamOf(const VAZPBEvent& event, const std::string& name) {
  const auto params = NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{});
  for (const auto& param : params) {
    if (NANOGetString(param, EventParamField::kName) == name && NANOHasField(param, EventParamField::kIntValue)) return NANOGetInt64(param, EventParamField::kIntValue);
  }
  return std::nullopt;
}

// Two stretches in the foreground, of 60 and 30 seconds, are parted by 2000 seconds, which is more
// than the timeout of 1800. So the second activation opens a session with the next number and a
// new id.
TEST(UploadEndToEnd, SessionsStartTimeOutAndReportEngagement) {
  EngineHarness engine;
  engine.config = serverConfig({});
  engine.start();
  engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());
  engine.advance(60);
  engine.postLifecycle(VAZApplicationWillResignActiveNotification());
  engine.settleNetwork();
  // Away for longer than the session timeout (30 minutes).
  engine.advance(2000, 10);
  engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());
  engine.advance(30);
  engine.postLifecycle(VAZApplicationWillResignActiveNotification());
  engine.settleNetwork();
  // Gives the engine time to send what the second stretch produced before the bundles are read.
  engine.advance(120);

  std::vector<VAZPBEvent> starts, engagements;
  for (const auto& bundle : engine.uploadedBundles()) {
    for (auto& event : eventsNamed(bundle, "_s")) starts.push_back(event);
    for (auto& event : eventsNamed(bundle, "_e")) engagements.push_back(event);
  }
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(intParamOf(starts[0], "_sno"), 1);
  EXPECT_EQ(intParamOf(starts[1], "_sno"), 2);
  EXPECT_NE(intParamOf(starts[0], "_sid"), intParamOf(starts[1], "_sid"));
  std::int64_t engaged = 0;
  // An event without "_et" counts as zero. The sum should come to about 60000 + 30000 + 1
  // milliseconds, and the bounds leave room for small differences.
  for (const auto& event : engagements) engaged += intParamOf(event, "_et").value_or(0);
  // About 60 s, then about 30 s in the foreground (the first-open "_e" adds 1 ms).
  EXPECT_GE(engaged, 89000);
  EXPECT_LE(engaged, 92000);
}

}  // namespace

namespace {

// The controls arrive with the fetched config and change what is sent, after which the checksum is
// taken. A checksum made before the removals would not match the uploaded bundle.
TEST(UploadEndToEnd, DataControlsAndTheChecksumApplyAtUpload) {
  EngineHarness engine;
  VAZPBMeasurementConfig config = serverConfig({{"measurement.quality.checksum", "1"}});
  std::vector<VAZPBDataControl> controls;
  for (const char* name : {"device_info", "app_instance_id"}) {
    VAZPBDataControl control;
    NANOSetString(control, DataControlField::kName, name);
    controls.push_back(control);
  }
  // The config is completed before the engine gets it and starts, so the first fetch already
  // delivers the controls and no bundle goes out without them.
  NANOSetArray(config, MeasurementConfigField::kDataControls, controls);
  engine.config = config;
  engine.start();
  engine.logEvent("level_up");
  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  engine.settleNetwork();
  auto bundles = engine.uploadedBundles();
  ASSERT_FALSE(bundles.empty());
  for (const auto& bundle : bundles) {
    EXPECT_FALSE(NANOHasField(bundle, MeasurementBundleField::kDeviceModel));                               // device model removed
    EXPECT_EQ(NANOGetString(bundle, MeasurementBundleField::kOsVersion).value_or("").find('.'), std::string::npos);  // major version only
    EXPECT_FALSE(NANOHasField(bundle, MeasurementBundleField::kAppInstanceId));                               // app instance id replaced
    // The instance id is not just removed: the ephemeral one takes its place in a field of its
    // own.
    EXPECT_EQ(NANOGetString(bundle, MeasurementBundleField::kEphemeralAppInstanceId), engine.identity->ephemeralAppInstanceID());
    auto redacted = NANOGetArray(bundle, MeasurementBundleField::kRedactedFields).value_or(NANOArray{});
    EXPECT_EQ(redacted.size(), 2u);
    // The checksum is that of the bundle as sent, without the checksum.
    ASSERT_TRUE(NANOHasField(bundle, MeasurementBundleField::kChecksum));
    // Works on a copy, so the received bundle keeps the checksum it is compared with. The field
    // has to be cleared first, as a checksum can't cover itself.
    VAZPBMeasurementBundle unsummed = bundle;
    NANOClearField(unsummed, MeasurementBundleField::kChecksum);
    EXPECT_EQ(NANOGetInt64(bundle, MeasurementBundleField::kChecksum), vaz_64LSBMD5(unsummed.protoBuffer().value_or(platform::Data{})));
  }
}

}  // namespace
