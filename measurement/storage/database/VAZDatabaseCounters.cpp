// The counters of the database: app_metadata row 1 (last bundle, daily
// counts) and the per-event aggregates of the events table.

#include <sqlite3.h>

#include <cmath>

#include "measurement/storage/config/VAZPersistedConfig.h"
#include "measurement/storage/database/VAZDatabase.h"

namespace measurement {

using platform::Error;
using platform::Value;

namespace {

constexpr const char* kAppMetadata = "app_metadata";
constexpr const char* kEvents = "events";
// Held as text, although rowid is an integer; SQLite's integer affinity turns "1" into 1 when
// comparing or storing. Last bundle and daily counts both live in this single row.
const Value kRowOne("1");

// NULL and missing columns both give a null pointer, which lets the two readers below apply their
// fallback in either case.
const Value* column(const VAZRecord& row, const char* name) {
  auto found = row.find(name);
  return found == row.end() || found->second.isNull() ? nullptr : &found->second;
}

// The fallback also replaces a value of another type: a column holding text is not converted but
// read as the fallback.
std::int32_t intColumn(const VAZRecord& row, const char* name, std::int32_t fallback = 0) {
  const Value* value = column(row, name);
  return value && value->isNumber() ? value->intValue() : fallback;
}

double doubleColumn(const VAZRecord& row, const char* name, double fallback = 0.0) {
  const Value* value = column(row, name);
  return value && value->isNumber() ? value->doubleValue() : fallback;
}

}  // namespace

// Counts whole days of 86400 seconds after shifting the clock by the midnight offset. With now at
// 172800 and an offset of 3600, 169200 / 86400 is about 1.96, so the day is 1; the day changes to
// 2 at 176400. Flooring, not truncating, keeps days equally long below zero: -0.03 becomes -1, not
// 0. Without a config the offset is 0.
std::int32_t VAZDatabase::currentDayNumber() const {
  const double offset = persistedConfig_ ? persistedConfig_->midnightOffset() : 0.0;
  return static_cast<std::int32_t>(std::floor((now() - offset) / 86400.0));
}

// Reads only the bundle columns of row 1; the daily counts in the same row are left to
// dailyCounts. An empty optional means either no row yet or a failed read.
std::optional<VAZAppMetadata> VAZDatabase::queryAppMetadata(Error* error) {
  auto rows = dataTypesFromTableWithName<VAZAppMetadata>(
      kAppMetadata, "rowid", kRowOne, error, [](const VAZRecord& row, Error*) {
        return VAZAppMetadata::initWithLastBundleIndex(intColumn(row, "last_bundle_index"),
                                                       doubleColumn(row, "last_bundle_start_timestamp"),
                                                       doubleColumn(row, "last_bundle_end_timestamp"));
      });
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front();
}

bool VAZDatabase::updateAppMetadata(const std::optional<VAZAppMetadata>& metadata, Error* error) {
  if (!metadata) {
    return VAZAssertTrue(false, error, 3, "Received empty app metadata for getting dictionary representation");
  }
  VAZRecord row = {{"rowid", kRowOne},
                   {"last_bundle_index", Value(metadata->lastBundleIndex())},
                   {"last_bundle_start_timestamp", Value(metadata->lastBundleStartTimestamp)},
                   {"last_bundle_end_timestamp", Value(metadata->lastBundleEndTimestamp)}};
  // The daily counts share this row, so the copy in memory is dropped before the row is written.
  // The next updateDailyCounts then no longer assumes that the row exists and takes the longer
  // path.
  dailyCountsCache_.reset();
  return updateDataType(row, kAppMetadata, "rowid", kRowOne, error);
}

// Answers from memory when updateDailyCounts has left a copy there; a read from the table does not
// fill that copy. Counts of an earlier day come back as stored, with their own day number, so a
// caller has to compare the day before adding to them.
std::optional<VAZDailyCounts> VAZDatabase::dailyCounts(Error* error) {
  if (dailyCountsCache_) return dailyCountsCache_;
  const std::int32_t today = currentDayNumber();
  // A row without a day, such as one that so far holds only bundle data, is taken as today's, with
  // missing counts as 0.
  auto rows = dataTypesFromTableWithName<VAZDailyCounts>(
      kAppMetadata, "rowid", kRowOne, error, [today](const VAZRecord& row, Error*) {
        return std::optional<VAZDailyCounts>(VAZDailyCounts(
            intColumn(row, "day", today), intColumn(row, "daily_conversions_count"),
            intColumn(row, "daily_events_count"), intColumn(row, "daily_public_events_count"),
            intColumn(row, "daily_error_events_count"), intColumn(row, "daily_real_time_conversion_events_count")));
      });
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front();
}

// Writes the counts and their day together, so that a stored count can always be matched to its
// day. Depending on whether the row is known to exist, it updates directly or goes through
// updateDataType.
bool VAZDatabase::updateDailyCounts(const std::optional<VAZDailyCounts>& counts, Error* error) {
  if (!counts)
    return VAZAssertTrue(false, error, 3, "Received empty daily counts for getting dictionary representation");
  VAZRecord row = {{"day", Value(counts->day())},
                   {"daily_conversions_count", Value(counts->conversionsCount())},
                   {"daily_events_count", Value(counts->allEventsCount())},
                   {"daily_public_events_count", Value(counts->publicEventsCount())},
                   {"daily_error_events_count", Value(counts->errorEventsCount())},
                   {"daily_real_time_conversion_events_count", Value(counts->realtimeCount())}};
  // Counts in memory were stored to the row, so it is there: no need to
  // look for it before updating it.
  const bool rowKnown = dailyCountsCache_.has_value();
  // Whether the cache was filled has to be noted before this reset. Resetting ahead of the write
  // means that a failure leaves no counts in memory that the table may not hold.
  dailyCountsCache_.reset();
  if (rowKnown ? !store_->updateRecord(row, kAppMetadata, "rowid", kRowOne, error)
               : !updateDataType(row, kAppMetadata, "rowid", kRowOne, error)) {
    return false;
  }
  // What was just stored is what the next read would give (when the row
  // was there to take it).
  if (sqlite3_changes(store_->sqliteHandle()) > 0) dailyCountsCache_ = *counts;
  return true;
}

namespace {

// Shared by the single and the full read of the events table. A missing name is passed on as an
// empty string, and a row for which initWithName gives nothing yields an empty optional.
std::optional<VAZEventAggregates> aggregatesFromRow(const VAZRecord& row, Error*) {
  const Value* name = column(row, "name");
  auto aggregates =
      VAZEventAggregates::initWithName(name ? name->stringValue() : std::string(), intColumn(row, "lifetime_count"),
                                       intColumn(row, "current_bundle_count"), intColumn(row, "current_session_count"),
                                       doubleColumn(row, "last_fire_timestamp"));
  if (!aggregates) return std::nullopt;
  aggregates->lastBundledTimestamp = doubleColumn(row, "last_bundled_timestamp");
  // Left unset when the column is NULL, so "no complex event sampled yet" stays different from an
  // event with ID 0.
  if (const Value* id = column(row, "last_sampled_complex_event_id"); id && id->isNumber()) {
    aggregates->lastSampledComplexEventID = id->integerValue();
  }
  // The only column here whose fallback is 1 and not 0.
  aggregates->lastSamplingRate = intColumn(row, "last_sampling_rate", 1);
  aggregates->lastExemptFromSampling = intColumn(row, "last_exempt_from_sampling") != 0;
  aggregates->lastBundledDay = intColumn(row, "last_bundled_day");
  return aggregates;
}

}  // namespace

// Fetches the aggregates of one event by exact name. An empty optional may mean an unknown event
// or a failed read, so only the error shows which it was.
std::optional<VAZEventAggregates> VAZDatabase::eventAggregatesWithName(const std::string& name, Error* error) {
  auto rows = dataTypesFromTableWithName<VAZEventAggregates>(kEvents, "name", Value(name), error, aggregatesFromRow);
  if (!rows || rows->empty()) return std::nullopt;
  // Recorded only after a row was really found; a miss leaves the set as it was.
  knownAggregateNames_.insert(name);
  return rows->front();
}

// Reads at most VAZDatabaseAllEventMaxCount rows, the same limit that updateEventAggregates passes
// when it stores one. Names read here are not added to knownAggregateNames_.
std::optional<std::vector<VAZEventAggregates>> VAZDatabase::allEventAggregates(Error* error) {
  return allDataTypesFromTableWithName<VAZEventAggregates>(kEvents, VAZDatabaseAllEventMaxCount, error,
                                                           aggregatesFromRow);
}

// Stores all aggregates of one event under its name. The name is the key for the upsert and for
// later reads, so an empty one is refused before anything is written.
bool VAZDatabase::updateEventAggregates(const std::optional<VAZEventAggregates>& aggregates, Error* error) {
  if (!aggregates) {
    return VAZAssertTrue(false, error, 3,
                         "Received empty event aggregates object for getting dictionary representation");
  }
  if (aggregates->name().empty()) {
    return VAZAssertTrue(false, error, 1,
                         "Received event aggregates object with empty name for getting dictionary representation");
  }
  VAZRecord row = {{"name", Value(aggregates->name())},
                   {"lifetime_count", Value(aggregates->lifetimeCount())},
                   {"current_bundle_count", Value(aggregates->currentBundleCount())},
                   {"last_fire_timestamp", Value(aggregates->lastFireTimestamp)},
                   {"last_bundled_timestamp", Value(aggregates->lastBundledTimestamp)},
                   {"last_sampling_rate", Value(aggregates->lastSamplingRate)},
                   {"last_exempt_from_sampling", Value(aggregates->lastExemptFromSampling ? 1 : 0)},
                   {"last_bundled_day", Value(aggregates->lastBundledDay)},
                   {"current_session_count", Value(aggregates->currentSessionCount())}};
  if (aggregates->lastSampledComplexEventID) {
    row["last_sampled_complex_event_id"] = Value(static_cast<long long>(*aggregates->lastSampledComplexEventID));
  }
  if (!upsertDataType(row, kEvents, "name", Value(aggregates->name()), VAZDatabaseAllEventMaxCount, error)) {
    return false;
  }
  // Added only once the upsert has succeeded, so a failed write does not make the name count as
  // known.
  knownAggregateNames_.insert(aggregates->name());
  return true;
}

// Sets the session count to 0 in all rows with one statement. Lifetime and bundle counts keep
// their values, and no row is removed, so knownAggregateNames_ needs no change.
bool VAZDatabase::clearCurrentSessionCounts(Error* error) {
  return store_->updateAllRecordsInTableWithName(kEvents, "current_session_count", Value(0), error);
}

// Counts events whose name does not start with an underscore. In LIKE a bare "_" matches any one
// character, so "!" is declared as the escape to make it literal: "_x" is left out, while "x_y" is
// counted. Without the escape the pattern would match every name of at least one character.
std::optional<std::int64_t> VAZDatabase::publicEventCount(Error* error) {
  return countForQuery("SELECT count(1) FROM events WHERE name NOT LIKE '!_%' ESCAPE '!'", {}, error);
}

}  // namespace measurement
