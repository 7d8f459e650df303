/*
 * Runs an event store and its iCalendar codec against real text and files, and checks each result
 * by more than one route. The store tests save, move or remove events in a temporary folder, then
 * open the folder again and compare what the store lists, what the file holds and what a second
 * reader makes of it. saveEvent writes the identifier and the zone back into the event it is
 * given, so later comparisons start from that event. A derived fixture repeats this under New York
 * time. The codec tests leave the store out and require that text once read is equal after being
 * written and read again.
 */
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/eventkit/EventStore.h"
#include "platform/foundation/Files.h"
#include "platform/testing/IcsReader.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"

using namespace platform::eventkit;

namespace {

constexpr double kDay = 86400;
constexpr double kMonday = 1767571200;  // 2026-01-05 00:00:00 UTC, a Monday

// Each test gets its own folder and clock. Within one test the folder is shared by every store
// opened, so loops over cases have to clear what an earlier round left behind.
class EventStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return sandbox_.path() / "Calendars"; }
  // Opens the same folder with the same clock on each call, which is how a test plays a restart:
  // save through one store, then look through another.
  std::shared_ptr<EventStore> open() { return EventStore::open(folder(), clock_); }
  // An unsaved series without an end: Mondays from 09:00 to 09:30 UTC, beginning at kMonday +
  // 32400. It has no identifier until saveEvent gives it one. Tests change its rule before saving
  // when they need another frequency or an end.
  Event weekly(const std::string& calendar) {
    Event e;
    e.calendarIdentifier = calendar;
    e.title = "Standup";
    e.startDate = kMonday + 9 * 3600;
    e.endDate = e.startDate + 1800;
    e.rule = RecurrenceRule{Frequency::Weekly, 1, std::nullopt, 0};
    return e;
  }
  // Gives starts as seconds after kMonday, so that expected values stay short: the occurrence one
  // week on is 7 * 86400 + 32400 = 637200.
  std::vector<double> starts(const EventStore& store, double from, double to) {
    std::vector<double> out;
    for (const auto& e : store.events(from, to)) out.push_back(e.startDate - kMonday);
    return out;
  }

  platform::testing::TempSandbox sandbox_;
  // The clock stands at 2025-12-29 09:20 UTC, a week before kMonday, and is shared by all stores
  // of a test, so a reopened store sees the same time.
  std::shared_ptr<platform::dispatch::FakeClock> clock_ = std::make_shared<platform::dispatch::FakeClock>(1767000000);
};

TEST_F(EventStoreTest, AnEventSurvivesARestartAndItsFileIsPlainICalendar) {
  std::string id, calendarId;
  Event saved;
  {
    auto store = open();
    auto calendar = store->defaultCalendarForNewEvents();
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->title, "Calendar");
    calendarId = calendar->identifier;
    saved.calendarIdentifier = calendarId;
    // Holds the characters iCalendar text must escape (comma, semicolon, backslash) next to quotes
    // and a non-ASCII letter. A missed escape would cut or alter the title on the way back.
    saved.title = "Dentist, \"Dr. Ó'Brien\"; 50% \\ off";
    saved.location = "Main St. 1";
    saved.notes = "line one\nline two";
    saved.url = "https://example.org/a?b=c";
    saved.startDate = kMonday + 3600;
    saved.endDate = kMonday + 7200;
    // The last two offsets are beyond 32 bits: -(2^31 - 1) * 60 and 2^31 * 60 seconds. They test
    // the limit at both ends, while -900 and 0 have to come through untouched.
    saved.alarmOffsets = {-900, 0, -128849018820, 128849018880};
    saved.rule = RecurrenceRule{Frequency::Monthly, 2, kMonday + 400 * kDay, 0};
    saved.attendees = std::vector<Attendee>{{"Ann", "mailto:ann@example.org", 3, 1, 1}};
    // The event is new, so even with ThisEvent its whole series is stored; the span matters only
    // for an occurrence of a series that exists.
    ASSERT_TRUE(store->saveEvent(saved, Span::ThisEvent));
    id = saved.identifier;
    EXPECT_FALSE(id.empty());
  }
  auto store = open();
  auto found = store->eventWithIdentifier(id);
  ASSERT_TRUE(found);
  Event expected = saved;
  // The limits show in `saved` itself: saveEvent changes the caller's event to what was stored.
  // The lower limit is -2147483647, one above the smallest 32-bit integer, so both ends are
  // symmetric.
  EXPECT_EQ(saved.alarmOffsets, (std::vector<std::int64_t>{-900, 0, -2147483647, 2147483647}));
  expected.occurrenceDate = saved.startDate;  // the first occurrence of the series
  EXPECT_EQ(*found, expected);

  // libical alone reads the same event from the file.
  auto text = platform::readFile(store->fileForCalendar(calendarId));
  ASSERT_TRUE(text);
  // The parsed tree belongs to the test. `event` and the strings taken from it point into the
  // tree, so they are used only before icalcomponent_free(root).
  icalcomponent* root = icalparser_parse_string(text->c_str());
  ASSERT_TRUE(root);
  icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
  ASSERT_TRUE(event);
  EXPECT_EQ(std::string(icalcomponent_get_uid(event)), id);
  EXPECT_EQ(std::string(icalcomponent_get_summary(event)), *saved.title);
  EXPECT_EQ(std::string(icalcomponent_get_description(event)), *saved.notes);
  EXPECT_EQ(icaltime_as_timet(icalcomponent_get_dtstart(event)), static_cast<time_t>(saved.startDate));
  // Four alarms for four offsets: the two that were brought into range are written as well, not
  // dropped.
  EXPECT_EQ(icalcomponent_count_components(event, ICAL_VALARM_COMPONENT), 4);
  EXPECT_EQ(icalcomponent_count_properties(event, ICAL_RRULE_PROPERTY), 1);
  icalcomponent_free(root);
}

TEST_F(EventStoreTest, ADamagedFileIsMovedAsideNeverOverwritten) {
  std::string calendarId;
  {
    auto store = open();
    calendarId = store->defaultCalendarForNewEvents()->identifier;
  }
  // The calendar's identifier is also its file name, which is why the first store is opened only
  // to learn it. That store is gone before the file is replaced, so nothing it holds is in play
  // when the next one reads.
  const auto file = folder() / (calendarId + ".ics");
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the folder is opened again.
  std::ofstream(file, std::ios::trunc) << "this is not a calendar";
  // Capture has to begin before open(), because the message is logged while the folder is being
  // read.
  platform::testing::LogCapture log;
  auto store = open();
  EXPECT_TRUE(log.contains("cannot be read; it is moved to"));
  EXPECT_EQ(*platform::readFile(folder() / (calendarId + ".ics.damaged")), "this is not a calendar");
  // 4e9 falls in October 2096, so this window takes in everything from 1970 up to then.
  EXPECT_TRUE(store->events(0, 4e9).empty());

  // A later save writes a new file; the damaged one stays as it was.
  Event e;
  e.calendarIdentifier = calendarId;
  e.startDate = kMonday;
  e.endDate = kMonday + 60;
  ASSERT_TRUE(store->saveEvent(e, Span::ThisEvent));
  EXPECT_EQ(*platform::readFile(folder() / (calendarId + ".ics.damaged")), "this is not a calendar");
  // Read by a store opened afresh, so the count of one comes from the new file, not from the
  // memory of the store that saved the event.
  EXPECT_EQ(open()->events(0, 4e9).size(), 1u);
}

// Under a zone with daylight-saving time: New York moves its clocks on
// 2026-03-08.
constexpr double kNewYorkMonday9 = 1772460000;    // 2026-03-02 09:00 EST (14:00 UTC)
constexpr double kNewYorkMarch10 = 1773115200;    // 2026-03-10 00:00 EDT
constexpr double kNewYorkFeb23 = 1771822800;      // 2026-02-23 00:00 EST, a Monday
constexpr double kHour = 3600;

// Has the tests' stores opened under New York time, where a local time of day and a UTC time part
// company in March.
class NewYorkEventStoreTest : public EventStoreTest {
 protected:
  // Built after the base's folder and clock and before the test body, so the zone is in force at
  // the first open().
  platform::testing::ScopedTimeZone zone_{"America/New_York"};
};

TEST_F(NewYorkEventStoreTest, AWeeklySeriesKeepsItsLocalTimeAcrossTheChange) {
  std::string id, calendarId;
  {
    auto store = open();
    calendarId = store->defaultCalendarForNewEvents()->identifier;
    Event e;
    e.calendarIdentifier = calendarId;
    e.title = "Standup";
    e.startDate = kNewYorkMonday9;
    e.endDate = kNewYorkMonday9 + 1800;
    e.rule = RecurrenceRule{Frequency::Weekly, 1, std::nullopt, 0};
    ASSERT_TRUE(store->saveEvent(e, Span::ThisEvent));
    id = e.identifier;
    // The caller set no zone; saveEvent filled in the device's. Without it the series could not
    // follow local time through the clock change.
    EXPECT_EQ(e.timeZone, std::optional<std::string>("America/New_York"));
    // One occurrence after the change moves to 10:00 local.
    auto third = store->events(kNewYorkMonday9 + 14 * kDay - 2 * kHour, kNewYorkMonday9 + 15 * kDay);
    ASSERT_EQ(third.size(), 1u);
    // Only the start and end move. The occurrence still carries its place in the series, 13:00 UTC
    // on March 16, and this is how the store knows which one to change. With one hour added it
    // starts at 14:00 UTC, 10:00 local.
    third[0].startDate += kHour;
    third[0].endDate += kHour;
    ASSERT_TRUE(store->saveEvent(third[0], Span::ThisEvent));
  }
  // 09:00 local each week: 14:00 UTC before the change, 13:00 UTC after.
  auto store = open();
  std::vector<double> starts;
  for (const auto& e : store->events(kNewYorkMonday9, kNewYorkMonday9 + 22 * kDay)) starts.push_back(e.startDate);
  // A week that crosses the change is an hour short in UTC: 7 days - 1 hour, then 21 days - 1
  // hour. The third would be 14 days - 1 hour, and the hour it was moved by makes that exactly 14
  // days.
  EXPECT_EQ(starts, (std::vector<double>{kNewYorkMonday9, kNewYorkMonday9 + 7 * kDay - kHour,
                                         kNewYorkMonday9 + 14 * kDay, kNewYorkMonday9 + 21 * kDay - kHour}));

  // Another reader of the file sees the same: a zoned start with its
  // VTIMEZONE, occurrences at 09:00 local, the changed one by its local time.
  EXPECT_EQ(platform::testing::readIcsIndependently(store->fileForCalendar(calendarId), 4),
            "VTIMEZONE America/New_York\n" + id +
                " | Standup | start 2026-03-02T14:00:00Z 09:00 America/New_York"
                " | end 2026-03-02T14:30:00Z 09:30 America/New_York | rrule FREQ=WEEKLY"
                " | 2026-03-02T14:00:00Z 09:00 America/New_York,2026-03-09T13:00:00Z 09:00 America/New_York,"
                "2026-03-16T13:00:00Z 09:00 America/New_York,2026-03-23T13:00:00Z 09:00 America/New_York\n" +
                id +
                " | Standup | start 2026-03-16T14:00:00Z 10:00 America/New_York"
                " | end 2026-03-16T14:30:00Z 10:30 America/New_York"
                " | recurrence-id 2026-03-16T13:00:00Z 09:00 America/New_York\n");
}

// A series stored with UTC times has no zone to follow, so it stays at 14:00 UTC through March 8
// although the device is in New York.
TEST_F(NewYorkEventStoreTest, EventsKeptInUtcBeforeKeepTheirTimes) {
  std::string calendarId;
  {
    auto store = open();
    calendarId = store->defaultCalendarForNewEvents()->identifier;
  }
  const std::string file =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ruvado//Calendar//EN\r\nBEGIN:VEVENT\r\nUID:old-1\r\n"
      "DTSTAMP:20260101T000000Z\r\nDTSTART:20260302T140000Z\r\nDTEND:20260302T143000Z\r\nSUMMARY:Old\r\n"
      "RRULE:FREQ=WEEKLY;INTERVAL=1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // Written while no store is open, under the default calendar's file name, so the next open()
  // reads it as that calendar's contents.
  ASSERT_TRUE(platform::writeFileAtomically(folder() / (calendarId + ".ics"), file));
  auto store = open();
  std::vector<double> starts;
  for (const auto& e : store->events(kNewYorkMonday9, kNewYorkMonday9 + 15 * kDay)) {
    starts.push_back(e.startDate);
    EXPECT_EQ(e.timeZone, std::nullopt);
  }
  // Steps of exactly 7 days, unlike the zoned series, whose second start comes an hour sooner.
  EXPECT_EQ(starts, (std::vector<double>{kNewYorkMonday9, kNewYorkMonday9 + 7 * kDay, kNewYorkMonday9 + 14 * kDay}));
  // Rewritten, it stays as it was.
  auto old = store->eventWithIdentifier("old-1");
  ASSERT_TRUE(old);
  old->title = "Old, renamed";
  // eventWithIdentifier gives the first occurrence, so FutureEvents from there covers the whole
  // series. The master is changed in place: one event under the same UID, still in UTC, with no
  // VTIMEZONE added on a device that has a zone.
  ASSERT_TRUE(store->saveEvent(*old, Span::FutureEvents));
  EXPECT_EQ(platform::testing::readIcsIndependently(store->fileForCalendar(calendarId), 2),
            "old-1 | Old, renamed | start 2026-03-02T14:00:00Z UTC | end 2026-03-02T14:30:00Z UTC"
            " | rrule FREQ=WEEKLY | 2026-03-02T14:00:00Z UTC,2026-03-09T14:00:00Z UTC\n");
}

// An all-day event is written with dates only if both its ends fall on local midnights; otherwise
// it keeps its times plus a flag, since dates alone could not give them back.
TEST_F(NewYorkEventStoreTest, WholeDaysAreWrittenAsDates) {
  auto store = open();
  const std::string calendarId = store->defaultCalendarForNewEvents()->identifier;
  struct Case {
    const char* title;
    double start, end;
    std::optional<RecurrenceRule> rule;
  };
  // An all-day end is the last second that counts, while a DTEND date in iCalendar names the day
  // after. March 10 + 1 day - 1 second is 23:59:59 on March 10 and is written as 2026-03-11.
  const Case cases[] = {
      {"One day", kNewYorkMarch10, kNewYorkMarch10 + kDay - 1, std::nullopt},
      // Across the change the local days are 23 hours long.
      {"Weekly days", kNewYorkFeb23, kNewYorkFeb23 + 2 * kDay - 1, RecurrenceRule{Frequency::Weekly, 1, std::nullopt, 0}},
      // Not from midnight to midnight: kept as times with the private flag.
      {"Noon to noon", kNewYorkMarch10 + 12 * kHour, kNewYorkMarch10 + 36 * kHour - 1, std::nullopt},
      // No length at all: the end one second before the start.
      {"Empty", kNewYorkMarch10, kNewYorkMarch10 - 1, std::nullopt},
  };
  std::vector<Event> saved;
  for (const auto& c : cases) {
    Event e;
    e.calendarIdentifier = calendarId;
    e.title = c.title;
    e.startDate = c.start;
    e.endDate = c.end;
    e.allDay = true;
    e.rule = c.rule;
    ASSERT_TRUE(store->saveEvent(e, Span::ThisEvent));
    // Kept after saveEvent has filled in the identifier and zone, so it can be compared whole with
    // what a later store reads.
    saved.push_back(e);
  }
  // Leave the second week of the weekly days out.
  auto second = store->events(kNewYorkFeb23 + 7 * kDay, kNewYorkFeb23 + 8 * kDay);
  ASSERT_EQ(second.size(), 1u);
  ASSERT_TRUE(store->removeEvent(second[0], Span::ThisEvent));

  auto again = open();
  for (const auto& e : saved) {
    auto found = again->eventWithIdentifier(e.identifier);
    ASSERT_TRUE(found);
    Event expected = e;
    // A recurring event comes back as its first occurrence and so has an occurrenceDate; the
    // events that do not repeat are compared just as they were saved.
    if (e.rule) expected.occurrenceDate = e.startDate;
    EXPECT_EQ(*found, expected) << *e.title;
  }
  std::vector<double> weekly;
  // 21 days of 24 hours from midnight EST end at 01:00 EDT on March 16. The occurrence at midnight
  // that day, 21 days - 1 hour after the first, is therefore still inside.
  for (const auto& e : again->events(kNewYorkFeb23, kNewYorkFeb23 + 21 * kDay))
    if (e.title == std::optional<std::string>("Weekly days")) weekly.push_back(e.startDate);
  EXPECT_EQ(weekly, (std::vector<double>{kNewYorkFeb23, kNewYorkFeb23 + 14 * kDay - kHour, kNewYorkFeb23 + 21 * kDay - kHour}));

  // The removed March 2 is among the three dates listed from the rule and again as an exdate: the
  // rule itself is unchanged, and a reader has to take the date out.
  const std::string text = platform::testing::readIcsIndependently(again->fileForCalendar(calendarId), 3);
  EXPECT_EQ(text, "VTIMEZONE America/New_York\n" + saved[0].identifier +
                      " | One day | start 2026-03-10 date | end 2026-03-11 date\n" + saved[1].identifier +
                      " | Weekly days | start 2026-02-23 date | end 2026-02-25 date | rrule FREQ=WEEKLY"
                      " | 2026-02-23 date,2026-03-02 date,2026-03-09 date | exdate 2026-03-02 date\n" +
                      saved[2].identifier +
                      " | Noon to noon | start 2026-03-10T16:00:00Z 12:00 America/New_York"
                      " | end 2026-03-11T15:59:59Z 11:59 America/New_York\n" +
                      saved[3].identifier +
                      " | Empty | start 2026-03-10T04:00:00Z 00:00 America/New_York"
                      " | end 2026-03-10T03:59:59Z 23:59 America/New_York\n");
  auto raw = platform::readFile(again->fileForCalendar(calendarId));
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->find("DTSTART;VALUE=DATE:20260310\r\n"), std::string::npos);
  // Only the two that are no whole days carry the private flag.
  std::size_t flags = 0;
  // The step past each match keeps find from returning the same place forever; the loop ends at
  // npos.
  for (std::size_t at = 0; (at = raw->find("X-RUVADO-ALL-DAY:TRUE", at)) != std::string::npos; ++at) ++flags;
  EXPECT_EQ(flags, 2u);
}

// A file damaged outside: read back and written again, an event would lose
// a property or turn into two. The file is moved aside whole instead.
TEST_F(EventStoreTest, AFileWithAnUnreadablePropertyIsMovedAsideNotRewritten) {
  // A readable weekly series, left open so that a case can put more in before `tail` closes the
  // calendar.
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VEVENT\r\nUID:s-1\r\n"
                           "DTSTAMP:20260101T000000Z\r\nDTSTART:20260105T090000Z\r\nDTEND:20260105T100000Z\r\n"
                           "SUMMARY:Series\r\nRRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\n";
  const std::string tail = "END:VCALENDAR\r\n";
  // The first case shows why an unreadable property cannot just be skipped. Its event has the UID
  // of the series in `head`; without a RECURRENCE-ID nothing would tie it to January 12, and it
  // would stand as a second event of its own.
  const std::pair<const char*, std::string> cases[] = {
      {"unreadable RECURRENCE-ID",
       head + "BEGIN:VEVENT\r\nUID:s-1\r\nRECURRENCE-ID:2026-01-12 09:00\r\nDTSTART:20260112T110000Z\r\n"
              "DTEND:20260112T120000Z\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n" + tail},
      {"unreadable DTEND",
       head + "BEGIN:VEVENT\r\nUID:o-1\r\nDTSTART:20260110T090000Z\r\nDTEND:tomorrow\r\nSUMMARY:One\r\n"
              "END:VEVENT\r\n" + tail},
      {"unreadable DTSTART",
       head + "BEGIN:VEVENT\r\nUID:o-2\r\nDTSTART:next week\r\nSUMMARY:Two\r\nEND:VEVENT\r\n" + tail},
      {"no DTSTART", head + "BEGIN:VEVENT\r\nUID:o-3\r\nSUMMARY:Three\r\nEND:VEVENT\r\n" + tail},
      {"unreadable EXDATE", head.substr(0, head.size() - 11) + "EXDATE:soon\r\nEND:VEVENT\r\n" + tail},
      {"invalid UTF-8", head + "BEGIN:VEVENT\r\nUID:o-4\r\nDTSTART:20260110T090000Z\r\nSUMMARY:caf\xE9\r\n"
                               "END:VEVENT\r\n" + tail},
      // Dates libical reads as other dates, and would write as those.
      {"a start on the 38th of the 24th month",
       head + "BEGIN:VEVENT\r\nUID:o-5\r\nDTSTART:40522438T100000Z\r\nSUMMARY:Five\r\nEND:VEVENT\r\n" + tail},
      {"a rule ending on no date",
       head + "BEGIN:VEVENT\r\nUID:o-6\r\nDTSTART:20260110T090000Z\r\nRRULE:FREQ=DAILY;UNTIL=13825885T000000Z\r\n"
              "SUMMARY:Six\r\nEND:VEVENT\r\n" + tail},
      {"an EXDATE at hour 25", head.substr(0, head.size() - 11) + "EXDATE:20260112T250000Z\r\nEND:VEVENT\r\n" + tail},
  };
  for (const auto& [name, damaged] : cases) {
    SCOPED_TRACE(name);
    // All cases run in one fixture. Without this, a .damaged file from the case before could
    // satisfy the checks of this one.
    std::filesystem::remove_all(folder());
    std::string calendarId;
    {
      auto store = open();
      calendarId = store->defaultCalendarForNewEvents()->identifier;
    }
    const auto file = folder() / (calendarId + ".ics");
    ASSERT_TRUE(platform::writeFileAtomically(file, damaged));
    platform::testing::LogCapture log;
    auto store = open();
    EXPECT_TRUE(log.contains("cannot be read; it is moved to"));
    // Compared byte for byte, so the copy moved aside is what was there before, invalid bytes
    // included. A missing file reads as "(none)" and fails the comparison instead of ending the
    // test.
    EXPECT_EQ(platform::readFile(folder() / (calendarId + ".ics.damaged")).valueOr("(none)"), damaged);
    // The series in `head` is readable, yet it is not listed either: one bad event sets the whole
    // file aside, so no later save can write back only a part of it.
    EXPECT_TRUE(store->events(0, 4e9).empty());
    Event e;
    e.calendarIdentifier = calendarId;
    e.identifier.clear();
    e.title = "New";
    e.startDate = kMonday;
    e.endDate = kMonday + 60;
    ASSERT_TRUE(store->saveEvent(e, Span::ThisEvent));
    EXPECT_EQ(platform::readFile(folder() / (calendarId + ".ics.damaged")).valueOr("(none)"), damaged);
    // The new file holds the new event alone; nothing from the damaged one is carried over.
    EXPECT_EQ(platform::testing::readIcsIndependently(file),
              e.identifier + " | New | start 2026-01-05T00:00:00Z UTC | end 2026-01-05T00:01:00Z UTC\n");
  }
}

TEST_F(EventStoreTest, CalendarsAndAccessAreKeptInTheIndex) {
  std::string id;
  {
    auto store = open();
    // An empty identifier asks for a new calendar. The one given out is in the returned value, not
    // in the argument, which is a temporary here.
    auto saved = store->saveCalendar(Calendar{"", "Work", kCalendarTypeLocal, "#ff8000", "local"});
    ASSERT_TRUE(saved);
    id = saved->identifier;
    store->setAccessDenied(true);
  }
  auto store = open();
  // Two, because a default calendar exists beside the saved one. It comes first, so "Work" is at
  // index 1.
  ASSERT_EQ(store->calendars().size(), 2u);
  EXPECT_EQ(store->calendars()[1], (Calendar{id, "Work", kCalendarTypeLocal, "#ff8000", "local"}));
  EXPECT_TRUE(store->accessDenied());
  ASSERT_TRUE(store->removeCalendar(id));
  EXPECT_FALSE(std::filesystem::exists(folder() / (id + ".ics")));
  // The file is gone and so is the index entry: a store opened afresh does not bring the calendar
  // back.
  EXPECT_EQ(open()->calendars().size(), 1u);
}

// Each row acts on one of five weekly occurrences. Moving future events from week 2 by a day
// leaves 0 and 7 and turns 14, 21, 28 into 15, 22, 29; with ThisEvent only the chosen one changes.
TEST_F(EventStoreTest, SpansOnAWeeklySeries) {
  struct Row {
    const char* name;
    Span span;
    int week;  // the occurrence acted on
    bool remove;
    std::vector<double> expected;  // starts after the change, days from Monday + 9h
  } rows[] = {
      {"remove this event", Span::ThisEvent, 1, true, {0, 14, 21, 28}},
      {"remove future events", Span::FutureEvents, 2, true, {0, 7}},
      {"remove future events from the first", Span::FutureEvents, 0, true, {}},
      {"move this event a day later", Span::ThisEvent, 1, false, {0, 8, 14, 21, 28}},
      {"move future events a day later", Span::FutureEvents, 2, false, {0, 7, 15, 22, 29}},
  };
  for (const auto& row : rows) {
    auto store = open();
    auto calendar = store->defaultCalendarForNewEvents()->identifier;
    // Clears what the row before left in the shared folder. A series is listed once per
    // occurrence, but the first one removes it whole, so the later ones find no event and are
    // skipped.
    for (const auto& e : store->events(0, 4e9)) {
      if (auto whole = store->eventWithIdentifier(e.identifier)) {
        ASSERT_TRUE(store->removeEvent(*whole, Span::FutureEvents));
      }
    }
    Event series = weekly(calendar);
    ASSERT_TRUE(store->saveEvent(series, Span::ThisEvent));
    // 35 days hold the starts at days 0, 7, 14, 21 and 28; the next, on day 35 at 09:00, lies past
    // the end.
    auto occurrences = store->events(kMonday, kMonday + 35 * kDay);
    ASSERT_EQ(occurrences.size(), 5u) << row.name;
    Event target = occurrences[static_cast<std::size_t>(row.week)];
    if (row.remove) {
      ASSERT_TRUE(store->removeEvent(target, row.span)) << row.name;
    } else {
      target.startDate += kDay;
      target.endDate += kDay;
      ASSERT_TRUE(store->saveEvent(target, row.span)) << row.name;
    }
    auto reopened = open();
    // The store that made the change and one opened afterwards have to agree, so a change made
    // only in memory, or only in the file, is caught.
    for (auto* s : {store.get(), reopened.get()}) {
      std::vector<double> expected;
      for (double d : row.expected) expected.push_back(d * kDay + 9 * 3600);
      EXPECT_EQ(starts(*s, kMonday, kMonday + 35 * kDay), expected) << row.name;
    }
  }
}

// An event is listed if it starts before `to` and ends after `from`. This one lasts from 3600 to
// 7200: a window from 7199 catches its last second, one from 7200 finds it already over.
TEST_F(EventStoreTest, WindowsMatchByOverlap) {
  auto store = open();
  Event e;
  e.calendarIdentifier = store->defaultCalendarForNewEvents()->identifier;
  e.startDate = kMonday + 3600;
  e.endDate = kMonday + 7200;
  ASSERT_TRUE(store->saveEvent(e, Span::ThisEvent));
  struct Row {
    double from, to;
    std::size_t count;
  } rows[] = {{kMonday, kMonday + 1800, 0},        {kMonday, kMonday + 3601, 1}, {kMonday + 5000, kMonday + 6000, 1},
              {kMonday + 7199, kMonday + 9000, 1}, {kMonday + 7200, kMonday + 9000, 0}};
  for (const auto& row : rows) EXPECT_EQ(store->events(row.from, row.to).size(), row.count) << row.from - kMonday;
}

// A series without an end would fill a window of two thousand years, so the listing stops at a
// horizon and logs that it did.
TEST_F(EventStoreTest, AnOpenEndedDailySeriesIsListedUpToAHorizon) {
  auto store = open();
  Event e = weekly(store->defaultCalendarForNewEvents()->identifier);
  e.rule->frequency = Frequency::Daily;
  ASSERT_TRUE(store->saveEvent(e, Span::ThisEvent));
  platform::testing::LogCapture log;
  auto all = store->events(kMonday, 64092211200.0);  // 4001-01-01
  // The bounds allow four years of daily occurrences: at least 4 * 365 = 1460 and at most 4 * 366
  // + 1 = 1465, whatever the leap years.
  EXPECT_LE(all.size(), 4u * 366u + 1u);
  EXPECT_GE(all.size(), 4u * 365u);
  EXPECT_EQ(log.count("are listed up to"), 1u);
  // A series that ends inside the window is not reported as cut.
  log.clear();
  Event ending = weekly(e.calendarIdentifier);
  ending.rule->until = kMonday + 30 * kDay;
  ASSERT_TRUE(store->saveEvent(ending, Span::ThisEvent));
  // Called for its log message alone. The new series ended on day 30, before this window, so the
  // one event reported is the daily series saved earlier.
  store->events(kMonday + 40 * kDay, 64092211200.0);
  EXPECT_TRUE(log.contains("EventStore: the occurrences of 1 recurring event(s), \"Standup\" first, are listed up to"));
  // A window far after the start is listed too, without walking from the start.
  EXPECT_EQ(store->events(kMonday + 20000 * kDay, kMonday + 20007 * kDay).size(), 7u);
}

}  // namespace

namespace {

// Every cut of a calendar file, and a few damaged ones, read without a
// crash: as a calendar (perhaps with fewer events) or as an error.
TEST(IcsCodecTest, TruncatedAndDamagedFilesNeverCrashTheReader) {
  Event e;
  e.identifier = "uid-1";
  e.title = "Weekly, with \"quotes\"; and, commas";
  e.startDate = kMonday;
  e.endDate = kMonday + 3600;
  e.alarmOffsets = {-600};
  e.rule = RecurrenceRule{Frequency::Weekly, 2, kMonday + 90 * kDay, 0};
  e.attendees = std::vector<Attendee>{{"Ann", "mailto:ann@example.org", 2, 1, 1}};
  // A changed occurrence is a copy of the master, identifier included, and has no rule of its own.
  // The shared identifier is what joins the two again in one Series on reading.
  Event changed = e;
  changed.startDate += 7200;
  changed.rule.reset();
  // The rule runs every second week, so day 14 (removed) and day 28 (changed) are both real
  // occurrences of the series.
  const std::string text =
      writeIcs(Calendar{"c", "C", 0, std::nullopt, "local"}, {Series{e, {kMonday + 14 * kDay}, {{kMonday + 28 * kDay, changed}}}});
  auto whole = readIcs(text, "c");
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ(whole->front().exceptionDates, (std::vector<double>{kMonday + 14 * kDay}));
  EXPECT_EQ(whole->front().overrides.size(), 1u);
  // Steps of 7 bytes put cuts inside names, values and line ends as well as between them, starting
  // with the empty text. An error is a valid answer; an event without an identifier is not.
  for (std::size_t n = 0; n < text.size(); n += 7) {
    auto cut = readIcs(text.substr(0, n), "c");
    if (!cut) continue;
    for (const auto& s : *cut) EXPECT_FALSE(s.master.identifier.empty());
  }
  const char* damaged[] = {
      "",
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\nDTSTART:garbage\r\nRRULE:FREQ=SECONDLY;INTERVAL=-5\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:y\r\nDTSTART:20260105T000000Z\r\nRRULE:FREQ=DAILY;INTERVAL=0\r\n"
      "RECURRENCE-ID:bad\r\nBEGIN:VALARM\r\nTRIGGER:nonsense\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
      "BEGIN:VEVENT\r\nUID:z\r\nEND:VEVENT\r\n",
  };
  // Either outcome passes. When a text is read, its rule is expanded too, because an odd interval
  // could do its harm there rather than in the parser; the limit of 100 bounds the list.
  for (const char* d : damaged) {
    auto series = readIcs(d, "c");
    if (!series) continue;
    for (const auto& s : *series) {
      bool truncated = false;
      (void)occurrenceStarts(s.master, kMonday, kMonday + 30 * kDay, 100, truncated);
    }
  }
}

// A carriage return inside a line (in a file read, or in a page's text)
// reads and writes as the line break it stands for: a written file reads
// back as the same events, never as another identifier or title.
TEST(IcsCodecTest, CarriageReturnsInsideValuesReadBackAsTheSameEvents) {
  const std::string file =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a@x\rb\r\nDTSTART:20261219T100000Z\r\n"
      "DTEND:20261219T110000Z\r\nSUMMARY:one\rtwo\r\nLOCATION:here\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  auto first = readIcs(file, "c");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().master.identifier, "a@x\nb");
  EXPECT_EQ(first->front().master.title, std::optional<std::string>("one\ntwo"));
  // The line after the broken title is intact, so the carriage return did not shift where the next
  // property begins.
  EXPECT_EQ(first->front().master.location, std::optional<std::string>("here"));
  const Calendar calendar{"c", "C", 0, std::nullopt, "local"};
  auto again = readIcs(writeIcs(calendar, *first), "c");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_TRUE(again->front().master == first->front().master);
  EXPECT_EQ(again->front().exceptionDates, first->front().exceptionDates);
  EXPECT_TRUE(again->front().overrides == first->front().overrides);

  // The page's own text with carriage returns, alone and before line feeds.
  Event e;
  e.identifier = "uid-cr";
  // A lone carriage return and a CR LF pair each become one line feed, so "a\rb\r\nc" has two
  // breaks, not three.
  e.title = "a\rb\r\nc";
  e.notes = "\r";
  e.startDate = kMonday;
  e.endDate = kMonday + 3600;
  auto written = readIcs(writeIcs(calendar, {Series{e, {}, {}}}), "c");
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), 1u);
  // Taken from the first reading, since the text given to writeIcs was itself changed. From here
  // on, another round has to change nothing.
  Event expected = written->front().master;
  EXPECT_EQ(expected.identifier, "uid-cr");
  EXPECT_EQ(expected.title, std::optional<std::string>("a\nb\nc"));
  EXPECT_EQ(expected.notes, std::optional<std::string>("\n"));
  auto rewritten = readIcs(writeIcs(calendar, *written), "c");
  ASSERT_TRUE(rewritten);
  ASSERT_EQ(rewritten->size(), 1u);
  EXPECT_TRUE(rewritten->front().master == expected);
}

// No control character but the tab and line ends belongs in an iCalendar
// file: one in a file (written before they were kept out) reads as the space
// it is written back as, and the text a caller gives is written with spaces
// for them, so that it reads back as what was written.
TEST(IcsCodecTest, ControlCharactersReadAndAreWrittenAsSpaces) {
  const std::string event = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:p@x\r\nDTSTART:20261219T100000Z\r\n"
                            "DTEND:20261219T110000Z\r\n";
  const std::string end = "END:VEVENT\r\nEND:VCALENDAR\r\n";
  struct Case {
    std::string line;
    std::optional<std::string> title;
    std::optional<std::string> attendee;
  };
  // The literals are split after a hex escape because it would take in any hex digits that follow,
  // such as the B of "B." or the A of "ARY". In the last case the final \x03 becomes a space at
  // the end of the value and is dropped, which leaves "del x".
  const Case cases[] = {
      {"ATTENDEE;CN=\"Bob,\x1b" "B.\":mailto:bob@example.org\r\n", std::nullopt, "Bob, B."},
      {"SUMMARY:Standup\x0c" "ARY:Moved\r\n", "Standup ARY:Moved", std::nullopt},
      {"SUMMARY:del\x7f" "x\x03\r\n", "del x", std::nullopt},
  };
  const Calendar plain{"c", "C", 0, std::nullopt, "local"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto read = readIcs(event + c.line + end, "c");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().master.title, c.title);
    EXPECT_EQ(read->front().master.attendees ? read->front().master.attendees->front().name : std::nullopt, c.attendee);
    auto again = readIcs(writeIcs(plain, *read), "c");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_TRUE(again->front().master == read->front().master);
  }
  auto first = readIcs(event + "ATTENDEE;CN=\"Bob, B.\":mailto:bob@example.org\r\n" + end, "c");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  const Calendar calendar{"c", "C\x01" "al", 0, std::nullopt, "local"};
  Event e = first->front().master;
  // \x01 becomes a space and the tab after it stays. At the end, \x7f, the space and the tab are
  // all blank and are dropped, so the name reads "A \tB".
  e.attendees->front().name = std::string("A\x01\tB\x7f \t");
  e.title = std::string("T\x1bitle\x0c" "X");
  // The control character becomes a space before the line break and stays there: only blanks at
  // the end of the whole value are dropped, so this reads "a \nb".
  e.notes = std::string("a\x02\r\nb");
  const std::string text = writeIcs(calendar, {Series{e, {}, {}}});
  EXPECT_NE(text.find("X-WR-CALNAME:C al\r\n"), std::string::npos) << text;
  auto written = readIcs(text, "c");
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), 1u);
  Event expected = e;
  expected.attendees->front().name = std::string("A \tB");
  expected.title = std::string("T itle X");
  expected.notes = std::string("a \nb");
  ASSERT_TRUE(written->front().master.attendees);
  // The changed fields are compared one by one first, so a failure names the field; the last check
  // covers the rest of the event.
  EXPECT_EQ(written->front().master.attendees->front().name, expected.attendees->front().name);
  EXPECT_EQ(written->front().master.title, expected.title);
  EXPECT_EQ(written->front().master.notes, expected.notes);
  EXPECT_TRUE(written->front().master == expected);
}

// An unknown escape reads as a space, which the next read would drop at
// the end of the value: the text read is the text that reads back.
TEST(IcsCodecTest, AValueEndingInAnUnknownEscapeReadsAsItReadsBack) {
  const std::string file =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:r@x\\d\r\nDTSTART:20261229T100000Z\r\n"
      "DTEND:20261229T103000Z\r\nSUMMARY:Mov\\d\r\nLOCATION:Room\\d1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  auto first = readIcs(file, "c");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  // "r@x\d" first gives "r@x" and a space. If the space were kept, the next reading would drop it
  // and the event would come back under another identifier. Inside a value, as in "Room 1", the
  // space stays.
  EXPECT_EQ(first->front().master.identifier, "r@x");
  EXPECT_EQ(first->front().master.title, std::optional<std::string>("Mov"));
  EXPECT_EQ(first->front().master.location, std::optional<std::string>("Room 1"));
  auto again = readIcs(writeIcs(Calendar{"c", "C", 0, std::nullopt, "local"}, *first), "c");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_TRUE(again->front().master == first->front().master);
}

}  // namespace

namespace {

// Linux lists one entry under /proc/self/task per running thread, so counting the entries counts
// the threads.
std::size_t threadsOfThisProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Many requests at once, their answers held: one thread answers them in
// turn, off the caller's thread, each with what the store says.
TEST_F(EventStoreTest, AccessRequestsAreAnsweredInTurnOnOneThread) {
  auto store = open();
  // Makes false the expected answer, so each reply can be checked against the store's state.
  store->setAccessDenied(true);
  constexpr int kRequests = 40;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::pair<bool, std::thread::id>> answers;
  // Taken after the store is open, so threads it already runs are not counted as new ones.
  const std::size_t threadsBefore = threadsOfThisProcess();
  for (int i = 0; i < kRequests; ++i) {
    // The callback holds up whichever thread runs it until `released` is set. It refers to locals
    // of the test by reference, so all 40 have to be done before the test returns; the wait for 40
    // answers below sees to that.
    store->requestAccess([&](bool granted) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return released; });
      answers.emplace_back(granted, std::this_thread::get_id());
      changed.notify_all();
    });
  }
  // Give a thread per request the time to start, were there one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t threadsWhileHeld = threadsOfThisProcess();
  {
    std::lock_guard lock(mutex);
    // Set under the mutex: otherwise a callback could find it false, miss the notification and
    // then wait for good.
    released = true;
  }
  changed.notify_all();
  // Held to the end of the test, so `answers` is read under the same lock it is filled under.
  // wait_for lets go of it while waiting, which lets the callbacks go on.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return answers.size() == kRequests; }));
  // One more thread is allowed, for the one that answers if it starts with the first request. A
  // thread for each request would give about 40 more.
  EXPECT_LE(threadsWhileHeld, threadsBefore + 1);
  for (const auto& [granted, thread] : answers) {
    EXPECT_FALSE(granted);
    EXPECT_EQ(thread, answers.front().second);
    EXPECT_NE(thread, std::this_thread::get_id());
  }
}

}  // namespace
