// Config answers that keep or drop the stored config, the reset's guard,
// background tasks around resign-active, and the network's log lines.

#include <gtest/gtest.h>

#include "measurement/engine/tests/support/EngineHarness.h"
#include "platform/uikit/Application.h"

using namespace measurement;
using namespace measurement::test;

namespace {

// Runs a complete engine inside a harness with its own clock and answer handler, and checks how it
// treats config answers, resets, app lifecycle notifications and network log calls. Each test
// builds a fresh EngineHarness, gives it a config or forces the network unreachable before
// start(), logs or posts something, and then lets queued work run. Results are read back from the
// persisted settings, the centre's remote config, the recorded requests or the recorded log lines.
// Order matters: the network has to settle, or the queues be pumped, before the state is read.
TEST(ConfigAnswers, NotModifiedOrNotFoundKeepTheConfigRefreshValidatorsAndClearFailures) {
  for (int status : {304, 404}) {
    SCOPED_TRACE(status);
    EngineHarness engine;
    engine.config = serverConfig({{"measurement.upload.max_events_per_bundle", "4"}});
    engine.start();
    engine.logEvent("level_up");
    // The first config fetch and the first upload must both be over before the handler is swapped
    // below, so that the fetch under test is the one started by hand.
    ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
    engine.settleNetwork();
    auto centre = engine.centre();
    ASSERT_EQ(centre->remoteConfigInstance()->uploadMaxEventsPerBundle(), 4);

    // A failed upload and a backoff are on record when the next fetch is answered.
    engine.persisted->setLastFailedUploadTimestamp(engine.clock->now());
    // Both timestamps are non-zero from here on, so the zeros expected later can only come from
    // handling the answer.
    engine.persisted->setLastBackoffTimestamp(engine.clock->now());
    // The status applies to GET requests, which are the config fetches; anything else still gets
    // the default answer. The body is empty, so the answer carries headers but no settings.
    engine.setHandler([status, &engine](const platform::testing::RecordedRequest& request) {
      if (request.method == "GET") {
        return EngineHarness::Answer{status, {{"ETag", "\"v9\""}, {"Last-Modified", "Wed, 16 Dec 2026 00:00:00 GMT"}},
                                     "", 0};
      }
      return engine.defaultAnswer(request);
    });
    engine.onWorker([](VAZMeasurement& m) { m.fetchRemoteConfig(); });
    engine.settleNetwork();
    EXPECT_EQ(engine.persisted->configServerETag(), "\"v9\"");
    ASSERT_TRUE(engine.persisted->configServerLastModifiedString());
    EXPECT_EQ(engine.persisted->configServerLastModifiedString()->stringValue(), "Wed, 16 Dec 2026 00:00:00 GMT");
    EXPECT_EQ(engine.persisted->lastFailedUploadTimestamp(), 0);
    EXPECT_EQ(engine.persisted->lastBackoffTimestamp(), 0);
    EXPECT_FALSE(centre->remoteConfigInstance()->isExpired());
    // Neither answer touches the stored config: its settings stay in force.
    EXPECT_EQ(centre->remoteConfigInstance()->uploadMaxEventsPerBundle(), 4);
  }
}

TEST(ConfigAnswers, NotFoundOnTheFirstFetchRunsOnTheBuiltInDefaults) {
  EngineHarness engine;  // no config: the service answers 404
  engine.start();
  engine.logEvent("level_up");
  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  engine.settleNetwork();
  auto requests = engine.requests();
  EXPECT_TRUE(requests[0].isConfigFetch());
  EXPECT_TRUE(requests[1].isUpload());
  auto settings = engine.centre()->remoteConfigInstance();
  // A 404 still counts as a completed fetch: the settings are not expired although no config
  // arrived.
  EXPECT_FALSE(settings->isExpired());
  EXPECT_EQ(settings->uploadMaxEventsPerBundle(), 1000);
  EXPECT_EQ(settings->version(), -1);
}

TEST(Reset, AnEmptyAppInstanceIDIsRefusedUnlessAnalyticsStorageIsDenied) {
  EngineHarness engine;
  // With the network unreachable no upload can take level_up out of the raw events table, so its
  // fate depends on the reset alone.
  engine.network->reachability().setForcedForTesting(false);
  engine.start();
  engine.logEvent("level_up");
  auto centre = engine.centre();
  EXPECT_FALSE(centre->resetAnalyticsDataWithAppInstanceID(std::string()));
  platform::Error error;
  EXPECT_FALSE(*centre->database()->isRawEventsTableEmpty(&error));  // nothing wiped

  VAZConsentSettingsUtil::updateSettings({{"analytics_storage", platform::Value("denied")}});
  // The same call with the same empty ID is now accepted; the denied consent is the one thing that
  // changed.
  EXPECT_TRUE(centre->resetAnalyticsDataWithAppInstanceID(std::string()));
  engine.pump();
  platform::Error after;
  // After the wipe there may be no fingerprint left to process, so 0 stands in. The check is by
  // event name rather than for an empty table, which leaves room for events recorded since the
  // reset.
  auto stored = centre->database()->rawEventsWithMetadataFingerprint(
      centre->database()->nextMetadataFingerprintToProcess(&after).value_or(0), &after);
  ASSERT_TRUE(stored);
  for (const auto& raw : *stored) EXPECT_NE(raw.rawEvent().name(), "level_up");
}

TEST(Lifecycle, ResignActiveHoldsOneBackgroundTaskAndUploadsAtOnce) {
  EngineHarness engine;
  engine.config = serverConfig({});
  engine.start();
  engine.logEvent("level_up");
  auto& application = platform::uikit::Application::sharedApplication();
  // The application object is shared by the whole process, so the counts below are compared with
  // this starting value and not with zero.
  const std::size_t before = application.backgroundTaskCount();

  engine.postLifecycle(VAZApplicationWillResignActiveNotification());
  const std::uint64_t first = engine.centre()->backgroundUpdateTask();
  EXPECT_NE(first, 0u);
  // A second resign-active with no foreground in between must replace the task: a new identifier,
  // and a count of before + 1 rather than before + 2.
  engine.postLifecycle(VAZApplicationWillResignActiveNotification());
  engine.pump();
  EXPECT_NE(engine.centre()->backgroundUpdateTask(), first);
  EXPECT_EQ(application.backgroundTaskCount(), before + 1);  // the first one was ended

  // The upload does not wait for its timer.
  engine.settleNetwork();
  engine.settleNetwork();
  auto requests = engine.requests();
  // Stops the test before requests[0] and requests[1] are read from a list that is too short.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(requests[0].isConfigFetch());
  EXPECT_TRUE(requests[1].isUpload());

  engine.postLifecycle(VAZApplicationWillEnterForegroundNotification());
  engine.pump();
  // Entering the foreground gives the task back; 0 is the identifier when none is held.
  EXPECT_EQ(engine.centre()->backgroundUpdateTask(), 0u);
  EXPECT_EQ(application.backgroundTaskCount(), before);
}

TEST(NetworkLog, LevelsMapOntoTheMonitor) {
  EngineHarness engine;
  engine.network->reachability().setForcedForTesting(false);
  engine.start();
  // Levels 3 to 7 each have a mapping of their own; 2 and 9 lie just outside or beyond that range
  // and fall back to Warning.
  struct Case {
    int networkLevel;
    VAZMonitorLevel monitorLevel;
  } cases[] = {{3, VAZMonitorLevel::ErrorMonitored}, {4, VAZMonitorLevel::WarningMonitored}, {5, VAZMonitorLevel::Warning},
               {6, VAZMonitorLevel::Notice},         {7, VAZMonitorLevel::Debug},            {2, VAZMonitorLevel::Warning},
               {9, VAZMonitorLevel::Warning}};
  engine.rec.monitor->setVerboseLoggingEnabled(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.networkLevel);
    // All cases log with code 99001, so a line left from the previous case could otherwise be
    // taken for this one.
    engine.rec.clear();
    engine.centre()->VULNetwork_logWithLevel(c.networkLevel, 99001, "network says", {});
    bool found = false;
    // Lines reach the logger through this queue, so it has to run before they are read.
    engine.rec.queue->runUntilIdle();
    for (const auto& line : engine.rec.logger->lines()) {
      if (line.code != 99001) continue;
      found = true;
      EXPECT_EQ(line.level, c.monitorLevel);
    }
    // Without this flag a case that logged nothing would pass, since the loop would have compared
    // nothing.
    EXPECT_TRUE(found);
  }
}

}  // namespace
