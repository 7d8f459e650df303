#pragma once
// Which stored raw events of one metadata fingerprint go into the next
// bundle: a prefix in row-id order, within the byte and event limits, of one
// hour and without gaps. The first row is always admitted, whatever its size
// or the limits say, so that no setting and no oversized event can stop
// bundling for good.

#include <cstdint>
#include <memory>
#include <optional>

#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/database/VAZSqliteStore.h"

namespace measurement {

class VAZRawEventBundleWindow {
 public:
  VAZRawEventBundleWindow(std::int64_t maxBytes, std::int64_t maxEvents);

  // The store filter: true admits the row, false ends the prefix.
  VAZRecordFilter filter();
  // The same filter for rows read by storedRawEventsWithMetadataFingerprint.
  VAZStoredRawEventFilter storedRowFilter();
  // Whether a row of this index, row id, hour and size would be admitted
  // after the rows admitted so far (and admits it when so).
  bool admit(std::size_t index, std::int64_t rowID, std::int64_t timestampSeconds, std::int64_t eventBytes);

  // The largest row id admitted; nullopt before any.
  std::optional<std::int64_t> lastAdmittedRowID() const { return state_->lastRowID; }

  // The size of the event message a raw-event row stands for: its stored
  // bytes (kept without the name) plus the name field.
  static std::int64_t eventBytesOfRow(const VAZRecord& row);

 private:
  struct State {
    std::int64_t maxBytes;
    std::int64_t maxEvents;
    std::int64_t totalBytes = 0;
    std::int64_t hour = 0;
    std::optional<std::int64_t> lastRowID;
  };
  std::shared_ptr<State> state_;
};

}  // namespace measurement
