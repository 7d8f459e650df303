// The root view controller, application delegate, engine and built-in
// plugins without a page: a recording engine stands in for the web view.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Private/Plugins/RVDHandleOpenURL/RVDHandleOpenURL.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDLogger/RVDLogger.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDWebViewEngine/RVDWebViewEngine.h"
#include "RuvadoLib/Classes/Public/RVDAppDelegate.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"
#include "RuvadoLib/Classes/Public/RVDTimer.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineLoading.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Url.h"
#include "platform/testing/FakeMainClock.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Window.h"

using platform::Value;
using platform::testing::LogCapture;

namespace {

// Records loads and evaluations, in one ordered list.
class RecordingLoadEngine : public RVDPlugin, public RVDWebViewEngineLoading {
 public:
  // A plain view takes the place of the web view, so the controller has something to show, hide
  // and name in notifications. The configuration is ignored.
  bool initWithFrame(platform::uikit::Rect frame, std::shared_ptr<platform::webkit::WebViewConfiguration>) override {
    view_ = std::make_shared<platform::uikit::View>(frame);
    return true;
  }
  platform::webkit::Navigation loadRequest(const platform::webkit::URLRequest& request) override {
    events.push_back("load " + request.URL);
    // The address changes at once, as if the page had already loaded, so a later look at URL()
    // sees the new page without a turn of the main loop.
    url = request.URL;
    return {1};
  }
  platform::webkit::Navigation loadHTMLString(const std::string& html, const std::optional<std::string>&) override {
    events.push_back("html " + html);
    // The base URL is ignored, so after an HTML string the engine counts as being on a blank page.
    url = "about:blank";
    return {1};
  }
  std::optional<std::string> URL() const override { return url; }
  bool canLoadRequest(const platform::webkit::URLRequest&) const override { return true; }
  void updateWithInfo(const RVDWebViewEngineInfo&) override {}
  void evaluateJavaScript(std::string script, EvaluateCompletion completion) override {
    events.push_back("eval " + script);
    // The completion runs on a later turn of the main loop and never inside this call, with a null
    // value and no error. A test that depends on it has to run the loop first.
    if (completion) platform::dispatch::main().async([completion] { completion(Value(), std::nullopt); });
  }
  std::shared_ptr<platform::uikit::View> engineWebView() const override { return view_; }

  // Loads and scripts share one list, which lets a test check that a load came before a script.
  std::vector<std::string> events;
  // Public so that a test can put the engine on a blank page without a load being recorded.
  std::optional<std::string> url;

 private:
  std::shared_ptr<platform::uikit::View> view_;
};

// Adds nothing to the base class. The test sets the pending flag from outside through
// setHasPendingOperation().
class BusyPlugin : public RVDPlugin {};

// Gives each test a sandbox and a bundle in one temporary folder, and a controller that uses the
// recording engine. A test writes its files, then calls load() with extra config.xml content and
// inspects the engine's events.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // config.xml refers to these classes by name, so they have to be registered before a
    // controller is created from it.
    RVDPluginFactory::shared().registerClass<RecordingLoadEngine>("RecordingLoadEngine");
    RVDPluginFactory::shared().registerClass<BusyPlugin>("BusyPlugin");
    write("www/index.html", "<p>index</p>");
    env_.setSandbox(data_.sandbox());
  }
  void TearDown() override {
    // A test may never create a controller, so vc_ can be null. The tests that loop over a table
    // have already torn down their last controller, so teardown() is called on it a second time.
    if (vc_) vc_->teardown();
    vc_.reset();
    // Blocks still queued on the main loop run now, while the sandbox and bundle exist, and not in
    // the middle of the next test.
    platform::dispatch::runUntilIdle();
  }

  std::filesystem::path bundle() const { return data_.path() / "bundle"; }
  void write(const std::string& relative, const std::string& text) {
    const auto path = bundle() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // The body goes into the widget element unescaped, so it must be well-formed XML. The bundle is
  // set again after the file is written, so the next controller starts from the new content.
  void config(const std::string& body) {
    write("config.xml", "<?xml version='1.0'?><widget><preference name='RuvadoWebViewEngine' "
                        "value='RecordingLoadEngine'/>" + body + "</widget>");
    env_.setMainBundle(platform::Bundle(bundle()));
  }
  // A controller whose view has loaded, with the recording engine.
  RecordingLoadEngine& load(const std::string& body = "") {
    config(body);
    vc_ = RVDViewController::create();
    vc_->loadViewIfNeeded();
    // The engine comes from the "RuvadoWebViewEngine" preference, so this cast also checks that
    // the preference was read and the registered class was created.
    auto engine = std::dynamic_pointer_cast<RecordingLoadEngine>(vc_->engine());
    EXPECT_TRUE(engine);
    // The local pointer ends here and the controller keeps the engine alive. The reference is good
    // until vc_ is replaced, which the next call of load() does.
    return *engine;
  }
  std::string fileURL(const std::string& relative) const {
    return platform::URL::fileURL(bundle() / relative).absoluteString();
  }

  // Members are destroyed in reverse order: the controller first, then the environment, and last
  // the folder they both rely on.
  platform::testing::TempSandbox data_;
  platform::testing::ScopedEnvironment env_;
  std::shared_ptr<RVDViewController> vc_;
};

// --- Start page ------------------------------------------------------------

TEST_F(ShellTest, StartPageRules) {
  // The query and fragment are not part of the file name: "page.html?x=1#top" finds www/page.html
  // and gets "?x=1#top" back after the file URL. An https address is loaded as it stands. Without
  // an "ErrorUrl" preference, a missing file ends in an HTML string with the message.
  write("www/page.html", "page");
  struct {
    const char* content;
    std::string expected;
  } cases[] = {
      {"", "load " + fileURL("www/index.html")},
      {"<content src='page.html?x=1#top'/>", "load " + fileURL("www/page.html") + "?x=1#top"},
      {"<content src='https://example.com/start'/>", "load https://example.com/start"},
      {"<content src='missing.html'/>",
       "html <html><body> ERROR: Start Page at 'www/missing.html' was not found. </body></html>"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto& engine = load(c.content);
    ASSERT_FALSE(engine.events.empty()) << c.content;
    // The start page is expected as the last event, so anything the engine was asked to do before
    // it does not matter here.
    EXPECT_EQ(engine.events.back(), c.expected) << c.content;
    vc_->teardown();
  }
}

TEST_F(ShellTest, AMissingStartPageGoesToTheErrorPageWithTheTextAsQuery) {
  write("www/error.html", "error");
  LogCapture log;
  auto& engine = load("<content src='gone.html'/><preference name='ErrorUrl' value='error.html'/>");
  EXPECT_TRUE(log.contains("ERROR: Start Page at 'www/gone.html' was not found."));
  EXPECT_EQ(engine.events.back(),
            "load " + fileURL("www/error.html") + "?error=ERROR:%20Start%20Page%20at%20'www/gone.html'%20was%20not%20found.");
}

TEST_F(ShellTest, OnloadPluginsStartInOrderBeforeTheStartPage) {
  LogCapture log;
  auto& engine = load(
      "<feature name='Second'><param name='ios-package' value='RVDLogger'/><param name='onload' value='true'/></feature>"
      "<feature name='First'><param name='ios-package' value='BusyPlugin'/><param name='onload' value='true'/></feature>");
  // The names come back in lower case and in the order of config.xml. "second" before "first" is
  // not alphabetical, so a sorted container would fail this check.
  EXPECT_EQ(vc_->startupPluginNames(), (std::vector<std::string>{"second", "first"}));
  std::vector<std::string> order;
  for (const auto& [name, plugin] : vc_->pluginObjects()) order.push_back(name);
  // Plugin objects are listed under their class names, with the engine first because it exists
  // before the onload plugins. RVDLogger before BusyPlugin again rules out sorting.
  EXPECT_EQ(order, (std::vector<std::string>{"RecordingLoadEngine", "RVDLogger", "BusyPlugin"}));
  EXPECT_EQ(log.count("[RVDTimer][second] "), 1u);
  EXPECT_EQ(log.count("[RVDTimer][first] "), 1u);
  EXPECT_EQ(log.count("[RVDTimer][TotalPluginStartup] "), 1u);
  // One event in all, so starting the plugins evaluated no script and the start page was loaded
  // once.
  ASSERT_EQ(engine.events.size(), 1u);
  // With a start position of 0, rfind() can match at the beginning only, which makes this a prefix
  // test.
  EXPECT_EQ(engine.events[0].rfind("load file://", 0), 0u);
}

// --- Lifecycle ---------------------------------------------------------------

TEST_F(ShellTest, LifecycleEventsReachThePageInOrder) {
  auto& engine = load();
  // Drops the load of the start page, so the indexes below count lifecycle events alone.
  engine.events.clear();
  auto& center = platform::NotificationCenter::defaultCenter();
  // An application can be suspended soon after it enters the background, so an event left for a
  // later turn might not reach the page in time. That is why no run of the main loop stands before
  // the check of these two.
  center.postNotification(platform::uikit::UIApplicationWillResignActiveNotification);
  center.postNotification(platform::uikit::UIApplicationDidEnterBackgroundNotification);
  // Resign and pause are evaluated inside the notification.
  ASSERT_EQ(engine.events.size(), 2u);
  EXPECT_NE(engine.events[0].find("ruvado.fireDocumentEvent('resign');"), std::string::npos);
  EXPECT_NE(engine.events[1].find("ruvado.fireDocumentEvent('pause', null, true);"), std::string::npos);
  center.postNotification(platform::uikit::UIApplicationWillEnterForegroundNotification);
  center.postNotification(platform::uikit::UIApplicationDidBecomeActiveNotification);
  EXPECT_EQ(engine.events.size(), 2u);  // resume and active wait for a later turn
  // Runs the two waiting blocks. Their order is checked as well: resume has to reach the page
  // before active.
  platform::dispatch::runUntilIdle();
  ASSERT_EQ(engine.events.size(), 4u);
  EXPECT_NE(engine.events[2].find("fireDocumentEvent('resume')"), std::string::npos);
  EXPECT_NE(engine.events[3].find("fireDocumentEvent('active')"), std::string::npos);
}

TEST_F(ShellTest, ABlankPageIsReplacedByTheStartPageBeforeTheEvent) {
  auto& engine = load();
  // Puts the engine on a blank page behind the controller's back. The controller has to ask the
  // engine for its URL when the event arrives to notice this.
  engine.url = "about:blank";
  engine.events.clear();
  platform::NotificationCenter::defaultCenter().postNotification(
      platform::uikit::UIApplicationWillResignActiveNotification);
  // Load first, then the script: an event evaluated before the load would go to the blank page and
  // be lost with it.
  ASSERT_EQ(engine.events.size(), 2u);
  EXPECT_EQ(engine.events[0], "load " + fileURL("www/index.html"));
  EXPECT_NE(engine.events[1].find("'resign'"), std::string::npos);
  // A missing URL and an empty one count as blank too, not just "about:blank".
  EXPECT_TRUE(RVDViewController::isUrlEmpty(std::nullopt));
  EXPECT_TRUE(RVDViewController::isUrlEmpty(std::string()));
  EXPECT_FALSE(RVDViewController::isUrlEmpty(std::string("app://localhost/")));
}

TEST_F(ShellTest, PageLoadShowsTheWebViewAndFadesTheLaunchViewAtItsTimes) {
  struct {
    const char* preferences;
    bool fades;
    double delay;  // before the fade starts
    double fade;   // the duration of every fade, in and out
  } cases[] = {
      {"", true, 0, 0.25},
      {"<preference name='FadeSplashScreenDuration' value='100'/>", true, 0, 0.25},
      {"<preference name='FadeSplashScreenDuration' value='1000'/>", true, 0, 1.0},
      {"<preference name='AutoHideSplashScreen' value='false'/>", false, 0, 0.25},
      {"<preference name='SplashScreenDelay' value='400'/>", true, 0.4, 0.25},
  };
  // A power of two, so the value is exact in binary. It is a little under a millisecond, small
  // against the shortest fade of 0.25 s.
  constexpr double kTick = 1.0 / 1024;
  // Created before the first controller and shared by the cases, so the uptime keeps growing. Each
  // case therefore measures from its own "loaded" time and not from zero.
  platform::testing::FakeMainClock fake;
  // Lands exactly on an uptime computed as the controller computes its due
  // times (now + delay), so that a block due then has just run.
  auto advanceTo = [&](double uptime) { fake.advance(uptime - fake.clock()->uptime()); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferences);
    load(c.preferences);
    auto web = vc_->webView();
    auto launch = vc_->launchView();
    ASSERT_TRUE(web && launch);
    vc_->showLaunchScreen(true);
    EXPECT_EQ(vc_->lastLaunchScreenFadeDuration(), c.fade);
    // The fade in takes as long as the fade out. It has to be complete before the page load is
    // posted, or alpha would not start from 1.
    fake.advance(c.fade);
    EXPECT_EQ(launch->alpha(), 1.0);
    EXPECT_TRUE(web->isHidden());

    // Read before the notification is posted, because the delay and the fade are counted from that
    // moment.
    const double loaded = fake.clock()->uptime();
    platform::NotificationCenter::defaultCenter().postNotification(RVDPageDidLoadNotification, web.get());
    EXPECT_FALSE(web->isHidden());
    if (!c.fades) {
      // A whole hour passes, which shows that no fade is scheduled at all and not just that it has
      // yet to start.
      fake.advance(3600);
      EXPECT_EQ(launch->alpha(), 1.0);
      vc_->teardown();
      continue;
    }
    const double fadeStart = c.delay > 0 ? loaded + c.delay : loaded;
    if (c.delay > 0) {
      advanceTo(fadeStart - kTick);
      EXPECT_EQ(launch->alpha(), 1.0) << "faded before the delay";
      advanceTo(fadeStart);
    }
    // With a delay of 0.4 s and a fade of 0.25 s, the halfway point is 0.525 s after the load and
    // the end is at 0.65 s. The comparison allows for the rounding of these sums.
    advanceTo(fadeStart + c.fade / 2);
    EXPECT_DOUBLE_EQ(launch->alpha(), 0.5) << "halfway through the fade";
    // One tick before the end of a 0.25 s fade, a linear alpha is still 1/256, so any value above
    // 0 shows that the view was not hidden early.
    advanceTo(fadeStart + c.fade - kTick);
    EXPECT_GT(launch->alpha(), 0.0) << "hidden before the fade's end";
    advanceTo(fadeStart + c.fade);
    EXPECT_EQ(launch->alpha(), 0.0);
    vc_->teardown();
  }
}

TEST_F(ShellTest, TerminationEmptiesTheTemporaryFolder) {
  // The controller is what reacts to the notification, so one has to exist although its page plays
  // no part.
  load();
  // SetUp() has put the test's own sandbox in place, so this is a folder below data_ and not the
  // temporary folder of the real user.
  const auto tmp = platform::Sandbox::current().tmp();
  // A nested folder with a file in it makes the cleanup recursive: removing plain files alone
  // would leave "photos" behind. The folder tmp itself has to survive.
  std::filesystem::create_directories(tmp / "photos" / "deep");
  std::ofstream(tmp / "photos" / "deep" / "a.jpg") << "x";
  std::ofstream(tmp / "b.txt") << "y";
  platform::NotificationCenter::defaultCenter().postNotification(
      platform::uikit::UIApplicationWillTerminateNotification);
  EXPECT_TRUE(std::filesystem::exists(tmp));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(ShellTest, MemoryPurgeWaitsForABusyPlugin) {
  load("<feature name='Busy'><param name='ios-package' value='BusyPlugin'/></feature>");
  // The feature is declared as "Busy" and asked for as "busy". The flag has to be set on the
  // instance the controller keeps, since that is the one it looks at when memory runs low.
  auto busy = vc_->getCommandInstance("busy");
  ASSERT_TRUE(busy);
  LogCapture log;
  busy->setHasPendingOperation(true);
  vc_->didReceiveMemoryWarning();
  // The message names the plugin's class and not the feature, and one busy plugin is enough to
  // hold back the purge.
  EXPECT_TRUE(log.contains(
      "Plugin 'BusyPlugin' has a pending operation, memory purge is delayed for didReceiveMemoryWarning."));
  EXPECT_FALSE(vc_->lastMemoryWarningPurged());
  busy->setHasPendingOperation(false);
  // Clearing the flag is followed by a second warning, and the purge is checked after that one.
  vc_->didReceiveMemoryWarning();
  EXPECT_TRUE(vc_->lastMemoryWarningPurged());
}

TEST_F(ShellTest, OrientationsFromInfoPlist) {
  auto names = [](std::vector<const char*> list) {
    platform::Array a;
    for (const char* n : list) a.emplace_back(n);
    return Value(a);
  };
  // Each orientation value is one bit of the mask. Portrait alone is 1 << 1 = 2, upside down is 1
  // << 2 = 4, and portrait with both landscape values, 3 and 4, is 2 + 8 + 16 = 26. Unknown names
  // are skipped, and if nothing usable remains the result is portrait.
  struct {
    std::optional<Value> names;
    unsigned mask;
  } cases[] = {
      {std::nullopt, 2},
      {names({"UIInterfaceOrientationPortrait", "UIInterfaceOrientationLandscapeLeft",
              "UIInterfaceOrientationLandscapeRight"}),
       26},
      {names({"UIInterfaceOrientationPortraitUpsideDown", "Sideways"}), 4},
      {names({"Nonsense"}), 2},
      {Value("not a list"), 2},
  };
  for (const auto& c : cases) {
    // A null pointer stands for a missing entry, which is different from an entry of the wrong
    // type, such as the plain string in the last case.
    auto parsed = RVDViewController::parseInterfaceOrientations(c.names ? &*c.names : nullptr);
    unsigned mask = 0;
    for (int o : parsed) mask |= 1u << o;
    EXPECT_EQ(mask, c.mask);
  }
}

TEST_F(ShellTest, ViewEventsAreAnnounced) {
  load();
  std::vector<std::string> seen;
  platform::Value size;
  auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      "", nullptr, [&](const platform::Notification& n) {
        // The observer is added with an empty name and hears unrelated notifications too, so the
        // names are filtered by their prefix.
        if (n.name.rfind("RVDView", 0) == 0) seen.push_back(n.name);
        if (n.name == RVDViewWillTransitionToSizeNotification) size = n.userInfo;
      });
  vc_->beginAppearanceTransition(true, false);
  vc_->endAppearanceTransition();
  vc_->layoutView();
  vc_->transitionToSize({320, 480});
  // (The new size lays the view out again afterwards.)
  ASSERT_GE(seen.size(), 5u);
  // Cuts off the layout notifications that follow the size change. The assertion before it
  // matters, because resize() on a shorter list would add empty names.
  seen.resize(5);
  EXPECT_EQ(seen, (std::vector<std::string>{RVDViewWillAppearNotification, RVDViewDidAppearNotification,
                                            RVDViewWillLayoutSubviewsNotification,
                                            RVDViewDidLayoutSubviewsNotification,
                                            RVDViewWillTransitionToSizeNotification}));
  EXPECT_EQ(size, Value(platform::Dictionary{{"height", Value(480.0)}, {"width", Value(320.0)}}));
}

TEST_F(ShellTest, TimerLogsTwiceStartedAndUnknownNames) {
  LogCapture log;
  // Timer names ignore case, so all four calls mean the same timer. The second start is reported
  // and leaves the first one running, the first stop ends it, and the second stop finds nothing.
  // The elapsed line keeps the spelling of the first start, "Once", although stop was called with
  // "ONCE".
  RVDTimer::start("Once");
  RVDTimer::start("once");
  RVDTimer::stop("ONCE");
  RVDTimer::stop("once");
  EXPECT_TRUE(log.contains("Timer called 'once' already exists."));
  EXPECT_EQ(log.count("[RVDTimer][Once] "), 1u);
  EXPECT_TRUE(log.contains("Timer called 'once' does not exist."));
}

// --- Application delegate ------------------------------------------------------

TEST_F(ShellTest, AppDelegateLaunchesAPlainControllerAndPostsOpenedURLs) {
  // Writes the configuration without creating a controller, because here the delegate has to
  // create its own.
  config("");
  RVDAppDelegate delegate;
  auto& app = platform::uikit::Application::sharedApplication();
  LogCapture log;
  EXPECT_TRUE(delegate.applicationWillFinishLaunchingWithOptions(app, {}));
  EXPECT_TRUE(log.contains("Ruvado iOS platform version 7.0.1 is starting."));
  EXPECT_TRUE(delegate.applicationDidFinishLaunchingWithOptions(app, {}));
  ASSERT_TRUE(delegate.window());
  // Handing the controller to the fixture means that TearDown() tears it down and runs its
  // remaining blocks.
  vc_ = delegate.viewController();
  EXPECT_EQ(delegate.window()->rootViewController(), vc_);
  EXPECT_TRUE(vc_->isViewLoaded());

  std::vector<std::pair<std::string, Value>> posted;
  auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      "", nullptr, [&](const platform::Notification& n) {
        // This part of the name occurs in both notifications, the plain one and the one with
        // source and annotation, so they land in one list in the order they are posted.
        if (n.name.find("HandleOpenURL") != std::string::npos) posted.emplace_back(n.name, n.userInfo);
      });
  EXPECT_TRUE(delegate.applicationOpenURLOptions(app, "ruvado-demo://open?x=1", {}));
  EXPECT_TRUE(delegate.applicationOpenURLOptions(
      app, "ruvado-demo://second",
      {{platform::uikit::UIApplicationOpenURLOptionsSourceApplicationKey, Value("org.other")},
       {platform::uikit::UIApplicationOpenURLOptionsAnnotationKey, Value(42)}}));
  EXPECT_FALSE(delegate.applicationOpenURLOptions(app, "", {}));
  // Two notifications for each accepted URL make four. The empty URL was answered with false and
  // added none.
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[0].first, RVDPluginHandleOpenURLNotification);
  EXPECT_EQ(posted[0].second, Value(platform::Dictionary{{"url", Value("ruvado-demo://open?x=1")}}));
  EXPECT_EQ(posted[1].first, RVDPluginHandleOpenURLWithAppSourceAndAnnotationNotification);
  // Without options the longer notification carries the URL alone: absent values are left out of
  // the dictionary and not stored as null.
  EXPECT_EQ(posted[1].second, Value(platform::Dictionary{{"url", Value("ruvado-demo://open?x=1")}}));
  EXPECT_EQ(posted[3].second, Value(platform::Dictionary{{"annotation", Value(42)},
                                                         {"sourceApplication", Value("org.other")},
                                                         {"url", Value("ruvado-demo://second")}}));
}

// --- Built-in plugins ------------------------------------------------------------

TEST_F(ShellTest, OpenURLReachesThePageOnceAfterTheFirstLoadAsAStringLiteral) {
  auto& engine = load("<feature name='HandleOpenURL'><param name='ios-package' value='RVDHandleOpenURL'/>"
                      "<param name='onload' value='true'/></feature>");
  // Removes the load of the start page, so that an empty list below means that no script was
  // evaluated.
  engine.events.clear();
  auto& center = platform::NotificationCenter::defaultCenter();
  auto open = [&](const std::string& url) {
    center.postNotification(RVDPluginHandleOpenURLNotification, nullptr,
                            Value(platform::Dictionary{{"url", Value(url)}}));
  };
  // No page has loaded yet, so both URLs have to wait. There is room for one: the second replaces
  // the first, and "first" never reaches the page.
  open("ruvado-demo://first");
  open("ruvado-demo://second");
  EXPECT_TRUE(engine.events.empty());
  // The first page load releases the waiting URL. The script waits for "deviceready" and tests for
  // handleOpenURL, so a page that does not define the function raises no error.
  center.postNotification(RVDPageDidLoadNotification, vc_->webView().get());
  ASSERT_EQ(engine.events.size(), 1u);
  EXPECT_EQ(engine.events[0],
            "eval document.addEventListener('deviceready',function(){if (typeof handleOpenURL === 'function') { "
            "handleOpenURL(\"ruvado-demo://second\");}});");
  // After the first load every URL goes at once; quotes and backslashes
  // cannot end the literal.
  open("x://a\"b\\c");
  ASSERT_EQ(engine.events.size(), 2u);
  EXPECT_NE(engine.events[1].find("handleOpenURL(\"x://a\\\"b\\\\c\");"), std::string::npos) << engine.events[1];
}

TEST_F(ShellTest, LoggerWritesLevelAndMessage) {
  RVDLogger logger;
  LogCapture log;
  // The level is the first argument and the text the second. "LOG" is written without a prefix,
  // while "WARN" goes in front of its message.
  logger.logLevel(RVDInvokedUrlCommand({Value("LOG"), Value("plain line")}, "id1", "Console", "logLevel"));
  logger.logLevel(RVDInvokedUrlCommand({Value("WARN"), Value("careful")}, "id2", "Console", "logLevel"));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"plain line", "WARN: careful"}));
}

// --- Engine without a page ----------------------------------------------------------

TEST(Engine, ReloadDecisionAndDefaultPolicy) {
  LogCapture log;
  // The arguments are the location and the title. A missing title asks for a reload but an empty
  // one does not, so nullopt and "" must not be treated alike. A blank location asks for a reload
  // even if there is a title.
  EXPECT_TRUE(RVDWebViewEngine::shouldReloadWebView(std::string("app://localhost/"), std::nullopt));
  EXPECT_TRUE(RVDWebViewEngine::shouldReloadWebView(std::string("about:blank"), std::string("t")));
  EXPECT_FALSE(RVDWebViewEngine::shouldReloadWebView(std::string("app://localhost/"), std::string("")));
  EXPECT_TRUE(log.contains("RVDWebViewEngine shouldReloadWebView reload: 1"));
  // The page's own title and location are cut in the log.
  log.clear();
  // Called for its log lines, so the result is dropped. Of the 2000 characters, 1024 are kept and
  // "[...]" is added, which stops a page from flooding the log.
  RVDWebViewEngine::shouldReloadWebView(std::string(2000, 'l'), std::string(2000, 't'));
  EXPECT_TRUE(log.contains("shouldReloadWebView title: " + std::string(1024, 't') + "[...]"));
  EXPECT_TRUE(log.contains("shouldReloadWebView location: " + std::string(1024, 'l') + "[...]"));
  // By default a file URL is allowed, while a web address and a text that is not a URL are turned
  // down.
  EXPECT_TRUE(RVDWebViewEngine::defaultResourcePolicyForURL("file:///a/b.html"));
  EXPECT_FALSE(RVDWebViewEngine::defaultResourcePolicyForURL("https://example.com/"));
  EXPECT_FALSE(RVDWebViewEngine::defaultResourcePolicyForURL("not a url"));
}

TEST(Engine, ConfigurationFromPreferences) {
  auto engine = std::make_shared<RVDWebViewEngine>();
  // A configuration of its own: the shared process pool needs a display.
  engine->initWithFrame({}, std::make_shared<platform::webkit::WebViewConfiguration>());
  auto settingsWith = [](std::vector<std::pair<const char*, const char*>> entries) {
    platform::Dictionary d;
    for (auto [k, v] : entries) {
      // Keys are stored in lower case, the form in which the settings are looked up, while the
      // values keep their case.
      d.emplace(platform::asciiLowercase(k), Value(v));
    }
    return d;
  };
  LogCapture log;
  auto both = settingsWith({{"OverrideUserAgent", "Agent/1"}, {"AppendUserAgent", "Extra/2"},
                            {"PreferredContentMode", "Mobile"}, {"MediaTypesRequiringUserActionForPlayback", "video"}});
  auto c1 = engine->createConfigurationFromSettings(&both);
  // Both user agent settings are present and the override wins, so nothing is appended. The
  // content mode "Mobile" is expected to give Recommended.
  EXPECT_EQ(c1.applicationNameForUserAgent, "");
  EXPECT_EQ(c1.defaultWebpagePreferences.preferredContentMode, platform::webkit::ContentMode::Recommended);
  EXPECT_EQ(c1.mediaTypesRequiringUserActionForPlayback, platform::webkit::AudiovisualMediaTypeVideo);
  EXPECT_FALSE(log.contains("Invalid \"MediaTypesRequiringUserActionForPlayback\""));

  auto append = settingsWith({{"AppendUserAgent", "Extra/2"}, {"PreferredContentMode", "desktop"},
                              {"MediaTypesRequiringUserActionForPlayback", "some"},
                              {"AllowsAirPlayForMediaPlayback", "false"}, {"AllowInlineMediaPlayback", "true"}});
  auto c2 = engine->createConfigurationFromSettings(&append);
  // The space in front separates the addition from the user agent text that it follows.
  EXPECT_EQ(c2.applicationNameForUserAgent, " Extra/2");
  EXPECT_EQ(c2.defaultWebpagePreferences.preferredContentMode, platform::webkit::ContentMode::Desktop);
  // "some" is not a known media type, so the strictest value is used and a message logged. In the
  // first configuration "video" was valid and left no such message.
  EXPECT_EQ(c2.mediaTypesRequiringUserActionForPlayback, platform::webkit::AudiovisualMediaTypeAll);
  EXPECT_TRUE(log.contains(
      "Invalid \"MediaTypesRequiringUserActionForPlayback\" was detected. Fallback to default value of \"all\" types."));
  EXPECT_FALSE(c2.allowsAirPlayForMediaPlayback);
  EXPECT_TRUE(c2.allowsInlineMediaPlayback);
}

TEST(Engine, RefusedBridgeMessagesAreLoggedCutShort) {
  auto vc = RVDViewController::create();
  auto engine = std::make_shared<RVDWebViewEngine>();
  engine->setViewController(vc);
  auto controller = platform::webkit::UserContentController::create();
  LogCapture log;
  platform::webkit::ScriptMessage message;
  message.name = "ruvado";
  // The entries are the callback id, the service, the action and its arguments. No plugin is
  // registered for this service, so the command fails, and the 5000 characters make its JSON far
  // longer than the log may show.
  message.body = Value(platform::Array{Value("cb1"), Value("NoSuchService"), Value("act"),
                                       Value(platform::Array{Value(std::string(5000, 'x'))})});
  engine->userContentControllerDidReceiveScriptMessage(*controller, message);
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back();
  ASSERT_EQ(last.rfind("FAILED pluginJSON = [\"cb1\"", 0), 0u) << last;
  // The prefix has 20 characters, so the line is 20 + 1024 + 5 = 1049 long. The last 5 are the
  // mark "[...]", which comes on top of the 1024 that are kept.
  EXPECT_EQ(last.size(), std::string("FAILED pluginJSON = ").size() + 1024 + 5);
  EXPECT_EQ(last.substr(last.size() - 5), "[...]");
  // Another handler name is not the bridge's.
  log.clear();
  // The body is the same one that failed above, so an empty log shows that the message was dropped
  // because of its name, before the command was tried.
  message.name = "other";
  engine->userContentControllerDidReceiveScriptMessage(*controller, message);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
