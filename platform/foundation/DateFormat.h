#pragma once
// Date and time texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// "yyyy-MM-dd HH:mm:ss" in the process time zone (TZ). Times that the
// calendar cannot represent (NaN, infinities, beyond year 9999) give "".
std::string formatLocalDateTime(double secondsSince1970);

// Parses "yyyy-MM-dd'T'HH:mm:ss" followed by a zone: "Z", "+hh:mm" or
// "+hhmm" (or "-"), as receipts carry them, into seconds since 1970.
// Nothing may follow; out-of-range fields (month 13, 30 February, hour 24)
// fail. nullopt when the text does not match.
std::optional<double> parseIso8601DateTime(std::string_view text);

// The proleptic Gregorian calendar in whole days, shared by every reader
// and writer of date texts.
namespace calendar {
// Days from 1970-01-01 to year-month-day (month 1..12).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
// The date of the day `days` after 1970-01-01.
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);
bool isLeapYear(std::int64_t year);
// Days in month 1..12 of the year.
unsigned daysInMonth(std::int64_t year, unsigned month);
}  // namespace calendar

}  // namespace platform
