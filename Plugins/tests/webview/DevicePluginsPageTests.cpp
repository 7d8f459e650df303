// Each device plugin called from a real page through the whole bridge: the
// page's exec, the script-message handler, the command queue, the plugin,
// the command delegate and the callback script back in the page.

#include <gtest/gtest.h>

#include <fstream>

#include "Plugins/RVDDevicePlugins.h"
#include "Plugins/ruvado-plugin-dialogs/RVDNotification.h"
// GCC 12 warns, wrongly, that a bool moved inside the fixture's evaluate()
// may be uninitialised when it is inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "RuvadoLib/tests/webview/support/WebShellFixture.h"
#pragma GCC diagnostic pop
#include "platform/foundation/Json.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/RecordingSoundPlayer.h"
#include "platform/network/ScriptedReachabilityMonitor.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/uikit/Application.h"

using namespace ruvado_web_test;
using platform::Value;
namespace net = platform::network;

namespace {

// The page calls a plugin by the feature name, and the param gives the class to make: a call to
// 'Badge' reaches APPBadge. Each class must be registered with the factory under that name.
const char* kFeatures =
    "<feature name='Device'><param name='ios-package' value='RVDDevice'/></feature>\n"
    "<feature name='NetworkStatus'><param name='ios-package' value='RVDConnection'/></feature>\n"
    "<feature name='CallNumber'><param name='ios-package' value='CFCallNumber'/></feature>\n"
    "<feature name='Badge'><param name='ios-package' value='APPBadge'/></feature>\n"
    "<feature name='Notification'><param name='ios-package' value='RVDNotification'/></feature>\n";

class DevicePluginsPageTest : public WebShellTest {
 protected:
  void SetUp() override {
    WebShellTest::SetUp();
    rvdRegisterDevicePlugins(RVDPluginFactory::shared());
    monitor_ = std::make_shared<net::ScriptedReachabilityMonitor>();
    // Reachable without the WWAN flag is what the plugin reports as "wifi", the state in which
    // each test begins.
    monitor_->setFlags(net::kReachabilityFlagsReachable);
    // The lambda holds its own shared pointer and returns the same monitor each time, so a change
    // a test makes through monitor_ reaches the plugin.
    env_.setReachabilityMonitorFactory([m = monitor_] { return m; });
    opener_ = std::make_shared<platform::uikit::ScriptedURLOpener>();
    env_.setURLOpener(opener_);
    env_.setBadgePublisher([this](std::int64_t n) { published_.push_back(n); });
    player_ = std::make_shared<platform::media::RecordingSoundPlayer>();
    env_.setSoundPlayer(player_);
    write("RVDNotification.bundle/beep.wav", "RIFF");
    // Tests wait for a saved key to appear in the defaults; one left by an earlier test would end
    // that wait before the save had happened.
    platform::UserDefaults::resetSharedSuites();
  }
  void TearDown() override {
    // The shell goes first, so that anything it still writes on the way down is cleared by the
    // reset that follows.
    WebShellTest::TearDown();
    platform::UserDefaults::resetSharedSuites();
  }

  // What the page's callback received, as JSON: {"ok": ...} or {"fail": ...}.
  std::string pageCall(const std::string& service, const std::string& action, const std::string& argumentsJson) {
    // The arguments are pasted in as JavaScript source, so single-quoted arrays work. The wait
    // below relies on the page's call() clearing the previous window.answer; otherwise an old
    // answer would be taken for the new one.
    evaluate("call('" + service + "', '" + action + "', " + argumentsJson + ")");
    if (!waitFor("window.answer !== undefined")) return "no answer";
    return evaluate("JSON.stringify(window.answer)").stringValue();
  }

  std::shared_ptr<net::ScriptedReachabilityMonitor> monitor_;
  std::shared_ptr<platform::uikit::ScriptedURLOpener> opener_;
  std::shared_ptr<platform::media::RecordingSoundPlayer> player_;
  std::vector<std::int64_t> published_;
};

TEST_F(DevicePluginsPageTest, EachPluginAnswersThePageThroughTheBridge) {
  ASSERT_TRUE(launchAndWait(kFeatures));
  // Clears the notification settings, so the first Badge check answers false and the later request
  // has something to grant.
  platform::notifications::UserNotificationCenter::currentNotificationCenter()->setSettings({});

  // The rows run in order and build on each other: get reads the 5 that set stored, and check
  // turns true after request is allowed. The before step queues a dialog's reply ahead of the call
  // that shows it. Button indexes count from 1, so OK in ['Cancel', 'OK'] is 2, and an empty
  // button list gives a single OK.
  struct Row {
    const char* service;
    const char* action;
    const char* arguments;
    std::function<void()> before;
    std::string answer;
  } rows[] = {
      {"CallNumber", "callNumber", "['555 1234']", nullptr, "{\"ok\":null}"},
      {"CallNumber", "callNumber", "['555 1234']", [this] { opener_->setRefusesToOpen(true); },
       "{\"fail\":\"CouldNotCallPhoneNumber\"}"},
      {"CallNumber", "callNumber", "['555 1234']", [this] { opener_->setOpenableSchemes(std::vector<std::string>{"https"}); },
       "{\"fail\":\"NoFeatureCallSupported\"}"},
      {"Badge", "set", "[5]", nullptr, "{\"ok\":5}"},
      {"Badge", "get", "[]", nullptr, "{\"ok\":5}"},
      {"Badge", "clear", "[]", nullptr, "{\"ok\":0}"},
      {"Badge", "load", "[]", nullptr, "{\"ok\":null}"},
      {"Badge", "check", "[]", nullptr, "{\"ok\":false}"},
      {"Badge", "request", "[]", [this] { presenter_->answerNext("Allow"); }, "{\"ok\":true}"},
      {"Badge", "check", "[]", nullptr, "{\"ok\":true}"},
      {"Notification", "alert", "['Saved', 'Note', 'Fine']", [this] { presenter_->answerNext("Fine"); }, "{\"ok\":1}"},
      {"Notification", "confirm", "['Sure?', 'Q', []]", [this] { presenter_->answerNext("OK"); }, "{\"ok\":1}"},
      {"Notification", "prompt", "['Name?', 'Q', ['Cancel', 'OK'], 'Ann']",
       [this] { presenter_->answerNext("OK", {std::string("Bob")}); }, "{\"ok\":{\"buttonIndex\":2,\"input1\":\"Bob\"}}"},
  };
  for (const auto& row : rows) {
    if (row.before) row.before();
    EXPECT_EQ(pageCall(row.service, row.action, row.arguments), row.answer) << row.service << "." << row.action;
  }
  // Two entries for three calls: the refused opening is recorded as well, but with https as the
  // one openable scheme the plugin answers before it tries. The space becomes %20.
  EXPECT_EQ(opener_->openedURLs(), (std::vector<std::string>{"tel:555%201234", "tel:555%201234"}));
  // Set published 5 and clear published 0; reading the badge publishes nothing.
  EXPECT_EQ(published_, (std::vector<std::int64_t>{5, 0}));

  // Saving answers nothing; what was saved loads back.
  evaluate("call('Badge', 'save', [{count: 2, when: 'now'}])");
  // With no answer to wait for, the stored key is the sign that the save has gone through.
  ASSERT_TRUE(platform::dispatch::runUntil(
      [] { return platform::UserDefaults::standard()->objectForKey("APPBadgeConfigKey").has_value(); }, kTimeout));
  EXPECT_EQ(pageCall("Badge", "load", "[]"), "{\"ok\":{\"count\":2,\"when\":\"now\"}}");

  // The beep answers nothing and sounds twice.
  evaluate("call('Notification', 'beep', [2])");
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return player_->played().size() == 2; }, kTimeout));
  // The page's call() cleared the answer of the load above, so undefined here shows that beep sent
  // none.
  EXPECT_EQ(evaluate("window.answer === undefined"), Value(true));
}

// What the page saves comes back whole, however hostile: text with control
// characters and NUL (which an XML property list cannot carry as they are),
// keys of any text, a "__proto__" key, at any depth.
TEST_F(DevicePluginsPageTest, TheBadgeConfigurationKeepsEveryStringAndKey) {
  ASSERT_TRUE(launchAndWait(kFeatures));
  const std::string saved =
      R"({"__proto__":{"isAdmin":true},"bell\u0007":"a\u0000b\u0001c\\u0000d\\\\e\ufffe","list":)"
      R"(["\u001b[31mred",{"__proto__":"x"}],"plain":"tab\tline\nreturn\r"})";
  // JSON.parse makes "__proto__" an ordinary own key. Written in an object literal it would set
  // the prototype instead, and the key would never reach the plugin.
  evaluate("window.saved = JSON.parse(" + platform::json::quote(saved).value() + ");"
           "call('Badge', 'save', [window.saved])");
  ASSERT_TRUE(platform::dispatch::runUntil(
      [] { return platform::UserDefaults::standard()->objectForKey("APPBadgeConfigKey").has_value(); }, kTimeout));
  // Both sides are compared as text from the same JSON writer, so spacing and escaping cannot
  // cause a difference.
  const Value expected = *platform::json::parse(saved);
  EXPECT_EQ(platform::json::write(*platform::UserDefaults::standard()->objectForKey("APPBadgeConfigKey")).value(),
            platform::json::write(expected).value());
  // Kept in the file: a store opened afresh from it reads the same value.
  platform::UserDefaults::standard()->synchronize();
  // Reading the file directly goes past the values held in memory. The original strings come back
  // here already, so the property list code undoes whatever escaping the file needs.
  auto file = platform::plist::readFile(platform::UserDefaults::standard()->path());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->find("APPBadgeConfigKey"));
  EXPECT_EQ(platform::json::write(*file->find("APPBadgeConfigKey")).value(), platform::json::write(expected).value());
  // And the page loads back what it saved, own "__proto__" keys included.
  EXPECT_EQ(pageCall("Badge", "load", "[]"), "{\"ok\":" + platform::json::write(expected).value() + "}");
  // If "__proto__" had been assigned as a prototype on the way back, it would be missing from the
  // keys and isAdmin would be inherited as true.
  EXPECT_EQ(evaluate("Object.keys(window.answer.ok).join(',') + '|' +"
                     " Object.prototype.hasOwnProperty.call(window.answer.ok, '__proto__') + '|' +"
                     " (window.answer.ok.isAdmin === undefined)"),
            Value("__proto__,bell\x07,list,plain|true|true"));
}

TEST_F(DevicePluginsPageTest, DeviceInformationAndTheConnectionStreamReachThePage) {
  ASSERT_TRUE(launchAndWait(kFeatures));
  // The values differ between machines, so the test checks just the six characters {"ok": and then
  // looks at chosen fields. window.answer keeps this result for the checks that follow.
  EXPECT_EQ(pageCall("Device", "getDeviceInfo", "[]").substr(0, 6), "{\"ok\":");
  // The sort goes by character code, where capitals precede small letters: isVirtual comes before
  // isiOSAppOnMac.
  EXPECT_EQ(evaluate("Object.keys(window.answer.ok).sort().join(' ')"),
            Value("isVirtual isiOSAppOnMac manufacturer model platform ruvado uuid version"));
  EXPECT_EQ(evaluate("window.answer.ok.platform + ' ' + window.answer.ok.ruvado"), Value("Linux 7.0.1"));
  EXPECT_EQ(evaluate("window.answer.ok.uuid"),
            Value(*platform::UserDefaults::standard()->stringForKey("RVDUUID")));

  // One callback receives the type now and every change later.
  evaluate(R"(window.types = [];
    ruvado.require('ruvado/exec')(function (t) { window.types.push(t); }, null, 'NetworkStatus', 'getConnectionInfo', []);)");
  ASSERT_TRUE(waitFor("window.types.length === 1"));
  // The radio technology is set before the flags change, so the plugin finds LTE when it hears of
  // the change and reports "4g".
  monitor_->setRadioAccessTechnology(net::CTRadioAccessTechnologyLTE);
  monitor_->change(net::kReachabilityFlagsReachable | net::kReachabilityFlagsIsWWAN);
  // Waiting between changes lets the page receive each state before the next one replaces it.
  ASSERT_TRUE(waitFor("window.types.length === 2"));
  monitor_->change(0);
  ASSERT_TRUE(waitFor("window.types.length === 3"));
  EXPECT_EQ(evaluate("window.types.join(' ')"), Value("wifi 4g none"));
}

TEST_F(DevicePluginsPageTest, TheDemoPageShowsEachPluginsAnswers) {
  // The shipped page is copied into the test's www folder. If it could not be read, the copy would
  // be empty and the wait for its connection element would fail.
  std::ifstream shipped(std::filesystem::path(RUVADO_WWW_DIR) / "device.html");
  write("www/device.html", std::string(std::istreambuf_iterator<char>(shipped), {}));
  ASSERT_TRUE(launchAndWait(kFeatures));
  evaluate("location.href = 'device.html'");
  // Navigation is asynchronous, so the path is checked first, then that the element exists, before
  // its text is read. The text "wifi" shows that the new page's own call has already been answered
  // through the bridge.
  ASSERT_TRUE(waitFor("location.pathname === '/device.html' && document.getElementById('connection') && "
                      "document.getElementById('connection').textContent === 'wifi'"));
  // Queued before the clicks, so the confirm dialog finds its reply. Keep is the second of the
  // three buttons, hence "answered 2" below.
  presenter_->answerNext("Keep");
  for (const char* button : {"device", "badgeSet", "confirm", "call"})
    evaluate(std::string("document.getElementById('") + button + "').click()");
  // The four answers may arrive in any order, so the test waits for the count and then looks for
  // each text anywhere in the list.
  ASSERT_TRUE(waitFor("document.querySelectorAll('#answers li').length === 4"));
  const std::string shown = evaluate("document.getElementById('answers').textContent").stringValue();
  for (const char* part : {"\"platform\":\"Linux\"", "Badge.set([3]) answered 3",
                           "Notification.confirm([\"Keep the changes?\",\"Confirm\",[\"Discard\",\"Keep\",\"Ask later\"]]) answered 2",
                           "CallNumber.callNumber([\"+1 555 0100\"]) answered null"})
    EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
  // The plus sign is kept as it is, while each space becomes %20.
  EXPECT_EQ(opener_->openedURLs(), (std::vector<std::string>{"tel:+1%20555%200100"}));
}

}  // namespace
