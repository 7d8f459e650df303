#pragma once
// A point in time as Docstore keeps it: whole seconds since 1970 and the
// nanoseconds within that second. Inside document data a timestamp is a
// Date value; this type gives its two parts.

#include <cstdint>

#include "platform/foundation/Value.h"

namespace services {

class VOVTimestamp {
 public:
  VOVTimestamp() = default;
  VOVTimestamp(std::int64_t seconds, std::int32_t nanoseconds);

  // The date split into seconds and nanoseconds (rounded to the
  // microsecond a double date carries reliably); the zero timestamp for a
  // date that is not finite or lies beyond what 64-bit seconds count.
  static VOVTimestamp timestampWithDate(platform::Date date);
  // The timestamp that a document field holds, when it holds one.
  static bool isTimestamp(const platform::Value& value) { return value.isDate(); }

  std::int64_t seconds() const { return seconds_; }
  std::int32_t nanoseconds() const { return nanoseconds_; }
  platform::Date dateValue() const;
  // What to put into document data.
  platform::Value value() const { return platform::Value(dateValue()); }

  friend bool operator==(const VOVTimestamp&, const VOVTimestamp&) = default;

 private:
  std::int64_t seconds_ = 0;
  std::int32_t nanoseconds_ = 0;
};

}  // namespace services
