#include "platform/foundation/DateFormat.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform {

std::string formatLocalDateTime(double secondsSince1970) {
  if (!std::isfinite(secondsSince1970)) return {};
  double whole = std::floor(secondsSince1970);
  // Year 1 to year 9999, the years the four-digit pattern can show.
  if (whole < -62135596800.0 || whole > 253402300799.0 + 14 * 3600) return {};
  std::time_t t = static_cast<std::time_t>(whole);
  // Pick up the current TZ: localtime_r alone may keep an earlier one.
  tzset();
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  long year = tm.tm_year + 1900L;
  if (year < 1 || year > 9999) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04ld-%02d-%02d %02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace platform
