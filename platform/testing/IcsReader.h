#pragma once
// What another calendar application reads from an iCalendar file: the
// file is read by Debian's python3-icalendar in a separate process, never
// by our own codec. One line per VTIMEZONE and per VEVENT, in file order:
//
//   VTIMEZONE <TZID>
//   <UID> | <SUMMARY> | start <time> | end <time> [| recurrence-id <time>]
//        [| rrule <RRULE> | <first occurrences>] [| exdate <time>,...]
//
// A time is "<UTC instant>Z <local HH:MM> <zone>" for a zoned time,
// "<UTC instant>Z UTC" for a UTC one, "<date> date" for a date. The first
// `occurrences` occurrences of a rule are expanded in its start's zone
// (by wall time, as calendar applications do) and listed as UTC instants
// with their local time. When the reader cannot run or cannot read the
// file, the text starts with "error:".

#include <filesystem>
#include <string>

namespace platform::testing {

std::string readIcsIndependently(const std::filesystem::path& file, int occurrences = 0);

// Sets TZ (and tzset) for its lifetime; restores what was set before.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_ = false;
  std::string previous_;
};

}  // namespace platform::testing
