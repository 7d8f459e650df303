// The calendar plugin called from a real page through the whole bridge.

#include <gtest/gtest.h>

#include "Plugins/RVDDevicePlugins.h"
// GCC 12 warns, wrongly, that a bool moved inside the fixture's evaluate()
// may be uninitialised when it is inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "RuvadoLib/tests/webview/WebShellFixture.h"
#pragma GCC diagnostic pop
#include "platform/eventkit/EventStore.h"

using namespace ruvado_web_test;
using platform::Value;

namespace {

class CalendarPageTest : public WebShellTest {
 protected:
  void SetUp() override {
    WebShellTest::SetUp();
    rvdRegisterDevicePlugins(RVDPluginFactory::shared());
  }
  std::string pageCall(const std::string& action, const std::string& argumentsJson) {
    evaluate("call('Calendar', '" + action + "', " + argumentsJson + ")");
    if (!waitFor("window.answer !== undefined")) return "no answer";
    return evaluate("JSON.stringify(window.answer)").stringValue();
  }
};

TEST_F(CalendarPageTest, APageCreatesFindsModifiesAndDeletesAnEvent) {
  if (!launchAndWait("<feature name='Calendar'><param name='ios-package' value='Calendar'/></feature>\n"))
    GTEST_SKIP() << "no display";
  const std::string window = "startTime: 1767603600000, endTime: 1767607200000";
  const std::string nulls =
      "calendarName: null, firstReminderMinutes: 10, secondReminderMinutes: null, recurrence: null, url: null";
  const std::string created =
      pageCall("createEventWithOptions", "[{title: 'Lunch with Zoë', location: 'Café', notes: null, " + window +
                                             ", options: {" + nulls + "}}]");
  ASSERT_EQ(created.substr(0, 7), "{\"ok\":\"") << created;
  const std::string id = evaluate("window.answer.ok").stringValue();

  const std::string found =
      pageCall("findEventWithOptions", "[{title: 'ZOË', " + window + ", options: {calendarName: null}}]");
  EXPECT_EQ(found, "{\"ok\":[{\"calendar\":\"Calendar\",\"endDate\":\"2026-01-05 10:00:00\",\"id\":\"" + id +
                       "\",\"lastModifiedDate\":\"" + evaluate("window.answer.ok[0].lastModifiedDate").stringValue() +
                       "\",\"location\":\"Café\",\"startDate\":\"2026-01-05 09:00:00\",\"title\":\"Lunch with Zoë\"}]}");

  EXPECT_EQ(pageCall("modifyEventWithOptions", "[{title: 'lunch', " + window +
                                                   ", options: {calendarName: null}, newTitle: 'Dinner', "
                                                   "newOptions: {" + nulls + "}}]"),
            "{\"ok\":\"" + id + "\"}");
  EXPECT_NE(pageCall("findEventWithOptions", "[{title: 'dinner', " + window + ", options: {calendarName: null}}]")
                .find("\"title\":\"Dinner\""),
            std::string::npos);

  EXPECT_EQ(pageCall("deleteEventById", "[{id: '" + id + "'}]"), "{\"ok\":null}");
  EXPECT_EQ(pageCall("findEventWithOptions", "[{" + window + ", options: {calendarName: null}}]"), "{\"ok\":[]}");
  EXPECT_EQ(pageCall("deleteEventById", "[{id: '" + id + "'}]"), "{\"fail\":\"Could not find event.\"}");

  // The editor form, saved with a new title.
  presenter_->answerNextForm("Save", {{"title", "Edited on screen"}});
  const std::string edited = pageCall("createEventInteractively", "[{title: 'Draft', " + window + ", options: {" + nulls + "}}]");
  ASSERT_EQ(edited.substr(0, 7), "{\"ok\":\"") << edited;
  auto store = platform::eventkit::EventStore::open(platform::eventkit::EventStore::defaultFolder());
  auto event = store->eventWithIdentifier(evaluate("window.answer.ok").stringValue());
  ASSERT_TRUE(event);
  EXPECT_EQ(event->title, std::optional<std::string>("Edited on screen"));
  ASSERT_EQ(presenter_->shownForms().size(), 1u);
  EXPECT_EQ(presenter_->shownForms()[0].fields[0].value, "Draft");
}

}  // namespace
