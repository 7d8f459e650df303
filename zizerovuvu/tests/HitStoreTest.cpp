// The tag manager's database: hits with their unique ids and retry marks,
// and the pending events' ring, on a manual queue and a fake clock.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Application.h"
#include "zizerovuvu/TAGHitStore.h"

using namespace zizerovuvu;

namespace {

// Runs the hit store against a real SQLite file in a temporary folder and checks what it keeps,
// hands out and drops. Store calls queue their work, so a test has to drain the manual queue
// before looking at results; the fetch helpers do that themselves. Time moves when a test advances
// the fake clock, which makes retry waits and age limits exact. Results are read back through the
// store's callbacks, or through a second database connection where the table itself matters.
struct HitStoreTest : ::testing::Test {
  HitStoreTest() { store = TAGHitStore::create(queue, sandbox.sandbox().library(), clock, &center); }

  // Fetches and waits for the answer by draining the queue, which is what makes it sound for the
  // callback to hold references to locals. A failed fetch and an empty one both come back as an
  // empty list, so a test that must tell them apart passes its own callback.
  std::vector<TAGHit> fetch(bool notRecent = true, int limit = 40) {
    std::optional<std::vector<TAGHit>> result;
    bool called = false;
    auto callback = [&](std::optional<std::vector<TAGHit>> hits) {
      called = true;
      result = std::move(hits);
    };
    if (notRecent) {
      store->fetchNotRecentlyAttemptedHitsWithLimit(limit, callback);
    } else {
      store->fetchHitsWithLimit(limit, callback);
    }
    queue->runUntilIdle();
    EXPECT_TRUE(called);
    return result.value_or(std::vector<TAGHit>{});
  }
  std::vector<TAGPendingEvent> events() {
    std::optional<std::vector<TAGPendingEvent>> result;
    store->fetchPendingEventsToCallback([&](auto events) { result = std::move(events); });
    queue->runUntilIdle();
    return result.value_or(std::vector<TAGPendingEvent>{});
  }
  // Runs a query on a separate connection and returns the first column of the first row. The
  // result is -1 when there is no row or the statement fails, which cannot be mistaken for a
  // count.
  std::int64_t scalar(const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(TAGHitStore::databaseFilePath(sandbox.sandbox().library()).c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::int64_t value = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
  }
  TAGHit hit(std::string url, std::optional<std::string> uniqueId = std::nullopt) {
    TAGHit h;
    h.URL = std::move(url);
    h.uniqueId = std::move(uniqueId);
    return h;
  }

  // Order matters here: the queue is built from the clock, and the store, declared last, is
  // destroyed first, while the queue and the notification center still exist.
  platform::testing::TempSandbox sandbox;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::shared_ptr<platform::dispatch::ManualExecutor> queue =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "ZizErovuvuQueue");
  platform::NotificationCenter center;
  std::shared_ptr<TAGHitStore> store;
};

}  // namespace

TEST_F(HitStoreTest, StoresEveryFieldAndReadsHitsOldestFirst) {
  TAGHit first = hit("https://a.example/p?x=1");
  first.method = "POST";
  first.headers = std::map<std::string, std::string>{{"Content-Type", "text/plain"}};
  first.body = "payload";
  store->addHit(first);
  queue->runUntilIdle();
  clock->advance(5);
  store->addHit(hit("https://b.example/"));
  queue->runUntilIdle();

  auto hits = fetch(false);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].method, "POST");
  EXPECT_EQ(hits[0].URL, "https://a.example/p?x=1");
  ASSERT_TRUE(hits[0].headers);
  EXPECT_EQ(hits[0].headers->at("Content-Type"), "text/plain");
  EXPECT_EQ(hits[0].body, "payload");
  // The fake clock starts at this value and the first hit was added before it moved.
  EXPECT_DOUBLE_EQ(hits[0].hitTime, 1'700'000'000.0);
  EXPECT_FALSE(hits[0].firstDispatchTime);
  EXPECT_EQ(hits[1].method, "GET");
  EXPECT_FALSE(hits[1].headers);
  EXPECT_FALSE(hits[1].body);
  // A hit without headers stores NULL, not an empty document.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM HITS WHERE HEADERS IS NULL"), 1);
  // Two hits are stored, so a limit of 1 has something to cut off.
  EXPECT_EQ(fetch(false, 1).size(), 1u);
}

TEST_F(HitStoreTest, UniqueIdsKeepOneQueuedHitAndNeverRequeueASentOne) {
  store->addHit(hit("https://a.example/1", "once"));
  store->addHit(hit("https://a.example/2", "once"));
  queue->runUntilIdle();
  auto hits = fetch();
  ASSERT_EQ(hits.size(), 1u);
  // The first hit with an id wins; the second is dropped and does not replace it.
  EXPECT_EQ(hits[0].URL, "https://a.example/1");

  // Deleting is how a hit is recorded as sent, and its unique id is remembered. The third URL is
  // therefore refused, while the fourth, having no id, is stored.
  store->deleteHits(hits);
  store->addHit(hit("https://a.example/3", "once"));
  store->addHit(hit("https://a.example/4"));
  queue->runUntilIdle();
  hits = fetch();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].URL, "https://a.example/4");
}

TEST_F(HitStoreTest, AFailedHitWaitsTwoMinutesAndKeepsItsFirstFailure) {
  store->addHit(hit("https://a.example/"));
  queue->runUntilIdle();
  store->updateFailedHits(fetch());
  queue->runUntilIdle();
  const double firstFailure = clock->now();

  // 119 seconds is still too recent and one more makes 120, so the limit itself already counts as
  // waited out.
  clock->advance(119);
  EXPECT_TRUE(fetch().empty());
  clock->advance(1);
  auto hits = fetch();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].retryCount, 1);
  EXPECT_EQ(hits[0].firstDispatchTime, firstFailure);
  EXPECT_EQ(hits[0].lastDispatchTime, firstFailure);

  store->updateFailedHits(hits);
  queue->runUntilIdle();
  // Reads without the recency filter, since the hit has just failed again and would otherwise be
  // held back.
  hits = fetch(false);
  EXPECT_EQ(hits[0].retryCount, 2);
  EXPECT_EQ(hits[0].firstDispatchTime, firstFailure);
  EXPECT_EQ(hits[0].lastDispatchTime, firstFailure + 120);
}

TEST_F(HitStoreTest, HitsThatKeepFailingOrGrowOldAreDroppedWithoutBlockingTheirUniqueId) {
  platform::testing::LogCapture log;
  store->addHit(hit("https://a.example/failing", "u1"));
  queue->runUntilIdle();
  for (int attempt = 0; attempt < kTAGHitRetryLimit; ++attempt) {
    auto hits = fetch();
    ASSERT_EQ(hits.size(), 1u) << "attempt " << attempt;
    store->updateFailedHits(hits);
    queue->runUntilIdle();
    // Without this step the next round's fetch would be empty, because a hit that has just failed
    // is not offered again until the interval has passed.
    clock->advance(kTAGHitRetryInterval);
  }
  EXPECT_TRUE(fetch().empty());
  EXPECT_TRUE(log.contains("Dropped 1 stored tag(s)"));
  // Never sent, so the same unique id may be queued again.
  store->addHit(hit("https://a.example/again", "u1"));
  queue->runUntilIdle();
  EXPECT_EQ(fetch().size(), 1u);

  // The hit queued again has had no failed attempt, so age alone explains why it goes.
  clock->advance(kTAGHitMaxAge + 1);
  EXPECT_TRUE(fetch().empty());
}

TEST_F(HitStoreTest, RefusesURLsThatCannotBeSent) {
  platform::testing::LogCapture log;
  // In order: empty, no scheme, a space in the path, a scheme other than http or https, a relative
  // path, and no host. Each is refused with one log line, hence the count of 6.
  for (const char* url : {"", "not a url", "https://a.example/x y", "ftp://a.example/", "/relative", "https://"}) {
    store->addHit(hit(url));
  }
  queue->runUntilIdle();
  EXPECT_TRUE(fetch(false).empty());
  EXPECT_EQ(log.count("Refusing to queue tag with an invalid URL"), 6u);
}

TEST_F(HitStoreTest, PendingEventsRoundTripOldestFirstWithinThirtyDays) {
  platform::Dictionary parameters{{"s", platform::Value("x")}, {"n", platform::Value(2.5)}};
  store->addPendingEvent(TAGPendingEvent("late", "app+tagm", parameters, clock->now(), true));
  store->addPendingEvent(TAGPendingEvent("early", "tagm", std::nullopt, clock->now() - 10, false));
  // One second past the maximum age, which is enough to keep it out of the fetch.
  store->addPendingEvent(TAGPendingEvent("stale", "app+tagm", std::nullopt, clock->now() - kTAGPendingEventMaxAge - 1, true));
  queue->runUntilIdle();
  auto stored = events();
  ASSERT_EQ(stored.size(), 2u);
  // "early" was added second but has the older time; events are ordered by their own time, not by
  // insertion.
  EXPECT_EQ(stored[0].name(), "early");
  EXPECT_FALSE(stored[0].parameters());
  EXPECT_FALSE(stored[0].allowPassthrough());
  EXPECT_EQ(stored[1].name(), "late");
  EXPECT_EQ(stored[1].origin(), "app+tagm");
  EXPECT_EQ(stored[1].parameters(), parameters);
  EXPECT_TRUE(stored[1].allowPassthrough());

  store->clearPendingEvents();
  queue->runUntilIdle();
  // Counting rows directly shows that the table is empty, not merely that the fetch filters its
  // contents.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM PENDING_EVENTS"), 0);
}

TEST_F(HitStoreTest, PendingEventsAreARingOfTheLatest1200) {
  for (int i = 0; i < 1201; ++i) {
    store->addPendingEvent(TAGPendingEvent("e" + std::to_string(i), "app+tagm", std::nullopt, clock->now() + i, true));
  }
  queue->runUntilIdle();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM PENDING_EVENTS"), 1200);
  auto stored = events();
  ASSERT_EQ(stored.size(), 1200u);
  // With 1201 events for 1200 places, the oldest, e0, makes room for e1200.
  EXPECT_EQ(stored.front().name(), "e1");
  EXPECT_EQ(stored.back().name(), "e1200");
}

TEST_F(HitStoreTest, AClosedStoreFailsItsStatementsAndCallsBackWithNone) {
  platform::testing::LogCapture log;
  center.postNotification(platform::uikit::UIApplicationWillTerminateNotification);
  queue->runUntilIdle();
  store->addHit(hit("https://a.example/"));
  // Starts out holding an empty list, so that having no value at the end can only come from the
  // callback.
  std::optional<std::vector<TAGHit>> result(std::in_place);
  store->fetchHitsWithLimit(10, [&](auto hits) { result = std::move(hits); });
  queue->runUntilIdle();
  EXPECT_FALSE(result);
  EXPECT_TRUE(log.contains("Invalid sql statement"));
}

TEST_F(HitStoreTest, ReopeningKeepsTheDataAndOnlyAddsAVersionRow) {
  store->addHit(hit("https://a.example/"));
  queue->runUntilIdle();
  // The first store is released before the second opens the same file.
  store.reset();
  store = TAGHitStore::create(queue, sandbox.sandbox().library(), clock, &center);
  queue->runUntilIdle();
  EXPECT_EQ(fetch().size(), 1u);
  // Opening adds one row each time: one from the fixture and one from the reopening above.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM DB_VERSION_INFO WHERE VERSION = 5"), 2);
}
