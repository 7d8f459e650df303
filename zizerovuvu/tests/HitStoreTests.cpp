// The tag manager's database: hits with their unique ids and retry marks,
// and the pending events' ring, on a manual queue and a fake clock.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/foundation/Log.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Application.h"
#include "zizerovuvu/TAGHitStore.h"
#include "zizerovuvu/TAGLogger.h"

using namespace zizerovuvu;

namespace {

// Checks the hit store on a real SQLite file, with emphasis on when added hits become durable. An
// added hit waits in a group that is committed after a delay, when it reaches its size limit, or
// before another store operation runs; a second connection shows which rows have really been
// committed. Tests drain the manual queue to run posted blocks and advance it to let delayed ones
// fall due. The last test forks a process, kills it while it adds hits, and compares what it had
// reported with what the file holds.
struct HitStoreTest : ::testing::Test {
  HitStoreTest() { store = TAGHitStore::create(queue, sandbox.sandbox().library(), clock, &center); }
  // Some tests raise the process-wide log level to see the saved lines; this puts it back for the
  // next test.
  ~HitStoreTest() override { TAGLogger::setLogLevel(1); }

  // Drains the queue before returning, so the callback's references to locals stay valid. Fetching
  // also commits waiting hits, so a test that watches for uncommitted ones has to use
  // committedURLs() instead.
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
  // The URLs of the hits another connection sees committed, oldest first.
  std::vector<std::string> committedURLs() {
    std::vector<std::string> urls;
    sqlite3* db = nullptr;
    sqlite3_open(TAGHitStore::databaseFilePath(sandbox.sandbox().library()).c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT URL FROM HITS ORDER BY ID", -1, &statement, nullptr);
    // The statement stays null if the query cannot be prepared, for instance when the table does
    // not exist; the result is then an empty list.
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      urls.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return urls;
  }
  // Reads one number over its own connection, so it sees committed rows and not a group still
  // waiting. -1 means that no row came back.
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
  // Sets the URL and the id and leaves the rest at its defaults; such a hit is read back with
  // method GET and without headers or body.
  TAGHit hit(std::string url, std::optional<std::string> uniqueId = std::nullopt) {
    TAGHit h;
    h.URL = std::move(url);
    h.uniqueId = std::move(uniqueId);
    return h;
  }

  // Members are destroyed in reverse order, so the store goes first and the sandbox folder last.
  platform::testing::TempSandbox sandbox;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::shared_ptr<platform::dispatch::ManualExecutor> queue =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "ZizErovuvuQueue");
  platform::NotificationCenter center;
  std::shared_ptr<TAGHitStore> store;
};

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
  // The starting time of the fake clock; the second hit is added five seconds later.
  EXPECT_DOUBLE_EQ(hits[0].hitTime, 1'700'000'000.0);
  EXPECT_FALSE(hits[0].firstDispatchTime);
  EXPECT_EQ(hits[1].method, "GET");
  EXPECT_FALSE(hits[1].headers);
  EXPECT_FALSE(hits[1].body);
  // A hit without headers stores NULL, not an empty document.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM HITS WHERE HEADERS IS NULL"), 1);
  EXPECT_EQ(fetch(false, 1).size(), 1u);
}

TEST_F(HitStoreTest, UniqueIdsKeepOneQueuedHitAndNeverRequeueASentOne) {
  store->addHit(hit("https://a.example/1", "once"));
  store->addHit(hit("https://a.example/2", "once"));
  queue->runUntilIdle();
  auto hits = fetch();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].URL, "https://a.example/1");

  // Reports the hit as sent. Its id stays blocked from then on, which the next two adds show: "/3"
  // reuses the id and is dropped, "/4" has none and is kept.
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

  // The wait is 120 seconds, checked from both sides: nothing at 119, the hit again at 120.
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
  hits = fetch(false);
  EXPECT_EQ(hits[0].retryCount, 2);
  // A second failure moves the last attempt forward by 120 but leaves the first one where it was.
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
    // Each failure starts a new wait, so the clock has to pass it before the next round can fetch
    // the hit.
    clock->advance(kTAGHitRetryInterval);
  }
  EXPECT_TRUE(fetch().empty());
  EXPECT_TRUE(log.contains("Dropped 1 stored tag(s)"));
  // Never sent, so the same unique id may be queued again.
  store->addHit(hit("https://a.example/again", "u1"));
  queue->runUntilIdle();
  EXPECT_EQ(fetch().size(), 1u);

  // This hit has not failed, so its disappearance is due to age and not to the retry limit.
  clock->advance(kTAGHitMaxAge + 1);
  EXPECT_TRUE(fetch().empty());
}

TEST_F(HitStoreTest, RefusesURLsThatCannotBeSent) {
  platform::testing::LogCapture log;
  // The list covers an empty string, text without a scheme, an unescaped space, a scheme that is
  // not http or https, a relative path, and a scheme without a host.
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
  // Lies one second beyond the maximum age, so two of the three events are returned.
  store->addPendingEvent(TAGPendingEvent("stale", "app+tagm", std::nullopt, clock->now() - kTAGPendingEventMaxAge - 1, true));
  queue->runUntilIdle();
  auto stored = events();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name(), "early");
  EXPECT_FALSE(stored[0].parameters());
  EXPECT_FALSE(stored[0].allowPassthrough());
  EXPECT_EQ(stored[1].name(), "late");
  EXPECT_EQ(stored[1].origin(), "app+tagm");
  EXPECT_EQ(stored[1].parameters(), parameters);
  EXPECT_TRUE(stored[1].allowPassthrough());

  store->clearPendingEvents();
  queue->runUntilIdle();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM PENDING_EVENTS"), 0);
}

TEST_F(HitStoreTest, PendingEventsAreARingOfTheLatest1200) {
  // One more event than the ring holds, each a second later than the one before, so exactly e0 is
  // pushed out.
  for (int i = 0; i < 1201; ++i) {
    store->addPendingEvent(TAGPendingEvent("e" + std::to_string(i), "app+tagm", std::nullopt, clock->now() + i, true));
  }
  queue->runUntilIdle();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM PENDING_EVENTS"), 1200);
  auto stored = events();
  ASSERT_EQ(stored.size(), 1200u);
  EXPECT_EQ(stored.front().name(), "e1");
  EXPECT_EQ(stored.back().name(), "e1200");
}

TEST_F(HitStoreTest, AClosedStoreFailsItsStatementsAndCallsBackWithNone) {
  platform::testing::LogCapture log;
  center.postNotification(platform::uikit::UIApplicationWillTerminateNotification);
  queue->runUntilIdle();
  store->addHit(hit("https://a.example/"));
  // Begins with a value, because a result that began empty would pass even if the callback were
  // not called.
  std::optional<std::vector<TAGHit>> result(std::in_place);
  store->fetchHitsWithLimit(10, [&](auto hits) { result = std::move(hits); });
  queue->runUntilIdle();
  EXPECT_FALSE(result);
  EXPECT_TRUE(log.contains("Invalid sql statement"));
}

TEST_F(HitStoreTest, ReopeningKeepsTheDataAndOnlyAddsAVersionRow) {
  store->addHit(hit("https://a.example/"));
  queue->runUntilIdle();
  // Lets go of the old store first, so the new one opens a file that no other store is using.
  store.reset();
  store = TAGHitStore::create(queue, sandbox.sandbox().library(), clock, &center);
  queue->runUntilIdle();
  EXPECT_EQ(fetch().size(), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM DB_VERSION_INFO WHERE VERSION = 5"), 2);
}

// Added hits wait on the queue for one transaction; another connection sees
// none of them, and none is logged as saved, until the group is committed.
TEST_F(HitStoreTest, AddedHitsAreCommittedTogetherAfterTheDelayAndOnlyThenLoggedAsSaved) {
  // Saved lines do not print at the default level 1; at 2 they do.
  TAGLogger::setLogLevel(2);
  platform::testing::LogCapture log;
  TAGHit first = hit("https://a.example/1", "u1");
  first.method = "PUT";
  first.headers = std::map<std::string, std::string>{{"X-A", "1"}};
  first.body = "b";
  store->addHit(first);
  // Runs the block that stages the hit, which starts the delay for the whole group.
  queue->runUntilIdle();
  const double firstTime = clock->now();
  clock->advance(kTAGHitCommitDelay / 2);  // the clock alone runs no block
  store->addHitWithURLString("https://a.example/2", std::nullopt);
  queue->runUntilIdle();
  EXPECT_TRUE(committedURLs().empty());
  EXPECT_EQ(log.count("Saved tag for URL"), 0u);

  // Advancing the queue also runs blocks that fall due. Half a delay plus this half makes one full
  // delay since the first add, so the second hit joined the group without restarting the wait.
  queue->advance(kTAGHitCommitDelay / 2);
  EXPECT_EQ(committedURLs(), (std::vector<std::string>{"https://a.example/1", "https://a.example/2"}));
  std::vector<std::string> saved;
  for (const auto& line : log.lines()) {
    // Keeps the URL part of each saved line, so that the order of the reports can be compared with
    // the order of the rows.
    if (line.find("Saved tag for URL") != std::string::npos) saved.push_back(line.substr(line.find("https://")));
  }
  EXPECT_EQ(saved, (std::vector<std::string>{"https://a.example/1", "https://a.example/2"}));

  // Each row as its own transaction would have stored it: the time is that
  // of the add, not of the commit.
  auto hits = fetch(false);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].ID, 1);
  EXPECT_EQ(hits[0].method, "PUT");
  EXPECT_EQ(hits[0].headers, (std::map<std::string, std::string>{{"X-A", "1"}}));
  EXPECT_EQ(hits[0].URL, "https://a.example/1");
  EXPECT_EQ(hits[0].body, "b");
  EXPECT_DOUBLE_EQ(hits[0].hitTime, firstTime);
  EXPECT_FALSE(hits[0].firstDispatchTime);
  EXPECT_FALSE(hits[0].lastDispatchTime);
  EXPECT_EQ(hits[0].retryCount, 0);
  EXPECT_EQ(hits[0].uniqueId, "u1");
  EXPECT_EQ(hits[1].ID, 2);
  EXPECT_EQ(hits[1].method, "GET");
  EXPECT_FALSE(hits[1].headers);
  EXPECT_FALSE(hits[1].body);
  // The second hit was added half a delay after the first. Both were committed together, and still
  // their times differ by that half.
  EXPECT_DOUBLE_EQ(hits[1].hitTime, firstTime + kTAGHitCommitDelay / 2);
  EXPECT_FALSE(hits[1].uniqueId);
  // Still two after the fetch: the rows were already committed, so nothing was reported a second
  // time.
  EXPECT_EQ(log.count("Saved tag for URL"), 2u);
}

TEST_F(HitStoreTest, AFullGroupIsCommittedAtOnceAndTheNextWaitsForItsOwnDelay) {
  std::vector<std::string> urls;
  // Fills the group exactly to its limit. Time does not move before the check below, so the limit
  // is what triggers the commit, not the delay.
  for (std::size_t i = 0; i < kTAGHitCommitBatchLimit; ++i) {
    urls.push_back("https://a.example/" + std::to_string(i));
    store->addHitWithURLString(urls.back(), std::nullopt);
  }
  queue->runUntilIdle();
  EXPECT_EQ(committedURLs(), urls);
  store->addHitWithURLString("https://a.example/next", std::nullopt);
  queue->runUntilIdle();
  // The extra hit starts a new group and is not carried along by the one just committed.
  EXPECT_EQ(committedURLs().size(), kTAGHitCommitBatchLimit);
  queue->advance(kTAGHitCommitDelay);
  urls.push_back("https://a.example/next");
  EXPECT_EQ(committedURLs(), urls);
}

// Every other operation of the store runs after the hits added before it
// are committed, so a fetch for dispatch sees them and their unique ids act
// in the order they were added.
TEST_F(HitStoreTest, EveryOtherOperationCommitsTheWaitingHitsFirst) {
  // A store operation to run while one hit is waiting. Null callbacks and empty lists will do,
  // because the commit that comes first is what is being checked, not the operation's own result.
  struct Case {
    const char* name;
    std::function<void()> operation;
  };
  const std::vector<Case> cases{
      {"fetch", [&] { store->fetchHitsWithLimit(1, nullptr); }},
      {"fetch not recently attempted", [&] { store->fetchNotRecentlyAttemptedHitsWithLimit(1, nullptr); }},
      {"delete", [&] { store->deleteHits({}); }},
      {"failed attempt", [&] { store->updateFailedHits({}); }},
      {"pending event", [&] { store->addPendingEvent(TAGPendingEvent("e", "app", std::nullopt, clock->now(), true)); }},
      {"pending events read", [&] { store->fetchPendingEventsToCallback(nullptr); }},
      {"pending events cleared", [&] { store->clearPendingEvents(); }},
      {"application exit", [&] { center.postNotification(platform::uikit::UIApplicationWillTerminateNotification); }},
      {"store gone", [&] { store.reset(); }},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row that releases the store leaves none behind, and the row for application exit drops
    // its closed one, so a new store is opened on the same file when needed.
    if (!store) store = TAGHitStore::create(queue, sandbox.sandbox().library(), clock, &center);
    queue->runUntilIdle();
    expected.push_back("https://a.example/" + std::to_string(expected.size()));
    store->addHitWithURLString(expected.back(), std::nullopt);
    queue->runUntilIdle();
    // The hit just added is staged but not committed; without this check, a store that committed
    // at once would pass too.
    EXPECT_EQ(committedURLs().size(), expected.size() - 1);
    c.operation();
    queue->runUntilIdle();
    // The list grows by one URL per row because the rows share one database.
    EXPECT_EQ(committedURLs(), expected);
    if (std::string(c.name) == "application exit") store.reset();
  }
}

// An insert that fails inside a group is logged as failed and never as
// saved; the group's other hits and later groups are still stored.
TEST_F(HitStoreTest, AHitWhoseInsertFailsIsNeverLoggedAsSaved) {
  TAGLogger::setLogLevel(2);
  platform::testing::LogCapture log;
  store->addHitWithURLString("https://a.example/before", std::nullopt);
  queue->runUntilIdle();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(TAGHitStore::databaseFilePath(sandbox.sandbox().library()).c_str(), &other), SQLITE_OK);
  // "before" has to be committed while the file is unlocked, or it would fail together with the
  // blocked hits.
  store->fetchHitsWithLimit(1, nullptr);  // commits "before"
  queue->runUntilIdle();
  // Takes SQLite's write lock and holds it, so the store can still be asked to commit but its
  // inserts fail.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  store->addHitWithURLString("https://a.example/blocked1", std::nullopt);
  store->addHitWithURLString("https://a.example/blocked2", std::nullopt);
  queue->advance(kTAGHitCommitDelay);
  // One failure line per hit, not one for the group.
  EXPECT_EQ(log.count("Failed while saving tag to tag storage"), 2u);
  EXPECT_FALSE(log.contains("Saved tag for URL https://a.example/blocked"));
  // Gives up the lock without having written anything, so the next group can go through.
  sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  store->addHitWithURLString("https://a.example/after", std::nullopt);
  queue->advance(kTAGHitCommitDelay);
  EXPECT_EQ(committedURLs(), (std::vector<std::string>{"https://a.example/before", "https://a.example/after"}));
  EXPECT_EQ(log.count("Saved tag for URL"), 2u);
}

// A process killed while it adds hits: every hit it logged as saved, and
// every hit a fetch handed out for sending, is in the file afterwards; only
// hits never reported are missing, and the stored ones are the oldest added
// (the group in flight is lost whole or kept whole).
TEST_F(HitStoreTest, AKilledProcessKeepsEveryHitItReportedSavedOrHandedOut) {
  // SQLite connections must not be carried across a fork, so the fixture's store is closed first.
  // Its files are also about to be deleted.
  store.reset();
  queue->runUntilIdle();
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "killed while streaming" : "killed with a group waiting");
    // Both rounds begin with an empty folder, so the URLs stored in a round are numbered from 0.
    std::filesystem::remove_all(sandbox.sandbox().library());
    std::filesystem::create_directories(sandbox.sandbox().library());
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      const int out = pipeEnds[1];
      // Sends one line to the parent with a direct write. Nothing stays in a buffer of the child's
      // own, so whatever it has reported survives the kill. If the write fails the child leaves
      // through _exit, which skips the test framework's clean-up in the copied process.
      auto say = [out](const std::string& line) {
        const std::string text = line + "\n";
        if (write(out, text.data(), text.size()) < 0) _exit(3);
      };
      TAGLogger::setLogLevel(2);
      platform::setLogSink([&](std::string_view line) {
        const auto at = line.find("Saved tag for URL ");
        // The searched text is 18 characters long including its last space, so what follows is the
        // URL.
        if (at != std::string_view::npos) say("saved " + std::string(line.substr(at + 18)));
      });
      auto childClock = std::make_shared<platform::dispatch::FakeClock>();
      auto childQueue = std::make_shared<platform::dispatch::ManualExecutor>(childClock, "ZizErovuvuQueue");
      // The child opens its own store on its own clock and queue, without a notification center,
      // so no exit notification can close it.
      auto childStore = TAGHitStore::create(childQueue, sandbox.sandbox().library(), childClock, nullptr);
      for (int i = 0;; ++i) {
        childStore->addHitWithURLString("https://a.example/" + std::to_string(i), std::nullopt);
        childQueue->runUntilIdle();
        // Hits 0 to 9 are committed by the delay. Hits 10 to 12 are then staged, and the child
        // waits to be killed. This relies on the group limit being larger than three, or they
        // would be committed as well.
        if (!streaming && i == 9) {
          childQueue->advance(kTAGHitCommitDelay);  // ten committed
        } else if (!streaming && i == 12) {
          say("waiting");  // three more staged, never reported
          pause();
        } else if (streaming && i % 7 == 0) {
          childStore->fetchHitsWithLimit(3, [&](auto hits) {
            // A hit handed out for sending counts as reported, since it could leave the device at
            // that moment and must not vanish from the file.
            for (const auto& h : hits.value_or(std::vector<TAGHit>{})) say("fetched " + h.URL);
          });
          childQueue->runUntilIdle();
        } else if (streaming && i % 5 == 0) {
          childQueue->advance(kTAGHitCommitDelay);
        }
      }
    }
    // The parent must give up its copy of the write end, or the draining loop after the kill would
    // wait forever for the end of the data.
    close(pipeEnds[1]);
    std::string received;
    char buffer[4096];
    auto lineCount = [&] { return std::count(received.begin(), received.end(), '\n'); };
    // Waits until the child is in the intended state: 400 lines reported while streaming, or the
    // word that three hits are staged.
    while (streaming ? lineCount() < 400 : received.find("waiting\n") == std::string::npos) {
      const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
      // Zero here would mean that the child ended by itself, and the loop would otherwise spin
      // without progress.
      ASSERT_GT(n, 0);
      received.append(buffer, static_cast<std::size_t>(n));
    }
    // SIGKILL cannot be caught, so the child gets no chance to commit or close anything.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Lines already written stay in the pipe after the child's death. They are reports as well and
    // have to be checked against the file.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);

    const std::vector<std::string> stored = committedURLs();
    std::vector<std::string> reported;
    std::size_t at = 0;
    // Splits the text at line breaks; a last line cut off before its break is not counted as a
    // report. "waiting" matches neither prefix and is passed over.
    for (std::size_t end; (end = received.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = received.substr(at, end - at);
      if (line.rfind("saved ", 0) == 0) reported.push_back(line.substr(6));
      if (line.rfind("fetched ", 0) == 0) reported.push_back(line.substr(8));
    }
    // Without a single report the comparison below would pass without testing anything.
    ASSERT_FALSE(reported.empty());
    const std::set<std::string> storedSet(stored.begin(), stored.end());
    for (const auto& url : reported) EXPECT_TRUE(storedSet.count(url)) << url << " was reported but is not stored";
    // Row i must hold URL i, so the stored hits run from 0 without a gap and whatever was lost
    // lies at the end.
    for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], "https://a.example/" + std::to_string(i));
    if (!streaming) {
      // The ten committed hits and none of the three staged ones.
      EXPECT_EQ(stored.size(), 10u);
    }
  }
}

}  // namespace
