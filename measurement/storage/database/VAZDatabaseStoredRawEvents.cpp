// Raw events read for bundling: rows straight from their columns and events
// straight from their stored bytes, with the generic conversion
// (rawEventDataFromDictionary) for every row or event that is not as the
// write path stores it.

#include <sqlite3.h>

#include <cstring>

#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZNameTables.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "platform/foundation/Utf16.h"

namespace measurement {

using platform::Error;
using platform::Value;

namespace {

// Tags of the event message and its parameters on the wire.
constexpr std::uint64_t kEventParamsKey = (1 << 3) | 2;
constexpr std::uint64_t kEventTimestampKey = (3 << 3) | 0;
constexpr std::uint64_t kEventPreviousTimestampKey = (4 << 3) | 0;
constexpr std::uint64_t kParamNameKey = (1 << 3) | 2;
constexpr std::uint64_t kParamStringKey = (2 << 3) | 2;
constexpr std::uint64_t kParamIntKey = (3 << 3) | 0;
constexpr std::uint64_t kParamDoubleKey = (5 << 3) | 1;

// A varint in its shortest form (as the encoder writes it); false for any
// other form, a truncated one or one beyond 64 bits.
bool readVarint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && p < end; shift += 7) {
    const std::uint8_t byte = *p++;
    if (shift == 63 && byte > 1) return false;
    value |= std::uint64_t{byte & 0x7fu} << shift;
    if (!(byte & 0x80)) return byte != 0 || shift == 0;
  }
  return false;
}

bool readLength(const std::uint8_t*& p, const std::uint8_t* end, std::string_view& out) {
  std::uint64_t length = 0;
  if (!readVarint(p, end, length) || length > static_cast<std::uint64_t>(end - p)) return false;
  out = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
  p += length;
  return true;
}

// A stored event whose bytes are exactly what the encoder writes for an
// event of scalar parameters (each a name and one string, integer or double
// value, names in ascending order, "_o" a string) followed by its times.
struct PlainEvent {
  std::string origin;
  VAZParameters parameters;  // "_o" included, as a validated event holds it
  std::int64_t previousMillis = 0;
  std::size_t parametersLength = 0;
};

bool readParameter(std::string_view bytes, PlainEvent& event, std::string_view& lastName) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  std::uint64_t key = 0;
  std::string_view name;
  if (!readVarint(p, end, key) || key != kParamNameKey || !readLength(p, end, name)) return false;
  if (name.empty() || !platform::isValidUtf8(name)) return false;
  if (!event.parameters.empty() && !(lastName < name)) return false;
  if (!readVarint(p, end, key)) return false;
  std::optional<VAZValue> value;
  if (key == kParamStringKey) {
    std::string_view text;
    if (!readLength(p, end, text) || text.empty() || !platform::isValidUtf8(text)) return false;
    value = VAZValue(std::string(text));
    if (name == "_o") event.origin = std::string(text);
  } else if (key == kParamIntKey) {
    std::uint64_t bits = 0;
    if (!readVarint(p, end, bits)) return false;
    value = VAZValue(static_cast<std::int64_t>(bits));
  } else if (key == kParamDoubleKey) {
    if (end - p < 8) return false;
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    p += 8;
    double number = 0;
    std::memcpy(&number, &bits, sizeof number);
    value = VAZValue(number);
  } else {
    return false;
  }
  if (p != end || (name == "_o" && key != kParamStringKey)) return false;
  lastName = name;
  event.parameters.emplace_hint(event.parameters.end(), std::string(name), std::move(*value));
  return true;
}

std::optional<PlainEvent> plainEvent(const platform::Data& data) {
  PlainEvent event;
  const std::uint8_t* p = data.data();
  const std::uint8_t* end = p + data.size();
  std::string_view lastName;
  bool timestampSeen = false;
  bool previousSeen = false;
  while (p < end) {
    std::uint64_t key = 0;
    if (!readVarint(p, end, key)) return std::nullopt;
    if (key == kEventParamsKey && !timestampSeen && !previousSeen) {
      std::string_view parameter;
      if (!readLength(p, end, parameter) || !readParameter(parameter, event, lastName)) return std::nullopt;
      event.parametersLength = static_cast<std::size_t>(p - data.data());
    } else if (key == kEventTimestampKey && !timestampSeen && !previousSeen) {
      std::uint64_t ignored = 0;  // the row's own time column is the event's time
      if (!readVarint(p, end, ignored)) return std::nullopt;
      timestampSeen = true;
    } else if (key == kEventPreviousTimestampKey && !previousSeen) {
      std::uint64_t bits = 0;
      if (!readVarint(p, end, bits)) return std::nullopt;
      event.previousMillis = static_cast<std::int64_t>(bits);
      previousSeen = true;
    } else {
      return std::nullopt;
    }
  }
  if (event.origin.empty()) return std::nullopt;
  return event;
}

// Whether the validation of this event looks at nothing but its origin, name
// and parameter names: an app event (values of internal events are checked),
// without "_ev" (its length is checked) and without the conversion checks.
bool validationIsShapeOnly(const std::string& name, const VAZParameters& parameters) {
  if (name.empty() || name.front() == '_' || VAZInternalEventNames().count(name)) return false;
  if (name == "ad_impression") return false;
  return !parameters.count("_ev") && !parameters.count("_c");
}

// Each part behind its length, so that no two lists of parts give one key.
void appendPart(std::string& key, std::string_view part) {
  const std::size_t length = part.size();
  key.append(reinterpret_cast<const char*>(&length), sizeof length);
  key.append(part);
}

VAZRecord recordOf(const VAZStoredRawEvent& row) {
  return VAZRecord{{"rowid", Value(static_cast<long long>(row.rowID))},
                   {"name", Value(row.name)},
                   {"timestamp", Value(row.timestamp)},
                   {"metadata_fingerprint", Value(static_cast<long long>(row.metadataFingerprint))},
                   {"data", Value(row.data)}};
}

}  // namespace

std::optional<std::vector<VAZStoredRawEvent>> VAZDatabase::storedRawEventsWithMetadataFingerprint(
    std::int64_t fingerprint, Error* error, const VAZStoredRawEventFilter& eventFilter) {
  std::vector<VAZStoredRawEvent> out;
  // Column positions, found on the first row (-1: the row has no such column).
  int rowIDColumn = -1, nameColumn = -1, timestampColumn = -1, fingerprintColumn = -1, dataColumn = -1;
  bool unnamedColumn = false;
  bool columnsKnown = false;
  auto read = store_->stepRowsForQuery(
      "SELECT rowid, * FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid ASC LIMIT ?",
      {Value(static_cast<long long>(fingerprint)), Value(static_cast<long long>(VAZDatabaseRawEventsSelectLimit))},
      error, [&](std::size_t index, sqlite3_stmt* statement) {
        const int columns = sqlite3_column_count(statement);
        if (!columnsKnown) {
          for (int c = 0; c < columns; ++c) {
            const char* name = sqlite3_column_name(statement, c);
            if (!name) {
              unnamedColumn = true;
              continue;
            }
            const std::string_view column(name);
            int* position = column == "rowid"                  ? &rowIDColumn
                            : column == "name"                 ? &nameColumn
                            : column == "timestamp"            ? &timestampColumn
                            : column == "metadata_fingerprint" ? &fingerprintColumn
                            : column == "data"                 ? &dataColumn
                                                               : nullptr;
            if (position) *position = c;
          }
          columnsKnown = true;
        }
        auto typeOf = [&](int c) { return c < 0 ? SQLITE_NULL : sqlite3_column_type(statement, c); };
        bool plain = !unnamedColumn && typeOf(rowIDColumn) == SQLITE_INTEGER && typeOf(nameColumn) == SQLITE_TEXT &&
                     (typeOf(timestampColumn) == SQLITE_FLOAT || typeOf(timestampColumn) == SQLITE_INTEGER) &&
                     typeOf(fingerprintColumn) == SQLITE_INTEGER && typeOf(dataColumn) == SQLITE_BLOB &&
                     sqlite3_column_bytes(statement, dataColumn) > 0;
        // Any other column whose value the column map would leave out (and log).
        for (int c = 0; plain && c < columns; ++c) {
          if (sqlite3_column_type(statement, c) == SQLITE_BLOB && sqlite3_column_bytes(statement, c) <= 0) plain = false;
        }
        VAZStoredRawEvent row;
        if (plain) {
          row.rowID = sqlite3_column_int64(statement, rowIDColumn);
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, nameColumn));
          row.name.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, nameColumn)));
          row.timestamp = sqlite3_column_double(statement, timestampColumn);
          row.metadataFingerprint = sqlite3_column_int64(statement, fingerprintColumn);
          const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, dataColumn));
          row.data.assign(bytes, bytes + sqlite3_column_bytes(statement, dataColumn));
        } else {
          row.record = store_->recordAtCurrentRow(statement);
        }
        if (!eventFilter(index, row)) return false;
        out.push_back(std::move(row));
        return true;
      });
  if (!read) return std::nullopt;
  if (*read > 0 && out.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 34005,
                           "Database contains records that were all filtered out");
  }
  return out;
}

std::optional<VAZStoredRawEventData> VAZDatabase::rawEventDataFromStoredRow(const VAZStoredRawEvent& row,
                                                                            VAZStoredEventShapes& shapes,
                                                                            Error* error) {
  auto generic = [&](const VAZRecord& record) -> std::optional<VAZStoredRawEventData> {
    auto raw = rawEventDataFromDictionary(record, error);
    if (!raw) return std::nullopt;
    return VAZStoredRawEventData{std::move(*raw), std::nullopt};
  };
  if (row.record) return generic(*row.record);
  auto event = plainEvent(row.data);
  const double previous = event ? static_cast<double>(event->previousMillis) / 1000.0 : 0;
  // A previous time after the event's own is logged by the validation.
  if (!event || previous > row.timestamp || !validationIsShapeOnly(row.name, event->parameters)) {
    return generic(recordOf(row));
  }
  std::string shape;
  shape.reserve(64);
  appendPart(shape, event->origin);
  appendPart(shape, row.name);
  for (const auto& [name, value] : event->parameters) appendPart(shape, name);
  auto known = shapes.unchanged.find(shape);
  if (known != shapes.unchanged.end() && !known->second) return generic(recordOf(row));

  std::optional<VAZRawEventData> raw;
  bool unchanged = true;
  if (known != shapes.unchanged.end()) {
    raw = VAZRawEventData::initWithRawEvent(VAZEvent::initWithValidatedParts(std::move(event->origin), row.name,
                                                                             row.timestamp, previous,
                                                                             std::move(event->parameters)),
                                            row.rowID, row.metadataFingerprint);
  } else {
    // The first event of its shape goes through the validation as the
    // generic conversion would take it; the shape is known to pass unchanged
    // when the event comes out as it went in and nothing was logged.
    VAZParameters withoutOrigin = event->parameters;
    withoutOrigin.erase("_o");
    const std::shared_ptr<VAZMonitor> validationMonitor = VAZMeasurementLocator::monitor();
    const std::uint64_t before = validationMonitor->messagesHandedIn();
    auto validated = VAZEvent::initWithOrigin(event->origin, false, row.name, row.timestamp, previous,
                                              VAZRawParametersFromParameters(withoutOrigin));
    unchanged = validated && validationMonitor->messagesHandedIn() == before &&
                validated->parameters() == event->parameters && validated->origin() == event->origin;
    shapes.unchanged.emplace(std::move(shape), unchanged);
    if (validated) raw = VAZRawEventData::initWithRawEvent(std::move(*validated), row.rowID, row.metadataFingerprint);
  }
  if (!raw) {
    VAZSetError(error, 2, "Failed to initialize raw event data from dictionary");
    return std::nullopt;
  }
  return VAZStoredRawEventData{std::move(*raw),
                               unchanged ? std::optional<std::size_t>(event->parametersLength) : std::nullopt};
}

}  // namespace measurement
