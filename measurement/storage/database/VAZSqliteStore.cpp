/*
 * Owns one SQLite connection and runs reads, writes, transactions and table changes on it.
 * create() opens the file, checks its integrity and turns on WAL before a store is handed out; a
 * damaged file is deleted and opened anew once. Most queries get a prepared statement from
 * statementForQuery, which caches by SQL text, and end in cleanUpStatement with that same text.
 * Failures are read from the connection, so they are recorded before a later SQLite call can
 * replace them. Table set-up creates, validates and adds columns, and rebuilds a table in a
 * transaction when its declared types differ.
 */
#include "measurement/storage/database/VAZSqliteStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "measurement/storage/VAZError.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Log.h"

namespace measurement {
namespace {

namespace fs = std::filesystem;
using platform::Array;
using platform::Error;
using platform::Value;

// Folds ASCII letters only, which is enough for SQL keywords. It is a plain substring test, so a
// column called "somewhere" also counts as WHERE; for statementForQuery that only means a
// statement is not kept in the cache.
bool containsNoCase(const std::string& haystack, const std::string& needle) {
  return platform::asciiUppercase(haystack).find(platform::asciiUppercase(needle)) != std::string::npos;
}

// Tells beforehand what bindOne can take, so that a write is refused before its SQL is prepared.
// SQLite integers are signed 64-bit, so an unsigned value passes only when asInt64 yields one.
bool isBindable(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
    case Value::Type::Bool:
    case Value::Type::Int:
    case Value::Type::Double:
    case Value::Type::String:
    case Value::Type::Data:
      return true;
    case Value::Type::UInt:
      return value.asInt64().has_value();
    default:
      return false;
  }
}

// Binds one value at its place. Blobs are bound without a copy: every caller
// binds from values that outlive the statement's use (reset or finalize).
int bindOne(sqlite3_stmt* statement, int position, const Value& value) {
  // Positions count from 1, as in SQLite. An unsupported kind, or an integer that asInt64 cannot
  // give, returns SQLITE_MISMATCH without touching the statement; bindValues looks for that code
  // and words the error itself, because the connection has recorded none.
  switch (value.type()) {
    case Value::Type::Data: {
      const platform::Data& data = *value.asData();
      // sqlite3_bind_blob binds NULL when its pointer is null, and an empty buffer may have a null
      // data(). The zeroblob of length 0 keeps the value an empty BLOB, which also satisfies a NOT
      // NULL column.
      return data.empty() ? sqlite3_bind_zeroblob(statement, position, 0)
                          : sqlite3_bind_blob(statement, position, data.data(), static_cast<int>(data.size()),
                                              SQLITE_STATIC);
    }
    case Value::Type::Double:
      return sqlite3_bind_double(statement, position, *value.asDouble());
    case Value::Type::Bool:
      return sqlite3_bind_int64(statement, position, *value.asBool() ? 1 : 0);
    case Value::Type::Int:
    case Value::Type::UInt:
      if (auto v = value.asInt64()) return sqlite3_bind_int64(statement, position, *v);
      return SQLITE_MISMATCH;
    case Value::Type::String:
      // SQLITE_TRANSIENT makes SQLite copy the text during the call, so unlike a blob the string
      // need not outlive it.
      return sqlite3_bind_text(statement, position, value.asString()->c_str(), -1, SQLITE_TRANSIENT);
    case Value::Type::Null:
      return sqlite3_bind_null(statement, position);
    default:
      return SQLITE_MISMATCH;
  }
}

// "REAL NOT NULL" has its first space at 4 and becomes "REAL". Without a space find() gives npos,
// and substr() then returns the whole text.
std::string firstWord(const std::string& type) {
  const std::size_t space = type.find(' ');
  return type.substr(0, space);
}

// A read-only owner write bit is this platform's "immutable" file: give the
// owner write permission back so the file can be opened and removed.
bool makeMutable(const fs::path& path, std::error_code& ec) {
  // ec carries the reason out: opening puts it in its error, while deleting goes on and lets the
  // removal itself decide. Only the owner's write bit is added; the other permissions stay as they
  // are.
  const fs::perms perms = fs::status(path, ec).permissions();
  if (ec) return false;
  if ((perms & fs::perms::owner_write) != fs::perms::none) return true;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
  return !ec;
}

}  // namespace

// Keeps each row, so recordsForQuery with this filter reads to the end of the result.
VAZRecordFilter VAZSqliteStore::acceptAll() {
  return [](std::size_t, const VAZRecord&) { return true; };
}

VAZSqliteStore::VAZSqliteStore(fs::path path, std::shared_ptr<VAZMonitor> monitor)
    : path_(std::move(path)), monitor_(std::move(monitor)) {}

// Finalizes the cached statements too, so no statement obtained from this store may be used after
// it is gone.
VAZSqliteStore::~VAZSqliteStore() { closeDatabase(); }

// A monitor given at creation wins. Without one the shared monitor is looked up on each call
// instead of being held here.
VAZMonitor& VAZSqliteStore::monitor() const {
  if (monitor_) return *monitor_;
  return *VAZMeasurementLocator::monitor();
}

// ---- life --------------------------------------------------------------------

std::unique_ptr<VAZSqliteStore> VAZSqliteStore::create(const fs::path& path, Error* error,
                                                       std::shared_ptr<VAZMonitor> monitor) {
  if (path.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty database path on init");
    return nullptr;
  }
  std::unique_ptr<VAZSqliteStore> store(new VAZSqliteStore(path, std::move(monitor)));
  // Errors go to a local first, so a damaged file that is deleted and successfully opened anew
  // gives the caller a store and no error. There is no third try: if the file cannot be deleted,
  // the result stays Damaged and creation fails with the first error.
  Error localError;
  OpenResult result = store->openAndValidateDatabase(&localError);
  if (result == OpenResult::Damaged) {
    // Only a damaged file is given up; its contents cannot be read anyway.
    if (store->closeAndDeleteDatabase()) result = store->openAndValidateDatabase(&localError);
  }
  if (result != OpenResult::Ok) {
    if (error) *error = localError;
    return nullptr;
  }
  return store;
}

// The connection stays open only when this returns Ok; each failing path after the open closes it,
// so a second call starts with a null handle. Damaged makes create() delete the file, so it is
// kept for a corrupt or foreign file and for an integrity check that does not answer "ok". A
// locked or unwritable file has to come back as Failed, or its data would be lost.
VAZSqliteStore::OpenResult VAZSqliteStore::openAndValidateDatabase(Error* error) {
  std::error_code ec;
  if (fs::exists(path_, ec)) {
    if (!makeMutable(path_, ec)) {
      VAZSetError(error, VAZErrorCodeInvalidArgument, "Cannot make the database file writable: " + ec.message());
      return OpenResult::Failed;
    }
  } else {
    // A folder that already exists is no error for create_directories, so ec is set only when the
    // folder is really not available.
    fs::create_directories(path_.parent_path(), ec);
    if (ec) {
      VAZSetError(error, VAZErrorCodeInvalidArgument, "Cannot create the database folder: " + ec.message());
      return OpenResult::Failed;
    }
  }
  // FULLMUTEX makes SQLite serialize calls on this connection. A failed open can still return a
  // handle, which holds the error code and must be closed; hence the code is read from it first
  // and closeDatabase comes after.
  const int openResult = sqlite3_open_v2(path_.c_str(), &handle_,
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (openResult != SQLITE_OK) {
    setDatabaseError(error, "initialize sqlite handle");
    const int code = handle_ ? sqlite3_errcode(handle_) : openResult;
    closeDatabase();
    return (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) ? OpenResult::Damaged : OpenResult::Failed;
  }
  // SQLite falls back to reading when the file cannot be opened for
  // writing (a read-only folder or mount). With the -wal and -shm files of
  // a crash at hand that open succeeds, and every write after it would
  // fail: refuse the database now, and keep its files as they are.
  if (sqlite3_db_readonly(handle_, "main") == 1) {
    VAZSetError(error, VAZErrorCodeInvalidArgument,
                "The database can only be opened read-only (is its folder on a read-only file system?): " +
                    path_.string());
    closeDatabase();
    return OpenResult::Failed;
  }
  Error backupError;
  // A file that cannot be excluded from backups is still a working database, so this is logged and
  // the open goes on.
  if (!VAZExcludeFilePathFromBackup(path_, &backupError)) {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 34017,
                           "Failed to exclude database file from backup", VAZLogContext(backupError));
  }

  // Integrity check: one row whose one column reads "ok".
  OpenResult verdict = OpenResult::Ok;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(handle_, "PRAGMA integrity_check", -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    // One step is enough: a damaged file lists its problems from the first row on, so a first row
    // other than "ok" settles it. Finishing without a row counts as damage as well, while another
    // error, such as a lock, does not.
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      if (sqlite3_column_count(statement) != 1 || !text || std::string(reinterpret_cast<const char*>(text)) != "ok") {
        verdict = OpenResult::Damaged;
      }
    } else {
      const int code = sqlite3_errcode(handle_);
      verdict = (code == SQLITE_CORRUPT || code == SQLITE_NOTADB || rc == SQLITE_DONE) ? OpenResult::Damaged
                                                                                        : OpenResult::Failed;
    }
  } else {
    const int code = sqlite3_errcode(handle_);
    verdict = (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) ? OpenResult::Damaged : OpenResult::Failed;
  }
  // Must come before the finalize and the close below, because the message is read from the open
  // connection.
  if (verdict != OpenResult::Ok) setDatabaseError(error, "validate database");
  sqlite3_finalize(statement);
  if (verdict != OpenResult::Ok) {
    closeDatabase();
    return verdict;
  }

  // A committed event survives a crash of the application in WAL mode with
  // synchronous NORMAL, at a fraction of the cost of a rollback journal.
  sqlite3_stmt* journal = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(handle_, "PRAGMA journal_mode=WAL", -1, &journal, nullptr) == SQLITE_OK &&
      sqlite3_step(journal) == SQLITE_ROW) {
    const unsigned char* mode = sqlite3_column_text(journal, 0);
    wal = mode && platform::asciiUppercase(reinterpret_cast<const char*>(mode)) == "WAL";
  }
  sqlite3_finalize(journal);
  if (!wal) {
    setDatabaseError(error, "enable WAL journal");
    closeDatabase();
    return OpenResult::Failed;
  }
  // The WAL mode is stored in the file, but synchronous belongs to the connection and has to be
  // set again on each open.
  if (sqlite3_exec(handle_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    setDatabaseError(error, "set synchronous mode");
    closeDatabase();
    return OpenResult::Failed;
  }
  return OpenResult::Ok;
}

// Statement pointers handed out earlier are dead after this. The transaction slots are set back to
// null, which makes runTransactionStatement prepare them again on next use; the cache refills in
// the same way.
void VAZSqliteStore::finalizeAndClearStatements() {
  for (auto& [sql, statement] : statementCache_) sqlite3_finalize(statement);
  statementCache_.clear();
  for (auto& statement : transactionStatements_) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
}

// Does nothing without an open connection, so error paths, deletion and the destructor can all
// call it. The statements go first, since sqlite3_close answers SQLITE_BUSY while one of them is
// not finalized.
void VAZSqliteStore::closeDatabase() {
  if (!handle_) return;
  finalizeAndClearStatements();
  const int rc = sqlite3_close(handle_);
  if (rc != SQLITE_OK) monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 34018,
                                              "Failed to close database. Got error code", VAZLogContext(rc));
  handle_ = nullptr;
}

// True means that no database file is left, also when there was none to begin with. The connection
// is closed first, as SQLite must not go on working with a file that has been removed.
bool VAZSqliteStore::closeAndDeleteDatabase() {
  closeDatabase();
  std::error_code ec;
  if (!fs::exists(path_, ec)) return true;
  makeMutable(path_, ec);
  // Whether the permission could be changed does not matter in itself. ec is cleared so that the
  // test below sees only the result of the removal.
  ec.clear();
  fs::remove(path_, ec);
  if (ec) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 34019, "Failed to delete database. Error",
                           VAZLogContext(vaz_errorWithCode(VAZErrorCodeInvalidArgument, ec.message())));
    return false;
  }
  // The journal files belong to the deleted database.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path side = path_;
    side += suffix;
    fs::remove(side, ec);
  }
  return true;
}

// ---- errors ------------------------------------------------------------------

std::optional<std::string> VAZSqliteStore::lastErrorMessage() {
  if (!handle_) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 34022, "Failed to get last error message. Database not open");
    return std::nullopt;
  }
  const char* message = sqlite3_errmsg(handle_);
  return std::string(message ? message : "");
}

std::string VAZSqliteStore::errorDescriptionForDatabaseOperation(const std::string& operation) {
  auto message = lastErrorMessage();
  // No message means that no connection is open, so there is no result code to report either and
  // the description stays empty.
  if (!message) return {};
  return platform::format("Database operation \"%s\" failed with sqlite code %d and error message \"%s\"",
                          operation.c_str(), sqlite3_errcode(handle_), message->c_str());
}

// Joins four fields with commas: operation, SQLite code, A or NA for a writable file, and the
// power of ten of the free space in MiB. With 5000 MiB free, log10 is about 3.7 and its floor 3,
// so a failed prepare with code 1 on a writable file gives "prepare statement,1,A,3". If the free
// space cannot be read, the last field is empty.
std::string VAZSqliteStore::monitorContextForDatabaseOperation(const std::string& operation) {
  std::string context = operation.empty() ? std::string("Unknown operation") : operation;
  context += ",";
  context += std::to_string(handle_ ? sqlite3_errcode(handle_) : SQLITE_MISUSE);
  context += ",";
  context += ::access(path_.c_str(), W_OK) == 0 ? "A" : "NA";
  context += ",";
  struct statvfs volume {};
  const fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  if (::statvfs(folder.c_str(), &volume) == 0) {
    // f_bavail counts units of f_frsize and leaves out blocks reserved for the superuser. Both
    // become double before the product, so a large volume cannot overflow an integer.
    const double mebibytes = static_cast<double>(volume.f_bavail) * static_cast<double>(volume.f_frsize) / 1048576.0;
    // Below 1 MiB the field is "-1" without taking the logarithm, which has no finite value for a
    // full volume with 0 bytes left.
    context += mebibytes >= 1 ? std::to_string(static_cast<long>(std::floor(std::log10(mebibytes)))) : "-1";
  }
  return context;
}

// Describes the latest call on the connection, so it has to run before another SQLite call changes
// the code. A caller that passes no error also saves the file and volume queries behind the
// context.
void VAZSqliteStore::setDatabaseError(Error* error, const std::string& operation) {
  if (!error) return;
  *error = vaz_errorWithCode(VAZErrorCodeSqlite, errorDescriptionForDatabaseOperation(operation),
                             monitorContextForDatabaseOperation(operation));
}

// ---- statements ----------------------------------------------------------------

sqlite3_stmt* VAZSqliteStore::prepareSQL(const std::string& sql, Error* error) {
  // A returned statement belongs to the caller, who finalizes it or puts it in statementCache_.
  // Null means that nothing is left to clean up.
  if (sql.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty SQL string to prepare");
    return nullptr;
  }
  if (!handle_) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Prepare SQL failed. Database not open.");
    return nullptr;
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  int rc = SQLITE_ERROR;
  // sqlite3_prepare_v3 exists from SQLite 3.20.0 on, which the library reports as 3020000. The
  // flag tells SQLite that the statement will be kept for long. Should this fail, the older call
  // below tries again, and the error that is reported is that of the second attempt.
  if (sqlite3_libversion_number() >= 3020000) {
    rc = sqlite3_prepare_v3(handle_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, &tail);
  }
  if (rc != SQLITE_OK) {
    statement = nullptr;
    rc = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, &tail);
  }
  // Text made up only of spaces or a comment compiles with SQLITE_OK but gives no statement, so
  // the null pointer is tested as well. Finalizing null does nothing.
  if (rc != SQLITE_OK || !statement) {
    setDatabaseError(error, "prepare statement");
    sqlite3_finalize(statement);
    return nullptr;
  }
  // SQLite compiles the first statement and points tail at what follows. "DROP TABLE a; " leaves
  // one space and passes; "DROP TABLE a; DROP TABLE b" leaves a second statement, which would be
  // skipped without notice, so the whole text is refused.
  if (tail) {
    std::string_view rest(tail);
    const bool onlySpace = std::all_of(rest.begin(), rest.end(), [](char c) {
      return std::isspace(static_cast<unsigned char>(c)) != 0 || c == ';';
    });
    if (!onlySpace) {
      sqlite3_finalize(statement);
      VAZSetError(error, VAZErrorCodeInvalidArgument, "Query contained more than one SQL statement.");
      return nullptr;
    }
  }
  return statement;
}

sqlite3_stmt* VAZSqliteStore::statementForQuery(const std::string& query, Error* error) {
  // Without values, a query that contains a "?" is refused when it is first prepared; this form is
  // meant for texts without places.
  return statementForQuery(query, Array{}, error);
}

sqlite3_stmt* VAZSqliteStore::statementForQuery(const std::string& query, const Array& parameterValues,
                                                Error* error) {
  // Returns a bound statement ready for its first step. The caller must hand it to
  // cleanUpStatement with exactly the same text: a cached statement belongs to the cache and must
  // not be finalized outside it, an uncached one is finalized there. Two uses of one text must not
  // overlap, because both would get the same statement.
  sqlite3_stmt* statement = nullptr;
  auto cached = statementCache_.find(query);
  if (cached != statementCache_.end()) {
    statement = cached->second;
  } else {
    if (!handle_) {
      VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Statement for query failed. Database not open.");
      return nullptr;
    }
    // A place left unbound reads as NULL, and a comparison with NULL holds for no row. Refusing
    // the call here keeps that from passing as an empty result.
    const bool hasPlaces = query.find('?') != std::string::npos;
    if (hasPlaces && parameterValues.empty()) {
      VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty parameters");
      return nullptr;
    }
    statement = prepareSQL(query, error);
    if (!statement) return nullptr;
    // Statements with literal conditions are not kept, so the cache cannot
    // grow with the data.
    if (hasPlaces || !containsNoCase(query, "WHERE")) statementCache_[query] = statement;
  }
  if (!parameterValues.empty() && !bindValues(parameterValues, statement, error)) {
    // The statement is given back here, so a caller that receives null has nothing to clean up.
    cleanUpStatement(statement, query);
    return nullptr;
  }
  return statement;
}

// The lookup by text decides who owns the statement: not in the cache means it was made for one
// use and is finalized. A cached one is reset, which ends the read or write it held open, and its
// bindings are cleared, so that no blob pointer into the caller's memory stays behind.
void VAZSqliteStore::cleanUpStatement(sqlite3_stmt* statement, const std::string& query) {
  if (!statement) return;
  auto cached = statementCache_.find(query);
  if (cached == statementCache_.end()) {
    sqlite3_finalize(statement);
    return;
  }
  if (cached->second != statement) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 34016, "Statement is not the same one in the cache");
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return;
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

// Returns false if even one value could not be bound, but leaves the statement to the caller, who
// has to finalize or clean it up.
bool VAZSqliteStore::bindValues(const Array& values, sqlite3_stmt* statement, Error* error) {
  if (!statement) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Failed to bind to NULL statement");
    return false;
  }
  // Reset keeps old bindings, so without this a place beyond the last value would still hold what
  // an earlier run put there; now it is NULL.
  sqlite3_clear_bindings(statement);
  bool ok = true;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Value 0 goes to place 1. The loop goes on after a failure, so the error describes the last
    // value that failed. A value beyond the last place is refused by SQLite with SQLITE_RANGE.
    const int rc = bindOne(statement, static_cast<int>(i) + 1, values[i]);
    if (rc != SQLITE_OK) {
      if (rc == SQLITE_MISMATCH) {
        VAZSetErrorWithMonitorContext(error, VAZErrorCodeSqlite,
                                      "Database operation \"bind values\" failed: a value of an unsupported kind",
                                      monitorContextForDatabaseOperation("bind values"));
      } else {
        setDatabaseError(error, "bind values");
      }
      ok = false;
    }
  }
  return ok;
}

std::optional<Value> VAZSqliteStore::valueAtColumn(int column, sqlite3_stmt* statement) {
  // Goes by the kind of the value in this row and not by the declared type, since SQLite can hold
  // text in an INTEGER column. SQL NULL comes back as a null Value; nullopt means that there is no
  // value to give, as for an empty blob, and recordAtCurrentRow then leaves the column out.
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return Value(static_cast<long long>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const unsigned char* text = sqlite3_column_text(statement, column);
      // The length is asked for after the text: sqlite3_column_text may convert the stored
      // encoding, and the byte count then belongs to the converted form.
      const int length = sqlite3_column_bytes(statement, column);
      return Value(std::string(reinterpret_cast<const char*>(text ? text : reinterpret_cast<const unsigned char*>("")),
                               static_cast<std::size_t>(length)));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      const int length = sqlite3_column_bytes(statement, column);
      if (!bytes || length <= 0) return std::nullopt;
      return Value(platform::Data(bytes, bytes + length));
    }
    case SQLITE_NULL:
      return Value();
    default:
      return std::nullopt;
  }
}

// Takes over the statement: a non-null one is finalized on each path, successful or not, and must
// not be used afterwards. It takes a single step, so a statement that returns a row ends in
// SQLITE_ROW and counts as failed; queries do not belong here.
bool VAZSqliteStore::executeSQLStatement(sqlite3_stmt* statement, Error* error) {
  if (!statement) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Execute SQL statement failed. Statement is NULL.");
    return false;
  }
  if (!handle_) {
    sqlite3_finalize(statement);
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Execute SQL statement failed. Database not open.");
    return false;
  }
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) setDatabaseError(error, "execute statement");
  sqlite3_finalize(statement);
  return rc == SQLITE_DONE;
}

// For texts run once, such as schema changes: the statement is prepared, stepped and finalized
// without entering the cache.
bool VAZSqliteStore::executeSQL(const std::string& sql, Error* error) {
  if (sql.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty SQL string to execute");
    return false;
  }
  if (!handle_) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Execute SQL failed. Database not open.");
    return false;
  }
  sqlite3_stmt* statement = prepareSQL(sql, error);
  if (!statement) return false;
  return executeSQLStatement(statement, error);
}

bool VAZSqliteStore::stepDone(sqlite3_stmt* statement, const std::string& query, const std::string& operation,
                              Error* error) {
  // Success is SQLITE_DONE alone. The error is taken before the clean-up, and the clean-up happens
  // either way, so callers can return the result directly.
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) setDatabaseError(error, operation);
  cleanUpStatement(statement, query);
  return rc == SQLITE_DONE;
}

// ---- transactions ----------------------------------------------------------

// Every event is a transaction, so its three statements are prepared once
// per connection instead of parsed on every begin and end.
bool VAZSqliteStore::runTransactionStatement(TransactionStatement which) {
  // The enum value picks both the text here and the slot in transactionStatements_, so the two
  // orders must agree. EXCLUSIVE takes the write lock at the begin, so another writer is noticed
  // there and not halfway through the block; in WAL mode other connections can still read.
  static const char* const texts[] = {"BEGIN EXCLUSIVE TRANSACTION", "END TRANSACTION", "ROLLBACK"};
  if (!handle_) return false;
  sqlite3_stmt*& statement = transactionStatements_[static_cast<std::size_t>(which)];
  if (!statement && sqlite3_prepare_v2(handle_, texts[static_cast<std::size_t>(which)], -1, &statement, nullptr) !=
                        SQLITE_OK) {
    sqlite3_finalize(statement);
    statement = nullptr;
    return false;
  }
  const int rc = sqlite3_step(statement);
  // Needed before the statement can be stepped again. The outcome was already taken from the step,
  // so the result of the reset is not looked at.
  sqlite3_reset(statement);
  return rc == SQLITE_DONE;
}

bool VAZSqliteStore::beginTransaction() { return runTransactionStatement(TransactionStatement::Begin); }

bool VAZSqliteStore::endTransaction() { return runTransactionStatement(TransactionStatement::End); }

bool VAZSqliteStore::rollbackTransaction() { return runTransactionStatement(TransactionStatement::Rollback); }

// True from the block commits; false or an exception rolls back. SQLite does not nest BEGIN, so a
// call inside an open transaction, including one begun by performReads, fails without running the
// block. A block that returns false yields the general "Transaction failed", so it must keep its
// own cause apart, as ensureSchemaOfTableWithName does.
bool VAZSqliteStore::performTransactionWithError(Error* error, const std::function<bool()>& block) {
  if (!block) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received nil transaction block");
    return false;
  }
  if (!handle_) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Database not open");
    return false;
  }
  if (!beginTransaction()) {
    VAZSetErrorWithMonitorContext(error, VAZErrorCodeSqlite, "Failed to begin transaction",
                                  monitorContextForDatabaseOperation("begin transaction"));
    return false;
  }
  bool committed = false;
  try {
    committed = block();
  } catch (...) {
    // A failing rollback is only logged here, so that the caller still receives the exception that
    // started it.
    if (!rollbackTransaction()) monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 34009,
                                                       "Failed to rollback transaction after exception");
    throw;
  }
  if (!committed) {
    VAZSetError(error, VAZErrorCodeSqlite, "Transaction failed");
    if (!rollbackTransaction()) monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 34011,
                                                       "Failed to rollback transaction");
    return false;
  }
  if (!endTransaction()) {
    VAZSetErrorWithMonitorContext(error, VAZErrorCodeSqlite, "Failed to end transaction",
                                  monitorContextForDatabaseOperation("end transaction"));
    // A commit that failed leaves the transaction open; roll it back so that
    // later writes do not join a transaction that would be lost at close.
    if (sqlite3_get_autocommit(handle_) == 0 && !rollbackTransaction()) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 34011, "Failed to rollback transaction");
    }
    return false;
  }
  return true;
}

// Groups reads in one transaction, so they see the same state even if another connection writes in
// between. If a transaction is already open, the block joins it and the END is left to whoever
// began it. If the BEGIN fails, the block runs all the same, each statement on its own.
void VAZSqliteStore::performReads(const std::function<void()>& block) {
  if (!block) return;
  // sqlite3_get_autocommit gives 0 inside a transaction and non-zero outside. DEFERRED takes no
  // lock until the first statement that needs one.
  const bool own = handle_ && sqlite3_get_autocommit(handle_) != 0 &&
                   sqlite3_exec(handle_, "BEGIN DEFERRED TRANSACTION", nullptr, nullptr, nullptr) == SQLITE_OK;
  try {
    block();
  } catch (...) {
    if (own) (void)sqlite3_exec(handle_, "END TRANSACTION", nullptr, nullptr, nullptr);
    throw;
  }
  // A read block that wrote after all gets its write committed, as the
  // statement would have on its own.
  if (own && sqlite3_exec(handle_, "END TRANSACTION", nullptr, nullptr, nullptr) != SQLITE_OK &&
      sqlite3_get_autocommit(handle_) == 0 && !rollbackTransaction()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 34011, "Failed to rollback transaction");
  }
}

// ---- records -------------------------------------------------------------------

bool VAZSqliteStore::upsertRecord(const VAZRecord& record, const std::string& table, Error* error) {
  // INSERT OR REPLACE deletes the row that collides on a primary key or unique index and inserts a
  // new one. A column missing from the record therefore gets its default and does not keep its old
  // value, so callers pass the full row.
  if (record.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty record for upsert");
  if (table.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty table name for upsert");
  if (!handle_) return VAZAssertTrue(false, error, VAZErrorCodeDatabaseNotOpen, "Upsert record failed. Database not open.");
  std::string columns;
  std::string places;
  for (const auto& [name, value] : record) {
    if (!isBindable(value)) {
      monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 34020, "Record has value of unexpected type");
      // The refusal is an error the caller can see, not a silent NO.
      return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument,
                           ("Record has value of unexpected type in column " + name + " of table " + table).c_str());
    }
    columns += name + ", ";
    places += "?, ";
  }
  // The loop leaves a separator at the end: columns a and b give "a, b, " and "?, ?, ", cut here
  // to "a, b" and "?, ?". The empty record was refused above, since size() - 2 would wrap around
  // for an empty string.
  columns.resize(columns.size() - 2);
  places.resize(places.size() - 2);
  // The text depends only on the table and the column set, which come from
  // code, so the cached statements stay few; every row reuses its statement.
  const std::string sql = "INSERT OR REPLACE INTO " + table + " (" + columns + ") VALUES (" + places + ");";
  // Uses the cache directly and not through statementForQuery, so the values are bound from the
  // record itself without being copied into an Array.
  sqlite3_stmt* statement = nullptr;
  auto cached = statementCache_.find(sql);
  if (cached != statementCache_.end()) {
    statement = cached->second;
  } else {
    statement = prepareSQL(sql, error);
    if (!statement) return false;
    statementCache_[sql] = statement;
  }
  int position = 1;
  bool bound = true;
  // The unchanged record is walked in the same order as when the text was built, so the nth place
  // gets the value of the nth column. bindOne stands before the &&, so it also runs after an
  // earlier failure.
  for (const auto& [name, value] : record) bound = bindOne(statement, position++, value) == SQLITE_OK && bound;
  if (!bound) {
    setDatabaseError(error, "bind values");
    cleanUpStatement(statement, sql);
    return false;
  }
  return stepDone(statement, sql, "execute statement", error);
}

// Prepares outside the cache; the caller has to run and finalize the result, which
// executeSQLStatement does in one call. updateRecord also relies on the checks here to get the
// right error for arguments it cannot use.
sqlite3_stmt* VAZSqliteStore::updateStatementForRecord(const VAZRecord& record, const std::string& table,
                                                       const std::string& columnName, const Value& columnValue,
                                                       Error* error) {
  if (record.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Empty record for update");
    return nullptr;
  }
  if (table.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Empty table name for update");
    return nullptr;
  }
  if (columnName.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Empty column name for update");
    return nullptr;
  }
  if (!handle_) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Update record failed. Database not open.");
    return nullptr;
  }
  std::string assignments;
  for (const auto& [name, value] : record) {
    if (!isBindable(value)) {
      monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 34021, "Record has value of unexpected type (update)");
      VAZSetError(error, VAZErrorCodeInvalidArgument, "Failed to bind parameter of unexpected type to update statement");
      return nullptr;
    }
    assignments += name + "=?,";
  }
  // Columns a and b give "a=?,b=?,"; the last comma goes, and the key value then takes place 3, in
  // the WHERE.
  assignments.pop_back();
  if (!isBindable(columnValue)) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Failed to bind parameter of unexpected type to update statement");
    return nullptr;
  }
  sqlite3_stmt* statement = prepareSQL("UPDATE " + table + " SET " + assignments + " WHERE " + columnName + "=?", error);
  if (!statement) return nullptr;
  // Bound from the record and the key value, which outlive the statement.
  int position = 1;
  bool ok = true;
  for (const auto& [name, value] : record) ok = bindOne(statement, position++, value) == SQLITE_OK && ok;
  ok = bindOne(statement, position, columnValue) == SQLITE_OK && ok;
  if (!ok) {
    setDatabaseError(error, "bind values");
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement;
}

// True means that the statement ran, not that a row matched: if no row has the key, nothing is
// changed and nothing is inserted.
bool VAZSqliteStore::updateRecord(const VAZRecord& record, const std::string& table, const std::string& columnName,
                                  const Value& columnValue, Error* error) {
  // Validated as the one-off statement would be, then run as a cached one:
  // an update of one row shape (the daily counts of every event) prepares
  // once.
  if (record.empty() || table.empty() || columnName.empty() || !handle_ || !isBindable(columnValue)) {
    // Each condition tested above is tested again in this call, which sets the error that fits and
    // returns null.
    sqlite3_stmt* statement = updateStatementForRecord(record, table, columnName, columnValue, error);
    if (!statement) return false;
    return executeSQLStatement(statement, error);
  }
  std::string assignments;
  Array values;
  values.reserve(record.size() + 1);
  for (const auto& [name, value] : record) {
    if (!isBindable(value)) {
      sqlite3_stmt* statement = updateStatementForRecord(record, table, columnName, columnValue, error);
      if (!statement) return false;
      return executeSQLStatement(statement, error);
    }
    assignments += name + "=?,";
    values.push_back(value);
  }
  assignments.pop_back();
  // The key comes last because the WHERE place follows those of the assignments. The array holds
  // the values until stepDone has run, as the binding of blobs requires.
  values.push_back(columnValue);
  const std::string query = "UPDATE " + table + " SET " + assignments + " WHERE " + columnName + "=?";
  sqlite3_stmt* statement = statementForQuery(query, values, error);
  if (!statement) return false;
  return stepDone(statement, query, "update record", error);
}

// The text has no WHERE, so each row of the table gets the value. The value is bound, so one
// cached statement per table and column serves whatever value is set.
bool VAZSqliteStore::updateAllRecordsInTableWithName(const std::string& table, const std::string& columnName,
                                                     const Value& columnValue, Error* error) {
  if (table.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Empty table name for update");
  if (columnName.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Empty column name for update");
  if (!handle_) return VAZAssertTrue(false, error, VAZErrorCodeDatabaseNotOpen, "Update record failed. Database not open.");
  const std::string query = "UPDATE " + table + " SET " + columnName + "=?";
  sqlite3_stmt* statement = statementForQuery(query, Array{columnValue}, error);
  if (!statement) return false;
  return stepDone(statement, query, "update all records value", error);
}

bool VAZSqliteStore::increaseColumn(const std::string& column, std::int64_t delta, const std::string& table,
                                    const std::string& condition, const Array& parameterValues, Error* error) {
  if (table.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Empty table name for increase column");
  if (column.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Empty column name for increase column");
  if (condition.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Empty condition for increase column");
  if (!handle_) return VAZAssertTrue(false, error, VAZErrorCodeDatabaseNotOpen, "Increase column failed. Database not open.");
  // SQLite would also add to a TEXT column by converting its content, so the declared type is
  // checked first. It must read INTEGER, in upper or lower case; "INT" is refused, and so is a
  // column the table does not have.
  auto info = columnInfoForTableWithName(table, error);
  if (!info) return false;
  auto found = info->find(column);
  if (found == info->end()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Invalid column or table name");
  if (platform::asciiUppercase(found->second) != "INTEGER") {
    return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Column type is not integer.");
  }
  // SQLite does the sum inside the update, so no value is read out first. A delta of -3 on column
  // n gives "SET n = n + -3", which lowers it. A row whose column is NULL stays NULL, because NULL
  // plus a number is NULL.
  const std::string query = platform::format("UPDATE %s SET %s = %s + %lld WHERE %s", table.c_str(), column.c_str(),
                                             column.c_str(), static_cast<long long>(delta), condition.c_str());
  sqlite3_stmt* statement = statementForQuery(query, parameterValues, error);
  if (!statement) return false;
  return stepDone(statement, query, "increase records value", error);
}

// Prepares its own statement and finalizes it, without the cache. It is true as well when no row
// has the key; deleteRecordsFromTableWithName is the one that tells how many rows went.
bool VAZSqliteStore::deleteRecordFromTableWithName(const std::string& table, const std::string& columnName,
                                                   const Value& columnValue, Error* error) {
  if (table.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty table name for delete record");
  if (columnName.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty column for delete record");
  if (!handle_) return VAZAssertTrue(false, error, VAZErrorCodeDatabaseNotOpen, "Delete record failed. Database not open.");
  sqlite3_stmt* statement = prepareSQL("DELETE FROM " + table + " WHERE " + columnName + "=?", error);
  if (!statement) return false;
  if (!bindValues(Array{columnValue}, statement, error)) {
    sqlite3_finalize(statement);
    return false;
  }
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) setDatabaseError(error, "delete record");
  sqlite3_finalize(statement);
  return rc == SQLITE_DONE;
}

std::optional<std::int64_t> VAZSqliteStore::deleteRecordsFromTableWithName(const std::string& table,
                                                                           const std::string& condition,
                                                                           const Array& parameterValues,
                                                                           Error* error) {
  if (table.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty table name for delete record");
    return std::nullopt;
  }
  // An empty condition is refused and not read as "all rows"; deleteAllRecordsFromTableWithName is
  // there for that.
  if (condition.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty condition for delete record");
    return std::nullopt;
  }
  if (!handle_) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Delete records with condition failed. Database not open.");
    return std::nullopt;
  }
  const std::string query = "DELETE FROM " + table + " WHERE " + condition;
  sqlite3_stmt* statement = statementForQuery(query, parameterValues, error);
  if (!statement) return std::nullopt;
  if (!stepDone(statement, query, "delete records with condition", error)) return std::nullopt;
  // This is the count of the latest write on the connection, so it is read before another one can
  // run. 0 means that nothing matched, whereas nullopt means that the delete failed.
  return static_cast<std::int64_t>(sqlite3_changes(handle_));
}

bool VAZSqliteStore::deleteAllRecordsFromTableWithName(const std::string& table, Error* error) {
  if (table.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty table name for delete all records");
  if (!handle_) return VAZAssertTrue(false, error, VAZErrorCodeDatabaseNotOpen, "Delete all records failed. Database not open.");
  const std::string query = "DELETE FROM " + table;
  // Without a WHERE this text is kept in the cache although it has no places, one statement per
  // table.
  sqlite3_stmt* statement = statementForQuery(query, error);
  if (!statement) return false;
  return stepDone(statement, query, "delete all records", error);
}

std::optional<std::int64_t> VAZSqliteStore::rowCountForTableWithName(const std::string& table, Error* error) {
  // The empty column name makes the other form leave out its condition and count the whole table.
  return rowCountForTableWithName(table, {}, std::nullopt, error);
}

std::optional<std::int64_t> VAZSqliteStore::rowCountForTableWithName(const std::string& table,
                                                                     const std::string& columnName,
                                                                     const std::optional<Value>& columnValue,
                                                                     Error* error) {
  if (table.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty table name for row count");
    return std::nullopt;
  }
  if (!handle_) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Row count failed. Database not open.");
    return std::nullopt;
  }
  std::string query = "SELECT count(1) FROM " + table;
  Array values;
  // Both the name and the value are needed; if one is missing, the whole table is counted. A null
  // Value still adds the condition, and as "= NULL" holds for no row, the count is then 0.
  if (!columnName.empty() && columnValue) {
    query += " WHERE " + columnName + "=?";
    values.push_back(*columnValue);
  }
  sqlite3_stmt* statement = statementForQuery(query, values, error);
  if (!statement) return std::nullopt;
  std::optional<std::int64_t> count;
  // count() gives exactly one row even for an empty table, so anything but SQLITE_ROW is a
  // failure.
  if (sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int64(statement, 0);
  } else {
    setDatabaseError(error, "query numeric result");
  }
  cleanUpStatement(statement, query);
  return count;
}

// The filter ends the read at the first row it refuses; it does not skip single rows. With four
// rows and a filter that refuses index 2, the result is rows 0 and 1, and row 3 is not looked at.
std::optional<std::vector<VAZRecord>> VAZSqliteStore::recordsForQuery(const std::string& query,
                                                                      const Array& parameterValues, Error* error,
                                                                      const VAZRecordFilter& filter) {
  if (query.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty query for records for query");
    return std::nullopt;
  }
  if (!filter) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty filter for selecting records");
    return std::nullopt;
  }
  std::vector<VAZRecord> rows;
  auto read = stepRowsForQuery(query, parameterValues, error, [&](std::size_t index, sqlite3_stmt* statement) {
    VAZRecord row = recordAtCurrentRow(statement);
    if (!filter(index, row)) return false;
    rows.push_back(std::move(row));
    return true;
  });
  if (!read) return std::nullopt;
  // The refused row is part of the number read. If index 0 is refused, read is 1 and rows is
  // empty, so the warning is logged; a query without results gives 0 and stays quiet.
  if (*read > 0 && rows.empty()) monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 34005,
                                                        "Database contains records that were all filtered out");
  return rows;
}

// The statement must stand on a row, that is, its last step gave SQLITE_ROW. A NULL column is in
// the record with a null Value, but an empty blob is left out, so readers must allow for a missing
// key. If two columns share a name, the later one wins.
VAZRecord VAZSqliteStore::recordAtCurrentRow(sqlite3_stmt* statement) {
  VAZRecord row;
  const int columns = sqlite3_column_count(statement);
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(statement, c);
    if (!name) {
      monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 34003, "Failed to get column name");
      continue;
    }
    auto value = valueAtColumn(c, statement);
    if (!value) {
      monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 34004,
                             "Value is nil for column", VAZLogContext(std::string(name)));
      continue;
    }
    row[name] = std::move(*value);
  }
  return row;
}

std::optional<std::size_t> VAZSqliteStore::stepRowsForQuery(
    const std::string& query, const Array& parameterValues, Error* error,
    const std::function<bool(std::size_t rowIndex, sqlite3_stmt* statement)>& onRow) {
  if (query.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty query for records for query");
    return std::nullopt;
  }
  if (!handle_) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Query records failed. Database not open.");
    return std::nullopt;
  }
  if (query.size() < 6 || platform::asciiUppercase(query.substr(0, 6)) != "SELECT") {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received invalid select query");
    return std::nullopt;
  }
  // onRow receives this live statement and should only read its columns. It must not step or
  // finalize it, nor run the same query text on this store, since that would hand out the very
  // same cached statement.
  sqlite3_stmt* statement = statementForQuery(query, parameterValues, error);
  if (!statement) return std::nullopt;
  std::size_t read = 0;
  int rc = sqlite3_step(statement);
  while (rc == SQLITE_ROW) {
    // Indexes start at 0 and follow the order of the query. False ends the loop early, and
    // SQLITE_DONE is set so that this counts as a normal end; the refused row is still part of the
    // returned number.
    const bool keep = onRow(read, statement);
    ++read;
    if (!keep) {
      rc = SQLITE_DONE;
      break;
    }
    rc = sqlite3_step(statement);
  }
  if (rc != SQLITE_DONE) {
    // A failing step (busy, corrupt, I/O) must not read as "no data".
    setDatabaseError(error, "query records");
    cleanUpStatement(statement, query);
    return std::nullopt;
  }
  cleanUpStatement(statement, query);
  return read;
}

std::optional<Value> VAZSqliteStore::numberForQuery(const std::string& query, const Array& parameterValues,
                                                    Error* error) {
  if (query.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty query to get numeric result");
    return std::nullopt;
  }
  if (!handle_) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Query numeric result failed. Database not open.");
    return std::nullopt;
  }
  sqlite3_stmt* statement = statementForQuery(query, parameterValues, error);
  if (!statement) return std::nullopt;
  // Looks only at the first column of the first row. SQL NULL, as max() gives for an empty table,
  // returns nullopt and sets no error; no row, a failing step, text or a blob return nullopt with
  // an error. A caller that must tell these apart has to look at the error.
  std::optional<Value> answer;
  if (sqlite3_step(statement) != SQLITE_ROW) {
    setDatabaseError(error, "query numeric result");
  } else {
    auto value = valueAtColumn(0, statement);
    if (value && value->isNull()) {
      // NULL: no number and no error
    } else if (value && value->isNumber()) {
      answer = std::move(value);
    } else {
      VAZSetError(error, VAZErrorCodeInvalidArgument, "Found result that was not numeric");
    }
  }
  cleanUpStatement(statement, query);
  return answer;
}

// ---- schema ------------------------------------------------------------------

std::optional<bool> VAZSqliteStore::tableExists(const std::string& name, Error* error) {
  if (name.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty table name for table exists");
    return std::nullopt;
  }
  if (!handle_) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Table exists failed. Database not open.");
    return std::nullopt;
  }
  // The type condition leaves out views and indexes. A failing lookup gives nullopt and not false,
  // so ensureTableWithName does not take a locked database for one without the table.
  sqlite3_stmt* statement = prepareSQL("SELECT name FROM sqlite_master WHERE type='table' AND name=?", error);
  if (!statement) return std::nullopt;
  if (!bindValues(Array{Value(name)}, statement, error)) {
    sqlite3_finalize(statement);
    return std::nullopt;
  }
  const int rc = sqlite3_step(statement);
  std::optional<bool> exists;
  if (rc == SQLITE_ROW) exists = true;
  else if (rc == SQLITE_DONE) exists = false;
  else setDatabaseError(error, "table exists");
  sqlite3_finalize(statement);
  return exists;
}

// Gives the declared type of each column by name, empty where none was declared. SQLite returns no
// rows for an unknown table, so that shows as an empty map without an error, and
// ensureSchemaOfTableWithName tests for it.
std::optional<std::map<std::string, std::string>> VAZSqliteStore::columnInfoForTableWithName(const std::string& name,
                                                                                            Error* error) {
  if (name.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty table name for column info");
    return std::nullopt;
  }
  if (!handle_) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Get table column info failed. Database not open.");
    return std::nullopt;
  }
  const std::string query = "PRAGMA table_info(" + name + ")";
  sqlite3_stmt* statement = statementForQuery(query, error);
  if (!statement) return std::nullopt;
  std::map<std::string, std::string> info;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    // In a row of table_info, column 1 is the name, 2 the declared type and 3 the NOT NULL flag
    // that validateTableWithName reads.
    const unsigned char* column = sqlite3_column_text(statement, 1);
    const unsigned char* type = sqlite3_column_text(statement, 2);
    if (!column || !*column) continue;
    info[reinterpret_cast<const char*>(column)] = type ? reinterpret_cast<const char*>(type) : "";
  }
  cleanUpStatement(statement, query);
  if (rc != SQLITE_DONE) {
    setDatabaseError(error, "get table column info");
    return std::nullopt;
  }
  return info;
}

// Runs the same text, and so the same cached statement, as columnInfoForTableWithName, but keeps
// the columns in table order where the map sorts them by name. An unknown table gives an empty
// list.
std::optional<std::vector<std::string>> VAZSqliteStore::columnsForTableWithName(const std::string& name,
                                                                               Error* error) {
  if (name.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty table name for get columns");
    return std::nullopt;
  }
  if (!handle_) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Get table columns failed. Database not open.");
    return std::nullopt;
  }
  const std::string query = "PRAGMA table_info(" + name + ")";
  sqlite3_stmt* statement = statementForQuery(query, error);
  if (!statement) return std::nullopt;
  std::vector<std::string> columns;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const unsigned char* column = sqlite3_column_text(statement, 1);
    if (column && *column) columns.emplace_back(reinterpret_cast<const char*>(column));
  }
  cleanUpStatement(statement, query);
  if (rc != SQLITE_DONE) {
    setDatabaseError(error, "get table columns");
    return std::nullopt;
  }
  return columns;
}

bool VAZSqliteStore::renameTable(const std::string& name, const std::string& newName, Error* error) {
  if (name.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty old name for rename table");
  if (newName.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty new name for rename table");
  if (name == newName) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received duplicate name for rename table");
  return executeSQL("ALTER TABLE " + name + " RENAME TO " + newName, error);
}

// Adds to what the destination already holds. It is a single INSERT, so a row that breaks a
// constraint there makes the whole copy fail and leaves nothing behind.
bool VAZSqliteStore::copyContentsFromTable(const std::string& source, const std::string& destination, Error* error) {
  if (source.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty source name for copy table");
  if (destination.empty()) {
    return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty destination name for copy table");
  }
  if (source == destination) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received duplicate name for copy table");
  // Name the columns: the two tables may list them in different orders, and
  // "SELECT *" would then move values into the wrong columns.
  auto from = columnsForTableWithName(source, error);
  auto to = columnsForTableWithName(destination, error);
  if (!from || !to) return false;
  // Only columns found in both tables are copied. From (a, b, c) into (c, a) the list is "a, c",
  // used on both sides of the INSERT; b is left behind, and a column that only the destination has
  // gets its default.
  std::string columns;
  for (const std::string& c : *from) {
    if (std::find(to->begin(), to->end(), c) == to->end()) continue;
    if (!columns.empty()) columns += ", ";
    columns += c;
  }
  if (columns.empty()) return VAZAssertTrue(false, error, VAZErrorCodeDatabaseNotOpen, "Tables have no column in common");
  return executeSQL("INSERT INTO " + destination + " (" + columns + ") SELECT " + columns + " FROM " + source, error);
}

bool VAZSqliteStore::dropTableWithName(const std::string& name, Error* error) {
  if (name.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty table name for drop table");
  // There is no IF EXISTS, so dropping an unknown table is an error.
  return executeSQL("DROP TABLE " + name, error);
}

// True means usable, false that the table does not fit or a column could not be added, and nullopt
// that it could not be examined or does not exist. It can change the table, because missing add-on
// columns are added on the way.
std::optional<bool> VAZSqliteStore::validateTableWithName(const std::string& name,
                                                          const std::vector<std::string>& requiredColumnNames,
                                                          const VAZColumnInfo& addOnColumns, Error* error) {
  if (name.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty table name for validate table");
    return std::nullopt;
  }
  if (requiredColumnNames.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received no table columns for validate table");
    return std::nullopt;
  }
  if (!handle_) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Validate table failed. Database not open.");
    return std::nullopt;
  }
  auto columns = columnsForTableWithName(name, error);
  if (!columns || columns->empty()) return std::nullopt;
  // Names are struck from this set as they are recognized. With a and b required, c as add-on and
  // a table of a, b and x: a and b are struck, c is added by its ALTER, and x remains to be judged
  // below.
  std::set<std::string> present(columns->begin(), columns->end());
  for (const std::string& required : requiredColumnNames) {
    if (!present.count(required)) {
      VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Table is missing required columns");
      return false;
    }
    present.erase(required);
  }
  // The second part of each pair is a complete ALTER TABLE statement, run only when the column is
  // missing. Columns added here stay even if a later test fails, unless the caller has a
  // transaction open.
  for (const auto& [column, alter] : addOnColumns) {
    if (present.count(column)) {
      present.erase(column);
    } else if (!executeSQL(alter, error)) {
      return false;
    }
  }
  // A column nobody asked for is tolerated as long as it may be NULL. One declared NOT NULL is
  // not, because an insert that does not name it can fail.
  if (!present.empty()) {
    const std::string query = "PRAGMA table_info(" + name + ")";
    sqlite3_stmt* statement = statementForQuery(query, error);
    if (!statement) return std::nullopt;
    bool unknownRequired = false;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* column = sqlite3_column_text(statement, 1);
      if (column && present.count(reinterpret_cast<const char*>(column)) && sqlite3_column_int(statement, 3) != 0) {
        unknownRequired = true;
      }
    }
    cleanUpStatement(statement, query);
    if (unknownRequired) {
      VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Table contains unknown non-optional columns");
      return false;
    }
  }
  return true;
}

// Creates the table if it is missing and validates it in either case, so createSQL must itself
// yield the required columns. Repeating the call on a table that fits changes nothing.
bool VAZSqliteStore::ensureTableWithName(const std::string& name, const std::string& createSQL,
                                         const std::vector<std::string>& requiredColumnNames,
                                         const VAZColumnInfo& addOnColumns, Error* error) {
  if (name.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty table name for ensure table");
  if (requiredColumnNames.empty()) {
    return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received no table columns for ensure table");
  }
  if (createSQL.empty()) {
    return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty create statement for ensure table");
  }
  if (!handle_) return VAZAssertTrue(false, error, VAZErrorCodeDatabaseNotOpen, "Ensure table failed. Database not open.");
  auto exists = tableExists(name, error);
  if (!exists) return false;
  if (!*exists && !executeSQL(createSQL, error)) return false;
  auto valid = validateTableWithName(name, requiredColumnNames, addOnColumns, error);
  // An undecided validation counts as a failure here.
  return valid.value_or(false);
}

// Builds the SQL from pairs of column and type. The pairs ("name", "TEXT NOT NULL") and ("PRIMARY
// KEY", "(name)") for table t give "CREATE TABLE IF NOT EXISTS t ( name TEXT NOT NULL, PRIMARY KEY
// (name));". The key entry is a constraint and no column, so it does not enter the required names.
bool VAZSqliteStore::ensureTableWithName(const std::string& name, const VAZColumnInfo& elementary,
                                         const VAZColumnInfo& addOn, Error* error) {
  if (name.empty()) return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty table name for ensure table");
  if (elementary.empty()) {
    return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty elementary column info for ensure table");
  }
  std::string create = "CREATE TABLE IF NOT EXISTS " + name + " ( ";
  std::vector<std::string> required;
  for (const auto& [column, type] : elementary) {
    create += column + " " + type + ", ";
    if (column != "PRIMARY KEY") required.push_back(column);
  }
  create.resize(create.size() - 2);
  create += ");";
  VAZColumnInfo alters;
  // Add-on columns are not part of the CREATE; the validation adds them by ALTER, to a new table
  // as well. Their types must therefore be ones ADD COLUMN accepts: no PRIMARY KEY or UNIQUE, and
  // NOT NULL only with a default that is not NULL.
  for (const auto& [column, type] : addOn) {
    if (column.empty()) continue;
    alters.emplace_back(column, "ALTER TABLE " + name + " ADD COLUMN " + column + " " + type);
  }
  return ensureTableWithName(name, create, required, alters, error);
}

// Brings an existing table to the wanted columns and types by building it anew and copying the
// rows, since SQLite has no statement that changes the type of a column. The table must exist
// already.
bool VAZSqliteStore::ensureSchemaOfTableWithName(const std::string& name, const VAZColumnInfo& elementary,
                                                 const VAZColumnInfo& addOn, Error* error) {
  if (name.empty()) {
    return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty table name for ensure table schema");
  }
  if (elementary.empty()) {
    return VAZAssertTrue(false, error, VAZErrorCodeInvalidArgument, "Received empty column info for ensure table schema");
  }
  auto present = columnInfoForTableWithName(name, error);
  if (!present) return false;
  if (present->empty()) {
    return VAZAssertTrue(false, error, VAZErrorCodeDatabaseNotOpen, "Table does not exist for ensure table schema");
  }
  // Declared types compare by their first word ("REAL NOT NULL" is REAL);
  // SQLite reports the type alone, without the constraints.
  std::map<std::string, std::string> wanted;
  for (const auto& [column, type] : elementary) {
    if (column == "PRIMARY KEY" || column.empty() || type.empty()) continue;
    wanted[column] = firstWord(type);
  }
  for (const auto& [column, type] : addOn) {
    if (column.empty() || type.empty()) continue;
    wanted[column] = firstWord(type);
  }
  // Types compare without regard to case, so "integer" equals "INTEGER"; column names have to
  // match exactly.
  std::map<std::string, std::string> presentUpper;
  for (const auto& [column, type] : *present) presentUpper[column] = platform::asciiUppercase(type);
  std::map<std::string, std::string> wantedUpper;
  for (const auto& [column, type] : wanted) wantedUpper[column] = platform::asciiUppercase(type);
  // A missing column, an additional one or another type each make the maps differ. An additional
  // column is then lost with its values, because the new table does not have it and the copy takes
  // only shared columns.
  if (presentUpper == wantedUpper) return true;

  const std::string old = name + "_old";
  // The caller hears of the step that failed, not only that the rebuild did.
  Error stepError;
  // The order matters: the rename frees the name for the new table, the rows are copied while both
  // exist, and the old table is dropped last. SQLite rolls back schema changes too, so a failure
  // at any step brings the old table back with its rows.
  const bool rebuilt = performTransactionWithError(error, [&] {
    return renameTable(name, old, &stepError) && ensureTableWithName(name, elementary, addOn, &stepError) &&
           copyContentsFromTable(old, name, &stepError) && dropTableWithName(old, &stepError);
  });
  // If the begin or the commit failed, no step wrote to stepError and its domain is empty; the
  // error set by performTransactionWithError then stands.
  if (!rebuilt && error && !stepError.domain.empty()) *error = stepError;
  return rebuilt;
}

// The types in modify replace those in the other two lists. If elementary says n is TEXT and
// modify says INTEGER, a new database first gets n as TEXT and is rebuilt at once with INTEGER; on
// the next call the types agree and no rebuild follows.
bool VAZSqliteStore::ensureTableWithName(const std::string& name, const VAZColumnInfo& elementary,
                                         const VAZColumnInfo& addOn, const std::map<std::string, std::string>& modify,
                                         Error* error) {
  if (!ensureTableWithName(name, elementary, addOn, error)) return false;
  if (modify.empty()) return true;
  // Takes the list by value, so the caller's lists stay as they are. The order of the pairs is
  // kept, and names in modify that the list does not have are ignored.
  auto corrected = [&](VAZColumnInfo info) {
    for (auto& [column, type] : info) {
      auto it = modify.find(column);
      if (it != modify.end()) type = it->second;
    }
    return info;
  };
  // Statements prepared for the old table must not outlive its rebuild.
  finalizeAndClearStatements();
  return ensureSchemaOfTableWithName(name, corrected(elementary), corrected(addOn), error);
}

}  // namespace measurement
