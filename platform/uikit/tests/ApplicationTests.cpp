/*
 * Drives Application objects through launch, state changes, URL opening, background tasks and
 * memory warnings, and compares what was heard with the expected sequence. In the fixture,
 * delegate calls and notifications go into one list, so their order relative to each other is
 * checked, not just their presence. Extensions and interceptors write into that same list by
 * reference. Each test has its own Application and NotificationCenter, because launch takes effect
 * once per object. Completions of openURL arrive through the main loop, which the tests turn with
 * runUntil.
 */
#include "platform/uikit/Application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/testing/LogCapture.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace platform::uikit {
namespace {

// Records the delegate calls and every notification in one sequence.
struct Recorder : ApplicationDelegate {
  // The fixture's observer, the extensions and the interceptors append here too, so its order is
  // the order in which things really happened.
  std::vector<std::string> events;
  bool applicationWillFinishLaunchingWithOptions(Application&, const Dictionary&) override {
    events.push_back("delegate:willFinish");
    return true;
  }
  bool applicationDidFinishLaunchingWithOptions(Application&, const Dictionary& options) override {
    // The suffix shows whether options came through: launch with one entry gives
    // "delegate:didFinish+options", launch without any gives "delegate:didFinish".
    events.push_back("delegate:didFinish" + std::string(options.empty() ? "" : "+options"));
    return true;
  }
  void applicationWillResignActive(Application&) override { events.push_back("delegate:resign"); }
  void applicationDidEnterBackground(Application&) override { events.push_back("delegate:background"); }
  void applicationWillEnterForeground(Application&) override { events.push_back("delegate:foreground"); }
  void applicationDidBecomeActive(Application&) override { events.push_back("delegate:active"); }
  void applicationWillTerminate(Application&) override { events.push_back("delegate:terminate"); }
  void applicationDidReceiveMemoryWarning(Application&) override { events.push_back("delegate:memory"); }
  bool applicationOpenURLOptions(Application&, const std::string& url, const Dictionary&) override {
    events.push_back("delegate:open " + url);
    // True, so that a false answer in a test can only mean that no delegate was asked.
    return true;
  }
  bool applicationContinueUserActivity(Application&, const UserActivity& activity) override {
    // An activity without a web page is written as "-".
    events.push_back("delegate:continue " + activity.webpageURL.value_or("-"));
    return true;
  }
};

struct AppFixture : ::testing::Test {
  // Declared before app, which is built on it, and so destroyed after it.
  NotificationCenter center;
  Application app{center};
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  // Last member, so it is destroyed before the recorder and the application its callback uses.
  NotificationCenter::Observer observer;
  void SetUp() override {
    app.setDelegate(recorder);
    // An empty name and a null object set no filter, so the callback hears each notification
    // posted to this center.
    observer = center.addObserver("", nullptr, [this](const Notification& n) {
      EXPECT_EQ(n.object, &app);
      std::string name = n.name;
      const std::string prefix = "UIApplication", suffix = "Notification";
      // Keeps the middle of the name. For UIApplicationDidBecomeActiveNotification, 40 characters
      // long, it takes 40 - 13 - 12 = 15 characters from position 13: DidBecomeActive. Names must
      // carry both the prefix and the suffix.
      name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
      recorder->events.push_back(name);
    });
  }
};

TEST_F(AppFixture, TransitionsTellTheDelegateThenPostInOrder) {
  struct Step {
    std::function<void(Application&)> drive;
    std::vector<std::string> expected;
    ApplicationState state;
  };
  // The steps share one application and each starts in the state the previous one left, so they
  // cannot be reordered or run alone. An empty expected list means that the call must be ignored
  // without a trace.
  const std::vector<Step> steps = {
      {[](Application& a) { a.launch({{"k", Value(1)}}); },
       {"delegate:willFinish", "delegate:didFinish+options", "DidFinishLaunching", "delegate:active",
        "DidBecomeActive"},
       ApplicationState::Active},
      // Active -> background resigns first.
      {[](Application& a) { a.enterBackground(); },
       {"delegate:resign", "WillResignActive", "delegate:background", "DidEnterBackground"},
       ApplicationState::Background},
      // Not applicable in the background: ignored.
      {[](Application& a) { a.resignActive(); }, {}, ApplicationState::Background},
      // Background -> active enters the foreground first.
      {[](Application& a) { a.becomeActive(); },
       {"delegate:foreground", "WillEnterForeground", "delegate:active", "DidBecomeActive"},
       ApplicationState::Active},
      {[](Application& a) { a.becomeActive(); }, {}, ApplicationState::Active},
      {[](Application& a) { a.launch(); }, {}, ApplicationState::Active},
      {[](Application& a) { a.resignActive(); }, {"delegate:resign", "WillResignActive"}, ApplicationState::Inactive},
      {[](Application& a) { a.enterForeground(); }, {}, ApplicationState::Inactive},
      {[](Application& a) { a.receiveMemoryWarning(); }, {"delegate:memory", "DidReceiveMemoryWarning"},
       ApplicationState::Inactive},
      {[](Application& a) { a.terminate(); }, {"delegate:terminate", "WillTerminate"}, ApplicationState::Inactive},
      // After termination nothing moves and nothing is posted twice.
      {[](Application& a) {
         // Both a repeated terminate and ordinary transitions must be ignored once the application
         // has terminated.
         a.terminate();
         a.becomeActive();
         a.enterBackground();
       },
       {},
       ApplicationState::Inactive},
  };
  testing::LogCapture log;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Cleared each time, so expected holds only what this one step causes.
    recorder->events.clear();
    steps[i].drive(app);
    // Steps are counted from 0 in the message: step 2 is resignActive in the background.
    EXPECT_EQ(recorder->events, steps[i].expected) << "step " << i;
    EXPECT_EQ(app.applicationState(), steps[i].state) << "step " << i;
  }
  // The state stays Inactive after terminate, so termination shows only in this separate flag.
  EXPECT_TRUE(app.isTerminated());
}

TEST_F(AppFixture, TransitionsBeforeLaunchAreIgnored) {
  // None of these calls may stand in for launch: there are no events, and the application still
  // counts as not launched.
  app.enterBackground();
  app.becomeActive();
  app.resignActive();
  EXPECT_TRUE(recorder->events.empty());
  EXPECT_FALSE(app.isLaunched());
}

TEST_F(AppFixture, OpeningAURLInTheApplicationAsksTheDelegate) {
  // Needs no launch first. The result is the delegate's own answer, and false once there is no
  // delegate.
  EXPECT_TRUE(app.openURLInApplication("myapp://x"));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"delegate:open myapp://x"}));
  app.setDelegate(nullptr);
  EXPECT_FALSE(app.openURLInApplication("myapp://y"));
}

TEST(ApplicationBackgroundTasks, EndAndExpire) {
  NotificationCenter center;
  Application app(center);
  testing::LogCapture log;
  std::vector<std::string> ran;
  // The handlers capture these by reference because an identifier is known only after begin has
  // returned; a captured copy would still hold 0 when the handler runs.
  BackgroundTaskIdentifier a = 0, b = 0, c = 0;
  a = app.beginBackgroundTaskWithName("a", [&] {
    ran.push_back("a");
    app.endBackgroundTask(a);
  });
  b = app.beginBackgroundTaskWithExpirationHandler([&] { ran.push_back("b"); });  // forgets to end
  c = app.beginBackgroundTaskWithName("c", [&] { ran.push_back("c"); });
  EXPECT_NE(a, BackgroundTaskInvalid);
  EXPECT_NE(a, b);
  EXPECT_EQ(app.backgroundTaskCount(), 3u);
  // Ended in time, so its handler must not run at expiry: "c" is missing from the expected list
  // below.
  app.endBackgroundTask(c);
  app.endBackgroundTask(c);  // twice: logged, harmless
  EXPECT_TRUE(log.contains("Can't end background task"));
  EXPECT_EQ(app.backgroundTaskCount(), 2u);
  // Runs the handlers in the order the tasks began. Task a ends itself; b does not, so it is
  // removed anyway and logged. That gives a count of 0 and exactly one log entry.
  app.expireBackgroundTasks();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(app.backgroundTaskCount(), 0u);
  EXPECT_EQ(log.count("was not ended by its expiration handler"), 1u);
  // An expiration handler that ends another task does not make it run.
  BackgroundTaskIdentifier d = 0, e = 0;
  ran.clear();
  d = app.beginBackgroundTaskWithName("d", [&] {
    ran.push_back("d");
    // Ends e before its turn comes. Expiry must therefore check that a task is still open before
    // running its handler, not just walk a list taken at the start.
    app.endBackgroundTask(e);
    app.endBackgroundTask(d);
  });
  e = app.beginBackgroundTaskWithName("e", [&] { ran.push_back("e"); });
  app.expireBackgroundTasks();
  EXPECT_EQ(ran, (std::vector<std::string>{"d"}));
}

TEST(ApplicationURLOpener, ScriptedOpenerRecordsAndAnswersOnALaterTurn) {
  NotificationCenter center;
  Application app(center);
  auto opener = std::make_shared<ScriptedURLOpener>();
  opener->setOpenableSchemes(std::vector<std::string>{"tel", "mailto"});
  app.setURLOpener(opener);
  struct Case {
    const char* url;
    bool opens;
  };
  // Schemes match without regard to case, so TEL:123 opens like tel:123. A scheme not in the list,
  // a text without a scheme and an empty text are all refused.
  const Case cases[] = {{"tel:123", true}, {"TEL:123", true}, {"https://x.org", false}, {"no scheme", false}, {"", false}};
  for (const Case& c : cases) {
    std::optional<bool> answer;
    EXPECT_EQ(app.canOpenURL(c.url), c.opens) << c.url;
    // The completion writes to a local of this iteration, which is why the loop waits for it
    // before going on.
    app.openURL(c.url, {}, [&](bool ok) { answer = ok; });
    EXPECT_FALSE(answer.has_value()) << "the completion must not run inside openURL";
    ASSERT_TRUE(dispatch::runUntil([&] { return answer.has_value(); }, 5));
    EXPECT_EQ(*answer, c.opens) << c.url;
  }
  // Refused URLs are recorded as well: all five cases, not just the two that open.
  EXPECT_EQ(opener->openedURLs().size(), std::size(cases));
  // The record keeps the URL as given; the scheme is not lowercased in it.
  EXPECT_EQ(opener->openedURLs()[1], "TEL:123");
  // Without an opener every URL fails, still on a later turn.
  app.setURLOpener(nullptr);
  std::optional<bool> answer;
  // The earlier opener would have accepted this scheme, so the false answer comes from having no
  // opener.
  app.openURL("tel:1", {}, [&](bool ok) { answer = ok; });
  EXPECT_FALSE(answer.has_value());
  ASSERT_TRUE(dispatch::runUntil([&] { return answer.has_value(); }, 5));
  EXPECT_FALSE(*answer);
  EXPECT_FALSE(app.canOpenURL("tel:1"));
}

struct CountingController : ViewController {
  // A count and not a flag, so that a warning delivered twice would fail the test.
  int warnings = 0;
  void didReceiveMemoryWarning() override { ++warnings; }
};

TEST(ApplicationMemoryWarning, ReachesEveryControllerOfEveryWindow) {
  NotificationCenter center;
  Application app(center);
  // Has to be shared, as makeKeyAndVisible calls shared_from_this.
  auto window = std::make_shared<Window>();
  auto root = std::make_shared<CountingController>();
  auto child = std::make_shared<CountingController>();
  auto presented = std::make_shared<CountingController>();
  // Only root is given to the window. The child and the presented controller are reached by
  // walking from it, one through containment and the other through presentation.
  root->addChildViewController(child);
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  // makeKeyAndVisible registers the window with the shared application, not with this local one,
  // so it is announced here by hand.
  app.windowBecameKey(window);
  ASSERT_TRUE(root->present(presented, false));
  // Goes through the handler that Window.cpp registers statically, which is why it works for a
  // local Application too.
  app.receiveMemoryWarning();
  EXPECT_EQ(root->warnings, 1);
  EXPECT_EQ(child->warnings, 1);
  EXPECT_EQ(presented->warnings, 1);
  EXPECT_EQ(app.keyWindow(), window);
}

}  // namespace
}  // namespace platform::uikit

namespace platform::uikit {
namespace {

// An extension that writes into the delegate's sequence.
struct ExtensionRecorder : ApplicationDelegate {
  explicit ExtensionRecorder(std::vector<std::string>& events, std::string name) : events(events), name(std::move(name)) {}
  // Refers to the recorder's own list. The recorder is given the extension, so the list must stay
  // in place as long as the extension can be called.
  std::vector<std::string>& events;
  std::string name;
  // Only three callbacks are overridden; for the others, such as willFinish or resign, the
  // expected sequence has no extension entry.
  bool applicationDidFinishLaunchingWithOptions(Application&, const Dictionary&) override {
    events.push_back(name + ":didFinish");
    return true;
  }
  void applicationDidBecomeActive(Application&) override { events.push_back(name + ":active"); }
  void applicationDidEnterBackground(Application&) override { events.push_back(name + ":background"); }
};

TEST_F(AppFixture, ExtensionsHearEachCallbackRightAfterTheDelegateInTheOrderAdded) {
  // Extensions are added to the delegate, not to the application, and before launch so that they
  // hear it.
  recorder->addExtension(std::make_shared<ExtensionRecorder>(recorder->events, "first"));
  recorder->addExtension(std::make_shared<ExtensionRecorder>(recorder->events, "second"));
  app.launch();
  app.enterBackground();
  // Within one transition the order is delegate, extensions as added, then the notification. An
  // observer of DidFinishLaunching can therefore count on the extensions having run.
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"delegate:willFinish", "delegate:didFinish", "first:didFinish", "second:didFinish",
                                      "DidFinishLaunching", "delegate:active", "first:active", "second:active",
                                      "DidBecomeActive", "delegate:resign", "WillResignActive", "delegate:background",
                                      "first:background", "second:background", "DidEnterBackground"}));
}

// An interceptor that writes into the delegate's sequence and declines.
struct InterceptorRecorder : ApplicationDelegate {
  InterceptorRecorder(std::vector<std::string>& events, std::string name) : events(events), name(std::move(name)) {}
  // A reference to the recorder's list, which the fixture keeps alive even after the delegate is
  // taken away from the application.
  std::vector<std::string>& events;
  std::string name;
  bool applicationOpenURLOptions(Application&, const std::string& url, const Dictionary&) override {
    events.push_back(name + ":open " + url);
    // Declining must change nothing: the next interceptor and the delegate are still asked, and
    // the delegate's true is the result.
    return false;
  }
  bool applicationContinueUserActivity(Application&, const UserActivity& activity) override {
    // Writes the activity type where Recorder writes the web page URL, so the same activity
    // appears in two forms in the expected list.
    events.push_back(name + ":continue " + activity.activityType);
    return false;
  }
};

TEST_F(AppFixture, InterceptorsHearOpenedURLsAndActivitiesBeforeTheDelegateWhoseAnswerCounts) {
  // Interceptors belong to the application, so they stay in place when the delegate is removed
  // further down.
  app.addDelegateInterceptor(std::make_shared<InterceptorRecorder>(recorder->events, "first"));
  app.addDelegateInterceptor(std::make_shared<InterceptorRecorder>(recorder->events, "second"));
  UserActivity activity{NSUserActivityTypeBrowsingWeb, "https://example.com/a", {}};
  EXPECT_TRUE(app.openURLInApplication("myapp://x"));
  EXPECT_TRUE(app.continueUserActivity(activity));
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"first:open myapp://x", "second:open myapp://x", "delegate:open myapp://x",
                                      "first:continue NSUserActivityTypeBrowsingWeb",
                                      "second:continue NSUserActivityTypeBrowsingWeb",
                                      "delegate:continue https://example.com/a"}));
  // Without a delegate the interceptors still hear of them; nobody handled them.
  recorder->events.clear();
  app.setDelegate(nullptr);
  // Both interceptors return false and nobody else is asked, so the result is false although the
  // URL was heard twice.
  EXPECT_FALSE(app.openURLInApplication("myapp://y"));
  EXPECT_FALSE(app.continueUserActivity(activity));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"first:open myapp://y", "second:open myapp://y",
                                                        "first:continue NSUserActivityTypeBrowsingWeb",
                                                        "second:continue NSUserActivityTypeBrowsingWeb"}));
}

TEST(ApplicationLaunchOptions, TheLaunchNotificationCarriesTheOptionsAndActivitiesSurviveTheirDictionaryForm) {
  NotificationCenter center;
  std::vector<Value> infos;
  // Filtered by name, so each launch adds exactly one entry to infos; the returned observer is
  // held for the whole test.
  auto observer = center.addObserver(UIApplicationDidFinishLaunchingNotification, nullptr,
                                     [&](const Notification& n) { infos.push_back(n.userInfo); });
  UserActivity activity{NSUserActivityTypeBrowsingWeb, "https://example.com/p?q=1", {{"k", Value(1)}}};
  const Dictionary options{{UIApplicationLaunchOptionsUserActivityDictionaryKey,
                            Value(Dictionary{{UIApplicationLaunchOptionsUserActivityKey,
                                              activity.dictionaryRepresentation()}})}};
  // Two applications, because a second launch on the same one would be ignored.
  Application withOptions(center);
  withOptions.launch(options);
  Application without(center);
  without.launch();
  // Must hold before infos is indexed, so it stops the test instead of just recording a failure.
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0], Value(options));
  // A launch without options posts a null userInfo, not an empty dictionary.
  EXPECT_TRUE(infos[1].isNull());

  // There and back again must preserve the type, the URL and the nested userInfo.
  auto back = UserActivity::fromDictionaryRepresentation(activity.dictionaryRepresentation());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->activityType, activity.activityType);
  EXPECT_EQ(back->webpageURL, activity.webpageURL);
  EXPECT_EQ(back->userInfo, activity.userInfo);
  EXPECT_FALSE(UserActivity::fromDictionaryRepresentation(Value("not a dictionary")));
  // The activity type is required and must be a string; a number there makes the whole conversion
  // fail.
  EXPECT_FALSE(UserActivity::fromDictionaryRepresentation(Value(Dictionary{{"activityType", Value(3)}})));
  // The URL is optional: a value of the wrong type is dropped and the activity is still made, with
  // no URL.
  auto noURL = UserActivity::fromDictionaryRepresentation(
      Value(Dictionary{{"activityType", Value("x")}, {"webpageURL", Value(5)}}));
  ASSERT_TRUE(noURL);
  EXPECT_FALSE(noURL->webpageURL);
}

}  // namespace
}  // namespace platform::uikit
