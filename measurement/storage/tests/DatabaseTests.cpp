/*
 * Drives VAZDatabase against real SQLite files in a temporary sandbox: first creation, reopening,
 * upgrades of older tables, damaged and locked files, row limits and reset. The tests open the
 * database through one helper that uses the same name and sandbox throughout, so opening again
 * after a handle is gone reads the same file. Where a test needs an older or misfitting file, it
 * writes it first over a separate SQLite connection, because opening is the step that upgrades or
 * recovers it. Results are read back with plain SQL, and a shared monitor keeps the codes reported
 * along the way.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "measurement/storage/VAZUserDefaults.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Error;
using platform::Value;
namespace fs = std::filesystem;

namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  // Gives null when creation fails. The local Error stands in when the caller passes none, so
  // create has a place to write its details either way.
  std::unique_ptr<VAZDatabase> open(Error* error = nullptr) {
    Error local;
    return VAZDatabase::create(VAZDatabaseFileName, nullptr, error ? error : &local, {sandbox, rec.monitor});
  }
  fs::path file() const { return VAZFilePathForDatabaseName(VAZDatabaseFileName, sandbox); }
  // sqlite3_open makes a missing file but not a missing folder, hence the create_directories. A
  // failed ASSERT returns from this helper only: the test is marked as failed, yet the caller runs
  // on.
  void rawExec(const std::string& sql) {
    fs::create_directories(file().parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_close(db);
  }
  // A failed query comes back as an empty vector, just like one without matches, so only a
  // non-zero size shows that the query ran.
  std::vector<VAZRecord> rows(VAZDatabase& db, const std::string& query) {
    Error error;
    return db.sqliteStore().recordsForQuery(query, {}, &error).value_or(std::vector<VAZRecord>{});
  }

  // Order matters: members are built from top to bottom, and sandbox takes its path from temp.
  platform::testing::TempSandbox temp;
  platform::Sandbox sandbox{temp.path()};
  test::RecordingMonitor rec;
};

// Columns are compared as vectors, so their order in the table counts as well as their names. A
// change to the schema has to be repeated in this list.
TEST_F(DatabaseTest, FreshDatabaseHasTheThirteenTablesAndOneMetadataRow) {
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(file(), sandbox.applicationSupport() / "Vevuzo" / "Measurement" / "dizero-der-orezidedavo.sql");
  const std::map<std::string, std::vector<std::string>> expected = {
      {"app_metadata", {"last_bundle_index", "last_bundle_end_timestamp", "last_bundle_start_timestamp", "day",
                        "daily_conversions_count", "daily_events_count", "daily_public_events_count",
                        "daily_error_events_count", "remote_config_data", "remote_config_timestamp",
                        "daily_real_time_conversion_events_count"}},
      {"raw_events_metadata", {"metadata_fingerprint", "metadata"}},
      {"raw_events", {"name", "timestamp", "metadata_fingerprint", "data", "is_realtime"}},
      {"events", {"name", "lifetime_count", "current_bundle_count", "last_fire_timestamp", "last_bundled_timestamp",
                  "last_sampled_complex_event_id", "last_sampling_rate", "last_exempt_from_sampling",
                  "last_bundled_day", "current_session_count"}},
      {"user_attributes", {"name", "set_timestamp", "value", "origin"}},
      {"queue", {"data", "bundle_end_timestamp", "is_realtime", "retry_count"}},
      {"event_filters", {"audience_id", "filter_id", "event_name", "data", "session_scoped"}},
      {"property_filters", {"audience_id", "filter_id", "property_name", "data", "session_scoped"}},
      {"audience_filter_values", {"audience_id", "current_results", "previous_results"}},
      {"purchase_transactions", {"fingerprint"}},
      {"subscriptions", {"subscription_id"}},
      {"conditional_properties", {"name", "origin", "value", "creation_timestamp", "active", "trigger_timeout",
                                  "triggered_timestamp", "time_to_live", "trigger_event_name", "timed_out_event",
                                  "triggered_event", "expired_event"}},
      {"main_event_params", {"event_id", "children_to_process", "main_event"}},
  };
  // The count catches a table too many; the loop below can only catch one that is missing or has
  // other columns.
  auto tables = rows(*db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  EXPECT_EQ(tables.size(), 13u);
  for (const auto& [table, columns] : expected) {
    Error error;
    EXPECT_EQ(db->sqliteStore().columnsForTableWithName(table, &error), columns) << table;
  }
  Error error;
  EXPECT_EQ(db->sqliteStore().columnInfoForTableWithName("raw_events", &error)->at("timestamp"), "REAL");
  // SQLite leaves the implicit rowid out of *, so it is asked for by name. The single row sits at
  // rowid 1, the key that the next test uses to update it.
  auto metadata = rows(*db, "SELECT rowid, * FROM app_metadata");
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0].at("rowid"), Value(1));
  EXPECT_EQ(metadata[0].at("last_bundle_index"), Value(0));
  EXPECT_EQ(metadata[0].at("last_bundle_end_timestamp"), Value(0.0));
}

TEST_F(DatabaseTest, ReopeningKeepsTheMetadataRow) {
  {
    // The block closes this handle before the second open. Reopening must neither add a second row
    // nor write the initial 0 over the 41.
    auto db = open();
    Error error;
    ASSERT_TRUE(db->sqliteStore().updateRecord({{"last_bundle_index", Value(41)}}, "app_metadata", "rowid", Value(1), &error));
  }
  auto db = open();
  auto metadata = rows(*db, "SELECT rowid, * FROM app_metadata");
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0].at("last_bundle_index"), Value(41));
}

TEST_F(DatabaseTest, OldRawEventsTableIsMigratedWithItsRows) {
  // Both tables are short of the current schema: raw_events stores its timestamp as INTEGER and
  // has no is_realtime, and events has four of its ten columns. Opening has to change a column
  // type in the first and add columns to the second, with the rows kept.
  rawExec("CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, "
          "metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL);"
          "INSERT INTO raw_events VALUES ('_vs', 1700000000, -5, x'0a0b');"
          "INSERT INTO raw_events VALUES ('_e', 1700000001, -5, x'0c');"
          "CREATE TABLE events (name TEXT NOT NULL PRIMARY KEY, lifetime_count INTEGER NOT NULL, "
          "current_bundle_count INTEGER NOT NULL, last_fire_timestamp REAL NOT NULL);"
          "INSERT INTO events VALUES ('_vs', 3, 1, 1.5);");
  {
    auto db = open();
    ASSERT_TRUE(db);
    Error error;
    EXPECT_EQ(db->sqliteStore().columnInfoForTableWithName("raw_events", &error)->at("timestamp"), "REAL");
    auto events = rows(*db, "SELECT rowid, * FROM raw_events ORDER BY rowid");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("name"), Value("_vs"));
    // The stored integer 1700000000 reads back as a real number once the column is REAL. The
    // column that the old table lacked is null for the old rows.
    EXPECT_EQ(events[0].at("timestamp"), Value(1700000000.0));
    EXPECT_EQ(events[0].at("metadata_fingerprint"), Value(-5));
    EXPECT_EQ(events[1].at("data"), Value(platform::Data{0x0c}));
    EXPECT_TRUE(events[0].at("is_realtime").isNull());
    auto aggregates = rows(*db, "SELECT * FROM events");
    ASSERT_EQ(aggregates.size(), 1u);
    EXPECT_EQ(aggregates[0].at("lifetime_count"), Value(3));
    EXPECT_TRUE(aggregates[0].count("current_session_count"));
    // No helper table may stay behind. In LIKE the underscore matches any one character, so this
    // finds every name that ends in "old" after at least one other character.
    EXPECT_EQ(rows(*db, "SELECT name FROM sqlite_master WHERE name LIKE '%_old'").size(), 0u);
  }
  // A second open finds the table already upgraded and must not copy or drop its rows.
  auto again = open();
  EXPECT_EQ(rows(*again, "SELECT * FROM raw_events").size(), 2u);
}

TEST_F(DatabaseTest, DamagedFileIsRecovered) {
  // 8192 bytes of 'x' carry no SQLite header, so the file is no database at all. The folder has to
  // exist first, as ofstream does not create it.
  fs::create_directories(file().parent_path());
  { std::ofstream(file(), std::ios::binary) << std::string(8192, 'x'); }
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(rows(*db, "SELECT rowid FROM app_metadata").size(), 1u);
}

TEST_F(DatabaseTest, CorruptPagesAreDetectedAndRecovered) {
  {
    auto db = open();
    // Two hundred rows grow the file, so that there are pages after the first to damage.
    for (int i = 0; i < 200; ++i) {
      Error error;
      ASSERT_TRUE(db->sqliteStore().upsertRecord({{"name", Value("e" + std::to_string(i))},
                                                  {"lifetime_count", Value(i)},
                                                  {"current_bundle_count", Value(0)},
                                                  {"last_fire_timestamp", Value(1.0)}},
                                                 "events", &error));
    }
  }
  {
    // Overwrite every page but the first (header and schema stay readable).
    const auto size = fs::file_size(file());
    // Ensures that more than two pages of 4096 bytes follow the first. A file of 16384 bytes, for
    // instance, gets 12288 bytes of 0x7f from offset 4096 on.
    ASSERT_GT(size, 4096u * 3);
    // Opening with both in and out keeps the present content; out alone would truncate the file
    // and lose the first page.
    std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    f << std::string(size - 4096, '\x7f');
  }
  auto db = open();
  ASSERT_TRUE(db);
  // Recovery here means starting over: the 200 rows are gone, and the metadata row of a fresh
  // database is back.
  EXPECT_EQ(rows(*db, "SELECT * FROM events").size(), 0u);
  EXPECT_EQ(rows(*db, "SELECT rowid FROM app_metadata").size(), 1u);
}

TEST_F(DatabaseTest, ATableThatCannotFitTheSchemaFailsCreationAndTheFileStartsOver) {
  // The table has a column that the schema does not know, and it is NOT NULL without a default.
  rawExec("CREATE TABLE subscriptions (subscription_id TEXT NOT NULL PRIMARY KEY, owner TEXT NOT NULL);");
  Error error;
  EXPECT_FALSE(open(&error));
  // The lock test below expects 12047 as well, but there the file stays. Here the file is removed,
  // which is why the second open succeeds.
  EXPECT_TRUE(rec.hasCode(12047));
  EXPECT_TRUE(rec.hasCode(12002));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(open());
}

// Only a file that cannot be made to fit is given up: a table that another
// connection keeps from changing for the moment is no reason to lose data.
TEST_F(DatabaseTest, TablesBusyElsewhereFailCreationAndKeepTheFile) {
  // Two kinds of upgrade: the first case lacks a column, the second has a column of the wrong
  // type. Both must survive a lock held by another connection.
  const struct {
    const char* upgrade;  // leaves an upgrade due on the next open
    const char* table;
    const char* column;
    const char* type;
  } cases[] = {
      {"ALTER TABLE queue DROP COLUMN retry_count;", "queue", "retry_count", "INTEGER"},
      {"DROP TABLE raw_events; CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, "
       "metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL, is_realtime INTEGER);"
       "INSERT INTO raw_events VALUES ('_vs', 2, 7, x'01', NULL);",
       "raw_events", "timestamp", "REAL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // Each case starts without a file, so neither the schema nor the rows of the case before it
    // count.
    fs::remove_all(file().parent_path());
    {
      auto db = open();
      ASSERT_TRUE(db);
      Error error;
      ASSERT_TRUE(db->sqliteStore().upsertRecord({{"name", Value("_e")}, {"timestamp", Value(1.5)},
                                                  {"metadata_fingerprint", Value(7)}, {"data", Value(platform::Data{1})}},
                                                 "raw_events", &error));
    }
    // In the first case the row stored above stays. In the second, DROP TABLE discards it and the
    // script inserts one in its place, so both end with a single row.
    rawExec(c.upgrade);
    const std::size_t before = 1;  // each setup leaves one raw event

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once while others can still read, so open() can see
    // the old schema but not change it. A plain BEGIN would hold no lock yet, and the upgrade
    // would go through.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    Error error;
    EXPECT_FALSE(open(&error));
    EXPECT_TRUE(rec.hasCode(12047));
    EXPECT_EQ(error.code, VAZErrorCodeSqlite);
    EXPECT_NE(error.context.find(",5,"), std::string::npos) << error.context;  // SQLITE_BUSY
    EXPECT_TRUE(fs::exists(file()));
    // Frees the lock, so the next open can finish the upgrade that the lock stopped, with the row
    // still there.
    sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    auto db = open();
    ASSERT_TRUE(db);
    EXPECT_EQ(rows(*db, "SELECT * FROM raw_events").size(), before);
    Error columnsError;
    EXPECT_EQ(db->sqliteStore().columnInfoForTableWithName(c.table, &columnsError)->at(c.column), c.type);
  }
}

TEST_F(DatabaseTest, LimitedUpsertAndUpdate) {
  auto db = open();
  Error error;
  auto user = [](const std::string& name, double t) {
    return VAZRecord{{"name", Value(name)}, {"set_timestamp", Value(t)}, {"value", Value(platform::Data{'v'})}};
  };
  // The 2 is the most rows the table may hold. "a" and "b" fill it and "c" is refused; "a" still
  // goes through later, because it replaces its own row and adds none.
  ASSERT_TRUE(db->upsertDataType(user("a", 1), "user_attributes", "name", Value("a"), 2, &error));
  ASSERT_TRUE(db->upsertDataType(user("b", 1), "user_attributes", "name", Value("b"), 2, &error));
  EXPECT_FALSE(db->upsertDataType(user("c", 1), "user_attributes", "name", Value("c"), 2, &error));
  EXPECT_EQ(error.description, "Failed to insert data type. Table is full");
  EXPECT_TRUE(db->upsertDataType(user("a", 5), "user_attributes", "name", Value("a"), 2, &error));
  // An update does not fall back to inserting: a key that matches no row is an error.
  EXPECT_FALSE(db->updateDataType(VAZRecord{{"set_timestamp", Value(9.0)}}, "user_attributes", "name", Value("zz"), &error));
  EXPECT_EQ(error.description, "Failed to update record. Item doesn't exist");
  EXPECT_TRUE(db->updateDataType(VAZRecord{{"set_timestamp", Value(9.0)}}, "user_attributes", "name", Value("b"), &error));
  EXPECT_FALSE(db->insertDataType(std::nullopt, "user_attributes", &error));
  EXPECT_EQ(error.description, "Failed to insert empty record");

  using Names = std::vector<std::string>;
  // The block turns one row into a value. A limit of -1 reads all rows, while 1 stops after the
  // first.
  VAZDatabase::DataTypeBlock<std::string> name = [](const VAZRecord& row, Error*) -> std::optional<std::string> {
    return row.at("name").stringValue();
  };
  // Replacing "a" gave it a new row, after "b".
  EXPECT_EQ(db->allDataTypesFromTableWithName<std::string>("user_attributes", -1, &error, name), (Names{"b", "a"}));
  EXPECT_EQ(db->allDataTypesFromTableWithName<std::string>("user_attributes", 1, &error, name), (Names{"b"}));
  EXPECT_EQ(db->dataTypesFromTableWithName<std::string>("user_attributes", "name", Value("nobody"), &error, name), Names{});
  VAZDatabase::DataTypeBlock<std::string> corrupt = [](const VAZRecord&, Error*) -> std::optional<std::string> {
    return std::nullopt;
  };
  // One row that the block cannot convert fails the whole read. That differs from a key without
  // matches, which gives an empty list and no failure.
  EXPECT_FALSE(db->dataTypesFromTableWithName<std::string>("user_attributes", "name", Value("a"), &error, corrupt));
  EXPECT_EQ(error.description, "Failed to initialize data types from dictionaries");
}

TEST_F(DatabaseTest, ResetLeavesAnEmptyDatabaseWithAllTables) {
  auto db = open();
  Error error;
  // Gives reset a row to remove. Afterwards the same handle must work on a complete schema,
  // including the metadata row.
  ASSERT_TRUE(db->insertDataType(VAZRecord{{"fingerprint", Value("f")}}, "purchase_transactions", &error));
  ASSERT_TRUE(db->reset(&error)) << error.description;
  EXPECT_EQ(rows(*db, "SELECT * FROM purchase_transactions").size(), 0u);
  EXPECT_EQ(rows(*db, "SELECT name FROM sqlite_master WHERE type='table'").size(), 13u);
  EXPECT_EQ(rows(*db, "SELECT rowid FROM app_metadata").size(), 1u);
  // A block that returns false makes performTransaction return false too.
  EXPECT_FALSE(db->performTransaction([] { return false; }));
  EXPECT_TRUE(rec.hasCode(12056));
  Error emptyName;
  EXPECT_FALSE(VAZDatabase::create("", nullptr, &emptyName, {sandbox, rec.monitor}));
  EXPECT_EQ(emptyName.description, "Received empty database name in init");
}

}  // namespace
