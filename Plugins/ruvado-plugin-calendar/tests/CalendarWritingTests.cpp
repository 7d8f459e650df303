// Creating, changing and deleting events, and the editor form.

#include "Plugins/ruvado-plugin-calendar/tests/support/CalendarTestSupport.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/Window.h"

using namespace calendar_test;
namespace uikit = platform::uikit;

namespace {

// Monday 2026-01-05 at 09:00 UTC, in seconds. Starting away from midnight shows that the all-day
// rule looks at the length and not at the time of day.
const double kNine = kMonday + 9 * 3600;

// Takes seconds and writes milliseconds. The title and the options are pasted in unescaped, so the
// title must hold no quotes and the options must be a complete JSON object or null.
std::string eventJson(const std::string& title, double start, double end, const std::string& options) {
  return "[{\"title\":\"" + title + "\",\"startTime\":" + ms(start) + ",\"endTime\":" + ms(end) +
         ",\"options\":" + options + "}]";
}

// Each row creates one event and reads it back from the store, so the checks cover what was saved
// and not just what was answered.
TEST_F(CalendarTest, CreateReadsTheOptionsAsPagesSendThem) {
  // Members without braces; the rows add them. All keys are present because a missing key is not
  // treated like null.
  const std::string nulls =
      R"("calendarName":null,"firstReminderMinutes":null,"secondReminderMinutes":null,"recurrence":null,"url":null)";
  struct Row {
    const char* name;
    double end;
    std::string options;
    // An event is all-day when end minus start is a whole number of days, including zero and
    // negative ones. Its end is then moved back by one second: 09:00 to 09:00 the next day ends at
    // 08:59:59.
    bool allDay;
    double expectedEnd;
    // Seconds relative to the start, negative before it, with the first reminder ahead of the
    // second: 15 minutes gives -900. A null reminder adds no entry.
    std::vector<std::int64_t> alarms;
    // Frequency, interval, end date and count. No value means that the event does not repeat; a
    // missing or null end time gives a rule without an end.
    std::optional<ek::RecurrenceRule> rule;
    // A text that cannot be a URL, here because of the space, is dropped and the event is saved
    // without it.
    std::optional<std::string> url;
  } rows[] = {
      {"a day from 09:00 is all-day", kNine + kDay, "{" + nulls + "}", true, kNine + kDay - 1, {}, {}, {}},
      {"an hour is timed", kNine + 3600, "{" + nulls + "}", false, kNine + 3600, {}, {}, {}},
      {"equal times: all-day ending before it starts", kNine, "{" + nulls + "}", true, kNine - 1, {}, {}, {}},
      {"two days back is all-day too", kNine - 2 * kDay, "{" + nulls + "}", true, kNine - 2 * kDay - 1, {}, {}, {}},
      {"first reminder 15, second null", kNine + 60,
       R"({"calendarName":null,"firstReminderMinutes":15,"secondReminderMinutes":null,"recurrence":null})", false,
       kNine + 60, {-900}, {}, {}},
      // A missing key passes the not-null test and reads 0: an alarm at the start.
      {"first reminder 0, second missing", kNine + 60, R"({"calendarName":null,"firstReminderMinutes":0,"recurrence":null})",
       false, kNine + 60, {0, 0}, {}, {}},
      // Minutes beyond 32 bits hold at the 32-bit limit; the offset never
      // wraps to the other side of the start, and the file holds ~68 years.
      {"minutes beyond 32 bits hold at the limit", kNine + 60,
       R"({"calendarName":null,"firstReminderMinutes":4294967296,"secondReminderMinutes":-4294967296,"recurrence":null})",
       false, kNine + 60, {-2147483647, 2147483647}, {}, {}},
      {"weekly every 2 until a date", kNine + 60,
       R"({"calendarName":null,"firstReminderMinutes":null,"secondReminderMinutes":null,"recurrence":"weekly",)"
       R"("recurrenceInterval":2,"recurrenceEndTime":)" + ms(kMonday + 60 * kDay) + "}",
       false, kNine + 60, {}, ek::RecurrenceRule{ek::Frequency::Weekly, 2, kMonday + 60 * kDay, 0}, {}},
      {"monthly, end null: no end", kNine + 60,
       R"({"calendarName":null,"firstReminderMinutes":null,"secondReminderMinutes":null,"recurrence":"monthly",)"
       R"("recurrenceInterval":3,"recurrenceEndTime":null})",
       false, kNine + 60, {}, ek::RecurrenceRule{ek::Frequency::Monthly, 3, {}, 0}, {}},
      {"yearly", kNine + 60,
       R"({"calendarName":null,"firstReminderMinutes":null,"secondReminderMinutes":null,"recurrence":"yearly","recurrenceInterval":1})",
       false, kNine + 60, {}, ek::RecurrenceRule{ek::Frequency::Yearly, 1, {}, 0}, {}},
      {"Weekly with a capital is daily; no interval reads 0, kept as 1", kNine + 60,
       R"({"calendarName":null,"firstReminderMinutes":null,"secondReminderMinutes":null,"recurrence":"Weekly"})", false,
       kNine + 60, {}, ek::RecurrenceRule{ek::Frequency::Daily, 1, {}, 0}, {}},
      {"a url", kNine + 60, R"({"calendarName":null,"firstReminderMinutes":null,"secondReminderMinutes":null,"recurrence":null,"url":"https://example.org/m?a=1"})",
       false, kNine + 60, {}, {}, std::string("https://example.org/m?a=1")},
      {"a text that is no url", kNine + 60,
       R"({"calendarName":null,"firstReminderMinutes":null,"secondReminderMinutes":null,"recurrence":null,"url":"http://exa mple.org/"})",
       false, kNine + 60, {}, {}, {}},
  };
  for (const auto& row : rows) {
    const std::string answer = ask("createEventWithOptions", eventJson(row.name, kNine, row.end, row.options));
    const std::string id = idOf(answer);
    // The id is needed for the lookup below, so a failed create ends the test and shows its
    // answer.
    ASSERT_FALSE(id.empty()) << row.name << ": " << answer;
    auto event = store()->eventWithIdentifier(id);  // as a restarted store reads it
    ASSERT_TRUE(event) << row.name;
    EXPECT_EQ(event->title, std::optional<std::string>(row.name));
    EXPECT_EQ(event->calendarIdentifier, store()->defaultCalendarForNewEvents()->identifier) << row.name;
    // The start stays at 09:00 for all-day events too; only the end is adjusted.
    EXPECT_EQ(event->startDate, kNine) << row.name;
    EXPECT_EQ(event->allDay, row.allDay) << row.name;
    EXPECT_EQ(event->endDate, row.expectedEnd) << row.name;
    EXPECT_EQ(event->alarmOffsets, row.alarms) << row.name;
    EXPECT_EQ(event->rule, row.rule) << row.name;
    EXPECT_EQ(event->url, row.url) << row.name;
  }
}

// An unknown calendar name makes the calendar on first use, and the second call must reuse it.
TEST_F(CalendarTest, CreateInANamedCalendarMakesItOnceAndTextsFollowTheirTests) {
  ASSERT_FALSE(idOf(ask("createEventWithOptions", R"([{"title":"a","location":null,"notes":"n","options":{"calendarName":"Trips","recurrence":null}}])")).empty());
  const std::string id = idOf(ask("createEventWithOptions", R"([{"location":"L","options":{"calendarName":"Trips","recurrence":null}}])"));
  auto calendars = store()->calendars();
  // The default calendar and one "Trips". A third would mean that the second create did not find
  // the first one's calendar.
  ASSERT_EQ(calendars.size(), 2u);
  EXPECT_EQ(calendars[1].title, "Trips");
  auto event = store()->eventWithIdentifier(id);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->calendarIdentifier, calendars[1].identifier);
  // A title or notes that the page leaves out stay unset, which is not the same as an empty text.
  EXPECT_EQ(event->title, std::nullopt);
  EXPECT_EQ(event->location, std::optional<std::string>("L"));
  EXPECT_EQ(event->notes, std::nullopt);
}

// An event is chosen by id or by a search that must give exactly one match. The new values are
// then applied to it, and it keeps its identifier.
TEST_F(CalendarTest, ModifyByIdOrBySearchKeys) {
  const std::string work = idOf(ask("createCalendar", R"([{"calendarName":"Work"}])"));
  // Besides the null calendar this sets a 30-minute reminder and a weekly rule, so the later
  // checks can see whether a change drops, replaces or keeps them.
  const std::string nulls = R"({"calendarName":null,"firstReminderMinutes":30,"secondReminderMinutes":null,"recurrence":"weekly","recurrenceInterval":1})";
  const std::string lunch = idOf(ask("createEventWithOptions", eventJson("Lunch", kNine, kNine + 3600, nulls)));
  const std::string dinner = idOf(ask("createEventWithOptions", eventJson("Dinner", kNine + 600, kNine + 3600, nulls)));
  ASSERT_FALSE(lunch.empty());

  // Two matches: nothing changes.
  const std::string window = ",\"startTime\":" + ms(kMonday) + ",\"endTime\":" + ms(kMonday + kDay);
  // The letter "n" occurs in both "Lunch" and "Dinner", and both lie in the window, so the search
  // is ambiguous and the new title is not applied.
  EXPECT_EQ(ask("modifyEventWithOptions", "[{\"title\":\"n\"" + window + R"(,"options":{"calendarName":null},"newTitle":"X"}])"), "0 null");
  EXPECT_EQ(store()->eventWithIdentifier(lunch)->title, std::optional<std::string>("Lunch"));

  // By search keys, moved to another calendar; the rule is replaced, the alarms dropped.
  EXPECT_EQ(ask("modifyEventWithOptions", "[{\"title\":\"LUNCH\"" + window +
                                              R"(,"options":{"calendarName":null},"newTitle":"Brunch","newLocation":"Café",)"
                                              R"("newOptions":{"calendarName":"Work","firstReminderMinutes":null,"secondReminderMinutes":null,)"
                                              R"("recurrence":"daily","recurrenceInterval":2}}])"),
            "1 \"" + lunch + "\"");
  auto changed = store()->eventWithIdentifier(lunch);
  EXPECT_EQ(changed->title, std::optional<std::string>("Brunch"));
  EXPECT_EQ(changed->location, std::optional<std::string>("Café"));
  EXPECT_EQ(changed->calendarIdentifier, work);
  // The null reminders in the new options remove the 30-minute alarm that the event was created
  // with.
  EXPECT_TRUE(changed->alarmOffsets.empty());
  EXPECT_EQ(changed->rule, (ek::RecurrenceRule{ek::Frequency::Daily, 2, {}, 0}));
  // The whole series moved, not just one day: every second day within a week gives days 0, 2, 4
  // and 6.
  EXPECT_EQ(store()->events(kMonday, kMonday + 7 * kDay, std::vector{work}).size(), 4u);

  // By id, whatever the search says; a new calendar that does not exist stops it.
  EXPECT_EQ(ask("modifyEventWithOptions", "[{\"title\":\"nothing\",\"options\":{\"calendarName\":null,\"id\":\"" + dinner +
                                              R"("},"newStartTime":)" + ms(kNine + 1200) +
                                              R"(,"newOptions":{"calendarName":null,"recurrence":null,"firstReminderMinutes":5}}])"),
            "1 \"" + dinner + "\"");
  auto moved = store()->eventWithIdentifier(dinner);
  EXPECT_EQ(moved->startDate, kNine + 1200);
  // Five minutes gives -300. The second reminder is missing rather than null, so it reads 0 and
  // adds an alarm at the start, as it does on create.
  EXPECT_EQ(moved->alarmOffsets, (std::vector<std::int64_t>{-300, 0}));
  // A null recurrence keeps the existing weekly rule, unlike null reminders, which clear the
  // alarms.
  EXPECT_EQ(moved->rule, (ek::RecurrenceRule{ek::Frequency::Weekly, 1, {}, 0}));
  // Unlike create, modify does not make a missing calendar; it fails with a text that points to
  // the new options.
  EXPECT_EQ(ask("modifyEventWithOptions", "[{\"options\":{\"calendarName\":null,\"id\":\"" + dinner +
                                              R"("},"newOptions":{"calendarName":"Nope"}}])"),
            "9 \"Could not find calendar passed in newOptions object\"");
}

// Each step deletes from what the previous one left, so the steps cannot be reordered. The
// expected lists shrink from seven starts to none.
TEST_F(CalendarTest, DeletingThisEventOrFutureEventsOfAWeeklySeries) {
  const std::string weekly = R"({"calendarName":null,"firstReminderMinutes":null,"secondReminderMinutes":null,"recurrence":"weekly","recurrenceInterval":1})";
  const std::string once = R"({"calendarName":null,"firstReminderMinutes":null,"secondReminderMinutes":null,"recurrence":null})";
  const std::string series = idOf(ask("createEventWithOptions", eventJson("Standup", kNine, kNine + 900, weekly)));
  const std::string other = idOf(ask("createEventWithOptions", eventJson("Review", kNine + 20 * kDay, kNine + 20 * kDay + 900, once)));
  // Lists every occurrence within six weeks as days after the first one. Both events start at
  // 09:00, so the values are whole numbers and can be compared exactly.
  auto starts = [&] {
    std::vector<double> days;
    for (const auto& e : store()->events(kMonday, kMonday + 42 * kDay))
      days.push_back((e.startDate - kNine) / kDay);
    return days;
  };
  // The weekly series gives 0, 7, 14, 21, 28 and 35, and the single event gives 20. It stands
  // between two occurrences, so a deletion that reaches too far would take it along.
  ASSERT_EQ(starts(), (std::vector<double>{0, 7, 14, 20, 21, 28, 35}));

  // A search window over the second week removes that occurrence only.
  EXPECT_EQ(ask("deleteEvent", "[{\"title\":\"standup\",\"startTime\":" + ms(kMonday + 7 * kDay) + ",\"endTime\":" +
                                   ms(kMonday + 8 * kDay) + "}]"),
            "1 \"Deleted from Calendar\"");
  EXPECT_EQ(starts(), (std::vector<double>{0, 14, 20, 21, 28, 35}));

  // By id from a time: that occurrence and the later ones; the other event stays.
  EXPECT_EQ(ask("deleteEventById", "[{\"id\":\"" + series + "\",\"fromTime\":" + ms(kMonday + 15 * kDay) + "}]"), "1 null");
  EXPECT_EQ(starts(), (std::vector<double>{0, 14, 20}));
  // From after the last occurrence: nothing is removed.
  EXPECT_EQ(ask("deleteEventById", "[{\"id\":\"" + series + "\",\"fromTime\":" + ms(kMonday + 400 * kDay) + "}]"), "1 null");
  EXPECT_EQ(starts(), (std::vector<double>{0, 14, 20}));
  // A single event from a time after it: not an occurrence, nothing removed.
  EXPECT_EQ(ask("deleteEventById", "[{\"id\":\"" + other + "\",\"fromTime\":" + ms(kMonday + 30 * kDay) + "}]"), "1 null");
  EXPECT_EQ(starts(), (std::vector<double>{0, 14, 20}));
  // Without a time: the whole series.
  EXPECT_EQ(ask("deleteEventById", "[{\"id\":\"" + series + "\",\"fromTime\":null}]"), "1 null");
  EXPECT_EQ(starts(), (std::vector<double>{20}));
  // An empty location does not limit the search, so the single event on day 20 is found by the
  // window alone.
  EXPECT_EQ(ask("deleteEventFromNamedCalendar", "[{\"calendarName\":\"Calendar\",\"location\":\"\",\"startTime\":0,\"endTime\":" +
                                                    ms(kMonday + 100 * kDay) + "}]"),
            "1 \"Deleted from Calendar\"");
  EXPECT_EQ(starts(), (std::vector<double>{}));
}

// Gives the editor a visible window and a presenter that the test controls, so forms can be
// inspected and answered from code. Both are kept as members, since the test reads the forms back
// through the presenter.
class EditorTest : public CalendarTest {
 protected:
  void SetUp() override {
    // Overriding replaces the base set-up, so it has to be called explicitly, before env_ is used
    // here.
    CalendarTest::SetUp();
    presenter_ = std::make_shared<uikit::ScriptedPresenter>();
    env_.setPresenter(presenter_);
    window_ = std::make_shared<uikit::Window>();
    window_->setRootViewController(std::make_shared<uikit::ViewController>());
    window_->makeKeyAndVisible();
  }
  std::shared_ptr<uikit::ScriptedPresenter> presenter_;
  std::shared_ptr<uikit::Window> window_;
};

// Two editors are open at once and are finished in the opposite order. Each form must answer the
// call that opened it, even though the plugin remembers only one callback id.
TEST_F(EditorTest, EachEditorAnswersItsOwnCall) {
  const std::string options = R"({"calendarName":null,"firstReminderMinutes":10,"secondReminderMinutes":null,"recurrence":"weekly","recurrenceInterval":1})";
  // Marks where the answers of this test begin, for the lookups by callback id below.
  const std::size_t before = answerCount();
  call("edit1", "createEventInteractively", *platform::json::parse(eventJson("First", kNine, kNine + 3600, options))->asArray());
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return presenter_->waitingForm() != nullptr; }, 5));
  // The form is kept because waitingForm() returns the second one once that is shown, and the
  // first still has to be cancelled later.
  auto first = presenter_->waitingForm();
  call("edit2", "createEventInteractively", *platform::json::parse(eventJson("Second", kNine, kNine + kDay, options))->asArray());
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return presenter_->waitingForm() != first; }, 5));
  // The stored id now belongs to the second call. An editor that looked it up when finishing would
  // send the first form's answer to the wrong call.
  EXPECT_EQ(calendarPlugin()->interactiveCallbackId(), std::optional<std::string>("edit2"));
  ASSERT_EQ(presenter_->shownForms().size(), 2u);
  EXPECT_EQ(presenter_->shownForms()[1].kind, "eventEditor");
  EXPECT_EQ(presenter_->shownForms()[1].fields[0].value, "Second");
  // The form already shows the adjusted end: exactly one day from 09:00 ends at 08:59:59 on the
  // next day.
  EXPECT_EQ(presenter_->shownForms()[1].fields[4].value, "2026-01-06 08:59:59");  // the all-day rule

  // The second is saved with a new title; the first is cancelled.
  ASSERT_TRUE(presenter_->answerForm("Save", {{"title", "Second, edited"}}));
  const std::string saved = answerTo("edit2", before);
  ASSERT_TRUE(first->performAction("Cancel"));
  // Cancelling is answered with `0 null` rather than a failure, and it arrives at the first call
  // although the second was finished before it.
  EXPECT_EQ(answerTo("edit1", before), "0 null");
  auto event = store()->eventWithIdentifier(idOf(saved));
  ASSERT_TRUE(event) << saved;
  EXPECT_EQ(event->title, std::optional<std::string>("Second, edited"));
  // Ten minutes before the start is -600. The second reminder is null and adds nothing.
  EXPECT_EQ(event->alarmOffsets, (std::vector<std::int64_t>{-600}));
  EXPECT_EQ(event->rule, (ek::RecurrenceRule{ek::Frequency::Weekly, 1, {}, 0}));
  // One weekly series, listed up to its horizon.
  EXPECT_EQ(store()->events(0, 4e9).size(), 1 + static_cast<std::size_t>(ek::EventStore::kOccurrenceHorizon / (7 * kDay)));
}

}  // namespace
