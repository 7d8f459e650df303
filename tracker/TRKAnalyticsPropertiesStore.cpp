#include "tracker/TRKAnalyticsPropertiesStore.h"

#include <set>

#include "tracker/TRKFields.h"
#include "tracker/TRKLogger.h"
#include "tracker/TRKStringUtil.h"

namespace tracker {

TRKAnalyticsPropertiesStore::TRKAnalyticsPropertiesStore(std::shared_ptr<TRKSqlStore> sqlStore,
                                                         std::shared_ptr<platform::dispatch::Clock> clock)
    : sqlStore_(std::move(sqlStore)), clock_(std::move(clock)) {
  columns_ = {{kTRKPropertyTrackingId, "TEXT PRIMARY KEY NOT NULL"},
              {kTRKPropertyClientId, "TEXT NOT NULL"},
              {kTRKPropertyHitNumber, "INTEGER NOT NULL"},
              {kTRKPropertyLastModifiedTimeSince1970, "REAL NOT NULL"},
              {kTRKPropertyCheckedIAdCampaign, "INTEGER NOT NULL"}};
  const std::string table = kTRKPropertiesTableName;
  schemaSql_ = "CREATE TABLE IF NOT EXISTS " + table + " (";
  upsertSql_ = "INSERT OR REPLACE INTO " + table + " (";
  for (const auto& [name, declaration] : columns_) {
    schemaSql_ += "'" + name + "' " + declaration + ", ";
    upsertSql_ += name + ", ";
  }
  schemaSql_.replace(schemaSql_.size() - 2, 2, ");");
  upsertSql_.replace(upsertSql_.size() - 2, 2, ") VALUES (");
  for (std::size_t i = 0; i < columns_.size(); ++i) upsertSql_ += "?, ";
  upsertSql_.replace(upsertSql_.size() - 2, 2, ");");
  selectSql_ = "SELECT * FROM " + table + " WHERE " + kTRKPropertyTrackingId + "=?";
  clearSql_ = "DELETE FROM " + table;
  columnCheckSql_ = "PRAGMA table_info('" + table + "');";
  openObserver_ = sqlStore_->notificationCenter().addObserver(
      kTRKSqlStoreDidOpenDatabaseNotification, sqlStore_.get(), [this](const platform::Notification&) {
        if (!createOrValidatePropertiesTable()) TRK_ERROR("Failed to create table");
      });
}

std::optional<std::string> TRKAnalyticsPropertiesStore::nextHitNumberForTrackingId(const std::string& trackingId,
                                                                                   const std::string& clientId) {
  if (trackingId.empty() || clientId.empty()) {
    TRK_ERROR("Received empty tracking id or client id");
    return std::nullopt;
  }
  auto record = propertyRecordForTrackingId(trackingId);
  if (record) {
    if (record->cid.empty()) TRK_ERROR("Record is missing client ID");
    if (record->cid != clientId) {
      clearPropertiesTable();
      record.reset();
    }
  }
  if (record) {
    if (record->hitNumber < 0) {
      TRK_ERROR("Record has negative hit number");
      return std::nullopt;
    }
    if (record->hitNumber >= kTRKMaxValidHitNumber) return std::nullopt;
    record->hitNumber += 1;
    if (!upsertPropertyRecord(*record)) return std::nullopt;
    return TRKStringUtil::intString(record->hitNumber);
  }
  auto fresh = createPropertyRecord(trackingId, clientId, 0, false);
  if (!fresh || !upsertPropertyRecord(*fresh)) return std::nullopt;
  return "0";
}

std::optional<TRKPropertyRecord> TRKAnalyticsPropertiesStore::createPropertyRecord(const std::string& trackingId,
                                                                                   const std::string& clientId,
                                                                                   std::int64_t hitNumber,
                                                                                   bool checkedIAdCampaign) const {
  if (trackingId.empty() || clientId.empty()) return std::nullopt;
  return TRKPropertyRecord{trackingId, clientId, hitNumber, clock_->now(), checkedIAdCampaign};
}

bool TRKAnalyticsPropertiesStore::upsertPropertyRecord(TRKPropertyRecord& record) {
  if (!sqlStore_->ensureOpenDatabase()) {
    TRK_ERROR("Failed to open database");
    return false;
  }
  if (isPropertiesTableFull()) {
    TRK_WARNING("Reached properties storage limit");
    return false;
  }
  const double now = clock_->now();
  sqlite3_stmt* statement = sqlStore_->statementForQuery(upsertSql_);
  if (!statement) {
    TRK_ERROR("Failed to construct 'insert/update' sql statement");
    return false;
  }
  auto bindFailed = [&](const std::string& column) {
    TRK_ERROR("Failed to bind parameter %s to sql statement", column.c_str());
    sqlStore_->removeStatementForQuery(upsertSql_);
    return false;
  };
  if (sqlite3_bind_text(statement, 1, record.tid.c_str(), static_cast<int>(record.tid.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    return bindFailed(kTRKPropertyTrackingId);
  if (sqlite3_bind_text(statement, 2, record.cid.c_str(), static_cast<int>(record.cid.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    return bindFailed(kTRKPropertyClientId);
  if (sqlite3_bind_int64(statement, 3, record.hitNumber) != SQLITE_OK) return bindFailed(kTRKPropertyHitNumber);
  if (sqlite3_bind_double(statement, 4, now) != SQLITE_OK) return bindFailed(kTRKPropertyLastModifiedTimeSince1970);
  if (sqlite3_bind_int64(statement, 5, record.checkedIAdCampaign ? 1 : 0) != SQLITE_OK)
    return bindFailed(kTRKPropertyCheckedIAdCampaign);
  const bool done = sqlite3_step(statement) == SQLITE_DONE;
  if (done) {
    record.lastModifiedTimeSince1970 = now;
  } else {
    TRK_ERROR("Failed to insert/update hit number: %s", sqlStore_->errorMessage().value_or("").c_str());
  }
  sqlite3_reset(statement);
  return done;
}

std::optional<TRKPropertyRecord> TRKAnalyticsPropertiesStore::propertyRecordForTrackingId(
    const std::string& trackingId) {
  if (trackingId.empty()) {
    TRK_ERROR("Received empty tracking id");
    return std::nullopt;
  }
  if (!sqlStore_->ensureOpenDatabase()) {
    TRK_ERROR("Failed to open database");
    return std::nullopt;
  }
  sqlite3_stmt* statement = sqlStore_->statementForQuery(selectSql_);
  if (!statement) {
    TRK_ERROR("Failed to construct 'select' sql statement");
    return std::nullopt;
  }
  if (sqlite3_bind_text(statement, 1, trackingId.c_str(), static_cast<int>(trackingId.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    TRK_ERROR("Failed to bind text '%s' to select statement", trackingId.c_str());
    sqlStore_->removeStatementForQuery(selectSql_);
    return std::nullopt;
  }
  std::optional<TRKPropertyRecord> record;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    TRKPropertyRecord found;
    found.tid = trackingId;
    const unsigned char* cid = sqlite3_column_text(statement, 1);
    found.cid = cid ? reinterpret_cast<const char*>(cid) : "";
    found.hitNumber = sqlite3_column_int64(statement, 2);
    found.lastModifiedTimeSince1970 = sqlite3_column_double(statement, 3);
    found.checkedIAdCampaign = sqlite3_column_int64(statement, 4) != 0;
    record = std::move(found);
  } else {
    TRK_INFO("Record for tracking id %s not found", trackingId.c_str());
  }
  sqlite3_reset(statement);
  return record;
}

bool TRKAnalyticsPropertiesStore::setCheckedIAdCampaignForTrackingId(const std::string& trackingId) {
  auto record = propertyRecordForTrackingId(trackingId);
  if (!record) {
    TRK_ERROR("Attempted to set iAd flag for tracking ID with no record");
    return false;
  }
  if (record->checkedIAdCampaign) return false;
  record->checkedIAdCampaign = true;
  return upsertPropertyRecord(*record);
}

bool TRKAnalyticsPropertiesStore::clearPropertiesTable() {
  if (!sqlStore_->ensureOpenDatabase()) {
    TRK_ERROR("Failed to open database");
    return false;
  }
  sqlite3_stmt* statement = sqlStore_->statementForQuery(clearSql_);
  if (!statement) {
    TRK_ERROR("Failed to construct 'delete' sql statement");
    return false;
  }
  const bool done = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_reset(statement);
  return done;
}

std::int64_t TRKAnalyticsPropertiesStore::trackerIdCount() {
  return sqlStore_->rowCountForTableWithName(kTRKPropertiesTableName);
}

bool TRKAnalyticsPropertiesStore::isPropertiesTableFull() { return trackerIdCount() >= storageLimit(); }

bool TRKAnalyticsPropertiesStore::createOrValidatePropertiesTable() {
  if (sqlStore_->tableExists(kTRKPropertiesTableName)) {
    if (hasValidPropertyColumns()) return true;
    TRK_ERROR("Columns of %s table are not valid. Table will be dropped and created new.", kTRKPropertiesTableName);
    sqlStore_->dropTableWithName(kTRKPropertiesTableName);
  }
  return createPropertiesTable();
}

bool TRKAnalyticsPropertiesStore::createPropertiesTable() {
  if (sqlStore_->executeSql(schemaSql_) != SQLITE_DONE) {
    TRK_ERROR("Failed to create properties database");
    sqlStore_->closeDatabase();
    return false;
  }
  return true;
}

bool TRKAnalyticsPropertiesStore::hasValidPropertyColumns() {
  sqlite3_stmt* statement = sqlStore_->prepareSql(columnCheckSql_);
  if (!statement) {
    TRK_ERROR("Failed to construct 'table info' sql statement");
    return false;
  }
  std::set<std::string> names;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    if (const unsigned char* name = sqlite3_column_text(statement, 1)) names.insert(reinterpret_cast<const char*>(name));
  }
  sqlite3_finalize(statement);
  if (names.empty()) {
    TRK_ERROR("No columns found in properties table");
    return false;
  }
  for (const auto& [name, declaration] : columns_) {
    if (!names.count(name)) {
      TRK_ERROR("Column not found in properties table");
      return false;
    }
  }
  return true;
}

}  // namespace tracker
