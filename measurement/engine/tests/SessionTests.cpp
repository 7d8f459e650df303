// Sessions and engagement on the fake clock: a session starts on becoming
// active after expiry, engagement is reported as "_e", background events
// extend or start sessions, and one expiry never starts two sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "measurement/engine/tests/support/EngineFixture.h"

namespace measurement::test {
namespace {

using platform::Dictionary;
using platform::Value;

// These tests move a fake clock to either side of the session timeout and check when a session is
// kept, extended, started or reported as expired. The Sessions fixture starts the engine and
// brings the app to the foreground first, so each of its tests begins inside a live session; calls
// through the entry are queued and need a pump() before their effect is checked. Two tests do
// without the running engine: one races two threads on a bare session reporter, the other calls
// the entry before any start.
std::size_t count(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

class Sessions : public EngineFixture {
 protected:
  void SetUp() override {
    start();
    becomeActive();
  }
  // Events logged through the entry, as a listener hears them (stored ones
  // may already have moved into upload bundles).
  std::vector<VAZEvent> heard;
  VAZAnalyticsListenerToken token = 0;
  // Called after SetUp() has opened the first session, so heard begins without that session's
  // events and a count of "_s" covers new sessions only.
  void listen() {
    token = VAZAnalytics::addLogEventListener([this](const VAZEvent& event) { heard.push_back(event); });
    pump();
  }
  std::vector<std::string> heardNames() {
    std::vector<std::string> names;
    for (const auto& event : heard) names.push_back(event.name());
    return names;
  }
};

TEST_F(Sessions, BecomingActiveWithinTheTimeoutKeepsTheSessionAfterItStartsANewOne) {
  listen();
  const std::int64_t number = persisted->sessionNumber();
  resignActive();
  // 29 and 31 minutes lie on either side of the timeout. The time is measured from the latest
  // resign, so the first 29 minutes do not add to the later 31.
  advance(29 * 60);
  becomeActive();
  EXPECT_EQ(count(heardNames(), "_s"), 0u);
  EXPECT_EQ(persisted->sessionNumber(), number);

  resignActive();
  advance(31 * 60);
  becomeActive();
  EXPECT_EQ(count(heardNames(), "_s"), 1u);
  EXPECT_EQ(persisted->sessionNumber(), number + 1);
  EXPECT_EQ(userAttribute("_sno")->value().int64Value(), number + 1);
  // The session id is the start time in whole seconds, with the fraction cut off.
  EXPECT_EQ(userAttribute("_sid")->value().int64Value(), static_cast<std::int64_t>(clock->now()));
}

TEST_F(Sessions, EngagementIsReportedOnResignAndByTheHourlyTimerCappedAtAnHour) {
  listen();
  advance(90);
  resignActive();
  ASSERT_EQ(count(heardNames(), "_e"), 1u);
  EXPECT_EQ(heard.back().name(), "_e");
  // Engagement is in milliseconds: 90 seconds in the foreground give 90000.
  EXPECT_EQ(heard.back().parameters().at("_et").int64Value(), 90000);

  becomeActive();
  // Drops what was heard up to the return to the foreground, so that the first entry afterwards is
  // the timer's own report.
  heard.clear();
  advance(3600);  // the engagement timer fires once an hour in the foreground
  ASSERT_EQ(count(heardNames(), "_e"), 1u);
  EXPECT_EQ(heard[0].parameters().at("_et").int64Value(), 3600000);
}

TEST_F(Sessions, BackgroundEventAfterExpiryThenBecomingActiveStartOneSession) {
  listen();
  resignActive();
  advance(31 * 60);
  // Read after the expiry but before the event, which shows that time passing alone does not raise
  // the number; the event does.
  const std::int64_t number = persisted->sessionNumber();
  VAZAnalytics::logEventWithName("sync_done", Dictionary{{"extend_session", Value(1)}});
  pump();
  // The background event has already started a session, so this finds a live one. A second "_s" or
  // a number two higher would mean that the expiry was used twice.
  becomeActive();
  EXPECT_EQ(count(heardNames(), "_s"), 1u);
  EXPECT_EQ(persisted->sessionNumber(), number + 1);
  EXPECT_EQ(userAttribute("_sno")->value().int64Value(), number + 1);
}

// The worker queue and the main thread notice the same expiry at the same
// moment: the decision and the count are one step, so exactly one of them
// starts the session, every time.
TEST(SessionDecision, ConcurrentExpiryChecksStartExactlyOneSession) {
  platform::testing::TempSandbox temp;
  LocatorMonitor rec;
  auto clock = std::make_shared<platform::dispatch::FakeClock>();
  // Runs work only when told to, so no timer fires during the race and the two threads below are
  // the only ones acting on the reporter.
  auto queue = std::make_shared<platform::dispatch::ManualExecutor>(clock);
  VAZPersistedConfig::Dependencies persistedDeps;
  persistedDeps.sandbox = temp.sandbox();
  persistedDeps.queue = queue;
  persistedDeps.standardDefaults = std::make_shared<MemoryConfigStore>();
  persistedDeps.remoteConfig = [] { return VAZRemoteConfig::defaultInstance(); };
  auto persisted = VAZPersistedConfig::initWithSuiteName(VAZMeasurementSuiteName, persistedDeps);
  ASSERT_TRUE(persisted);
  // Atomic because the logging callback may run on either thread.
  std::atomic<int> starts{0};
  VAZSessionReporter::Dependencies deps;
  deps.clock = clock;
  deps.timerQueue = queue;
  deps.monitor = rec.monitor;
  deps.remoteConfig = [] { return VAZRemoteConfig::defaultInstance(); };
  deps.logInternalEvent = [&starts](const std::string& name, const Dictionary&) {
    if (name == "_s") ++starts;
  };
  deps.setUserProperty = [](const std::string&, const std::optional<Value>&) {};
  // The app counts as active throughout, so both threads judge the expiry from the same state.
  deps.isAppActive = [] { return true; };
  auto reporter = VAZSessionReporter::initWithPersistedConfig(persisted, deps);
  reporter->setReportingEnabled(true);
  for (int round = 0; round < 300; ++round) {
    // An hour is longer than the default timeout, so each round begins with an expired session.
    clock->advance(3600);  // expired
    const std::int64_t before = persisted->sessionNumber();
    starts = 0;
    // Both threads spin on this flag, so they reach the check almost together; starting them one
    // after the other would seldom make them overlap.
    std::atomic<bool> go{false};
    std::atomic<int> workerStarts{0};
    std::thread worker([&] {
      while (!go) {
      }
      // The two paths show a start differently: this call returns true to its caller, the other
      // thread's call logs "_s". Each start is counted once, so the sum has to be 1 whichever
      // thread wins.
      if (reporter->startNewSessionIfExpired()) ++workerStarts;
    });
    std::thread main([&] {
      while (!go) {
      }
      reporter->handleAppDidBecomeActive();
    });
    go = true;
    worker.join();
    main.join();
    ASSERT_EQ(starts + workerStarts, 1) << "round " << round;
    // Checked apart from the sum, since the stored number could be raised twice even if only one
    // start were reported.
    ASSERT_EQ(persisted->sessionNumber(), before + 1) << "round " << round;
  }
  reporter.reset();
  queue->runUntilIdle();
}

TEST_F(Sessions, BackgroundEventExtendsALiveSession) {
  // Resign at minute 0, the event at 20, the check at 40: past the timeout since the resign, but
  // only 20 minutes since the extension. At 51 it is 31 minutes since the extension and the
  // session is over.
  resignActive();
  advance(20 * 60);
  VAZAnalytics::logEventWithName("sync_done", Dictionary{{"extend_session", Value(1)}});
  pump();
  advance(20 * 60);  // 40 minutes after resign, 20 after the extension
  EXPECT_FALSE(centre().sessionReporter()->isSessionExpired());
  advance(11 * 60);
  EXPECT_TRUE(centre().sessionReporter()->isSessionExpired());
}

TEST_F(Sessions, SessionStartedInTheBackgroundIsMarked) {
  listen();
  resignActive();
  advance(31 * 60);
  VAZAnalytics::logEventWithName("sync_done", Dictionary{{"extend_session", Value(1)}});
  pump();
  // Searched by name because other events, "sync_done" among them, are heard around the session
  // start.
  auto it = std::find_if(heard.begin(), heard.end(), [](const VAZEvent& e) { return e.name() == "_s"; });
  ASSERT_NE(it, heard.end());
  // Marks a session that began while the app was in the background.
  EXPECT_EQ(it->parameters().at("_aib").int64Value(), 1);
  // The expired session's id went away before the new one was set.
  EXPECT_EQ(userAttribute("_sid")->value().int64Value(), static_cast<std::int64_t>(it->timestamp()));
}

TEST_F(Sessions, TimeoutCanBeChangedAndANegativeOneCountsAsZero) {
  VAZAnalytics::setSessionTimeoutInterval(60);
  pump();
  EXPECT_DOUBLE_EQ(centre().sessionReporter()->timeoutSessionInterval(), 60);
  resignActive();
  advance(61);
  EXPECT_TRUE(centre().sessionReporter()->isSessionExpired());
  // The negative value is not refused outright: it is logged with 33001 and stored as 0.
  VAZAnalytics::setSessionTimeoutInterval(-5);
  pump();
  EXPECT_DOUBLE_EQ(centre().sessionReporter()->timeoutSessionInterval(), 0);
  EXPECT_TRUE(rec.hasCode(33001));
}

TEST_F(Sessions, SessionIDIsAnsweredWhileTheSessionLives) {
  // Both start empty, so a filled id shows that the completion ran and an empty error that it ran
  // without one.
  std::optional<std::int64_t> id;
  std::optional<platform::Error> error;
  VAZAnalytics::sessionIDWithCompletion([&](std::int64_t s, std::optional<platform::Error> e) {
    id = s;
    error = e;
  });
  pump();
  ASSERT_TRUE(id);
  EXPECT_FALSE(error);
  EXPECT_EQ(*id, userAttribute("_sid")->value().int64Value());

  resignActive();
  advance(31 * 60);
  VAZAnalytics::sessionIDWithCompletion([&](std::int64_t s, std::optional<platform::Error> e) {
    id = s;
    error = e;
  });
  pump();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 13);
  EXPECT_EQ(error->description, VAZErrorDescriptionSessionExpired);

  // The session is still expired at this point, so the answer also shows that switched-off
  // collection is reported ahead of expiry. error still holds the earlier answer; the description
  // tells the new one from it.
  VAZAnalytics::setAnalyticsEnabled(false);
  pump();
  VAZAnalytics::sessionIDWithCompletion([&](std::int64_t s, std::optional<platform::Error> e) {
    id = s;
    error = e;
  });
  pump();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->description, VAZErrorDescriptionAnalyticsDisabled);
}

TEST(SessionIDBeforeStart, AnswersUninitializedOnTheCompletionQueue) {
  auto queue = std::make_shared<platform::dispatch::ManualExecutor>();
  // A second executor on the same clock, drained separately, so the test can tell which of the two
  // queues the completion runs on.
  auto completions = std::make_shared<platform::dispatch::ManualExecutor>(queue->clock());
  VAZAnalytics::Environment environment;
  environment.serialQueue = queue;
  environment.completionQueue = completions;
  environment.suite = std::make_shared<MemoryConfigStore>();
  // Has to come before the first call to the entry, which takes its queues from this environment.
  VAZAnalytics::setEnvironment(std::move(environment));
  std::optional<platform::Error> error;
  VAZAnalytics::sessionIDWithCompletion([&](std::int64_t, std::optional<platform::Error> e) { error = e; });
  queue->runUntilIdle();
  EXPECT_FALSE(error);  // not on the serial queue
  completions->runUntilIdle();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->description, VAZErrorDescriptionAnalyticsUninitialized);
  // The entry is static, so its state is cleared here before another test uses it.
  VAZAnalytics::resetForTesting();
}

}  // namespace
}  // namespace measurement::test
