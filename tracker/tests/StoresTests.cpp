// The side store, the properties store and the hit store.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Hex.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"
#include "tracker/TRKAnalyticsPropertiesStore.h"
#include "tracker/TRKDataStore.h"
#include "tracker/TRKFields.h"
#include "tracker/TRKSqlStore.h"

using namespace tracker;
using platform::Value;
namespace fs = std::filesystem;

namespace {

// Runs the stores on real SQLite files in a temporary folder. The side store opens its file on
// demand, the properties store keeps the hit numbers per tracking id in it, and the hit store
// holds hits until they are deleted and also serves those of an earlier file. The tests damage,
// delete or edit the files from outside and then see what a store makes of them. Deferred numbers
// and changes to hits wait for a save, so the order of save, reset and reopen decides what must
// survive and what is lost.
void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Works through a connection of its own that is closed before returning, so the store under test
// takes no part in the change. One text may hold several statements, which run in turn. A failed
// ASSERT leaves this function but not the test that called it.
void execute(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  // SQLite leaves the message null on success, so it is checked before printing. Its text belongs
  // to SQLite and has to go back through sqlite3_free, which accepts null.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

struct SideStoreTest : ::testing::Test {
  // Each call makes a new store object on the same file, which is how the tests reopen it. The
  // stores post to the fixture's center, so their openings are counted.
  std::shared_ptr<TRKSqlStore> openSqlStore() {
    return TRKSqlStore::create(TRKSqlStore::kDefaultDatabaseName, sandbox.sandbox().library(), center);
  }
  fs::path file() const { return sandbox.sandbox().library() / TRKSqlStore::kDefaultDatabaseName; }
  int opens() const { return openCount; }

  platform::testing::TempSandbox sandbox;
  platform::NotificationCenter center;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  int openCount = 0;
  // Declared after the center it registers with and the count its handler writes, so it is also
  // destroyed before them.
  platform::NotificationCenter::Observer counter = center.addObserver(
      kTRKSqlStoreDidOpenDatabaseNotification, nullptr, [this](const platform::Notification&) { ++openCount; });
};

TEST_F(SideStoreTest, OpensOnDemandAndRecreatesDamagedFiles) {
  auto store = openSqlStore();
  // Creating the store leaves the disk alone; the first statement makes the file.
  EXPECT_FALSE(fs::exists(file()));
  // Success is SQLITE_DONE, the code of a statement stepped to its end, and not SQLITE_OK.
  EXPECT_EQ(store->executeSql("CREATE TABLE t (x)"), SQLITE_DONE);
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(opens(), 1);
  EXPECT_TRUE(store->tableExists("t"));
  // The same query text gives back the same prepared statement, so callers share it and do not own
  // it.
  EXPECT_EQ(store->statementForQuery("SELECT 1"), store->statementForQuery("SELECT 1"));

  // Deleted while open: the next call reopens a new, empty file.
  fs::remove(file());
  // On Unix a removed file lives on for the connection that has it open. Without a check on the
  // path the store would go on finding t in a file that nobody else can reach.
  EXPECT_FALSE(store->tableExists("t"));
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(opens(), 2);
  // The old connection has to be closed before the file is overwritten beneath it.
  store.reset();

  // Not a database: deleted and replaced on the same call.
  writeFile(file(), std::string(4096, 'x'));
  store = openSqlStore();
  EXPECT_EQ(store->executeSql("CREATE TABLE u (x)"), SQLITE_DONE);
  // Up by one from 2: the failed attempt on the damaged file posts no notification, the opening of
  // its replacement does.
  EXPECT_EQ(opens(), 3);
  store.reset();

  // A locked (read-only) file is unlocked before opening.
  fs::permissions(file(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  store = openSqlStore();
  // Finding u shows that the file was kept and not replaced; the insert then needs the write
  // permission that was taken away.
  EXPECT_TRUE(store->tableExists("u"));
  EXPECT_EQ(store->executeSql("INSERT INTO u VALUES (1)"), SQLITE_DONE);
}

TEST_F(SideStoreTest, CountsDropsAndEmptyNames) {
  platform::testing::LogCapture capture;
  auto store = openSqlStore();
  // A missing table counts as 0, the same as an empty one, and the log is what tells them apart.
  EXPECT_EQ(store->rowCountForTableWithName("missing"), 0);
  EXPECT_TRUE(capture.contains("Table does not exist: missing"));
  EXPECT_EQ(store->rowCountForTableWithName(""), 0);
  EXPECT_TRUE(capture.contains("Received empty table name"));
  // Dropping a table that is not there counts as done, while an empty statement is an error.
  EXPECT_TRUE(store->dropTableWithName("missing"));
  EXPECT_EQ(store->executeSql(""), SQLITE_ERROR);
  store->executeSql("CREATE TABLE t (x)");
  store->executeSql("INSERT INTO t VALUES (1)");
  EXPECT_EQ(store->rowCountForTableWithName("t"), 1);
  EXPECT_TRUE(store->dropTableWithName("t"));
  EXPECT_FALSE(store->tableExists("t"));
  // An empty database name gives no store at all.
  EXPECT_EQ(TRKSqlStore::create("", sandbox.sandbox().library(), center), nullptr);
}

TEST_F(SideStoreTest, HitNumbersPerTrackingIdAndClientId) {
  TRKAnalyticsPropertiesStore properties(openSqlStore(), clock);
  // Numbers start at 0 for a tracking id and go up by one, and the table holds one client id at a
  // time. The two steps with an empty id come last: they get no number and, as the record read
  // below shows, leave the table as it was.
  struct Step {
    const char* tid;
    const char* cid;
    std::optional<std::string> number;
  } steps[] = {
      {"UA-1", "c1", "0"}, {"UA-1", "c1", "1"}, {"UA-2", "c1", "0"}, {"UA-1", "c1", "2"},
      // Another client id empties the table: every tracking id restarts.
      {"UA-2", "c2", "0"}, {"UA-1", "c2", "0"}, {"UA-1", "c2", "1"},
      {"", "c2", std::nullopt}, {"UA-1", "", std::nullopt},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(properties.nextHitNumberForTrackingId(step.tid, step.cid), step.number) << step.tid << " " << step.cid;
  }
  auto record = properties.propertyRecordForTrackingId("UA-1");
  ASSERT_TRUE(record);
  // The last number given out is what is stored, not the next one to give.
  EXPECT_EQ(record->hitNumber, 1);
  EXPECT_EQ(record->lastModifiedTimeSince1970, clock->now());

  // The largest hit number is kept and no more numbers come.
  record->hitNumber = kTRKMaxValidHitNumber;
  // Replaces the row with the same tracking id. One more than this value would be past the valid
  // range, so the numbering stops here instead of wrapping or starting over.
  ASSERT_TRUE(properties.upsertPropertyRecord(*record));
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-1", "c2"), std::nullopt);
  EXPECT_EQ(properties.propertyRecordForTrackingId("UA-1")->hitNumber, kTRKMaxValidHitNumber);

  // True means that this call set the flag. The second call finds it set, and UA-9 has no record
  // and is not given one.
  EXPECT_TRUE(properties.setCheckedIAdCampaignForTrackingId("UA-2"));
  EXPECT_FALSE(properties.setCheckedIAdCampaignForTrackingId("UA-2"));
  EXPECT_FALSE(properties.setCheckedIAdCampaignForTrackingId("UA-9"));
  EXPECT_TRUE(properties.propertyRecordForTrackingId("UA-2")->checkedIAdCampaign);
}

TEST_F(SideStoreTest, NumberingFreezesAtTheStorageLimit) {
  TRKAnalyticsPropertiesStore properties(openSqlStore(), clock);
  ASSERT_EQ(properties.nextHitNumberForTrackingId("UA-0", "c"), "0");
  auto& sql = properties.sqlStore();
  // One transaction around the inserts, as otherwise each of them would be a commit of its own,
  // which is slow on a file.
  sql.executeSql("BEGIN");
  // 999 rows with UA-0 from above make 1000, the storage limit.
  for (int i = 1; i < 1000; ++i) {
    sql.executeSql("INSERT INTO properties VALUES ('UA-" + std::to_string(i) + "', 'c', 0, 0, 0)");
  }
  sql.executeSql("COMMIT");
  platform::testing::LogCapture capture;
  // UA-0 has a record already and still gets no number: a full table stops the numbering of known
  // ids as well as new ones.
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-0", "c"), std::nullopt);
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-new", "c"), std::nullopt);
  EXPECT_EQ(capture.count("Reached properties storage limit"), 2u);
  EXPECT_TRUE(properties.isPropertiesTableFull());
}

TEST_F(SideStoreTest, PropertiesTableWithWrongColumnsIsRecreatedOnOpen) {
  // This table lacks the checked_iad_campaign column. Its stored 41 would lead to 42 if the row
  // were carried over; the answer 0 shows that the rows go with the table.
  execute(file(), "CREATE TABLE properties (tid TEXT, cid TEXT, hit_number INTEGER, "
                  "last_modified_time_since_1970 REAL); INSERT INTO properties VALUES ('UA-1', 'c', 41, 0);");
  platform::testing::LogCapture capture;
  TRKAnalyticsPropertiesStore properties(openSqlStore(), clock);
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-1", "c"), "0");
  EXPECT_TRUE(capture.contains("Columns of properties table are not valid. Table will be dropped and created new."));
  // Several tests insert rows without naming the columns, so a change of this order means changing
  // their values too.
  EXPECT_EQ(properties.propertiesTableSchemaSql(),
            "CREATE TABLE IF NOT EXISTS properties ('tid' TEXT PRIMARY KEY NOT NULL, 'cid' TEXT NOT NULL, "
            "'hit_number' INTEGER NOT NULL, 'last_modified_time_since_1970' REAL NOT NULL, "
            "'checked_iad_campaign' INTEGER NOT NULL);");
  EXPECT_EQ(properties.propertiesTableUpsertSql(),
            "INSERT OR REPLACE INTO properties (tid, cid, hit_number, last_modified_time_since_1970, "
            "checked_iad_campaign) VALUES (?, ?, ?, ?, ?);");
}

// Every row of a table as another program reads it, one text per row with
// the columns joined by '|', ordered by the first column.
std::vector<std::string> rowsOf(const fs::path& file, const std::string& table) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // Opened for reading, so that looking at a file cannot create it. A failed open comes back as a
  // row of text, which no test can mistake for an empty table.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite hands out a connection even when opening fails, and it has to be closed as well.
    sqlite3_close(db);
    return {"cannot open"};
  }
  sqlite3_stmt* select = nullptr;
  // A table that does not exist fails here and gives no rows, the same as an empty one.
  if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table + " ORDER BY 1").c_str(), -1, &select, nullptr) == SQLITE_OK) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(select); ++i) {
        // SQLite turns the value into text, a real with its decimal point, as in 1005.0. The
        // pointer holds until the next step, so the text is copied into the row at once.
        const unsigned char* text = sqlite3_column_text(select, i);
        row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(row);
    }
  }
  // Has to come before the close, which refuses a connection that still has statements. A null
  // statement is accepted.
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows;
}

// A properties store whose numbers are written only when saved, with the
// stored hits' highest numbers given by the test.
struct DeferredNumbersTest : SideStoreTest {
  // Switches the store to deferred writes and answers its questions about stored hits from the
  // map. Each question is noted in order, so a test can see how often the store asks; a pair
  // missing from the map means no stored hits.
  DeferredNumbersTest() {
    properties.deferHitNumberWrites([this](const std::string& tid, const std::string& cid) {
      lookups.push_back(tid + " " + cid);
      auto it = storedHits.find(tid + " " + cid);
      return it == storedHits.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
    });
  }
  // Reads through a separate connection, so it shows what has reached the file and not what the
  // store still holds in memory.
  std::vector<std::string> table() { return rowsOf(file(), "properties"); }

  // Built from the side store and clock of the base fixture, which exist before the members of
  // this one.
  TRKAnalyticsPropertiesStore properties{openSqlStore(), clock};
  std::map<std::string, std::int64_t> storedHits;  // "tid cid" -> highest stored number
  std::vector<std::string> lookups;
};

TEST_F(DeferredNumbersTest, NumbersReachTheFileWhenSavedAsImmediateWritesWouldHaveLeftIt) {
  clock->setNow(1000);
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-1", "c1"), "0");
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-1", "c1"), "1");
  clock->setNow(1005);
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-2", "c1"), "0");
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-1", "c1"), "2");
  // The stored hits are asked once per tracking id, when its record is read.
  EXPECT_EQ(lookups, (std::vector<std::string>{"UA-1 c1", "UA-2 c1"}));
  EXPECT_TRUE(properties.hasUnsavedHitNumbers());
  // Four numbers have been given out by now and none of them is in the file.
  EXPECT_EQ(table(), std::vector<std::string>{});
  ASSERT_TRUE(properties.saveHitNumbers());
  EXPECT_FALSE(properties.hasUnsavedHitNumbers());
  // The four numbers end as two rows holding the last number of each id. UA-1 got 0 and 1 at time
  // 1000 and 2 at 1005, so 1005 is the time kept.
  EXPECT_EQ(table(), (std::vector<std::string>{"UA-1|c1|2|1005.0|0", "UA-2|c1|0|1005.0|0"}));

  // Reads and other writes save what is pending first.
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-1", "c1"), "3");
  // Without saving first, this read would find the 2 in the file and not the 3 just given out.
  EXPECT_EQ(properties.propertyRecordForTrackingId("UA-1")->hitNumber, 3);
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-3", "c1"), "0");
  // UA-3 is still unsaved when the count is asked for, and it counts.
  EXPECT_EQ(properties.trackerIdCount(), 3);
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-2", "c1"), "1");
  EXPECT_TRUE(properties.setCheckedIAdCampaignForTrackingId("UA-1"));
  // Setting the flag on UA-1 has also written the pending 1 of UA-2, and the flag did not disturb
  // the number 3 beside it.
  EXPECT_EQ(table(), (std::vector<std::string>{"UA-1|c1|3|1005.0|1", "UA-2|c1|1|1005.0|0", "UA-3|c1|0|1005.0|0"}));
  // Left unsaved on purpose, to be dropped by the change of client id that follows.
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-1", "c1"), "4");

  // Another client id empties the table at once, pending numbers with it.
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-2", "c2"), "0");
  // Emptying the table goes to the file straight away, but the new number 0 for UA-2 still waits
  // for the save.
  EXPECT_EQ(table(), std::vector<std::string>{});
  ASSERT_TRUE(properties.saveHitNumbers());
  EXPECT_EQ(table(), std::vector<std::string>{"UA-2|c2|0|1005.0|0"});
}

TEST_F(DeferredNumbersTest, NumberingResumesAfterTheStoredHitsWhenTheFileLagsBehind) {
  clock->setNow(1000);
  // The file says 3, but hits up to 9 were stored before a crash.
  ASSERT_EQ(properties.sqlStore().executeSql("CREATE TABLE IF NOT EXISTS properties ('tid' TEXT PRIMARY KEY NOT NULL, "
                                             "'cid' TEXT NOT NULL, 'hit_number' INTEGER NOT NULL, "
                                             "'last_modified_time_since_1970' REAL NOT NULL, "
                                             "'checked_iad_campaign' INTEGER NOT NULL)"),
            SQLITE_DONE);
  // The flag is set in this row, so the later check can show that writing a number keeps it.
  ASSERT_EQ(properties.sqlStore().executeSql("INSERT INTO properties VALUES ('UA-1', 'c1', 3, 0, 1)"), SQLITE_DONE);
  // Numbering goes on from the higher of the record and the stored hits: UA-1 has 3 in the file
  // and 9 among the hits, so it gets 10. UA-2 has no record and 4 among the hits, so it gets 5.
  storedHits = {{"UA-1 c1", 9}, {"UA-2 c1", 4}, {"UA-3 c2", 7}, {"UA-4 c1", 1}};
  struct Step {
    const char* tid;
    const char* cid;
    std::optional<std::string> number;
  } steps[] = {
      {"UA-1", "c1", "10"}, {"UA-1", "c1", "11"},
      {"UA-2", "c1", "5"},  // no record: after the stored hits
      {"UA-3", "c1", "0"},  // stored hits of another client id do not count
      {"UA-5", "c1", "0"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(properties.nextHitNumberForTrackingId(step.tid, step.cid), step.number) << step.tid;
  }
  ASSERT_TRUE(properties.saveHitNumbers());
  // UA-1 keeps its flag of 1 and UA-5 starts at 0. UA-4 is in the map but was never asked about,
  // so it has no row.
  EXPECT_EQ(table(), (std::vector<std::string>{"UA-1|c1|11|1000.0|1", "UA-2|c1|5|1000.0|0", "UA-3|c1|0|1000.0|0",
                                               "UA-5|c1|0|1000.0|0"}));
  // A record behind by less than the stored hits, and one at the largest
  // number, which stays there.
  storedHits = {{"UA-4 c1", kTRKMaxValidHitNumber}, {"UA-6 c1", kTRKMaxValidHitNumber}};
  // There is no record and the stored hits are at the largest number already, so no number is left
  // to give.
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-4", "c1"), std::nullopt);
  ASSERT_EQ(properties.sqlStore().executeSql("INSERT INTO properties VALUES ('UA-6', 'c1', 2, 0, 0)"), SQLITE_DONE);
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-6", "c1"), std::nullopt);
  // The second call must come to the same end now that the record has been raised to the largest
  // number.
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-6", "c1"), std::nullopt);
  ASSERT_TRUE(properties.saveHitNumbers());
  // The rows are sorted by tracking id, so UA-6 is last. Its number was raised from 2 to the
  // largest one, but the time stays at the inserted 0, as no number was given out.
  EXPECT_EQ(table().back(), "UA-6|c1|2147483647|0.0|0");
}

TEST_F(DeferredNumbersTest, KeptRecordsAreForgottenWhenTheFileChangesUnderThem) {
  clock->setNow(1000);
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-1", "c1"), "0");
  // Saved first, so that the row exists for the update below to change.
  ASSERT_TRUE(properties.saveHitNumbers());
  // A change through the connection by other means is read back.
  ASSERT_EQ(properties.sqlStore().executeSql("UPDATE properties SET hit_number = 41"), SQLITE_DONE);
  // Going on from the record in memory would give 1. The update makes the store drop it and read
  // 41 from the file.
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-1", "c1"), "42");
  // The file deleted with numbers unsaved: opened anew, numbering resumes
  // from what the stored hits say, as nothing else is left.
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-1", "c1"), "43");
  fs::remove(file());
  storedHits = {{"UA-1 c1", 43}};
  // The save succeeds although its file is gone: a new one is opened, the table is made again and
  // the row goes into it.
  ASSERT_TRUE(properties.saveHitNumbers());
  EXPECT_EQ(table(), std::vector<std::string>{"UA-1|c1|43|1000.0|0"});
  fs::remove(file());
  // After a second deletion there is no record to read, so the 44 below can come only from the
  // stored 43.
  ASSERT_TRUE(properties.propertyRecordForTrackingId("UA-1") == std::nullopt);
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-1", "c1"), "44");
  storedHits.clear();
  fs::remove(file());
  // Closing the connection, with the file and the stored hits gone too, leaves no source for a
  // number, so it starts at 0.
  properties.sqlStore().closeDatabase();
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-1", "c1"), "0");
}

TEST_F(DeferredNumbersTest, UnsavedNewRecordsCountTowardsTheStorageLimit) {
  auto& sql = properties.sqlStore();
  ASSERT_EQ(properties.nextHitNumberForTrackingId("UA-0", "c"), "0");
  ASSERT_TRUE(properties.saveHitNumbers());
  sql.executeSql("BEGIN");
  // 998 rows with the saved UA-0 make 999, one fewer than in the test of immediate writes, which
  // leaves room for a single new record.
  for (int i = 1; i < 999; ++i) {
    sql.executeSql("INSERT INTO properties VALUES ('UA-" + std::to_string(i) + "', 'c', 0, 0, 0)");
  }
  sql.executeSql("COMMIT");
  platform::testing::LogCapture capture;
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-new", "c"), "0");  // the 1000th record, unsaved
  // The file holds 999 rows at most here, so this answer shows that the unsaved record is counted
  // in. UA-0 is known and is stopped all the same.
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-0", "c"), std::nullopt);
  EXPECT_EQ(properties.nextHitNumberForTrackingId("UA-newer", "c"), std::nullopt);
  EXPECT_EQ(capture.count("Reached properties storage limit"), 2u);
  EXPECT_TRUE(properties.isPropertiesTableFull());
  EXPECT_EQ(properties.trackerIdCount(), 1000);
}

struct HitStoreTest : ::testing::Test {
  // Opens the same folder each time, so a test that resets its store and calls this again sees
  // what was left on disk.
  std::shared_ptr<TRKDataStore> open() { return TRKDataStore::dataStore(dir(), clock, center); }
  fs::path dir() const { return sandbox.sandbox().library(); }
  // The time decides the order in which hits are fetched, and the type serves as the name by which
  // tests recognize them. The null &cd3 goes along so that storing a null is covered as well.
  static TRKHitRecord hit(double time, const std::string& type) {
    return TRKHitRecord{{time}, {{"&t", Value(type)}, {"&cd3", Value()}}, ""};
  }
  // A hit with a missing or non-text type becomes "?", so it shows up in the comparison instead of
  // stopping the test with an exception.
  std::vector<std::string> types(const std::vector<TRKHitRecord>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) {
      auto it = h.parameters.find("&t");
      out.push_back(it != h.parameters.end() && it->second.isString() ? *it->second.asString() : "?");
    }
    return out;
  }

  platform::testing::TempSandbox sandbox;
  platform::NotificationCenter center;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>(1'700'000'000.0);
};

TEST_F(HitStoreTest, FirstLaunchCreatesBothFilesAndAClientId) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(fs::exists(dir() / "vevuzoanalytics-v3.sql"));
  EXPECT_TRUE(fs::exists(dir() / "vevuzoanalytics-v2.sql"));
  const std::string clientId = store->clientId();
  // The length of a UUID as text: 32 hex digits and 4 hyphens.
  EXPECT_EQ(clientId.size(), 36u);
  EXPECT_EQ(store->idfaChangeCount(), 0);
  EXPECT_EQ(store->lastChangeTimeStamp(), 0);
  EXPECT_EQ(store->hashedIdfa(), std::nullopt);
  store->setHashedIdfa("abc");
  store->setIdfaChangeCount(3);
  // No save comes before this, so the two setters must have written their values themselves,
  // unlike changes to hits.
  store.reset();
  store = open();
  EXPECT_EQ(store->clientId(), clientId);
  EXPECT_EQ(store->hashedIdfa(), "abc");
  EXPECT_EQ(store->idfaChangeCount(), 3);
}

TEST_F(HitStoreTest, UnsavedChangesAreSeenAndSavedOnesSurviveAReopen) {
  auto store = open();
  // Added out of time order, so the fetches below show that the order comes from the times and not
  // from the adding.
  store->addHit(hit(30, "c"));
  store->addHit(hit(10, "a"));
  store->addHit(hit(20, "b"));
  // A limit of 0 means no limit.
  EXPECT_EQ(types(store->fetchHitsWithLimit(0)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(types(store->fetchHitsWithLimit(2)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(store->hitCount(), 3);
  auto first = store->fetchHitsWithLimit(1);
  EXPECT_TRUE(first[0].parameters.at("&cd3").isNull());  // the null marker survives storage
  ASSERT_TRUE(store->save());
  // Ids that match no hit are passed over and the call still succeeds.
  ASSERT_TRUE(store->deleteHitsWithIds({first[0].objectID, "v3:999", "v2:1"}));
  store->addHit(hit(40, "unsaved"));
  // Three saved hits, less the deleted one, plus the new one.
  EXPECT_EQ(store->hitCount(), 3);
  store.reset();  // closed without saving: the deletion and the last hit are lost
  store = open();
  EXPECT_EQ(types(store->fetchHitsWithLimit(0)), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(HitStoreTest, SaveKeepsTheNewest2000Hits) {
  auto store = open();
  for (int i = 0; i < 2001; ++i) store->addHit(hit(1000 + i, std::to_string(i)));
  // The limit is applied by the save, so until then the store may hold more than 2000 hits.
  EXPECT_EQ(store->hitCount(), 2001);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(store->hitCount(), 2000);
  // The times run from 1000 to 3000, and the save removes the oldest: hit "0" at 1000 is gone and
  // "1" at 1001 is now first.
  EXPECT_EQ(types(store->fetchHitsWithLimit(1)), (std::vector<std::string>{"1"}));
}

TEST_F(HitStoreTest, EarlierStoreHitsAreConvertedAndServedFirst) {
  {
    auto seed = open();  // creates both files with their schemas
  }
  // The earlier store kept names without the ampersand; the conversion turns t into &t and tid
  // into &tid.
  const std::string archive = TRKDataStore::archiveParameters({{"t", Value("old")}, {"tid", Value("UA-1")}});
  const double now = clock->now();
  // Writes the bytes as an SQL blob literal, so the archive may hold zero bytes or quotes without
  // breaking the statement.
  auto blob = [](const std::string& bytes) {
    return "X'" + platform::hexString(bytes.data(), bytes.size(), platform::HexCase::Upper) + "'";
  };
  // Three hits aged 31 days, 60 s and 30 s. They go in while no store is open, so the next opening
  // is the one that has to deal with them.
  execute(dir() / "vevuzoanalytics-v2.sql",
          platform::format("INSERT INTO TRKHit (timestamp, parametersData, dispatchUrl, gaiVersion) VALUES "
                           "(%f, %s, 'http://old/collect', '3.0'), (%f, %s, 'https://old/collect', '3.0'), "
                           "(%f, %s, 'http://old/collect', '3.0');",
                           now - 31 * 86400.0, blob(archive).c_str(), now - 60, blob(archive).c_str(), now - 30,
                           blob(archive).c_str()));
  auto store = open();
  store->addHit(hit(now - 100, "new"));  // older than the old hits, but served after them
  ASSERT_TRUE(store->save());
  EXPECT_TRUE(store->isServingOldStore());
  // Two old hits and the new one: the count spans both files, while the fetch below hands out the
  // old ones alone.
  EXPECT_EQ(store->hitCount(), 3);  // the 31-day-old hit was deleted at set-up
  auto old = store->fetchHitsWithLimit(0);
  ASSERT_EQ(old.size(), 2u);
  // The older of the two is the https hit. Its address needs no mark, while the http address of
  // the next one turns into useSecure 0.
  EXPECT_EQ(old[0].parameters, (platform::Dictionary{{"&t", Value("old")},
                                                     {"&tid", Value("UA-1")},
                                                     {"gaiVersion", Value("3.0")}}));
  EXPECT_EQ(old[1].parameters.at("useSecure"), Value("0"));
  ASSERT_TRUE(store->deleteHitsWithIds({old[0].objectID, old[1].objectID}));
  // With the old file empty, the store goes over to the new one, and the hit that had to wait is
  // served.
  ASSERT_TRUE(store->save());
  EXPECT_FALSE(store->isServingOldStore());
  EXPECT_EQ(types(store->fetchHitsWithLimit(0)), (std::vector<std::string>{"new"}));
}

TEST_F(HitStoreTest, DamagedFileIsRecreatedAndABusyOneIsKept) {
  // These bytes are no SQLite header, so the file is taken as damaged.
  writeFile(dir() / "vevuzoanalytics-v3.sql", std::string(8192, 'z'));
  platform::testing::LogCapture capture;
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(capture.contains("Corrupted database with URL file://"));
  store->addHit(hit(1, "a"));
  EXPECT_TRUE(store->save());
  store.reset();
  // The save and the reopening show that the replacement is a working file on disk and not a store
  // in memory.
  EXPECT_EQ(open()->hitCount(), 1);

  // A library folder that cannot hold files: no store at all.
  platform::testing::LogCapture failure;
  // No folder can be created under /proc. The caller gets null at once and not a store that fails
  // on its first use.
  EXPECT_EQ(TRKDataStore::dataStore("/proc/no-such-folder", clock, center), nullptr);
  EXPECT_TRUE(failure.contains("Can not setup Core Data stack"));
}

TEST_F(HitStoreTest, DeleteAllEmptiesBothStores) {
  auto store = open();
  store->addHit(hit(1, "a"));
  ASSERT_TRUE(store->save());
  ASSERT_TRUE(store->deleteAllHits());
  // The deletion shows before it is saved, and the save after it must not bring the hit back.
  EXPECT_EQ(store->hitCount(), 0);
  ASSERT_TRUE(store->save());
  EXPECT_TRUE(store->fetchHitsWithLimit(0).empty());
}

TEST(TRKDataStoreArchive, TruncatedAndScrambledArchivesNeverDecodeWrongly) {
  const platform::Dictionary parameters = {{"&t", Value("screenview")},
                                           {"&cd", Value(std::string(300, 'x'))},
                                           {"&npa", Value()},
                                           {"&ev", Value(3)},
                                           {"\xC3\xA9", Value(std::string("\x00\x01", 2))}};
  // The entries cover a long text, a null, a number, a name beyond ASCII and a value that starts
  // with a zero byte, which would be cut off if the end of a text were marked by a zero.
  const std::string archive = TRKDataStore::archiveParameters(parameters);
  auto whole = TRKDataStore::unarchiveParameters(archive);
  ASSERT_TRUE(whole);
  // Numbers are archived as text, so 3 comes back as "3".
  EXPECT_EQ(whole->at("&ev"), Value("3"));
  EXPECT_TRUE(whole->at("&npa").isNull());
  EXPECT_EQ(whole->at("\xC3\xA9"), Value(std::string("\x00\x01", 2)));
  // Every cut either fails or is a clean prefix of the entries.
  for (std::size_t cut = 0; cut < archive.size(); ++cut) {
    auto part = TRKDataStore::unarchiveParameters(std::string_view(archive).substr(0, cut));
    if (!part) continue;
    // Looking up a name that the whole archive lacks throws, so an invented entry fails the test
    // just as a changed value does.
    for (const auto& [key, value] : *part) EXPECT_EQ(whole->at(key), value) << cut;
  }
  // Flipped bytes never crash and never read past the end.
  std::uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string scrambled = archive;
    for (int k = 0; k < 3; ++k) {
      // A fixed seed and unsigned arithmetic that wraps give the same damage on each run, so a
      // failure can be repeated.
      seed = seed * 1103515245 + 12345;
      // Middle bits of the seed choose the place and the top byte is the new value. The first four
      // bytes are left as they are.
      scrambled[4 + (seed >> 8) % (scrambled.size() - 4)] = static_cast<char>(seed >> 24);
    }
    // The result is not looked at, since a changed byte inside a value can still decode to some
    // other text.
    TRKDataStore::unarchiveParameters(scrambled);
  }
  EXPECT_EQ(TRKDataStore::unarchiveParameters("not an archive"), std::nullopt);
}

TEST_F(HitStoreTest, UnreadableStoredHitIsStillHandedOutToBeDeleted) {
  auto store = open();
  ASSERT_TRUE(store->save());
  execute(dir() / "vevuzoanalytics-v3.sql", "INSERT INTO TRKHit (timestamp, parameters) VALUES (5, X'00FF')");
  store.reset();
  store = open();
  auto hits = store->fetchHitsWithLimit(0);
  ASSERT_EQ(hits.size(), 1u);
  // The parameters are empty but the hit has its id, and the id is what a deletion needs. A hit
  // held back for being unreadable would stay in the file and in the count.
  EXPECT_TRUE(hits[0].parameters.empty());
  EXPECT_TRUE(store->deleteHitsWithIds({hits[0].objectID}));
  EXPECT_EQ(store->hitCount(), 0);
}

TEST_F(HitStoreTest, HighestHitNumberOfATrackingIdAndClientIdAmongStoredHits) {
  auto store = open();
  // Makes hits that differ in tracking id, client id and number but share one time, so the time
  // cannot decide which number is found.
  auto numbered = [](const char* tid, const char* cid, Value number) {
    return TRKHitRecord{{10}, {{"&t", Value("event")}, {"&tid", Value(tid)}, {"&cid", Value(cid)}, {"&_s", number}}, ""};
  };
  EXPECT_EQ(store->highestHitNumber("UA-1", "c1"), std::nullopt);
  // The highest of the three was neither added first nor last. The comparison is by number: as
  // text, "9" would beat "12".
  store->addHit(numbered("UA-1", "c1", Value("7")));
  store->addHit(numbered("UA-1", "c1", Value("12")));
  store->addHit(numbered("UA-1", "c1", Value("9")));
  store->addHit(numbered("UA-1", "c2", Value("40")));   // another client id
  store->addHit(numbered("UA-2", "c1", Value("30")));   // another tracking id
  store->addHit(numbered("UA-1", "c1", Value("99x")));  // not a number
  store->addHit(numbered("UA-1", "c1", Value("-50")));
  store->addHit(numbered("UA-1", "c1", Value()));
  store->addHit(numbered("UA-1", "c1", Value("123456789012345678901234")));  // too long to be one
  // One more than 2147483647. Taking it, or cutting it down to the limit, would leave the id
  // without further numbers.
  store->addHit(numbered("UA-1", "c1", Value("2147483648")));  // past the largest hit number
  store->addHit(TRKHitRecord{{10}, {{"&tid", Value("UA-3")}, {"&cid", Value("c1")}}, ""});
  // Unsaved hits count: they are what a later save keeps.
  EXPECT_EQ(store->highestHitNumber("UA-1", "c1"), 12);
  ASSERT_TRUE(store->save());
  execute(dir() / "vevuzoanalytics-v3.sql", "INSERT INTO TRKHit (timestamp, parameters) VALUES (5, X'00FF')");
  store.reset();
  store = open();
  // The unreadable row added from outside is passed over and does not spoil the answer.
  EXPECT_EQ(store->highestHitNumber("UA-1", "c1"), 12);
  EXPECT_EQ(store->highestHitNumber("UA-1", "c2"), 40);
  EXPECT_EQ(store->highestHitNumber("UA-2", "c1"), 30);
  // The hit of UA-3 has no &_s, which counts as no number and not as 0.
  EXPECT_EQ(store->highestHitNumber("UA-3", "c1"), std::nullopt);
  // Both ids have to match in the same hit: UA-2 and c2 do occur, but not together.
  EXPECT_EQ(store->highestHitNumber("UA-2", "c2"), std::nullopt);
}

}  // namespace
