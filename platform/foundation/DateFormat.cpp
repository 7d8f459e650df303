/*
 * Formats a time as local date and time text, parses ISO 8601 text into seconds since 1970, and
 * supplies the calendar arithmetic for whole days. Formatting relies on the C library for the time
 * zone, while parsing checks every field and then counts days with the calendar functions, so its
 * result does not depend on TZ.
 */
#include "platform/foundation/DateFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace platform {

std::string formatLocalDateTime(double secondsSince1970) {
  if (!std::isfinite(secondsSince1970)) return {};
  // Rounds down, also before 1970: -0.5 belongs to second -1, where a plain cast would give 0.
  double whole = std::floor(secondsSince1970);
  // Year 1 to year 9999, the years the four-digit pattern can show.
  if (whole < -62135596800.0 || whole > 253402300799.0 + 14 * 3600) return {};
  std::time_t t = static_cast<std::time_t>(whole);
  // Pick up the current TZ: localtime_r alone may keep an earlier one.
  tzset();
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  long year = tm.tm_year + 1900L;
  // The zone offset can move the local year past either end, so the year is checked again.
  if (year < 1 || year > 9999) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04ld-%02d-%02d %02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace calendar {

// Counts years from March, which puts the leap day last, in eras of 400 years or 146097 days.
// 1970-01-01 becomes year 1969, era 4, year 369 of the era, day 306: 584388 + 135080 - 719468 = 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first: year -1 falls in era -1,
  // as year 399 of it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on an era's final day:
  // 146096 gives 145999 / 365 = 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
  // civil year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table unchecked, so callers must pass 1 to 12.
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace calendar

namespace {

// Reads exactly `count` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<double> parseIso8601DateTime(std::string_view text) {
  // yyyy-MM-ddTHH:mm:ss is 19 characters.
  if (text.size() < 20) return std::nullopt;
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  // Must come before daysInMonth, which relies on a valid month.
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  const auto monthDays = static_cast<int>(calendar::daysInMonth(*year, static_cast<unsigned>(*month)));
  if (*day > monthDays || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::string_view zone = text.substr(19);
  int offsetMinutes = 0;
  if (zone != "Z") {
    if (zone.size() != 5 && zone.size() != 6) return std::nullopt;
    if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
    auto zh = digits(zone, 1, 2);
    std::size_t minutePos = zone.size() == 6 ? 4 : 3;
    if (zone.size() == 6 && zone[3] != ':') return std::nullopt;
    auto zm = digits(zone, minutePos, 2);
    if (!zh || !zm || *zh > 23 || *zm > 59) return std::nullopt;
    offsetMinutes = (*zh * 60 + *zm) * (zone[0] == '-' ? -1 : 1);
  }
  std::int64_t days = calendar::daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // Local time minus its offset is UTC: 01:00:00+01:00 on 1970-01-01 gives 3600 - 3600 = 0.
  std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offsetMinutes * 60;
  return static_cast<double>(seconds);
}

}  // namespace platform
