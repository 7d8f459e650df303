#include "platform/services/docstore/VOVTimestamp.h"

#include <cmath>

namespace services {

VOVTimestamp::VOVTimestamp(std::int64_t seconds, std::int32_t nanoseconds)
    : seconds_(seconds), nanoseconds_(nanoseconds) {}

VOVTimestamp VOVTimestamp::timestampWithDate(platform::Date date) {
  double s = date.secondsSince1970;
  if (!std::isfinite(s)) return {};
  double whole = std::floor(s);
  // A date beyond what 64-bit seconds count (a damaged or forged document)
  // is no point in time either.
  if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return {};
  auto micros = static_cast<std::int64_t>(std::llround((s - whole) * 1e6));
  auto seconds = static_cast<std::int64_t>(whole);
  if (micros >= 1'000'000) {
    ++seconds;
    micros -= 1'000'000;
  }
  return VOVTimestamp(seconds, static_cast<std::int32_t>(micros * 1000));
}

platform::Date VOVTimestamp::dateValue() const {
  return platform::Date{static_cast<double>(seconds_) + static_cast<double>(nanoseconds_) / 1e9};
}

}  // namespace services
