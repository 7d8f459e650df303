#pragma once
// The generic SQLite layer of the measurement storage: one connection to one
// file, opened in WAL mode with synchronous NORMAL after an integrity check;
// tables from column lists with additive upgrades and one kind of column
// type migration; record reads and writes with every value bound; a cache of
// prepared statements; exclusive transactions that roll back on any failure.
//
// A store is used from its owner's serial queue only; it has no lock.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measurement/storage/VAZMonitor.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace measurement {

// A row: column name → value. Written values are strings, numbers, data or
// null; read values are int64, double, string, data or null.
using VAZRecord = platform::Dictionary;
// Ordered [column name, type text] pairs; a pair named "PRIMARY KEY" is a
// table constraint whose type text is the parenthesised key list.
using VAZColumnInfo = std::vector<std::pair<std::string, std::string>>;
using VAZRecordFilter = std::function<bool(std::size_t rowIndex, const VAZRecord& row)>;

class VAZSqliteStore {
 public:
  // Opens (creating when missing) and validates the file. A damaged file
  // (corrupt, not a database, integrity check not "ok") is deleted and
  // opened once more; any other failure (busy, out of memory, I/O) leaves the
  // file alone and fails. Null with the error set on failure.
  static std::unique_ptr<VAZSqliteStore> create(const std::filesystem::path& path, platform::Error* error,
                                                std::shared_ptr<VAZMonitor> monitor = nullptr);
  ~VAZSqliteStore();
  VAZSqliteStore(const VAZSqliteStore&) = delete;
  VAZSqliteStore& operator=(const VAZSqliteStore&) = delete;

  // ---- life
  bool closeAndDeleteDatabase();
  void closeDatabase();
  void finalizeAndClearStatements();
  sqlite3* sqliteHandle() const { return handle_; }
  const std::filesystem::path& databasePath() const { return path_; }

  // ---- schema
  bool ensureTableWithName(const std::string& name, const VAZColumnInfo& elementary, const VAZColumnInfo& addOn,
                           const std::map<std::string, std::string>& modify, platform::Error* error);
  bool ensureTableWithName(const std::string& name, const VAZColumnInfo& elementary, const VAZColumnInfo& addOn,
                           platform::Error* error);
  bool ensureSchemaOfTableWithName(const std::string& name, const VAZColumnInfo& elementary,
                                   const VAZColumnInfo& addOn, platform::Error* error);
  // addOnColumns: [column name, its ALTER TABLE statement], added in order.
  bool ensureTableWithName(const std::string& name, const std::string& createSQL,
                           const std::vector<std::string>& requiredColumnNames,
                           const VAZColumnInfo& addOnColumns, platform::Error* error);
  std::optional<bool> validateTableWithName(const std::string& name,
                                            const std::vector<std::string>& requiredColumnNames,
                                            const VAZColumnInfo& addOnColumns, platform::Error* error);
  std::optional<bool> tableExists(const std::string& name, platform::Error* error);
  std::optional<std::vector<std::string>> columnsForTableWithName(const std::string& name, platform::Error* error);
  std::optional<std::map<std::string, std::string>> columnInfoForTableWithName(const std::string& name,
                                                                              platform::Error* error);
  bool renameTable(const std::string& name, const std::string& newName, platform::Error* error);
  // Copies every row of the source into the destination, column by column
  // for the columns both tables have.
  bool copyContentsFromTable(const std::string& source, const std::string& destination, platform::Error* error);
  bool dropTableWithName(const std::string& name, platform::Error* error);

  // ---- records
  bool upsertRecord(const VAZRecord& record, const std::string& table, platform::Error* error);
  bool updateRecord(const VAZRecord& record, const std::string& table, const std::string& columnName,
                    const platform::Value& columnValue, platform::Error* error);
  bool updateAllRecordsInTableWithName(const std::string& table, const std::string& columnName,
                                       const platform::Value& columnValue, platform::Error* error);
  bool increaseColumn(const std::string& column, std::int64_t delta, const std::string& table,
                      const std::string& condition, const platform::Array& parameterValues, platform::Error* error);
  bool deleteRecordFromTableWithName(const std::string& table, const std::string& columnName,
                                     const platform::Value& columnValue, platform::Error* error);
  std::optional<std::int64_t> deleteRecordsFromTableWithName(const std::string& table, const std::string& condition,
                                                             const platform::Array& parameterValues,
                                                             platform::Error* error);
  bool deleteAllRecordsFromTableWithName(const std::string& table, platform::Error* error);
  std::optional<std::int64_t> rowCountForTableWithName(const std::string& table, platform::Error* error);
  std::optional<std::int64_t> rowCountForTableWithName(const std::string& table, const std::string& columnName,
                                                       const std::optional<platform::Value>& columnValue,
                                                       platform::Error* error);
  // Rows of a SELECT; the filter sees each row with its index and ends the
  // reading at the first row it refuses. A failing step is an error (code 3)
  // and answers nullopt, never a short or empty list.
  std::optional<std::vector<VAZRecord>> recordsForQuery(const std::string& query,
                                                        const platform::Array& parameterValues,
                                                        platform::Error* error,
                                                        const VAZRecordFilter& filter = acceptAll());
  // The rows of a SELECT handed over one by one, columns unread, to a reader
  // that answers whether to go on (false ends the reading). Answers the
  // number of rows handed over, nullopt (code 3 for a failing step) on
  // failure, as recordsForQuery.
  std::optional<std::size_t> stepRowsForQuery(
      const std::string& query, const platform::Array& parameterValues, platform::Error* error,
      const std::function<bool(std::size_t rowIndex, sqlite3_stmt* statement)>& onRow);
  // The current row of a stepped statement by column name, as recordsForQuery
  // answers it (columns without a name or value are left out, logged).
  VAZRecord recordAtCurrentRow(sqlite3_stmt* statement);
  // The first column of the first row; nullopt without an error for NULL.
  std::optional<platform::Value> numberForQuery(const std::string& query, const platform::Array& parameterValues,
                                                platform::Error* error);

  // ---- statements and transactions
  // Runs the block in an exclusive transaction: committed when it answers
  // true, rolled back when it answers false, throws, or the commit fails.
  bool performTransactionWithError(platform::Error* error, const std::function<bool()>& block);
  // Runs a block of reads in one read transaction, so that the reads share
  // one snapshot and the file is locked once for all of them rather than
  // once per statement. Inside a transaction already open, the block just
  // runs in it. Nothing is rolled back: a read block has nothing to undo.
  void performReads(const std::function<void()>& block);
  bool beginTransaction();
  bool endTransaction();
  bool rollbackTransaction();

  sqlite3_stmt* statementForQuery(const std::string& query, platform::Error* error);
  sqlite3_stmt* statementForQuery(const std::string& query, const platform::Array& parameterValues,
                                  platform::Error* error);
  void cleanUpStatement(sqlite3_stmt* statement, const std::string& query);
  sqlite3_stmt* prepareSQL(const std::string& sql, platform::Error* error);
  bool executeSQL(const std::string& sql, platform::Error* error);
  bool executeSQLStatement(sqlite3_stmt* statement, platform::Error* error);
  bool bindValues(const platform::Array& values, sqlite3_stmt* statement, platform::Error* error);
  static std::optional<platform::Value> valueAtColumn(int column, sqlite3_stmt* statement);
  sqlite3_stmt* updateStatementForRecord(const VAZRecord& record, const std::string& table,
                                         const std::string& columnName, const platform::Value& columnValue,
                                         platform::Error* error);

  std::optional<std::string> lastErrorMessage();
  std::string errorDescriptionForDatabaseOperation(const std::string& operation);
  std::string monitorContextForDatabaseOperation(const std::string& operation);
  void setDatabaseError(platform::Error* error, const std::string& operation);

  // Number of cached statements (tests and diagnostics).
  std::size_t cachedStatementCount() const { return statementCache_.size(); }

  static VAZRecordFilter acceptAll();

 private:
  enum class OpenResult { Ok, Damaged, Failed };
  VAZSqliteStore(std::filesystem::path path, std::shared_ptr<VAZMonitor> monitor);
  OpenResult openAndValidateDatabase(platform::Error* error);
  VAZMonitor& monitor() const;
  bool stepDone(sqlite3_stmt* statement, const std::string& query, const std::string& operation,
                platform::Error* error);

  std::filesystem::path path_;
  std::shared_ptr<VAZMonitor> monitor_;
  sqlite3* handle_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statementCache_;
  enum class TransactionStatement : std::size_t { Begin, End, Rollback };
  bool runTransactionStatement(TransactionStatement which);
  std::array<sqlite3_stmt*, 3> transactionStatements_{};
};

}  // namespace measurement
