/*
 * Opens one SQLite file, fits its tables to a fixed schema and gives the rest of the storage code
 * transactions, record writes and single-number queries on it. Creation and reset share one path:
 * the store is opened, the tables and then the indexes are ensured, and the app metadata row is
 * seeded last, since each step needs the one before. Rows and facts already read are kept in
 * memory so that repeated questions need no query. Those caches hold only as long as the writes
 * they reflect, so a failed transaction and a reset both drop them together.
 */
#include "measurement/storage/database/VAZDatabase.h"

#include <sqlite3.h>

#include <atomic>

#include "measurement/storage/VAZError.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "platform/foundation/Log.h"

namespace measurement {

using platform::Error;
using platform::Value;

// Each entry gives the table name, then the lists that ensureAllTables passes on as elementary,
// add-on and modify columns. A composite key stands among the elementary columns as a pair whose
// name is "PRIMARY KEY". raw_events is the one table with a modify entry: its timestamp is INTEGER
// in the first list and REAL in the last. The list is built on the first call and lives on, so
// callers may keep the reference.
const std::vector<VAZTableSchema>& VAZDatabaseSchema() {
  static const std::vector<VAZTableSchema> schema = {
      {"app_metadata",
       {{"last_bundle_index", "INTEGER NOT NULL"}, {"last_bundle_end_timestamp", "REAL NOT NULL"}},
       {{"last_bundle_start_timestamp", "REAL"},
        {"day", "INTEGER"},
        {"daily_conversions_count", "INTEGER"},
        {"daily_events_count", "INTEGER"},
        {"daily_public_events_count", "INTEGER"},
        {"daily_error_events_count", "INTEGER"},
        {"remote_config_data", "BLOB"},
        {"remote_config_timestamp", "REAL"},
        {"daily_real_time_conversion_events_count", "INTEGER"}},
       {}},
      {"raw_events_metadata",
       {{"metadata_fingerprint", "INTEGER NOT NULL PRIMARY KEY"}, {"metadata", "BLOB NOT NULL"}},
       {},
       {}},
      {"raw_events",
       {{"name", "TEXT NOT NULL"},
        {"timestamp", "INTEGER NOT NULL"},
        {"metadata_fingerprint", "INTEGER NOT NULL"},
        {"data", "BLOB NOT NULL"}},
       {{"is_realtime", "INTEGER"}},
       {{"timestamp", "REAL NOT NULL"}}},
      {"events",
       {{"name", "TEXT NOT NULL PRIMARY KEY"},
        {"lifetime_count", "INTEGER NOT NULL"},
        {"current_bundle_count", "INTEGER NOT NULL"},
        {"last_fire_timestamp", "REAL NOT NULL"}},
       {{"last_bundled_timestamp", "REAL"},
        {"last_sampled_complex_event_id", "INTEGER"},
        {"last_sampling_rate", "INTEGER"},
        {"last_exempt_from_sampling", "INTEGER"},
        {"last_bundled_day", "INTEGER"},
        {"current_session_count", "INTEGER"}},
       {}},
      {"user_attributes",
       {{"name", "TEXT NOT NULL PRIMARY KEY"}, {"set_timestamp", "REAL NOT NULL"}, {"value", "BLOB NOT NULL"}},
       {{"origin", "TEXT"}},
       {}},
      {"queue",
       {{"data", "BLOB NOT NULL"}, {"bundle_end_timestamp", "REAL NOT NULL"}},
       {{"is_realtime", "INTEGER"}, {"retry_count", "INTEGER"}},
       {}},
      {"event_filters",
       {{"audience_id", "INTEGER NOT NULL"},
        {"filter_id", "INTEGER NOT NULL"},
        {"event_name", "TEXT NOT NULL"},
        {"data", "BLOB NOT NULL"},
        {"PRIMARY KEY", "(audience_id, filter_id)"}},
       {{"session_scoped", "INTEGER"}},
       {}},
      {"property_filters",
       {{"audience_id", "INTEGER NOT NULL"},
        {"filter_id", "INTEGER NOT NULL"},
        {"property_name", "TEXT NOT NULL"},
        {"data", "BLOB NOT NULL"},
        {"PRIMARY KEY", "(audience_id, filter_id)"}},
       {{"session_scoped", "INTEGER"}},
       {}},
      {"audience_filter_values",
       {{"audience_id", "INTEGER NOT NULL PRIMARY KEY"}, {"current_results", "BLOB"}, {"previous_results", "BLOB"}},
       {},
       {}},
      {"purchase_transactions", {{"fingerprint", "TEXT NOT NULL PRIMARY KEY"}}, {}, {}},
      {"subscriptions", {{"subscription_id", "TEXT NOT NULL PRIMARY KEY"}}, {}, {}},
      {"conditional_properties",
       {{"name", "TEXT NOT NULL PRIMARY KEY"},
        {"origin", "TEXT NOT NULL"},
        {"value", "BLOB NOT NULL"},
        {"creation_timestamp", "REAL NOT NULL"},
        {"active", "INTEGER NOT NULL"},
        {"trigger_timeout", "REAL NOT NULL"},
        {"triggered_timestamp", "REAL NOT NULL"},
        {"time_to_live", "REAL NOT NULL"},
        {"trigger_event_name", "TEXT"},
        {"timed_out_event", "BLOB"},
        {"triggered_event", "BLOB"},
        {"expired_event", "BLOB"}},
       {},
       {}},
      {"main_event_params",
       {{"event_id", "INTEGER NOT NULL PRIMARY KEY"},
        {"children_to_process", "INTEGER NOT NULL"},
        {"main_event", "BLOB NOT NULL"}},
       {},
       {}},
  };
  return schema;
}

namespace {

// SQLite failures that say nothing about the file itself. Any other failure
// (a schema refusal, a damaged file, an SQL error) means the tables cannot be
// made to fit.
bool isTransientFailure(const Error& error) {
  // An answer of false makes initializeDatabaseResourcesWithContext delete the file, so this
  // parser and the context text must change together: a code it can no longer find would turn a
  // busy database into a deleted one. Errors that did not come from SQLite count as not transient.
  if (error.code != VAZErrorCodeSqlite) return false;
  // The store's monitor context: "<operation>,<sqlite code>,<A|NA>,<free space>".
  const std::size_t first = error.context.find(',');
  if (first == std::string::npos) return false;
  const std::size_t second = error.context.find(',', first + 1);
  // For a context of "exec,522,NA,1000" the commas are at 4 and 8, so the code is the three
  // characters from 5, "522". Without a second comma the rest of the text is taken.
  const std::string code = error.context.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                       : second - first - 1);
  // Digits only, and at most nine of them, keep std::stoi from throwing: 999999999 still fits a
  // 32-bit int.
  if (code.empty() || code.find_first_not_of("0123456789") != std::string::npos || code.size() > 9) return false;
  // SQLite's extended result codes carry the primary code in their low byte, so the mask lets one
  // case cover a whole family: 522 & 0xff is 10, SQLITE_IOERR. SQLITE_CORRUPT (11) and
  // SQLITE_NOTADB (26) reach the default.
  switch (std::stoi(code) & 0xff) {
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Only stores its arguments. store_ stays null until initializeDatabaseResourcesWithContext
// succeeds in opening a store, so a new object cannot run queries yet.
VAZDatabase::VAZDatabase(std::shared_ptr<VAZPersistedConfig> persistedConfig, Options options)
    : persistedConfig_(std::move(persistedConfig)), options_(std::move(options)) {}

// The locator is asked on each call rather than once, so a monitor given in the options takes
// precedence and nothing else is remembered here.
VAZMonitor& VAZDatabase::monitor() const {
  if (options_.monitor) return *options_.monitor;
  return *VAZMeasurementLocator::monitor();
}

std::unique_ptr<VAZDatabase> VAZDatabase::create(const std::string& name,
                                                 std::shared_ptr<VAZPersistedConfig> persistedConfig, Error* error,
                                                 Options options) {
  if (name.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty database name in init");
    return nullptr;
  }
  // Copied out before the call below, because that call moves the options away while the path is
  // still being made from the sandbox.
  const platform::Sandbox sandbox = options.sandbox ? *options.sandbox : platform::Sandbox::current();
  return createAtPath(VAZFilePathForDatabaseName(name, sandbox), std::move(persistedConfig), error, std::move(options));
}

// Hands out a database only when its tables and metadata row are in place; on failure the
// half-built object is destroyed here and the caller gets null with the error filled in.
std::unique_ptr<VAZDatabase> VAZDatabase::createAtPath(const std::filesystem::path& path,
                                                       std::shared_ptr<VAZPersistedConfig> persistedConfig,
                                                       Error* error, Options options) {
  std::unique_ptr<VAZDatabase> database(new VAZDatabase(std::move(persistedConfig), std::move(options)));
  if (!database->initializeDatabaseResourcesWithContext("Init", path, error)) return nullptr;
  return database;
}

// Serves both creation and reset; the context text goes only into the logs. After a failed table
// check there are two ways out: a transient failure closes the store and keeps the file, any other
// one closes it and removes the file with its journals. Both return false, so the caller has to
// try again to get a working database.
bool VAZDatabase::initializeDatabaseResourcesWithContext(const std::string& context,
                                                         const std::filesystem::path& databasePath, Error* error) {
  auto store = VAZSqliteStore::create(databasePath, error, options_.monitor);
  if (!store) return false;
  // Set before the table checks because they work through store_. When opening fails, the function
  // has already returned with the previous store_ untouched and no file deleted.
  store_ = std::move(store);
  if (!ensureAllTables()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 12002,
                           platform::format("Failed to create or validate required database tables (%s)", context.c_str()));
    if (isTransientFailure(lastEnsureTablesError_)) {
      // Busy elsewhere, out of memory or a failing disk: the file is sound
      // and its data stays for the next attempt.
      store_->closeDatabase();
      // The original SQLite error is passed on here, while the deletion path below reports a
      // general "not open" error, so a caller can tell the two apart.
      if (error) *error = lastEnsureTablesError_;
      return false;
    }
    // The file cannot be made to fit the schema; the next creation starts
    // from an empty file.
    store_->closeDatabase();
    // A separate error, so that a failed deletion is only logged and does not replace the one the
    // caller receives.
    Error deleteError;
    if (!VAZDeleteFile(databasePath, &deleteError)) {
      monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 12003,
                             platform::format("Failed to delete old database file after failed validation. Error (%s)",
                                              context.c_str()),
                             VAZLogContext(deleteError));
    }
    // Journal files of the deleted file must not be replayed into the next one.
    for (const char* suffix : {"-wal", "-shm"}) {
      std::filesystem::path side = databasePath;
      // Appends to the file name itself: "a/b.db" becomes "a/b.db-wal", where the / operator would
      // add a path component. The error_code overload below keeps a missing side file from
      // throwing.
      side += suffix;
      std::error_code ec;
      std::filesystem::remove(side, ec);
    }
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Failed to create or validate required database tables");
    return false;
  }
  if (!initializeAppMetadata()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 12004,
                           platform::format("Failed to initialize App Metadata table (%s)", context.c_str()));
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Failed to initialize App Metadata table");
    return false;
  }
  return true;
}

// Stops at the first failure and leaves its error in lastEnsureTablesError_, which the caller uses
// to choose between keeping and deleting the file. The field is cleared first so that an error
// from an earlier run cannot influence that choice. Indexes come last because they name columns of
// the tables made in the loop.
bool VAZDatabase::ensureAllTables() {
  lastEnsureTablesError_ = Error{};
  for (const VAZTableSchema& table : VAZDatabaseSchema()) {
    Error error;
    if (!store_->ensureTableWithName(table.name, table.elementary, table.addOn, table.modify, &error)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 12047, "Failed to ensure table. Table, error",
                             VAZLogContexts{table.name, VAZLogContext(error)});
      lastEnsureTablesError_ = error;
      return false;
    }
  }
  Error error;
  if (!ensureIndexes(&error)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 12047, "Failed to ensure table. Table, error",
                           VAZLogContexts{"indexes", VAZLogContext(error)});
    lastEnsureTablesError_ = error;
    return false;
  }
  return true;
}

// The indexes that keep the per-event and per-upload statements from
// scanning whole tables: the newest raw event and bundle times. A table rebuilt by a column migration loses
// its indexes, so they are made again on every open.
bool VAZDatabase::ensureIndexes(Error* error) {
  static const char* const statements[] = {
      "CREATE INDEX IF NOT EXISTS raw_events_timestamp_index ON raw_events(timestamp)",
      "CREATE INDEX IF NOT EXISTS queue_bundle_end_timestamp_index ON queue(bundle_end_timestamp)",
  };
  for (const char* sql : statements) {
    if (!store_->executeSQL(sql, error)) return false;
  }
  return true;
}

double VAZDatabase::now() const {
  return options_.clock ? options_.clock->now() : platform::dispatch::Clock::system()->now();
}

// Does nothing while no count is cached: applying a change to an assumed 0 would pass it off as
// the total. With 10 cached, a delta of -3 leaves 7.
void VAZDatabase::adjustRawEventCount(std::int64_t delta) {
  if (rawEventCount_) *rawEventCount_ += delta;
}

std::shared_ptr<const VAZRemoteConfig> VAZDatabase::settings() const {
  return options_.remoteConfig ? options_.remoteConfig : VAZMeasurementLocator::remoteConfig();
}

// Tells three outcomes apart: a value, no value with *failed false (the query ran but gave no
// number), and no value with *failed true. The local error makes this work even when the caller
// passes no error or one that is already filled. failed must not be null.
std::optional<Value> VAZDatabase::numberForQuery(const std::string& query, const platform::Array& values, Error* error,
                                                 bool* failed) {
  Error local;
  auto value = store_->numberForQuery(query, values, &local);
  *failed = !value && (local.code != 0 || !local.description.empty());
  if (*failed && error) *error = local;
  return value;
}

// Returns nullopt both for a failed query and for one without a value; only the error
// distinguishes them.
std::optional<double> VAZDatabase::doubleForQuery(const std::string& query, Error* error) {
  bool failed = false;
  auto value = numberForQuery(query, {}, error, &failed);
  if (!value) return std::nullopt;
  return value->doubleValue();
}

// No value counts as false here, so nullopt means failure alone. Callers must not treat it as
// false.
std::optional<bool> VAZDatabase::boolForQuery(const std::string& query, const platform::Array& values, Error* error) {
  bool failed = false;
  auto value = numberForQuery(query, values, error, &failed);
  if (failed) return std::nullopt;
  return value && value->integerValue() != 0;
}

// As with boolForQuery, nullopt means the query failed; a query without a value answers 0.
std::optional<std::int64_t> VAZDatabase::countForQuery(const std::string& query, const platform::Array& values,
                                                       Error* error) {
  bool failed = false;
  auto value = numberForQuery(query, values, error, &failed);
  if (failed) return std::nullopt;
  return value ? value->integerValue() : 0;
}

// Seeds the single row with rowid 1 and leaves an existing one alone, so reopening keeps its
// counters. The check and the insert share a transaction. The limit of 1 holds the table to one
// row: if a row existed under another rowid, the upsert would find 0 matches and 1 row in all,
// refuse, and make the opening fail.
bool VAZDatabase::initializeAppMetadata() {
  return performTransaction([this] {
    Error error;
    auto rows = rowsForQuery("SELECT rowid, * FROM app_metadata WHERE rowid = 1", {}, &error);
    if (!rows) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 12005,
                             "Failed to query app metadata", VAZLogContext(error));
      return false;
    }
    if (!rows->empty()) return true;
    // The index and the end timestamp are NOT NULL in the schema and have to be given; the columns
    // left out may be null.
    VAZRecord row = {{"rowid", Value("1")},
                     {"last_bundle_index", Value(0)},
                     {"last_bundle_end_timestamp", Value(0.0)},
                     {"last_bundle_start_timestamp", Value(0.0)}};
    if (!upsertDataType(row, "app_metadata", "rowid", Value("1"), 1, &error)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 12006,
                             "Unable to update the app metadata. Error", VAZLogContext(error));
      return false;
    }
    return true;
  });
}

// Calls may be nested: inTransaction_ tells whether this one is the outermost. A block that
// returns false makes the transaction fail just as an SQL error does, and in either case the
// cached rows are forgotten.
bool VAZDatabase::performTransaction(const std::function<bool()>& block) {
  Error error;
  const bool outermost = !inTransaction_;
  // Clears the flag on every way out, exceptions included, but only for the outermost call. If a
  // nested call cleared it, the next nested one would take itself for the outermost and write the
  // held-back results too early.
  struct Open {
    bool& flag;
    bool outermost;
    ~Open() {
      if (outermost) flag = false;
    }
  } open{inTransaction_, outermost};
  inTransaction_ = true;
  const bool committed = store_->performTransactionWithError(&error, [&] {
    if (!block()) return false;
    // The held-back audience results are written inside the outermost transaction, after its
    // block, so they are committed or lost together with the rows they belong to. If writing them
    // fails, the whole transaction fails.
    return !outermost || writeHeldBackAudienceResults();
  });
  if (committed) return true;
  forgetCachedRows();  // rolled back: what was counted or read inside may be gone
  monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 12056,
                         platform::format("Transaction failed. %s", error.description.c_str()));
  return false;
}

// Any new member that mirrors table contents has to be cleared here, or it would outlive a
// rollback or a reset. The version is counted up rather than cleared, so a number noted earlier no
// longer matches.
void VAZDatabase::forgetCachedRows() {
  ++audienceTablesVersion_;
  rawEventCount_.reset();
  knownMetadataFingerprint_.reset();
  conditionalPropertiesEmpty_.reset();
  userAttributesCache_.reset();
  dailyCountsCache_.reset();
  knownAggregateNames_.clear();
  rawEventFacts_ = {};
  queueFacts_ = {};
}

namespace {
// One switch for all databases of the process. It is atomic so that it can be read and set on
// different threads; the relaxed load suffices because no other data is published through it.
std::atomic<bool> keepScheduleFacts{true};
}  // namespace

void VAZDatabase::setKeepsScheduleFactsForTesting(bool keep) { keepScheduleFacts = keep; }

bool VAZDatabase::keepsScheduleFacts() { return keepScheduleFacts.load(std::memory_order_relaxed); }

// Updates the facts for an inserted row without a query, and only where the result is certain. An
// unset fact means "unknown"; a latest that is set but holds nothing means "known to have no
// rows". With a latest of 50, adding 40 keeps 50 and adding 60 makes it 60. An unknown latest
// stays unknown, since the table may already hold 70.
void VAZDatabase::ScheduleFacts::added(double time, bool isRealtime) {
  // The time columns are NOT NULL: no newest time means no row.
  if (empty == true || (latest && !*latest)) {
    latest = std::optional<double>(time);
    // The new row is the only one here, so its own flag answers the question for the whole table,
    // false included.
    realtime = isRealtime;
  } else if (latest && time > **latest) {
    latest = std::optional<double>(time);
  }
  if (isRealtime) realtime = true;
  empty = false;
}

// After a deletion the newest row may be gone and the table may be empty, so both facts become
// unknown. A realtime fact of false survives, because removing rows cannot add a realtime one;
// true may have rested on a removed row.
void VAZDatabase::ScheduleFacts::removed() {
  empty.reset();
  latest.reset();
  if (realtime == true) realtime.reset();
}

// Only successful answers are kept, so a failed query is tried again on the next call. With fact
// keeping switched off the query runs each time, yet the fact is still refreshed.
std::optional<bool> VAZDatabase::cachedBool(std::optional<bool>& fact, const std::string& query,
                                            const platform::Array& values, Error* error) {
  if (fact && keepsScheduleFacts()) return fact;
  auto answer = boolForQuery(query, values, error);
  if (answer) fact = answer;
  return answer;
}

// Returns nullopt for a failed query as well as for an empty table; the error tells which. Only
// the empty table is remembered.
std::optional<double> VAZDatabase::cachedLatest(std::optional<std::optional<double>>& fact, const std::string& query,
                                                Error* error) {
  if (fact && keepsScheduleFacts()) return *fact;
  bool failed = false;
  auto value = numberForQuery(query, {}, error, &failed);
  if (failed) return std::nullopt;
  // The conditional has the type std::optional<double>, so a missing value sets the outer optional
  // around an empty inner one, "known to have none". Assigning a bare std::nullopt would instead
  // mark the fact unknown and cost a query each time.
  fact = value ? std::optional<double>(value->doubleValue()) : std::nullopt;
  return *fact;
}

// Without a store the block still runs, directly, so callers need not check whether the database
// is open.
void VAZDatabase::performReads(const std::function<void()>& block) {
  if (store_) {
    store_->performReads(block);
  } else if (block) {
    block();
  }
}

bool VAZDatabase::reset(Error* error) {
  if (!store_) return VAZAssertTrue(false, error, VAZErrorCodeDatabaseNotOpen, "Failed to delete database data");
  // Copied, because the store that owns the path is closed and then replaced during the reset.
  const std::filesystem::path path = store_->databasePath();
  // Dropped before the deletion is tried: if that fails, the facts are merely read again.
  forgetCachedRows();
  if (!store_->closeAndDeleteDatabase()) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Failed to delete database data");
    return false;
  }
  return initializeDatabaseResourcesWithContext("Reset", path, error);
}

std::optional<std::vector<VAZRecord>> VAZDatabase::rowsForQuery(const std::string& query, const platform::Array& values,
                                                                Error* error) {
  return store_->recordsForQuery(query, values, error);
}

// Goes straight to the store's upsert, with neither the existence check nor the row limit of
// upsertDataType.
bool VAZDatabase::insertDataType(const std::optional<VAZRecord>& row, const std::string& table, Error* error) {
  if (table.empty()) return VAZAssertTrue(false, error, 1, "Received empty table name for inserting");
  if (!row) return VAZAssertTrue(false, error, 2, "Failed to insert empty record");
  return store_->upsertRecord(*row, table, error);
}

// The limit holds back new rows only. With a limit of 25 and 25 rows, a known key counts 1 and is
// written, while a new one counts 0 and is refused; at 24 rows it would pass. The column and value
// serve the check alone, so the row must carry its key itself. The counts and the write are
// separate statements; wrap the call in performTransaction, as initializeAppMetadata does, when
// they must belong together.
bool VAZDatabase::upsertDataType(const std::optional<VAZRecord>& row, const std::string& table,
                                 const std::string& columnName, const Value& columnValue, std::int64_t tableLimit,
                                 Error* error) {
  if (!row) return VAZAssertTrue(false, error, 1, "Received empty data type to upsert");
  if (table.empty()) return VAZAssertTrue(false, error, 1, "Received empty table name for checking upsert");
  auto existing = store_->rowCountForTableWithName(table, columnName, columnValue, error);
  if (!existing) return false;
  auto all = store_->rowCountForTableWithName(table, error);
  if (!all) return false;
  if (*existing == 0 && *all >= tableLimit) {
    return VAZAssertTrue(false, error, 2, "Failed to insert data type. Table is full");
  }
  return store_->upsertRecord(*row, table, error);
}

bool VAZDatabase::updateDataType(const std::optional<VAZRecord>& row, const std::string& table,
                                 const std::string& columnName, const Value& columnValue, Error* error) {
  if (!row) return VAZAssertTrue(false, error, 1, "Received empty data type to update");
  if (table.empty()) return VAZAssertTrue(false, error, 1, "Received empty table name for updating");
  auto existing = store_->rowCountForTableWithName(table, columnName, columnValue, error);
  if (!existing) return false;
  // An SQL UPDATE that matches no row still succeeds, so the count beforehand is what turns a
  // missing item into an error.
  if (*existing == 0) return VAZAssertTrue(false, error, 2, "Failed to update record. Item doesn't exist");
  return store_->updateRecord(*row, table, columnName, columnValue, error);
}

}  // namespace measurement
