/*
 * Opens and owns one SQLite store and offers row operations that work on a table named by the
 * caller. Instances come from the static creators, since the constructor is private. A typed read
 * builds its SQL text, fetches records through rowsForQuery and hands each record to the caller's
 * block, which turns it into a T or declines it. Failures come back as an empty optional or false,
 * with details in the optional error argument.
 */
#pragma once
// The measurement database: the file, its opening and reset, the thirteen
// tables and the generic row operations the table families build on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/storage/VAZError.h"
#include "measurement/storage/VAZSqliteStore.h"
#include "platform/foundation/Sandbox.h"

namespace measurement {

// A forward declaration is enough here because the class is held and passed only through
// shared_ptr.
class VAZPersistedConfig;  // the persisted settings (midnight offset, stale-data time)

inline constexpr const char* VAZDatabaseFileName = "dizero-der-orezidedavo.sql";

// Row limits of the limited upsert and the table families.
inline constexpr std::int64_t VAZDatabaseRawEventsMetadataMaxCount = 100000;
// The limits are 64-bit to match the tableLimit parameters of the row operations.
inline constexpr std::int64_t VAZDatabaseAllEventMaxCount = 1000;
inline constexpr std::int64_t VAZDatabaseAllUserAttributeMaxCount = 1000;
inline constexpr std::int64_t VAZDatabaseConditionalUserPropertyMaxCount = 1000;
inline constexpr std::int64_t VAZDatabaseRawEventsSelectLimit = 1000;
inline constexpr std::int64_t VAZDatabasePurchaseTransactionsMaxCount = 1000;
inline constexpr std::int64_t VAZDatabaseUserAttributePerOriginMaxCount = 25;
inline constexpr std::int64_t VAZDatabasePublicEventStandardMaxCount = 500;
inline constexpr std::int64_t VAZDatabasePublicUserAttributeStandardMaxCount = 25;

// The schema: per table its elementary columns, add-on columns and column
// type changes.
struct VAZTableSchema {
  // This name goes into SQL text as an identifier, so it has to match the table argument of the
  // row operations.
  std::string name;
  VAZColumnInfo elementary;
  VAZColumnInfo addOn;
  std::map<std::string, std::string> modify;
};
// Hands out a const reference, so callers read the list without copying it and cannot alter it.
const std::vector<VAZTableSchema>& VAZDatabaseSchema();

// The store sits in a unique_ptr, so a database cannot be copied; pass it by reference or move the
// owning pointer.
class VAZDatabase {
 public:
  // Both members may stay unset, which is why the creators can default the whole struct to an
  // empty one.
  struct Options {
    std::optional<platform::Sandbox> sandbox;  // the current sandbox when absent
    std::shared_ptr<VAZMonitor> monitor;       // the process monitor when null
  };

  // Opens the database file `name` in the sandbox's measurement folder.
  static std::unique_ptr<VAZDatabase> create(const std::string& name, std::shared_ptr<VAZPersistedConfig> persistedConfig,
                                             platform::Error* error, Options options = {});
  // Opens the database at an explicit path.
  static std::unique_ptr<VAZDatabase> createAtPath(const std::filesystem::path& path,
                                                   std::shared_ptr<VAZPersistedConfig> persistedConfig,
                                                   platform::Error* error, Options options = {});

  // Deletes the file and builds a fresh database in its place.
  bool reset(platform::Error* error);
  // Runs the block in an exclusive transaction of the store.
  bool performTransaction(const std::function<bool()>& block);

  bool initializeDatabaseResourcesWithContext(const std::string& context, const std::filesystem::path& databasePath,
                                              platform::Error* error);
  // Has no error parameter: after a false result, read lastEnsureTablesError before calling this
  // again.
  bool ensureAllTables();
  // Why the last ensureAllTables failed (the failing table's error).
  const platform::Error& lastEnsureTablesError() const { return lastEnsureTablesError_; }
  bool initializeAppMetadata();

  // ---- generic row operations
  template <class T>
  using DataTypeBlock = std::function<std::optional<T>(const VAZRecord& row, platform::Error* error)>;

  // "SELECT rowid, * FROM <table> ORDER BY rowid LIMIT <limit>" (-1: all).
  template <class T>
  std::optional<std::vector<T>> allDataTypesFromTableWithName(const std::string& table, std::int64_t tableLimit,
                                                              platform::Error* error, const DataTypeBlock<T>& block);
  // Stricter than the read of a whole table: it also fails when rows matched but the block
  // converted none of them.
  template <class T>
  std::optional<std::vector<T>> dataTypesFromTableWithName(const std::string& table, const std::string& columnName,
                                                           const std::optional<platform::Value>& columnValue,
                                                           platform::Error* error, const DataTypeBlock<T>& block);
  // The row is optional, so the result of a conversion that may fail can be passed on directly.
  bool insertDataType(const std::optional<VAZRecord>& row, const std::string& table, platform::Error* error);
  // Takes a row limit, which the plain update below does not need, because an upsert can add a row
  // and an update cannot.
  bool upsertDataType(const std::optional<VAZRecord>& row, const std::string& table, const std::string& columnName,
                      const platform::Value& columnValue, std::int64_t tableLimit, platform::Error* error);
  bool updateDataType(const std::optional<VAZRecord>& row, const std::string& table, const std::string& columnName,
                      const platform::Value& columnValue, platform::Error* error);

  // Dereferences the store pointer, so a store must exist by then. The database keeps ownership;
  // do not hold the reference longer than the database.
  VAZSqliteStore& sqliteStore() { return *store_; }
  const std::shared_ptr<VAZPersistedConfig>& persistedConfig() const { return persistedConfig_; }

 private:
  VAZDatabase(std::shared_ptr<VAZPersistedConfig> persistedConfig, Options options);
  VAZMonitor& monitor() const;
  // An empty optional means that the query failed, while a query without matches gives an empty
  // vector. Both typed reads depend on this difference.
  std::optional<std::vector<VAZRecord>> rowsForQuery(const std::string& query, const platform::Array& values,
                                                     platform::Error* error);

  std::shared_ptr<VAZPersistedConfig> persistedConfig_;
  Options options_;
  // Declared after options_, so it is destroyed first, while the monitor and settings held by the
  // members above are still alive.
  std::unique_ptr<VAZSqliteStore> store_;
  platform::Error lastEnsureTablesError_;
};

// A row that the block declines is left out without failing the read. The block may have filled
// the error for that row, so callers must judge success by the returned optional, not by the
// error.
template <class T>
std::optional<std::vector<T>> VAZDatabase::allDataTypesFromTableWithName(const std::string& table,
                                                                         std::int64_t tableLimit,
                                                                         platform::Error* error,
                                                                         const DataTypeBlock<T>& block) {
  // Calling an empty std::function throws, so it is turned into an ordinary error before the query
  // runs.
  if (!block) {
    VAZSetError(error, 1, "Received nil block to get all data types");
    return std::nullopt;
  }
  // SELECT * leaves out an implicit rowid, hence its explicit mention. SQL cannot bind an
  // identifier as a parameter, so the table name is joined in as it stands and must be a valid
  // one. A limit of 0 gives an empty vector, not a failure.
  auto rows = rowsForQuery("SELECT rowid, * FROM " + table + " ORDER BY rowid LIMIT " + std::to_string(tableLimit), {},
                           error);
  if (!rows) return std::nullopt;
  std::vector<T> out;
  for (const VAZRecord& row : *rows) {
    if (auto item = block(row, error)) out.push_back(std::move(*item));
  }
  return out;
}

template <class T>
std::optional<std::vector<T>> VAZDatabase::dataTypesFromTableWithName(const std::string& table,
                                                                      const std::string& columnName,
                                                                      const std::optional<platform::Value>& columnValue,
                                                                      platform::Error* error,
                                                                      const DataTypeBlock<T>& block) {
  // The arguments are checked before any SQL is built, since an empty name would leave a hole in
  // the statement.
  if (table.empty()) {
    VAZSetError(error, 1, "Received empty table name to create data type from table");
    return std::nullopt;
  }
  if (columnName.empty()) {
    VAZSetError(error, 1, "Received empty column name to create data type from table");
    return std::nullopt;
  }
  if (!columnValue) {
    VAZSetError(error, 1, "Received nil column value to create data type from table");
    return std::nullopt;
  }
  if (!block) {
    VAZSetError(error, 2, "Received nil block to create data type from table");
    return std::nullopt;
  }
  // Only the value is bound; table and column are identifiers and become part of the text. In SQL
  // "= NULL" is never true, so a value bound as NULL matches no row.
  auto rows = rowsForQuery("SELECT rowid, * FROM " + table + " WHERE " + columnName + " = ?", {*columnValue}, error);
  if (!rows) return std::nullopt;
  std::vector<T> out;
  for (const VAZRecord& row : *rows) {
    if (auto item = block(row, error)) out.push_back(std::move(*item));
  }
  // Tells "nothing matched" from "nothing usable". With no rows the result is an empty vector;
  // with three rows of which one converts it holds one element; with three rows and none converted
  // the read fails. The error set here replaces whatever the block stored for the single rows.
  if (!rows->empty() && out.empty()) {
    VAZSetError(error, 2, "Failed to initialize data types from dictionaries");
    return std::nullopt;
  }
  return out;
}

}  // namespace measurement
