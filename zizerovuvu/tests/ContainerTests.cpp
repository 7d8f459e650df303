// A container's load state machine and the manager around it: events held
// while loading and replayed after "tagm.load", forwarded after a failed
// load, the interceptor and listener with their origins, and the launch wait.

#include <gtest/gtest.h>

#include "measurement/storage/VAZRuntimeClasses.h"
#include "platform/testing/LogCapture.h"
#include "zizerovuvu/TAGLogger.h"
#include "zizerovuvu/ZIZErovuvu.h"
#include "zizerovuvu/tests/support/TagManagerTestSupport.h"

using namespace zizerovuvu;
using platform::Dictionary;
using platform::Value;

namespace {

// Logs every event it sees as "seen <name> <origin-free parameters>" and
// keeps events named "secret" from the engine.
const char* kRecordingScript = R"JS(
(function () {
  var instr;
  return {
    initializeRuntime: function (i) { instr = i; },
    emitEvent: function (name, parameters, ms) {
      instr.log('e', 'seen ' + name + (parameters ? ' ' + JSON.stringify(parameters) : ''));
      return {dispatch: false, preventDefault: name === 'secret'};
    }
  };
})();
)JS";

// No tags at all, so a load with this data succeeds and whatever a test sees comes from the
// recording script alone.
const char* kContainer = R"({"tags": []})";

// Rebuilds the list of events the script saw from the captured log, in log order. A line holding
// "error: seen purchase {"value":3}" yields "purchase {"value":3}"; lines without the marker are
// skipped. The tests compare the whole list, so one event too many or in the wrong place fails
// them.
std::vector<std::string> seen(const platform::testing::LogCapture& log) {
  std::vector<std::string> names;
  const std::string marker = "error: seen ";
  for (const auto& line : log.lines()) {
    auto at = line.find(marker);
    if (at != std::string::npos) names.push_back(line.substr(at + marker.size()));
  }
  return names;
}

// Store, scheduler and container share the harness's manual queue and clock. Queued work runs only
// when a test drains the queue, which lets a test place an event between two steps of a load.
struct ContainerTest : ::testing::Test {
  ContainerTest() {
    h.writeBundleFile("ZizErovuvuResources.bundle/TAGRuntime.js.dat", kRecordingScript);
    store = TAGHitStore::create(h.queue, h.sandbox.sandbox().library(), h.clock, &h.center);
    scheduler = TAGDispatchScheduler::create(h.queue, store, h.environment);
    container = std::make_shared<TAGContainer>("TAGM-1", store, scheduler, h.environment);
    // Drains what the creation calls queued, so that each test begins with an idle queue.
    h.queue->runUntilIdle();
  }
  // The last argument marks the event as intercepted: the engine has not logged it, so the
  // container has to hand it back. The origin is already the augmented one.
  TAGPendingEvent intercepted(const std::string& name) {
    return TAGPendingEvent(name, "app+tagm", std::nullopt, h.clock->now(), true);
  }
  // With false as the last argument the event was only listened to. The engine has it already, and
  // the tests expect that it is never handed back.
  TAGPendingEvent listened(const std::string& name) {
    return TAGPendingEvent(name, "auto+tagm", std::nullopt, h.clock->now(), false);
  }

  // Declared first and therefore destroyed last: the store was given a raw pointer to h.center,
  // and all three objects below use the harness's queue.
  fixtures::Harness h;
  std::shared_ptr<TAGHitStore> store;
  std::shared_ptr<TAGDispatchScheduler> scheduler;
  std::shared_ptr<TAGContainer> container;
};

// "first" comes before load() is even called, the other two while the load is pending. All three
// must wait, and the script must see "tagm.load" before them.
TEST_F(ContainerTest, EventsDuringLoadingAreReplayedAfterTheLoadEventInOrder) {
  h.writeBundleFile("container/TAGM-1.json", kContainer);
  h.reachable = false;
  platform::testing::LogCapture log;
  container->processEvent(intercepted("first"));
  container->load();
  container->processEvent(intercepted("second"));
  container->processEvent(listened("third"));
  h.queue->runUntilIdle();
  EXPECT_EQ(container->loadState(), TAGContainer::kReady);
  EXPECT_EQ(seen(log), (std::vector<std::string>{"tagm.load", "first", "second", "third"}));
  // The fixture only creates the scheduler and never starts it, so any other state shows that
  // loading the container did.
  EXPECT_NE(scheduler->state(), TAGDispatchScheduler::kNotStarted);

  // In the ready state events are evaluated without being held. "secret" still reaches the script,
  // as the last log entry shows, but its preventDefault answer keeps it out of the forwarded list.
  container->processEvent(intercepted("after"));
  container->processEvent(intercepted("secret"));
  h.queue->runUntilIdle();
  EXPECT_EQ(seen(log).back(), "secret");
  // Intercepted events go back to the engine unless the script kept them.
  std::vector<std::string> forwarded;
  // Joining name and origin checks both at once. "third" is missing from the expected list because
  // it was a listened event.
  for (const auto& e : h.analytics->loggedEvents()) forwarded.push_back(e.name + "@" + e.origin);
  EXPECT_EQ(forwarded, (std::vector<std::string>{"first@app+tagm", "second@app+tagm", "after@app+tagm"}));
}

TEST_F(ContainerTest, EventsThatArriveWhileStoredOnesAreReadAreHeldAndComeLast) {
  platform::testing::LogCapture log;
  container->processEvent(intercepted("stored"));
  // Lets the event settle in the store before the container data arrives; it must come from there
  // and not from memory.
  h.queue->runUntilIdle();
  // Hands the data over directly, without load() or a download. The stored events are read through
  // the queue, which has not run yet, so "held" on the next line falls into exactly that gap.
  container->handleLoadOfContainerData(std::string(kContainer), std::nullopt);
  container->processEvent(intercepted("held"));
  h.queue->runUntilIdle();
  EXPECT_EQ(seen(log), (std::vector<std::string>{"tagm.load", "stored", "held"}));
  // The stored events were deleted after the replay.
  std::optional<std::vector<TAGPendingEvent>> left;
  // The callback comes through the queue. The optional tells "never called" from "called with no
  // events", which a plain vector could not.
  store->fetchPendingEventsToCallback([&](auto events) { left = std::move(events); });
  h.queue->runUntilIdle();
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

// The events go into the store without passing through this container, as if an earlier process
// had left them. One is 60 seconds old and is replayed with its parameters; the other is 31 days
// old, 2,678,400 seconds, and must be dropped.
TEST_F(ContainerTest, EventsStoredByAnEarlierRunAreEvaluatedAtTheNextLoad) {
  store->addPendingEvent(TAGPendingEvent("from last run", "app+tagm", Dictionary{{"n", Value(1)}}, h.clock->now() - 60, true));
  store->addPendingEvent(TAGPendingEvent("too old", "app+tagm", std::nullopt, h.clock->now() - 31 * 86400.0, true));
  h.queue->runUntilIdle();
  platform::testing::LogCapture log;
  container->handleLoadOfContainerData(std::string(kContainer), std::nullopt);
  h.queue->runUntilIdle();
  EXPECT_EQ(seen(log), (std::vector<std::string>{"tagm.load", "from last run {\"n\":1}"}));
}

TEST_F(ContainerTest, AfterAFailedLoadInterceptedEventsGoBackToTheEngineOnce) {
  platform::testing::LogCapture log;
  // Every request fails and no container file is written to the bundle, so the load has no source
  // left.
  h.http->setDefault(fixtures::answer(404));
  container->processEvent(intercepted("stored"));
  container->processEvent(listened("seen-by-listener"));
  container->load();
  h.queue->runUntilIdle();
  EXPECT_EQ(container->loadState(), TAGContainer::kFailed);
  EXPECT_TRUE(log.contains("Loading container failed: No container resources found"));

  // Once the load has failed nothing is held any more: an intercepted event goes on to the engine,
  // a listened one is dropped.
  container->processEvent(intercepted("later"));
  container->processEvent(listened("later-listener"));
  h.queue->runUntilIdle();
  std::vector<std::string> forwarded;
  for (const auto& e : h.analytics->loggedEvents()) {
    forwarded.push_back(e.name + "@" + e.origin);
    // Without this flag the engine would offer the event to the interceptor again, and it would go
    // round in a circle.
    EXPECT_TRUE(e.ignoreInterceptor);
    EXPECT_TRUE(e.ignoreEnabled);
    EXPECT_TRUE(e.isPublic);
  }
  EXPECT_EQ(forwarded, (std::vector<std::string>{"stored@app+tagm", "later@app+tagm"}));
  // Not even "tagm.load" was run, since there is no container to run it in.
  EXPECT_TRUE(seen(log).empty());
}

// Both calls come before the queue runs, so the second meets a load that is still pending. A
// second load would show as a second request.
TEST_F(ContainerTest, LoadingTwiceStartsOneLoad) {
  h.http->setDefault(fixtures::answer(404));
  container->load();
  container->load();
  h.queue->runUntilIdle();
  EXPECT_EQ(h.http->requests().size(), 1u);
}

// The array under "items" is left out and logged, while the other three values survive. One
// unsupported parameter therefore costs neither the event nor its neighbours.
TEST(PendingEventTest, EngineParametersKeepStringsAndNumbersOnly) {
  platform::testing::LogCapture log;
  measurement::VAZValueItem parameters;
  parameters.emplace("s", measurement::VAZValue(std::string("x")));
  parameters.emplace("d", measurement::VAZValue(1.5));
  parameters.emplace("i", measurement::VAZValue(std::int64_t{4}));
  parameters.emplace("items", measurement::VAZValue(measurement::VAZValueArray{}));
  auto event = TAGPendingEvent::fromEngineParameters("e", "app+tagm", parameters, 1, false);
  EXPECT_EQ(event.parameters(), (Dictionary{{"s", Value("x")}, {"d", Value(1.5)}, {"i", Value(4)}}));
  EXPECT_TRUE(log.contains("Unsupported parameter type"));
}

// The launch signal, the preview links and the log level belong to the process, not to a manager.
// They are reset here and in the destructor so that no test depends on the order in which the
// tests run.
struct ManagerTest : ::testing::Test {
  ManagerTest() {
    ZIZErovuvu::resetLaunchSignalForTesting();
    h.writeBundleFile("ZizErovuvuResources.bundle/TAGRuntime.js.dat", kRecordingScript);
  }
  ~ManagerTest() override {
    ZIZErovuvu::resetLaunchSignalForTesting();
    TAGContainerLoader::clearPreviewsForTesting();
    TAGLogger::setLogLevel(1);
  }
  // Drains the queue before returning, so the default container's load is over when a test goes
  // on. Unless the launch was signalled first, a call with a default container blocks for the real
  // launch wait.
  std::shared_ptr<ZIZErovuvu> start() {
    auto manager = ZIZErovuvu::create(h.environment);
    manager->maybeLoadDefaultContainer();
    h.queue->runUntilIdle();
    return manager;
  }
  fixtures::Harness h;
};

// No container file is written here. The engine must then behave as if there were no tag manager:
// the event is logged at once and keeps the plain origin "app".
TEST_F(ManagerTest, WithoutADefaultContainerNothingIsHookedIn) {
  platform::testing::LogCapture log;
  auto manager = start();
  EXPECT_FALSE(h.analytics->interceptor);
  EXPECT_TRUE(h.analytics->listeners.empty());
  EXPECT_EQ(log.count("No default container found."), 1u);
  h.analytics->logAppEvent("purchase", Dictionary{}, 1);
  ASSERT_EQ(h.analytics->loggedEvents().size(), 1u);
  EXPECT_EQ(h.analytics->loggedEvents()[0].origin, "app");
}

TEST_F(ManagerTest, InterceptedAndListenedEventsReachTheContainerWithTheirOrigins) {
  h.writeBundleFile("container/TAGM-DEMO.json", kContainer);
  ZIZErovuvu::signalLaunch();
  platform::testing::LogCapture log;
  auto manager = start();
  ASSERT_TRUE(h.analytics->interceptor);
  ASSERT_EQ(h.analytics->listeners.size(), 1u);
  EXPECT_EQ(manager->containers().count("TAGM-DEMO"), 1u);

  h.analytics->logAppEvent("purchase", Dictionary{{"value", Value(3)}}, 100);
  // Arrives through the listener, so the script sees it but it is not logged back; that leaves one
  // logged event below. Its empty parameters print as "{}" because an empty object counts as true
  // in the script, whereas events without parameters print the name alone.
  h.analytics->notifyListeners({"auto", "session_start", {}, 101});
  // What the tag manager logged back comes round through the listener: skipped.
  h.analytics->notifyListeners({"app+tagm", "purchase", {}, 100});
  h.queue->runUntilIdle();
  EXPECT_EQ(seen(log), (std::vector<std::string>{"tagm.load", "purchase {\"value\":3}", "session_start {}"}));
  auto logged = h.analytics->loggedEvents();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].origin, "app+tagm");
  EXPECT_EQ(logged[0].name, "purchase");
  EXPECT_FALSE(log.contains("application launch wait timed out"));
}

TEST_F(ManagerTest, TheFirstLoadWaitsForLaunchingAtMostHalfASecond) {
  h.writeBundleFile("container/TAGM-DEMO.json", kContainer);
  TAGLogger::setLogLevel(2);
  platform::testing::LogCapture log;
  // Real time is measured because the wait blocks the calling thread, which the harness's manual
  // clock would not show.
  auto began = std::chrono::steady_clock::now();
  start();
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_TRUE(log.contains("application launch wait timed out"));
  // The lower bound leaves a margin of 0.05 seconds under the half second. There is no upper
  // bound, so a slow machine does not fail the test.
  EXPECT_GE(waited, 0.45);
}

TEST_F(ManagerTest, TheLaunchNotificationReadsAPreviewLinkAndReleasesTheWait) {
  h.writeBundleFile("container/TAGM-DEMO.json", kContainer);
  auto observer = ZIZErovuvu::subscribeToAppNotifications(h.center);
  h.center.postNotification(
      "UIApplicationDidFinishLaunchingNotification", nullptr,
      Value(Dictionary{{"UIApplicationLaunchOptionsURLKey",
                        Value("zizerovuvu.c.demo://preview?id=TAGM-DEMO&tagm_auth=a&tagm_preview=p")}}));
  // The query is kept under the container named by its id parameter, without the scheme and host
  // in front of it.
  EXPECT_EQ(TAGContainerLoader::previewQuery("TAGM-DEMO"), "id=TAGM-DEMO&tagm_auth=a&tagm_preview=p");
  platform::testing::LogCapture log;
  start();
  // This test never calls signalLaunch() itself, so only the notification can have ended the wait.
  EXPECT_FALSE(log.contains("application launch wait timed out"));
  ASSERT_FALSE(h.http->requests().empty());
  EXPECT_NE(h.http->requests()[0].url.find("tagm_preview=p"), std::string::npos);
}

TEST_F(ManagerTest, ASecondLoadOfTheSameContainerIsIgnored) {
  h.writeBundleFile("container/TAGM-DEMO.json", kContainer);
  ZIZErovuvu::signalLaunch();
  auto manager = start();
  // Created after the first load, so the capture holds only what the second attempt logs.
  platform::testing::LogCapture log;
  manager->loadContainer("TAGM-DEMO");
  h.queue->runUntilIdle();
  EXPECT_TRUE(log.contains("Attempted to load an already loaded container: TAGM-DEMO ignored"));
  EXPECT_EQ(manager->containers().size(), 1u);
}

TEST_F(ManagerTest, OriginsAndTheEnginesHook) {
  EXPECT_EQ(ZIZErovuvu::augmentedOriginFromOrigin(std::string("app")), "app+tagm");
  // A missing origin stays missing; it does not turn into a bare "+tagm".
  EXPECT_EQ(ZIZErovuvu::augmentedOriginFromOrigin(std::nullopt), std::nullopt);
  // Registers the class and its operation by name, which is how the engine can find the tag
  // manager without linking to it.
  ZIZErovuvu::load();
  EXPECT_TRUE(measurement::VAZRuntimeClasses::isPresent("ZIZErovuvu"));
  EXPECT_TRUE(measurement::VAZRuntimeClasses::respondsToOperation("ZIZErovuvu", "initializeSharedInstance"));
  EXPECT_FALSE(measurement::VAZRuntimeClasses::respondsToOperation("ZIZErovuvu", "other"));
}

TEST(RuntimeClassOperations, AreFoundByNameAndLeaveWithTheirClass) {
  using measurement::VAZRuntimeClasses;
  int calls = 0;
  EXPECT_FALSE(VAZRuntimeClasses::performClassOperation("TAGProbeClass", "run"));
  // Registering an operation makes its class present too, with no separate registerClass call.
  VAZRuntimeClasses::registerClassOperation("TAGProbeClass", "run", [&] { ++calls; });
  EXPECT_TRUE(VAZRuntimeClasses::isPresent("TAGProbeClass"));
  EXPECT_TRUE(VAZRuntimeClasses::performClassOperation("TAGProbeClass", "run"));
  EXPECT_FALSE(VAZRuntimeClasses::performClassOperation("TAGProbeClass", "walk"));
  EXPECT_EQ(calls, 1);
  VAZRuntimeClasses::unregisterClass("TAGProbeClass");
  EXPECT_FALSE(VAZRuntimeClasses::respondsToOperation("TAGProbeClass", "run"));
  // The bare name comes back without its old operations. A leftover one would raise the count
  // checked at the end.
  VAZRuntimeClasses::registerClass("TAGProbeClass");
  EXPECT_FALSE(VAZRuntimeClasses::performClassOperation("TAGProbeClass", "run"));
  // The registry outlives this test, so the probe name is removed again.
  VAZRuntimeClasses::unregisterClass("TAGProbeClass");
  EXPECT_EQ(calls, 1);
}

}  // namespace
