/*
 * Runs the measurement database against a real SQLite file in a temporary sandbox and checks what
 * its tables keep, refuse, evict and delete. The fixture ties the database, the persisted config
 * and a manual clock together, so time moves only when a test moves it and stored timestamps can
 * be compared exactly. Tests write through the database's own methods and read back either through
 * them or with plain SQL, which also lets them plant rows those methods would refuse. Many
 * expectations name row ids, which count from 1 in a new or reset database, so the order of
 * inserts within a test matters.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <ostream>

#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VULUtilities.h"
#include "measurement/storage/config/VAZPersistedConfig.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Array;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

// Settings the tables obey, adjustable per test.
struct Settings : VAZRemoteConfig {
  // The database holds this same object, so a test can change the limit between calls without
  // reopening. The default lies far above the rows these tests insert, which keeps the limit out
  // of the way until a test lowers it.
  std::int32_t storedEvents = 100000;
  std::int32_t maxEventsStored() const override { return storedEvents; }
};

// Members are built in the order they are declared and destroyed in reverse, so the sandbox exists
// before the database opens its file in it and is removed last.
class DataTables : public ::testing::Test {
 protected:
  // The persisted config has to exist before open(), which hands it to the database. Both use the
  // clock of the manual executor and the same recording monitor.
  DataTables() {
    VAZPersistedConfig::Dependencies deps;
    deps.sandbox = temp.sandbox();
    deps.queue = queue;
    deps.monitor = rec.monitor;
    // The drawn number counts milliseconds: 3600000 comes back from midnightOffset() as 3600.0
    // seconds.
    deps.uniformRandom = [](std::uint32_t) { return 3600000u; };  // day boundary at 01:00
    deps.remoteConfig = [] { return VAZRemoteConfig::defaultInstance(); };
    persisted = VAZPersistedConfig::initWithSuiteName(VAZMeasurementSuiteName, deps);
    db = open();
  }
  // The database is released first, then the config is written out, both while the sandbox
  // directory still exists.
  ~DataTables() override {
    db.reset();
    persisted->synchronizeToDisk();
  }
  // A failed open is recorded with its error text but does not stop the test; the null pointer is
  // still returned.
  std::unique_ptr<VAZDatabase> open() {
    Error error;
    auto database = VAZDatabase::create(VAZDatabaseFileName, persisted, &error,
                                        {temp.sandbox(), rec.monitor, queue->clock(), settings});
    EXPECT_TRUE(database) << error.description;
    return database;
  }
  // A failed count gives -1, so an SQL error cannot pass for an empty table where a test expects
  // 0.
  std::int64_t count(const std::string& table) {
    Error error;
    return db->sqliteStore().rowCountForTableWithName(table, &error).value_or(-1);
  }
  // Builds an event of origin "app" with no previous timestamp. The result is dereferenced, so
  // name and parameters must be ones that initWithOrigin accepts.
  VAZEvent event(const std::string& name, double timestamp, const Dictionary& params = {}) {
    auto e = VAZEvent::initWithOrigin("app", false, name, timestamp, 0, VAZRawParametersFromDictionary(params));
    EXPECT_TRUE(e);
    return *e;
  }
  // A zero end time or a null app id leaves the field unset, while an empty app id is written as
  // an empty string; the tests for refused bundles need both. Padding makes the message larger by
  // roughly that many bytes.
  VAZPBMeasurementBundle bundle(std::int64_t endMillis, const char* appID, std::size_t padding = 0) {
    VAZPBMeasurementBundle b;
    if (endMillis) NANOSetInt64(b, MeasurementBundleField::kEndTimestampMillis, endMillis);
    if (appID) NANOSetString(b, MeasurementBundleField::kAppId, appID);
    if (padding) NANOSetString(b, MeasurementBundleField::kPlatform, std::string(padding, 'x'));
    return b;
  }
  // Reads the manual clock, so two calls give the same value unless the test advances or sets the
  // time in between.
  double now() const { return queue->clock()->now(); }

  platform::testing::TempSandbox temp;
  test::LocatorMonitor rec;
  std::shared_ptr<platform::dispatch::ManualExecutor> queue = std::make_shared<platform::dispatch::ManualExecutor>();
  std::shared_ptr<Settings> settings = std::make_shared<Settings>();
  std::shared_ptr<VAZPersistedConfig> persisted;
  std::unique_ptr<VAZDatabase> db;
};

// ---- raw events ------------------------------------------------------------

TEST_F(DataTables, MetadataFingerprintAndSingleRow) {
  const VAZPBMeasurementBundle metadata = bundle(0, "1:123:ios:abc");
  // The number is derived from the encoded bytes and serves as the row's key. It is pinned because
  // a change in the encoding or the hash would no longer find metadata stored earlier.
  EXPECT_EQ(vaz_64LSBMD5(*metadata.protoBuffer()), -8422693656878224210);
  Error error;
  EXPECT_TRUE(db->insertIfNotExistsRawEventMetadata(metadata, &error));
  // The second insert reports success but adds nothing, as the count of one shows.
  EXPECT_TRUE(db->insertIfNotExistsRawEventMetadata(metadata, &error));
  EXPECT_EQ(count("raw_events_metadata"), 1);
  // Looking the row up by the number computed above shows that the insert derived its key from the
  // same bytes.
  auto back = db->queryRawEventsMetadataWithFingerprint(-8422693656878224210, &error);
  ASSERT_TRUE(back);
  EXPECT_EQ(NANOGetString(*back, MeasurementBundleField::kAppId), "1:123:ios:abc");

  // A metadata row nothing points to goes with the orphan delete.
  ASSERT_TRUE(db->insertRawEvent(event("_e", now()), 42, false, &error));
  // The event just stored refers to 42, not to this metadata row, so its presence does not keep
  // the row alive.
  EXPECT_TRUE(db->deleteUnusedRawEventsMetadata(&error));
  EXPECT_EQ(count("raw_events_metadata"), 0);
}

// Stores one event with a nested item list as real-time under fingerprint 9, looks at the raw row,
// then reads the event back through the database.
TEST_F(DataTables, RawEventRoundTrip) {
  Error error;
  const Dictionary item1{{"item_id", Value("a")}, {"price", Value(1.5)}};
  const Dictionary item2{{"item_id", Value("b")}, {"price", Value(2.5)}};
  auto purchase = VAZEvent::initWithOrigin(
      "auto", false, "view_item_list", now(), 0,
      VAZRawParametersFromDictionary({{"items", Value(Array{Value(item1), Value(item2)})}, {"n", Value(7)}}));
  ASSERT_TRUE(purchase);
  ASSERT_TRUE(db->insertRawEvent(*purchase, 9, true, &error)) << error.description;

  // The blob carries no name; the column does.
  Error readError;
  auto rows = db->sqliteStore().recordsForQuery("SELECT rowid, * FROM raw_events", {}, &readError);
  ASSERT_TRUE(rows && rows->size() == 1);
  auto proto = VAZPBEvent::initWithBuffer(*rows->front().at("data").asData());
  EXPECT_FALSE(NANOHasField(*proto, EventField::kName));

  auto events = db->rawEventsWithMetadataFingerprint(9, &error);
  ASSERT_TRUE(events && events->size() == 1);
  const VAZEvent& back = events->front().rawEvent();
  // Put back from the name column, since the decoded blob above has none.
  EXPECT_EQ(back.name(), "view_item_list");
  EXPECT_EQ(back.origin(), "auto");
  EXPECT_EQ(back.parameters().count("_o"), 1u);  // the record keeps its origin parameter
  EXPECT_EQ(back.parameters().at("n"), VAZValue(std::int64_t{7}));
  const VAZValueArray* items = back.parameters().at("items").arrayValue();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  // Checking the second item shows that the order of the list survives and that values keep their
  // types: the text stays a string and 2.5 stays a double.
  EXPECT_EQ(items->at(1).at("item_id"), VAZValue(std::string("b")));
  EXPECT_EQ(items->at(1).at("price"), VAZValue(2.5));
  EXPECT_EQ(events->front().metadataFingerprint(), 9);
  EXPECT_EQ(db->containsRealtimeRawEventsWithError(&error), true);
  EXPECT_EQ(db->containsRawEventWithMetadataFingerprint(9, &error), true);
  // A fingerprint without events answers false, which is a different result from the empty one of
  // a failed query.
  EXPECT_EQ(db->containsRawEventWithMetadataFingerprint(8, &error), false);
}

TEST_F(DataTables, StoredEventLimitDeletesOldestBeforeInsert) {
  // The delete makes room for the one insert that follows, so it removes stored - limit + 1 rows,
  // at least none and at most those present. Limit 3 with 3 stored removes 1 and the oldest row
  // left is 2. Limit 0 with 2 stored would ask for 3 and removes 2. The table is then empty and
  // the new row gets id 1 again.
  struct Case {
    std::int32_t limit;
    int stored;
    std::int64_t deleted;
    std::int64_t firstKept;  // rowid of the oldest row left after the insert
  } cases[] = {{3, 3, 1, 2}, {3, 1, 0, 1}, {0, 2, 2, 1}, {1, 2, 2, 1}, {100000, 5, 0, 1}};
  for (const Case& c : cases) {
    Error error;
    // Starts the row ids at 1 again, which the expected oldest ids depend on.
    ASSERT_TRUE(db->reset(&error));
    settings->storedEvents = c.limit;
    for (int i = 0; i < c.stored; ++i) ASSERT_TRUE(db->insertRawEvent(event("_e", now() + i), 1, false, &error));
    // The limit is applied by this call, made before the insert, so the table ends at the limit
    // and not one above it.
    EXPECT_EQ(db->deleteRawEventsOverAbsoluteLimit(&error), c.deleted) << c.limit;
    ASSERT_TRUE(db->insertRawEvent(event("_e", now() + 10), 1, false, &error));
    EXPECT_EQ(db->sqliteStore().numberForQuery("SELECT MIN(rowid) FROM raw_events", {}, &error)->integerValue(),
              c.firstKept)
        << c.limit;
  }
  // A gap in the row ids (an event gone stale in the middle) does not hide
  // rows over the limit, and the count follows every delete.
  Error error;
  ASSERT_TRUE(db->reset(&error));
  settings->storedEvents = 2;
  // The second event lies five days ahead and is the one the stale delete removes, leaving rows 1,
  // 3 and 4.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(db->insertRawEvent(event("_e", i == 1 ? now() + 5 * 86400 : now()), 1, false, &error));
  }
  ASSERT_TRUE(db->deleteStaleRawEventsDataOlderThanMaxAge(86400, &error));
  // Three rows are left under a limit of 2, so 3 - 2 + 1 = 2 go. Counting from the highest and
  // lowest row id would see four rows and remove one too many.
  EXPECT_EQ(db->deleteRawEventsOverAbsoluteLimit(&error), 2);
  EXPECT_EQ(count("raw_events"), 1);
  // A rolled-back insert is not counted.
  EXPECT_FALSE(
      db->performTransaction([&] { return db->insertRawEvent(event("_e", now()), 1, false, &error) && false; }));
  // The insert in the transaction succeeded, but the block returned false and was rolled back. One
  // row was left and this makes two, so the limit of 2 removes one; a count that still held the
  // rolled-back row would remove two.
  ASSERT_TRUE(db->insertRawEvent(event("_e", now()), 1, false, &error));
  EXPECT_EQ(db->deleteRawEventsOverAbsoluteLimit(&error), 1);
  EXPECT_EQ(count("raw_events"), 1);
}

TEST_F(DataTables, RawEventQueries) {
  Error error;
  // No result with an error code of 0 means there is nothing to process, as opposed to a query
  // that failed.
  EXPECT_FALSE(db->nextMetadataFingerprintToProcess(&error));
  EXPECT_EQ(error.code, 0);
  EXPECT_FALSE(db->queryLatestRawEventTime(&error));
  EXPECT_EQ(db->isRawEventsTableEmpty(&error), true);
  // The inserts share one transaction, so SQLite commits once instead of 1500 times. Rows 1 and 2
  // get fingerprint 7, the other 1498 get 8.
  ASSERT_TRUE(db->performTransaction([&] {
    for (int i = 0; i < 1500; ++i) {
      if (!db->insertRawEvent(event("_e", now() + i), i < 2 ? 7 : 8, false, &error)) return false;
    }
    return true;
  }));
  // The oldest row decides which fingerprint comes next, even though far more rows carry 8.
  EXPECT_EQ(db->nextMetadataFingerprintToProcess(&error), 7);
  EXPECT_EQ(db->queryLatestRawEventTime(&error), now() + 1499);
  auto events = db->rawEventsWithMetadataFingerprint(8, &error);
  ASSERT_TRUE(events);
  // One read is capped at 1000 of the 1498 matching rows and starts with the oldest, row 3.
  EXPECT_EQ(events->size(), 1000u);
  EXPECT_EQ(events->front().rowID(), 3);
  // The given row id is included: rows 1 and 2 go, and with them the last events of fingerprint 7.
  EXPECT_TRUE(db->deleteRawEventsWithMaxRowID(2, &error));
  EXPECT_EQ(db->nextMetadataFingerprintToProcess(&error), 8);
}

// An event is stale when it lies further from now than the maximum age, before or after. A clock
// once set wrong can leave events in the future, and these would otherwise never grow old.
TEST_F(DataTables, StaleRawEventsGoInBothDirections) {
  Error error;
  ASSERT_TRUE(db->insertRawEvent(event("_e", now() - 2 * 86400), 1, false, &error));
  ASSERT_TRUE(db->insertRawEvent(event("_e", now()), 2, false, &error));
  ASSERT_TRUE(db->insertRawEvent(event("_e", now() + 2 * 86400), 3, false, &error));
  for (std::int64_t f : {1, 2, 3}) ASSERT_TRUE(db->insertIfNotExistsRawEventMetadata(bundle(f, "a"), &error));
  // A negative age is refused and deletes nothing; taken literally it would make each row stale.
  EXPECT_FALSE(db->deleteStaleRawEventsDataOlderThanMaxAge(-1, &error));
  EXPECT_TRUE(db->deleteStaleRawEventsDataOlderThanMaxAge(86400, &error));
  // The events two days back and two days ahead are beyond the 86400 seconds, so only the one at
  // the current time stays.
  EXPECT_EQ(count("raw_events"), 1);
}

// The six answers the upload schedule reads after every event, as this
// database gives them (from memory where it keeps them) and as a second
// connection reads them from the file.
struct ScheduleAnswers {
  std::optional<bool> rawEmpty, rawRealtime, queueEmpty, queueRealtime;
  std::optional<double> rawLatest, queueLatest;
  // Compares the optionals too, so a missing latest time is not equal to a time of 0.
  bool operator==(const ScheduleAnswers&) const = default;
};

// Lets the test framework print both sides of a mismatch in words, with "none" for an answer that
// is absent.
std::ostream& operator<<(std::ostream& out, const ScheduleAnswers& a) {
  auto text = [](const auto& v) { return v ? std::to_string(*v) : std::string("none"); };
  return out << "raw empty " << text(a.rawEmpty) << ", raw real-time " << text(a.rawRealtime) << ", raw latest "
             << text(a.rawLatest) << ", queue empty " << text(a.queueEmpty) << ", queue real-time "
             << text(a.queueRealtime) << ", queue latest " << text(a.queueLatest);
}

// An absent latest time is a valid answer for an empty table, so the error code is checked to tell
// it from a failed query. One Error serves the six calls.
ScheduleAnswers answersOf(VAZDatabase& db) {
  Error error;
  ScheduleAnswers a;
  a.rawEmpty = db.isRawEventsTableEmpty(&error);
  a.rawRealtime = db.containsRealtimeRawEventsWithError(&error);
  a.rawLatest = db.queryLatestRawEventTime(&error);
  a.queueEmpty = db.isQueuedBundleTableEmpty(&error);
  a.queueRealtime = db.containsRealtimeBundlesWithError(&error);
  a.queueLatest = db.queryLatestBundleTime(&error);
  EXPECT_EQ(error.code, 0) << error.description;
  return a;
}

// Opens the file on a connection of its own, which sees committed rows only and knows nothing of
// what the database keeps in memory. That makes it the reference for answersOf.
ScheduleAnswers answersInFile(const std::filesystem::path& path) {
  sqlite3* handle = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto number = [&](const char* sql) -> std::optional<double> {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr), SQLITE_OK) << sql;
    std::optional<double> out;
    // MAX over an empty table still returns a row, holding NULL. Without the type check it would
    // read as 0.0 instead of no answer.
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
      out = sqlite3_column_double(statement, 0);
    }
    // Finalized before the connection is closed, because sqlite3_close refuses while a statement
    // is still open.
    sqlite3_finalize(statement);
    return out;
  };
  ScheduleAnswers a;
  // EXISTS yields 1 or 0, and comparing with 1.0 turns that into the boolean the database's own
  // method gives.
  a.rawEmpty = number("SELECT NOT EXISTS (SELECT 1 FROM raw_events)") == 1.0;
  a.rawRealtime = number("SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = 1)") == 1.0;
  a.rawLatest = number("SELECT MAX(timestamp) FROM raw_events");
  a.queueEmpty = number("SELECT NOT EXISTS (SELECT 1 FROM queue)") == 1.0;
  a.queueRealtime = number("SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = 1)") == 1.0;
  a.queueLatest = number("SELECT MAX(bundle_end_timestamp) FROM queue");
  sqlite3_close(handle);
  return a;
}

// Walks the two tables through inserts, deletes, rollbacks, eviction and a reset, and after each
// step compares the database's answers with the file. A write that forgets to update the
// remembered facts shows up at its own step.
TEST_F(DataTables, UploadScheduleAnswersFollowEveryWriteToRawEventsAndQueue) {
  const double t = now();
  // Bundle end times are milliseconds while event timestamps are seconds, so offsets are converted
  // here.
  const auto millis = [&](double seconds) { return static_cast<std::int64_t>((t + seconds) * 1000); };
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  Error error;
  // The steps build on one another and must stay in order. The first three events are rows 1 to 3
  // at t + 100, t + 50 (real-time) and t + 200. Deleting row 2 removes the only real-time event
  // while the latest time stays t + 200, and deleting row 3 empties the table. The bundles are
  // rows 1 and 2, of which only row 2 is real-time.
  const std::vector<Step> steps = {
      {"nothing stored", [] {}},
      {"an event", [&] { ASSERT_TRUE(db->insertRawEvent(event("_e", t + 100), 1, false, &error)); }},
      {"an older real-time event", [&] { ASSERT_TRUE(db->insertRawEvent(event("_e", t + 50), 1, true, &error)); }},
      {"a newer event", [&] { ASSERT_TRUE(db->insertRawEvent(event("_e", t + 200), 1, false, &error)); }},
      {"a bundle", [&] { ASSERT_TRUE(db->insertBundle(bundle(millis(10), "app"), false, &error)); }},
      {"an older real-time bundle", [&] { ASSERT_TRUE(db->insertBundle(bundle(millis(5), "app"), true, &error)); }},
      {"the first event bundled away", [&] { ASSERT_TRUE(db->deleteRawEventsWithMaxRowID(1, &error)); }},
      {"the real-time event bundled away", [&] { ASSERT_TRUE(db->deleteRawEventsWithMaxRowID(2, &error)); }},
      {"the last event bundled away", [&] { ASSERT_TRUE(db->deleteRawEventsWithMaxRowID(3, &error)); }},
      {"a real-time event rolled back",
       [&] {
         // The table is empty at this point. If memory kept the undone insert, it would report a
         // real-time event and a latest time of t + 300.
         EXPECT_FALSE(db->performTransaction(
             [&] { return db->insertRawEvent(event("_e", t + 300), 1, true, &error) && false; }));
       }},
      {"a bundle rolled back",
       [&] {
         // Undone in the same way: the queue's latest end time has to stay at t + 10 and not move
         // to t + 20.
         EXPECT_FALSE(
             db->performTransaction([&] { return db->insertBundle(bundle(millis(20), "app"), true, &error) && false; }));
       }},
      {"the real-time bundle uploaded", [&] { ASSERT_TRUE(db->deleteBundlesWithRowIDs({Value(2)}, &error)); }},
      {"the other bundle uploaded", [&] { ASSERT_TRUE(db->deleteBundlesWithRowIDs({Value(1)}, &error)); }},
      {"events over the stored limit",
       [&] {
         // Three rows under a limit of 2 lose two, so the remembered latest time and real-time
         // flag have to be worked out again from the row that remains.
         settings->storedEvents = 2;
         ASSERT_TRUE(db->insertRawEvent(event("_e", t + 400), 1, true, &error));
         ASSERT_TRUE(db->insertRawEvent(event("_e", t + 10), 1, false, &error));
         ASSERT_TRUE(db->insertRawEvent(event("_e", t + 20), 1, false, &error));
         EXPECT_EQ(db->deleteRawEventsOverAbsoluteLimit(&error), 2);
         // Restored for the steps that follow.
         settings->storedEvents = 100000;
       }},
      {"stale events and bundles",
       [&] {
         // Five days ahead is beyond the one-day maximum age, so the event and the bundle inserted
         // here are both removed again.
         ASSERT_TRUE(db->insertRawEvent(event("_e", t + 5 * 86400), 1, true, &error));
         ASSERT_TRUE(db->insertBundle(bundle(millis(5 * 86400), "app"), true, &error));
         ASSERT_TRUE(db->deleteStaleRawEventsDataOlderThanMaxAge(86400, &error));
         ASSERT_TRUE(db->deleteStaleBundlesOlderThanMaxAge(86400, &error));
       }},
      {"a reset with rows stored",
       [&] {
         // Rows are stored first, so a reset that clears the tables but not the remembered answers
         // would be noticed.
         ASSERT_TRUE(db->insertRawEvent(event("_e", t + 1), 1, true, &error));
         ASSERT_TRUE(db->insertBundle(bundle(millis(1), "app"), true, &error));
         ASSERT_TRUE(db->reset(&error));
       }},
      {"an event after the reset", [&] { ASSERT_TRUE(db->insertRawEvent(event("_e", t + 7), 1, false, &error)); }},
  };
  for (const Step& step : steps) {
    // Names the step in a failure message, as the comparison is shared by the whole list.
    SCOPED_TRACE(step.what);
    answersOf(*db);  // what is kept is read before the write
    step.run();
    const ScheduleAnswers inFile = answersInFile(db->sqliteStore().databasePath());
    // Reads the database after the file has been read, so both describe the state left by the
    // step.
    EXPECT_EQ(answersOf(*db), inFile);
  }
  // The answers of the last step come from memory: no statement runs.
  sqlite3* handle = db->sqliteStore().sqliteHandle();
  int before = 0, high = 0;
  // Counts pages served from SQLite's cache. A query on these small tables would raise it, so an
  // unchanged number shows that the answers needed no statement. The final 0 leaves the counter
  // running.
  sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_HIT, &before, &high, 0);
  EXPECT_TRUE(db->knowsUploadScheduleFacts());
  answersOf(*db);
  int after = 0;
  sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_HIT, &after, &high, 0);
  EXPECT_EQ(after, before);
}

// ---- the upload queue ----------------------------------------------------------

TEST_F(DataTables, QueueRefusesIncompleteBundles) {
  // A missing app id and an empty one are refused with the same message. The end time of 0 stands
  // for a bundle without one, since the helper then leaves the field unset.
  struct Case {
    std::int64_t end;
    const char* appID;
    const char* message;
  } cases[] = {{0, "app", "Failed to insert bundle without valid timestamp"},
               {1000, nullptr, "Failed to insert bundle without App ID"},
               {1000, "", "Failed to insert bundle without App ID"}};
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(db->insertBundle(bundle(c.end, c.appID), false, &error));
    EXPECT_EQ(error.description, c.message);
  }
  // The refusals come before any write, so no partial row stays behind.
  EXPECT_EQ(count("queue"), 0);
}

TEST_F(DataTables, QueueReadsWithinCountAndSize) {
  // A current end time keeps the rows from being taken for stale while the cases run.
  const std::int64_t end = static_cast<std::int64_t>(now() * 1000);
  // 600 and 300 bytes of padding fit in 1000, a further 200 do not, so two bundles are read.
  // Repeated letters compress to almost nothing, so these results hold only because the limit is
  // measured on the unpacked message. A first bundle over the limit must still be returned, or it
  // would block the queue.
  struct Case {
    std::vector<std::size_t> padding;
    std::int64_t countLimit, sizeLimit;
    std::size_t expected;
  } cases[] = {
      {{600, 300, 200}, 100, 1000, 2},  // the third would pass the size limit
      {{1500, 10}, 100, 1000, 1},       // a first bundle over the limit is answered alone
      {{10, 10, 10}, 2, 1000, 2},       // the count limit
      {{}, 100, 1000, 0},
  };
  for (const Case& c : cases) {
    Error error;
    ASSERT_TRUE(db->reset(&error));
    for (std::size_t p : c.padding) ASSERT_TRUE(db->insertBundle(bundle(end, "app", p), false, &error));
    auto read = db->queryBundlesWithCountLimit(c.countLimit, c.sizeLimit, &error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), c.expected);
  }
}

TEST_F(DataTables, QueueRetryCounter) {
  Error error;
  const std::int64_t end = static_cast<std::int64_t>(now() * 1000);
  // This bundle already carries a count of 4 in its message; the one stored after it carries none.
  VAZPBMeasurementBundle withCount = bundle(end, "app");
  NANOSetInt32(withCount, MeasurementBundleField::kUploadRetryCount, 4);
  ASSERT_TRUE(db->insertBundle(withCount, false, &error));
  ASSERT_TRUE(db->insertBundle(bundle(end, "app"), true, &error));
  EXPECT_EQ(db->containsRealtimeBundlesWithError(&error), true);
  // Row 99 does not exist, and an unknown id does not make the call fail.
  EXPECT_TRUE(db->incrementRetryCounterForBundlesWithIDs({Value(1), Value(2), Value(99)}, &error));
  EXPECT_TRUE(db->incrementRetryCounterForBundlesWithIDs({Value(2)}, &error));
  // An empty list is refused instead of counting as nothing to do.
  EXPECT_FALSE(db->incrementRetryCounterForBundlesWithIDs({}, &error));
  auto read = db->queryBundlesWithRowIDs({Value(1), Value(2)}, &error);
  ASSERT_TRUE(read && read->size() == 2);
  // Row 1 had 4 and was raised once, giving 5; row 2 started at 0 and was raised twice, giving 2.
  // The counter is read from the message, where the sender finds it.
  EXPECT_EQ(NANOGetInt32(read->at(0).bundle, 35), 5);
  EXPECT_EQ(NANOGetInt32(read->at(1).bundle, 35), 2);
  // The counter stops at INT32_MAX.
  ASSERT_TRUE(db->sqliteStore().executeSQL("UPDATE queue SET retry_count = 2147483647 WHERE rowid = 1", &error));
  // At the maximum the call still succeeds and logs 12054, and the value stays where it is instead
  // of wrapping to a negative number.
  EXPECT_TRUE(db->incrementRetryCounterForBundlesWithIDs({Value(1)}, &error));
  EXPECT_TRUE(rec.hasCode(12054));
  EXPECT_EQ(NANOGetInt32(db->queryBundlesWithRowIDs({Value(1)}, &error)->at(0).bundle, 35), 2147483647);
  EXPECT_TRUE(db->deleteBundlesWithRowIDs({Value(1), Value(2)}, &error));
  EXPECT_EQ(db->isQueuedBundleTableEmpty(&error), true);
  // A row id has to be a number; text is refused with its own message.
  EXPECT_FALSE(db->deleteBundlesWithRowIDs({Value("x")}, &error));
  EXPECT_EQ(error.description, "Received invalid type for row ID to process");
}

TEST_F(DataTables, UnreadableQueueRowsAreDeletedNotLeftInTheWindow) {
  Error error;
  const std::int64_t end = static_cast<std::int64_t>(now() * 1000);
  // Two ways a row can be broken: bytes that are not gzip at all, and proper gzip around bytes
  // that do not parse as a bundle.
  const platform::Data notGzip = {1, 2, 3};
  const platform::Data gzipOfGarbage = *gul_dataByGzippingData(platform::Data{0xff, 0xff, 0xff});
  for (const platform::Data& data : {notGzip, gzipOfGarbage}) {
    // Written straight to the table, because insertBundle encodes and compresses a valid message
    // itself.
    ASSERT_TRUE(db->sqliteStore().upsertRecord({{"data", Value(data)}, {"bundle_end_timestamp", Value(now())}}, "queue",
                                               &error));
  }
  // The readable bundle comes last and gets row 3, outside a window of two.
  ASSERT_TRUE(db->insertBundle(bundle(end, "app"), false, &error));
  // A window of two holds only the broken rows: nothing to send this time,
  // but they are gone for the next read.
  auto first = db->queryBundlesWithCountLimit(2, 65536, &error);
  ASSERT_TRUE(first);
  // An empty list and not a failure: the read worked, and the caller just has nothing to send.
  EXPECT_TRUE(first->empty());
  EXPECT_TRUE(rec.hasCode(12057));
  auto second = db->queryBundlesWithCountLimit(2, 65536, &error);
  ASSERT_TRUE(second && second->size() == 1);
  // Row 3 is reached only because rows 1 and 2 were deleted. Left in place, they would fill the
  // window on each read.
  EXPECT_EQ(second->front().rowID, 3);
}

TEST_F(DataTables, QueueRowsAreTheBundleGzippedAtTheFastestLevel) {
  Error error;
  const VAZPBMeasurementBundle stored = bundle(static_cast<std::int64_t>(now() * 1000), "app");
  // Taken before the insert as the reference for what the row and the later read must contain.
  const platform::Data bytes = stored.protoBuffer().value();
  ASSERT_TRUE(db->insertBundle(stored, true, &error)) << error.description;
  auto rows = db->sqliteStore().recordsForQuery("SELECT data, is_realtime, retry_count FROM queue", {}, &error);
  ASSERT_TRUE(rows && rows->size() == 1) << error.description;
  const platform::Data* data = rows->front().at("data").asData();
  ASSERT_NE(data, nullptr);
  // The whole row: the bundle's own bytes inflate back, gzip'd at level 1.
  EXPECT_EQ(*gul_dataByInflatingGzippedData(*data), bytes);
  // Comparing the compressed bytes themselves pins the level, which inflating alone would not
  // reveal.
  EXPECT_EQ(*data, *gul_dataByGzippingData(bytes, 1));
  EXPECT_EQ(rows->front().at("is_realtime").integerValue(), 1);
  EXPECT_EQ(rows->front().at("retry_count").integerValue(), 0);
  auto read = db->queryBundlesWithCountLimit(10, 65536, &error);
  ASSERT_TRUE(read && read->size() == 1);
  // The bundle comes back byte for byte, so a stored retry count of 0 adds no field to the
  // message.
  EXPECT_EQ(read->front().bundle.protoBuffer().value(), bytes);
}

TEST_F(DataTables, StaleDataOncePerInterval) {
  Error error;
  // Thirty days back is old enough for the stale delete, but the row is left alone until a pass
  // runs after it was stored.
  const std::int64_t old = static_cast<std::int64_t>((now() - 30 * 86400.0) * 1000);
  const std::int64_t fresh = static_cast<std::int64_t>(now() * 1000);
  ASSERT_TRUE(db->insertBundle(bundle(old, "app"), false, &error));  // first pass runs here, before the insert
  EXPECT_TRUE(rec.hasCode(12016));
  ASSERT_TRUE(db->insertBundle(bundle(fresh, "app"), false, &error));
  // False means the pass was not due, not that it failed. The old bundle is therefore still
  // counted on the next line.
  EXPECT_EQ(db->maybeDeleteStaleData(&error), false);  // within the interval
  EXPECT_EQ(count("queue"), 2);
  // One second more than a day lets the next pass run. It removes the old bundle, and the call
  // after it is again too early.
  queue->clock()->advance(86401);
  EXPECT_EQ(db->maybeDeleteStaleData(&error), true);
  EXPECT_EQ(count("queue"), 1);
  EXPECT_EQ(db->maybeDeleteStaleData(&error), false);
  // The end time is kept in seconds while the bundle gives milliseconds, hence the small
  // tolerance.
  EXPECT_NEAR(*db->queryLatestBundleTime(&error), fresh / 1000.0, 0.001);
}

// ---- counters ------------------------------------------------------------------

TEST_F(DataTables, DailyCountsRollOverAtTheMidnightOffset) {
  // The offset drawn for this install is one hour: days begin at 01:00 UTC.
  Error error;
  // This instant is exactly 19676 days after the epoch. Less the hour of offset it falls in day
  // 19675.
  queue->clock()->setNow(1700006400.0);  // 2023-11-15 00:00 UTC, still the previous engine day
  EXPECT_DOUBLE_EQ(persisted->midnightOffset(), 3600.0);
  auto counts = db->dailyCounts(&error);
  ASSERT_TRUE(counts);
  const std::int32_t day = counts->day();
  EXPECT_EQ(day, static_cast<std::int32_t>(std::floor((1700006400.0 - 3600) / 86400)));
  EXPECT_EQ(counts->allEventsCount(), 0);
  // Three events of one conversion, all public. The error counted on the next line also adds to
  // the total, which makes the 4 read back later.
  counts->incrementCountsForCurrentDay(day, true, true, 3);
  counts->incrementErrorEventsCountForCurrentDay(day);
  ASSERT_TRUE(db->updateDailyCounts(*counts, &error));
  queue->clock()->setNow(1700006400.0 + 3599);  // 00:59:59: same engine day
  EXPECT_EQ(db->currentDayNumber(), day);
  queue->clock()->setNow(1700006400.0 + 3600);  // 01:00: the next one
  EXPECT_EQ(db->currentDayNumber(), day + 1);
  auto stored = db->dailyCounts(&error);
  // Reading does not roll the counts over: the row still names the old day and keeps its numbers
  // until something is counted.
  EXPECT_EQ(stored->day(), day);
  EXPECT_EQ(stored->allEventsCount(), 4);
  EXPECT_EQ(stored->errorEventsCount(), 1);
  // Counting on a new day first clears the old numbers, so the total is 1 and not 5, and the
  // conversion of the day before is gone.
  stored->incrementCountsForCurrentDay(db->currentDayNumber(), false, false);
  EXPECT_EQ(stored->allEventsCount(), 1);
  EXPECT_EQ(stored->conversionsCount(), 0);
}

TEST(DailyCounts, Increments) {
  // Each case starts from day 5 with 2 conversions, 10 events, 4 public, 1 error and 1 real-time.
  // A public conversion of 2 on the same day gives 3, 12 and 6: the amount goes to the event
  // totals, while conversions rise by one. On a new day the old numbers are dropped first. An
  // error also counts as an event, a real-time count does not.
  struct Case {
    const char* what;
    std::function<void(VAZDailyCounts&)> step;
    std::array<std::int32_t, 6> expected;  // day, conversions, all, public, error, realtime
  } cases[] = {
      {"public conversion of 3 on a new day",
       [](VAZDailyCounts& c) { c.incrementCountsForCurrentDay(6, true, true, 3); },
       {6, 1, 3, 3, 0, 0}},
      {"same day adds",
       [](VAZDailyCounts& c) { c.incrementCountsForCurrentDay(5, true, true, 2); },
       {5, 3, 12, 6, 1, 1}},
      {"error, same day", [](VAZDailyCounts& c) { c.incrementErrorEventsCountForCurrentDay(5); }, {5, 2, 11, 4, 2, 1}},
      {"error, new day", [](VAZDailyCounts& c) { c.incrementErrorEventsCountForCurrentDay(6); }, {6, 0, 1, 0, 1, 0}},
      {"realtime, new day", [](VAZDailyCounts& c) { c.incrementRealtimeCountsForCurrentDay(6); }, {6, 0, 0, 0, 0, 1}},
      {"reset", [](VAZDailyCounts& c) { c.resetWithNewDay(9); }, {9, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so the steps do not add up across cases.
    VAZDailyCounts counts(5, 2, 10, 4, 1, 1);
    c.step(counts);
    EXPECT_EQ(
        (std::array<std::int32_t, 6>{counts.day(), counts.conversionsCount(), counts.allEventsCount(),
                                     counts.publicEventsCount(), counts.errorEventsCount(), counts.realtimeCount()}),
        c.expected)
        << c.what;
  }
  VAZDailyCounts zero(1, 0, 0, 0, 0, 0);
  // The counter stops at zero instead of going negative.
  zero.decrementAllEventsCount();
  EXPECT_EQ(zero.allEventsCount(), 0);
}

TEST_F(DataTables, AppMetadataAndAggregates) {
  Error error;
  auto metadata = db->queryAppMetadata(&error);
  // An empty table still gives a metadata object, starting at bundle index 0.
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->lastBundleIndex(), 0);
  auto wrapped = VAZAppMetadata::initWithLastBundleIndex(INT32_MAX, 1, 2);
  // Past the largest 32-bit value the index starts again at 0, which avoids a signed overflow.
  wrapped->incrementLastBundleIndex();
  EXPECT_EQ(wrapped->lastBundleIndex(), 0);
  ASSERT_TRUE(db->updateAppMetadata(VAZAppMetadata::initWithLastBundleIndex(7, 10, 20), &error));
  EXPECT_EQ(db->queryAppMetadata(&error)->lastBundleEndTimestamp, 20);

  // A row of an earlier release, add-on columns NULL.
  ASSERT_TRUE(db->sqliteStore().executeSQL(
      "INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) VALUES ('_e', 3, 1, 5.5)",
      &error));
  // Missing columns get working defaults: a sampling rate of 1 and a day of 0, while the sampled
  // event id stays absent.
  auto old = db->eventAggregatesWithName("_e", &error);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->lastSamplingRate, 1);
  EXPECT_EQ(old->lastBundledDay, 0);
  EXPECT_FALSE(old->lastSampledComplexEventID);
  EXPECT_EQ(old->lifetimeCount(), 3);

  auto named = VAZEventAggregates::initWithName("level_up", 1, 1, 1, 1);
  named->lastSampledComplexEventID = 77;
  ASSERT_TRUE(db->updateEventAggregates(named, &error));
  EXPECT_EQ(db->eventAggregatesWithName("level_up", &error)->lastSampledComplexEventID, 77);
  // Two rows are stored, but "_e" is internal and does not count as public.
  EXPECT_EQ(db->publicEventCount(&error), 1);
  // Clears only the session counts; the rows themselves remain, as the final count of two shows.
  ASSERT_TRUE(db->clearCurrentSessionCounts(&error));
  EXPECT_EQ(db->eventAggregatesWithName("level_up", &error)->currentSessionCount(), 0);
  EXPECT_EQ(db->allEventAggregates(&error)->size(), 2u);
}

// ---- user properties -----------------------------------------------------------

TEST_F(DataTables, UserPropertyTableFullAcceptsReplacementOnly) {
  Error error;
  // Fills the table with p0 to p999, its full 1000 rows, in one transaction.
  ASSERT_TRUE(db->performTransaction([&] {
    for (int i = 0; i < 1000; ++i) {
      auto attribute = VAZUserAttribute::initWithOrigin("app", "p" + std::to_string(i), VAZValue(std::int64_t{i}), 1);
      if (!db->updateUserAttribute(attribute, &error)) return false;
    }
    return true;
  }));
  // Accepted although the table is full, since it replaces p5 and adds no row. The value may
  // change its type on the way, from number to text.
  EXPECT_TRUE(
      db->updateUserAttribute(VAZUserAttribute::initWithOrigin("app", "p5", VAZValue(std::string("x")), 2), &error));
  EXPECT_FALSE(db->updateUserAttribute(VAZUserAttribute::initWithOrigin("app", "new", VAZValue(1.5), 2), &error));
  EXPECT_EQ(error.description, "Failed to insert data type. Table is full");
  EXPECT_EQ(db->userAttributeWithName("p5", &error)->value(), VAZValue(std::string("x")));
  // Neither the replacement nor the refused insert changed the number of rows.
  EXPECT_EQ(db->userAttributeCountForOrigin("app", &error), 1000);
}

TEST_F(DataTables, UserPropertyValuesAndSelections) {
  Error error;
  // The names are chosen to trip a pattern match. In SQL LIKE an underscore stands for any
  // character, so "_ltv_" as a pattern would also take in "altv_x" and "_ltvx".
  struct Row {
    const char* name;
    VAZValue value;
    double set;
  } rows[] = {{"score", VAZValue(2.5), 1},
              {"level", VAZValue(std::int64_t{3}), 2},
              {"team", VAZValue(std::string("red")), 3},
              {"_ltv_USD", VAZValue(std::int64_t{100}), 4},
              {"_ltv_EUR", VAZValue(std::int64_t{5}), 6},
              {"altv_x", VAZValue(std::int64_t{1}), 7},
              {"_ltvx", VAZValue(std::int64_t{1}), 8},
              {"_fot", VAZValue(std::int64_t{1}), 9}};
  for (const Row& row : rows) {
    ASSERT_TRUE(db->updateUserAttribute(VAZUserAttribute::initWithOrigin("app", row.name, row.value, row.set), &error))
        << row.name << error.description;
  }
  // Read back in a second pass, after the whole set is stored, so a row overwritten by a later one
  // would be noticed.
  for (const Row& row : rows) EXPECT_EQ(db->userAttributeWithName(row.name, &error)->value(), row.value) << row.name;

  // Lifetime values: the literal prefix, newest set first.
  auto ltv = db->allLifetimeValueUserAttributes(&error);
  ASSERT_TRUE(ltv);
  std::vector<std::string> names;
  for (const auto& a : *ltv) names.push_back(a.name());
  // EUR was set at 6 and USD at 4, so EUR comes first although it was inserted later.
  EXPECT_EQ(names, (std::vector<std::string>{"_ltv_EUR", "_ltv_USD"}));

  auto publicOnes = db->userAttributesIncludingInternal(false, &error);
  names.clear();
  for (const auto& a : *publicOnes) names.push_back(a.name());
  // Names with a leading underscore are internal and left out; the rest come in the order they
  // were set.
  EXPECT_EQ(names, (std::vector<std::string>{"score", "level", "team", "altv_x"}));
  EXPECT_EQ(db->publicUserAttributeCount(&error), 4);
  EXPECT_EQ(db->userAttributesIncludingInternal(true, &error)->size(), 8u);

  // An empty string is refused as a value, and the stored "red" survives the attempt.
  EXPECT_FALSE(
      db->updateUserAttribute(VAZUserAttribute::initWithOrigin("app", "team", VAZValue(std::string()), 5), &error));
  EXPECT_EQ(db->userAttributeWithName("team", &error)->value(), VAZValue(std::string("red")));
  EXPECT_EQ(db->containsUserAttributeWithName("team", &error), true);
  EXPECT_TRUE(db->deleteUserAttributeWithName("team", &error));
  EXPECT_EQ(db->containsUserAttributeWithName("team", &error), false);
}

// ---- conditional user properties -----------------------------------------------

TEST_F(DataTables, ConditionalPropertySelections) {
  Error error;
  const double t = now();
  // Every row waits for the same event "go", so only the times and the active flag tell them
  // apart. "old" is 100 seconds old with a timeout of 60, "young" only 30. "expired" was triggered
  // 10 seconds ago and lives 5, "alive" lives 50.
  struct Row {
    const char* name;
    double created;
    double timeout;
    bool active;
    double triggered;
    double ttl;
  } rows[] = {
      {"old", t - 100, 60, false, 0, 0},     // timed out
      {"young", t - 30, 60, false, 0, 0},    // still waiting for its trigger
      {"future", t + 100, 60, false, 0, 0},  // created "in the future": timed out as well
      {"expired", t - 50, 60, true, t - 10, 5}, {"alive", t - 50, 60, true, t - 10, 50},
  };
  for (const Row& row : rows) {
    VAZConditionalUserProperty p;
    p.name = row.name;
    p.origin = "app";
    p.value = VAZValue(std::int64_t{1});
    p.creationTimestamp = row.created;
    p.triggerTimeout = row.timeout;
    p.active = row.active;
    p.triggeredTimestamp = row.triggered;
    p.timeToLive = row.ttl;
    p.triggerEventName = "go";
    // Only this row gets an event, to show that one stored with a property comes back with the
    // selection.
    if (std::string(row.name) == "expired") p.expiredEvent = event("_exp", t);
    ASSERT_TRUE(db->updateConditionalUserProperty(p, &error)) << error.description;
  }
  // Takes an optional list and treats a failed query as an empty one; the expected lists it is
  // compared with are not empty, so a failure still shows.
  auto names = [](const std::optional<std::vector<VAZConditionalUserProperty>>& list) {
    std::vector<std::string> out;
    for (const auto& p : list.value_or(std::vector<VAZConditionalUserProperty>{})) out.push_back(p.name);
    return out;
  };
  EXPECT_EQ(names(db->timedOutConditionalUserPropertiesWithError(&error)), (std::vector<std::string>{"old", "future"}));
  // Five rows name "go", but active and timed-out ones are passed over, leaving the one still
  // waiting.
  EXPECT_EQ(names(db->triggeredConditionalUserPropertiesWithEventName("go", &error)),
            (std::vector<std::string>{"young"}));
  auto expired = db->expiredConditionalUserPropertiesWithError(&error);
  EXPECT_EQ(names(expired), (std::vector<std::string>{"expired"}));
  EXPECT_EQ(expired->front().expiredEvent->name(), "_exp");
  // An empty event name is refused; it does not act as a match for properties without a trigger.
  EXPECT_FALSE(db->triggeredConditionalUserPropertiesWithEventName("", &error));

  // Replaced whole: a missing event and trigger name are NULL afterwards.
  auto replaced = *db->conditionalUserPropertyWithName("expired", &error);
  replaced.expiredEvent.reset();
  replaced.triggerEventName.clear();
  ASSERT_TRUE(db->updateConditionalUserProperty(replaced, &error));
  auto back = db->conditionalUserPropertyWithName("expired", &error);
  EXPECT_FALSE(back->expiredEvent);
  // The NULL column reads back as an empty string, so an empty trigger name is how the property
  // says it has none.
  EXPECT_TRUE(back->triggerEventName.empty());

  // One row whose event does not parse spoils the whole selection.
  ASSERT_TRUE(db->sqliteStore().executeSQL(
      "UPDATE conditional_properties SET timed_out_event = x'ff' WHERE name = 'old'", &error));
  // "future" belongs to the same selection and is intact, yet nothing is returned: the caller gets
  // a failure and not a list that silently lacks a row.
  EXPECT_FALSE(db->timedOutConditionalUserPropertiesWithError(&error));
}

TEST_F(DataTables, ConditionalPropertyPrefixAndOriginAreLiteral) {
  Error error;
  // Prefixes and origins containing the LIKE wildcards, next to names those wildcards would match:
  // "a_" as a pattern would also take "axb2", and "ap_" would take "app" and "apx".
  const std::pair<const char*, const char*> rows[] = {
      {"a_b1", "app"}, {"axb2", "app"}, {"a%c", "app"}, {"zz", "ap_"}, {"yy", "apx"}};
  for (const auto& [name, origin] : rows) {
    VAZConditionalUserProperty p;
    p.name = name;
    p.origin = origin;
    p.value = VAZValue(std::string("v"));
    ASSERT_TRUE(db->updateConditionalUserProperty(p, &error));
  }
  // An empty prefix or origin does not restrict the search, so leaving both empty returns the five
  // rows. The expected names are in the order of insertion.
  struct Case {
    const char* prefix;
    const char* origin;
    std::vector<std::string> expected;
  } cases[] = {
      {"a_", "", {"a_b1"}},
      {"a%", "", {"a%c"}},
      {"", "ap_", {"zz"}},
      {"a", "app", {"a_b1", "axb2", "a%c"}},
      {"", "", {"a_b1", "axb2", "a%c", "zz", "yy"}},
  };
  for (const Case& c : cases) {
    auto list = db->conditionalUserPropertiesWithPrefix(c.prefix, c.origin, &error);
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& p : *list) names.push_back(p.name);
    EXPECT_EQ(names, c.expected) << c.prefix << "/" << c.origin;
  }
}

TEST_F(DataTables, PrefixQueriesMatchCaseAsWritten) {
  Error error;
  // Names that differ from the queried prefixes only in ASCII case.
  const char* names[] = {"_ltv_USD", "_LTV_EUR", "_Ltv_GBP", "_ltV_JPY", "_ltv", "promo_a", "Promo_b", "PROMO_c"};
  double set = 1;
  for (const char* name : names) {
    ASSERT_TRUE(db->updateUserAttribute(VAZUserAttribute::initWithOrigin("app", name, VAZValue(std::int64_t{1}), set++),
                                        &error))
        << name << error.description;
    // The same names go into the conditional properties as well, since both tables are searched by
    // prefix. SQLite's LIKE ignores ASCII case by default, so a plain LIKE would fail in either
    // place.
    VAZConditionalUserProperty p;
    p.name = name;
    p.origin = "zcm";
    p.value = VAZValue(std::string("v"));
    ASSERT_TRUE(db->updateConditionalUserProperty(p, &error)) << name;
  }
  auto ltv = db->allLifetimeValueUserAttributes(&error);
  ASSERT_TRUE(ltv) << error.description;
  std::vector<std::string> found;
  for (const auto& a : *ltv) found.push_back(a.name());
  EXPECT_EQ(found, (std::vector<std::string>{"_ltv_USD"}));

  // The origin is matched by case too: "ZCM" finds nothing, although "zcm" owns the eight rows.
  struct Case {
    const char* prefix;
    const char* origin;
    std::vector<std::string> expected;
  } cases[] = {
      {"_ltv_", "", {"_ltv_USD"}},
      {"_LTV_", "", {"_LTV_EUR"}},
      {"promo", "zcm", {"promo_a"}},
      {"Promo", "", {"Promo_b"}},
      {"PROMO_", "zcm", {"PROMO_c"}},
      {"promo", "ZCM", {}},
      {"_ltv", "", {"_ltv_USD", "_ltv"}},
  };
  for (const Case& c : cases) {
    auto list = db->conditionalUserPropertiesWithPrefix(c.prefix, c.origin, &error);
    ASSERT_TRUE(list) << c.prefix << error.description;
    std::vector<std::string> names;
    for (const auto& p : *list) names.push_back(p.name);
    // Both lists are sorted because only the set of names is under test here, not its order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << c.prefix << "/" << c.origin;
  }
}

// ---- purchases and the stored server configuration -----------------------------

TEST_F(DataTables, PurchaseKeysCappedOldestEvicted) {
  Error error;
  // An empty fingerprint is never recorded. The answer is false, as for a duplicate, and not a
  // failure.
  EXPECT_EQ(db->insertIfNotDuplicatePurchaseFingerprint("", &error), false);
  EXPECT_EQ(db->insertIfNotDuplicatePurchaseFingerprint("p0", &error), true);
  EXPECT_EQ(db->insertIfNotDuplicatePurchaseFingerprint("p0", &error), false);
  // With p0 already stored this makes 1001 fingerprints, one over the cap, so p0 is pushed out as
  // the oldest.
  ASSERT_TRUE(db->performTransaction([&] {
    for (int i = 1; i <= 1000; ++i) {
      if (!db->insertIfNotDuplicatePurchaseFingerprint("p" + std::to_string(i), &error)) return false;
    }
    return true;
  }));
  EXPECT_EQ(count("purchase_transactions"), 1000);
  EXPECT_EQ(db->insertIfNotDuplicatePurchaseFingerprint("p0", &error), true);  // evicted, so new again
  // The newest entry is still known, which shows that the eviction takes from the old end.
  EXPECT_EQ(db->insertIfNotDuplicatePurchaseFingerprint("p1000", &error), false);
  // A fingerprint taken back is new again; taking back an unknown one is no failure.
  EXPECT_TRUE(db->deletePurchaseFingerprint("p1000", &error));
  EXPECT_TRUE(db->deletePurchaseFingerprint("never-seen", &error));
  EXPECT_EQ(db->insertIfNotDuplicatePurchaseFingerprint("p1000", &error), true);

  EXPECT_EQ(db->insertIfNotDuplicateSubscriptionID("s", &error), true);
  EXPECT_EQ(db->insertIfNotDuplicateSubscriptionID("s", &error), false);
  // A single subscription is below the limit, so nothing is deleted and the answer is 0 instead of
  // an error.
  EXPECT_EQ(db->deleteSubscriptionsOverLimit(&error), 0);
}

TEST_F(DataTables, StoredServerConfiguration) {
  Error error;
  // Before a first update both queries give no result and leave the error code at 0, so "never
  // fetched" can be told from a failed read.
  EXPECT_FALSE(db->queryMeasurementConfigWithError(&error));
  EXPECT_FALSE(db->lastRemoteConfigUpdateTimestamp(&error));
  EXPECT_EQ(error.code, 0);
  VAZPBMeasurementConfig config;
  NANOSetString(config, MeasurementConfigField::kAppId, "1:123:ios:abc");
  NANOSetInt64(config, MeasurementConfigField::kVersion, 12);
  ASSERT_TRUE(db->updateRemoteConfig(config, &error));
  VAZPBMeasurementConfig withoutApp;
  NANOSetInt64(withoutApp, MeasurementConfigField::kVersion, 13);
  // The refused update leaves the stored configuration as it was, which the version 12 read back
  // below confirms.
  EXPECT_FALSE(db->updateRemoteConfig(withoutApp, &error));
  EXPECT_EQ(error.description, "Missing Vevuzo app ID in measurement configuration");
  EXPECT_EQ(NANOGetInt64(*db->queryMeasurementConfigWithError(&error), MeasurementConfigField::kVersion), 12);
  EXPECT_EQ(db->lastRemoteConfigUpdateTimestamp(&error), now());
  // Moves only the time of the last successful fetch; the stored configuration keeps its version.
  ASSERT_TRUE(db->updateRemoteConfigSuccessfulTimestamp(now() + 5, &error));
  EXPECT_EQ(db->lastRemoteConfigUpdateTimestamp(&error), now() + 5);
  EXPECT_EQ(NANOGetInt64(*db->queryMeasurementConfigWithError(&error), MeasurementConfigField::kVersion), 12);
  // Plants bytes that do not parse, to show that damaged data is reported as an error and not
  // taken for a missing configuration.
  ASSERT_TRUE(db->sqliteStore().executeSQL("UPDATE app_metadata SET remote_config_data = x'ffff'", &error));
  EXPECT_FALSE(db->queryMeasurementConfigWithError(&error));
  EXPECT_EQ(error.description, "Remote config data is corrupted");
}

// ---- audiences -----------------------------------------------------------------

TEST_F(DataTables, AudienceFiltersAndResultsRoundTrip) {
  Error error;
  // The flags are set inside the message only. The rows below pass false in their own flag
  // columns, so the two sources disagree on purpose.
  VAZPBEventFilter sessionScoped;
  NANOSetBool(sessionScoped, EventFilterField::kSessionScoped, true);
  NANOSetBool(sessionScoped, EventFilterField::kDynamic, true);
  VAZPBPropertyFilter sequence;
  NANOSetBool(sequence, PropertyFilterField::kSequence, true);
  const platform::Data unparsable = {0xff, 0xff};
  // Filter 1 is scoped to the session by its message and not by its column. Filter 2 is the
  // reverse: the column says true, but its message cannot be parsed.
  ASSERT_TRUE(db->updateEventFilters({{1, 1, "_e", *sessionScoped.protoBuffer(), false, false, false},
                                      {1, 2, "_e", unparsable, true, false, false},
                                      {2, 1, "other", unparsable, false, false, false}},
                                     &error));
  ASSERT_TRUE(db->updatePropertyFilters(
      {{1, 3, "p", *sequence.protoBuffer(), false, false, false}, {3, 1, "p", unparsable, false, false, false}},
      &error));
  auto filters = db->eventFiltersForEventName("_e", &error);
  ASSERT_TRUE(filters && filters->size() == 2);
  // Flags come from the filter message, not from the column.
  EXPECT_TRUE(filters->at(0).sessionScoped);
  EXPECT_TRUE(filters->at(0).dynamic);
  // With an unreadable message the flag falls back to false, even though the column holds true.
  // The filter is still returned with its bytes untouched.
  EXPECT_FALSE(filters->at(1).sessionScoped);
  EXPECT_EQ(filters->at(1).data, unparsable);
  EXPECT_TRUE(db->propertyFiltersForPropertyName("p", &error)->at(0).sequence);
  // Collected from both filter tables without repeats: 1 and 2 have event filters, 1 and 3
  // property filters.
  EXPECT_EQ(*db->allAudienceIDs(&error), (std::vector<std::int64_t>{1, 2, 3}));
  // This query goes by the column and not by the message, so it finds filter 2 and leaves out
  // filter 1, the opposite of the flags read above.
  EXPECT_EQ(*db->allSessionScopedFilters(&error), (std::map<std::int64_t, std::vector<std::int64_t>>{{1, {2}}}));
  // Audience and filter id are enough to pick the row; the data passed along is empty and plays no
  // part.
  ASSERT_TRUE(db->deleteEventFilters({{1, 2, "_e", {}, false, false, false}}, &error));
  EXPECT_EQ(count("event_filters"), 2);
  // An empty list is refused, not treated as a request to clear the filters.
  EXPECT_FALSE(db->updateEventFilters({}, &error));

  // An entry is the audience id, its current results and its previous ones. Audience 1 has no
  // previous results yet, which is allowed, while empty current results are refused further down.
  ASSERT_TRUE(db->updateFilterResults({{1, {1, 2}, {}}, {2, {3}, {4}}}, &error));
  auto results = db->allFilterResults(&error);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results.at(1).previousResults.empty());
  EXPECT_EQ(results.at(2).previousResults, (platform::Data{4}));
  EXPECT_FALSE(db->updateFilterResults({{5, {}, {}}}, &error));
  // Naming the same audience twice does no harm: the second delete finds nothing and the call
  // still succeeds.
  ASSERT_TRUE(db->deleteFilterResults({{2, {}, {}}, {2, {}, {}}}, &error));
  EXPECT_FALSE(db->filterResultForAudienceID(2, &error));
  EXPECT_EQ(db->filterResultForAudienceID(1, &error)->currentResults, (platform::Data{1, 2}));

  // Keeps an event under id 5 together with its number of children, 3, and both come back as a
  // pair until the entry is deleted.
  ASSERT_TRUE(db->updateComplexEventForAudienceEvaluationWithEventID(5, 3, event("_e", now()), &error));
  auto main = db->mainEventAndChildCountPairWithEventID(5, &error);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->second, 3);
  EXPECT_EQ(main->first.name(), "_e");
  ASSERT_TRUE(db->deleteComplexEventForAudienceEvaluationWithEventID(5, &error));
  EXPECT_FALSE(db->mainEventAndChildCountPairWithEventID(5, &error));
}

// Bundling reads stored rows straight from their columns and events
// straight from their bytes: each row must convert exactly as the column map
// converts it (same event, same lines logged), and only the events whose
// bytes encode them as they are say how long their parameters' bytes are.
TEST_F(DataTables, StoredRowsConvertAsTheirColumnMapsDo) {
  Error error;
  // Stores an ordinary event under fingerprint 4, the one both conversions below read. The last
  // argument is the previous timestamp, 0 for none.
  auto plain = [&](const std::string& name, const Dictionary& params, double previous = 0) {
    auto e = VAZEvent::initWithOrigin("app", false, name, now(), previous, VAZRawParametersFromDictionary(params));
    ASSERT_TRUE(e);
    ASSERT_TRUE(db->insertRawEvent(*e, 4, false, &error)) << error.description;
  };
  plain("level_up", {{"level", Value(3)}, {"who", Value("wizard")}, {"score", Value(1.5)}});
  plain("level_up", {{"level", Value(4)}, {"who", Value("witch")}, {"score", Value(-2.5)}});
  plain("no_params", {});
  plain("with_previous", {{"n", Value(1)}}, now() - 10);
  plain("previous_later", {{"n", Value(1)}}, now() + 10);
  plain("item_list", {{"items", Value(Array{Value(Dictionary{{"item_id", Value("a")}})})}});
  auto internal = VAZEvent::initWithOrigin("auto", false, "_e", now(), 0, VAZRawParametersFromDictionary({{"_et", Value(5)}}));
  ASSERT_TRUE(internal && db->insertRawEvent(*internal, 4, false, &error));
  auto base = VAZEvent::initWithOrigin("app", false, "edited", now(), 0, VAZRawParametersFromDictionary({{"k", Value(1)}}));
  ASSERT_TRUE(base);
  VAZParameters badKey = base->parameters();
  // The parameter is added to a finished event through copyWithEdits, which gets a key into
  // storage that does not have the usual form.
  badKey.insert_or_assign("bad key!", VAZValue(std::int64_t{2}));
  ASSERT_TRUE(db->insertRawEvent(base->copyWithEdits("edited", now(), badKey), 4, false, &error));
  // Parameters out of order, as no encoder of ours writes them.
  const platform::Data unordered = {0x0a, 0x05, 0x0a, 0x01, 'z', 0x18, 0x01,                 // z = 1
                                    0x0a, 0x09, 0x0a, 0x02, '_', 'o', 0x12, 0x03, 'a', 'p', 'p'};  // _o = app
  ASSERT_TRUE(db->sqliteStore().upsertRecord({{"name", Value("unordered")},
                                              {"timestamp", Value(now())},
                                              {"metadata_fingerprint", Value(4)},
                                              {"data", Value(unordered)},
                                              {"is_realtime", Value(0)}},
                                             "raw_events", &error));
  // A second shape seen twice: the second one is not validated again.
  plain("level_up", {{"level", Value(5)}, {"who", Value("wizard")}, {"score", Value(0.0)}});

  // Drops the codes logged while storing, so that only those of the conversion are compared.
  rec.clear();
  auto generic = db->rawEventsWithMetadataFingerprint(4, &error);
  ASSERT_TRUE(generic);
  // Copied before the recorder is cleared again for the second conversion.
  const auto genericCodes = rec.codes();
  rec.clear();
  // The callback accepts every row, so this read covers the same rows as the one above.
  auto rows = db->storedRawEventsWithMetadataFingerprint(4, &error, [](std::size_t, const VAZStoredRawEvent&) { return true; });
  ASSERT_TRUE(rows);
  // Shared by the rows of the loop, since it remembers shapes already seen. A new object per row
  // would never reach the shorter path that the repeated level_up events are meant to test.
  VAZStoredEventShapes shapes;
  std::vector<VAZStoredRawEventData> stored;
  for (const VAZStoredRawEvent& row : *rows) {
    Error rowError;
    // A row that fails to convert is left out, which the size comparison below would reveal.
    if (auto converted = db->rawEventDataFromStoredRow(row, shapes, &rowError)) stored.push_back(std::move(*converted));
  }
  EXPECT_EQ(rec.codes(), genericCodes);
  ASSERT_EQ(stored.size(), generic->size());
  const std::vector<std::string> names = {"level_up", "level_up", "no_params", "with_previous", "previous_later",
                                          "item_list", "_e", "edited", "unordered", "level_up"};
  // Parallel to the names. False are the event whose previous time lies after its own, the nested
  // list, the internal event, the odd key and the parameters out of order; the other five give a
  // length.
  const std::vector<bool> asStored = {true, true, true, true, false, false, false, false, false, true};
  ASSERT_EQ(stored.size(), names.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const VAZEvent& a = stored[i].raw.rawEvent();
    const VAZEvent& b = (*generic)[i].rawEvent();
    EXPECT_EQ(a.name(), names[i]);
    EXPECT_EQ(a.name(), b.name()) << i;
    EXPECT_EQ(a.origin(), b.origin()) << i;
    EXPECT_EQ(a.timestamp(), b.timestamp()) << i;
    EXPECT_EQ(a.previousTimestamp(), b.previousTimestamp()) << i;
    EXPECT_TRUE(a.parameters() == b.parameters()) << i;
    EXPECT_EQ(stored[i].raw.rowID(), (*generic)[i].rowID()) << i;
    EXPECT_EQ(stored[i].raw.metadataFingerprint(), 4) << i;
    // A length is a promise that the stored bytes can be reused as they are, so a wrong true is as
    // much an error as a wrong value.
    EXPECT_EQ(stored[i].storedParametersLength.has_value(), asStored[i]) << names[i];
    if (!stored[i].storedParametersLength) continue;
    // The prefix is the parameters alone: encoded again they are the same bytes.
    const platform::Data& data = (*rows)[i].data;
    // The length is counted from the start of the blob, so the parameters have to come before the
    // timestamps in it.
    const platform::Data prefix(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(*stored[i].storedParametersLength));
    // The rebuilt message also holds the name and the timestamps. They are cleared so that only
    // the parameters are encoded and compared with the prefix.
    VAZPBEvent parametersOnly = a.protoEvent();
    NANOClearField(parametersOnly, EventField::kName);
    NANOClearField(parametersOnly, EventField::kTimestampMillis);
    NANOClearField(parametersOnly, EventField::kPreviousTimestampMillis);
    EXPECT_TRUE(parametersOnly.protoBuffer() == prefix) << names[i];
  }
}

}  // namespace
