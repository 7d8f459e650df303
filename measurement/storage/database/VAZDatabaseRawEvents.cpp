// Raw events waiting for bundling and the metadata rows they share.

#include <algorithm>
#include <cmath>

#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/database/VAZDatabase.h"

namespace measurement {

using platform::Error;
using platform::Value;

namespace {

// Stores logged events until they are bundled, each pointing by fingerprint to a metadata row that
// many events can share. Bundling can ask for the fingerprint of the oldest event, read that
// group's events in rowid order, and delete them up to a row ID. Three pieces of memory spare the
// database repeated work: the last metadata known to be stored, the row count, and rawEventFacts_.
// Every insert or delete here must keep them in step, or later calls will act on rows that no
// longer exist.
constexpr const char* kRawEvents = "raw_events";
constexpr const char* kMetadata = "raw_events_metadata";

}  // namespace

// Turns one encoded parameter into a map holding its value under its name, calling itself for
// children. Only a top-level parameter must have a name; array items may be nameless. The value is
// taken from the first type present, in the order string, integer, double, then child parameters,
// and a parameter with none of these fails.
std::optional<VAZValueItem> VAZParamDictionaryFromEventParam(const std::optional<VAZPBEventParam>& param, bool nested,
                                                             Error* error) {
  if (!param) {
    VAZSetError(error, 1, "Failed to parse empty event params data");
    return std::nullopt;
  }
  const std::string name = NANOGetString(*param, EventParamField::kName).value_or("");
  if (!nested && name.empty()) {
    VAZSetError(error, 1, "Event parameter name is empty");
    return std::nullopt;
  }
  VAZValueItem out;
  if (NANOHasField(*param, EventParamField::kStringValue) && NANOGetString(*param, EventParamField::kStringValue)) {
    out.insert_or_assign(name, VAZValue(*NANOGetString(*param, EventParamField::kStringValue)));
  } else if (NANOHasField(*param, EventParamField::kIntValue)) {
    out.insert_or_assign(name, VAZValue(NANOGetInt64(*param, EventParamField::kIntValue)));
  } else if (NANOHasField(*param, EventParamField::kDoubleValue)) {
    out.insert_or_assign(name, VAZValue(NANOGetDouble(*param, EventParamField::kDoubleValue)));
  } else {
    auto children = NANOGetArray<VAZPBEventParam>(*param, EventParamField::kParamValue).value_or(std::vector<VAZPBEventParam>{});
    if (children.empty()) {
      VAZSetError(error, 2, "Failed to parse invalid event params data");
      return std::nullopt;
    }
    // For example, a parameter "items" with two nameless children, each holding a string "id",
    // becomes "items" mapped to an array of two maps, {id: "A"} and {id: "B"}.
    if (!nested) {
      // An array parameter: each nested parameter is one item.
      VAZValueArray items;
      for (const VAZPBEventParam& child : children) {
        // An item that cannot be converted is dropped and the rest are kept. Its message may stay
        // in error although the call succeeds, so callers must judge by the returned value.
        if (auto item = VAZParamDictionaryFromEventParam(child, true, error)) items.push_back(std::move(*item));
      }
      out.insert_or_assign(name, VAZValue(std::move(items)));
    } else {
      // One item: its fields, not wrapped under the item's (empty) name.
      for (const VAZPBEventParam& child : children) {
        const std::string childName = NANOGetString(child, EventParamField::kName).value_or("");
        auto field = VAZParamDictionaryFromEventParam(child, true, error);
        if (!field) continue;
        auto found = field->find(childName);
        // A plain field comes back as a single entry under its own name. A child that holds
        // children of its own comes back as their fields instead, normally fails this test, and is
        // left out, so items do not nest further.
        if (field->size() == 1 && found != field->end()) out.insert_or_assign(childName, found->second);
      }
    }
  }
  return out;
}

std::int64_t VAZDatabase::metadataFingerprintOfBytes(const platform::Data& bytes) {
  // Hashing is skipped when the bytes equal those of the previous call. The full bytes are
  // compared, so changed metadata cannot pick up the old fingerprint.
  if (!lastMetadataFingerprint_ || bytes != lastFingerprintedMetadata_) {
    lastMetadataFingerprint_ = vaz_64LSBMD5(bytes);
    lastFingerprintedMetadata_ = bytes;
  }
  return *lastMetadataFingerprint_;
}

bool VAZDatabase::insertIfNotExistsRawEventMetadata(const VAZPBMeasurementBundle& metadata, Error* error) {
  const platform::Data bytes = metadata.protoBuffer().value_or(platform::Data{});
  return insertIfNotExistsRawEventMetadataBytes(bytes, metadataFingerprintOfBytes(bytes), error);
}

bool VAZDatabase::insertIfNotExistsRawEventMetadataBytes(const platform::Data& bytes, std::int64_t fingerprint,
                                                         Error* error) {
  // This fingerprint was the last one seen in or written to the table, so no query is needed.
  // Empty bytes are kept off the shortcut and must pass the lookup below.
  if (!bytes.empty() && knownMetadataFingerprint_ == fingerprint) return true;
  Error lookupError;
  // A lookup that yields nothing, whether the row is absent or the query failed, leads on to the
  // upsert, and its error is dropped. Empty bytes therefore succeed only if a readable row already
  // exists under the fingerprint.
  if (queryRawEventsMetadataWithFingerprint(fingerprint, &lookupError)) {
    knownMetadataFingerprint_ = fingerprint;
    return true;
  }
  if (bytes.empty()) {
    VAZSetError(error, 3, "Received empty measurement bundle metadata for getting dictionary representation");
    return false;
  }
  VAZRecord row = {{"metadata_fingerprint", Value(static_cast<long long>(fingerprint))}, {"metadata", Value(bytes)}};
  // The limited upsert may evict older rows; only the new one is known.
  knownMetadataFingerprint_.reset();
  if (!upsertDataType(row, kMetadata, "metadata_fingerprint", Value(static_cast<long long>(fingerprint)),
                      VAZDatabaseRawEventsMetadataMaxCount, error)) {
    return false;
  }
  // Set only once the write has succeeded; after a failure it stays unset and the next call
  // queries the table again.
  knownMetadataFingerprint_ = fingerprint;
  return true;
}

std::optional<VAZPBMeasurementBundle> VAZDatabase::queryRawEventsMetadataWithFingerprint(std::int64_t fingerprint,
                                                                                         Error* error) {
  auto bundles = dataTypesFromTableWithName<VAZPBMeasurementBundle>(
      kMetadata, "metadata_fingerprint", Value(static_cast<long long>(fingerprint)), error,
      [](const VAZRecord& row, Error* e) -> std::optional<VAZPBMeasurementBundle> {
        auto found = row.find("metadata");
        const platform::Data* data = found == row.end() ? nullptr : found->second.asData();
        if (!data || data->empty()) {
          VAZSetError(e, 3, "Event metadata should not be empty for getting measurement bundle");
          return std::nullopt;
        }
        return VAZPBMeasurementBundle::initWithBuffer(*data);
      });
  if (!bundles || bundles->empty()) return std::nullopt;
  return std::move(bundles->front());
}

bool VAZDatabase::deleteRawEventMetadataWithMetadataFingerprint(std::int64_t fingerprint, Error* error) {
  // Must be forgotten whenever metadata may be deleted. Otherwise the insert shortcut would report
  // the row as present, and new raw events would refer to metadata that is gone.
  knownMetadataFingerprint_.reset();
  return store_
      ->deleteRecordsFromTableWithName(kMetadata, "metadata_fingerprint == ?",
                                       {Value(static_cast<long long>(fingerprint))}, error)
      .has_value();
}

// Deletes metadata that no raw event refers to. When raw_events is empty, that is every metadata
// row.
bool VAZDatabase::deleteUnusedRawEventsMetadata(Error* error) {
  knownMetadataFingerprint_.reset();
  return store_
      ->deleteRecordsFromTableWithName(
          kMetadata, "metadata_fingerprint NOT IN (SELECT DISTINCT metadata_fingerprint FROM raw_events)", {}, error)
      .has_value();
}

bool VAZDatabase::insertRawEvent(const std::optional<VAZEvent>& event, std::int64_t metadataFingerprint,
                                 bool isRealtime, Error* error) {
  if (!event) return VAZAssertTrue(false, error, 1, "Received empty event for inserting in the database");
  // Row ID 0 stands in until the database assigns one. The object is built only to check that the
  // event is usable; the row below is filled from the event itself.
  auto raw = VAZRawEventData::initWithRawEvent(event, 0, metadataFingerprint);
  if (!raw)
    return VAZAssertTrue(false, error, 3, "Received empty raw event data for getting dictionary representation");
  VAZPBEvent proto = event->protoEvent();
  // The name has its own column and is cleared from the encoded event to avoid storing it twice.
  // Reading therefore has to take the name from the column, not from the data.
  NANOClearField(proto, EventField::kName);
  VAZRecord row = {{"name", Value(event->name())},
                   {"timestamp", Value(event->timestamp())},
                   {"metadata_fingerprint", Value(static_cast<long long>(metadataFingerprint))},
                   {"data", Value(proto.protoBuffer().value_or(platform::Data{}))},
                   {"is_realtime", Value(isRealtime ? 1 : 0)}};
  if (!insertDataType(row, kRawEvents, error)) return false;
  // The count and the facts change only after the row is in the table.
  adjustRawEventCount(1);
  rawEventFacts_.added(event->timestamp(), isRealtime);
  return true;
}

std::optional<std::vector<VAZRawEventData>> VAZDatabase::rawEventsWithMetadataFingerprint(
    std::int64_t fingerprint, Error* error, const VAZRecordFilter& eventFilter) {
  // Returns the oldest events first and at most the select limit, so a large group may need
  // several rounds of reading and deleting.
  auto rows = store_->recordsForQuery(
      "SELECT rowid, * FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid ASC LIMIT ?",
      {Value(static_cast<long long>(fingerprint)), Value(static_cast<long long>(VAZDatabaseRawEventsSelectLimit))},
      error, eventFilter);
  if (!rows) return std::nullopt;
  std::vector<VAZRawEventData> out;
  for (const VAZRecord& row : *rows) {
    Error rowError;
    if (auto raw = rawEventDataFromDictionary(row, &rowError)) out.push_back(std::move(*raw));
  }
  // Single unreadable rows are skipped, but if every row fails the result is nullopt, not an empty
  // list. An empty list thus means that the query matched no rows. The row errors are not passed
  // on to the caller.
  if (!rows->empty() && out.empty()) return std::nullopt;
  return out;
}

std::optional<VAZRawEventData> VAZDatabase::rawEventDataFromDictionary(const std::optional<VAZRecord>& row,
                                                                       Error* error) {
  if (!row) {
    VAZSetError(error, 1, "Received empty dictionary for getting raw event data");
    return std::nullopt;
  }
  // Treats a NULL column like a missing one, so the checks below cover both.
  auto column = [&](const char* name) -> const Value* {
    auto found = row->find(name);
    return found == row->end() || found->second.isNull() ? nullptr : &found->second;
  };
  const Value* rowID = column("rowid");
  const Value* data = column("data");
  const Value* fingerprint = column("metadata_fingerprint");
  if (!rowID) return VAZSetError(error, 1, "Unable to find row ID in the database dictionary"), std::nullopt;
  if (!data) return VAZSetError(error, 1, "Unable to find event data in the database dictionary"), std::nullopt;
  if (!fingerprint) {
    VAZSetError(error, 1, "Unable to find event metadata in the database dictionary");
    return std::nullopt;
  }
  std::optional<VAZPBEvent> proto;
  if (const platform::Data* bytes = data->asData()) proto = VAZPBEvent::initWithBuffer(*bytes);
  if (!proto) {
    VAZSetError(error, 3, "Failed to parse event from data");
    return std::nullopt;
  }
  const Value* name = column("name");
  const Value* timestamp = column("timestamp");
  // The encoded event holds milliseconds while events use seconds: 1500 becomes 1.5.
  const double previous = static_cast<double>(NANOGetInt64(*proto, EventField::kPreviousTimestampMillis)) / 1000.0;
  std::string origin;
  VAZRawParameters parameters;
  for (const VAZPBEventParam& param :
       NANOGetArray<VAZPBEventParam>(*proto, EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
    // The origin is stored among the parameters as "_o". It is taken out here and passed to the
    // event separately, so it does not appear in the parameter map.
    if (NANOGetString(param, EventParamField::kName).value_or("") == "_o") {
      auto text = NANOHasField(param, EventParamField::kStringValue) ? NANOGetString(param, EventParamField::kStringValue) : std::nullopt;
      if (!text) {
        VAZSetError(error, 2, "Cannot create an event from database. Origin parameter is not a string");
        return std::nullopt;
      }
      origin = *text;
      continue;
    }
    auto entry = VAZParamDictionaryFromEventParam(param, false, error);
    const std::string paramName = NANOGetString(param, EventParamField::kName).value_or("");
    auto found = entry ? entry->find(paramName) : VAZValueItem::iterator{};
    // Here one bad parameter rejects the whole event, whereas a bad item inside an array parameter
    // is only dropped. The iterator made for a failed entry is never compared, because the first
    // test already ends the condition.
    if (!entry || found == entry->end()) {
      VAZSetError(error, 2, "Failed to parse event params data");
      return std::nullopt;
    }
    // If a name occurs twice, the later value replaces the earlier one.
    parameters.insert_or_assign(paramName, found->second);
  }
  if (origin.empty()) {
    VAZSetError(error, 2, "Cannot create an event from database. Missing origin parameter");
    return std::nullopt;
  }
  // A missing name or timestamp is passed on as an empty string or 0 and does not fail by itself;
  // a missing origin has already been refused above.
  auto event = VAZEvent::initWithOrigin(origin, false, name ? name->stringValue() : std::string(),
                                        timestamp ? timestamp->doubleValue() : 0.0, previous, parameters);
  auto raw = event ? VAZRawEventData::initWithRawEvent(event, rowID->integerValue(), fingerprint->integerValue())
                   : std::nullopt;
  if (!raw) {
    VAZSetError(error, 2, "Failed to initialize raw event data from dictionary");
    return std::nullopt;
  }
  return raw;
}

std::optional<std::int64_t> VAZDatabase::nextMetadataFingerprintToProcess(Error* error) {
  // In SQLite, a plain column beside a single MIN takes its value from the row holding the
  // minimum, so this is the fingerprint of the oldest event. An empty table still gives one row,
  // filled with NULLs, which fails the number check below and returns nullopt without an error.
  auto rows = store_->recordsForQuery("SELECT metadata_fingerprint, MIN(rowid) FROM raw_events", {}, error);
  if (!rows) return std::nullopt;
  if (rows->size() != 1) {
    VAZSetError(error, 2, "Only one event metadata should be processed");
    return std::nullopt;
  }
  auto found = rows->front().find("metadata_fingerprint");
  if (found == rows->front().end() || !found->second.isNumber()) return std::nullopt;
  return found->second.integerValue();
}

std::optional<bool> VAZDatabase::containsRawEventWithMetadataFingerprint(std::int64_t fingerprint, Error* error) {
  return boolForQuery("SELECT EXISTS (SELECT 1 FROM raw_events WHERE metadata_fingerprint = ? LIMIT 1)",
                      {Value(static_cast<long long>(fingerprint))}, error);
}

std::optional<bool> VAZDatabase::isRawEventsTableEmpty(Error* error) {
  return cachedBool(rawEventFacts_.empty, "SELECT NOT EXISTS (SELECT 1 FROM raw_events LIMIT 1)", {}, error);
}

std::optional<bool> VAZDatabase::containsRealtimeRawEventsWithError(Error* error) {
  return cachedBool(rawEventFacts_.realtime, "SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = ? LIMIT 1)",
                    {Value(1)}, error);
}

std::optional<double> VAZDatabase::queryLatestRawEventTime(Error* error) {
  return cachedLatest(rawEventFacts_.latest, "SELECT MAX(timestamp) FROM raw_events", error);
}

bool VAZDatabase::deleteRawEventsWithMaxRowID(std::int64_t rowID, Error* error) {
  auto deleted =
      store_->deleteRecordsFromTableWithName(kRawEvents, "rowid <= ?", {Value(static_cast<long long>(rowID))}, error);
  // Done before the failure check, so the facts are dropped even when the outcome of the delete is
  // unknown. The count is adjusted only by the number of rows actually deleted.
  rawEventFacts_.removed();
  if (!deleted) return false;
  adjustRawEventCount(-*deleted);
  return true;
}

std::optional<std::int64_t> VAZDatabase::deleteRawEventsOverAbsoluteLimit(Error* error) {
  // Keeps the newest maxEventsStored - 1 rows by rowid. With the row count
  // known, the oldest rows over the limit are deleted from the low end of
  // the rowid tree: no statement walks the whole table per event.
  const std::int64_t keep = std::max<std::int64_t>(static_cast<std::int64_t>(settings()->maxEventsStored()) - 1, 0);
  // The table is counted only when no count is held; after that, inserts and deletes adjust the
  // number.
  if (!rawEventCount_) {
    auto counted = countForQuery("SELECT count(1) FROM raw_events", {}, error);
    if (!counted) return std::nullopt;
    rawEventCount_ = *counted;
  }
  if (*rawEventCount_ <= keep) return 0;
  auto deleted = store_->deleteRecordsFromTableWithName(
      kRawEvents, "rowid IN (SELECT rowid FROM raw_events ORDER BY rowid ASC LIMIT ?)",
      {Value(static_cast<long long>(*rawEventCount_ - keep))}, error);
  rawEventFacts_.removed();
  if (!deleted) return std::nullopt;
  adjustRawEventCount(-*deleted);
  // The count answers directly whether the table is now empty, which saves a query. It is tested
  // again because it may no longer be set after the adjustment.
  if (rawEventCount_) rawEventFacts_.empty = *rawEventCount_ == 0;
  return deleted;
}

bool VAZDatabase::deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, Error* error) {
  if (maxAge < 0) return VAZAssertTrue(false, error, 1, "Cannot delete stale raw events given negative time period");
  // As with bundles, distance from now decides, so events dated too far in the future are deleted
  // along with old ones.
  auto deleted = store_->deleteRecordsFromTableWithName(
      kRawEvents, "abs(timestamp - cast(? as REAL)) > cast(? as REAL)", {Value(now()), Value(maxAge)}, error);
  // The facts survive only when the delete is known to have removed nothing; a failure is treated
  // as a possible change.
  if (!deleted || *deleted != 0) rawEventFacts_.removed();
  if (!deleted) return false;
  adjustRawEventCount(-*deleted);
  // If no event was deleted, this pass has orphaned no metadata, so the search for unused rows is
  // skipped.
  if (*deleted == 0) return true;
  return deleteUnusedRawEventsMetadata(error);
}

}  // namespace measurement
