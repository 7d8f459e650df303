/*
 * Drives the badge plugin through page calls and compares the answers, the application's icon
 * number, the published numbers and the alerts shown. The fixture records each published number in
 * published_ and puts a scripted presenter in place of a user, so that a test can tell a changed
 * badge from an untouched one and a prompt from a silent answer. The table tests run their rows in
 * order on one plugin, and later rows depend on the state left by earlier ones, except where a
 * test sets the state up anew for each row.
 */
#include "Plugins/ruvado-plugin-badge/APPBadge.h"

#include <cmath>

#include "Plugins/tests/support/PluginTestSupport.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Presenter.h"

using namespace ruvado_plugin_test;
using platform::Value;
namespace notifications = platform::notifications;

namespace {

class BadgeTest : public PluginTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first; the publisher and the presenter are in place before the
    // plugin is created, so nothing it does goes unrecorded.
    PluginTest::SetUp();
    env_.setBadgePublisher([this](std::int64_t number) { published_.push_back(number); });
    presenter_ = std::make_shared<platform::uikit::ScriptedPresenter>();
    env_.setPresenter(presenter_);
    usePlugin<APPBadge>("Badge", "APPBadge");
  }
  static platform::uikit::Application& app() { return platform::uikit::Application::sharedApplication(); }

  std::vector<std::int64_t> published_;
  std::shared_ptr<platform::uikit::ScriptedPresenter> presenter_;
};

TEST_F(BadgeTest, ConfigurationIsKeptAsThePageGaveIt) {
  struct Step {
    const char* action;
    platform::Array arguments;
    // For a save there is no answer to wait for, which is why the loop below treats it apart from
    // load.
    std::optional<std::string> answer;  // the message; nullopt: no answer
  } steps[] = {
      {"load", {}, "null"},
      {"save", {Value(platform::Dictionary{{"autoClear", Value(true)}, {"count", Value(3)}})}, std::nullopt},
      {"load", {}, "{\"autoClear\":true,\"count\":3}"},
      {"save", {Value("just a text")}, std::nullopt},
      {"load", {}, "\"just a text\""},
      {"save", {Value()}, std::nullopt},  // null removes
      {"load", {}, "null"},
      {"save", {Value(platform::Dictionary{{"a", Value(1)}})}, std::nullopt},
      {"save", {}, std::nullopt},  // absent removes too
      {"load", {}, "null"},
  };
  std::vector<std::string> expected;
  int n = 0;
  // expected grows only on steps with an answer, while n counts each step, so the callback ids run
  // on past the saves: the first load is Badge1 and the second is Badge3.
  for (const auto& step : steps) {
    const std::string id = "Badge" + std::to_string(++n);
    call(id, step.action, step.arguments);
    if (step.answer) expected.push_back(callbackFor(id, 1, *step.answer));
    if (std::string(step.action) == "save") {
      // Saving answers nothing: wait until the store holds what was saved.
      std::optional<Value> saved;
      // A null or absent argument leaves saved empty, which equals the nullopt that objectForKey
      // gives once the key is removed.
      if (!step.arguments.empty() && !step.arguments[0].isNull()) saved = step.arguments[0];
      // The save runs in the background, so without this wait the next load could read the older
      // value.
      EXPECT_TRUE(platform::dispatch::runUntil(
          [&] { return platform::UserDefaults::standard()->objectForKey("APPBadgeConfigKey") == saved; }, 5));
    }
    // Comparing the whole list after a save as well shows that the save added no answer.
    EXPECT_EQ(answers(expected.size()), expected) << "step " << n << " " << step.action;
  }
}

TEST_F(BadgeTest, ConfigurationSurvivesARestart) {
  call("Badge1", "save", {Value(platform::Dictionary{{"count", Value(2)}})});
  // The save must have reached the store before the shared suites are dropped, or there would be
  // nothing to read back.
  platform::dispatch::runUntil([] { return platform::UserDefaults::standard()->objectForKey("APPBadgeConfigKey").has_value(); }, 5);
  platform::UserDefaults::standard()->synchronize();
  // Drops the stores held in memory, so the load below has to come from what was written out.
  platform::UserDefaults::resetSharedSuites();
  usePlugin<APPBadge>("Badge", "APPBadge");
  call("Badge2", "load");
  EXPECT_EQ(lastAnswer(), callbackFor("Badge2", 1, "{\"count\":2}"));
}

// Each row checks the answer and the icon together. The rows share one badge: after 3.9 is set,
// get answers 3, and after clear it answers 0.
TEST_F(BadgeTest, SetGetAndClearTheIconNumber) {
  struct Step {
    const char* action;
    platform::Array arguments;
    std::string answer;
    std::int64_t shown;
  } steps[] = {
      {"set", {Value(5)}, "5", 5},
      {"get", {}, "5", 5},
      {"set", {Value("7")}, "7", 7},
      {"set", {Value("seven")}, "0", 0},
      {"set", {Value(3.9)}, "3", 3},
      {"get", {}, "3", 3},
      {"clear", {}, "0", 0},
      {"get", {}, "0", 0},
      // Beyond 32 bits the number is held at the limit, not wrapped.
      {"set", {Value(4294967301.0)}, "2147483647", 2147483647},
      {"set", {Value("-99999999999")}, "-2147483648", -2147483648LL},
      {"set", {}, "0", 0},
  };
  std::vector<std::string> expected;
  int n = 0;
  for (const auto& step : steps) {
    const std::string id = "Badge" + std::to_string(++n);
    call(id, step.action, step.arguments);
    expected.push_back(callbackFor(id, 1, step.answer));
    EXPECT_EQ(answers(expected.size()), expected) << "step " << n;
    EXPECT_EQ(app().applicationIconBadgeNumber(), step.shown) << "step " << n;
  }
  // One entry for each set or clear, in order; the get steps publish nothing, so eleven steps give
  // eight numbers. The 0 after the 3 comes from clear.
  EXPECT_EQ(published_, (std::vector<std::int64_t>{5, 7, 0, 3, 0, 2147483647, -2147483648LL, 0}));
}

TEST_F(BadgeTest, ANumberOfTheWrongKindIsAnsweredAsAnErrorAndTheBadgeStays) {
  // Starts from 4 and not 0, so that a refused value wrongly read as 0 would show up in the final
  // checks.
  call("Badge0", "set", {Value(4)});
  ASSERT_EQ(answers(1), (std::vector<std::string>{callbackFor("Badge0", 1, "4")}));
  const std::string number = "argument 0 must be a number";
  expectWrongKindsAnswered({
      {"a text that only starts with a number", "set", {Value("7abc")}, number},
      {"a number with a fraction and text", "set", {Value(" 2.5 apples")}, number},
      {"an object", "set", {Value(platform::Dictionary{{"number", Value(3)}})}, number},
      {"a list", "set", {Value(platform::Array{Value(3)})}, number},
      {"NaN", "set", {Value(std::nan(""))}, number},
      {"infinity", "set", {Value(HUGE_VAL)}, number},
      {"minus infinity", "set", {Value(-HUGE_VAL)}, number},
      {"a text too large for a double", "set", {Value("1e999")}, number},
  });
  EXPECT_EQ(app().applicationIconBadgeNumber(), 4);
  // The single 4 shows that none of the refused calls published a number, not even the old one
  // again.
  EXPECT_EQ(published_, (std::vector<std::int64_t>{4}));
}

TEST_F(BadgeTest, TwoSetsInARowReachTheBadgeInOrderAndTheNumberOutlivesTheProcess) {
  // The calls are made without waiting in between, so the answers and the final 2 depend on the
  // main loop keeping their order.
  call("Badge1", "set", {Value(1)});
  call("Badge2", "set", {Value(2)});
  call("Badge3", "get");
  EXPECT_EQ(answers(3), (std::vector<std::string>{callbackFor("Badge1", 1, "1"), callbackFor("Badge2", 1, "2"),
                                                   callbackFor("Badge3", 1, "2")}));
  EXPECT_TRUE(std::filesystem::exists(data_.sandbox().library() / "ApplicationIconBadgeNumber"));
  // A fresh application object on the same data reads it back.
  platform::NotificationCenter center;
  platform::testing::ScopedEnvironment quiet;
  // An empty publisher keeps the second application object from adding to the numbers this test
  // recorded.
  quiet.setBadgePublisher({});
  platform::uikit::Application fresh(center);
  EXPECT_EQ(fresh.applicationIconBadgeNumber(), 2);
}

TEST_F(BadgeTest, CheckAnswersWhetherBadgesAreAllowed) {
  using S = notifications::AuthorizationStatus;
  using B = notifications::NotificationSetting;
  // Only the pair Authorized and Enabled answers true; the other rows each break one half of that
  // condition, or both.
  struct Row {
    S status;
    B badge;
    const char* answer;
  } rows[] = {
      {S::NotDetermined, B::NotSupported, "false"}, {S::Authorized, B::Enabled, "true"},
      {S::Authorized, B::Disabled, "false"},        {S::Provisional, B::Enabled, "false"},
      {S::Ephemeral, B::Enabled, "false"},          {S::Denied, B::Enabled, "false"},
  };
  auto center = notifications::UserNotificationCenter::currentNotificationCenter();
  int n = 0;
  for (const auto& row : rows) {
    notifications::NotificationSettings settings;
    settings.authorizationStatus = row.status;
    settings.badgeSetting = row.badge;
    center->setSettings(settings);
    const std::string id = "Badge" + std::to_string(++n);
    call(id, "check");
    auto all = answers(n);
    // Stops the test if an answer is missing, since back() on an empty list would be undefined.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(all.back(), callbackFor(id, 1, row.answer)) << "row " << n;
  }
  // Checking reads the settings and must not raise the permission alert.
  EXPECT_TRUE(presenter_->shown().empty());
}

TEST_F(BadgeTest, RequestAsksTheUserOnceAndCheckFollowsTheAnswer) {
  struct Row {
    const char* userAnswer;
    const char* granted;
    const char* checked;
  } rows[] = {{"Allow", "true", "true"}, {"Don't Allow", "false", "false"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.userAnswer);
    notifications::UserNotificationCenter::currentNotificationCenter()->setSettings({});  // not determined
    // A new presenter for each row starts with no alerts shown, so the count of one below belongs
    // to this row alone.
    presenter_ = std::make_shared<platform::uikit::ScriptedPresenter>();
    env_.setPresenter(presenter_);
    usePlugin<APPBadge>("Badge", "APPBadge");
    // The reply is queued before the request, because the alert takes it as soon as it is shown.
    presenter_->answerNext(row.userAnswer);
    call("Badge1", "request");
    // Waits for the first request to finish, so that the second finds the status already decided.
    answers(1);
    call("Badge2", "request");  // asked once: the second is answered from the kept status
    answers(2);
    call("Badge3", "check");
    EXPECT_EQ(answers(3), (std::vector<std::string>{callbackFor("Badge1", 1, row.granted),
                                                     callbackFor("Badge2", 1, row.granted),
                                                     callbackFor("Badge3", 1, row.checked)}));
    // Two requests and a check, yet one alert: only the first request may ask.
    ASSERT_EQ(presenter_->shown().size(), 1u);
    EXPECT_EQ(presenter_->shown()[0].actionTitles, (std::vector<std::string>{"Don't Allow", "Allow"}));
  }
}

}  // namespace
