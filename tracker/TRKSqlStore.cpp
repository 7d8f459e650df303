/*
 * Connects to an SQLite file on first need and keeps one connection, plus the statements prepared
 * on it, until a close. The query methods first call ensureOpenDatabase, which may reopen or
 * recreate the file, then take a statement from the cache, step it and reset it for the next use.
 * A close finalises the cached statements before the connection, so a statement pointer must not
 * be kept across a call that can close or reopen. SQLite failures come back as null, false, 0 or a
 * result code.
 */
#include "tracker/TRKSqlStore.h"

#include "tracker/TRKFields.h"
#include "tracker/TRKLogger.h"

namespace tracker {
namespace fs = std::filesystem;
namespace {

// A file without its owner's write permission counts as locked (immutable).
bool isLocked(const fs::path& path, std::error_code& ec) {
  // The false returned on an error is no answer about the lock; the caller tests ec before it uses
  // the result.
  auto status = fs::status(path, ec);
  if (ec) return false;
  return (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

// Adds the two owner bits and leaves the file's other permissions as they are.
void unlock(const fs::path& path, std::error_code& ec) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::owner_read, fs::perm_options::add, ec);
}

}  // namespace

std::unique_ptr<TRKSqlStore> TRKSqlStore::create(const std::string& databaseName, const fs::path& directory,
                                                 platform::NotificationCenter& center) {
  if (databaseName.empty()) {
    TRK_ERROR("Received empty database name");
    return nullptr;
  }
  if (directory.empty()) {
    TRK_ERROR("Received empty database path");
    return nullptr;
  }
  return std::make_unique<TRKSqlStore>(databaseName, directory / databaseName, center);
}

TRKSqlStore::TRKSqlStore(std::string databaseName, fs::path databasePath, platform::NotificationCenter& center)
    : databaseName_(std::move(databaseName)), databasePath_(std::move(databasePath)), center_(center) {}

TRKSqlStore::~TRKSqlStore() { closeDatabase(); }

// With no connection yet, a failed open or check deletes the file and tries once more, so the old
// contents are lost in exchange for a usable store. With a connection whose file has vanished, the
// handle is closed and the path opened again, which creates an empty database; that path has no
// delete step.
bool TRKSqlStore::ensureOpenDatabase() {
  std::error_code ec;
  if (database_) {
    // Inside a transaction the connection is kept as it is: the file is
    // looked at again once the transaction has ended.
    if (!sqlite3_get_autocommit(database_) || fs::exists(databasePath_, ec)) return true;
    closeDatabase();
    return openAndValidateDatabase();
  }
  if (openAndValidateDatabase()) return true;
  if (!closeAndDeleteDatabase()) return false;
  return openAndValidateDatabase();
}

// Leaves database_ set only when the file opened and passed the check; each failure after the open
// closes the handle again, so a null database_ reliably means "not open" to the other methods.
bool TRKSqlStore::openAndValidateDatabase() {
  std::error_code ec;
  if (fs::exists(databasePath_, ec)) {
    bool locked = isLocked(databasePath_, ec);
    if (ec) {
      TRK_ERROR("Failed to read database file attributes: %s", ec.message().c_str());
      return false;
    }
    if (locked) {
      unlock(databasePath_, ec);
      if (ec) {
        TRK_ERROR("Failed to unlock database file: %s", ec.message().c_str());
        return false;
      }
    }
  }
  // SQLite usually hands back a handle even when the open fails, and that handle must be closed
  // too.
  if (sqlite3_open_v2(databasePath_.c_str(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    TRK_ERROR("Failed to open database");
    closeDatabase();
    return false;
  }
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(database_, "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK || !check) {
    sqlite3_finalize(check);
    TRK_ERROR("Failed to construct 'quick check' sql statement");
    closeDatabase();
    return false;
  }
  // quick_check answers a sound file with one row holding "ok" and a damaged one with rows that
  // describe the problems. A step that yields no row at all, as for a file that is not a database,
  // counts as a failure as well.
  if (sqlite3_step(check) != SQLITE_ROW) {
    sqlite3_finalize(check);
    closeDatabase();
    return false;
  }
  // The text belongs to the statement and dies with it, so it is compared before the finalise.
  const unsigned char* text = sqlite3_column_text(check, 0);
  const bool ok = text && std::string(reinterpret_cast<const char*>(text)) == "ok" && sqlite3_column_count(check) == 1;
  sqlite3_finalize(check);
  if (!ok) {
    closeDatabase();
    return false;
  }
  sqlite3_exec(database_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  // Posted after the check, on a reopen as well as on the first open, when database_ can already
  // be used.
  center_.postNotification(kTRKSqlStoreDidOpenDatabaseNotification, this);
  return true;
}

// Does nothing without a connection. Otherwise database_ ends up null even if the close fails, so
// a later ensureOpenDatabase starts afresh.
std::optional<std::string> TRKSqlStore::closeDatabase() {
  if (!database_) return std::nullopt;
  // sqlite3_close refuses with a busy error while prepared statements remain, so the cached ones
  // go first. One from prepareSql that its caller still holds can cause that refusal.
  finalizeAndClearStatements();
  std::optional<std::string> failure;
  if (sqlite3_close(database_) != SQLITE_OK) {
    // Read before database_ is cleared, since errorMessage needs the handle.
    failure = errorMessage().value_or("");
    TRK_ERROR("Failed to close database: %s", failure->c_str());
    sqlite3_close_v2(database_);  // let SQLite finish the close once nothing holds it
  }
  database_ = nullptr;
  return failure;
}

bool TRKSqlStore::closeAndDeleteDatabase() {
  closeDatabase();
  std::error_code ec;
  if (!fs::exists(databasePath_, ec)) return true;
  unlock(databasePath_, ec);
  if (!fs::remove(databasePath_, ec) || ec) {
    TRK_ERROR("Failed to delete database: %s", ec.message().c_str());
    return false;
  }
  // The write-ahead log and its shared-memory index belong to the deleted file; left behind, they
  // could be taken for those of the new database at the same path.
  fs::remove(databasePath_.string() + "-wal", ec);
  fs::remove(databasePath_.string() + "-shm", ec);
  return true;
}

// The key is the exact text, so a different space or letter case makes a second statement. A hit
// is returned without a look at the connection, which works because closeDatabase empties the
// cache along with it.
sqlite3_stmt* TRKSqlStore::statementForQuery(const std::string& sql) {
  if (auto it = statementCache_.find(sql); it != statementCache_.end()) return it->second;
  if (!ensureOpenDatabase()) {
    TRK_ERROR("Failed to open database");
    return nullptr;
  }
  sqlite3_stmt* statement = prepareSql(sql);
  if (statement) setStatement(statement, sql);
  return statement;
}

// A statement stored here is finalised by the cache, so the caller must not finalise it.
void TRKSqlStore::setStatement(sqlite3_stmt* statement, const std::string& sql) {
  if (sql.empty()) return;
  if (!statement) {
    statementCache_.erase(sql);
    return;
  }
  statementCache_[sql] = statement;
}

void TRKSqlStore::removeStatementForQuery(const std::string& sql) {
  auto it = statementCache_.find(sql);
  if (it == statementCache_.end()) return;
  sqlite3_finalize(it->second);
  statementCache_.erase(it);
}

void TRKSqlStore::finalizeAndClearStatements() {
  for (auto& [sql, statement] : statementCache_) sqlite3_finalize(statement);
  statementCache_.clear();
}

// Does not open the database: without a connection the result is null, unlike statementForQuery,
// which opens one first.
sqlite3_stmt* TRKSqlStore::prepareSql(const std::string& sql) {
  if (!database_) return nullptr;
  if (sql.empty()) {
    TRK_ERROR("Received empty sql string");
    return nullptr;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    TRK_ERROR("Failed to prepare sql statement: %s", errorMessage().value_or("").c_str());
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement;
}

// Success is SQLITE_DONE for a statement without rows or SQLITE_ROW when a first row is ready, not
// SQLITE_OK. SQLite compiles just the first statement of the text, so a second one after a ";"
// does not run.
int TRKSqlStore::executeSql(const std::string& sql) {
  if (!ensureOpenDatabase()) return SQLITE_ERROR;
  if (sql.empty()) {
    TRK_ERROR("Received empty sql string");
    return SQLITE_ERROR;
  }
  sqlite3_stmt* statement = nullptr;
  // Text with nothing but blanks or a comment compiles without an error to a null statement, hence
  // the second test.
  if (sqlite3_prepare_v2(database_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK ||
      !statement) {
    TRK_ERROR("Failed to construct sql statement: %s", errorMessage().value_or("").c_str());
    sqlite3_finalize(statement);
    return SQLITE_ERROR;
  }
  int result = sqlite3_step(statement);
  sqlite3_finalize(statement);
  return result;
}

bool TRKSqlStore::tableExists(const std::string& tableName) {
  if (tableName.empty()) return false;
  if (!ensureOpenDatabase()) {
    TRK_ERROR("Failed to open database");
    return false;
  }
  // The name is bound rather than written into the text, so one cached statement serves every
  // table name.
  sqlite3_stmt* statement = statementForQuery("SELECT name FROM sqlite_master WHERE type='table' AND name=?");
  if (!statement) {
    TRK_ERROR("Failed to construct 'table exists' sql statement");
    return false;
  }
  if (sqlite3_bind_text(statement, 1, tableName.c_str(), static_cast<int>(tableName.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    TRK_ERROR("Failed to bind 'tableName' parameter");
    sqlite3_reset(statement);
    return false;
  }
  bool exists = sqlite3_step(statement) == SQLITE_ROW;
  // The reset ends the read; a SELECT left active would make a following DROP TABLE fail as
  // locked. Bindings survive a reset, so they are cleared separately.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return exists;
}

bool TRKSqlStore::dropTableWithName(const std::string& tableName) {
  if (tableName.empty()) {
    TRK_ERROR("Received empty table name");
    return false;
  }
  if (!ensureOpenDatabase()) {
    TRK_ERROR("Failed to open database");
    return false;
  }
  // A missing table counts as dropped, so a repeated call succeeds.
  if (!tableExists(tableName)) return true;
  // SQL parameters cannot stand for identifiers, so the name goes into the text and each table
  // gets a cached statement of its own.
  const std::string sql = "DROP TABLE " + tableName;
  sqlite3_stmt* statement = statementForQuery(sql);
  if (!statement) {
    TRK_ERROR("Failed to construct 'drop table' sql statement");
    return false;
  }
  bool done = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_reset(statement);
  return done;
}

// A result of 0 can mean an empty table or a failure; only the log tells them apart.
std::int64_t TRKSqlStore::rowCountForTableWithName(const std::string& tableName) {
  if (tableName.empty()) {
    TRK_ERROR("Received empty table name");
    return 0;
  }
  if (!ensureOpenDatabase()) {
    TRK_ERROR("Failed to open database");
    return 0;
  }
  if (!tableExists(tableName)) {
    TRK_ERROR("Table does not exist: %s", tableName.c_str());
    return 0;
  }
  sqlite3_stmt* statement = statementForQuery("SELECT count(*) from " + tableName + ";");
  if (!statement) {
    TRK_ERROR("Failed to construct 'count' sql statement");
    return 0;
  }
  std::int64_t count = 0;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int64(statement, 0);
  } else {
    TRK_ERROR("Failed to count rows from database: %s", errorMessage().value_or("").c_str());
  }
  sqlite3_reset(statement);
  return count;
}

std::optional<std::string> TRKSqlStore::errorMessage() const {
  if (!database_) return std::nullopt;
  return std::string(sqlite3_errmsg(database_));
}

}  // namespace tracker
