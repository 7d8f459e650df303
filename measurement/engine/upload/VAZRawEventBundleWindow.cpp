/*
 * Decides row by row how far the next bundle reaches into the stored raw events. Both filters turn
 * a row into an index, row id, timestamp and size and pass them to admit, which holds the rules.
 * The running total, hour and last row id live in one shared state, so the filters and the window
 * they came from see the same progress. Rows must arrive in row-id order, and a window serves one
 * pass, since nothing resets it.
 */
#include "measurement/engine/upload/VAZRawEventBundleWindow.h"

#include "measurement/storage/VAZMeasurementLocator.h"

namespace measurement {
namespace {

// A varint carries seven bits per byte: 127 takes one byte, 128 takes two, and 0 still takes one.
std::int64_t varintLength(std::uint64_t value) {
  std::int64_t length = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++length;
  }
  return length;
}

}  // namespace

VAZRawEventBundleWindow::VAZRawEventBundleWindow(std::int64_t maxBytes, std::int64_t maxEvents)
    : state_(std::make_shared<State>(State{maxBytes, maxEvents, 0, 0, std::nullopt})) {}

// A refused row changes no state.
bool VAZRawEventBundleWindow::admit(std::size_t index, std::int64_t rowID, std::int64_t timestampSeconds,
                                    std::int64_t eventBytes) {
  State& s = *state_;
  // Whole hours since 1970: 7199 falls in hour 1 and 7200 in hour 2.
  const std::int64_t hour = timestampSeconds / 3600;
  if (!s.lastRowID) {
    // The first row of the fingerprint always goes: a bundle of one event
    // beats a queue that never moves.
    s.hour = hour;
    s.totalBytes = eventBytes;
    s.lastRowID = rowID;
    return true;
  }
  // Reaching the limit already refuses: with maxBytes 1000 and 900 used, 99 more bytes fit and 100
  // do not.
  if (s.totalBytes + eventBytes >= s.maxBytes) return false;
  // The index counts from 0, so maxEvents 3 lets indexes 0 to 2 through.
  if (static_cast<std::int64_t>(index) >= s.maxEvents) return false;
  if (hour != s.hour) return false;
  // After row 7 only row 8 may follow.
  if (rowID != *s.lastRowID + 1) return false;
  s.totalBytes += eventBytes;
  s.lastRowID = rowID;
  return true;
}

std::int64_t VAZRawEventBundleWindow::eventBytesOfRow(const VAZRecord& row) {
  std::int64_t bytes = 0;
  if (auto data = row.find("data"); data != row.end()) {
    if (const platform::Data* blob = data->second.asData()) bytes += static_cast<std::int64_t>(blob->size());
  }
  if (auto name = row.find("name"); name != row.end() && name->second.isString()) {
    const auto length = static_cast<std::uint64_t>(name->second.stringValue().size());
    // One tag byte, the length prefix and the text: a five-character name adds 7 bytes.
    bytes += 1 + varintLength(length) + static_cast<std::int64_t>(length);
  }
  return bytes;
}

VAZRecordFilter VAZRawEventBundleWindow::filter() {
  // The copy shares this window's state, so lastAdmittedRowID sees its work.
  return [window = *this](std::size_t index, const VAZRecord& row) mutable {
    auto rowID = row.find("rowid");
    auto timestamp = row.find("timestamp");
    // Without a row id, continuity cannot be checked, so the prefix ends here.
    if (rowID == row.end() || !rowID->second.isNumber()) {
      monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 23096, "Failed to filter raw event. Error",
                             VAZLogContext("Raw event row without a row id"));
      return false;
    }
    // A missing timestamp counts as 0 and so puts the row in hour 0.
    const double seconds = timestamp != row.end() && timestamp->second.isNumber() ? timestamp->second.doubleValue() : 0;
    return window.admit(index, rowID->second.integerValue(), static_cast<std::int64_t>(seconds), eventBytesOfRow(row));
  };
}

VAZStoredRawEventFilter VAZRawEventBundleWindow::storedRowFilter() {
  // Both captures share one state, so rows with and without a record can alternate within a pass.
  return [window = *this, records = filter()](std::size_t index, const VAZStoredRawEvent& row) mutable {
    if (row.record) return records(index, *row.record);
    const auto nameLength = static_cast<std::uint64_t>(row.name.size());
    // Must stay equal to the sum in eventBytesOfRow, or the same row would count differently by
    // the way it was read.
    const std::int64_t bytes = static_cast<std::int64_t>(row.data.size()) + 1 + varintLength(nameLength) +
                               static_cast<std::int64_t>(nameLength);
    return window.admit(index, row.rowID, static_cast<std::int64_t>(row.timestamp), bytes);
  };
}

}  // namespace measurement
