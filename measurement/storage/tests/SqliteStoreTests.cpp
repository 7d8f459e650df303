/*
 * Runs the SQLite store against real database files in a temporary folder. Tests open a store,
 * shape its tables, write and read records, and then check results, error texts and logged codes;
 * several reopen the file to see what was really kept. Files that are damaged, locked, read-only
 * or laid out in an old way are prepared outside the store, through plain file calls or a separate
 * SQLite connection. A failed call is expected to leave the stored rows as they were and the store
 * usable, unless the store has been closed.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <fstream>

#include "measurement/storage/VAZError.h"
#include "measurement/storage/database/VAZSqliteStore.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Array;
using platform::Error;
using platform::Value;
namespace fs = std::filesystem;

namespace {

// Each column is NOT NULL, so a row inserted into this table must supply all three values.
const VAZColumnInfo kEventsColumns = {{"name", "TEXT NOT NULL"}, {"timestamp", "REAL NOT NULL"}, {"data", "BLOB NOT NULL"}};

// Each test gets its own folder, database path and monitor, so no rows or log codes carry over
// between tests.
class SqliteStoreTest : public ::testing::Test {
 protected:
  // Gives null when the store cannot be opened. A caller that does not care about the reason may
  // pass no error, and a local one takes its place.
  std::unique_ptr<VAZSqliteStore> open(Error* error = nullptr) {
    Error local;
    auto store = VAZSqliteStore::create(path, error ? error : &local, rec.monitor);
    return store;
  }
  // Runs SQL on a connection of its own (another process, in effect).
  static void rawExec(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // SQLite sets the message only on failure, hence the null check before it is printed.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_close(db);
  }
  // A failed count becomes -1, which can never match an expected number of rows, so an error is
  // not mistaken for an empty table.
  std::int64_t count(VAZSqliteStore& store, const std::string& table) {
    Error error;
    return store.rowCountForTableWithName(table, &error).value_or(-1);
  }

  platform::testing::TempSandbox temp;
  // The Measurement folder does not exist yet. Opening a store creates it, but a test that writes
  // the file itself must create it first. The member temp has to stay above this one, because this
  // initializer reads it.
  fs::path path = temp.path() / "Measurement" / "store.sql";
  test::RecordingMonitor rec;
};

TEST_F(SqliteStoreTest, OpensInWalModeWithSynchronousNormal) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(fs::exists(path));
  Error error;
  auto mode = store->recordsForQuery("SELECT * FROM pragma_journal_mode", {}, &error);
  ASSERT_TRUE(mode);
  EXPECT_EQ((*mode)[0].begin()->second, Value("wal"));
  // SQLite reports synchronous NORMAL as 1.
  EXPECT_EQ(store->numberForQuery("PRAGMA synchronous", {}, &error), Value(1));
  Error empty;
  EXPECT_FALSE(VAZSqliteStore::create("", &empty, rec.monitor));
  EXPECT_EQ(empty.description, "Received empty database path on init");
}

TEST_F(SqliteStoreTest, DamagedFileIsDeletedAndRecreated) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary);
    // The bytes run 0, 7, 14, 21 and so on, which is not the header text SQLite expects, so the
    // file cannot be read as a database.
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>(i * 7));
  }
  auto store = open();
  ASSERT_TRUE(store);
  Error error;
  // The replacement must be a working database, not just an open handle, so a table is created and
  // counted in it.
  EXPECT_TRUE(store->ensureTableWithName("events", kEventsColumns, {}, &error)) << error.description;
  EXPECT_EQ(count(*store, "events"), 0);
}

TEST_F(SqliteStoreTest, BusyFileIsNeverDeleted) {
  {
    auto store = open();
    Error error;
    ASSERT_TRUE(store->ensureTableWithName("events", kEventsColumns, {}, &error));
    ASSERT_TRUE(store->upsertRecord({{"name", Value("kept")}, {"timestamp", Value(1.5)}, {"data", Value(platform::Data{1})}},
                                    "events", &error));
  }
  // Another connection holds the file exclusively.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  // Takes the file away from other connections: the locking mode makes this connection keep its
  // locks, and the open transaction claims the exclusive one right away.
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  Error error;
  EXPECT_FALSE(open(&error));
  EXPECT_EQ(error.code, VAZErrorCodeSqlite);
  // Code 5 is SQLITE_BUSY. A busy file is healthy, so opening must fail with this error and not
  // take the delete-and-recreate path used for damage.
  EXPECT_NE(error.description.find("sqlite code 5"), std::string::npos) << error.description;
  // In exclusive locking mode the locks outlast the COMMIT; closing the connection is what frees
  // the file for the next open.
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(count(*store, "events"), 1);
}

TEST_F(SqliteStoreTest, ReadOnlyFileIsMadeWritable) {
  { ASSERT_TRUE(open()); }
  // Removes the write bit for everyone. The check after reopening looks at the bit itself, so it
  // also holds for a user whom permissions do not stop.
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
  Error error;
  EXPECT_TRUE(store->ensureTableWithName("events", kEventsColumns, {}, &error)) << error.description;
  // The bit is taken away again while the store is open, and deleting the database must still
  // succeed.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_TRUE(store->closeAndDeleteDatabase());
  EXPECT_FALSE(fs::exists(path));
}

// Opens every file read-only, as a read-only mount does for every user,
// root included (permission bits would not stop root).
class ReadOnlyFileSystem {
 public:
  // Copies the default VFS and replaces only its open call, so the remaining methods behave as
  // before. While an object of this class lives, it is the process-wide default, so connections
  // opened in that time must be closed before it is destroyed.
  ReadOnlyFileSystem() : base_(sqlite3_vfs_find(nullptr)) {
    vfs_ = *base_;
    vfs_.zName = "read-only-test";
    vfs_.pNext = nullptr;
    // The open callback is a plain C function pointer and cannot capture anything, so the original
    // VFS travels in this field.
    vfs_.pAppData = base_;
    vfs_.xOpen = [](sqlite3_vfs* self, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
      auto* base = static_cast<sqlite3_vfs*>(self->pAppData);
      // A read-write request is turned into a read-only one. CREATE has to go too, since SQLite
      // allows it only together with READWRITE.
      if (flags & SQLITE_OPEN_READWRITE) flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
      // Passes the original VFS rather than self, because its open call may read its own pAppData,
      // which the copy has overwritten.
      return base->xOpen(base, name, file, flags, outFlags);
    };
    // The second argument makes this the default, so any connection that names no VFS goes through
    // it.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~ReadOnlyFileSystem() {
    // SQLite keeps a pointer to vfs_, so it must be unregistered before the member's storage goes
    // away; the original then becomes the default again.
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }

 private:
  sqlite3_vfs* base_;
  // Its address is registered with SQLite, so the object must stay in place and not be copied or
  // moved.
  sqlite3_vfs vfs_;
};

TEST_F(SqliteStoreTest, ADatabaseThatCanOnlyBeReadIsRefusedAtOpening) {
  // The files as a crash leaves them: copied while a connection still has
  // them open, so the committed row is in the -wal file.
  const fs::path crashed = temp.path() / "crashed";
  const fs::path clean = temp.path() / "clean";
  {
    auto store = open();
    ASSERT_TRUE(store);
    Error error;
    ASSERT_TRUE(store->ensureTableWithName("events", kEventsColumns, {}, &error)) << error.description;
    ASSERT_TRUE(store->upsertRecord({{"name", Value("e")}, {"timestamp", Value(1.5)}, {"data", Value(platform::Data{1})}},
                                    "events", &error))
        << error.description;
    for (const fs::path& folder : {crashed, clean}) fs::create_directories(folder);
    // All three files are needed: the main file alone could lack the committed row while it still
    // sits in the write-ahead log. The existence check makes a missing log fail here and not later
    // as a lost row.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      ASSERT_TRUE(fs::exists(path.string() + suffix)) << suffix;
      fs::copy_file(path.string() + suffix, crashed / (std::string("store.sql") + suffix));
    }
  }
  // The store went out of scope above, and closing the last connection moves the log's content
  // into the main file, so this single file is complete.
  fs::copy_file(path, clean / "store.sql");  // closed cleanly: no -wal left
  ASSERT_FALSE(fs::exists(path.string() + "-wal"));

  for (const fs::path& folder : {crashed, clean}) {
    SCOPED_TRACE(folder.filename().string());
    {
      // Lives in an inner block so that the normal file system is back before the same folder is
      // opened again below.
      ReadOnlyFileSystem readOnly;
      Error error;
      EXPECT_FALSE(VAZSqliteStore::create(folder / "store.sql", &error, rec.monitor));
      EXPECT_NE(error.description.find("can only be opened read-only"), std::string::npos) << error.description;
    }
    // Nothing was deleted: once writable again, the row is there.
    auto store = VAZSqliteStore::create(folder / "store.sql", nullptr, rec.monitor);
    ASSERT_TRUE(store);
    // In the crashed folder this row has to be recovered from the log; in the clean one it is in
    // the main file.
    EXPECT_EQ(count(*store, "events"), 1);
  }
}

TEST_F(SqliteStoreTest, TablesGainAddOnColumnsAndKeepRows) {
  // The comma expression creates the parent folder and then yields the path, because SQLite
  // creates a missing file but not a missing folder.
  rawExec(path.parent_path().empty() ? path : (fs::create_directories(path.parent_path()), path),
          "CREATE TABLE queue (data BLOB NOT NULL, bundle_end_timestamp REAL NOT NULL);"
          "INSERT INTO queue VALUES (x'01', 2.0);");
  auto store = open();
  Error error;
  // The third argument lists the columns the table must have, the fourth those that are added when
  // absent. Here both add-on columns are missing from the old table.
  ASSERT_TRUE(store->ensureTableWithName("queue", {{"data", "BLOB NOT NULL"}, {"bundle_end_timestamp", "REAL NOT NULL"}},
                                         {{"is_realtime", "INTEGER"}, {"retry_count", "INTEGER"}}, &error))
      << error.description;
  auto columns = store->columnsForTableWithName("queue", &error);
  // Added columns come after the existing ones, and the old row reads NULL in them, which is why
  // their declarations allow it.
  EXPECT_EQ(*columns, (std::vector<std::string>{"data", "bundle_end_timestamp", "is_realtime", "retry_count"}));
  auto rows = store->recordsForQuery("SELECT * FROM queue", {}, &error);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().at("data"), Value(platform::Data{1}));
  EXPECT_TRUE(rows->front().at("retry_count").isNull());
}

TEST_F(SqliteStoreTest, ValidationOfUnknownAndMissingColumns) {
  fs::create_directories(path.parent_path());
  // Table a has an extra column that may be NULL, so inserts that ignore it still work. In b the
  // extra column is NOT NULL and would make such inserts fail, and c lacks the required name
  // column.
  rawExec(path, "CREATE TABLE a (name TEXT NOT NULL, extra INTEGER);"
                "CREATE TABLE b (name TEXT NOT NULL, extra INTEGER NOT NULL);"
                "CREATE TABLE c (other TEXT);");
  auto store = open();
  const VAZColumnInfo columns = {{"name", "TEXT NOT NULL"}};
  Error error;
  EXPECT_TRUE(store->ensureTableWithName("a", columns, {}, &error));
  EXPECT_FALSE(store->ensureTableWithName("b", columns, {}, &error));
  EXPECT_EQ(error.description, "Table contains unknown non-optional columns");
  EXPECT_FALSE(store->ensureTableWithName("c", columns, {}, &error));
  EXPECT_EQ(error.description, "Table is missing required columns");
  EXPECT_EQ(error.code, 2);
}

TEST_F(SqliteStoreTest, ColumnTypeMigrationRebuildsOnceAndKeepsRows) {
  fs::create_directories(path.parent_path());
  // An old layout: timestamp declared INTEGER and the add-on column placed
  // before a column the new layout lists first.
  rawExec(path, "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, "
                "metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL, is_realtime INTEGER);"
                "INSERT INTO raw_events VALUES ('a', 100, 7, x'0102', 1);"
                "INSERT INTO raw_events VALUES ('b', 200, 8, x'03', NULL);");
  // Still declares timestamp as INTEGER; the separate modify map carries the new type, and it wins
  // when the table is rebuilt.
  const VAZColumnInfo elementary = {{"name", "TEXT NOT NULL"}, {"timestamp", "INTEGER NOT NULL"},
                                    {"metadata_fingerprint", "INTEGER NOT NULL"}, {"data", "BLOB NOT NULL"}};
  const VAZColumnInfo addOn = {{"is_realtime", "INTEGER"}};
  const std::map<std::string, std::string> modify = {{"timestamp", "REAL NOT NULL"}};
  auto store = open();
  Error error;
  ASSERT_TRUE(store->ensureTableWithName("raw_events", elementary, addOn, modify, &error)) << error.description;
  EXPECT_EQ(store->columnInfoForTableWithName("raw_events", &error)->at("timestamp"), "REAL");
  // No table under this name may be left behind once the rebuild is done.
  EXPECT_FALSE(*store->tableExists("raw_events_old", &error));
  auto rows = store->recordsForQuery("SELECT * FROM raw_events ORDER BY name", {}, &error);
  ASSERT_EQ(rows->size(), 2u);
  // The stored integer 100 comes back as 100.0 because the column is now REAL. The other values
  // are looked up by column name, so a copy that shifted columns would show here.
  EXPECT_EQ((*rows)[0].at("timestamp"), Value(100.0));
  EXPECT_EQ((*rows)[0].at("metadata_fingerprint"), Value(7));
  EXPECT_EQ((*rows)[0].at("is_realtime"), Value(1));
  EXPECT_EQ((*rows)[1].at("data"), Value(platform::Data{3}));

  // Fetches the CREATE statement SQLite keeps for the table, so that the schema can be compared
  // before and after the second call.
  auto schemaSql = [&] {
    return store->recordsForQuery("SELECT sql FROM sqlite_master WHERE name = ?", {Value("raw_events")}, &error)
        ->front().at("sql");
  };
  const Value before = schemaSql();
  // The timestamp column is already REAL by now, so asking for the same migration again must
  // succeed and leave the schema text as it was.
  ASSERT_TRUE(store->ensureTableWithName("raw_events", elementary, addOn, modify, &error));
  EXPECT_EQ(schemaSql(), before);
}

TEST_F(SqliteStoreTest, AFailedRebuildRollsBackAndNamesTheFailingStep) {
  fs::create_directories(path.parent_path());
  // A row the new layout cannot take: the old column allowed NULL.
  rawExec(path, "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER);"
                "INSERT INTO raw_events VALUES ('a', NULL);");
  const VAZColumnInfo elementary = {{"name", "TEXT NOT NULL"}, {"timestamp", "INTEGER"}};
  auto store = open();
  Error error;
  // The NULL timestamp cannot go into a NOT NULL column, so the rebuild fails while rows are being
  // moved. The checks below expect the INTEGER column, the single row and the table name to be as
  // they were before.
  EXPECT_FALSE(store->ensureTableWithName("raw_events", elementary, {}, {{"timestamp", "REAL NOT NULL"}}, &error));
  EXPECT_EQ(error.code, VAZErrorCodeSqlite);
  EXPECT_NE(error.description.find("\"execute statement\""), std::string::npos) << error.description;
  EXPECT_NE(error.description.find("NOT NULL"), std::string::npos) << error.description;
  EXPECT_EQ(store->columnInfoForTableWithName("raw_events", &error)->at("timestamp"), "INTEGER");
  EXPECT_FALSE(*store->tableExists("raw_events_old", &error));
  EXPECT_EQ(count(*store, "raw_events"), 1);
}

TEST_F(SqliteStoreTest, UpsertOfAnUnsupportedValueIsAnErrorAndWritesNothing) {
  auto store = open();
  Error error;
  ASSERT_TRUE(store->ensureTableWithName("events", kEventsColumns, {}, &error));
  // Cleared so that the checks below see only what the failing call writes.
  error = {};
  // An array has no SQLite column type to be bound as, so the record must be refused as a whole,
  // leaving the table empty.
  EXPECT_FALSE(store->upsertRecord({{"name", Value("x")}, {"timestamp", Value(Array{Value(1)})}, {"data", Value(platform::Data{1})}},
                                   "events", &error));
  EXPECT_EQ(error.code, VAZErrorCodeInvalidArgument);
  EXPECT_FALSE(error.description.empty());
  EXPECT_EQ(count(*store, "events"), 0);
  EXPECT_TRUE(rec.hasCode(34020));
  error = {};
  // A date is refused as well, this time in an update, which has its own message.
  EXPECT_FALSE(store->updateRecord({{"timestamp", Value(platform::Date{1})}}, "events", "name", Value("x"), &error));
  EXPECT_EQ(error.description, "Failed to bind parameter of unexpected type to update statement");
}

TEST_F(SqliteStoreTest, RecordsRoundTripWithFiltersCountsAndDeletes) {
  auto store = open();
  Error error;
  ASSERT_TRUE(store->ensureTableWithName("events", kEventsColumns, {{"count", "INTEGER"}}, &error));
  // Creates e0 to e4 with timestamps 0.5 to 4.5 and counts 0 to 4; the figures below follow from
  // these.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(store->upsertRecord({{"name", Value("e" + std::to_string(i))}, {"timestamp", Value(i + 0.5)},
                                     {"data", Value(platform::Data{static_cast<std::uint8_t>(i)})}, {"count", Value(i)}},
                                    "events", &error))
        << error.description;
  }
  // The callback receives a zero-based index and decides whether a row is taken, so accepting
  // indexes below 2 yields e0 and e1.
  auto firstTwo = store->recordsForQuery("SELECT * FROM events ORDER BY rowid", {}, &error,
                                         [](std::size_t index, const VAZRecord&) { return index < 2; });
  ASSERT_EQ(firstTwo->size(), 2u);
  EXPECT_EQ((*firstTwo)[1].at("name"), Value("e1"));
  auto none = store->recordsForQuery("SELECT * FROM events", {}, &error,
                                     [](std::size_t, const VAZRecord&) { return false; });
  // When the callback takes nothing, the result is an empty list and not a missing one, which
  // would mean failure.
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(rec.hasCode(34005));

  EXPECT_TRUE(store->updateRecord({{"timestamp", Value(9.0)}}, "events", "name", Value("e0"), &error));
  EXPECT_EQ(store->numberForQuery("SELECT timestamp FROM events WHERE name = ?", {Value("e0")}, &error), Value(9.0));
  // The count of e1 goes from 1 to 11, which also puts it among the rows deleted by the count
  // filter further down.
  EXPECT_TRUE(store->increaseColumn("count", 10, "events", "name = ?", {Value("e1")}, &error)) << error.description;
  EXPECT_EQ(store->numberForQuery("SELECT count FROM events WHERE name = ?", {Value("e1")}, &error), Value(11));
  // Increasing works only on integer columns. A REAL column and an unknown column are both
  // refused, each with its own text.
  EXPECT_FALSE(store->increaseColumn("timestamp", 1, "events", "name = ?", {Value("e1")}, &error));
  EXPECT_EQ(error.description, "Column type is not integer.");
  EXPECT_FALSE(store->increaseColumn("missing", 1, "events", "name = ?", {Value("e1")}, &error));
  EXPECT_EQ(error.description, "Invalid column or table name");

  EXPECT_EQ(store->rowCountForTableWithName("events", "name", Value("e2"), &error), 1);
  // Matching no rows is a successful delete of 0, not an error.
  EXPECT_EQ(store->deleteRecordsFromTableWithName("events", "count > ?", {Value(100)}, &error), 0);
  EXPECT_EQ(store->deleteRecordsFromTableWithName("events", "count >= ?", {Value(3)}, &error), 3);  // e1 e3 e4
  EXPECT_TRUE(store->deleteRecordFromTableWithName("events", "name", Value("e0"), &error));
  EXPECT_EQ(count(*store, "events"), 1);
  // Only e2 is left at this point, so after this update the sum of the counts is 0.
  EXPECT_TRUE(store->updateAllRecordsInTableWithName("events", "count", Value(0), &error));
  EXPECT_EQ(store->numberForQuery("SELECT sum(count) FROM events", {}, &error), Value(0));
  EXPECT_TRUE(store->deleteAllRecordsFromTableWithName("events", &error));
  EXPECT_EQ(count(*store, "events"), 0);

  error = {};
  // The maximum over an empty table is NULL, which gives no number and no error. A text result
  // below also gives no number but does set an error, so callers must look at the error to tell
  // the two apart.
  EXPECT_EQ(store->numberForQuery("SELECT max(count) FROM events", {}, &error), std::nullopt);
  EXPECT_TRUE(error.description.empty());
  ASSERT_TRUE(store->upsertRecord({{"name", Value("t")}, {"timestamp", Value(1.0)}, {"data", Value(platform::Data{1})}},
                                  "events", &error));
  EXPECT_EQ(store->numberForQuery("SELECT name FROM events", {}, &error), std::nullopt);
  EXPECT_EQ(error.description, "Found result that was not numeric");
}

TEST_F(SqliteStoreTest, ValuesAreBoundNeverSpliced) {
  auto store = open();
  Error error;
  ASSERT_TRUE(store->ensureTableWithName("events", kEventsColumns, {}, &error));
  // The quote would end a string literal if the value were pasted into the SQL, and the rest would
  // then run as a statement of its own.
  const std::string hostile = "x'); DROP TABLE events; --";
  // Zero bytes at the start and in the middle would cut the data short if its length were taken as
  // that of a C string.
  const platform::Data bytes = {0, 1, 0, 255};
  ASSERT_TRUE(store->upsertRecord({{"name", Value(hostile)}, {"timestamp", Value(1.0)}, {"data", Value(bytes)}}, "events",
                                  &error));
  auto rows = store->recordsForQuery("SELECT * FROM events WHERE name = ?", {Value(hostile)}, &error);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().at("data"), Value(bytes));  // embedded NULs kept
  EXPECT_TRUE(*store->tableExists("events", &error));
}

TEST_F(SqliteStoreTest, AFailingReadStepIsAnErrorNotNoData) {
  auto store = open();
  Error error;
  ASSERT_TRUE(store->ensureTableWithName("numbers", {{"v", "INTEGER NOT NULL"}}, {}, &error));
  // The smallest 64-bit integer has no positive counterpart, so SQLite's abs() raises an overflow
  // error for it.
  for (long long v : {1LL, 2LL, LLONG_MIN}) ASSERT_TRUE(store->upsertRecord({{"v", Value(v)}}, "numbers", &error));
  error = {};
  // abs() of the smallest integer fails at the third row, after two good rows.
  auto rows = store->recordsForQuery("SELECT abs(v) AS a FROM numbers ORDER BY rowid", {}, &error);
  // The two rows already read are not returned as a partial result, since a caller could take them
  // for the full answer.
  EXPECT_FALSE(rows.has_value());
  EXPECT_EQ(error.code, VAZErrorCodeSqlite);
  EXPECT_EQ(error.description,
            "Database operation \"query records\" failed with sqlite code 1 and error message \"integer overflow\"");
  // A match at position 0 makes this a starts-with test; the rest of the context is left open.
  EXPECT_EQ(error.context.rfind("query records,1,A,", 0), 0u) << error.context;
  // The cached statement was reset: the next read works.
  auto good = store->recordsForQuery("SELECT abs(v) AS a FROM numbers WHERE v > ?", {Value(0)}, &error);
  ASSERT_TRUE(good);
  // The filter keeps 1 and 2 and leaves out the negative value, so abs() does not overflow this
  // time.
  EXPECT_EQ(good->size(), 2u);
}

TEST_F(SqliteStoreTest, TransactionsCommitOrRollBack) {
  auto store = open();
  Error error;
  ASSERT_TRUE(store->ensureTableWithName("events", kEventsColumns, {}, &error));
  const VAZRecord row = {{"name", Value("a")}, {"timestamp", Value(1.0)}, {"data", Value(platform::Data{1})}};
  EXPECT_TRUE(store->performTransactionWithError(&error, [&] { return store->upsertRecord(row, "events", &error); }));
  // Returning false from the block is a request to roll back, so the delete is undone and the row
  // committed just before is still counted.
  EXPECT_FALSE(store->performTransactionWithError(&error, [&] {
    store->deleteAllRecordsFromTableWithName("events", &error);
    return false;
  }));
  EXPECT_EQ(error.description, "Transaction failed");
  EXPECT_EQ(count(*store, "events"), 1);
  // An exception must undo the delete as well and then reach the caller unchanged.
  EXPECT_THROW(store->performTransactionWithError(&error, [&]() -> bool {
    store->deleteAllRecordsFromTableWithName("events", &error);
    throw std::runtime_error("block failed");
  }), std::runtime_error);
  EXPECT_EQ(count(*store, "events"), 1);
  EXPECT_TRUE(store->performTransactionWithError(&error, [&] {
    Error inner;
    // SQLite does not allow BEGIN inside an open transaction. The inner call fails before its
    // block matters, and the outer transaction still commits.
    EXPECT_FALSE(store->performTransactionWithError(&inner, [] { return true; }));  // no nesting
    EXPECT_EQ(inner.description, "Failed to begin transaction");
    return true;
  }));
  // Autocommit is 1 only when no transaction is open, so none of the paths above left one behind.
  EXPECT_EQ(sqlite3_get_autocommit(store->sqliteHandle()), 1);
}

// The begin, end and rollback statements are kept between transactions; a
// close must still release them, or SQLite refuses to close the file.
TEST_F(SqliteStoreTest, TransactionStatementsLastAcrossTransactionsAndAreReleasedAtClose) {
  auto store = open();
  Error error;
  ASSERT_TRUE(store->ensureTableWithName("events", kEventsColumns, {}, &error));
  // Taken after the table exists, so statements cached by creating it do not count toward the
  // difference checked later.
  const std::size_t cached = store->cachedStatementCount();
  const struct {
    bool commit;
    double timestamp;
  } transactions[] = {{true, 1.0}, {false, 2.0}, {true, 3.0}, {false, 4.0}, {true, 5.0}};
  for (const auto& transaction : transactions) {
    // The upsert comes first in the condition, so even a transaction meant to fail has written a
    // row that the rollback must remove.
    const bool done = store->performTransactionWithError(&error, [&] {
      return store->upsertRecord({{"name", Value("e")}, {"timestamp", Value(transaction.timestamp)},
                                  {"data", Value(platform::Data{7})}},
                                 "events", &error) &&
             transaction.commit;
    });
    EXPECT_EQ(done, transaction.commit) << transaction.timestamp;
    EXPECT_EQ(sqlite3_get_autocommit(store->sqliteHandle()), 1) << transaction.timestamp;
  }
  EXPECT_EQ(store->cachedStatementCount(), cached + 1);  // the upsert only
  auto rows = store->recordsForQuery("SELECT timestamp FROM events ORDER BY timestamp", {}, &error);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<VAZRecord>{{{"timestamp", Value(1.0)}}, {{"timestamp", Value(3.0)}},
                                           {{"timestamp", Value(5.0)}}}));
  // From here on the recorded codes cover only the close, the refused transaction and the reopened
  // store, and none of these may log anything.
  rec.clear();
  store->closeDatabase();
  EXPECT_EQ(store->sqliteHandle(), nullptr);
  EXPECT_EQ(rec.codes(), std::vector<std::int64_t>{});  // no "Failed to close database"
  EXPECT_FALSE(store->performTransactionWithError(&error, [] { return true; }));
  EXPECT_EQ(error.description, "Database not open");
  auto reopened = open();
  ASSERT_TRUE(reopened);
  // Three of the five transactions were committed: 1.0, 3.0 and 5.0.
  EXPECT_EQ(count(*reopened, "events"), 3);
  EXPECT_TRUE(reopened->performTransactionWithError(&error, [&] {
    return reopened->deleteAllRecordsFromTableWithName("events", &error);
  }));
  EXPECT_EQ(count(*reopened, "events"), 0);
  EXPECT_TRUE(reopened->closeAndDeleteDatabase());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(rec.codes(), std::vector<std::int64_t>{});
}

TEST_F(SqliteStoreTest, AFailedCommitRollsBackSoLaterWritesPersist) {
  auto store = open();
  Error error;
  // SQLite enforces foreign keys per connection and normally leaves them off, so without this the
  // commit below would succeed.
  ASSERT_TRUE(store->executeSQL("PRAGMA foreign_keys=ON", &error));
  ASSERT_TRUE(store->executeSQL("CREATE TABLE parent (id INTEGER PRIMARY KEY)", &error));
  // Being deferred, the reference is checked at commit and not at the insert, so the block
  // succeeds and only the ending of the transaction fails.
  ASSERT_TRUE(store->executeSQL("CREATE TABLE child (parent_id INTEGER REFERENCES parent(id) "
                                "DEFERRABLE INITIALLY DEFERRED)", &error));
  ASSERT_TRUE(store->ensureTableWithName("events", kEventsColumns, {}, &error));
  // The deferred foreign key fails at commit time.
  EXPECT_FALSE(store->performTransactionWithError(&error, [&] {
    // There is no parent row with id 42.
    return store->upsertRecord({{"parent_id", Value(42)}}, "child", &error);
  }));
  EXPECT_EQ(error.code, VAZErrorCodeSqlite);
  EXPECT_EQ(error.description, "Failed to end transaction");
  // SQLite keeps a transaction open when its COMMIT fails on a deferred key. Without a rollback
  // the next write would join that transaction and be lost at close.
  EXPECT_EQ(sqlite3_get_autocommit(store->sqliteHandle()), 1);
  ASSERT_TRUE(store->upsertRecord({{"name", Value("after")}, {"timestamp", Value(2.0)}, {"data", Value(platform::Data{2})}},
                                  "events", &error));
  // Closes the first store so that the counts below come from what reached the file.
  store.reset();
  auto reopened = open();
  EXPECT_EQ(count(*reopened, "events"), 1);
  EXPECT_EQ(count(*reopened, "child"), 0);
}

TEST_F(SqliteStoreTest, StatementRulesAndCache) {
  auto store = open();
  Error error;
  // The text is refused before any of it runs, so table x must not exist afterwards. A single
  // statement with a trailing semicolon is fine.
  EXPECT_FALSE(store->executeSQL("CREATE TABLE x (a); CREATE TABLE y (b)", &error));
  EXPECT_EQ(error.description, "Query contained more than one SQL statement.");
  EXPECT_FALSE(*store->tableExists("x", &error));
  EXPECT_TRUE(store->executeSQL("CREATE TABLE x (a INTEGER);", &error));
  EXPECT_FALSE(store->recordsForQuery("DELETE FROM x", {}, &error));
  EXPECT_EQ(error.description, "Received invalid select query");
  // The query has a placeholder but no value for it, which is refused instead of being read as
  // NULL.
  EXPECT_FALSE(store->recordsForQuery("SELECT * FROM x WHERE a = ?", {}, &error));
  EXPECT_EQ(error.description, "Received empty parameters");
  const std::size_t before = store->cachedStatementCount();
  store->recordsForQuery("SELECT * FROM x WHERE a = 5", {}, &error);
  EXPECT_EQ(store->cachedStatementCount(), before);  // literal conditions are not kept
  store->recordsForQuery("SELECT * FROM x WHERE a = ?", {Value(5)}, &error);
  // The same SQL text with another value reuses the cached statement, so two queries add only one
  // entry.
  store->recordsForQuery("SELECT * FROM x WHERE a = ?", {Value(6)}, &error);
  EXPECT_EQ(store->cachedStatementCount(), before + 1);
  EXPECT_FALSE(store->recordsForQuery("SELECT * FROM x WHERE a = ?", {Value(platform::Date{1})}, &error));
  // A value that cannot be bound in a query gives the SQLite error code, unlike the upsert above,
  // which reports an invalid argument.
  EXPECT_EQ(error.code, VAZErrorCodeSqlite);
}

TEST_F(SqliteStoreTest, ClosedStoreRefusesEveryOperation) {
  auto store = open();
  store->closeDatabase();
  EXPECT_EQ(store->cachedStatementCount(), 0u);
  // Pairs each call with its expected text. Pointer and optional results are reduced to a bool, so
  // false means failure in each case. Table t is never created, so the messages also show that the
  // open check comes before any table lookup.
  const struct {
    const char* expected;
    std::function<bool(Error*)> call;
  } cases[] = {
      {"Prepare SQL failed. Database not open.", [&](Error* e) { return store->prepareSQL("SELECT 1", e) != nullptr; }},
      {"Execute SQL failed. Database not open.", [&](Error* e) { return store->executeSQL("SELECT 1", e); }},
      {"Query records failed. Database not open.", [&](Error* e) { return store->recordsForQuery("SELECT 1", {}, e).has_value(); }},
      {"Query numeric result failed. Database not open.", [&](Error* e) { return store->numberForQuery("SELECT 1", {}, e).has_value(); }},
      {"Upsert record failed. Database not open.", [&](Error* e) { return store->upsertRecord({{"a", Value(1)}}, "t", e); }},
      {"Row count failed. Database not open.", [&](Error* e) { return store->rowCountForTableWithName("t", e).has_value(); }},
      {"Table exists failed. Database not open.", [&](Error* e) { return store->tableExists("t", e).has_value(); }},
      {"Delete all records failed. Database not open.", [&](Error* e) { return store->deleteAllRecordsFromTableWithName("t", e); }},
      {"Ensure table failed. Database not open.", [&](Error* e) { return store->ensureTableWithName("t", kEventsColumns, {}, e); }},
      {"Database not open", [&](Error* e) { return store->performTransactionWithError(e, [] { return true; }); }},
  };
  for (const auto& c : cases) {
    // A fresh error for each case keeps an earlier message from satisfying a later check.
    Error error;
    EXPECT_FALSE(c.call(&error)) << c.expected;
    EXPECT_EQ(error.description, c.expected);
    EXPECT_EQ(error.code, VAZErrorCodeDatabaseNotOpen);
  }
}

}  // namespace
