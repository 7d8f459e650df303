// The batching dispatcher: sampling, numbering, storage, batch choice,
// requests, answers, timers, opt-out and reachability.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "platform/dispatch/MainLoop.h"
#include "platform/network/ScriptedReachabilityMonitor.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"
#include "tracker/TRKBatchingDispatcher.h"
#include "tracker/TRKCompressionUtil.h"
#include "tracker/TRKFields.h"
#include "tracker/TRKHitUtil.h"
#include "tracker/tests/support/TrackerTestSupport.h"

using namespace tracker;
using platform::Value;

namespace {

std::string text(const platform::Data& data) { return std::string(data.begin(), data.end()); }

// Hits in a batch are separated by newlines with none after the last, so the count is newlines
// plus one: "a\nb" gives 2. An empty body gives 0 instead of 1, and a trailing newline would count
// as one more hit.
std::size_t lines(const std::string& body) {
  return body.empty() ? 0 : static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1;
}

// Completes every request with neither a response nor an error.
class NoAnswerHttpClient : public platform::network::HttpClient {
 public:
  std::string send(platform::network::HttpRequest request, std::shared_ptr<platform::dispatch::Executor> queue,
                   platform::network::HttpCompletion completion) override {
    requests.push_back(std::move(request));
    // The completion is posted to the caller's queue instead of being called inside send(), so
    // send() has returned its id before the answer is handled. The empty first and last arguments
    // are what makes this neither a response nor an error.
    queue->async([completion] { completion(std::nullopt, {}, std::nullopt); });
    return "none";
  }
  std::size_t inFlightCount() const override { return 0; }
  std::vector<platform::network::HttpRequest> requests;
};

// Shared setup: a scripted host that answers 200 unless a test enqueues something else, and a
// dispatcher over it whose timers are off. Answers given to enqueue() are used up first, one per
// request, and then the default applies again.
struct DispatcherTest : ::testing::Test {
  DispatcherTest() {
    h.http->setDefault({200, {}, {}, std::nullopt, 0});
    makeDispatcher();
  }

  // Also called by tests that need a second dispatcher over the same environment; they shut the
  // old one down first. It is a separate void function because ASSERT_TRUE returns from the
  // function it stands in, which a constructor does not allow. The four URLs differ, so a
  // request's URL alone tells whether it was secure and whether it was a batch.
  void makeDispatcher() {
    dispatcher = TRKBatchingDispatcher::dispatcher(h.environment);
    ASSERT_TRUE(dispatcher);
    dispatcher->httpURL = "http://h/collect";
    dispatcher->httpsURL = "https://h/collect";
    dispatcher->httpBatchURL = "http://h/batch";
    dispatcher->httpsBatchURL = "https://h/batch";
    dispatcher->setDispatchInterval(0);  // timers only where a test wants them
  }

  // A small hit of the given type at the given time (seconds before now).
  void store(const std::string& type, double secondsAgo = 0, platform::Dictionary extra = {}) {
    platform::Dictionary hit = {{"&t", Value(type)}, {"&cid", Value("cid-1")}};
    // Extra parameters are applied over the defaults, so a test can replace "&t" or "&cid". The
    // timestamp is written afterwards and cannot be overridden this way; use secondsAgo for that.
    for (auto& [k, v] : extra) hit[k] = v;
    hit["timestamp"] = Value(platform::Date{h.clock->now() - secondsAgo});
    dispatcher->queueDispatch(hit);
    // Settling here lets the caller read the store or start a dispatch right after store()
    // returns.
    h.settle();
  }

  // A limit of 0 means no limit. The hits come back oldest first, which the tests rely on when
  // they index into the result.
  std::vector<TRKHitRecord> stored() { return dispatcher->dataStore()->fetchHitsWithLimit(0); }
  void putInEarlierStore(const std::vector<std::pair<std::string, std::string>>& rows);

  // Runs one dispatch with a handler and returns its code. A dispatch with a handler sends a
  // single request and then reports, while plain dispatch() goes on until the store is empty;
  // tests that check what is left after one request need this one. The handler writes to a local
  // variable, so it has to run during settle(); if it does not run, -1 is returned.
  int dispatchNow() {
    int result = -1;
    dispatcher->dispatchWithCompletionHandler([&](int code) { result = code; });
    h.settle();
    return result;
  }

  // Declared before the dispatcher so that it is destroyed after it: the dispatcher works with the
  // clock, executor and HTTP client that the harness holds.
  tracker::testing::Harness h;
  std::shared_ptr<TRKBatchingDispatcher> dispatcher;
};

// A hit is kept when gaHash(cid) % 10000 is below the rate times 100. With a bucket of 4200, rate
// "42" gives 4200 and drops the hit, while "42.5" gives 4250 and keeps it. A rate that is not
// wholly a number keeps the hit, even "42x", whose leading digits alone would drop it.
TEST_F(DispatcherTest, SamplingKeepsAHitWhenItsHashIsBelowTheRate) {
  // A client id whose hash lands on a whole percent, to test the boundary.
  std::string cid;
  std::uint32_t bucket = 0;
  for (int i = 0; cid.empty(); ++i) {
    std::string candidate = "client-" + std::to_string(i);
    // This h is the hash and hides the fixture's harness of the same name until the end of the
    // loop body.
    std::uint32_t h = TRKHitUtil::gaHash(candidate) % 10000;
    // A multiple of 100 makes bucket / 100 exact, so the first case hits the boundary itself.
    // Leaving out 0 and 9900 keeps the derived rates between 1 and 98, apart from the fixed "0"
    // and "100" cases.
    if (h % 100 == 0 && h > 0 && h < 9900) {
      cid = candidate;
      bucket = h;
    }
  }
  struct Case {
    std::string rate;
    bool kept;
  } cases[] = {
      {std::to_string(bucket / 100), false},      // rate x 100 == hash: dropped
      {std::to_string(bucket / 100) + ".5", true},  // just above
      {"0", false},
      {"100", true},
      {"abc", true},  // not a number: kept
      {std::to_string(bucket / 100) + "x", true},
      {"", true},
  };
  for (const auto& c : cases) {
    // Each case must start from an empty store, since the check below counts whatever is stored.
    dispatcher->dataStore()->deleteAllHits();
    dispatcher->dataStore()->save();
    dispatcher->queueDispatch({{"&t", Value("event")}, {"&cid", Value(cid)}, {"&sf", Value(c.rate)}});
    h.settle();
    EXPECT_EQ(stored().size(), c.kept ? 1u : 0u) << "rate " << c.rate << " bucket " << bucket;
  }
}

// Hit numbers are counted separately for each tracking id, starting at 0: "UA-1" gets 0 and 1,
// "UA-2" starts again at 0, and a hit without "&tid" gets no number at all.
TEST_F(DispatcherTest, StoresHitTimeAndHitNumber) {
  store("event", 600, {{"&tid", Value("UA-1")}});
  store("event", 0, {{"&tid", Value("UA-1")}});
  store("event", 0, {{"&tid", Value("UA-2")}});
  store("event", 0);
  auto hits = stored();
  ASSERT_EQ(hits.size(), 4u);
  // Exact comparison of doubles works because the clock has not moved since store() computed the
  // same difference. The time belongs to the record and is taken out of the parameters, as the
  // next check shows.
  EXPECT_EQ(hits[0].timestamp.secondsSince1970, h.clock->now() - 600);
  EXPECT_EQ(hits[0].parameters.count("timestamp"), 0u);
  EXPECT_EQ(hits[0].parameters.at("&_s"), Value("0"));
  EXPECT_EQ(hits[1].parameters.at("&_s"), Value("1"));
  EXPECT_EQ(hits[2].parameters.at("&_s"), Value("0"));
  EXPECT_EQ(hits[3].parameters.count("&_s"), 0u);
}

TEST_F(DispatcherTest, TwentyFiveHitsGoAsAGzipBatchOfTwentyThenFive) {
  // Ages run from 25 seconds down to 1, so the hits are stored oldest first and no two share a
  // time.
  for (int i = 0; i < 25; ++i) store("event", 25 - i);
  // One call is enough for both requests: without a handler the dispatcher takes the next batch
  // after each good answer until nothing is left.
  dispatcher->dispatch();
  h.settle();
  auto requests = h.http->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://h/batch");
  }
  EXPECT_EQ(lines(text(*TRKCompressionUtil::inflate(requests[0].body))), 20u);
  EXPECT_EQ(lines(text(*TRKCompressionUtil::inflate(requests[1].body))), 5u);
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(dispatcher->hasHits());
}

TEST_F(DispatcherTest, StaleHitsAreDeletedUnsent) {
  store("old", 31 * 86400.0);
  // One second past the limit of 30 days: 30 * 86400 + 1 = 2592001 seconds. Together with the
  // 31-day hit it shows that nothing is sent and that the result is the same as for an empty
  // store.
  store("old", 30 * 86400.0 + 1);
  EXPECT_EQ(dispatchNow(), kTRKDispatchNoData);
  EXPECT_TRUE(h.http->requests().empty());
  EXPECT_TRUE(stored().empty());
}

TEST_F(DispatcherTest, SingleHitGoesAsGetBelow2000BytesAndAsPlainPostFrom2000) {
  // Encodes a hit just as store() would produce it, with n bytes in "&dl". It uses the current
  // time, so its result matches the sent payload only while the clock stands still.
  auto payloadFor = [&](std::size_t n) {
    return dispatcher->requestBuilder().parametersForHit(
        {{h.clock->now()}, {{"&t", Value("event")}, {"&cid", Value("cid-1")}, {"&dl", Value(std::string(n, 'a'))}}, ""});
  };
  // The payload length without the "&dl" value but with the field itself. Each 'a' is encoded as
  // one byte, so a value of payload - base bytes gives exactly the wanted total; the assertion in
  // the loop checks this.
  const std::size_t base = payloadFor(1).size() - 1;
  struct Case {
    std::size_t payload;
    const char* method;
    const char* url;
  } cases[] = {{1999, "GET", "https://h/collect?"}, {2000, "POST", "https://h/collect"}};
  for (const auto& c : cases) {
    ASSERT_EQ(payloadFor(c.payload - base).size(), c.payload);
    store("event", 0, {{"&dl", Value(std::string(c.payload - base, 'a'))}});
    EXPECT_EQ(dispatchNow(), kTRKDispatchGood);
    auto request = h.http->requests().back();
    EXPECT_EQ(request.method, c.method);
    // Only the start is compared, because a GET carries the payload after the '?'. For the POST
    // the payload is in the body, which is compared in full below.
    EXPECT_EQ(request.url.substr(0, std::string(c.url).size()), c.url);
    if (request.method == "POST") {
      EXPECT_EQ(text(request.body), payloadFor(c.payload - base));
      for (const auto& [name, value] : request.headers) EXPECT_NE(name, "Content-Encoding");
    }
  }
}

// A 404 to a batch is taken as the host refusing batches, not as a verdict on the hits: all three
// stay and batching is turned off. The next dispatch sends only the oldest hit, as a GET. Once the
// hour is over the remaining two go out as a batch again.
TEST_F(DispatcherTest, RefusedBatchSwitchesToSingleHitsForAnHour) {
  store("a", 3);
  store("b", 2);
  store("c", 1);
  // Only the first request gets the 404; the later ones fall back to the default 200.
  h.http->enqueue({404, {}, {}, std::nullopt, 0});
  EXPECT_EQ(dispatchNow(), kTRKDispatchError);
  EXPECT_EQ(stored().size(), 3u);
  EXPECT_TRUE(dispatcher->serverBatchingDisabled);

  EXPECT_EQ(dispatchNow(), kTRKDispatchGood);
  auto single = h.http->requests().back();
  EXPECT_EQ(single.method, "GET");
  EXPECT_EQ(single.url.rfind("https://h/collect?", 0), 0u) << single.url;
  // The '&' on both sides makes this match the whole value "a" and not a longer type that begins
  // with it.
  EXPECT_NE(single.url.find("&t=a&"), std::string::npos) << single.url;
  EXPECT_EQ(stored().size(), 2u);

  // One second more than the 3600 for which batching stays off.
  h.clock->advance(3601);
  EXPECT_EQ(dispatchNow(), kTRKDispatchGood);
  EXPECT_EQ(h.http->requests().back().url, "https://h/batch");
  EXPECT_TRUE(stored().empty());
}

// Each row gives the number of stored hits, the host's answer, the expected code and how many hits
// remain. A single hit is deleted even on 404 or 500, and the dispatch counts as good. A batch is
// deleted on 500 but kept on 502. A transport error keeps the hits in either form.
TEST_F(DispatcherTest, AnswersDecideWhetherHitsAreKept) {
  struct Case {
    const char* what;
    std::size_t hits;
    platform::network::ScriptedHttpClient::Answer answer;
    int result;
    std::size_t left;
  } cases[] = {
      {"single hit answered 500 is deleted", 1, {500, {}, {}, std::nullopt, 0}, kTRKDispatchGood, 0},
      {"single hit answered 404 is deleted", 1, {404, {}, {}, std::nullopt, 0}, kTRKDispatchGood, 0},
      {"batch answered 500 is deleted", 2, {500, {}, {}, std::nullopt, 0}, kTRKDispatchGood, 0},
      {"batch answered 502 is kept", 2, {502, {}, {}, std::nullopt, 0}, kTRKDispatchError, 2},
      {"server down keeps the hits", 2,
       {0, {}, {}, platform::Error{"platform.network", 3, "connection refused", {}}, 0}, kTRKDispatchError, 2},
      // A hit is answered with a status and next to nothing; a megabyte is
      // stopped, and the request fails as if the server were down.
      {"batch answered with a megabyte is kept", 2, {200, {}, platform::Data(1024 * 1024, 'x'), std::nullopt, 0},
       kTRKDispatchError, 2},
      {"single hit answered with a megabyte is kept", 1, {200, {}, platform::Data(1024 * 1024, 'x'), std::nullopt, 0},
       kTRKDispatchError, 1},
  };
  for (const auto& c : cases) {
    dispatcher->dataStore()->deleteAllHits();
    dispatcher->dataStore()->save();
    // A kept batch can turn batching off, as a 404 does, and the two-hit cases that follow would
    // then go out as single hits.
    dispatcher->serverBatchingDisabled = false;
    for (std::size_t i = 0; i < c.hits; ++i) store("event", 10.0 - static_cast<double>(i));
    h.http->enqueue(c.answer);
    EXPECT_EQ(dispatchNow(), c.result) << c.what;
    EXPECT_EQ(stored().size(), c.left) << c.what;
    // The sending state must be released after each outcome, whether the hits were kept or
    // deleted.
    EXPECT_FALSE(dispatcher->isSending()) << c.what;
  }
}

TEST_F(DispatcherTest, DispatchEndingWithoutAnswerKeepsTheHitsAndFails) {
  auto none = std::make_shared<NoAnswerHttpClient>();
  // The dispatcher gets its HTTP client from the environment when it is made, so the replacement
  // takes effect only with a new dispatcher, after the old one has been shut down.
  h.environment.httpClient = none;
  dispatcher->shutdown();
  makeDispatcher();
  store("event");
  EXPECT_EQ(dispatchNow(), kTRKDispatchError);
  EXPECT_EQ(none->requests.size(), 1u);
  EXPECT_EQ(stored().size(), 1u);
}

// A failed first dispatch must not cost the repeating one: the hit stays stored, and 120 seconds
// later the default interval sends it again, this time with the default 200.
TEST_F(DispatcherTest, PeriodicDispatchRunsAfterAFailedFirstDispatch) {
  dispatcher->shutdown();
  // Made directly and not through makeDispatcher(), which would set the interval to 0 and so leave
  // no timer to test.
  dispatcher = TRKBatchingDispatcher::dispatcher(h.environment);  // default interval, first dispatch pending
  store("event");
  h.http->enqueue({0, {}, {}, platform::Error{"platform.network", 3, "down", {}}, 0});
  h.executor->advance(1.0);  // the first dispatch fails
  h.settle();
  EXPECT_EQ(h.http->requests().size(), 1u);
  EXPECT_EQ(stored().size(), 1u);
  h.executor->advance(120.0);
  h.settle();
  EXPECT_EQ(h.http->requests().size(), 2u);
  EXPECT_TRUE(stored().empty());
}

TEST_F(DispatcherTest, FirstDispatchRunsOneSecondAfterStart) {
  // A fresh dispatcher keeps the default interval and no repeating timer yet.
  dispatcher->shutdown();
  dispatcher = TRKBatchingDispatcher::dispatcher(h.environment);
  dispatcher->httpsURL = "https://h/collect";
  EXPECT_EQ(dispatcher->dispatchInterval(), 120.0);
  store("event");
  // Just short of the second nothing may go out; the further 0.1 below completes it.
  h.executor->advance(0.9);
  EXPECT_TRUE(h.http->requests().empty());
  h.executor->advance(0.1);
  h.settle();
  EXPECT_EQ(h.http->requests().size(), 1u);
}

TEST_F(DispatcherTest, HitsTooLargeToSendAreDeletedAndTheNextOnesGoOut) {
  platform::testing::LogCapture capture;
  // With two hits per dispatch, the two oversized ones fill the first selection completely and no
  // request can be built from it. They are deleted with one log line for the whole selection, and
  // the same dispatch() goes on to the small hit.
  dispatcher->maxHitsPerDispatch = 2;
  dispatcher->maxHitSize = 200;
  store("big", 3, {{"&dl", Value(std::string(300, 'x'))}});
  store("big", 2, {{"&dl", Value(std::string(300, 'y'))}});
  store("small", 1);
  dispatcher->dispatch();
  h.settle();
  EXPECT_EQ(capture.count("Failed to generate request for hit(s)."), 1u);
  auto requests = h.http->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].url.find("&t=small&"), std::string::npos) << requests[0].url;
  EXPECT_TRUE(stored().empty());
}

// Unlike a selection made up only of oversized hits, this one still yields a request. The body
// holds "a" and "c", and a good answer deletes all three hits, so the large one does not come back
// with the next dispatch.
TEST_F(DispatcherTest, OversizedHitIsLeftOutOfTheBatchButDeletedWithIt) {
  dispatcher->maxHitSize = 200;
  store("a", 3);
  store("big", 2, {{"&dl", Value(std::string(300, 'x'))}});
  store("c", 1);
  EXPECT_EQ(dispatchNow(), kTRKDispatchGood);
  auto body = text(*TRKCompressionUtil::inflate(h.http->requests().at(0).body));
  EXPECT_EQ(lines(body), 2u);
  EXPECT_EQ(body.find("big"), std::string::npos);
  EXPECT_TRUE(stored().empty());
}

// A batch goes to one URL, so it cannot mix the two kinds. The oldest hit decides: "a" is
// insecure, so "a" and "c" go to the http URL and "b" between them is passed over and stays
// stored. A hit without "useSecure" counts as secure.
TEST_F(DispatcherTest, InsecureHitsGoApartFromSecureOnes) {
  store("a", 3, {{"useSecure", Value("0")}});
  store("b", 2);
  store("c", 1, {{"useSecure", Value("0")}});
  EXPECT_EQ(dispatchNow(), kTRKDispatchGood);
  EXPECT_EQ(h.http->requests().at(0).url, "http://h/batch");
  EXPECT_EQ(lines(text(*TRKCompressionUtil::inflate(h.http->requests().at(0).body))), 2u);
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(DispatcherTest, BatchStrategiesCutPendingHitsThatExceedTheLimit) {
  // Eight hits of equal encoded size, seconds 0 5 14 23 25 30 31 32.
  const double offsets[] = {0, 5, 14, 23, 25, 30, 31, 32};
  // A larger offset means a smaller age, so the hits are stored in the order of the table.
  for (double offset : offsets) store("event", 2000 - offset);
  auto pending = stored();
  const std::size_t size = dispatcher->requestBuilder().parametersForHit(pending[0]).size();
  // The size limits below are computed from one hit's size, so a single hit of another length
  // would shift the number that fits.
  for (const auto& hit : pending) ASSERT_EQ(dispatcher->requestBuilder().parametersForHit(hit).size(), size);
  // Five payloads and the four newlines between them; a sixth hit would need size + 1 bytes more.
  // The strategies therefore start from the hits at 0, 5, 14, 23 and 25 seconds and cut that set
  // further. Strategy 1 takes all five, and 9, which is outside the range 0 to 5, gives one hit
  // just as 0 does.
  dispatcher->maxBodySize = 5 * size + 4;  // exactly five hits with their separators
  struct Case {
    std::uint64_t strategy;
    std::size_t count;
  } cases[] = {{0, 1}, {1, 5}, {2, 3}, {3, 3}, {4, 4}, {5, 5}, {9, 1}};
  for (const auto& c : cases) {
    dispatcher->batchingStrategy = c.strategy;
    EXPECT_EQ(dispatcher->hitsForDispatch().size(), c.count) << "strategy " << c.strategy;
  }
  dispatcher->maxBodySize = 8 * size + 7;  // everything fits
  dispatcher->batchingStrategy = 1;
  EXPECT_EQ(dispatcher->hitsForDispatch().size(), 8u);
}

TEST(TRKBatchingDispatcherCuts, TimeGapAndSessionSplit) {
  auto hitsAt = [](std::vector<double> times) {
    std::vector<TRKHitRecord> hits;
    for (double t : times) hits.push_back({{t}, {}, ""});
    return hits;
  };
  struct GapCase {
    std::vector<double> times;
    std::size_t maxHits;
    std::size_t cut;
  } gaps[] = {
      {{0, 5, 14, 23, 25, 26}, 5, 3},  // the later of two equal largest gaps
      {{0, 5}, 1, 1},
      {{0, 5}, 0, 0},
      {{10, 5, 1}, 3, 3},  // no pair in order: all
      {{5, 5, 5}, 3, 2},   // zero gaps: the later one wins
      {{0, 1, 1}, 3, 1},
  };
  // The cut goes before the hit that follows the largest gap. For 0 5 14 23 25 26 the gaps are 5,
  // 9, 9, 2 and 1; the later 9 lies between 14 and 23, so three hits go out. Pairs whose time runs
  // backwards are not counted as gaps, and if no other pair exists the full maxHits is returned.
  for (const auto& c : gaps) EXPECT_EQ(TRKBatchingDispatcher::batchByTimeGap(hitsAt(c.times), c.maxHits), c.cut);

  auto withControl = [&](std::map<std::size_t, std::string> controls) {
    // Twelve hits are more than any maxHits in the table, so a result of 10 shows the limit at
    // work and not the end of the list. Their times are all equal because only "&sc" matters here.
    auto hits = hitsAt(std::vector<double>(12, 0));
    for (auto& [i, control] : controls) hits[i].parameters["&sc"] = Value(control);
    return hits;
  };
  struct SessionCase {
    std::map<std::size_t, std::string> controls;
    std::size_t maxHits;
    std::size_t cut;
  } sessions[] = {
      {{{6, "start"}}, 10, 6},
      {{{6, "end"}}, 10, 7},
      {{{0, "start"}}, 10, 10},
      {{{3, "end"}, {8, "start"}}, 10, 8},
      {{}, 1, 1},
  };
  for (const auto& c : sessions) {
    // A "start" cuts before its hit and an "end" after it, so index 6 gives 6 and 7. A "start" at
    // index 0 would leave an empty batch and is ignored, giving 10. With an end at 3 and a start
    // at 8 the candidates are 4 and 8, and the later one wins.
    EXPECT_EQ(TRKBatchingDispatcher::batchBySessionSplit(withControl(c.controls), c.maxHits), c.cut);
  }
}

TEST_F(DispatcherTest, HandlerOnEmptyStoreGetsNothingAndStopsAutomaticDispatch) {
  // The fixture sets the interval to 0, so a real one is needed to see it being replaced by -1 and
  // its timer removed.
  dispatcher->setDispatchInterval(120);
  EXPECT_EQ(dispatchNow(), kTRKDispatchNoData);
  EXPECT_EQ(dispatcher->dispatchInterval(), -1.0);
  EXPECT_FALSE(dispatcher->isTimerScheduled());
}

TEST_F(DispatcherTest, OptOutDeletesStoredHitsAndDropsNewOnes) {
  store("a");
  store("b");
  dispatcher->optOutChanged(true);
  h.settle();
  EXPECT_TRUE(stored().empty());
  store("c");
  EXPECT_TRUE(stored().empty());
  dispatcher->optOutChanged(false);
  store("d");
  dispatcher->optOutChanged(true);
  // Reporting the same state again must change nothing: the hits stay deleted.
  dispatcher->optOutChanged(true);
  h.settle();
  EXPECT_TRUE(stored().empty());
}

TEST_F(DispatcherTest, UnreachableHostStopsDispatch) {
  store("a");
  h.reachability.report(0);  // not reachable
  EXPECT_FALSE(dispatcher->hostReachable());
  // The result is the same code as for an empty store, but the hit is kept: it goes out below once
  // the host is reachable again.
  EXPECT_EQ(dispatchNow(), kTRKDispatchNoData);
  EXPECT_TRUE(h.http->requests().empty());
  h.reachability.report(kTRKReachabilityFlagReachable);
  EXPECT_EQ(dispatchNow(), kTRKDispatchGood);
  EXPECT_EQ(h.http->requests().size(), 1u);
}

TEST(TRKReachabilityChecker, FlagsStatusesAndNotifications) {
  struct Case {
    std::uint32_t flags;
    std::int32_t status;
  } cases[] = {
      {kTRKReachabilityFlagReachable, kTRKReachableViaWifi},
      {kTRKReachabilityFlagReachable | kTRKReachabilityFlagIsWWAN, kTRKReachableViaCellular},
      {kTRKReachabilityFlagReachable | kTRKReachabilityFlagConnectionRequired, kTRKNotReachable},
      {kTRKReachabilityFlagReachable | kTRKReachabilityFlagConnectionRequired | kTRKReachabilityFlagConnectionOnTraffic,
       kTRKReachableViaWifi},
      {kTRKReachabilityFlagReachable | kTRKReachabilityFlagConnectionRequired | kTRKReachabilityFlagConnectionOnDemand |
           kTRKReachabilityFlagInterventionRequired,
       kTRKNotReachable},
      {0, kTRKNotReachable},
  };
  // A required connection makes a reachable host count as unreachable, unless it comes up by
  // itself, here on traffic. The on-demand flag does not help when intervention is required as
  // well. The WWAN flag only decides between Wi-Fi and cellular.
  for (const auto& c : cases) EXPECT_EQ(TRKReachabilityChecker::statusForFlags(c.flags), c.status) << c.flags;
  EXPECT_EQ(TRKReachabilityStatusString(7), "Invalid reachability status 7");
  EXPECT_EQ(TRKReachabilityStatusString(3), "Reachable via Cellular Data");

  struct Recorder : TRKReachabilityDelegate {
    void reachabilityStatusChanged(TRKReachabilityChecker&, std::int32_t status) override { statuses.push_back(status); }
    std::vector<std::int32_t> statuses;
  };
  auto recorder = std::make_shared<Recorder>();
  auto executor = std::make_shared<platform::dispatch::ManualExecutor>();
  tracker::testing::FakeReachability fake;
  {
    platform::testing::LogCapture capture;
    EXPECT_EQ(TRKReachabilityChecker::create(recorder, "", executor), nullptr);
    EXPECT_TRUE(capture.contains("Invalid host specified."));
  }
  auto checker = TRKReachabilityChecker::create(recorder, "h", executor);
  ASSERT_TRUE(checker->setReachabilityApi(fake.api()));
  ASSERT_TRUE(checker->start());
  // The API can be replaced only while the checker is stopped; the same call succeeded before
  // start().
  EXPECT_FALSE(checker->setReachabilityApi(fake.api()));
  fake.report(kTRKReachabilityFlagReachable);
  // The same status twice in a row notifies the delegate once.
  fake.report(kTRKReachabilityFlagReachable);
  fake.report(0);
  checker->stop();
  EXPECT_EQ(checker->reachabilityStatus(), kTRKReachabilityUnknown);
  ASSERT_TRUE(checker->start());
  // stop() set the status back to unknown, so this counts as a change although "not reachable" was
  // also the last status before the stop. That is why it appears twice in the list below.
  fake.report(0);
  EXPECT_EQ(recorder->statuses, (std::vector<std::int32_t>{kTRKReachableViaWifi, kTRKNotReachable, kTRKNotReachable}));
}

TEST(TRKReachabilityChecker, DefaultApiFollowsThePlatformMonitor) {
  struct Recorder : TRKReachabilityDelegate {
    void reachabilityStatusChanged(TRKReachabilityChecker&, std::int32_t status) override { statuses.push_back(status); }
    std::vector<std::int32_t> statuses;
  };
  auto monitor = std::make_shared<platform::network::ScriptedReachabilityMonitor>();
  monitor->setFlags(platform::network::kReachabilityFlagsReachable);
  platform::testing::ScopedEnvironment env;
  // No API is set on this checker, so it builds on the platform's monitor, which this factory
  // replaces with the scripted one for as long as env lives.
  env.setReachabilityMonitorFactory([monitor] { return monitor; });
  auto recorder = std::make_shared<Recorder>();
  auto executor = std::make_shared<platform::dispatch::ManualExecutor>();
  auto checker = TRKReachabilityChecker::create(recorder, "analytics.example", executor);
  ASSERT_TRUE(checker->start());
  // Monitoring begins through the main loop, not inside start(), so the loop has to run, for at
  // most 5 seconds, before changes can be scripted.
  platform::dispatch::runUntil([&] { return monitor->isNotifying(); }, 5);
  executor->runUntilIdle();
  monitor->change(platform::network::kReachabilityFlagsReachable | platform::network::kReachabilityFlagsIsWWAN);
  executor->runUntilIdle();
  monitor->change(0);
  executor->runUntilIdle();
  checker->stop();
  // Stopping also needs the main loop to run before the monitor is released.
  platform::dispatch::runUntilIdle();
  EXPECT_FALSE(monitor->isNotifying());
  // A change after the stop; the list below must not contain another Wi-Fi entry for it.
  monitor->change(platform::network::kReachabilityFlagsReachable);
  executor->runUntilIdle();
  EXPECT_EQ(recorder->statuses,
            (std::vector<std::int32_t>{kTRKReachableViaWifi, kTRKReachableViaCellular, kTRKNotReachable}));
}

// Rows an earlier version left in its store: (archive, dispatch URL), each a
// minute old; the dispatcher is made again to find them.
void DispatcherTest::putInEarlierStore(const std::vector<std::pair<std::string, std::string>>& rows) {
  // The dispatcher is shut down, released and settled before a second connection writes to its
  // file; the new one made at the end then reads the rows.
  dispatcher->shutdown();
  dispatcher.reset();
  h.settle();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((h.environment.libraryDirectory / "vevuzoanalytics-v2.sql").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  // Nothing here creates the table, so it must already exist in the file. If it did not, no
  // statement would be prepared and the first sqlite3_step() below would fail the assertion.
  sqlite3_prepare_v2(db, "INSERT INTO TRKHit (timestamp, parametersData, dispatchUrl, gaiVersion) VALUES (?, ?, ?, '3.0')",
                     -1, &insert, nullptr);
  for (const auto& [archive, url] : rows) {
    sqlite3_bind_double(insert, 1, h.clock->now() - 60);
    // The archive is binary, so its length is passed explicitly. SQLITE_STATIC means SQLite makes
    // no copy; that is enough because rows outlives the steps that read from it.
    sqlite3_bind_blob(insert, 2, archive.data(), static_cast<int>(archive.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, url.c_str(), -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  makeDispatcher();
}

TEST_F(DispatcherTest, EarlierStoreHitsAreSentFirst) {
  const std::string archive = TRKDataStore::archiveParameters({{"t", Value("legacy")}, {"cid", Value("c-old")}});
  // Only the scheme of the stored URL matters: it decides whether the hit goes out securely. The
  // requests below go to the dispatcher's own host "h", not to "old".
  putInEarlierStore({{archive, "http://old/collect"}, {archive, "https://old/collect"}});
  store("current", 3600);  // older than the earlier store's hits, still sent after them
  dispatcher->dispatch();
  h.settle();
  auto requests = h.http->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The converted hit without TLS goes alone (its neighbour is secure), then
  // the secure one, then the current store's hit.
  EXPECT_EQ(requests[0].url.rfind("http://h/collect?cid=c-old&t=legacy&ht=", 0), 0u) << requests[0].url;
  EXPECT_EQ(requests[1].url.rfind("https://h/collect?cid=c-old&t=legacy&ht=", 0), 0u) << requests[1].url;
  EXPECT_NE(requests[2].url.find("&t=current&"), std::string::npos) << requests[2].url;
  EXPECT_TRUE(stored().empty());
}

TEST_F(DispatcherTest, StaleHitsThatCannotBeDeletedDoNotStopTheDispatch) {
  store("stale", 31 * 86400.0);
  store("fresh", 10);
  // Another writer holds the store: deletions fail (busy), so the stale hit
  // comes back on every fetch.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((h.environment.libraryDirectory / "vevuzoanalytics-v3.sql").c_str(), &other), SQLITE_OK);
  // Takes the write lock at once, while the dispatcher can still read the rows.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto pending = dispatcher->nextPendingHits();
  // The lock is released and the connection closed before the assertions, because a failing ASSERT
  // would return and leave both open.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].parameters.at("&t"), Value("fresh"));
}

// Parameters that cannot be read back, in either store, are never sent as a
// hit without parameters: the row is deleted with a log line and the
// readable hits around it go out as usual.
TEST_F(DispatcherTest, UnreadableStoredHitsAreDroppedUnsent) {
  const std::string good = TRKDataStore::archiveParameters({{"t", Value("legacy")}, {"cid", Value("c-old")}});
  // Three bytes short, so it begins like a valid archive and breaks only at its end, unlike the
  // "garbage" row.
  const std::string truncated = good.substr(0, good.size() - 3);
  putInEarlierStore({{"garbage", "https://old/collect"}, {truncated, "http://old/collect"}, {good, "https://old/collect"}});
  store("current", 30);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((h.environment.libraryDirectory / "vevuzoanalytics-v3.sql").c_str(), &db), SQLITE_OK);
  const std::string insert =
      "INSERT INTO TRKHit (timestamp, parameters) VALUES (" + std::to_string(h.clock->now() - 20) + ", X'00FF')";
  ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  platform::testing::LogCapture capture;
  dispatcher->dispatch();
  h.settle();
  // A second dispatch would send or log again whatever the first one had left behind, and the
  // exact list and count below would show it.
  dispatcher->dispatch();
  h.settle();
  std::vector<std::string> sent;
  // The text from "&ht=" on depends on the time and is cut off to allow an exact comparison.
  for (const auto& r : h.http->requests()) sent.push_back(r.method + " " + r.url.substr(0, r.url.find("&ht=")));
  EXPECT_EQ(sent, (std::vector<std::string>{"GET https://h/collect?cid=c-old&t=legacy",
                                            "GET https://h/collect?cid=cid-1&t=current"}))
      << ::testing::PrintToString(sent);
  // Two rows from the earlier store and the one inserted into the current store, each logged once.
  EXPECT_EQ(capture.count("Dropping unreadable hit "), 3u);
  EXPECT_TRUE(stored().empty());
}

// (tracking id, hit number) of every hit in the requests, in the order sent.
std::vector<std::pair<std::string, std::string>> sentNumbers(const std::vector<platform::network::HttpRequest>& requests) {
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& request : requests) {
    // The payload is the query of a GET or the body of a POST. The body is read as plain text, so
    // the dispatcher must run with compression off, as TrackerRun sets it.
    std::string payload = request.method == "GET" ? request.url.substr(request.url.find('?') + 1) : text(request.body);
    std::size_t start = 0;
    while (start <= payload.size()) {
      std::size_t end = payload.find('\n', start);
      if (end == std::string::npos) end = payload.size();
      // With '&' at both ends the first and last fields look like all the others. In
      // "&t=event&tid=UA-1&" the search for "&tid=" finds 8, skipping name.size() + 2 = 5
      // characters leads to 13, and the value runs to the next '&'.
      std::string line = "&" + payload.substr(start, end - start) + "&";
      auto field = [&](const std::string& name) {
        auto at = line.find("&" + name + "=");
        if (at == std::string::npos) return std::string("none");
        at += name.size() + 2;
        return line.substr(at, line.find('&', at) - at);
      };
      sent.emplace_back(field("tid"), field("_s"));
      start = end + 1;
    }
  }
  return sent;
}

// (tracking id, last hit number) of every record in the side store's file,
// as another program reads it.
std::vector<std::pair<std::string, std::string>> recordedNumbers(const std::filesystem::path& library) {
  std::vector<std::pair<std::string, std::string>> rows;
  sqlite3* db = nullptr;
  // Read-only mode does not create a missing file, so a missing side store gives an empty list and
  // is not brought into being by the check itself.
  if (sqlite3_open_v2((library / TRKSqlStore::kDefaultDatabaseName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT tid, hit_number FROM properties ORDER BY tid", -1, &select, nullptr);
    while (select && sqlite3_step(select) == SQLITE_ROW) {
      // The text pointers are valid only until the next step, so both values are copied into
      // strings here.
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
    }
    sqlite3_finalize(select);
  }
  // Called even after a failed open, because SQLite may hand back a handle in that case too.
  sqlite3_close(db);
  return rows;
}

// A dispatcher over the given Library folder whose host answers 200.
struct TrackerRun {
  // clockAhead moves this run's clock forward before any hit is queued. The dispatcher stays null
  // if it cannot be made, and callers have to check it, because a constructor cannot use ASSERT.
  explicit TrackerRun(const std::filesystem::path& library, double clockAhead) {
    h.environment.libraryDirectory = library;
    h.http->setDefault({200, {}, {}, std::nullopt, 0});
    h.clock->advance(clockAhead);  // later hits are newer than those of an earlier run
    dispatcher = TRKBatchingDispatcher::dispatcher(h.environment);
    if (!dispatcher) return;
    dispatcher->httpsURL = "https://h/collect";
    dispatcher->httpsBatchURL = "https://h/batch";
    dispatcher->compressionStrategy = 0;
    dispatcher->setDispatchInterval(0);
  }
  void send(const std::string& tid, int count) {
    for (int i = 0; i < count; ++i) {
      dispatcher->queueDispatch({{"&t", Value("event")}, {"&cid", Value("cid-1")}, {"&tid", Value(tid)}});
      // One second per hit gives each its own timestamp, so the stored order is the order in which
      // they were queued.
      h.clock->advance(1);
      h.settle();
    }
  }
  void dispatchAll() {
    dispatcher->dispatch();
    h.settle();
  }

  tracker::testing::Harness h;
  std::shared_ptr<TRKBatchingDispatcher> dispatcher;
};

// A process killed after its hits were stored but before their numbers
// reached the side store (or with every hit sent): the next process sends the
// stored hits and numbers its own after them, so every tracking id's numbers,
// in the order the host gets them, run 0, 1, 2... without a repeat, a step
// back or a gap.
TEST(TRKHitNumbers, NeverRepeatOrGoBackAfterAKillBetweenTheHitsAndTheirNumbers) {
  struct Case {
    int unsentFirst;  // hits of "UA-1" stored after the last dispatch, when the process is killed
    int unsentSecond;  // and of "UA-2"
  } cases[] = {{4, 3}, {0, 0}, {1, 0}};
  // With 4 and 3 unsent hits both ids must continue from the stored hits. With none unsent, only
  // the side store knows the last numbers. With 1 and 0, one id needs the first source and the
  // other the second.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.unsentFirst) + " and " + std::to_string(c.unsentSecond) + " unsent");
    platform::testing::TempSandbox shared;
    const std::filesystem::path library = shared.sandbox().library();
    const std::filesystem::path childSent = shared.path() / "child-sent";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must not return into the test runner, which would run the remaining tests twice.
    // It leaves only through the signal or _exit(), and its own exit codes tell the parent where
    // it ended.
    if (child == 0) {
      TrackerRun run(library, 0);
      if (!run.dispatcher) _exit(3);
      for (int round = 0; round < 3; ++round) {
        run.send("UA-1", 5);
        run.send("UA-2", 2);
        run.dispatchAll();
      }
      {
        // The inner scope closes the file and writes out its buffer; SIGKILL below would lose
        // anything still held in memory.
        std::ofstream out(childSent);
        for (const auto& [tid, number] : sentNumbers(run.h.http->requests())) out << tid << ' ' << number << '\n';
      }
      run.send("UA-1", c.unsentFirst);
      run.send("UA-2", c.unsentSecond);
      // SIGKILL cannot be caught, so no destructor and no shutdown() runs that could still save
      // the numbers.
      raise(SIGKILL);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    std::vector<std::pair<std::string, std::string>> sent;
    std::ifstream in(childSent);
    for (std::string tid, number; in >> tid >> number;) sent.emplace_back(tid, number);
    // Three rounds of 5 + 2 hits. "UA-1" has used 0 to 14 and "UA-2" 0 to 5, which are the last
    // numbers expected in the file below.
    ASSERT_EQ(sent.size(), 21u);
    // The kill came between the writes: the file holds only the numbers sent.
    EXPECT_EQ(recordedNumbers(library),
              (std::vector<std::pair<std::string, std::string>>{{"UA-1", "14"}, {"UA-2", "5"}}));

    // The child's clock moved by at most 28 seconds, one for each hit, so 1000 puts the new hits
    // after all the stored ones.
    TrackerRun run(library, 1000);
    ASSERT_TRUE(run.dispatcher);
    EXPECT_EQ(run.dispatcher->dataStore()->hitCount(), c.unsentFirst + c.unsentSecond);
    run.send("UA-1", 3);
    run.send("UA-2", 2);
    run.dispatchAll();
    EXPECT_EQ(run.dispatcher->dataStore()->hitCount(), 0);
    for (auto& entry : sentNumbers(run.h.http->requests())) sent.push_back(entry);

    std::map<std::string, std::vector<std::string>> perTrackingId;
    for (const auto& [tid, number] : sent) perTrackingId[tid].push_back(number);
    auto upTo = [](int last) {
      std::vector<std::string> numbers;
      for (int i = 0; i <= last; ++i) numbers.push_back(std::to_string(i));
      return numbers;
    };
    // The last number is the count of all hits minus one. With 4 and 3 unsent, "UA-1" has 15 + 4 +
    // 3 = 22 hits and ends at 21, and "UA-2" has 6 + 3 + 2 = 11 and ends at 10.
    const int lastFirst = 15 + c.unsentFirst + 3 - 1;
    const int lastSecond = 6 + c.unsentSecond + 2 - 1;
    // The lists are in sending order and compared as a whole, so a repeated, missing or misplaced
    // number in either process fails here.
    EXPECT_EQ(perTrackingId,
              (std::map<std::string, std::vector<std::string>>{{"UA-1", upTo(lastFirst)}, {"UA-2", upTo(lastSecond)}}));
    EXPECT_EQ(recordedNumbers(library), (std::vector<std::pair<std::string, std::string>>{
                                            {"UA-1", std::to_string(lastFirst)}, {"UA-2", std::to_string(lastSecond)}}));
  }
}

}  // namespace
