// The calendar plugin called from a real page through the whole bridge.

#include <gtest/gtest.h>

#include "Plugins/RVDDevicePlugins.h"
// GCC 12 warns, wrongly, that a bool moved inside the fixture's evaluate()
// may be uninitialised when it is inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "RuvadoLib/tests/webview/support/WebShellFixture.h"
#pragma GCC diagnostic pop
#include "platform/eventkit/EventStore.h"
#include "platform/testing/IcsReader.h"

using namespace ruvado_web_test;
using platform::Value;

namespace {

// Starts the real web shell with the device plugins registered and drives the calendar only
// through script. The answer to the latest call stays in window.answer, so a test can pick single
// fields out of it, but must do so before its next pageCall.
class CalendarPageTest : public WebShellTest {
 protected:
  // The plugins go into the shared factory before any launch, because each test names the
  // calendar's class in the configuration it launches with.
  void SetUp() override {
    WebShellTest::SetUp();
    rvdRegisterDevicePlugins(RVDPluginFactory::shared());
  }
  // The action and the arguments are pasted into the script unescaped. The arguments may therefore
  // be a JavaScript literal with bare keys and single quotes, but a quote inside a value would end
  // the string early. A call that gets no answer returns "no answer", which fails the caller's
  // comparison instead of hanging the test.
  std::string pageCall(const std::string& action, const std::string& argumentsJson) {
    evaluate("call('Calendar', '" + action + "', " + argumentsJson + ")");
    if (!waitFor("window.answer !== undefined")) return "no answer";
    return evaluate("JSON.stringify(window.answer)").stringValue();
  }
};

// One event goes through its whole life, each step relying on the one before: the identifier from
// the creation is expected again after the change and is used for both deletions.
TEST_F(CalendarPageTest, APageCreatesFindsModifiesAndDeletesAnEvent) {
  ASSERT_TRUE(launchAndWait("<feature name='Calendar'><param name='ios-package' value='Calendar'/></feature>\n"));
  // 1767603600000 is 2026-01-05 09:00 UTC and the end is one hour later. The expected texts below
  // also read 09:00 and 10:00, so this test counts on UTC as the local zone.
  const std::string window = "startTime: 1767603600000, endTime: 1767607200000";
  const std::string nulls =
      "calendarName: null, firstReminderMinutes: 10, secondReminderMinutes: null, recurrence: null, url: null";
  const std::string created =
      pageCall("createEventWithOptions", "[{title: 'Lunch with Zoë', location: 'Café', notes: null, " + window +
                                             ", options: {" + nulls + "}}]");
  // The identifier can't be known beforehand, so only the seven characters in front of it are
  // compared.
  ASSERT_EQ(created.substr(0, 7), "{\"ok\":\"") << created;
  const std::string id = evaluate("window.answer.ok").stringValue();

  // The search text differs in case from the stored title, including the non-ASCII letter, and is
  // only a part of it.
  const std::string found =
      pageCall("findEventWithOptions", "[{title: 'ZOË', " + window + ", options: {calendarName: null}}]");
  // The modification time comes out of the answer itself, as it depends on the clock. The null
  // notes given at creation have no key in the answer.
  EXPECT_EQ(found, "{\"ok\":[{\"calendar\":\"Calendar\",\"endDate\":\"2026-01-05 10:00:00\",\"id\":\"" + id +
                       "\",\"lastModifiedDate\":\"" + evaluate("window.answer.ok[0].lastModifiedDate").stringValue() +
                       "\",\"location\":\"Café\",\"startDate\":\"2026-01-05 09:00:00\",\"title\":\"Lunch with Zoë\"}]}");

  // A change must keep the identifier, or the deletions further down would miss the event.
  EXPECT_EQ(pageCall("modifyEventWithOptions", "[{title: 'lunch', " + window +
                                                   ", options: {calendarName: null}, newTitle: 'Dinner', "
                                                   "newOptions: {" + nulls + "}}]"),
            "{\"ok\":\"" + id + "\"}");
  EXPECT_NE(pageCall("findEventWithOptions", "[{title: 'dinner', " + window + ", options: {calendarName: null}}]")
                .find("\"title\":\"Dinner\""),
            std::string::npos);

  EXPECT_EQ(pageCall("deleteEventById", "[{id: '" + id + "'}]"), "{\"ok\":null}");
  // A search without a title takes in every event in the window, so an empty list shows that
  // nothing is left there.
  EXPECT_EQ(pageCall("findEventWithOptions", "[{" + window + ", options: {calendarName: null}}]"), "{\"ok\":[]}");
  EXPECT_EQ(pageCall("deleteEventById", "[{id: '" + id + "'}]"), "{\"fail\":\"Could not find event.\"}");

  // The editor form, saved with a new title.
  presenter_->answerNextForm("Save", {{"title", "Edited on screen"}});
  // The form's reply is queued before this call, since the page gets its answer only once the form
  // is done.
  const std::string edited = pageCall("createEventInteractively", "[{title: 'Draft', " + window + ", options: {" + nulls + "}}]");
  ASSERT_EQ(edited.substr(0, 7), "{\"ok\":\"") << edited;
  // A second store opened on the same folder shows what was really saved, not what the plugin
  // holds in memory.
  auto store = platform::eventkit::EventStore::open(platform::eventkit::EventStore::defaultFolder());
  auto event = store->eventWithIdentifier(evaluate("window.answer.ok").stringValue());
  ASSERT_TRUE(event);
  EXPECT_EQ(event->title, std::optional<std::string>("Edited on screen"));
  ASSERT_EQ(presenter_->shownForms().size(), 1u);
  EXPECT_EQ(presenter_->shownForms()[0].fields[0].value, "Draft");
}

// Under a zone with daylight-saving time (New York moves its clocks on
// 2026-03-08): a weekly 09:00 series stays at 09:00 for the page and for
// another calendar application reading the file; a whole day is a date.
class NewYorkCalendarPageTest : public CalendarPageTest {
 protected:
  // As a member it is built before SetUp runs and lasts until the fixture is destroyed, so the
  // launch and every page call happen in this zone.
  platform::testing::ScopedTimeZone zone_{"America/New_York"};
};

TEST_F(NewYorkCalendarPageTest, AWeeklySeriesStaysAtItsLocalTimeAcrossTheChange) {
  ASSERT_TRUE(launchAndWait("<feature name='Calendar'><param name='ios-package' value='Calendar'/></feature>\n"));
  // 2026-03-02 09:00-09:30 EST; 2026-03-10 00:00 EDT to the next midnight.
  const std::string series = pageCall(
      "createEventWithOptions",
      "[{title: 'Standup', startTime: 1772460000000, endTime: 1772461800000, options: {calendarName: null, "
      "firstReminderMinutes: 5, recurrence: 'weekly', recurrenceInterval: 1}}]");
  ASSERT_EQ(series.substr(0, 7), "{\"ok\":\"") << series;
  const std::string seriesId = evaluate("window.answer.ok").stringValue();
  const std::string day = pageCall("createEventWithOptions",
                                   "[{title: 'Holiday', startTime: 1773115200000, endTime: 1773201600000, "
                                   "options: {calendarName: null, recurrence: null}}]");
  ASSERT_EQ(day.substr(0, 7), "{\"ok\":\"") << day;
  const std::string dayId = evaluate("window.answer.ok").stringValue();

  // The range ends at 2026-03-23 20:00 EDT, so the occurrence on the 23rd is the last one inside
  // it.
  const std::string listed = pageCall("listEventsInRange", "[{startTime: 1772460000000, endTime: 1774310400000}]");
  // Each event's own: the two may be saved on either side of a second.
  const std::string modified = evaluate("window.answer.ok[0].lastModifiedDate").stringValue();
  // The list is ordered by start: two occurrences, then the holiday on the 10th at index 2, then
  // two more occurrences.
  const std::string dayModified = evaluate("window.answer.ok[2].lastModifiedDate").stringValue();
  const std::string rruleCalendar = evaluate("JSON.stringify(window.answer.ok[0].rrule.calendar)").stringValue();
  // Each occurrence must read 09:00 to 09:30 although its offset from UTC changes after the 8th.
  auto occurrence = [&](const std::string& date) {
    return "{\"calendar\":\"Calendar\",\"endDate\":\"" + date + " 09:30:00\",\"id\":\"" + seriesId +
           "\",\"lastModifiedDate\":\"" + modified + "\",\"rrule\":{\"calendar\":" + rruleCalendar +
           ",\"freq\":\"weekly\",\"interval\":1},\"startDate\":\"" + date + " 09:00:00\",\"title\":\"Standup\"}";
  };
  // The page sees the whole day end at 23:59:59 on its own date, while the file checked below
  // stores the following day as its exclusive end.
  EXPECT_EQ(listed, "{\"ok\":[" + occurrence("2026-03-02") + "," + occurrence("2026-03-09") + ",{\"calendar\":"
                        "\"Calendar\",\"endDate\":\"2026-03-10 23:59:59\",\"id\":\"" + dayId +
                        "\",\"lastModifiedDate\":\"" + dayModified + "\",\"startDate\":\"2026-03-10 00:00:00\","
                        "\"title\":\"Holiday\"}," + occurrence("2026-03-16") + "," + occurrence("2026-03-23") + "]}");

  auto store = platform::eventkit::EventStore::open(platform::eventkit::EventStore::defaultFolder());
  const auto calendar = store->defaultCalendarForNewEvents();
  ASSERT_TRUE(calendar);
  // Three occurrences are enough to cross the change: the first starts at 14:00 UTC, the next two
  // at 13:00 UTC, and all three at 09:00 local time.
  EXPECT_EQ(platform::testing::readIcsIndependently(store->fileForCalendar(calendar->identifier), 3),
            "VTIMEZONE America/New_York\n" + seriesId +
                " | Standup | start 2026-03-02T14:00:00Z 09:00 America/New_York"
                " | end 2026-03-02T14:30:00Z 09:30 America/New_York | rrule FREQ=WEEKLY"
                " | 2026-03-02T14:00:00Z 09:00 America/New_York,2026-03-09T13:00:00Z 09:00 America/New_York,"
                "2026-03-16T13:00:00Z 09:00 America/New_York\n" +
                dayId + " | Holiday | start 2026-03-10 date | end 2026-03-11 date\n");
}

}  // namespace
