// The plugins' page modules (www/plugins/*.js) in the real application on
// its demo bundle: every module call reaches the native side as one
// command whose whole argument array, defaults filled in, is what the
// plugin reads. The device plugins are stood in for by recorders
// registered under their class names, so no dialog, dialler or browser
// window opens.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"
#include "RuvadoLib/Classes/Public/RVDPluginResult.h"
#include "app/tests/support/AppUnderTest.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Json.h"
#include "platform/testing/Display.h"
#include "platform/testing/LoopbackHttpServer.h"

namespace {

using apptest::kPageTimeout;

// "<service>.<action> <arguments as JSON>", in the order the calls came.
std::vector<std::string>& recordedCalls() {
  // The factory creates the recorders, so the test holds no pointer to them; this one list is
  // where they meet. It keeps growing until the test clears it, which has to happen before each
  // group of calls that is to be compared.
  static std::vector<std::string> calls;
  return calls;
}

// Answers every action OK; the badge's "get" answers 4, so that increase
// and decrease can be seen to build on the plugin's answer.
class RecordingPlugin : public RVDPlugin {
 public:
  // Builds one table entry per action name. The handler captures the name by value, because the
  // loop variable refers to the caller's vector, which need not live as long as the plugin.
  explicit RecordingPlugin(const std::vector<std::string>& actions) {
    for (const auto& action : actions) {
      table_[action] = [action](RVDPlugin& plugin, const RVDInvokedUrlCommand& command) {
        // Writes the argument array as one JSON text, so a default that is missing, extra or of
        // the wrong type changes the recorded string. The expected strings list object keys in
        // alphabetical order.
        auto json = platform::json::write(platform::Value(command.arguments()));
        // className() gives the name the page used for the service, such as "Badge", and not the
        // registered class name "APPBadge". The expected strings and the test for the badge below
        // depend on that.
        recordedCalls().push_back(command.className() + "." + action + " " + (json ? *json : "<unwritable>"));
        auto delegate = plugin.commandDelegate();
        // The call has already been recorded, so it counts even when there is no delegate to
        // answer through.
        if (!delegate) return;
        // With 4 as the answer to get, increase(2) has to send set with 6, and decrease(9) has to
        // send 0, because 4 - 9 is -5 and the module does not go below zero. Other actions get a
        // plain OK, so the page's callbacks can run.
        delegate->sendPluginResult(command.className() == "Badge" && action == "get"
                                       ? RVDPluginResult::resultWithStatusMessageAsInt(RVDCommandStatus_OK, 4)
                                       : RVDPluginResult::resultWithStatus(RVDCommandStatus_OK),
                                   command.callbackId());
      };
    }
  }
  // Hands out a reference to the member, so the table has to be filled in the constructor and live
  // as long as the plugin.
  const RVDActionTable& actionTable() const override { return table_; }

 private:
  RVDActionTable table_;
};

void registerRecorders(RVDPluginFactory& factory) {
  // Keyed by native class name, which can differ from the service name in the expected strings:
  // RVDConnection is recorded as NetworkStatus, CFCallNumber as CallNumber. An action left out of
  // a list here gets no handler and so is never recorded.
  const std::vector<std::pair<std::string, std::vector<std::string>>> classes = {
      {"RVDDevice", {"getDeviceInfo"}},
      {"RVDConnection", {"getConnectionInfo"}},
      {"CFCallNumber", {"callNumber"}},
      {"APPBadge", {"load", "save", "clear", "set", "get", "check", "request"}},
      {"RVDNotification", {"alert", "confirm", "prompt", "beep"}},
      {"RVDContacts", {"search", "save", "remove", "newContact", "displayContact", "chooseContact", "pickContact"}},
      {"RVDWKInAppBrowser", {"open", "close", "show", "hide", "loadAfterBeforeload", "injectScriptCode",
                             "injectScriptFile", "injectStyleCode", "injectStyleFile"}},
      {"Calendar", {"listCalendars", "createCalendar", "deleteCalendar", "openCalendar", "hasReadWritePermission",
                    "requestReadWritePermission", "findEventWithOptions", "findAllEventsInNamedCalendar",
                    "listEventsInRange", "createEventWithOptions", "createEventInteractively",
                    "modifyEventWithOptions", "deleteEvent", "deleteEventFromNamedCalendar", "deleteEventById"}},
  };
  // The factory keeps the lambda beyond this function, so the list of actions is captured by copy;
  // a reference into the local table would dangle.
  for (const auto& [className, actions] : classes)
    factory.registerClass(className, [actions] { return std::make_shared<RecordingPlugin>(actions); });
}

struct Case {
  // Inserted as it stands into a function body, so it may be several statements, as in the row
  // that opens a browser and then calls methods on the object it got.
  const char* call;      // page script
  // Several commands are written in the order they must arrive, separated by " | ", which is the
  // form joined() produces.
  const char* expected;  // what the plugin receives
};

// Each module function with the page's arguments, and the command it sends.
const Case kCases[] = {
    {"navigator.notification.alert('Hi')", R"(Notification.alert ["Hi","Alert","OK"])"},
    {"navigator.notification.alert({}, null, 7)", R"(Notification.alert ["[object Object]","7","OK"])"},
    {"navigator.notification.alert()", R"(Notification.alert ["","Alert","OK"])"},
    {"navigator.notification.confirm('Sure?', function () {}, 'T', 'Yes,No')",
     R"(Notification.confirm ["Sure?","T",["Yes","No"]])"},
    {"navigator.notification.confirm('Sure?')", R"(Notification.confirm ["Sure?","Confirm",["OK","Cancel"]])"},
    {"navigator.notification.confirm('Sure?', null, null, [1, 'Two'])",
     R"(Notification.confirm ["Sure?","Confirm",["1","Two"]])"},
    {"navigator.notification.prompt('Name?')", R"(Notification.prompt ["Name?","Prompt",["OK","Cancel"],""])"},
    {"navigator.notification.prompt('Name?', null, 'Who', ['Go'], 'Ann')",
     R"(Notification.prompt ["Name?","Who",["Go"],"Ann"])"},
    {"navigator.notification.beep()", "Notification.beep [1]"},
    {"navigator.notification.beep('3')", "Notification.beep [3]"},
    {"ruvado.plugins.badge.set('7')", "Badge.set [7]"},
    {"ruvado.plugins.badge.set('many')", "Badge.set [0]"},
    {"ruvado.plugins.badge.get(function () {})", "Badge.get []"},
    {"ruvado.plugins.badge.increase(2)", "Badge.get [] | Badge.set [6]"},
    {"ruvado.plugins.badge.decrease(9)", "Badge.get [] | Badge.set [0]"},
    {"ruvado.plugins.badge.clear()", "Badge.clear []"},
    {"ruvado.plugins.badge.hasPermission(function () {})", "Badge.check []"},
    {"ruvado.plugins.badge.requestPermission(function () {})", "Badge.request []"},
    {"ruvado.plugins.badge.configure()", R"(Badge.save [{"autoClear":false}])"},
    {"ruvado.plugins.badge.loadConfig(function () {})", "Badge.load []"},
    {"ruvado.plugins.callNumber(null, null, 5551234)", R"(CallNumber.callNumber ["5551234"])"},
    {"ruvado.plugins.callNumber(null, null)", R"(CallNumber.callNumber [""])"},
    {"navigator.contacts.find(['displayName'], null, null, {filter: 'ann'})",
     R"(Contacts.search [["displayName"],{"desiredFields":["*"],"filter":"ann","multiple":true}])"},
    {"navigator.contacts.find(null, function () {}, null)",
     R"(Contacts.search [["*"],{"desiredFields":["*"],"filter":"","multiple":true}])"},
    {"navigator.contacts.find(['*'], null, null, {multiple: false, desiredFields: []})",
     R"(Contacts.search [["*"],{"desiredFields":["*"],"filter":"","multiple":false}])"},
    {"navigator.contacts.find(['*'], null, null, {multiple: false, desiredFields: ['id']})",
     R"(Contacts.search [["*"],{"desiredFields":["id"],"filter":"","multiple":false}])"},
    {"navigator.contacts.save({displayName: 'Ann', note: 'x', unknown: 1})",
     R"(Contacts.save [{"addresses":null,"birthday":null,"categories":null,"displayName":"Ann","emails":null,)"
     R"("id":null,"ims":null,"name":null,"nickname":null,"note":"x","organizations":null,"phoneNumbers":null,)"
     R"("photos":null,"urls":null}])"},
    {"navigator.contacts.remove(3)", "Contacts.remove [3]"},
    {"navigator.contacts.pickContact(function () {})", R"(Contacts.pickContact [["*"]])"},
    {"navigator.contacts.chooseContact(function () {})",
     R"(Contacts.chooseContact [{"allowsEditing":false,"fields":null}])"},
    {"navigator.contacts.newContact(function () {})", "Contacts.newContact []"},
    {"navigator.contacts.displayContact(3, null, null, {allowsEditing: 1})",
     R"(Contacts.displayContact [3,{"allowsEditing":true}])"},
    {"ruvado.plugins.calendar.createEvent('Lunch', null, undefined, 1700000000000, new Date(1700003600000), "
     "{calendarName: 'Work'})",
     R"(Calendar.createEventWithOptions [{"endTime":1700003600000,"location":null,"notes":null,"options":)"
     R"({"calendarName":"Work","firstReminderMinutes":null,"recurrence":null,"recurrenceEndTime":null,)"
     R"("recurrenceInterval":1,"secondReminderMinutes":null,"url":null},"startTime":1700000000000,"title":"Lunch"}])"},
    {"ruvado.plugins.calendar.findEvent('Lunch')",
     R"(Calendar.findEventWithOptions [{"endTime":null,"location":null,"notes":null,)"
     R"("options":{"calendarName":null,"id":null},"startTime":null,"title":"Lunch"}])"},
    {"ruvado.plugins.calendar.modifyEvent('Lunch', null, null, 1, 2, {title: 'Dinner', "
     "options: {recurrence: 'weekly', recurrenceInterval: 2}})",
     R"(Calendar.modifyEventWithOptions [{"endTime":2,"location":null,"newEndTime":null,"newLocation":null,)"
     R"("newNotes":null,"newOptions":{"calendarName":null,"firstReminderMinutes":null,"recurrence":"weekly",)"
     R"("recurrenceEndTime":null,"recurrenceInterval":2,"secondReminderMinutes":null,"url":null},)"
     R"("newStartTime":null,"newTitle":"Dinner","notes":null,"startTime":1,"title":"Lunch"}])"},
    {"ruvado.plugins.calendar.listEventsInRange(0, 1000)",
     R"(Calendar.listEventsInRange [{"endTime":1000,"startTime":0}])"},
    {"ruvado.plugins.calendar.deleteEventById('abc')", R"(Calendar.deleteEventById [{"fromTime":null,"id":"abc"}])"},
    {"ruvado.plugins.calendar.deleteEventFromNamedCalendar('A', null, null, 5, 6, 'Work')",
     R"(Calendar.deleteEventFromNamedCalendar [{"calendarName":"Work","endTime":6,"location":null,"notes":null,)"
     R"("startTime":5,"title":"A"}])"},
    {"ruvado.plugins.calendar.createCalendar('Work')",
     R"(Calendar.createCalendar [{"calendarColor":null,"calendarName":"Work"}])"},
    {"ruvado.plugins.calendar.openCalendar(86400000)", R"(Calendar.openCalendar [{"date":86400000}])"},
    {"ruvado.plugins.calendar.listCalendars(function () {})", "Calendar.listCalendars []"},
    {"ruvado.plugins.inAppBrowser.open('https://example.org/', '_blank', {location: false, toolbar: true})",
     R"(InAppBrowser.open ["https://example.org/","_blank","location=no,toolbar=yes"])"},
    {"ruvado.plugins.inAppBrowser.open('page.html')", R"(InAppBrowser.open ["page.html","_self",""])"},
    {"var b = ruvado.plugins.inAppBrowser.open('page.html', '_blank', 'hidden=yes'); "
     "b.executeScript({code: '1+1'}, function () {}); b.insertCSS({file: 'a.css'}); b.show(); b.close()",
     R"(InAppBrowser.open ["page.html","_blank","hidden=yes"] | InAppBrowser.injectScriptCode ["1+1"] | )"
     R"(InAppBrowser.injectStyleFile ["a.css"] | InAppBrowser.show [] | InAppBrowser.close [])"},
    {"device.getInfo()", "Device.getDeviceInfo []"},
    {"navigator.connection.getInfo()", "NetworkStatus.getConnectionInfo []"},
};

std::string joined(const std::vector<std::string>& calls) {
  std::string out;
  // No separator goes before the first call, and an empty list gives an empty string, so a call
  // that never came shows up as "" in the failure message.
  for (const auto& c : calls) out += (out.empty() ? "" : " | ") + c;
  return out;
}

std::size_t countCalls(const std::string& expected) {
  std::size_t n = 1;
  // Counts separators, starting from one, and steps over the three characters of each. In
  // "Badge.get [] | Badge.set [6]" the separator is at 12, the next search starts at 15 and finds
  // nothing, so the result is 2. Arguments in the table must not contain " | " themselves, or the
  // count would be too high.
  for (std::size_t at = expected.find(" | "); at != std::string::npos; at = expected.find(" | ", at + 3)) ++n;
  return n;
}

TEST(PageModulesTest, EveryModuleCallReachesItsPluginWithTheDefaultsFilledIn) {
  RUVADO_SKIP_WITHOUT_DISPLAY();
  platform::testing::LoopbackHttpServer server;
  apptest::AppUnderTest application(server);
  // Has to come before the launch, so that the recorders are in place when the application first
  // needs one of these classes.
  registerRecorders(RVDPluginFactory::shared());  // the launch keeps them
  ASSERT_TRUE(application.launch()) << "the application shows no web view";
  auto evaluate = [&](const std::string& script) { return application.evaluate(script); };
  auto waitFor = [&](const std::string& expression) { return application.waitFor(expression); };
  ASSERT_TRUE(waitFor("document.getElementById('ready').textContent === 'ready'"));

  // The modules, one after the other, as a page's script tags load them.
  recordedCalls().clear();
  // Each script is added from the onload of the one before, so the modules run in the order of the
  // list; scripts inserted together could run in whatever order they arrive. A script that fails
  // to load records 'failed:' with its name and does not call next(), so the chain stops there.
  evaluate(R"((function () {
    var names = ['device', 'connection', 'notification', 'badge', 'callnumber', 'contacts', 'calendar',
                 'inappbrowser'];
    window.modulesLoaded = [];
    (function next() {
      if (!names.length) return;
      var s = document.createElement('script');
      var name = names.shift();
      s.src = 'plugins/' + name + '.js';
      s.onload = function () { window.modulesLoaded.push(name); next(); };
      s.onerror = function () { window.modulesLoaded.push('failed:' + name); };
      document.head.appendChild(s);
    })();
  })())");
  // The 8 is the number of names in the list above; a module added there has to be counted here
  // and named in the string below.
  ASSERT_TRUE(waitFor("window.modulesLoaded.length === 8"));
  EXPECT_EQ(evaluate("window.modulesLoaded.join(' ')"),
            platform::Value("device connection notification badge callnumber contacts calendar inappbrowser"));
  // device.js and connection.js ask their plugins at once.
  ASSERT_TRUE(platform::dispatch::runUntil([] { return recordedCalls().size() >= 2; }, kPageTimeout));
  // Device comes first because its script loads first. Waiting for these two calls also keeps them
  // from arriving late and being counted with the first case of the table.
  EXPECT_EQ(joined(recordedCalls()), "Device.getDeviceInfo [] | NetworkStatus.getConnectionInfo []");

  // The rows show how the modules convert and fill in: alert({}, null, 7) skips the callback,
  // turns object and title into text and adds the button "OK"; beep('3') sends the number 3, while
  // callNumber sends its number as text; the empty desiredFields list in a find becomes ["*"].
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    recordedCalls().clear();
    // An exception in the page is returned as its text, so it appears in the failure message
    // instead of "ok". The function around the call also keeps variables such as b from reaching
    // the next case.
    EXPECT_EQ(evaluate("(function () { try { " + std::string(c.call) + "; return 'ok'; } catch (e) { return String(e); } })()"),
              platform::Value("ok"));
    const std::size_t expected = countCalls(c.expected);
    // The result is not checked here: if calls are missing, the wait runs out and the comparison
    // below shows which ones did arrive.
    platform::dispatch::runUntil([&] { return recordedCalls().size() >= expected; }, kPageTimeout);
    // Nothing more comes after the expected calls.
    platform::dispatch::runUntil([] { return false; }, 0.05);
    // One comparison covers the number of calls, their order and their arguments. The short wait
    // before it gives a surplus call time to arrive and fail the case that caused it.
    EXPECT_EQ(joined(recordedCalls()), c.expected);
  }

  application.quit();
}

}  // namespace
