// Finding events by text and window, and the dictionaries the page gets.

#include "Plugins/ruvado-plugin-calendar/tests/support/CalendarTestSupport.h"
#include "platform/testing/LogCapture.h"

using namespace calendar_test;

namespace {

// Fills the store directly instead of through the plugin, so a search can be tested on events that
// the create action could not produce, such as ones with attendees. The identifiers are kept in
// writing order for the tests that need them.
class SearchTest : public CalendarTest {
 protected:
  // Events written to the store before the plugin opens it, as a restart would find them.
  void write(std::vector<ek::Event> events) {
    auto s = store();
    calendar_ = s->defaultCalendarForNewEvents()->identifier;
    // Events without a start get one-hour slots from 09:00 on Monday: the first 09:00 to 10:00,
    // the next 10:00 to 11:00. An event with its own start must bring its own end as well, and it
    // uses up no slot.
    double start = kMonday + 9 * 3600;
    for (auto& e : events) {
      e.calendarIdentifier = calendar_;
      if (e.startDate == 0) {
        e.startDate = start;
        e.endDate = start + 3600;
        start += 3600;
      }
      // A failed ASSERT leaves only this helper, not the test that called it, so ids_ may then be
      // shorter than the list of events.
      ASSERT_TRUE(s->saveEvent(e, ek::Span::ThisEvent));
      // Read after the save, because events built by titled() have no identifier until the store
      // has saved them.
      ids_.push_back(e.identifier);
    }
  }
  // Takes search members without the outer braces, for example `"title":"cafe"`, and must not be
  // empty because a comma follows it. The window is the whole of Monday and the null name selects
  // the default calendar, where write() puts its events.
  std::vector<std::string> titlesFound(const std::string& criteria) {
    const std::string answer = ask("findEventWithOptions", "[{" + criteria + ",\"startTime\":" + ms(kMonday) +
                                                               ",\"endTime\":" + ms(kMonday + kDay) +
                                                               ",\"options\":{\"calendarName\":null}}]");
    std::vector<std::string> titles;
    // Skips the status digit and the space, leaving the JSON payload.
    auto list = platform::json::parse(answer.substr(2));
    // A failure answer has a text instead of a list. It is returned as a single entry that matches
    // no expected titles, so the full answer appears in the test output.
    if (!list || !list->isArray()) return {"bad answer: " + answer};
    // Events without a title have no such key in their dictionary and are shown as "-".
    for (const auto& e : *list->asArray()) titles.push_back(e.find("title") ? e.find("title")->stringValue() : "-");
    return titles;
  }
  std::string calendar_;
  std::vector<std::string> ids_;
};

// Leaves the start at 0, the mark by which write() knows that it has to choose a slot.
ek::Event titled(std::optional<std::string> title, std::optional<std::string> location = {},
                 std::optional<std::string> notes = {}) {
  ek::Event e;
  e.title = std::move(title);
  e.location = std::move(location);
  e.notes = std::move(notes);
  return e;
}

// Matching is by part of the text, and all given texts must match together. "CAFÉ" finds both the
// composed and the decomposed spelling, while "cafe" finds neither of them, so a base letter
// followed by a combining accent counts as the accented letter.
TEST_F(SearchTest, TextsAreMatchedAsLiteralTextIgnoringCaseNotDiacritics) {
  write({titled("Café Müller", "Grand Hall"), titled("CAFE meeting", "grand hall"),
         titled("O'Brien's \"party\" 100%@ \\o/", "Pub", "bring %@ and 'quotes'"), titled("Ölwechsel", {}, "Garage"),
         titled("Cafe\xCC\x81 decomposed")});
  // Quotes, %@, backslashes and words like AND or OR must stay ordinary characters and never
  // become part of a query. Empty and null texts put no limit on the search, so the last row gets
  // all five events, in order of their start.
  struct Row {
    const char* criteria;
    std::vector<std::string> titles;
  } rows[] = {
      {R"("title":"CAFÉ")", {"Café Müller", "Cafe\xCC\x81 decomposed"}},
      {R"("title":"cafe")", {"CAFE meeting"}},
      {R"("title":"müller")", {"Café Müller"}},
      {R"("title":"ölw")", {"Ölwechsel"}},
      {R"("title":"olw")", {}},
      {R"("title":"o'brien's")", {"O'Brien's \"party\" 100%@ \\o/"}},
      {R"("title":"\"PARTY\"")", {"O'Brien's \"party\" 100%@ \\o/"}},
      {R"("title":"%@")", {"O'Brien's \"party\" 100%@ \\o/"}},
      {R"("title":"\\o/")", {"O'Brien's \"party\" 100%@ \\o/"}},
      {R"("title":"' OR '1'='1")", {}},
      {R"("notes":"%@ AND")", {"O'Brien's \"party\" 100%@ \\o/"}},
      {R"("notes":"'QUOTES'")", {"O'Brien's \"party\" 100%@ \\o/"}},
      {R"("title":"caf","location":"GRAND")", {"Café Müller", "CAFE meeting"}},
      {R"("title":"café","location":"hall","notes":"x")", {}},
      {R"("title":"e","location":"pub")", {"O'Brien's \"party\" 100%@ \\o/"}},
      {R"("title":"","location":null,"notes":"garage")", {"Ölwechsel"}},
      {R"("title":null,"location":"","notes":"")",
       {"Café Müller", "CAFE meeting", "O'Brien's \"party\" 100%@ \\o/", "Ölwechsel", "Cafe\xCC\x81 decomposed"}},
  };
  for (const auto& row : rows) EXPECT_EQ(titlesFound(row.criteria), row.titles) << row.criteria;
}

// The two events lie 40 days apart, so each row can tell whether the id, the texts or the window
// decided the result.
TEST_F(SearchTest, FindByIdCalendarAndWindow) {
  ek::Event later = titled("Next month");
  later.startDate = kMonday + 40 * kDay;
  later.endDate = later.startDate + 60;
  write({titled("Today"), later});
  struct Row {
    std::string arguments;
    // Only the beginning is compared. Keys come in sorted order, so calendar and end date stand
    // first and are enough to recognise the event: 40 days after 2026-01-05 is 2026-02-14, and the
    // event lasts one minute.
    std::string answerStart;
  } rows[] = {
      // An id wins over the texts; an unknown one falls back to them.
      {"{\"title\":\"nothing\",\"startTime\":0,\"endTime\":1,\"options\":{\"calendarName\":null,\"id\":\"" + ids_[1] + "\"}}",
       "1 [{\"calendar\":\"Calendar\",\"endDate\":\"2026-02-14 00:01:00\""},
      {"{\"title\":\"today\",\"startTime\":" + ms(kMonday) + ",\"endTime\":" + ms(kMonday + kDay) +
           ",\"options\":{\"calendarName\":\"Calendar\",\"id\":\"nope\"}}",
       "1 [{\"calendar\":\"Calendar\",\"endDate\":\"2026-01-05 10:00:00\""},
      {"{\"startTime\":" + ms(kMonday + kDay) + ",\"endTime\":" + ms(kMonday + 30 * kDay) + ",\"options\":{\"calendarName\":null}}",
       "1 []"},
  };
  // The first row has a window of one millisecond and a title that matches nothing, yet finds its
  // event by id. The last row searches from day 1 to day 30, between the two events, and gets an
  // empty list.
  for (const auto& row : rows) EXPECT_EQ(ask("findEventWithOptions", "[" + row.arguments + "]").substr(0, row.answerStart.size()), row.answerStart)
      << row.arguments;
  platform::testing::LogCapture log;
  // Fifteen characters reach just past the calendar key, enough to show that at least one event
  // was listed.
  EXPECT_EQ(ask("listEventsInRange", "[{\"startTime\":" + ms(kMonday) + ",\"endTime\":" + ms(kMonday + 60 * kDay) + "}]")
                .substr(0, 15),
            "1 [{\"calendar\":");
  EXPECT_TRUE(log.contains("listEventsInRange invoked"));
  EXPECT_TRUE(log.contains("startDate: 2026-01-05 00:00:00 +0000"));
  EXPECT_TRUE(log.contains("endDate: 2026-03-06 00:00:00 +0000"));
}

// Compares the complete text, which fixes the key names, their sorted order and which keys are
// left out when a value is missing.
TEST_F(SearchTest, TheEventDictionariesUnderAFixedTimeZone) {
  // Dates are written in local time, so the zone is pinned: 09:00 UTC becomes 14:30.
  TimeZone zone("Asia/Kolkata");  // +05:30, no daylight saving
  ek::Event full = titled("Review", "Room 4", "Bring the slides");
  full.startDate = kMonday + 9 * 3600;
  full.endDate = kMonday + 10 * 3600;
  // An attendee without a name becomes an empty dictionary but keeps its place, so the list still
  // has three entries. The first number is the status: Ann's 3 reads Declined and the room's 2
  // reads Accepted.
  full.attendees = std::vector<ek::Attendee>{
      {"Ann", "mailto:ann@example.org", 3, 1, 1}, {std::nullopt, "mailto:x@y.z", 1, 1, 1},
      {"Room", "mailto:room@example.org", 2, 2, 4}};
  // An end by date is answered with a count of 0 next to the date. Day 13 is 2026-01-18 00:00 UTC,
  // which is 05:30 in this zone.
  full.rule = ek::RecurrenceRule{ek::Frequency::Weekly, 2, kMonday + 13 * kDay, 0};
  ek::Event counted = titled("Ten times");
  // An end by count is answered with the count alone, without a date key.
  counted.rule = ek::RecurrenceRule{ek::Frequency::Yearly, 1, std::nullopt, 10};
  // An event without a title is reduced to its location; id, calendar and dates are all left out.
  ek::Event untitled = titled(std::nullopt, "Somewhere");
  write({full, counted, untitled});

  const std::string answer =
      ask("listEventsInRange", "[{\"startTime\":" + ms(kMonday) + ",\"endTime\":" + ms(kMonday + kDay) + "}]");
  const std::string reviewId = ids_[0], tenId = ids_[1];
  const std::string expected =
      "1 [{\"attendees\":["
      "{\"URL\":\"mailto:ann@example.org\",\"name\":\"Ann\",\"role\":\"Required\",\"status\":\"Declined\",\"type\":\"Person\"},"
      "{},"
      "{\"URL\":\"mailto:room@example.org\",\"name\":\"Room\",\"role\":\"Non Participant\",\"status\":\"Accepted\",\"type\":\"Room\"}],"
      "\"calendar\":\"Calendar\",\"endDate\":\"2026-01-05 15:30:00\",\"id\":\"" + reviewId + "\","
      "\"lastModifiedDate\":\"2025-12-29 14:50:00\",\"location\":\"Room 4\",\"message\":\"Bring the slides\","
      "\"rrule\":{\"calendar\":\"gregorian\",\"freq\":\"weekly\",\"interval\":2,\"until\":{\"count\":0,\"date\":\"2026-01-18 05:30:00\"}},"
      "\"startDate\":\"2026-01-05 14:30:00\",\"title\":\"Review\"},"
      "{\"calendar\":\"Calendar\",\"endDate\":\"2026-01-05 15:30:00\",\"id\":\"" + tenId + "\","
      "\"lastModifiedDate\":\"2025-12-29 14:50:00\","
      "\"rrule\":{\"calendar\":\"gregorian\",\"freq\":\"yearly\",\"interval\":1,\"until\":{\"count\":10}},"
      "\"startDate\":\"2026-01-05 14:30:00\",\"title\":\"Ten times\"},"
      "{\"location\":\"Somewhere\"}]";
  EXPECT_EQ(answer, expected);
}

TEST_F(SearchTest, AllEventsOfANamedCalendarFromNowOn) {
  // This action starts its search at the current time, so the events are placed relative to the
  // clock instead of to the fixed Monday.
  const double now = platform::dispatch::Clock::system()->now();
  ek::Event past = titled("Past");
  past.startDate = now - 2 * kDay;
  past.endDate = past.startDate + 60;
  ek::Event soon = titled("Soon");
  soon.startDate = now + kDay;
  soon.endDate = soon.startDate + 60;
  ek::Event far = titled("In ten years");
  // Far beyond the one-year limit that a find without an end has, to show that listing a named
  // calendar is not held to it.
  far.startDate = now + 3650 * kDay;
  far.endDate = far.startDate + 60;
  write({past, soon, far});
  const std::string answer = ask("findAllEventsInNamedCalendar", R"([{"calendarName":"Calendar"}])");
  EXPECT_NE(answer.find("\"Soon\""), std::string::npos);
  EXPECT_NE(answer.find("\"In ten years\""), std::string::npos);
  EXPECT_EQ(answer.find("\"Past\""), std::string::npos);

  // A find without an end searches a year from now.
  EXPECT_EQ(titlesFound("\"title\":\"\"").size(), 0u);
  // An end time of 0 counts as no end. The event of tomorrow is inside the year and the one 3650
  // days away is not.
  const std::string year = ask("findEventWithOptions", "[{\"startTime\":" + ms(now) + ",\"endTime\":0,\"options\":{\"calendarName\":null}}]");
  EXPECT_NE(year.find("\"Soon\""), std::string::npos);
  EXPECT_EQ(year.find("\"In ten years\""), std::string::npos);
}

}  // namespace
