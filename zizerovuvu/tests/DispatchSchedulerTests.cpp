// Dispatch cycles: batches of 40, the 120-second delay, retry marks,
// reachability, background tasks and the application's lifecycle.

#include <gtest/gtest.h>

#include "platform/dispatch/MainLoop.h"
#include "platform/testing/LogCapture.h"
#include "platform/uikit/Application.h"
#include "zizerovuvu/TAGDispatchScheduler.h"
#include "zizerovuvu/TAGHitSender.h"
#include "zizerovuvu/TAGLogger.h"
#include "zizerovuvu/tests/support/TagManagerTestSupport.h"

using namespace zizerovuvu;
using platform::network::ScriptedHttpClient;
using zizerovuvu::fixtures::answer;

namespace {

// makeScheduler() is separate from SetUp() so that a test can change h.environment and then build
// a new store and scheduler from it. A change made without calling it again is not relied on to
// reach the existing scheduler.
struct DispatchSchedulerTest : ::testing::Test {
  void SetUp() override { makeScheduler(); }
  void makeScheduler() {
    store = TAGHitStore::create(h.queue, h.sandbox.sandbox().library(), h.clock, &h.center);
    scheduler = TAGDispatchScheduler::create(h.queue, store, h.environment);
    h.queue->runUntilIdle();
  }
  // Numbers the hits from 0, so a count of 3 gives h0, h1 and h2, and drains the queue so that
  // they are in the store before a cycle starts.
  void queueHits(int count, const std::string& prefix = "https://hits.test/h") {
    for (int i = 0; i < count; ++i) store->addHitWithURLString(prefix + std::to_string(i), std::nullopt);
    h.queue->runUntilIdle();
  }
  std::vector<TAGHit> stored() { return fixtures::storedHits(h, *store); }
  // Counts requests as they go out, not answers. With slow answers it is already at its full value
  // while the hits are still stored.
  std::size_t sent() { return h.http->requests().size(); }

  // Comes before the store and the scheduler so that it is destroyed after them; the store points
  // into it.
  fixtures::Harness h;
  std::shared_ptr<TAGHitStore> store;
  std::shared_ptr<TAGDispatchScheduler> scheduler;
};

// The 100 hits go out as 40, 40 and 20. The first two cycles are 120 seconds apart, and 119
// seconds must not be enough; the third is started by hand.
TEST_F(DispatchSchedulerTest, SendsFortyPerCycleWithTwoMinutesBetweenCycles) {
  h.http->setDefault(answer(204));
  queueHits(100);
  scheduler->start();
  h.queue->runUntilIdle();
  EXPECT_EQ(sent(), 40u);
  EXPECT_EQ(stored().size(), 60u);
  EXPECT_EQ(scheduler->state(), TAGDispatchScheduler::kDelayed);

  h.queue->advance(119);
  EXPECT_EQ(sent(), 40u);
  h.queue->advance(1);
  EXPECT_EQ(sent(), 80u);
  // New hits reported by a container end the wait at once.
  scheduler->start();
  h.queue->runUntilIdle();
  EXPECT_EQ(sent(), 100u);
  EXPECT_TRUE(stored().empty());
  // Reachability is asked for the tag manager's own host, not for the host of the hits.
  EXPECT_EQ(h.hostsChecked.front(), "tagmanager.test");
}

TEST_F(DispatchSchedulerTest, RequestsCarryMethodHeadersAndBody) {
  TAGHit hit;
  hit.URL = "https://hits.test/put";
  hit.method = "PUT";
  hit.headers = std::map<std::string, std::string>{{"X-Tag", "1"}};
  hit.body = "b=1";
  auto request = TAGHitSender::requestFromHit(hit);
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.url, "https://hits.test/put");
  EXPECT_EQ(request.timeoutSeconds, 30);
  // Just the hit's own header: building the request adds none.
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0], std::make_pair(std::string("X-Tag"), std::string("1")));
  EXPECT_EQ(std::string(request.body.begin(), request.body.end()), "b=1");
  // A hit without a body gives an empty one, so the optional field needs no check by the caller.
  EXPECT_TRUE(TAGHitSender::requestFromHit(TAGHit{}).body.empty());
}

// The cases draw the line at the 2xx range: 204 and 299 delete the hit, while a redirect, a server
// error and a transport error all keep it for another try.
TEST_F(DispatchSchedulerTest, SuccessDeletesAndFailureMarksTheHit) {
  struct Case {
    const char* name;
    ScriptedHttpClient::Answer answer;
    bool kept;
  };
  const Case cases[] = {
      {"204", answer(204), false},
      {"299", answer(299), false},
      {"500", answer(500), true},
      {"302", answer(302), true},
      {"transport error", fixtures::transportError(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    // A new client for each case makes sent() count from zero again. It has to be in the
    // environment before makeScheduler() runs.
    h.http = std::make_shared<ScriptedHttpClient>();
    h.environment.httpClient = h.http;
    for (const auto& hit : stored()) store->deleteHits({hit});
    makeScheduler();
    h.http->enqueue(c.answer);
    queueHits(1);
    scheduler->start();
    h.queue->runUntilIdle();
    auto hits = stored();
    ASSERT_EQ(hits.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      // A single failed attempt sets the count and both times, and the last attempt's time is what
      // holds the hit back below.
      EXPECT_EQ(hits[0].retryCount, 1);
      EXPECT_TRUE(hits[0].firstDispatchTime);
      EXPECT_TRUE(hits[0].lastDispatchTime);
      // Not offered again within two minutes, even when a cycle starts.
      h.queue->advance(60);
      // Only 60 seconds have passed since the attempt. The call does start a cycle, but that cycle
      // finds no hit it may send, so the request count stays at 1.
      scheduler->start();
      h.queue->runUntilIdle();
      EXPECT_EQ(sent(), 1u);
      // Empties the store so that the next case finds only its own hit.
      store->deleteHits(hits);
      h.queue->runUntilIdle();
    }
  }
}

TEST_F(DispatchSchedulerTest, WithoutNetworkTheHitsStayUntriedAndTheCycleWaits) {
  h.reachable = false;
  queueHits(3);
  scheduler->start();
  h.queue->runUntilIdle();
  EXPECT_EQ(sent(), 0u);
  // A cycle without network is not an attempt. Had the hits been marked, their own retry wait
  // would apply to them as well as the cycle's delay.
  for (const auto& hit : stored()) EXPECT_EQ(hit.retryCount, 0);
  EXPECT_EQ(scheduler->state(), TAGDispatchScheduler::kDelayed);

  h.reachable = true;
  h.http->setDefault(answer(200));
  h.queue->advance(120);
  EXPECT_EQ(sent(), 3u);
}

TEST_F(DispatchSchedulerTest, ANetworkCheckThatCannotStartCountsAsNoNetwork) {
  // Has to come before makeScheduler(), because the scheduler from SetUp() was made with a working
  // check. The cycle must still end in the delayed state and not hang while it waits for an
  // answer.
  h.environment.reachabilityFlags = nullptr;
  makeScheduler();
  queueHits(1);
  scheduler->start();
  h.queue->runUntilIdle();
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(scheduler->state(), TAGDispatchScheduler::kDelayed);
}

TEST_F(DispatchSchedulerTest, ResigningActiveRunsTheWaitingCycleThenWaitsForTheForeground) {
  h.http->setDefault(answer(200));
  // One more than a batch, so that exactly one hit is left waiting when the application resigns
  // active.
  queueHits(41);
  scheduler->start();
  h.queue->runUntilIdle();
  EXPECT_EQ(sent(), 40u);

  h.center.postNotification(platform::uikit::UIApplicationWillResignActiveNotification);
  h.queue->runUntilIdle();
  EXPECT_EQ(sent(), 41u);
  EXPECT_TRUE(scheduler->appInBackground());

  queueHits(1, "https://hits.test/later");
  scheduler->start();
  // Five full delays pass and start() has been called, yet nothing is sent: in the background both
  // are without effect.
  h.queue->advance(600);
  EXPECT_EQ(sent(), 41u);

  // This alone sends the waiting hit, with no further call to start().
  h.center.postNotification(platform::uikit::UIApplicationWillEnterForegroundNotification);
  h.queue->runUntilIdle();
  EXPECT_EQ(sent(), 42u);
}

TEST_F(DispatchSchedulerTest, EnteringTheForegroundDuringACycleDoesNotSendItsHitsTwice) {
  h.http->setDefault(answer(200, 10));  // answers take ten seconds
  queueHits(5);
  scheduler->start();
  h.queue->runUntilIdle();
  EXPECT_EQ(sent(), 5u);
  EXPECT_EQ(scheduler->state(), TAGDispatchScheduler::kDispatching);

  // The five hits are still in the store, because a hit is deleted only after its answer. A second
  // cycle begun here would pick them up again and bring the count to 10.
  h.center.postNotification(platform::uikit::UIApplicationWillEnterForegroundNotification);
  h.queue->runUntilIdle();
  EXPECT_EQ(sent(), 5u);
  h.queue->advance(10);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(sent(), 5u);
  EXPECT_EQ(scheduler->state(), TAGDispatchScheduler::kDelayed);
}

// The second cycle, 120 seconds later, finds an empty store and still begins and ends a task.
// Equal counts show that no task is left open.
TEST_F(DispatchSchedulerTest, EachCycleIsCoveredByABackgroundTask) {
  h.http->setDefault(answer(200));
  queueHits(1);
  scheduler->start();
  h.queue->runUntilIdle();
  h.queue->advance(120);
  EXPECT_EQ(h.tasksBegun, 2);
  EXPECT_EQ(h.tasksEnded, 2);
}

TEST_F(DispatchSchedulerTest, AnApplicationThatExitsOnSuspendBeginsNoTaskAndIgnoresTheLifecycle) {
  h.writeBundleFile("Info.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>UIApplicationExitsOnSuspend</key><true/></dict></plist>");
  // The bundle is read anew because Info.plist was written after the harness had set itself up;
  // the scheduler is then rebuilt on it.
  h.environment.bundle = platform::Bundle(h.bundleRoot);
  makeScheduler();
  EXPECT_FALSE(scheduler->useBackgroundTasks());
  h.http->setDefault(answer(200));
  queueHits(1);
  scheduler->start();
  h.queue->runUntilIdle();
  EXPECT_EQ(h.tasksBegun, 0);
  queueHits(1, "https://hits.test/second");
  h.center.postNotification(platform::uikit::UIApplicationWillResignActiveNotification);
  h.queue->runUntilIdle();
  // The second hit stays behind. If the notification were obeyed, it would end the delay and send
  // it, making the count 2.
  EXPECT_EQ(sent(), 1u);
  EXPECT_FALSE(scheduler->appInBackground());
}

TEST_F(DispatchSchedulerTest, ASecondStartDuringACycleOnlyLogs) {
  platform::testing::LogCapture log;
  TAGLogger::setLogLevel(4);
  // Five seconds without an answer keep the first cycle open while the second start() comes in.
  h.http->setDefault(answer(200, 5));
  queueHits(2);
  scheduler->start();
  h.queue->runUntilIdle();
  scheduler->start();
  h.queue->runUntilIdle();
  TAGLogger::setLogLevel(1);
  EXPECT_TRUE(log.contains("TAGDispatchScheduler ignored start call. dispatch cycle in progress."));
  EXPECT_EQ(sent(), 2u);
  h.queue->advance(5);  // the answers arrive and the cycle ends
  EXPECT_EQ(scheduler->state(), TAGDispatchScheduler::kDelayed);
}

// Reachable alone gives 3, and adding the WWAN flag gives 4. A required connection brings it back
// to 2, unless it comes up by itself on traffic; on demand does not help when intervention is
// required too.
TEST(TAGNetReachabilityTest, StatusFromFlags) {
  using namespace platform::network;
  struct Case {
    ReachabilityFlags flags;
    unsigned status;
  };
  const Case cases[] = {
      {0, 2},
      {kReachabilityFlagsReachable, 3},
      {kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN, 4},
      {kReachabilityFlagsReachable | kReachabilityFlagsConnectionRequired, 2},
      {kReachabilityFlagsReachable | kReachabilityFlagsConnectionRequired | kReachabilityFlagsConnectionOnTraffic, 3},
      {kReachabilityFlagsReachable | kReachabilityFlagsConnectionRequired | kReachabilityFlagsConnectionOnDemand |
           kReachabilityFlagsInterventionRequired,
       2},
  };
  for (const Case& c : cases) EXPECT_EQ(TAGNetReachability::statusFromFlags(c.flags), c.status) << c.flags;
}

// The flags function returns 0, which maps to status 2, so that is the first report. Setting 2
// again is silent, and 3 is reported.
TEST(TAGNetReachabilityTest, ReportsOnlyChangesAndNothingAfterStop) {
  auto queue = std::make_shared<platform::dispatch::ManualExecutor>();
  std::vector<unsigned> reports;
  auto watcher = std::make_shared<TAGNetReachability>(
      "h.test", [&](unsigned s) { reports.push_back(s); }, queue,
      [](const std::string&) { return std::optional<platform::network::ReachabilityFlags>(0); });
  EXPECT_TRUE(watcher->start());
  // Refused because the watcher is already running; after stop() it can be started again.
  EXPECT_FALSE(watcher->start());
  queue->runUntilIdle();
  watcher->setReachabilityStatus(2);
  watcher->setReachabilityStatus(3);
  EXPECT_EQ(reports, (std::vector<unsigned>{2, 3}));
  watcher->stop();
  EXPECT_TRUE(watcher->start());
  // Stopped before the queue runs, so the report of the second start is dropped and the total
  // stays at 2.
  watcher->stop();
  queue->runUntilIdle();
  EXPECT_EQ(reports.size(), 2u);
}

TEST_F(DispatchSchedulerTest, ABackgroundTaskWhoseTimeRunsOutIsEndedAndTheCycleGoesOn) {
  // Keeps the handler the scheduler passes in, so that the test can play the system calling it
  // when the time is up.
  std::function<void()> expiration;
  h.environment.beginBackgroundTask = [&](std::function<void()> handler) {
    expiration = std::move(handler);
    return platform::uikit::BackgroundTaskIdentifier{7};
  };
  makeScheduler();
  h.http->setDefault(answer(200, 30));
  queueHits(1);
  scheduler->start();
  h.queue->runUntilIdle();
  ASSERT_TRUE(expiration);
  // Runs out while the request is still open. The task must be ended at once, but the answer that
  // comes 30 seconds later still deletes its hit.
  expiration();
  h.queue->runUntilIdle();
  EXPECT_EQ(h.tasksEnded, 1);
  h.queue->advance(30);
  EXPECT_EQ(h.tasksEnded, 1);  // not ended a second time
  EXPECT_TRUE(stored().empty());
}

TEST(StandardEnvironmentTest, BackgroundTasksAreKeptOnTheMainThread) {
  platform::testing::TempSandbox home;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  auto environment = TAGEnvironment::standard();
  auto& application = platform::uikit::Application::sharedApplication();
  // The application object is shared by the whole process, so the counts below are compared with
  // this value and not with zero.
  const std::size_t before = application.backgroundTaskCount();

  auto first = environment.beginBackgroundTask([] {});
  auto second = environment.beginBackgroundTask([] {});
  // The identifiers are handed out and differ before the main thread has made either task, so a
  // caller can use one at once.
  EXPECT_NE(first, second);
  EXPECT_EQ(application.backgroundTaskCount(), before);  // not yet: the main thread makes them
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(application.backgroundTaskCount(), before + 2);
  environment.endBackgroundTask(first);
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(application.backgroundTaskCount(), before + 1);

  // Time runs out: the task is ended once and the scheduler told.
  platform::testing::LogCapture log;
  int expired = 0;
  environment.beginBackgroundTask([&] { ++expired; });
  platform::dispatch::runUntilIdle();
  // Two tasks are open here, the second and the one just begun. Both expire, but only the latter's
  // handler counts.
  application.expireBackgroundTasks();
  // Its task has already expired. Ending it late must pass quietly, without the message checked
  // for at the end.
  environment.endBackgroundTask(second);
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(expired, 1);
  EXPECT_EQ(application.backgroundTaskCount(), before);
  EXPECT_FALSE(log.contains("Can't end background task"));
}

}  // namespace
