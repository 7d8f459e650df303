#pragma once
// One calendar as an iCalendar text: a VCALENDAR holding, per series, the
// master VEVENT (RRULE, EXDATE) and one VEVENT per changed occurrence
// (RECURRENCE-ID), in the form other calendar applications read.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eventkit/EventTypes.h"
#include "platform/foundation/Error.h"

namespace platform::eventkit {

struct Series {
  Event master;
  std::vector<double> exceptionDates;  // occurrences removed from the series
  std::map<double, Event> overrides;   // changed occurrences, by their series start
};

// The device's zone by its zone database name (TZ, else /etc/localtime),
// when libical knows it and it is not UTC itself.
std::optional<std::string> deviceTimeZone();

// Times are written in the event's zone (TZID and the zone's VTIMEZONE); an
// all-day event that runs from local midnight to local midnight is written
// with dates.
std::string writeIcs(const Calendar& calendar, const std::vector<Series>& series);

// The series of an iCalendar text, each event given `calendarIdentifier`.
// An error when the text is not an iCalendar object, is not UTF-8, or holds
// an event with a property that cannot be read (written back, it would lose
// that property or change the event's meaning).
Result<std::vector<Series>> readIcs(std::string_view text, const std::string& calendarIdentifier);

// The starts of the occurrences of a recurring master from `from` (less
// than `from` by the event's length, so that an occurrence that began
// earlier and still lasts is included) up to before `to`, at most `limit`
// of them; `truncated` tells whether the limit cut the list.
std::vector<double> occurrenceStarts(const Event& master, double from, double to, std::size_t limit, bool& truncated);

}  // namespace platform::eventkit
