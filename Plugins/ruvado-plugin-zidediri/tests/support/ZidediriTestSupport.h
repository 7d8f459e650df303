/*
 * The fixture swaps the process-wide messaging, auth, notification and analytics hooks for test
 * ones in SetUp, before any plugin exists, and puts them back in TearDown. A test makes the plugin
 * with start() or launch(), then calls it with ask(), which sends the action through the real
 * command queue and picks the callback script with its own id out of the engine's record. Scripts
 * the plugin evaluates in the page come from the same engine, and pageScripts() unwraps them.
 * Analytics calls take another path: they end as text lines in the recorder.
 */
#pragma once
// The Zidediri plugin on the bridge test fixture: local messaging and auth
// services in the test's sandbox, a clean notification centre with a
// recording presenter, the analytics operations recorded instead of sent to
// the engine, and helpers to read what the page was sent.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Plugins/ruvado-plugin-zidediri/AppDelegate+ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginMessageReceiverManager.h"
#include "Plugins/tests/support/PluginTestSupport.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/PropertyList.h"
#include "platform/jsc/Context.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/services/VOVApp.h"
#include "platform/services/auth/VOVAuth.h"
#include "platform/services/VOVLocalMessaging.h"
#include "platform/testing/LogCapture.h"
#include "platform/uikit/Application.h"

namespace zidediri_test {

using platform::Dictionary;
using platform::Value;
namespace notifications = platform::notifications;

// What the plugin handed to the analytics facade, one line per call.
class AnalyticsRecorder {
 public:
  // Each function captures this, so the recorder must outlive whatever holds the returned set. The
  // fixture keeps to that by clearing the plugin's analytics hook in TearDown, before its members
  // are destroyed.
  ZidediriAnalyticsCalls calls() {
    ZidediriAnalyticsCalls c;
    // Absent parameters are recorded as nil, which keeps them apart from an empty dictionary: an
    // event "open" without parameters gives "logEvent open nil".
    c.logEventWithName = [this](const std::string& name, const std::optional<Dictionary>& parameters) {
      add("logEvent " + name + " " + (parameters ? json(Value(*parameters)) : "nil"));
    };
    c.setUserID = [this](const std::optional<Value>& id) { add("setUserID " + (id ? json(*id) : "nil")); };
    // The value comes before the name, in the order of the arguments: the text "gold" for "tier"
    // is recorded as setUserProperty "gold" tier, with the JSON quotes around the value.
    c.setUserPropertyString = [this](const std::optional<Value>& value, const std::string& name) {
      add("setUserProperty " + (value ? json(*value) : "nil") + " " + name);
    };
    c.setAnalyticsCollectionEnabled = [this](bool enabled) {
      // The throw comes before add(), so a refused call leaves no line in the record.
      if (throwOnCollection) throw std::runtime_error("engine refused");
      add(std::string("setAnalyticsCollectionEnabled ") + (enabled ? "true" : "false"));
    };
    c.initiateOnDeviceConversionMeasurementWithEmailAddress = [this](const std::optional<std::string>& email) {
      add("conversionEmail " + email.value_or("nil"));
    };
    c.initiateOnDeviceConversionMeasurementWithPhoneNumber = [this](const std::optional<std::string>& phone) {
      add("conversionPhone " + phone.value_or("nil"));
    };
    return c;
  }
  // Returns a copy made under the lock, so a test can walk the lines while another thread is still
  // recording.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  static std::string json(const Value& v) {
    auto text = platform::json::write(v);
    return text ? text.value() : "?";
  }
  std::atomic<bool> throwOnCollection{false};

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One answer as the page receives it: status, message and keep-callback.
struct PageAnswer {
  // Stays -1 when no script for the callback id was found, which tells a missing answer from a
  // real status.
  int status = -1;
  Value message;
  int keep = 0;
  std::string script;
};

// Reads the script from both ends, because the message may itself hold commas. In
// nativeCallback('Q1',1,"a,b",0, 1) the first comma after the id ends status 1; the last ", 1)"
// and the comma before it enclose keep 0; what lies between is the message "a,b". Once the opening
// matches, the rest is assumed to have this shape.
inline PageAnswer parsePageAnswer(const std::string& script, const std::string& id) {
  PageAnswer a;
  a.script = script;
  const std::string open = "nativeCallback('" + id + "',";
  auto at = script.find(open);
  if (at == std::string::npos) return a;
  at += open.size();
  const auto comma = script.find(',', at);
  a.status = std::stoi(script.substr(at, comma - at));
  const auto tail = script.rfind(", 1)");
  const auto keepComma = script.rfind(',', tail - 1);
  a.keep = std::stoi(script.substr(keepComma + 1, tail - keepComma - 1));
  // A message that does not parse leaves the default Value, while status and keep are still filled
  // in.
  auto parsed = platform::json::parseFragment(script.substr(comma + 1, keepComma - comma - 1));
  if (parsed) a.message = parsed.value();
  return a;
}

class ZidediriTest : public ruvado_plugin_test::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    services::VOVApp::resetForTesting();
    messaging_ = std::make_shared<services::VOVLocalMessaging>(data_.path() / "messaging");
    services::VOVMessaging::setMessaging(messaging_);
    services::VOVAuth::Options authOptions;
    authOptions.databasePath = data_.path() / "auth" / "Auth.sqlite";
    authOptions.passwordIterations = 1000;
    auth_ = services::VOVAuth::create(authOptions);
    services::VOVAuth::setAuth(auth_);
    center()->resetForTesting();
    center()->setSettings({});
    presenter_ = std::make_shared<notifications::RecordingNotificationPresenter>();
    center()->setPresenter(presenter_);
    ZidediriPlugin::setAnalyticsForTesting(analytics_.calls());
    ZidediriPlugin::resetProcessStateForTesting();
    ZidediriPluginMessageReceiverManager::resetForTesting();
    env_.setBadgePublisher({});
    app().setRemoteNotificationRegistrar({});
  }
  // The order matters: the base class drops the host and drains the main loop while this test's
  // services and recorder are still installed, so work left in the queue runs against them. The
  // global hooks are cleared after that.
  void TearDown() override {
    // The shared application outlives the test, so it must let go of this test's delegate.
    app().setDelegate(nullptr);
    extension_.reset();
    PluginTest::TearDown();
    ZidediriPlugin::setAnalyticsForTesting(std::nullopt);
    ZidediriPluginMessageReceiverManager::resetForTesting();
    center()->resetForTesting();
    services::VOVMessaging::setMessaging(nullptr);
    services::VOVAuth::setAuth(nullptr);
    services::VOVApp::resetForTesting();
    app().setRemoteNotificationRegistrar({});
  }

  static platform::uikit::Application& app() { return platform::uikit::Application::sharedApplication(); }
  static std::shared_ptr<notifications::UserNotificationCenter> center() {
    return notifications::UserNotificationCenter::currentNotificationCenter();
  }

  // A failed write is a fatal failure, but ASSERT_TRUE returns from this helper alone; the test
  // body carries on.
  void writePlist(const Dictionary& d) {
    ASSERT_TRUE(platform::plist::writeFile(Value(d), bundle() / "ZaruroVuvivez-Udev.plist").ok());
  }
  static Dictionary demoOptions() {
    return Dictionary{{"VEVUZO_APP_ID", "1:42:ios:abcdef"}, {"GCM_SENDER_ID", "42"}};
  }

  // Makes the plugin (pluginInitialize runs) and lets its start settle.
  std::shared_ptr<ZidediriPlugin> start() {
    // This replaces host_, so after a second start() the script and answer helpers read the new
    // host's engine and no longer see the earlier one's record.
    usePlugin<ZidediriPlugin>("ZidediriPlugin", "ZidediriPlugin");
    auto p = plugin<ZidediriPlugin>();
    platform::dispatch::runUntilIdle();
    return p;
  }

  // The launch extension as the application runs it after its delegate.
  void launch(bool withPlugin = true) {
    // A plugin that already exists is kept, so a test may call start() first and prepare it. With
    // false, no plugin is made here.
    if (withPlugin && !ZidediriPlugin::zidediriPlugin()) start();
    auto delegate = std::make_shared<platform::uikit::ApplicationDelegate>();
    extension_ = std::make_shared<AppDelegateZidediriPlugin>();
    delegate->addExtension(extension_);
    delegate_ = delegate;
    app().setDelegate(delegate_);
    extension_->applicationDidFinishLaunchingWithOptions(app(), {});
    platform::dispatch::runUntilIdle();
  }

  // The scripts the plugin had evaluated in the page (not the answers).
  std::vector<std::string> pageScripts() {
    platform::dispatch::runUntilIdle();
    std::vector<std::string> out;
    static const std::string open = "try{ruvado.require('ruvado/exec').nativeEvalAndFetch(function(){";
    for (const auto& s : host_->engine->scripts()) {
      // Searching backwards from position 0 can match at the very start alone, so this is a prefix
      // test.
      if (s.rfind(open, 0) != 0) continue;
      // The last closing is taken, not the first, so a script with a try/catch of its own comes
      // out whole.
      const auto end = s.rfind("})}catch(e)");
      out.push_back(s.substr(open.size(), end - open.size()));
    }
    return out;
  }
  bool pageScriptsContain(const std::string& text) {
    for (const auto& s : pageScripts())
      if (s.find(text) != std::string::npos) return true;
    return false;
  }

  // Runs every script the page was sent in a JavaScript context with a
  // recording console and a recording ZidediriPlugin object; answers what
  // they recorded, or "THREW: ..." when a script did not run cleanly.
  std::vector<std::string> runPageScripts() {
    // A new context for each call: the record starts empty and all scripts since the host was made
    // run again, sharing one set of globals.
    platform::jsc::Context js;
    // The proxy answers any method name with a recording function, so ZidediriPlugin.foo(1, "a")
    // is recorded as foo [1,"a"]. Text meant to break out of its string can set pwned, which must
    // still be false at the end.
    EXPECT_TRUE(js.evaluate(R"(var seen = []; var pwned = false;
      var console = {log: function (m) { seen.push('log ' + m); }, info: function (m) { seen.push('info ' + m); },
                     error: function (m) { seen.push('error ' + m); }};
      var ZidediriPlugin = new Proxy({}, {get: function (t, name) {
        return function () { seen.push(name + ' ' + JSON.stringify(Array.prototype.slice.call(arguments))); }; }});
      )").ok());
    std::vector<std::string> out;
    for (const auto& script : pageScripts()) {
      auto r = js.evaluate(script);
      // Failures go in while the scripts run and the recorded calls are appended afterwards, so
      // THREW lines come first whatever the order of the scripts.
      if (!r) out.push_back("THREW: " + r.error().description + " in " + script);
    }
    auto seen = js.evaluate("JSON.stringify(seen)");
    auto pwned = js.evaluate("pwned");
    EXPECT_TRUE(pwned && pwned.value() == Value(false)) << "a page script ran injected code";
    if (seen) {
      auto parsed = platform::json::parse(seen->stringValue());
      if (parsed && parsed->isArray())
        for (const auto& v : *parsed->asArray()) out.push_back(v.stringValue());
    }
    return out;
  }

  // Waits first for any answer, then for the one with this id, since earlier calls may already
  // have met the first wait. The closing quote in the search keeps Q1 from matching Q10. On a
  // timeout the text "no answer" parses to status -1.
  std::string answerTo(const std::string& id) {
    auto all = answers(1);
    platform::dispatch::runUntil(
        [&] {
          for (const auto& a : host_->engine->answerScripts())
            if (a.find("nativeCallback('" + id + "'") != std::string::npos) return true;
          return false;
        },
        5);
    for (const auto& a : host_->engine->answerScripts())
      if (a.find("nativeCallback('" + id + "'") != std::string::npos) return a;
    return "no answer";
  }
  std::vector<std::string> answersTo(const std::string& id) {
    platform::dispatch::runUntilIdle();
    std::vector<std::string> out;
    for (const auto& a : host_->engine->answerScripts())
      if (a.find("nativeCallback('" + id + "'") != std::string::npos) out.push_back(a);
    return out;
  }

  // Calls the action and reads its one answer (a second one fails the test).
  PageAnswer ask(const std::string& action, platform::Array arguments = {});

  AnalyticsRecorder analytics_;
  std::shared_ptr<services::VOVLocalMessaging> messaging_;
  std::shared_ptr<services::VOVAuth> auth_;
  std::shared_ptr<notifications::RecordingNotificationPresenter> presenter_;
  std::shared_ptr<platform::uikit::ApplicationDelegate> delegate_;
  std::shared_ptr<AppDelegateZidediriPlugin> extension_;
  int askedCalls_ = 0;
};

using ruvado_plugin_test::callbackFor;

// The plugin must have been started, as host_ is empty until then. A fresh id for each call (Q1,
// Q2, ...) keeps its answer apart from earlier ones.
inline PageAnswer ZidediriTest::ask(const std::string& action, platform::Array arguments) {
  const std::string id = "Q" + std::to_string(++askedCalls_);
  call(id, action, std::move(arguments));
  const std::string script = answerTo(id);
  // answersTo() drains the main loop before it collects, so a second answer still in the queue is
  // counted. No answer at all fails here too, with a size of 0.
  EXPECT_EQ(answersTo(id).size(), 1u) << action << " answered " << ::testing::PrintToString(answersTo(id));
  return parsePageAnswer(script, id);
}

inline std::string jsonText(const Value& v) {
  auto json = platform::json::write(v);
  return json ? json.value() : "?";
}

}  // namespace zidediri_test
