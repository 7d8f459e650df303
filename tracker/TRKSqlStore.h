#pragma once
// The owner of one SQLite file of side data: opens it on demand, validates
// it with a quick check, deletes and recreates it when it is damaged, and
// caches prepared statements by their text. Used from one thread at a time
// (the tracker thread).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"

namespace tracker {

class TRKSqlStore {
 public:
  // The side store's file name.
  static constexpr const char* kDefaultDatabaseName = "vevuzoanalytics-aux-v4.sql";

  // None (logged) for an empty name or directory. Opens nothing yet.
  static std::unique_ptr<TRKSqlStore> create(const std::string& databaseName, const std::filesystem::path& directory,
                                             platform::NotificationCenter& center =
                                                 platform::NotificationCenter::defaultCenter());
  TRKSqlStore(std::string databaseName, std::filesystem::path databasePath, platform::NotificationCenter& center);
  ~TRKSqlStore();

  TRKSqlStore(const TRKSqlStore&) = delete;
  TRKSqlStore& operator=(const TRKSqlStore&) = delete;

  bool ensureOpenDatabase();
  bool openAndValidateDatabase();
  // The SQLite message of a failed close, none otherwise.
  std::optional<std::string> closeDatabase();
  bool closeAndDeleteDatabase();

  // Kept for reuse; callers reset it after use.
  sqlite3_stmt* statementForQuery(const std::string& sql);
  void setStatement(sqlite3_stmt* statement, const std::string& sql);
  void removeStatementForQuery(const std::string& sql);
  void finalizeAndClearStatements();
  // A statement the caller finalises.
  sqlite3_stmt* prepareSql(const std::string& sql);
  // Prepares, steps once, finalises; SQLite's result code (1 on failure).
  int executeSql(const std::string& sql);
  bool tableExists(const std::string& tableName);
  bool dropTableWithName(const std::string& tableName);
  std::int64_t rowCountForTableWithName(const std::string& tableName);
  std::optional<std::string> errorMessage() const;

  sqlite3* database() const { return database_; }
  const std::string& databaseName() const { return databaseName_; }
  const std::filesystem::path& databasePath() const { return databasePath_; }
  platform::NotificationCenter& notificationCenter() const { return center_; }

 private:
  std::string databaseName_;
  std::filesystem::path databasePath_;
  platform::NotificationCenter& center_;
  sqlite3* database_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statementCache_;
};

}  // namespace tracker
