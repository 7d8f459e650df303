// Calendars, access and the answers of every action when nothing matches.

#include <cmath>

#include "Plugins/ruvado-plugin-calendar/tests/support/CalendarTestSupport.h"
#include "platform/testing/LogCapture.h"
#include "platform/uikit/Application.h"

using namespace calendar_test;

namespace {

// One call and the exact text it must answer. An answer is a status digit, a space and the payload
// as JSON: `9 "..."` carries a failure text, while `1 []` is a success that found nothing. Since
// the whole text is compared, a changed word or a changed digit both fail the row.
struct Row {
  const char* action;
  const char* arguments;
  std::string answer;
};

// Runs the rows in order against the one store of the test, so whatever a row changes is seen by
// the rows after it. It uses EXPECT rather than ASSERT, so a wrong row is reported and the rest
// still run; the label tells which pass it was when a test calls this more than once.
void expectAnswers(CalendarTest& test, const std::vector<Row>& rows, const char* when) {
  for (const auto& row : rows)
    EXPECT_EQ(test.ask(row.action, row.arguments), row.answer) << when << ": " << row.action << " " << row.arguments;
}

// The answers for "no match" differ by action, and pages may depend on each. Deleting by search
// still answers success, modifying answers `0 null`, and deleting by an unknown id is a failure.
TEST_F(CalendarTest, AnswersWhenNothingMatches) {
  // A missing calendar name and an explicit null are different inputs. For find and modify, null
  // selects the default calendar, while a missing name or missing options ends in "Could not find
  // calendar". Deleting from a named calendar does not take null as the default. The interactive
  // create fails on an unknown name, whereas createEventWithOptions makes the calendar.
  std::vector<Row> rows = {
      {"hasReadPermission", "[]", "1 true"},
      {"hasWritePermission", "[{}]", "1 true"},
      {"hasReadWritePermission", "[]", "1 true"},
      {"deleteCalendar", R"([{"calendarName":"Nope"}])", "0 null"},
      {"deleteCalendar", "[{}]", "0 null"},
      {"findEventWithOptions", R"([{"title":"x"}])", "9 \"Could not find calendar\""},
      {"findEventWithOptions", R"([{"options":{"calendarName":"Nope"}}])", "9 \"Could not find calendar\""},
      {"findEventWithOptions", R"([{"title":"x","options":{"calendarName":null}}])", "1 []"},
      {"findAllEventsInNamedCalendar", R"([{"calendarName":"Nope"}])", "9 \"Could not find calendar\""},
      {"findAllEventsInNamedCalendar", R"([{"calendarName":"Calendar"}])", "1 []"},
      {"listEventsInRange", "[{}]", "1 []"},
      {"modifyEventWithOptions", R"([{"title":"x","options":{"calendarName":null}}])", "0 null"},
      {"modifyEventWithOptions", R"([{"title":"x"}])", "9 \"Could not find calendar\""},
      {"deleteEvent", R"([{"title":"x"}])", "1 \"Deleted from Calendar\""},
      {"deleteEventFromNamedCalendar", R"([{"calendarName":"Calendar"}])", "1 \"Deleted from Calendar\""},
      {"deleteEventFromNamedCalendar", R"([{"calendarName":null}])", "9 \"Could not find calendar\""},
      {"deleteEventById", R"([{"id":"nope"}])", "9 \"Could not find event.\""},
      {"deleteEventById", R"([{"id":null}])", "9 \"Could not find event.\""},
      {"createEventInteractively", R"([{"options":{"calendarName":"Nope"}}])", "9 \"Could not find calendar\""},
  };
  expectAnswers(*this, rows, "granted");
}

// Three passes over one store: refused, granted, then refused again. Their order is the point of
// the test, because the last pass only holds when a grant was obtained before it.
TEST_F(CalendarTest, WithoutAccessNothingIsFoundAndAGrantIsNeverTakenBack) {
  store()->setAccessDenied(true);
  // Plain listing answers an empty success without access, so a page cannot tell refusal from an
  // empty calendar by that answer. Actions that need a calendar fail instead, and the text tells
  // which step failed: a null name stops at the missing default calendar, while "Work" is neither
  // found nor created. The wide range from 0 to 4000000000000 ms shows that the empty list does
  // not come from a narrow window.
  std::vector<Row> denied = {
      {"hasReadPermission", "[]", "1 false"},
      {"requestReadPermission", "[]", "9 null"},
      {"requestWritePermission", "[]", "9 null"},
      {"listCalendars", "[]", "1 []"},
      {"listEventsInRange", R"([{"startTime":0,"endTime":4000000000000}])", "1 []"},
      {"createEventWithOptions", R"([{"title":"x","options":{"calendarName":null}}])",
       "9 \"No default calendar found. Is access to the Calendar blocked for this app?\""},
      {"createEventWithOptions", R"([{"title":"x","options":{"calendarName":"Work"}}])",
       "9 \"Calendar could not be found nor created. Is access to the Calendar blocked for this app?\""},
      {"createEventInteractively", R"([{"title":"x","options":{"calendarName":null}}])",
       "9 \"No default calendar found. Is access to the Calendar blocked for this app?\""},
      {"findEventWithOptions", R"([{"options":{"calendarName":null}}])",
       "9 \"No default calendar found. Is access to the Calendar blocked for this app?\""},
      {"modifyEventWithOptions", R"([{"options":{"calendarName":null}}])",
       "9 \"No default calendar found. Is access to the Calendar blocked for this app?\""},
      {"deleteEvent", "[{}]", "9 \"No default calendar found. Is access to the Calendar blocked for this app?\""},
      {"createCalendar", R"([{"calendarName":"Work"}])",
       "9 \"Calendar could not be created. Is access to the Calendar blocked for this app?\""},
  };
  expectAnswers(*this, denied, "denied");

  store()->setAccessDenied(false);
  // The request has to be made while the store allows it. This is the grant that the next pass
  // relies on.
  expectAnswers(*this, {{"requestReadWritePermission", "[]", "1 null"}, {"hasReadPermission", "[]", "1 true"}}, "granted");
  store()->setAccessDenied(true);
  // The same request that answered `9 null` in the first pass now succeeds although the store
  // refuses again, because access was granted in between.
  expectAnswers(*this, {{"requestReadPermission", "[]", "1 null"}, {"hasWritePermission", "[]", "1 true"}},
                "refused after a grant");
}

TEST_F(CalendarTest, CalendarsAreCreatedFoundListedAndDeleted) {
  // The colour is given in capitals on purpose, since the check further down expects it back in
  // lower case.
  const std::string work = idOf(ask("createCalendar", R"([{"calendarName":"Work","calendarColor":"#FF8000"}])"));
  // Stops here when there is no identifier, because it is pasted into the JSON texts below and
  // would otherwise turn them into different requests.
  ASSERT_FALSE(work.empty());
  EXPECT_EQ(ask("createCalendar", R"([{"calendarName":"Work"}])"), "1 \"OK, Calendar already exists\"");
  // The name argument is also compared with identifiers, so passing the identifier of "Work" finds
  // that calendar and creates no second one.
  EXPECT_EQ(ask("createCalendar", "[{\"calendarName\":\"" + work + "\"}]"), "1 \"OK, Calendar already exists\"");
  // The default calendar was there before the test and comes first, so index 1 is the new one. The
  // list answer below expects the same order.
  auto calendars = store()->calendars();
  ASSERT_EQ(calendars.size(), 2u);
  EXPECT_EQ(calendars[1].color, std::optional<std::string>("#ff8000"));
  EXPECT_EQ(calendars[1].sourceIdentifier, store()->sources().front().identifier);
  EXPECT_EQ(ask("listCalendars", "[]"), "1 [{\"id\":\"" + calendars[0].identifier +
                                            "\",\"name\":\"Calendar\",\"type\":\"Local\"},{\"id\":\"" + work +
                                            "\",\"name\":\"Work\",\"type\":\"Local\"}]");

  // A title equal to another calendar's identifier: the earlier calendar wins.
  EXPECT_EQ(ask("createCalendar", "[{\"calendarName\":\"" + calendars[0].identifier + "\"}]"),
            "1 \"OK, Calendar already exists\"");
  // The clash has to be built in two steps. createCalendar would answer "already exists" for a
  // name equal to the identifier of "Work", so a calendar with a harmless title is made first and
  // then renamed in the store.
  const std::string later = idOf(ask("createCalendar", "[{\"calendarName\":\"Later\"}]"));
  // Saving under the identifier of "Later" replaces its title by the identifier of "Work". Two
  // calendars now match that text, one by identifier and one by title.
  ASSERT_TRUE(store()->saveCalendar(ek::Calendar{later, work, 0, std::nullopt, "local"}));
  {
    platform::testing::LogCapture log;
    // Both calendars match, and the earlier one, "Work", must be returned. The log line is checked
    // too, as it names the calendar that was chosen.
    auto found = calendarPlugin()->findEKCalendar(work);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "Work");
    EXPECT_TRUE(log.contains("Calendar: Work"));
    // A missing name is not the default calendar at this level: it finds nothing, and the log
    // shows it as (null).
    EXPECT_FALSE(calendarPlugin()->findEKCalendar(std::nullopt));
    EXPECT_TRUE(log.contains("No match found for calendar with name: (null)"));
  }

  EXPECT_EQ(ask("deleteCalendar", R"([{"calendarName":"Work"}])"), "1 null");
  // Three calendars existed, so two remain. The one renamed to the identifier of "Work" must
  // survive, because the deletion was asked for by the title "Work".
  EXPECT_EQ(store()->calendars().size(), 2u);
  EXPECT_EQ(ask("deleteCalendar", R"([{"calendarName":"Work"}])"), "0 null");
}

TEST_F(CalendarTest, ColourTexts) {
  // Expected values are red, green, blue and alpha from 0 to 1. For "#FF8000" the bytes are 255,
  // 128 and 0, giving 1, 128/255 and 0. Without the "#", the first F is lost and F8000 reads as
  // 0F8000, so red is 15/255. Text without hex digits reads as 0, which is opaque black, and a 0x
  // prefix after the "#" is accepted.
  struct {
    const char* text;
    RVDCalendarColor color;
  } rows[] = {
      {"#FF8000", {1.0, 128 / 255.0, 0, 1}},
      {"FF8000", {15 / 255.0, 128 / 255.0, 0, 1}},  // the first character is always skipped
      {"#", {0, 0, 0, 1}},
      {"", {0, 0, 0, 1}},
      {"#zz", {0, 0, 0, 1}},
      {"#0x0000ff", {0, 0, 1, 1}},
      {"#FFFFFFFFFFFF", {1, 1, 1, 1}},  // too long: held at the largest number
  };
  for (const auto& row : rows) EXPECT_EQ(Calendar::colorFromHexString(row.text), row.color) << row.text;
}

// The number in the calshow address counts seconds from 2001-01-01 UTC, which is 978307200 in Unix
// time. The page sends Unix milliseconds, so 978393600000 becomes 978393600 - 978307200 = 86400.
TEST_F(CalendarTest, OpenCalendarHandsTheDateToTheUrlOpenerAndAnswersNothing) {
  auto opener = std::make_shared<platform::uikit::ScriptedURLOpener>();
  env_.setURLOpener(opener);
  // Taken before the first call and compared at the very end, so an answer to any of the four
  // calls would show up.
  const std::size_t before = answerCount();
  call("open1", "openCalendar", {Value(platform::Dictionary{{"date", Value(978307200000.0)}})});
  call("open2", "openCalendar", {Value(platform::Dictionary{{"date", Value(978393600000.0)}})});
  // Half a second before the reference date gives -0.5, which must come out as 0 and not as -1 or
  // -0.
  call("open3", "openCalendar", {Value(platform::Dictionary{{"date", Value(978307199500.0)}})});
  // There is no answer to wait for, so the test waits for the opener to have received all three
  // addresses.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return opener->openedURLs().size() == 3; }, 5));
  auto opened = opener->openedURLs();
  // Sorting keeps the check independent of the order in which the addresses were opened. The two
  // equal ones both stay in the list.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"calshow:0", "calshow:0", "calshow:86400"}));

  // The capture starts before the call, so the message cannot be missed.
  platform::testing::LogCapture log;
  // With only https openable, the calshow address is refused. The missing date reads as 0, hence 0
  // - 978307200 in the expected message.
  opener->setOpenableSchemes(std::vector<std::string>{"https"});
  call("open4", "openCalendar", {Value(platform::Dictionary{})});
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return log.contains("No application opens calshow:-978307200"); }, 5));
  EXPECT_EQ(answerCount(), before);
}

// Every row has one argument of the wrong kind and expects an error that names its path, such as
// "argument 0.options.url". The checks after the table then prove that no row left anything
// behind.
TEST_F(CalendarTest, OptionsOfTheWrongKindAreAnsweredAsErrorsAndNothingIsWritten) {
  auto opener = std::make_shared<platform::uikit::ScriptedURLOpener>();
  env_.setURLOpener(opener);
  // The text must be valid JSON holding a list, as the result is dereferenced unchecked. The
  // lambda returns by value, so the list is copied before the parsed temporary ends.
  const auto args = [](const std::string& json) { return *platform::json::parse(json)->asArray(); };
  // Members without braces, to be pasted into an object. The window is valid, so it cannot be the
  // cause of an error in the rows that use it.
  const std::string window = R"("startTime":)" + ms(kMonday) + R"(,"endTime":)" + ms(kMonday + 3600);
  // Whatever is passed must begin with a comma, because it follows the end time directly. Passing
  // `,"options":"weekly"` gives one object with title, window and that wrong option.
  const auto event = [&](const std::string& more) { return args("[{\"title\":\"Meeting\"," + window + more + "}]"); };
  const std::string number = " must be a number";
  const std::string text = " must be a string";
  // The interval has a stricter rule than the other numbers: negative, fractional and too large
  // values are refused. 4294967297 is 2^32 + 1 and would become a plausible 1 if it were cut to 32
  // bits.
  const std::string count = " must be a whole number from 0 to 2147483647";
  // Each row holds a label, the action, its arguments and the expected message. NaN and infinity
  // are built as values because JSON cannot write them. "7abc" guards against a lenient conversion
  // that would stop after the 7 and accept it.
  expectWrongKindsAnswered({
      {"a text for the options", "createEventWithOptions", args(R"(["Meeting"])"), "argument 0 must be an object"},
      {"a list for the options", "findEventWithOptions", args(R"([["Meeting"]])"), "argument 0 must be an object"},
      {"a start time as text", "createEventWithOptions",
       args(R"([{"title":"Meeting","startTime":")" + ms(kMonday) + R"(","endTime":)" + ms(kMonday + 3600) + "}]"),
       "argument 0.startTime" + number},
      {"an end time that only starts with a number", "createEventWithOptions",
       args(R"([{"title":"Meeting","startTime":)" + ms(kMonday) + R"(,"endTime":"7abc"}])"), "argument 0.endTime" + number},
      {"NaN for the start time", "createEventWithOptions",
       {Value(platform::Dictionary{{"title", Value("Meeting")}, {"startTime", Value(std::nan(""))}})},
       "argument 0.startTime" + number},
      {"infinity for the end time", "listEventsInRange",
       {Value(platform::Dictionary{{"startTime", Value(0)}, {"endTime", Value(HUGE_VAL)}})}, "argument 0.endTime" + number},
      {"an object for the title", "createEventWithOptions", args(R"([{"title":{"text":"Meeting"}}])"), "argument 0.title" + text},
      {"a list for the notes", "createEventInteractively", args(R"([{"notes":["a"]}])"), "argument 0.notes" + text},
      {"a text for the inner options", "createEventWithOptions", event(R"(,"options":"weekly")"),
       "argument 0.options must be an object"},
      {"a reminder as text", "createEventWithOptions", event(R"(,"options":{"firstReminderMinutes":"15"})"),
       "argument 0.options.firstReminderMinutes" + number},
      {"a negative recurrence interval", "createEventWithOptions",
       event(R"(,"options":{"recurrence":"weekly","recurrenceInterval":-2})"), "argument 0.options.recurrenceInterval" + count},
      {"a recurrence interval with a fraction", "createEventWithOptions",
       event(R"(,"options":{"recurrence":"weekly","recurrenceInterval":1.5})"), "argument 0.options.recurrenceInterval" + count},
      {"a recurrence interval beyond 32 bits", "createEventWithOptions",
       event(R"(,"options":{"recurrence":"weekly","recurrenceInterval":4294967297})"),
       "argument 0.options.recurrenceInterval" + count},
      {"a recurrence interval as text", "createEventWithOptions",
       event(R"(,"options":{"recurrence":"weekly","recurrenceInterval":"2"})"), "argument 0.options.recurrenceInterval" + count},
      {"a list for the recurrence", "createEventWithOptions", event(R"(,"options":{"recurrence":["weekly"]})"),
       "argument 0.options.recurrence" + text},
      {"an object for the calendar name", "createEventWithOptions", event(R"(,"options":{"calendarName":{"name":"Work"}})"),
       "argument 0.options.calendarName" + text},
      {"an object for the url", "createEventWithOptions", event(R"(,"options":{"url":{}})"), "argument 0.options.url" + text},
      {"a new start time as text", "modifyEventWithOptions", event(R"(,"newStartTime":"tomorrow")"),
       "argument 0.newStartTime" + number},
      {"a text for the new options", "modifyEventWithOptions", event(R"(,"newOptions":"daily")"),
       "argument 0.newOptions must be an object"},
      {"a list for the new calendar", "modifyEventWithOptions", event(R"(,"newOptions":{"calendarName":[]})"),
       "argument 0.newOptions.calendarName" + text},
      {"a list for the event id", "findEventWithOptions", event(R"(,"options":{"id":["x"]})"), "argument 0.options.id" + text},
      {"an object for the id", "deleteEventById", args(R"([{"id":{"x":1}}])"), "argument 0.id" + text},
      {"a from time as text", "deleteEventById", args(R"([{"id":"x","fromTime":"now"}])"), "argument 0.fromTime" + number},
      {"a start time as text, default calendar", "deleteEvent", args(R"([{"title":"Meeting","startTime":"0"}])"),
       "argument 0.startTime" + number},
      {"a list for the calendar name", "deleteEventFromNamedCalendar", args(R"([{"calendarName":["Calendar"]}])"),
       "argument 0.calendarName" + text},
      {"an object for a new calendar's name", "createCalendar", args(R"([{"calendarName":{"n":"Work"}}])"),
       "argument 0.calendarName" + text},
      {"a list for its colour", "createCalendar", args(R"([{"calendarName":"Work","calendarColor":["#ff0000"]}])"),
       "argument 0.calendarColor" + text},
      {"an object for the calendar to delete", "deleteCalendar", args(R"([{"calendarName":{}}])"),
       "argument 0.calendarName" + text},
      {"a date as text", "openCalendar", args(R"([{"date":"2026-01-05"}])"), "argument 0.date" + number},
      {"a list for the calendar to list", "findAllEventsInNamedCalendar", args(R"([{"calendarName":[]}])"),
       "argument 0.calendarName" + text},
  });
  // Lets queued work finish first, so a write or an opening that happens late is still caught by
  // the checks below.
  platform::dispatch::runUntilIdle();
  // The range runs from 1970 to the start of 2100, wide enough for the Monday used in the rows and
  // for events whose times read as 0.
  EXPECT_TRUE(store()->events(0, 4102444800).empty());
  // Only the default calendar may remain; the rows that name "Work" with a bad colour or a bad
  // option must not have created it.
  ASSERT_EQ(store()->calendars().size(), 1u);
  EXPECT_EQ(store()->calendars()[0].title, "Calendar");
  EXPECT_TRUE(opener->openedURLs().empty());
}

}  // namespace
