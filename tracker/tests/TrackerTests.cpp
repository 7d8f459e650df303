// The facade, trackers and their model, usage sequences, the campaign hit
// and the uncaught-exception handler.

#include <gtest/gtest.h>

#include "platform/dispatch/SerialQueue.h"
#include "platform/testing/LogCapture.h"
#include "tracker/TRK.h"
#include "tracker/TRKDictionaryBuilder.h"
#include "tracker/TRKFields.h"
#include "tracker/TRKTrackedViewController.h"
#include "tracker/TRKTrackerImpl.h"
#include "tracker/TRKUncaughtExceptionHandler.h"
#include "tracker/TRKUsageTracker.h"
#include "tracker/tests/support/TrackerTestSupport.h"

using namespace tracker;
using platform::Value;

namespace {

// Sends hits through a TRK facade built on the test harness, then reads the stored records back
// and compares their parameters. The fixtures let queued work finish before each read, because a
// hit is built on the tracker thread after send has returned. The usage sequence, the shared
// logger, the advertising-id provider and the terminate handler belong to the whole process, so
// one test can change what the next one sees. The campaign tests put a scripted attribution client
// into the environment before the facade is made, and the exception test calls the handler
// directly and looks at the HTTP request it caused.
std::string param(const TRKHitRecord& hit, const char* name) {
  auto it = hit.parameters.find(name);
  return it != hit.parameters.end() && it->second.isString() ? *it->second.asString() : "<none>";
}

struct TrackerTest : ::testing::Test {
  TrackerTest() {
    h.http->setDefault({200, {}, {}, std::nullopt, 0});
    facade = TRK::create(h.environment);
    facade->setDispatchInterval(0);
    h.settle();
    // Reading the sequence also empties it. This drops the codes left by earlier tests and by the
    // setup calls above, so a test sees only its own.
    TRKUsageTracker::getUsageSequence();
  }
  ~TrackerTest() override {
    // Provider and logger are static and outlive the fixture. A fresh logger also undoes the log
    // level that some tests change.
    TRKTrackerModel::setAdvertisingIdProvider(nullptr);
    TRKLogging::setSharedLogger(std::make_shared<TRKDefaultLogger>());
  }
  std::vector<TRKHitRecord> stored() {
    h.settle();
    // A limit of 0 means no limit: the rate limiter test gets 63 hits back through this call.
    return facade->dispatcher()->dataStore()->fetchHitsWithLimit(0);
  }

  // Declared before the facade, so it is destroyed after it. The facade is built from this
  // harness's environment.
  tracker::testing::Harness h;
  std::shared_ptr<TRK> facade;
};

// Lets a test change the advertising id between two hits. The tracking flag stays true, which a
// hit reports as "&ate" 1.
class SettableAdvertisingId : public TRKAdvertisingIdProvider {
 public:
  std::optional<std::string> retrieveId() override { return id; }
  bool retrieveTrackingFlag() override { return true; }
  std::optional<std::string> id;
};

TEST_F(TrackerTest, TrackersByTrimmedNameAndTheDefaultTracker) {
  auto main = facade->trackerWithName("  main\n", "UA-1");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->name(), "main");
  // An existing name wins over the tracking id passed with it: the same tracker comes back and
  // keeps UA-1.
  EXPECT_EQ(facade->trackerWithName("main", "UA-2"), main);
  EXPECT_EQ(main->get("&tid"), "UA-1");
  // A name that is blank after trimming counts as no name at all, so no tracker is made.
  EXPECT_EQ(facade->trackerWithName("  \n", "UA-3"), nullptr);
  EXPECT_EQ(facade->trackerWithName(std::nullopt, "UA-3"), nullptr);

  auto second = facade->trackerWithTrackingId("UA-2");
  // The first tracker made became the default, and making a second one does not replace it.
  EXPECT_EQ(facade->defaultTracker(), main);
  facade->removeTrackerByName(" main");  // not trimmed: nothing found
  EXPECT_EQ(facade->defaultTracker(), main);
  facade->removeTrackerByName("main");
  // Removing the default does not promote the tracker that is left. The place stays empty until
  // the next tracker is made, which then takes it.
  EXPECT_EQ(facade->defaultTracker(), nullptr);
  auto third = facade->trackerWithTrackingId("UA-3");
  EXPECT_EQ(facade->defaultTracker(), third);
  facade->setDefaultTracker(second);
  EXPECT_EQ(facade->defaultTracker(), second);
  EXPECT_NE(facade->trackerWithName("main", "UA-9"), main);  // removed: made anew
}

// The nine characters after the dot stand for the nine calls from the logger swap onwards, in call
// order. Setting the logger already in place adds nothing, nor does reading it with logger().
TEST_F(TrackerTest, UsageCodesOfTheFacade) {
  facade->setLogger(facade->logger());  // the same logger: no code
  facade->setLogger(std::make_shared<TRKDefaultLogger>());
  facade->optOut();
  facade->setOptOut(false);
  facade->dryRun();
  facade->setDryRun(false);
  facade->setDispatchInterval(0);
  facade->dispatch();
  facade->defaultTracker();
  facade->trackUncaughtExceptions();
  EXPECT_EQ(TRKUsageTracker::getUsageSequence(), ".4rq32tsof");
}

TEST_F(TrackerTest, HitCarriesTheUsageSequenceOfItsCalls) {
  auto tracker = facade->trackerWithTrackingId("UA-1");
  tracker->send(TRKDictionaryBuilder::createScreenView().build());
  tracker->send(TRKDictionaryBuilder::createEventWithCategory("c", "a", std::nullopt, std::nullopt).build());
  tracker->send({{"&t", Value("event")}});
  auto hits = stored();
  ASSERT_EQ(hits.size(), 3u);
  // A hit takes the codes gathered since the previous hit and clears them. Here these are making
  // the tracker, building the screen view and sending, one character for each.
  EXPECT_EQ(param(hits[0], "&_u"), ".n9L");
  EXPECT_EQ(param(hits[1], "&_u"), ".yL");
  // This hit was written as a plain dictionary, so no builder code comes before the one for send.
  EXPECT_EQ(param(hits[2], "&_u"), ".L");
}

TEST_F(TrackerTest, HitHasDefaultComputedAndForcedParameters) {
  auto tracker = facade->trackerWithTrackingId("UA-1");
  tracker->set("&cd", "Home");
  tracker->set("&cid", std::nullopt);  // hides the stored client id from get
  EXPECT_EQ(tracker->get("&cid"), std::nullopt);
  // Never set by the test: get also answers for values the model works out itself.
  EXPECT_EQ(tracker->get("&dm"), "x86_64");
  tracker->send({{"&t", Value("screenview")}, {"&v", Value("9")}});
  auto hits = stored();
  ASSERT_EQ(hits.size(), 1u);
  const auto& hit = hits[0];
  EXPECT_EQ(param(hit, "&cid"), facade->clientId());  // put back when building
  EXPECT_EQ(param(hit, "&tid"), "UA-1");
  EXPECT_EQ(param(hit, "&cd"), "Home");
  EXPECT_EQ(param(hit, "&ul"), "en-us");
  EXPECT_EQ(param(hit, "&sr"), "1920x1080");
  EXPECT_EQ(param(hit, "&dm"), "x86_64");
  EXPECT_EQ(param(hit, "&ds"), "app");
  // The count of client id changes, still zero here. The advertising id test below raises it to 1.
  EXPECT_EQ(param(hit, "&_crc"), "0");
  EXPECT_EQ(param(hit, "&_v"), "mi3.2.1");
  EXPECT_EQ(param(hit, "&v"), "1");  // forced over the hit's own value
  EXPECT_EQ(param(hit, "&_s"), "0");
  // This key has no leading ampersand, unlike the others checked here.
  EXPECT_EQ(param(hit, "gaiVersion"), "3.21");
  EXPECT_EQ(hit.parameters.count("&idfa"), 0u);  // no advertising-id source
  EXPECT_EQ(hit.parameters.count("&ate"), 0u);
  // The value differs from run to run, so only its presence is checked.
  EXPECT_NE(param(hit, "&z"), "<none>");
}

TEST_F(TrackerTest, RateLimiterAllowsABurstOfSixtyThenOneHitEveryTwoSeconds) {
  platform::testing::LogCapture capture;
  facade->logger()->setLogLevel(kTRKLogLevelInfo);
  auto tracker = facade->trackerWithTrackingId("UA-1");
  // The clock stands still during the loop, so no allowance comes back: 60 events pass, and the
  // 61st is dropped and logged once.
  for (int i = 0; i < 61; ++i) tracker->send({{"&t", Value("event")}});
  EXPECT_EQ(stored().size(), 60u);
  EXPECT_EQ(capture.count("Excessive tracking detected and throttled."), 1u);
  // The allowance is used up at this point, yet both commerce hits are stored, giving 60 + 2 = 62.
  tracker->send({{"&t", Value("transaction")}});
  tracker->send({{"&t", Value("item")}});
  EXPECT_EQ(stored().size(), 62u);  // never throttled
  // Two seconds earn back exactly one hit. Of the two events that follow, the first is stored and
  // the second dropped: 62 + 1 = 63.
  h.clock->advance(2.0);
  tracker->send({{"&t", Value("event")}});
  tracker->send({{"&t", Value("event")}});
  EXPECT_EQ(stored().size(), 63u);
}

// The ad hit id "&a" and the cache buster "&z" are shared by the trackers of a facade, so the
// second tracker carries on from the numbers of the first.
TEST_F(TrackerTest, ScreenViewsAdvanceTheAdHitIdAndCacheBustersCount) {
  auto first = facade->trackerWithTrackingId("UA-1");
  auto second = facade->trackerWithTrackingId("UA-2");
  // Hits are built on the tracker thread: let each be built before the next send.
  first->send({{"&t", Value("screenview")}});
  h.settle();
  first->send({{"&t", Value("event")}});
  h.settle();
  second->send({});  // no type anywhere: counts as a screen view
  h.settle();
  second->send({{"&t", Value("appview")}});
  auto hits = stored();
  ASSERT_EQ(hits.size(), 4u);
  auto number = [&](std::size_t i, const char* name) { return std::stoull(param(hits[i], name)); };
  // An event belongs to the screen view before it and so repeats its id.
  EXPECT_EQ(number(1, "&a"), number(0, "&a"));
  // The id stays between 1 and 2147483647. From 41 it goes to 42, and from 2147483647 the
  // remainder is 0, so it wraps to 1 and never becomes 0.
  EXPECT_EQ(number(2, "&a"), number(1, "&a") % 2147483647 + 1);
  EXPECT_EQ(number(3, "&a"), number(2, "&a") % 2147483647 + 1);
  for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_EQ(number(i, "&z"), number(i - 1, "&z") + 1);
}

TEST_F(TrackerTest, ChangedAdvertisingIdGivesANewClientIdAndRaisesTheChangeCount) {
  auto advertising = std::make_shared<SettableAdvertisingId>();
  TRKTrackerModel::setAdvertisingIdProvider(advertising);
  auto tracker = facade->trackerWithTrackingId("UA-1");
  tracker->setAllowIDFACollection(true);
  advertising->id = "AAAA";
  tracker->send({{"&t", Value("event")}});
  // The advertising id is read while the hit is built on the tracker thread. Without this wait the
  // first hit could already pick up BBBB.
  h.settle();
  advertising->id = "BBBB";
  tracker->send({{"&t", Value("event")}});
  h.settle();
  tracker->setAllowIDFACollection(false);
  tracker->send({{"&t", Value("event")}});
  auto hits = stored();
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(param(hits[0], "&idfa"), "AAAA");
  EXPECT_EQ(param(hits[0], "&ate"), "1");
  EXPECT_EQ(param(hits[1], "&idfa"), "BBBB");
  // A new advertising id must not be tied to the old client id, so the client id is replaced along
  // with it. The first id ever seen is not a change, which is why the first hit still reports a
  // count of 0.
  EXPECT_NE(param(hits[1], "&cid"), param(hits[0], "&cid"));
  EXPECT_EQ(param(hits[1], "&_crc"), "1");
  EXPECT_EQ(param(hits[0], "&_crc"), "0");
  // Switching collection off keeps the current client id.
  EXPECT_EQ(param(hits[2], "&cid"), param(hits[1], "&cid"));
  // With collection off the key is still in the hit but holds null. That differs from having no
  // provider, where the key is absent.
  EXPECT_EQ(hits[2].parameters.count("&idfa"), 1u);
  EXPECT_TRUE(hits[2].parameters.at("&idfa").isNull());
}

TEST_F(TrackerTest, AdPersonalizationSwitchSetsNpa) {
  auto tracker = facade->trackerWithTrackingId("UA-1");
  tracker->setAllowAdPersonalizationSignals(false);
  EXPECT_EQ(tracker->get("&npa"), "1");
  tracker->setAllowAdPersonalizationSignals(true);
  // Allowing the signals removes the parameter instead of setting it to "0".
  EXPECT_EQ(tracker->get("&npa"), std::nullopt);
}

TEST(TRKFacade, WithoutAHitStoreThereAreNoTrackers) {
  tracker::testing::Harness h;
  // No folder can be created under /proc, so the hit store cannot be opened. The facade is still
  // returned and answers calls, but hands out null instead of trackers, and callers have to check
  // for that.
  h.environment.libraryDirectory = "/proc/no-such-folder";
  platform::testing::LogCapture capture;
  auto facade = TRK::create(h.environment);
  EXPECT_TRUE(capture.contains("Dispatcher initialization failed: "));
  EXPECT_EQ(facade->dispatchInterval(), 0);
  EXPECT_EQ(facade->trackerWithTrackingId("UA-1"), nullptr);
  EXPECT_TRUE(capture.contains("Cannot initiate dispatcher: "));
  EXPECT_TRUE(capture.contains("initialization failed: dispatcher is required."));
}

TEST(TRKFacade, FirstInitTimeStampIsWrittenOnce) {
  tracker::testing::Harness h;
  auto first = TRK::create(h.environment);
  auto stamp = h.environment.userDefaults->objectForKey(kTRKUserDefaultsFirstInitTimestamp);
  ASSERT_TRUE(stamp && stamp->isDate());
  EXPECT_EQ(stamp->asDate()->secondsSince1970, h.clock->now());
  // Both facades share the same user defaults. The second start, 5000 seconds later, finds the
  // stamp and leaves it alone. The campaign window is measured from this time, so rewriting it
  // would open the window again.
  h.clock->advance(5000);
  auto again = TRK::create(h.environment);
  EXPECT_EQ(h.environment.userDefaults->objectForKey(kTRKUserDefaultsFirstInitTimestamp), stamp);
}

class FakeAttribution : public TRKAttributionClient {
 public:
  explicit FakeAttribution(bool attributed) : attributed_(attributed) {}
  // Replies before it returns, in the nested form the campaign code reads: a version key holding a
  // dictionary with the attribution flag.
  void requestAttributionDetails(std::function<void(platform::Dictionary)> reply) override {
    ++asked;
    reply({{"Version3.1", Value(platform::Dictionary{{"iad-attribution", Value(attributed_)}})}});
  }
  int asked = 0;

 private:
  bool attributed_;
};

// Has no facade of its own, because a test may first need to write user defaults. start() puts the
// attribution client into the environment before it creates the facade from it.
struct CampaignTest : ::testing::Test {
  std::shared_ptr<TRK> start(bool attributed) {
    attribution = std::make_shared<FakeAttribution>(attributed);
    h.environment.attributionClient = attribution;
    auto facade = TRK::create(h.environment);
    facade->setDispatchInterval(0);
    h.settle();
    return facade;
  }
  std::vector<TRKHitRecord> stored(TRK& facade) {
    h.settle();
    return facade.dispatcher()->dataStore()->fetchHitsWithLimit(0);
  }
  std::size_t campaignHits(TRK& facade) {
    std::size_t count = 0;
    // Picks out campaign hits by their source, so the ordinary events in the same store are not
    // counted.
    for (const auto& hit : stored(facade)) count += param(hit, "&cs") == "iAd" ? 1 : 0;
    return count;
  }

  tracker::testing::Harness h;
  std::shared_ptr<FakeAttribution> attribution;
};

TEST_F(CampaignTest, SentOncePerTrackingIdWithinTheFirstDay) {
  auto facade = start(true);
  // The clock has not moved since start(), so this equals the time the facade recorded as its
  // first start.
  const double firstInit = h.clock->now();
  h.clock->advance(3600);
  auto tracker = facade->trackerWithTrackingId("UA-1");
  tracker->set("&uid", "user-7");
  tracker->send({{"&t", Value("event")}});
  tracker->send({{"&t", Value("event")}});
  auto hits = stored(*facade);
  // Two events were sent, and one campaign hit was added to them. The second send adds none, as
  // UA-1 already has its own.
  ASSERT_EQ(hits.size(), 3u);
  const TRKHitRecord& campaign = hits[0];  // stored with the first-init time
  EXPECT_EQ(campaign.timestamp.secondsSince1970, firstInit);
  EXPECT_EQ(param(campaign, "&t"), "data");
  EXPECT_EQ(param(campaign, "&cs"), "iAd");
  EXPECT_EQ(param(campaign, "&ni"), "1");
  EXPECT_EQ(param(campaign, "&tid"), "UA-1");
  // The user id set on the tracker is carried over into the campaign hit.
  EXPECT_EQ(param(campaign, "&uid"), "user-7");
  EXPECT_EQ(param(campaign, "&cid"), facade->clientId());
  EXPECT_EQ(attribution->asked, 1);  // the answer is kept in user defaults

  // A different tracking id gets its own campaign hit, which makes two.
  facade->trackerWithTrackingId("UA-2")->send({{"&t", Value("event")}});
  EXPECT_EQ(campaignHits(*facade), 2u);

  // Now 3600 + 86400 = 90000 seconds after the first start, so even a new tracking id gets no
  // campaign hit.
  h.clock->advance(86400);  // past the first day
  facade->trackerWithTrackingId("UA-3")->send({{"&t", Value("event")}});
  EXPECT_EQ(campaignHits(*facade), 2u);
}

TEST_F(CampaignTest, StoredNoMeansNoCampaignHitAndNoQuestion) {
  // A stored answer settles the matter: the client would say yes, but it is never asked.
  h.environment.userDefaults->setObject(Value(false), kTRKUserDefaultsCampaignInfoIAd);
  auto facade = start(true);
  facade->trackerWithTrackingId("UA-1")->send({{"&t", Value("event")}});
  EXPECT_EQ(campaignHits(*facade), 0u);
  EXPECT_EQ(attribution->asked, 0);
}

TEST_F(CampaignTest, NotAttributedMeansNoCampaignHit) {
  auto facade = start(false);
  facade->trackerWithTrackingId("UA-1")->send({{"&t", Value("event")}});
  facade->trackerWithTrackingId("UA-1")->send({{"&t", Value("event")}});
  EXPECT_EQ(campaignHits(*facade), 0u);
  // The refusal is kept as well, so the second send finds the stored false and does not ask again.
  EXPECT_EQ(attribution->asked, 1);
  EXPECT_EQ(h.environment.userDefaults->objectForKey(kTRKUserDefaultsCampaignInfoIAd), Value(false));
}

int previousHandlerCalls = 0;
// Returning is allowed here only because the tests reach it through a direct call. A handler that
// std::terminate itself runs must not return. The count is a global because a terminate handler is
// a plain function pointer and can carry no state.
void previousHandler() { ++previousHandlerCalls; }
void otherHandler() {}

TEST(TRKUncaughtException, ReportsOnceSendsTheHitAndChainsThePreviousHandler) {
  tracker::testing::Harness h;
  h.http->setDefault({200, {}, {}, std::nullopt, 0});
  // Gives the facade a serial queue in place of the harness's own thread, so the handler has to
  // see the queued work through before it returns.
  h.environment.thread = platform::dispatch::SerialQueue::create("TRKThread", h.clock);
  auto facade = TRK::create(h.environment);
  auto tracker = facade->trackerWithTrackingId("UA-1");

  std::set_terminate(&previousHandler);
  facade->setTrackUncaughtExceptions(true);
  // Enabling twice must not record the library's own handler as the previous one, or it would end
  // up chaining to itself.
  facade->setTrackUncaughtExceptions(true);  // twice: the first previous handler is kept
  EXPECT_TRUE(facade->trackUncaughtExceptions());

  platform::testing::LogCapture capture;
  // The parser skips the first two frames, so only crashHere from the third reaches the
  // description.
  TRKException exception{"std::out_of_range", "vector", {"0 a 0x1 x + 1", "1 a 0x1 y + 1", "2 app 0x1 crashHere + 4"}};
  TRKUncaughtExceptionHandler(exception);
  EXPECT_EQ(previousHandlerCalls, 1);
  ASSERT_EQ(h.http->requests().size(), 1u);  // dispatched before the handler returned
  const std::string url = h.http->requests()[0].url;
  EXPECT_NE(url.find("&t=exception&"), std::string::npos) << url;
  EXPECT_NE(url.find("&exf=1&"), std::string::npos) << url;
  // Decoded, the description is the exception name, a line with "Trace:" and the symbol. A colon
  // is sent as %3A and a line break as %0A.
  EXPECT_NE(url.find("exd=std%3A%3Aout_of_range%0ATrace%3A%0AcrashHere&"), std::string::npos) << url;

  TRKUncaughtExceptionHandler(exception);  // a second one only logs
  EXPECT_EQ(previousHandlerCalls, 1);
  EXPECT_TRUE(capture.contains("Bailing on multiple uncaught exceptions: std::out_of_range"));

  facade->setTrackUncaughtExceptions(false);
  EXPECT_EQ(std::get_terminate(), &previousHandler);
  facade->setTrackUncaughtExceptions(true);
  std::set_terminate(&otherHandler);
  // The previous handler is put back only while the library's own is still installed. Otherwise a
  // handler set later by someone else would be lost.
  facade->setTrackUncaughtExceptions(false);  // another handler in place: left alone
  EXPECT_EQ(std::get_terminate(), &otherHandler);
}

TEST_F(TrackerTest, TrackedViewControllerSendsAScreenViewWhenItAppears) {
  platform::testing::LogCapture capture;
  facade->logger()->setLogLevel(kTRKLogLevelInfo);
  auto tracker = facade->trackerWithTrackingId("UA-1");
  TRKTrackedViewController unnamed(facade);
  unnamed.viewDidAppear(false);
  EXPECT_TRUE(capture.contains("Tracked view controller missing view name."));
  // Without a screen name the controller logs and sends nothing.
  EXPECT_TRUE(stored().empty());

  TRKTrackedViewController controller(facade);  // no tracker set: the default one
  controller.setScreenName("Settings");
  controller.viewDidAppear(false);
  auto hits = stored();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(param(hits[0], "&t"), "screenview");
  EXPECT_EQ(param(hits[0], "&cd"), "Settings");
  // The n comes from making the tracker above and the o from looking up the default one. The
  // controller's own building and sending leave no trace.
  EXPECT_EQ(param(hits[0], "&_u"), ".no");  // reading the default tracker; no codes of its own
  EXPECT_EQ(tracker->get("&cd"), "Settings");  // kept for later hits
}

}  // namespace
