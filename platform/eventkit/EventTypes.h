#pragma once
// The values the calendar store hands out and takes back: calendars, their
// sources, events with their alarms, recurrence and attendees. Times are
// seconds since 1970-01-01T00:00:00Z.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::eventkit {

// Calendar and source type codes.
inline constexpr int kCalendarTypeLocal = 0;
inline constexpr int kSourceTypeLocal = 0;
inline constexpr int kSourceTypeCalDAV = 2;

struct Source {
  std::string identifier;
  std::string title;
  int type = kSourceTypeLocal;
  friend bool operator==(const Source&, const Source&) = default;
};

struct Calendar {
  std::string identifier;  // empty until the calendar is saved
  std::string title;
  int type = kCalendarTypeLocal;
  std::optional<std::string> color;  // "#rrggbb"
  std::string sourceIdentifier;
  friend bool operator==(const Calendar&, const Calendar&) = default;
};

enum class Frequency { Daily = 0, Weekly = 1, Monthly = 2, Yearly = 3 };

struct RecurrenceRule {
  Frequency frequency = Frequency::Daily;
  std::int64_t interval = 1;
  std::optional<double> until;  // the last moment an occurrence may start
  std::int64_t count = 0;       // a number of occurrences; 0 when none
  friend bool operator==(const RecurrenceRule&, const RecurrenceRule&) = default;
};

// Participant codes: status 0-7 (unknown, pending, accepted, declined,
// tentative, delegated, completed, in process), type 0-4 (unknown, person,
// room, resource, group), role 0-4 (unknown, required, optional, chair,
// non participant).
struct Attendee {
  std::optional<std::string> name;
  std::optional<std::string> url;
  int status = 0;
  int type = 0;
  int role = 0;
  friend bool operator==(const Attendee&, const Attendee&) = default;
};

struct Event {
  std::string identifier;  // the series' UID; empty until saved
  std::string calendarIdentifier;
  std::optional<std::string> title;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  double startDate = 0;
  double endDate = 0;
  bool allDay = false;
  double lastModified = 0;
  std::vector<std::int64_t> alarmOffsets;  // seconds relative to the start
  std::optional<RecurrenceRule> rule;
  std::optional<std::vector<Attendee>> attendees;  // none: no attendee list at all
  // For one occurrence of a recurring series: the start it has in the
  // series (its RECURRENCE-ID), which names it when it is saved or removed.
  std::optional<double> occurrenceDate;
  // The zone (a zone database name) the event's times are written in and
  // its occurrences repeat in, so that a series keeps its local time
  // across daylight-saving changes. None: UTC, as events were kept before.
  std::optional<std::string> timeZone;
  friend bool operator==(const Event&, const Event&) = default;
};

// Which occurrences a save or a removal of a recurring event touches.
enum class Span { ThisEvent = 0, FutureEvents = 1 };

}  // namespace platform::eventkit
