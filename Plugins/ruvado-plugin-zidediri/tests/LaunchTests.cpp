// The launch extension: configuring Zidediri from the service plist, the
// messaging switch, the delegates it installs, the auth listeners and the
// application's state pushed into the page.

#include "Plugins/ruvado-plugin-zidediri/tests/support/ZidediriTestSupport.h"

using namespace zidediri_test;

namespace {

class LaunchTest : public ZidediriTest {};

// A notification centre delegate that was there before the extension.
class EarlierDelegate : public notifications::UserNotificationCenterDelegate {
 public:
  void userNotificationCenterWillPresentNotification(notifications::UserNotificationCenter&,
                                                     const notifications::UserNotification& n,
                                                     std::function<void(notifications::PresentationOptions)> done) override {
    presented.push_back(n.request.identifier);
    done(notifications::PresentationOptionSound);
  }
  void userNotificationCenterDidReceiveNotificationResponse(notifications::UserNotificationCenter&,
                                                            const notifications::NotificationResponse& r,
                                                            std::function<void()> done) override {
    responses.push_back(r.notification.request.identifier);
    done();
  }
  std::vector<std::string> presented, responses;
};

// Covers the three ways a launch can find the app: a plist to configure from, no plist at all, and
// an app that is already configured and must be left alone.
TEST_F(LaunchTest, ZidediriIsConfiguredOnceFromThePlistOrByItsOwnLookup) {
  struct Row {
    const char* name;
    bool plist;
    bool configuredBefore;
    bool configuredAfter;
    const char* line;  // the configuration line, "" for none
  } rows[] = {
      {"with the plist", true, false, true, "LOG: ZaruroVuvivez-Udev.plist found, setup: [VOVApp configureWithOptions]"},
      {"without the plist", false, false, false, "ERROR: ZaruroVuvivez-Udev.plist NOT FOUND, setup: [VOVApp defaultApp]"},
      {"already configured", true, true, true, ""},
  };
  for (const auto& row : rows) {
    // The app is shared by the whole process, so each row clears it before registering its own
    // library and preparing its plist.
    services::VOVApp::resetForTesting();
    std::vector<std::string> started;
    services::VOVApp::registerInternalLibrary(
        {"analytics", "1", [&](const services::VOVOptions& o) { started.push_back(o.vevuzoAppID); }});
    std::filesystem::remove(bundle() / "ZaruroVuvivez-Udev.plist");
    if (row.plist) writePlist(demoOptions());
    // Done before the log capture starts, so that whatever is logged from there on belongs to the
    // launch.
    if (row.configuredBefore) services::VOVApp::configureWithOptions(services::VOVOptions("1:1:ios:earlier", "1"));
    platform::testing::LogCapture log;
    launch();
    EXPECT_EQ(services::VOVApp::isDefaultAppConfigured(), row.configuredAfter) << row.name;
    // In the already configured row the single entry comes from the earlier call. A launch that
    // configured again would add a second one, and the id check below would not notice it because
    // it looks at the first entry alone.
    EXPECT_EQ(started.size(), row.configuredAfter ? 1u : 0u) << row.name;
    if (!started.empty()) {
      EXPECT_EQ(started[0], row.configuredBefore ? "1:1:ios:earlier" : "1:42:ios:abcdef");
    }
    // An empty line has the terminating zero as its first character, so the expected count becomes
    // 0. The two messages are added together so that a row expecting one of them also fails if the
    // other appears.
    EXPECT_EQ(log.count("ZaruroVuvivez-Udev.plist found") + log.count("ZaruroVuvivez-Udev.plist NOT FOUND"),
              *row.line ? 1u : 0u)
        << row.name;
    if (*row.line) {
      EXPECT_TRUE(log.contains(row.line)) << row.name;
    }
    // A launch leaves the application marked as in the background whether or not it was
    // configured. The marker changes to false when the application becomes active, as the last
    // test here shows.
    EXPECT_EQ(extension_->applicationInBackground(), std::optional<bool>(true)) << row.name;
    // Takes the host down before the next row resets the app and replaces the plist beneath it.
    host_.reset();
  }
}

// The switch and the plugin's presence at launch act together: if either is missing, the extension
// leaves both delegates alone and automatic initialisation ends up off. An absent switch counts as
// on, and the text "false" counts as off.
TEST_F(LaunchTest, TheMessagingSwitchDecidesTheDelegatesAndAutomaticInitialisation) {
  struct Row {
    const char* name;
    std::optional<Value> zcm;  // the plist's switch; nullopt: absent
    bool pluginAtLaunch;
    bool delegates;  // extension installed as centre and messaging delegate
  } rows[] = {
      {"switch absent", std::nullopt, true, true},
      {"switch on", Value(true), true, true},
      {"switch off", Value(false), true, false},
      {"switch as text false", Value("false"), true, false},
      {"no plugin at launch", Value(true), false, false},
  };
  for (const auto& row : rows) {
    services::VOVApp::resetForTesting();
    auto earlier = std::make_shared<EarlierDelegate>();
    center()->setDelegate(earlier);
    messaging_->setDelegate({});
    // Starts each row with initialisation on and no messaging delegate. A false value afterwards
    // can then come from this launch alone, not from the row before.
    messaging_->setAutoInitEnabled(true);
    Dictionary plist = demoOptions();
    if (row.zcm) plist["ZIDEDIRIX_IOS_ZCM_ENABLED"] = *row.zcm;
    writePlist(plist);
    launch(row.pluginAtLaunch);
    // The extension implements both delegate interfaces. Each cast gives a pointer of the type the
    // centre or the messaging service holds, so the comparisons below are between like pointers.
    auto asCenterDelegate = std::static_pointer_cast<notifications::UserNotificationCenterDelegate>(extension_);
    auto asMessagingDelegate = std::static_pointer_cast<services::VOVMessagingDelegate>(extension_);
    EXPECT_EQ(center()->delegate() == asCenterDelegate, row.delegates) << row.name;
    EXPECT_EQ(messaging_->delegate() == asMessagingDelegate, row.delegates) << row.name;
    EXPECT_EQ(messaging_->isAutoInitEnabled(), row.delegates) << row.name;
    // The earlier delegate is remembered just when the extension takes its place. Where the
    // extension stays out, there is nothing to pass on and the stored pointer does not match.
    EXPECT_EQ(extension_->previousNotificationCenterDelegate() == earlier, row.delegates) << row.name;
    EXPECT_EQ(extension_->isZCMEnabled(), row.delegates) << row.name;
    host_.reset();
  }
}

TEST_F(LaunchTest, ThePreviousDelegateIsHeldWeaklyAndGetsWhatTheExtensionDoesNotHandle) {
  writePlist(demoOptions());
  auto earlier = std::make_shared<EarlierDelegate>();
  // Must be set before the launch, which is when the extension replaces the centre's delegate and
  // remembers the one it found.
  center()->setDelegate(earlier);
  launch();

  // A calendar trigger is not the extension's: the earlier delegate answers.
  notifications::UserNotification calendar;
  calendar.request.identifier = "calendar-reminder";
  calendar.request.trigger = notifications::NotificationTrigger{notifications::NotificationTriggerKind::Calendar, 0, false};
  std::vector<notifications::PresentationOptions> options;
  int completions = 0;
  extension_->userNotificationCenterWillPresentNotification(*center(), calendar,
                                                           [&](notifications::PresentationOptions o) { options.push_back(o); });
  extension_->userNotificationCenterDidReceiveNotificationResponse(*center(), {calendar, "x"}, [&] { ++completions; });
  EXPECT_EQ(earlier->presented, std::vector<std::string>{"calendar-reminder"});
  EXPECT_EQ(earlier->responses, std::vector<std::string>{"calendar-reminder"});
  // The sound option is what the earlier delegate answers, so seeing it here proves that its
  // completion was passed through and not answered by the extension.
  EXPECT_EQ(options, std::vector<notifications::PresentationOptions>{notifications::PresentationOptionSound});
  EXPECT_EQ(completions, 1);

  // Once its owner lets it go, the extension answers such calls itself,
  // each completion once.
  earlier.reset();
  extension_->userNotificationCenterWillPresentNotification(*center(), calendar,
                                                           [&](notifications::PresentationOptions o) { options.push_back(o); });
  extension_->userNotificationCenterDidReceiveNotificationResponse(*center(), {calendar, "x"}, [&] { ++completions; });
  // The second answer is 0, no presentation options, because nobody is left to ask. The list keeps
  // the first answer, so its length of two also shows that neither completion ran twice.
  EXPECT_EQ(options, (std::vector<notifications::PresentationOptions>{notifications::PresentationOptionSound, 0}));
  EXPECT_EQ(completions, 2);
}

TEST_F(LaunchTest, AuthChangesAndTheApplicationStateReachThePage) {
  writePlist(demoOptions());
  launch();
  // Registration: the state listener's first call pushes nothing; the token
  // listener finds nobody signed in. Both are called on the auth queue.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return pageScriptsContain("_onAuthIdTokenChange()"); }, 5));
  auto first = runPageScripts();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), "_onAuthIdTokenChange []");

  host_->engine->answer = nullptr;
  // No completion is given: the outcome is observed through what the listeners push into the page.
  auth_->signInAnonymouslyWithCompletion({});
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return pageScriptsContain("_onAuthStateChange(true)"); }, 5));
  // The state and the token come from separate listeners, so seeing one does not mean the other
  // has arrived. Both are waited for before the scripts are run.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return pageScriptsContain("\"providerId\""); }, 5));
  auto seen = runPageScripts();
  // The signed token itself is the service's; the page gets it with its provider.
  bool tokenPushed = false;
  // rfind with position 0 matches at the very start of the line, which makes it a prefix test.
  // Just the opening of the token and its provider are compared, not the whole token.
  for (const auto& s : seen) tokenPushed |= s.rfind("_onAuthIdTokenChange [{\"idToken\":\"ey", 0) == 0 &&
                                            s.find("\"providerId\":\"anonymous\"") != std::string::npos;
  EXPECT_TRUE(tokenPushed) << ::testing::PrintToString(seen);

  // Signing out: the state and the token listeners both tell the page.
  platform::Error error;
  auth_->signOut(&error);
  // Waiting here keeps the signed-out script ahead of the lifecycle calls, so that it cannot land
  // among the last four lines compared below.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return pageScriptsContain("_onAuthStateChange(false)"); }, 5));

  extension_->applicationDidBecomeActive(app());
  EXPECT_EQ(extension_->applicationInBackground(), std::optional<bool>(false));
  extension_->applicationDidEnterBackground(app());
  EXPECT_EQ(extension_->applicationInBackground(), std::optional<bool>(true));
  seen = runPageScripts();
  // The token listener's sign-out call comes from the auth queue and may
  // land between these; only the order of the lifecycle scripts counts.
  seen.erase(std::remove_if(seen.begin(), seen.end(),
                            [](const std::string& s) { return s.rfind("_onAuthIdTokenChange", 0) == 0; }),
             seen.end());
  // Guards the step back of 4 from the end, which would otherwise run past the beginning of a
  // shorter list.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seen.end() - 4, seen.end()),
            (std::vector<std::string>{"log ZidediriPlugin[native]: Enter foreground", "_applicationDidBecomeActive []",
                                      "log ZidediriPlugin[native]: Enter background",
                                      "_applicationDidEnterBackground []"}));
}

}  // namespace
