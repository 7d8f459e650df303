// Screen views through the running engine: view controllers that appear in
// the key window become "_vs" events, screens the application names take
// their place, other events carry the current screen, and the Info.plist
// switch turns the automatic part off.
#include <gtest/gtest.h>

#include <algorithm>

#include "measurement/engine/screen/VAZAdExposureReporter.h"
#include "measurement/engine/screen/VAZScreenViewReporter.h"
#include "measurement/engine/screen/VAZScreenViewSupport.h"
#include "measurement/engine/tests/support/EngineFixture.h"
#include "measurement/uikit_adapter/VAZScreenViewAdapter.h"
#include "measurement/uikit_adapter/VAZViewControllerSupport.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Window.h"

// System view controllers: the platform layer's own classes, two of them
// private by the leading underscore of their class or superclass.
namespace platform::uikit::screen_test {
class _hostedSheetController : public ViewController {};
// Has no underscore of its own; it is its superclass that makes it private.
class HostedSheetController : public _hostedSheetController {};
class SystemSheetController : public ViewController {};
}  // namespace platform::uikit::screen_test

namespace measurement::test {
namespace {

using platform::Dictionary;
using platform::Value;
using platform::uikit::NavigationController;
using platform::uikit::ViewController;
using platform::uikit::Window;

class HomeController : public ViewController {};
class DetailController : public ViewController {};
// Derives from a private system class but is declared outside the platform namespace, so it has to
// count as a screen all the same.
class ApplicationSheetController : public platform::uikit::screen_test::_hostedSheetController {};
class AControllerWhoseClassNameIsRatherLong : public ViewController {};

// An empty result means the key is absent, which the tests use to show that an event carries no
// screen or no previous screen.
std::optional<Value> parameter(const VAZEvent& event, const std::string& key) {
  auto it = event.parameters().find(key);
  if (it == event.parameters().end()) return std::nullopt;
  return it->second.object();
}

std::string text(const VAZEvent& event, const std::string& key) {
  auto value = parameter(event, key);
  return value && value->isString() ? *value->asString() : std::string("<none>");
}

// A missing parameter reads as -1.
std::int64_t number(const VAZEvent& event, const std::string& key) {
  auto value = parameter(event, key);
  return value ? value->integerValue() : -1;
}

// Tests look at events from two sides: heard collects what the analytics listener receives, while
// storedNamed reads the raw events the engine has kept. Both sides are read after pump(), once the
// queued work has run.
class ScreenViews : public EngineFixture {
 protected:
  // Starting is a separate step so that a derived fixture can prepare the bundle first and then
  // start the engine itself.
  void SetUp() override {
    startEngine();
  }
  ~ScreenViews() override {
    // The window lets its controllers go before the engine is torn down.
    window->setRootViewController(nullptr);
  }

  void startEngine() {
    // The application's view controllers reach the engine through the
    // toolkit's walk, as in the application.
    VAZScreenViewAdapter::install();
    // The adapter is installed before the engine starts, and the listener is added after it, so
    // heard begins with what is logged from then on.
    start();
    token = VAZAnalytics::addLogEventListener([this](const VAZEvent& event) { heard.push_back(event); });
    pump();
  }

  // The engine's events as a listener hears them, by name.
  std::vector<VAZEvent> heardNamed(const std::string& name) const {
    // The list is never cleared during a test, so the sizes checked are running totals and an
    // index keeps meaning the same event.
    std::vector<VAZEvent> out;
    std::copy_if(heard.begin(), heard.end(), std::back_inserter(out),
                 [&](const VAZEvent& event) { return event.name() == name; });
    return out;
  }
  std::vector<VAZEvent> storedNamed(const std::string& name) {
    std::vector<VAZEvent> out;
    for (const auto& raw : rawEvents()) {
      if (raw.rawEvent().name() == name) out.push_back(raw.rawEvent());
    }
    return out;
  }

  // Replaces whatever root the window had. The window is made key as well as visible because
  // screens are looked for in the key window.
  void show(std::shared_ptr<ViewController> root) {
    window->setRootViewController(std::move(root));
    window->makeKeyAndVisible();
    pump();
  }

  std::shared_ptr<Window> window = std::make_shared<Window>();
  std::vector<VAZEvent> heard;
  VAZAnalyticsListenerToken token = 0;
};

TEST_F(ScreenViews, ControllersThatAppearAreScreensThatKeepTheirInstance) {
  auto home = std::make_shared<HomeController>();
  show(home);  // before the app was ever active: reported
  becomeActive();  // the screen was logged already: not again
  auto views = heardNamed("_vs");
  // One view after both steps: appearing reported it, and becoming active did not repeat it.
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].origin(), "auto");
  EXPECT_EQ(text(views[0], "_sc"), "HomeController");
  EXPECT_EQ(text(views[0], "_sn"), "<none>");
  // The first screen has nothing before it, so no previous instance is given.
  EXPECT_FALSE(parameter(views[0], "_pi"));
  const std::int64_t homeID = number(views[0], "_si");

  auto detail = std::make_shared<DetailController>();
  // Presenting and dismissing add one view each. With H for the home id and D for the detail id,
  // the views are H, then D with previous H, then H again with previous D.
  ASSERT_TRUE(home->present(detail, false));
  pump();
  // The pump between the two steps lets the detail screen be reported before it is dismissed.
  detail->dismiss(false);
  pump();
  views = heardNamed("_vs");
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(text(views[1], "_sc"), "DetailController");
  EXPECT_EQ(number(views[1], "_pi"), homeID);
  EXPECT_EQ(text(views[1], "_pc"), "HomeController");
  // The home screen comes back as the same instance.
  EXPECT_EQ(text(views[2], "_sc"), "HomeController");
  EXPECT_EQ(number(views[2], "_si"), homeID);
  EXPECT_EQ(number(views[2], "_pi"), number(views[1], "_si"));

  // A new controller of the same class is a new screen.
  show(std::make_shared<HomeController>());
  views = heardNamed("_vs");
  ASSERT_EQ(views.size(), 4u);
  EXPECT_EQ(text(views[3], "_sc"), "HomeController");
  // The id belongs to the controller object, not to its class, so an equal class name does not
  // bring the old id back.
  EXPECT_NE(number(views[3], "_si"), homeID);
}

TEST_F(ScreenViews, ANavigationContainerReportsTheControllerItShows) {
  becomeActive();
  show(std::make_shared<NavigationController>(std::make_shared<HomeController>()));
  auto views = heardNamed("_vs");
  // A single view, with the class of the inner controller: the container itself is not reported as
  // a screen.
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(text(views[0], "_sc"), "HomeController");
}

TEST_F(ScreenViews, OtherEventsCarryTheCurrentScreenWhileTheAppIsInTheForeground) {
  becomeActive();
  show(std::make_shared<HomeController>());
  // If no view was reported, at() throws and the test fails here instead of reading past the end.
  const std::int64_t homeID = number(heardNamed("_vs").at(0), "_si");
  VAZAnalytics::logEventWithName("level_up", Dictionary{{"level", Value(3)}});
  pump();
  auto levelUp = storedNamed("level_up");
  ASSERT_EQ(levelUp.size(), 1u);
  EXPECT_EQ(number(levelUp[0], "_si"), homeID);
  EXPECT_EQ(text(levelUp[0], "_sc"), "HomeController");

  // The home controller is still in the window, so the missing "_si" below comes from the app
  // having left the foreground, not from the screen being gone.
  resignActive();
  VAZAnalytics::logEventWithName("in_background", std::nullopt);
  pump();
  auto background = storedNamed("in_background");
  ASSERT_EQ(background.size(), 1u);
  EXPECT_FALSE(parameter(background[0], "_si"));
}

TEST_F(ScreenViews, EngagementOnAScreenIsReportedWithThatScreenWhenTheScreenChanges) {
  becomeActive();
  auto home = std::make_shared<HomeController>();
  show(home);
  // These five seconds pass while the home screen is current. The change to the detail screen then
  // closes the span, and 5 s are reported as 5000 ms under the class of the screen being left, not
  // the one arriving.
  advance(5);
  ASSERT_TRUE(home->present(std::make_shared<DetailController>(), false));
  pump();
  auto engagement = heardNamed("_e");
  ASSERT_EQ(engagement.size(), 1u);
  EXPECT_EQ(text(engagement[0], "_sc"), "HomeController");
  EXPECT_EQ(number(engagement[0], "_et"), 5000);
}

TEST_F(ScreenViews, ApplicationScreenViewsBecomeVsWithTheirOwnTimeAndParameters) {
  becomeActive();
  show(std::make_shared<HomeController>());
  // Taken before the clock moves. The event is pumped only after the advance of 2 s, so an equal
  // timestamp shows that the time is fixed when the event is logged, not when it is processed.
  const double loggedAt = clock->now();
  VAZAnalytics::logEventWithName("screen_view", Dictionary{{"screen_name", Value("Checkout")},
                                                          {"screen_class", Value("CheckoutView")},
                                                          {"coupon", Value("SPRING")}});
  advance(2);
  // Without a class the root controller of the key window gives it.
  VAZAnalytics::logEventWithName("screen_view", Dictionary{{"screen_name", Value("Basket")}});
  pump();
  // The public name does not reach listeners; the same events arrive as "_vs".
  EXPECT_TRUE(heardNamed("screen_view").empty());
  auto views = heardNamed("_vs");
  // In order: the home controller found automatically, "Checkout" and "Basket".
  ASSERT_EQ(views.size(), 3u);
  const VAZEvent& checkout = views[1];
  EXPECT_EQ(checkout.origin(), "app");
  EXPECT_DOUBLE_EQ(checkout.timestamp(), loggedAt);
  EXPECT_EQ(text(checkout, "_sn"), "Checkout");
  EXPECT_EQ(text(checkout, "_sc"), "CheckoutView");
  EXPECT_EQ(text(checkout, "coupon"), "SPRING");
  // The name has moved to "_sn", while a parameter of the application's own, such as "coupon",
  // stays under its key.
  EXPECT_FALSE(parameter(checkout, "screen_name"));
  EXPECT_EQ(number(checkout, "_pi"), number(views[0], "_si"));
  EXPECT_EQ(text(views[2], "_sn"), "Basket");
  EXPECT_EQ(text(views[2], "_sc"), "HomeController");
  // The previous screen is the last one logged, "Checkout", not the controller that is still
  // showing.
  EXPECT_EQ(text(views[2], "_pn"), "Checkout");

  // Refused: a name that is not a valid screen value, and any screen view
  // once the app has gone to the background.
  VAZAnalytics::logEventWithName("screen_view", Dictionary{{"screen_name", Value(42)}});
  pump();
  EXPECT_TRUE(rec.hasCode(31027));
  resignActive();
  VAZAnalytics::logEventWithName("screen_view", Dictionary{{"screen_name", Value("Late")}});
  pump();
  EXPECT_TRUE(rec.hasCode(31026));
  // Neither refused call added a view to the three from before.
  EXPECT_EQ(heardNamed("_vs").size(), 3u);
}

TEST_F(ScreenViews, NamedScreensReplaceTheFoundOneAndDuplicatesAreIgnored) {
  becomeActive();
  // A name is attached to the screen of a controller, so this early call is refused and produces
  // no event.
  VAZAnalytics::setScreenName(std::string("Menu"), std::nullopt);
  EXPECT_TRUE(rec.hasCode(31003));  // no controller has appeared yet
  show(std::make_shared<HomeController>());
  VAZAnalytics::setScreenName(std::string("Menu"), std::nullopt);
  // Equal to the name just set, so it is reported with code 31004 and only one of the two calls
  // becomes a view: one for the controller and one for "Menu" make two.
  VAZAnalytics::setScreenName(std::string("Menu"), std::nullopt);
  pump();
  EXPECT_TRUE(rec.hasCode(31004));
  auto views = heardNamed("_vs");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(text(views[1], "_sn"), "Menu");
  EXPECT_EQ(text(views[1], "_sc"), "HomeController");
  // A screen named through setScreenName keeps the origin "auto", unlike one logged as
  // "screen_view", whose origin is "app".
  EXPECT_EQ(views[1].origin(), "auto");
  EXPECT_EQ(number(views[1], "_pi"), number(views[0], "_si"));
}

TEST_F(ScreenViews, ALongClassNameIsCutToTheConfiguredLength) {
  // The limit has to be in place before the controller appears, since the class name is cut when
  // its screen is reported. Ten characters leave "AControlle", and the cut is reported with code
  // 31007.
  settings->maxPublicEventParameterValueLengthValue = 10;
  becomeActive();
  show(std::make_shared<AControllerWhoseClassNameIsRatherLong>());
  auto views = heardNamed("_vs");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(text(views[0], "_sc"), "AControlle");
  EXPECT_TRUE(rec.hasCode(31007));
}

TEST_F(ScreenViews, AdExposureIsCutAtAScreenChangeAndCountedOnTheScreenLeft) {
  becomeActive();
  auto home = std::make_shared<HomeController>();
  show(home);
  const std::int64_t homeID = number(heardNamed("_vs").at(0), "_si");
  // Begun and pumped before the clock moves, so that the whole 3 s count as exposure.
  VAZAdExposureReporter::sharedInstance()->beginAdUnitExposure("banner");
  pump();
  advance(3);
  ASSERT_TRUE(home->present(std::make_shared<DetailController>(), false));
  pump();
  advance(2);
  VAZAdExposureReporter::sharedInstance()->endAdUnitExposure("banner");
  pump();
  auto units = storedNamed("_xu");
  // One exposure gives two events because the screen change splits it: 3000 ms on the home screen,
  // then 2000 ms on the detail screen up to the explicit end. No time is lost or counted twice at
  // the cut.
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].origin(), "am");
  EXPECT_EQ(text(units[0], "_ai"), "banner");
  EXPECT_EQ(number(units[0], "_xt"), 3000);
  EXPECT_EQ(number(units[0], "_si"), homeID);
  EXPECT_EQ(text(units[0], "_sc"), "HomeController");
  EXPECT_EQ(number(units[1], "_xt"), 2000);
  EXPECT_EQ(text(units[1], "_sc"), "DetailController");
  // The "_xa" events are split at the same point, one for each part.
  EXPECT_EQ(storedNamed("_xa").size(), 2u);
}

// The engine started with "ZidediriScreenReportingEnabled" false.
class ScreenViewsOff : public ScreenViews {
 protected:
  // The switch has to be in Info.plist when the engine starts, so the file is written first.
  // ScreenViews::SetUp is not called, because it would start the engine before that. The bundle's
  // identifier and version are written along with the switch.
  void SetUp() override {
    Dictionary info{{"CFBundleIdentifier", Value("com.example.measured")},
                    {"CFBundleShortVersionString", Value("1.2.3")},
                    {kVAZScreenReportingEnabledKey, Value(false)}};
    ASSERT_TRUE(platform::plist::writeFile(Value(info), bundleRoot.path() / "Info.plist"));
    startEngine();
  }
};

TEST_F(ScreenViewsOff, OnlyScreensTheApplicationLogsAreReportedAndMarkedManual) {
  becomeActive();
  show(std::make_shared<HomeController>());
  // With the switch off, naming the current screen is refused too, with code 31000; only a logged
  // "screen_view" still gets through.
  VAZAnalytics::setScreenName(std::string("Menu"), std::nullopt);
  pump();
  EXPECT_TRUE(heardNamed("_vs").empty());
  EXPECT_TRUE(rec.hasCode(31000));
  VAZAnalytics::logEventWithName("level_up", std::nullopt);
  pump();
  // No screen is tracked, so other events carry none even in the foreground with a controller
  // showing.
  EXPECT_FALSE(parameter(storedNamed("level_up").at(0), "_si"));

  VAZAnalytics::logEventWithName("screen_view", Dictionary{{"screen_name", Value("Checkout")}});
  pump();
  auto views = heardNamed("_vs");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].origin(), "app");
  // Marks the view as manual, which goes with automatic reporting being off.
  EXPECT_EQ(number(views[0], "_mst"), 1);
  EXPECT_EQ(text(views[0], "_sn"), "Checkout");
  // The class is still taken from the window's root controller when the event gives none; the
  // switch does not affect that.
  EXPECT_EQ(text(views[0], "_sc"), "HomeController");
}

TEST(ScreenReportingSwitch, InfoPlistKeysAreReadAsBooleansOnlyWhenTheyAreNumbers) {
  struct Case {
    const char* what;
    std::optional<Value> current;
    std::optional<Value> older;
    bool enabled;
  };
  // Reporting is on unless a number or boolean says otherwise, so the string "NO" leaves it on
  // while 0 turns it off. The older key counts only when the current one is absent: in the last
  // row the string "off" is no usable value, yet it hides the older false and the result is true.
  const Case cases[] = {
      {"no key", std::nullopt, std::nullopt, true},
      {"off", Value(false), std::nullopt, false},
      {"on", Value(true), std::nullopt, true},
      {"zero", Value(0), std::nullopt, false},
      {"a string", Value("NO"), std::nullopt, true},
      {"older key off", std::nullopt, Value(false), false},
      {"older key as a string", std::nullopt, Value("false"), true},
      {"the current key wins", Value(true), Value(false), true},
      {"a string under the current key still wins", Value("off"), Value(false), true},
  };
  for (const auto& c : cases) {
    // A new bundle for each case, so no key is left over from the case before.
    platform::testing::TempSandbox bundle;
    Dictionary info{{"CFBundleIdentifier", Value("com.example.switch")}};
    // An empty optional leaves the key out of the file altogether, which is what the "no key" rows
    // depend on.
    if (c.current) info[kVAZScreenReportingEnabledKey] = *c.current;
    if (c.older) info[kVAZAutomaticScreenReportingEnabledKey] = *c.older;
    ASSERT_TRUE(platform::plist::writeFile(Value(info), bundle.path() / "Info.plist"));
    EXPECT_EQ(VAZIsScreenReportingEnabled(platform::Bundle(bundle.path())), c.enabled) << c.what;
  }
}

TEST(ScreenClassNames, ModulePrefixesAreDroppedAndPrivateSystemControllersAreNoScreens) {
  // What follows the last dot is kept, so "a.b.Detail" gives "Detail". When nothing follows it, as
  // in "App.", the name stays whole instead of becoming empty.
  const std::pair<const char*, const char*> names[] = {
      {"App.HomeController", "HomeController"}, {"HomeController", "HomeController"},
      {"a.b.Detail", "Detail"},                 {"App.", "App."},
      {".Lone", "Lone"},                        {"", ""},
  };
  for (const auto& [name, unprefixed] : names) EXPECT_EQ(VAZUnprefixedClassName(name), unprefixed) << name;

  auto window = std::make_shared<Window>();
  auto mount = [&](std::shared_ptr<ViewController> controller) {
    // The controller has to be the root of a visible window before it is asked about, since one
    // outside the window is not a screen whatever its class.
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    return controller;
  };
  auto home = mount(std::make_shared<HomeController>());
  EXPECT_EQ(VAZUnprefixedClassName(VAZClassNameOfViewController(*home)), "HomeController");
  EXPECT_TRUE(VAZShouldSetAsDefaultScreenClass(*home, window.get()));
  // The same controller is refused without a window to compare with.
  EXPECT_FALSE(VAZShouldSetAsDefaultScreenClass(*home, nullptr));
  // Not in the window: no screen.
  auto loose = std::make_shared<DetailController>();
  // Loading the view leaves its absence from the window as the reason for the refusal, not a
  // missing view.
  loose->loadViewIfNeeded();
  EXPECT_FALSE(VAZShouldSetAsDefaultScreenClass(*loose, window.get()));

  // The rows are, in order: an underscore in the class itself, an underscore in its superclass, a
  // system class with neither, and an application class derived from a private one.
  const struct {
    std::shared_ptr<ViewController> controller;
    bool screen;
  } kinds[] = {
      {std::make_shared<platform::uikit::screen_test::_hostedSheetController>(), false},
      {std::make_shared<platform::uikit::screen_test::HostedSheetController>(), false},
      {std::make_shared<platform::uikit::screen_test::SystemSheetController>(), true},
      {std::make_shared<ApplicationSheetController>(), true},  // the application's own class
  };
  for (const auto& kind : kinds) {
    // Every kind is mounted in turn, so a false result is due to its class and not to its place.
    mount(kind.controller);
    EXPECT_EQ(VAZShouldSetAsDefaultScreenClass(*kind.controller, window.get()), kind.screen)
        << VAZClassNameOfViewController(*kind.controller);
  }
  window->setRootViewController(nullptr);
}

}  // namespace
}  // namespace measurement::test
