/*
 * Hands out consecutive hit numbers per tracking id from a SQLite table, through an in-memory copy
 * of the rows once writes are deferred. nextHitNumberForTrackingId() takes a record from that copy
 * or the table, raises its number and passes it to storeNumberedRecord(), which keeps it for
 * saveHitNumbers() or upserts it at once. The copy holds only while the connection and its change
 * count match what keptRecordsCurrent() last noted, so an upsert made here outside
 * saveHitNumbers() also makes it lapse. Opening the database runs the observer set in the
 * constructor, so a call that opens it can empty the copy midway.
 */
#include "tracker/TRKAnalyticsPropertiesStore.h"

#include <set>

#include "tracker/TRKFields.h"
#include "tracker/TRKLogger.h"
#include "tracker/TRKStringUtil.h"

namespace tracker {

TRKAnalyticsPropertiesStore::TRKAnalyticsPropertiesStore(std::shared_ptr<TRKSqlStore> sqlStore,
                                                         std::shared_ptr<platform::dispatch::Clock> clock)
    : sqlStore_(std::move(sqlStore)), clock_(std::move(clock)) {
  // This order gives parameters 1 to 5 in bindAndStepUpsert() and columns 0 to 4 in
  // readPropertyRecord(), so a change here needs the same change in both.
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
  // The loop leaves a trailing ", " behind, and overwriting those two characters closes the list.
  // In the same way the placeholders below go from "?, ?, ?, ?, ?, " to "?, ?, ?, ?, ?);".
  schemaSql_.replace(schemaSql_.size() - 2, 2, ");");
  upsertSql_.replace(upsertSql_.size() - 2, 2, ") VALUES (");
  for (std::size_t i = 0; i < columns_.size(); ++i) upsertSql_ += "?, ";
  upsertSql_.replace(upsertSql_.size() - 2, 2, ");");
  selectSql_ = "SELECT * FROM " + table + " WHERE " + kTRKPropertyTrackingId + "=?";
  clearSql_ = "DELETE FROM " + table;
  columnCheckSql_ = "PRAGMA table_info('" + table + "');";
  // Kept records go before the table is checked, because a table with wrong columns is dropped
  // together with the rows they were read from.
  openObserver_ = sqlStore_->notificationCenter().addObserver(
      kTRKSqlStoreDidOpenDatabaseNotification, sqlStore_.get(), [this](const platform::Notification&) {
        forgetKeptRecords();
        if (!createOrValidatePropertiesTable()) TRK_ERROR("Failed to create table");
      });
}

std::optional<std::string> TRKAnalyticsPropertiesStore::nextHitNumberForTrackingId(const std::string& trackingId,
                                                                                   const std::string& clientId) {
  if (trackingId.empty() || clientId.empty()) {
    TRK_ERROR("Received empty tracking id or client id");
    return std::nullopt;
  }
  std::optional<TRKPropertyRecord> record;
  bool read = true;
  // The kept copy serves only while writes are deferred and the database is open.
  // keptRecordsCurrent() empties a copy that no longer matches, so the lookup below then misses
  // and the table is read.
  if (storedHitNumber_ && sqlStore_->database() && keptRecordsCurrent()) {
    if (auto it = kept_.find(trackingId); it != kept_.end()) {
      record = it->second.record;
      read = false;
    }
  }
  if (read) {
    record = readPropertyRecord(trackingId);
    // Asked again because the read may have opened the database; this call then takes the new
    // connection as the baseline before the record is kept.
    if (record && storedHitNumber_ && keptRecordsCurrent()) kept_[trackingId] = KeptRecord{*record, false};
  }
  if (record) {
    if (record->cid.empty()) TRK_ERROR("Record is missing client ID");
    // One client id owns the whole table, so a different one clears the rows of all tracking ids,
    // not just this one. The record is then built anew below.
    if (record->cid != clientId) {
      clearPropertiesTable();
      record.reset();
    }
  }
  // Records just read may lag behind numbers that a crash kept from being
  // written: the stored hits carry them.
  std::optional<std::int64_t> stored;
  // Asked only after a read, since a record found in memory already includes every number handed
  // out from it. With a changed client id the lookup covers hits of the new id only.
  if (read && storedHitNumber_) stored = storedHitNumber_(trackingId, clientId);
  if (record) {
    if (record->hitNumber < 0) {
      TRK_ERROR("Record has negative hit number");
      return std::nullopt;
    }
    // If the row says 7 but a stored hit carries 9, the record is raised to 9 and this call hands
    // out 10.
    if (stored && *stored > record->hitNumber) {
      // Kept raised, so that the next number follows it even when this
      // call hands out none.
      record->hitNumber = *stored;
      if (auto it = kept_.find(trackingId); it != kept_.end()) {
        it->second.record.hitNumber = *stored;
        // unsavedCount_ counts records, not numbers, so it rises only when a record turns from
        // saved to unsaved.
        if (!it->second.unsaved) unsavedCount_ += 1;
        it->second.unsaved = true;
      }
    }
    if (record->hitNumber >= kTRKMaxValidHitNumber) return std::nullopt;
    record->hitNumber += 1;
    if (!storeNumberedRecord(*record, false)) return std::nullopt;
    return TRKStringUtil::intString(record->hitNumber);
  }
  // Without a row, numbering starts at 0, or one past the stored hits: a highest stored number of
  // 4 gives 5.
  const std::int64_t first = stored && *stored >= 0 ? *stored + 1 : 0;
  if (first > kTRKMaxValidHitNumber) return std::nullopt;
  auto fresh = createPropertyRecord(trackingId, clientId, first, false);
  if (!fresh || !storeNumberedRecord(*fresh, true)) return std::nullopt;
  return TRKStringUtil::intString(fresh->hitNumber);
}

bool TRKAnalyticsPropertiesStore::storeNumberedRecord(TRKPropertyRecord& record, bool isNew) {
  if (!storedHitNumber_) return upsertPropertyRecord(record);
  if (!keptRecordsCurrent() || !keptCount_) {
    // Counted only with no unsaved record kept: forgetting the records
    // drops them too.
    const std::int64_t count = sqlStore_->rowCountForTableWithName(kTRKPropertiesTableName);
    if (!keptRecordsCurrent()) return false;  // the database could not be opened
    keptCount_ = count;
  }
  // A full table refuses numbers for known tracking ids as well as new ones, as
  // upsertPropertyRecord() does.
  if (*keptCount_ >= storageLimit()) {
    TRK_WARNING("Reached properties storage limit");
    return false;
  }
  record.lastModifiedTimeSince1970 = clock_->now();
  // The old flag is read through this reference before the entry is overwritten; the other way
  // round the record would never be counted as unsaved.
  KeptRecord& kept = kept_[record.tid];
  if (!kept.unsaved) unsavedCount_ += 1;
  kept = KeptRecord{record, true};
  if (isNew) *keptCount_ += 1;
  return true;
}

bool TRKAnalyticsPropertiesStore::keptRecordsCurrent() {
  sqlite3* db = sqlStore_->database();
  // SQLite's total change count grows with each row this connection inserts, updates or deletes,
  // so an equal count on the same connection means no row was changed since the baseline.
  if (db && db == keptDatabase_ && sqlite3_total_changes64(db) == keptChanges_) return true;
  // The copy starts over empty with a new baseline, and the result is still true when a database
  // is open: true promises that nothing kept is outdated, not that anything is kept.
  forgetKeptRecords();
  keptDatabase_ = db;
  keptChanges_ = db ? sqlite3_total_changes64(db) : -1;
  return db != nullptr;
}

void TRKAnalyticsPropertiesStore::forgetKeptRecords() {
  kept_.clear();
  keptCount_.reset();
  unsavedCount_ = 0;
  keptDatabase_ = nullptr;
  keptChanges_ = -1;
}

void TRKAnalyticsPropertiesStore::deferHitNumberWrites(StoredHitNumberLookup storedHitNumber) {
  // Setting the lookup is itself the switch to deferred writes; storeNumberedRecord() tests it.
  storedHitNumber_ = std::move(storedHitNumber);
}

bool TRKAnalyticsPropertiesStore::hasUnsavedHitNumbers() const { return unsavedCount_ > 0; }

bool TRKAnalyticsPropertiesStore::saveHitNumbers() {
  if (unsavedCount_ == 0) return true;
  // Taken first: opening the database again forgets the kept records, and
  // these numbers may be on their way to the host.
  std::vector<TRKPropertyRecord> unsaved;
  for (const auto& [tid, kept] : kept_) {
    if (kept.unsaved) unsaved.push_back(kept.record);
  }
  if (!sqlStore_->ensureOpenDatabase()) {
    TRK_ERROR("Failed to open database");
    return false;
  }
  sqlite3* db = sqlStore_->database();
  // Measured before the transaction, whose own upserts raise the count. If the database was just
  // opened, the observer has cleared keptDatabase_ and this is false.
  const bool current = db == keptDatabase_ && sqlite3_total_changes64(db) == keptChanges_;
  bool ok = sqlStore_->executeSql("BEGIN") == SQLITE_DONE;
  for (const auto& record : unsaved) {
    if (!ok) break;
    // Each row gets the time at which its number was handed out, not the time of the save.
    ok = bindAndStepUpsert(record, record.lastModifiedTimeSince1970);
  }
  if (ok) ok = sqlStore_->executeSql("COMMIT") == SQLITE_DONE;
  if (!ok) {
    // SQLite ends the transaction by itself on some errors; autocommit is off only while one is
    // still open, and only then is there something to roll back.
    if (!sqlite3_get_autocommit(db)) sqlStore_->executeSql("ROLLBACK");
    return false;
  }
  if (!current) {
    forgetKeptRecords();  // read again from the file, which now holds them
    return true;
  }
  for (auto& [tid, kept] : kept_) kept.unsaved = false;
  unsavedCount_ = 0;
  // The new baseline takes in the rows just written; otherwise the next keptRecordsCurrent() would
  // take this save for a foreign change and forget everything.
  keptChanges_ = sqlite3_total_changes64(db);
  return true;
}

std::optional<TRKPropertyRecord> TRKAnalyticsPropertiesStore::createPropertyRecord(const std::string& trackingId,
                                                                                   const std::string& clientId,
                                                                                   std::int64_t hitNumber,
                                                                                   bool checkedIAdCampaign) const {
  if (trackingId.empty() || clientId.empty()) return std::nullopt;
  return TRKPropertyRecord{trackingId, clientId, hitNumber, clock_->now(), checkedIAdCampaign};
}

bool TRKAnalyticsPropertiesStore::upsertPropertyRecord(TRKPropertyRecord& record) {
  // Pending numbers go first, so that a kept older version of this row cannot be written over the
  // new one later.
  if (!saveHitNumbers()) return false;
  if (!sqlStore_->ensureOpenDatabase()) {
    TRK_ERROR("Failed to open database");
    return false;
  }
  if (isPropertiesTableFull()) {
    TRK_WARNING("Reached properties storage limit");
    return false;
  }
  const double now = clock_->now();
  if (!bindAndStepUpsert(record, now)) return false;
  // The caller's record takes the new time only once the row is written, so after a failure it is
  // unchanged.
  record.lastModifiedTimeSince1970 = now;
  return true;
}

bool TRKAnalyticsPropertiesStore::bindAndStepUpsert(const TRKPropertyRecord& record, double modified) {
  sqlite3_stmt* statement = sqlStore_->statementForQuery(upsertSql_);
  if (!statement) {
    TRK_ERROR("Failed to construct 'insert/update' sql statement");
    return false;
  }
  auto bindFailed = [&](const std::string& column) {
    TRK_ERROR("Failed to bind parameter %s to sql statement", column.c_str());
    // A statement that failed to bind is removed instead of being reset for another run.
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
  if (sqlite3_bind_double(statement, 4, modified) != SQLITE_OK)
    return bindFailed(kTRKPropertyLastModifiedTimeSince1970);
  if (sqlite3_bind_int64(statement, 5, record.checkedIAdCampaign ? 1 : 0) != SQLITE_OK)
    return bindFailed(kTRKPropertyCheckedIAdCampaign);
  const bool done = sqlite3_step(statement) == SQLITE_DONE;
  if (!done) TRK_ERROR("Failed to insert/update hit number: %s", sqlStore_->errorMessage().value_or("").c_str());
  // The reset comes after errorMessage() is read and runs on failure too, so the statement can be
  // bound again for the next record.
  sqlite3_reset(statement);
  return done;
}

std::optional<TRKPropertyRecord> TRKAnalyticsPropertiesStore::propertyRecordForTrackingId(
    const std::string& trackingId) {
  // The row must hold the numbers already handed out before it is read. An empty id skips the save
  // and is reported by readPropertyRecord().
  if (!trackingId.empty() && !saveHitNumbers()) return std::nullopt;
  return readPropertyRecord(trackingId);
}

std::optional<TRKPropertyRecord> TRKAnalyticsPropertiesStore::readPropertyRecord(const std::string& trackingId) {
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
    // Column 0 is the tracking id, known from the query. A NULL client id becomes an empty string,
    // which nextHitNumberForTrackingId() treats as a changed client.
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
  // False also covers a flag that was set earlier, so the caller acts on it once per row. The flag
  // lives in the row and starts over when the table is cleared.
  if (record->checkedIAdCampaign) return false;
  record->checkedIAdCampaign = true;
  return upsertPropertyRecord(*record);
}

bool TRKAnalyticsPropertiesStore::clearPropertiesTable() {
  // Every record goes, the unsaved ones with the rest.
  forgetKeptRecords();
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
  // New tracking ids still waiting in memory have no row yet and would be missing from the count.
  if (!saveHitNumbers()) return 0;
  return sqlStore_->rowCountForTableWithName(kTRKPropertiesTableName);
}

bool TRKAnalyticsPropertiesStore::isPropertiesTableFull() { return trackerIdCount() >= storageLimit(); }

bool TRKAnalyticsPropertiesStore::createOrValidatePropertiesTable() {
  if (sqlStore_->tableExists(kTRKPropertiesTableName)) {
    if (hasValidPropertyColumns()) return true;
    TRK_ERROR("Columns of %s table are not valid. Table will be dropped and created new.", kTRKPropertiesTableName);
    // The numbers in the dropped rows are lost with it; while writes are deferred, numbering goes
    // on from the stored hits.
    sqlStore_->dropTableWithName(kTRKPropertiesTableName);
  }
  return createPropertiesTable();
}

bool TRKAnalyticsPropertiesStore::createPropertiesTable() {
  if (sqlStore_->executeSql(schemaSql_) != SQLITE_DONE) {
    TRK_ERROR("Failed to create properties database");
    // Closed so that the next opening runs the observer, and with it the creation of the table,
    // again.
    sqlStore_->closeDatabase();
    return false;
  }
  return true;
}

bool TRKAnalyticsPropertiesStore::hasValidPropertyColumns() {
  // Prepared outside statementForQuery(), so this method finalizes it itself.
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
  // Only names are compared: extra columns and other declared types pass, a single missing name
  // fails.
  for (const auto& [name, declaration] : columns_) {
    if (!names.count(name)) {
      TRK_ERROR("Column not found in properties table");
      return false;
    }
  }
  return true;
}

}  // namespace tracker
