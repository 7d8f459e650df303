/*
 * Keeps experiment snapshots in three SQLite tables of the same shape (pending, activated,
 * launched) with at most one row per SDK in each. Activation splits a pending snapshot into a
 * launched and an activated part, stores those, then removes the pending row. Reads parse the
 * stored protobuf bytes back into snapshots. Everything goes through one store, which is null
 * after a failed start or reset. The write methods open no transaction of their own, so a caller
 * that needs several writes to stand or fall together runs them inside performTransaction.
 */
#include "measurement/storage/experiments/VAZEDatabase.h"

#include "measurement/storage/VAZError.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZUserDefaults.h"

namespace measurement {

using platform::Error;
using platform::Value;

namespace {

// The text primary key holds each table to one row per SDK. Because the key is text, SQLite keeps
// a separate rowid that "*" does not return, so the queries here that need it name it explicitly.
const VAZColumnInfo& columns() {
  static const VAZColumnInfo info = {{"sdk_name", "TEXT NOT NULL PRIMARY KEY"},
                                     {"snapshotProto", "BLOB NOT NULL"},
                                     {"timestamp", "REAL NOT NULL"},
                                     {"manually_activated", "INTEGER"}};
  return info;
}

// Answers nullopt when the bytes are absent, not data, or do not parse. A missing timestamp reads
// as 0.0, and a NULL manually_activated leaves the snapshot's own initial value in place.
std::optional<VAZESnapshot> snapshotFromRecord(const VAZRecord& row) {
  auto proto = row.find("snapshotProto");
  const platform::Data* bytes = proto == row.end() ? nullptr : proto->second.asData();
  if (!bytes) return std::nullopt;
  auto message = VAZPBSnapshot::initWithBuffer(*bytes);
  if (!message) return std::nullopt;
  auto time = row.find("timestamp");
  auto snapshot = VAZESnapshot::initWithProtobuf(*message, time == row.end() ? 0.0 : time->second.doubleValue());
  if (!snapshot) return std::nullopt;
  auto manual = row.find("manually_activated");
  if (manual != row.end() && manual->second.isNumber()) snapshot->manuallyActivated = manual->second.boolValue();
  return snapshot;
}

}  // namespace

// All or nothing: one unreadable row makes the whole result nullopt, so a caller never takes a
// partial list for a complete one. No error object is filled in here, so nullopt can come without
// one.
std::optional<std::vector<VAZESnapshot>> VAZESnapshotsFromRecords(const std::optional<std::vector<VAZRecord>>& rows) {
  if (!rows) return std::nullopt;
  std::vector<VAZESnapshot> out;
  for (const VAZRecord& row : *rows) {
    auto snapshot = snapshotFromRecord(row);
    if (!snapshot) return std::nullopt;
    out.push_back(std::move(*snapshot));
  }
  return out;
}

VAZEDatabase::VAZEDatabase(std::shared_ptr<platform::dispatch::Clock> clock, std::shared_ptr<VAZMonitor> monitor)
    : clock_(clock ? std::move(clock) : platform::dispatch::Clock::system()), monitor_(std::move(monitor)) {}

VAZMonitor& VAZEDatabase::monitor() const { return monitor_ ? *monitor_ : *VAZMeasurementLocator::monitor(); }

std::unique_ptr<VAZEDatabase> VAZEDatabase::initWithPath(const std::filesystem::path& path,
                                                         std::shared_ptr<platform::dispatch::Clock> clock,
                                                         std::shared_ptr<VAZMonitor> monitor) {
  std::unique_ptr<VAZEDatabase> db(new VAZEDatabase(std::move(clock), std::move(monitor)));
  if (path.empty()) {
    db->monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 810000,
                               "Cannot initialize the database with invalid path");
    return nullptr;
  }
  if (!db->initializeDatabaseResourcesWithContext("Init", path)) return nullptr;
  return db;
}

// Shared by the first start and by reset; the context only marks the log lines. On failure store_
// ends up null, which the other methods check to answer false or nullopt.
bool VAZEDatabase::initializeDatabaseResourcesWithContext(const std::string& context,
                                                          const std::filesystem::path& path) {
  Error error;
  store_ = VAZSqliteStore::create(path, &error, monitor_);
  if (!store_) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 810001, "Failed to open database (" + context + ")",
                           VAZLogContext(error));
    return false;
  }
  if (!ensureAllTables()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 810002,
                           "Failed to create or validate required database tables (" + context + ")");
    // The connection is closed before its file is removed, and the store is dropped last. With the
    // file deleted, the next attempt starts from an empty database instead of meeting the same
    // tables again.
    store_->closeDatabase();
    Error deleteError;
    if (!VAZDeleteFile(path, &deleteError)) {
      monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 810003,
                             "Failed to delete old database file after failed validation. Error (" + context + ")",
                             VAZLogContext(deleteError));
    }
    store_.reset();
    return false;
  }
  return true;
}

bool VAZEDatabase::ensureAllTables() {
  for (const char* table : {VAZEPendingSnapshotTable, VAZEActivatedSnapshotTable, VAZELaunchedSnapshotTable}) {
    Error error;
    if (!store_->ensureTableWithName(table, columns(), {}, {}, &error)) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 810004, "Failed to ensure table. Table, error",
                             VAZLogContexts{table, VAZLogContext(error)});
      return false;
    }
  }
  return true;
}

// The store object stays in store_ afterwards, with its database closed; reset replaces it.
void VAZEDatabase::closeAndDelete() {
  if (store_ && !store_->closeAndDeleteDatabase())
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 810005, "Failed to delete database data");
}

void VAZEDatabase::reset() {
  if (!store_) return;
  // Copied, not referenced: databasePath() answers a reference into the store, and that store is
  // destroyed when the new one is assigned.
  const std::filesystem::path path = store_->databasePath();
  closeAndDelete();
  if (!initializeDatabaseResourcesWithContext("Reset", path)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 810006, "Cannot re-initialize the database");
  }
}

// The error goes to the log and the caller gets only the bool. A block that answers false is
// rolled back and logged as a failure too; without a store the block is not run.
bool VAZEDatabase::performTransaction(const std::function<bool()>& block) {
  if (!store_) return false;
  Error error;
  if (store_->performTransactionWithError(&error, block)) return true;
  monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 810007, "Transaction failed. " + error.description);
  return false;
}

// The table name is joined into the SQL because SQLite can bind values but not identifiers;
// callers pass the table constants. Ordering by rowid before the limit means that, past the
// maximum count, the rows with the highest rowids are left out.
std::optional<std::vector<VAZESnapshot>> VAZEDatabase::fetchAll(const char* table, Error* error) {
  if (!store_) return std::nullopt;
  return VAZESnapshotsFromRecords(store_->recordsForQuery(
      std::string("SELECT rowid, * FROM ") + table + " ORDER BY rowid LIMIT " + std::to_string(VAZEDatabaseMaxCount),
      {}, error));
}

std::optional<std::vector<VAZESnapshot>> VAZEDatabase::fetchAllActivatedSnapshots(Error* error) {
  return fetchAll(VAZEActivatedSnapshotTable, error);
}
std::optional<std::vector<VAZESnapshot>> VAZEDatabase::fetchAllPendingSnapshots(Error* error) {
  return fetchAll(VAZEPendingSnapshotTable, error);
}
std::optional<std::vector<VAZESnapshot>> VAZEDatabase::fetchAllLaunchedSnapshots(Error* error) {
  return fetchAll(VAZELaunchedSnapshotTable, error);
}

bool VAZEDatabase::upsertSnapshot(const VAZPBSnapshot& snapshot, const std::string& table, double timestamp,
                                  std::optional<bool> manuallyActivated, Error* error) {
  if (!store_) return false;
  VAZRecord row = {{"sdk_name", Value(NANOGetString(snapshot, SnapshotField::kSdkName).value_or(""))},
                   {"timestamp", Value(timestamp)},
                   {"snapshotProto", Value(snapshot.protoBuffer().value_or(platform::Data{}))}};
  // Without a value the column is left out of the record. Otherwise the flag is stored as 1 or 0,
  // a number, which is what snapshotFromRecord requires before it uses the column.
  if (manuallyActivated) row["manually_activated"] = Value(*manuallyActivated ? 1 : 0);
  return store_->upsertRecord(row, table, error);
}

// Stops at the first failing write; rows written before it remain unless the caller's transaction
// rolls them back.
bool VAZEDatabase::upsertPendingExperimentSnapshots(const std::vector<VAZESnapshot>& snapshots, Error* error) {
  for (const VAZESnapshot& snapshot : snapshots) {
    if (!upsertSnapshot(snapshot.proto(), VAZEPendingSnapshotTable, snapshot.timestamp, snapshot.manuallyActivated,
                        error)) {
      return false;
    }
  }
  return true;
}

bool VAZEDatabase::deleteExperimentsOfSDKName(const std::string& name, const char* table, Error* error) {
  if (!store_) return false;
  return store_->deleteRecordFromTableWithName(table, "sdk_name", Value(name), error);
}

bool VAZEDatabase::deleteActivatedExperimentsOfSDKName(const std::string& name, Error* error) {
  // An empty name is refused before the table is touched. The pending and launched variants have
  // no such check and simply run the delete.
  if (name.empty()) return VAZAssertTrue(false, error, 1, "Received empty SDK Name");
  return deleteExperimentsOfSDKName(name, VAZEActivatedSnapshotTable, error);
}
bool VAZEDatabase::deletePendingExperimentsOfSDKName(const std::string& name, Error* error) {
  return deleteExperimentsOfSDKName(name, VAZEPendingSnapshotTable, error);
}
bool VAZEDatabase::deleteLaunchedExperimentSDKName(const std::string& name, Error* error) {
  return deleteExperimentsOfSDKName(name, VAZELaunchedSnapshotTable, error);
}

// The bound is inclusive: with a clock at 1000 and a lifetime of 100, rows stamped 900 or earlier
// go and 901 stays. Having nothing to delete still counts as success, since only a missing count
// means failure.
bool VAZEDatabase::deleteStaleActivatedSnapshots(Error* error) {
  if (!store_) return false;
  return store_
      ->deleteRecordsFromTableWithName(VAZEActivatedSnapshotTable, "timestamp <= ?",
                                       {Value(clock_->now() - VAZEFlagTimeToLiveInSeconds)}, error)
      .has_value();
}

// Both parts get the given timestamp, not the pending snapshot's own, so staleness of the
// activated row is measured from it. Experiments under the launched ID go to one part and all
// others to the other: IDs {launched, 7, 8} give a launched row with one experiment and an
// activated row with two.
bool VAZEDatabase::activateSnapshot(const std::optional<VAZESnapshot>& pending, double timestamp, Error* error) {
  if (!pending) return VAZAssertTrue(false, error, 1, "Received nil pending snapshot");
  VAZESnapshot launched(pending->SDKName(), timestamp);
  VAZESnapshot activated(pending->SDKName(), timestamp);
  bool hasLaunched = false;
  bool hasActivated = false;
  for (const auto& [id, experiment] : pending->experimentsByExperimentID()) {
    if (id == VAZELaunchedExperimentID) {
      launched.addExperiment(experiment);
      hasLaunched = true;
    } else {
      activated.addExperiment(experiment);
      hasActivated = true;
    }
  }
  // An empty part is not written, so a row the SDK already has in that table stays as it was.
  if (hasLaunched && !upsertSnapshot(launched.proto(), VAZELaunchedSnapshotTable, timestamp, std::nullopt, error)) {
    return false;
  }
  if (hasActivated && !upsertSnapshot(activated.proto(), VAZEActivatedSnapshotTable, timestamp, std::nullopt, error)) {
    return false;
  }
  // The time condition spares a newer pending snapshot: activating at 500 removes one stamped 450
  // but keeps one stamped 510.
  return store_
      ->deleteRecordsFromTableWithName(VAZEPendingSnapshotTable, "sdk_name = ? AND timestamp <= ?",
                                       {Value(pending->SDKName()), Value(timestamp)}, error)
      .has_value();
}

bool VAZEDatabase::activatePendingSnapshotsAutomatically(Error* error) {
  if (!store_) return false;
  // NOT binds looser than =, so this reads NOT (manually_activated = ?), and a NULL column is not
  // selected. The rows are read into a list first, so the deletes in the loop do not disturb a
  // running SELECT.
  auto rows = store_->recordsForQuery(
      "SELECT rowid,* FROM pending_snapshot_table WHERE NOT manually_activated = ? ORDER BY rowid", {Value(true)},
      error);
  if (!rows) return false;
  for (const VAZRecord& row : *rows) {
    auto snapshot = snapshotFromRecord(row);
    auto name = row.find("sdk_name");
    const std::string sdkName = name == row.end() ? std::string() : name->second.stringValue();
    if (!snapshot) {
      // One unreadable row must not fail every later start: it is dropped.
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 810008,
                             "Deleting a pending snapshot that cannot be read. SDK name", VAZLogContext(sdkName));
      // Deleted by rowid, which the query selects by name, so the delete does not depend on
      // anything that failed to parse.
      if (!store_->deleteRecordsFromTableWithName(VAZEPendingSnapshotTable, "rowid = ?", {row.at("rowid")}, error)) {
        return false;
      }
      continue;
    }
    // Reusing the snapshot's own timestamp keeps its age: automatic activation does not restart
    // the lifetime that deleteStaleActivatedSnapshots checks.
    if (!activateSnapshot(snapshot, snapshot->timestamp, error)) return false;
    // Removes by the sdk_name column, whatever the timestamp, whereas activateSnapshot matched the
    // name held inside the parsed snapshot.
    if (!deletePendingExperimentsOfSDKName(sdkName, error)) return false;
  }
  return true;
}

}  // namespace measurement
