// The upload queue: finished bundles stored gzip'd until an upload succeeds,
// and the periodic deletion of raw events and bundles too old to send.

#include <cmath>
#include <set>

#include "measurement/storage/VULUtilities.h"
#include "measurement/storage/config/VAZPersistedConfig.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "platform/foundation/Compression.h"

namespace measurement {

using platform::Error;
using platform::Value;

namespace {

// Stores finished bundles compressed, one per row, and hands them back oldest first for upload
// within a row limit and a size limit. Rows are then addressed by rowid, either to raise their
// retry count or to delete them. Inserting a bundle first gives the stale-data pass a chance to
// run; that pass covers raw events as well as the queue and is throttled by a persisted timestamp.
// Inserts and deletes also report to queueFacts_, which the empty, realtime and latest-time
// queries consult, so a new write path must do the same.
constexpr const char* kQueue = "queue";
// The largest signed 32-bit value. Retry counts are cast to 32 bits when they are put back into a
// bundle, so the column must not grow past it.
constexpr long long kMaxRetryCount = 2147483647;

// Reads one queue row. `undecodable` is set for rows whose data cannot be
// inflated or parsed (as opposed to rows missing their columns).
std::optional<VAZDatabase::BundleRow> bundleRowFromDictionary(const VAZRecord& row, Error* error, bool* undecodable,
                                                              std::int64_t* size = nullptr) {
  *undecodable = false;
  if (row.empty()) {
    VAZSetError(error, 3, "Cannot process empty rowData");
    return std::nullopt;
  }
  auto found = row.find("data");
  const platform::Data* data = found == row.end() ? nullptr : found->second.asData();
  // A row whose data column is absent or empty is marked undecodable too. Only a wholly empty row
  // or an unusable rowid fails with the flag still false.
  if (!data || data->empty()) {
    VAZSetError(error, 3, "Cannot decompress an empty bundle data");
    *undecodable = true;
    return std::nullopt;
  }
  auto inflated = gul_dataByInflatingGzippedData(*data);
  if (!inflated || inflated->empty()) {
    VAZSetError(error, 2, inflated ? "Inflated bundle data is empty" : inflated.error().description);
    *undecodable = true;
    return std::nullopt;
  }
  // Reports the inflated length, not the stored one, so the caller's size limit applies to
  // uncompressed bundle bytes.
  if (size) *size = static_cast<std::int64_t>(inflated->size());
  auto bundle = VAZPBMeasurementBundle::initWithBuffer(*inflated);
  if (!bundle) {
    VAZSetError(error, 2, "Unable to parse bundle from decompressed data");
    *undecodable = true;
    return std::nullopt;
  }
  auto retry = row.find("retry_count");
  // The column is the current count, since retries are raised there without rewriting the
  // compressed data. A count below 1 leaves the field as it was encoded.
  if (retry != row.end() && retry->second.isNumber() && retry->second.integerValue() >= 1) {
    NANOSetInt32(*bundle, MeasurementBundleField::kUploadRetryCount, static_cast<std::int32_t>(retry->second.integerValue()));
  }
  auto rowID = row.find("rowid");
  // Fails without an error and without the undecodable flag: with no usable rowid, the row could
  // not be deleted by ID anyway.
  if (rowID == row.end() || !rowID->second.isNumber()) return std::nullopt;
  return VAZDatabase::BundleRow{std::move(*bundle), rowID->second.integerValue()};
}

}  // namespace

std::optional<std::string> VAZStatementConditionWithRowIDs(const platform::Array& rowIDs, Error* error) {
  if (rowIDs.empty()) {
    VAZSetError(error, 3, "Received empty row IDs to process");
    return std::nullopt;
  }
  // Builds one placeholder per ID, so three IDs give "rowid IN (?,?,?)". The IDs themselves never
  // enter the SQL text; the caller must bind the same array to the statement.
  std::string places;
  for (const Value& id : rowIDs) {
    if (!id.isNumber()) {
      VAZSetError(error, 3, "Received invalid type for row ID to process");
      return std::nullopt;
    }
    places += places.empty() ? "?" : ",?";
  }
  return "rowid IN (" + places + ")";
}

bool VAZDatabase::insertBundle(const VAZPBMeasurementBundle& bundle, bool isRealtime, Error* error) {
  return insertBundleBytes(bundle.protoBuffer().value_or(platform::Data{}), bundle, isRealtime, error);
}

bool VAZDatabase::insertBundleBytes(const platform::Data& bytes, const VAZPBMeasurementBundle& bundle,
                                    bool isRealtime, Error* error) {
  if (bytes.empty()) return VAZAssertTrue(false, error, 1, "Failed to insert nil bundle");
  if (NANOGetString(bundle, MeasurementBundleField::kAppId).value_or("").empty()) {
    return VAZAssertTrue(false, error, 1, "Failed to insert bundle without App ID");
  }
  const std::int64_t endMillis = NANOGetInt64(bundle, MeasurementBundleField::kEndTimestampMillis);
  if (endMillis < 1) return VAZAssertTrue(false, error, 1, "Failed to insert bundle without valid timestamp");
  // The result is an optional bool, and the test is true only for nullopt. A pass that was not yet
  // due returns false inside the optional and does not stop the insert.
  if (!maybeDeleteStaleData(error)) return false;
  const double end = static_cast<double>(endMillis) / 1000.0;
  // Only a warning: the bundle is still stored. The stale check has already run by now, so a later
  // pass is what would remove it.
  if (std::fabs(now() - end) > settings()->maxQueueTime()) {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 12016,
                           "Storing bundle outside of the max uploading time span");
  }
  // The fastest level: a queued bundle lives only until its upload, which
  // inflates it and sends the encoded batch, so these bytes never go on the
  // wire. They take a little more room in the file than the default level's
  // and far less of bundling's time.
  auto compressed = gul_dataByGzippingData(bytes, platform::kZlibBestSpeed);
  if (!compressed || compressed->empty()) return VAZAssertTrue(false, error, 2, "Failed to compress bundle");
  monitor().logWithLevel(VAZMonitorLevel::Debug, 12018, "Saving bundle. size (bytes)",
                         VAZLogContext(std::to_string(compressed->size())));
  VAZRecord row = {{"bundle_end_timestamp", Value(end)},
                   {"data", Value(std::move(*compressed))},
                   {"is_realtime", Value(isRealtime ? 1 : 0)},
                   {"retry_count", Value(NANOGetInt32(bundle, MeasurementBundleField::kUploadRetryCount))}};
  if (!store_->upsertRecord(row, kQueue, error)) return false;
  // Reported only after the row is written, so a failed insert leaves the facts untouched.
  queueFacts_.added(end, isRealtime);
  return true;
}

std::optional<std::vector<VAZDatabase::BundleRow>> VAZDatabase::queryBundlesWithCountLimit(std::int64_t countLimit,
                                                                                           std::int64_t sizeLimit,
                                                                                           Error* error) {
  // The row limit counts unreadable rows as well, so fewer bundles than countLimit may come back
  // even when more are queued.
  auto rows = store_->recordsForQuery("SELECT rowid, data, retry_count FROM queue ORDER BY rowid ASC LIMIT ?",
                                      {Value(static_cast<long long>(countLimit))}, error);
  if (!rows) return std::nullopt;
  std::vector<BundleRow> out;
  platform::Array unreadable;
  std::int64_t total = 0;
  for (const VAZRecord& row : *rows) {
    // Each row gets its own error, so one bad row neither fails the query nor leaves a message in
    // the caller's error.
    Error rowError;
    bool undecodable = false;
    std::int64_t size = 0;  // the serialized bundle's length, as stored
    auto bundle = bundleRowFromDictionary(row, &rowError, &undecodable, &size);
    if (!bundle) {
      auto rowID = row.find("rowid");
      if (undecodable && rowID != row.end()) {
        monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 12057,
                               "Deleting a queued bundle that cannot be read. Row ID, error",
                               VAZLogContexts{VAZLogContext(rowID->second), VAZLogContext(rowError)});
        unreadable.push_back(rowID->second);
      }
      continue;
    }
    // The first readable bundle is always accepted, so one larger than the limit can still be
    // uploaded. With a limit of 100, sizes 60 and 50 return only the first, because 110 is over; a
    // first bundle of 150 is returned alone through the check below.
    if (!out.empty() && total + size > sizeLimit) break;
    out.push_back(std::move(*bundle));
    total += size;
    if (total > sizeLimit) break;
  }
  // A row that can never be read would otherwise hold its place in every
  // read window until it goes stale; enough of them stop all uploads.
  if (!unreadable.empty()) {
    // A failed cleanup is only logged, since the bundles already read are still good to return.
    Error deleteError;
    if (!deleteBundlesWithRowIDs(unreadable, &deleteError)) {
      monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 12057,
                             "Deleting a queued bundle that cannot be read. Row ID, error",
                             VAZLogContexts{nullptr, VAZLogContext(deleteError)});
    }
  }
  return out;
}

std::optional<std::vector<VAZDatabase::BundleRow>> VAZDatabase::queryBundlesWithRowIDs(const platform::Array& rowIDs,
                                                                                       Error* error) {
  auto condition = VAZStatementConditionWithRowIDs(rowIDs, error);
  if (!condition) return std::nullopt;
  auto rows = store_->recordsForQuery("SELECT rowid, data, retry_count FROM queue WHERE " + *condition, rowIDs, error);
  if (!rows) return std::nullopt;
  std::vector<BundleRow> out;
  // Rows that cannot be read are skipped and, unlike in the count-limited query, not deleted. The
  // result can be shorter than rowIDs, so match bundles by the row ID they carry and not by
  // position.
  for (const VAZRecord& row : *rows) {
    Error rowError;
    bool undecodable = false;
    if (auto bundle = bundleRowFromDictionary(row, &rowError, &undecodable)) out.push_back(std::move(*bundle));
  }
  return out;
}

bool VAZDatabase::incrementRetryCounterForBundlesWithIDs(const platform::Array& rowIDs, Error* error) {
  if (rowIDs.empty()) return VAZAssertTrue(false, error, 1, "Failed to increment retry counter");
  auto condition = VAZStatementConditionWithRowIDs(rowIDs, error);
  if (!condition) return false;
  // This check looks at the whole queue, not just the given rows, and serves only to log. Its
  // separate error keeps a failed check from stopping the increment.
  Error existsError;
  if (boolForQuery("SELECT EXISTS (SELECT 1 FROM queue WHERE retry_count = ? LIMIT 1)", {Value(kMaxRetryCount)},
                   &existsError)
          .value_or(false)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 12054,
                           "The number of upload retries exceeds the limit. Will remain unchanged.");
  }
  // Binding order matters: the row IDs fill the IN list and the limit fills the last placeholder.
  // Rows already at the limit fail that condition and keep their count.
  platform::Array values = rowIDs;
  values.push_back(Value(kMaxRetryCount));
  return store_->increaseColumn("retry_count", 1, kQueue, *condition + " AND retry_count < ?", values, error);
}

bool VAZDatabase::deleteBundlesWithRowIDs(const platform::Array& rowIDs, Error* error) {
  auto condition = VAZStatementConditionWithRowIDs(rowIDs, error);
  if (!condition) return false;
  // Reported before the delete and whatever its outcome, so the facts are not left relying on rows
  // that may be gone.
  queueFacts_.removed();
  return store_->deleteRecordsFromTableWithName(kQueue, *condition, rowIDs, error).has_value();
}

std::optional<bool> VAZDatabase::isQueuedBundleTableEmpty(Error* error) {
  return cachedBool(queueFacts_.empty, "SELECT NOT EXISTS (SELECT 1 FROM queue LIMIT 1)", {}, error);
}

std::optional<bool> VAZDatabase::containsRealtimeBundlesWithError(Error* error) {
  return cachedBool(queueFacts_.realtime, "SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = ? LIMIT 1)",
                    {Value(1)}, error);
}

std::optional<double> VAZDatabase::queryLatestBundleTime(Error* error) {
  // On an empty queue, MAX returns one row holding NULL, not an empty result.
  return cachedLatest(queueFacts_.latest, "SELECT MAX(bundle_end_timestamp) FROM queue", error);
}

// Returns false when no pass is due, true when one ran, and nullopt when a deletion failed. The
// absolute difference means that a clock set far back also triggers a pass. Without a persisted
// configuration the last time is taken as 0 and the pass is not recorded.
std::optional<bool> VAZDatabase::maybeDeleteStaleData(Error* error) {
  const double current = now();
  const double last = persistedConfig_ ? persistedConfig_->lastDeleteStaleBundlesTimestamp() : 0.0;
  auto config = settings();
  if (std::fabs(current - last) <= config->databaseDeleteStaleBundlesInterval()) return false;
  const double maxAge = config->maxQueueTime();
  if (!deleteStaleRawEventsDataOlderThanMaxAge(maxAge, error)) return std::nullopt;
  if (!deleteStaleBundlesOlderThanMaxAge(maxAge, error)) return std::nullopt;
  // Written only after both deletions succeed, so a failed pass is tried again on the next call
  // instead of waiting out the interval.
  if (persistedConfig_) persistedConfig_->setLastDeleteStaleBundlesTimestamp(current);
  return true;
}

bool VAZDatabase::deleteStaleBundlesOlderThanMaxAge(double maxAge, Error* error) {
  if (maxAge < 0) return VAZAssertTrue(false, error, 1, "Cannot delete stale bundles after negative time period");
  queueFacts_.removed();
  // Uses distance from now, so bundles dated too far ahead go as well. With now at 1000 and maxAge
  // 100, end times 850 and 1150 are deleted, while 900 and 1100 stay because the comparison is
  // strict.
  return store_
      ->deleteRecordsFromTableWithName(kQueue, "abs(bundle_end_timestamp - cast(? as REAL)) > cast(? as REAL)",
                                       {Value(now()), Value(maxAge)}, error)
      .has_value();
}

}  // namespace measurement
