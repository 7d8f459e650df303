// The messaging actions: tokens, topics, automatic initialisation,
// notification permission and the badge, each answered once.

#include "Plugins/ruvado-plugin-zidediri/tests/support/ZidediriTestSupport.h"
#include "platform/uikit/Presenter.h"

using namespace zidediri_test;

namespace {

class MessagingActionsTest : public ZidediriTest {
 protected:
  // The presenter and the registrar are in place before the launch, so that no permission prompt
  // or remote registration can go past them.
  void SetUp() override {
    ZidediriTest::SetUp();
    presenter_ = std::make_shared<platform::uikit::ScriptedPresenter>();
    env_.setPresenter(presenter_);
    // Counts each registration and succeeds at once with the bytes 1 and 2. The permission test
    // looks for the same bytes as the messaging service's APNS token.
    app().setRemoteNotificationRegistrar([this](std::function<void(platform::Result<platform::Data>)> done) {
      ++registrations_;
      done(platform::Data{1, 2});
    });
    writePlist(demoOptions());
    launch();
  }
  // Waits for an answer, then collects those given to this id, so a second answer fails the test
  // even if the first was right. With none at all it returns a readable text instead of indexing
  // an empty list.
  std::string only(const std::string& id) {
    answerTo(id);
    auto all = answersTo(id);
    EXPECT_EQ(all.size(), 1u) << id << " answered " << ::testing::PrintToString(all);
    return all.empty() ? "no answer" : all[0];
  }

  std::shared_ptr<platform::uikit::ScriptedPresenter> presenter_;
  int registrations_ = 0;
};

TEST_F(MessagingActionsTest, TopicChangesAnswerOnceFromTheService) {
  // The error text carries the topic: it reaches the page as data.
  const std::string hostileTopic = "\"); pwned = true; //\\";
  // Built with the JSON quoting helper because the topic holds a quote and a backslash that must
  // come back escaped inside the message.
  const std::string hostileAnswer =
      platform::json::quote("Error Domain=com.zidediri.messaging Code=2 \"Invalid topic name: " + hostileTopic + "\"")
          .value();
  const std::string refused = "\"Error Domain=com.zidediri.messaging Code=9 \\\"server said no\\\"\"";
  // The rows run in order on one service, so each topicsAfter includes what earlier rows left
  // behind. The number 5 is stored as the text "5", the prefix /topics/ is dropped to leave
  // "sport", and a refused or failed change leaves the list as it was.
  struct Row {
    const char* action;
    Value topic;
    std::function<void()> before;
    std::string answer;  // message JSON; status from its shape
    std::vector<std::string> topicsAfter;
  } rows[] = {
      {"subscribe", Value("news"), nullptr, "", {"news"}},
      {"subscribe", Value(5), nullptr, "", {"news", "5"}},
      {"subscribe", Value("/topics/sport"), nullptr, "", {"news", "5", "sport"}},
      {"subscribe", Value("no spaces allowed"), nullptr,
       "\"Error Domain=com.zidediri.messaging Code=2 \\\"Invalid topic name: no spaces allowed\\\"\"", {"news", "5", "sport"}},
      {"subscribe", Value("later"),
       [this] { messaging_->failNext("subscribe", platform::Error{services::kVOVMessagingErrorDomain, 9, "server said no", {}}); },
       refused, {"news", "5", "sport"}},
      {"subscribe", Value(hostileTopic), nullptr, hostileAnswer, {"news", "5", "sport"}},
      {"unsubscribe", Value("5"), nullptr, "", {"news", "sport"}},
      {"unsubscribe", Value("news"),
       [this] { messaging_->failNext("unsubscribe", platform::Error{services::kVOVMessagingErrorDomain, 9, "server said no", {}}); },
       refused, {"news", "sport"}},
  };
  int n = 0;
  for (const auto& row : rows) {
    // Arms a failure for the next operation of that name, so it has to run before the call it is
    // meant for.
    if (row.before) row.before();
    const std::string id = "T" + std::to_string(++n);
    call(id, row.action, {row.topic});
    // An empty expected answer stands for success, which is status 1 with null. Any other text is
    // the message of a status 9 error.
    EXPECT_EQ(only(id), row.answer.empty() ? callbackFor(id, 1, "null") : callbackFor(id, 9, row.answer)) << n;
    EXPECT_EQ(messaging_->topics(), row.topicsAfter) << n;
  }
  call("none", "subscribe");
  EXPECT_EQ(only("none"), callbackFor("none", 9, "\"index 0 beyond bounds for empty array\""));

  // Kept across restarts of the service.
  services::VOVLocalMessaging again(data_.path() / "messaging");
  EXPECT_EQ(again.topics(), (std::vector<std::string>{"news", "sport"}));
}

TEST_F(MessagingActionsTest, TokensAndUnregistering) {
  call("A", "getAPNSToken");
  // No registration has delivered an APNS token yet. That is answered as a successful null, not as
  // an error.
  EXPECT_EQ(only("A"), callbackFor("A", 1, "null"));
  call("G", "getToken");
  const std::string token = *messaging_->currentToken();
  EXPECT_EQ(only("G"), callbackFor("G", 1, "\"" + token + "\""));

  const platform::Error deleteFailed{services::kVOVMessagingErrorDomain, 11, "delete failed", {}};
  const platform::Error tokenFailed{services::kVOVMessagingErrorDomain, 12, "token failed", {}};
  // Unregistering deletes the token and, with automatic initialisation on, then asks for a new
  // one. With both steps set to fail, the answer is error 11 from the deletion, so the token
  // request's error 12 shows up just when the deletion succeeded.
  struct Row {
    bool autoInit;
    bool failDelete, failToken;
    int status;
    const char* message;
  } rows[] = {
      {false, false, false, 1, "null"},
      {true, false, false, 1, "null"},
      {true, false, true, 9, "\"Error Domain=com.zidediri.messaging Code=12 \\\"token failed\\\"\""},
      {true, true, true, 9, "\"Error Domain=com.zidediri.messaging Code=11 \\\"delete failed\\\"\""},
      {false, true, false, 9, "\"Error Domain=com.zidediri.messaging Code=11 \\\"delete failed\\\"\""},
  };
  int n = 0;
  for (const auto& row : rows) {
    messaging_->setAutoInitEnabled(row.autoInit);
    // Makes sure there is a token to delete. The queue is drained before the token is noted,
    // because the comparison with the new one depends on the old one having arrived.
    messaging_->tokenWithCompletion({});
    platform::dispatch::runUntilIdle();
    const auto before = messaging_->currentToken();
    if (row.failDelete) messaging_->failNext("deleteToken", deleteFailed);
    if (row.failToken) messaging_->failNext("token", tokenFailed);
    const std::string id = "U" + std::to_string(++n);
    call(id, "unregister");
    EXPECT_EQ(only(id), callbackFor(id, row.status, row.message)) << n;
    if (!row.failDelete && !row.autoInit) {
      EXPECT_FALSE(messaging_->currentToken()) << n;
    }
    // With automatic initialisation on, a token must exist again and differ from the deleted one.
    // With it off, the check above wants none.
    if (!row.failDelete && row.autoInit && !row.failToken) {
      EXPECT_TRUE(messaging_->currentToken() && messaging_->currentToken() != before) << n;
    }
  }
  call("I1", "setAutoInitEnabled", {Value(false)});
  EXPECT_EQ(only("I1"), callbackFor("I1", 1, "null"));
  call("I2", "isAutoInitEnabled");
  EXPECT_EQ(only("I2"), callbackFor("I2", 1, "false"));
  // A missing argument is an error and is not read as false, unlike the performance switch, which
  // accepts an empty call.
  call("I3", "setAutoInitEnabled");
  EXPECT_EQ(only("I3"), callbackFor("I3", 9, "\"index 0 beyond bounds for empty array\""));
}

TEST_F(MessagingActionsTest, PermissionAnswersKeepTheLaunchExtensionAsDelegate) {
  auto asDelegate = std::static_pointer_cast<notifications::UserNotificationCenterDelegate>(extension_);
  ASSERT_EQ(center()->delegate(), asDelegate);
  call("H1", "hasPermission");
  EXPECT_EQ(only("H1"), callbackFor("H1", 1, "false"));

  // Refused: the answer is false, and presentations still reach the extension.
  presenter_->answerNext("Don't Allow");
  call("G1", "grantPermission", {Value(true)});
  EXPECT_EQ(only("G1"), callbackFor("G1", 1, "false"));
  // 39 is the usual 7 (badge 1, sound 2, alert 4) plus 32, the option for the app's own
  // notification settings. The argument true adds it, and the later call without an argument asks
  // for 7 alone.
  EXPECT_TRUE(center()->currentSettings().providesAppNotificationSettings) << "options 39 were asked for";
  EXPECT_EQ(center()->delegate(), asDelegate);
  // A refusal must not lead to registration for remote notifications.
  EXPECT_EQ(registrations_, 0);

  // Critical permission, refused as the status is kept: still the extension.
  call("C1", "grantCriticalPermission");
  EXPECT_EQ(only("C1"), callbackFor("C1", 1, "false"));
  EXPECT_EQ(center()->delegate(), asDelegate);

  // Granted: registration for remote notifications follows, once.
  center()->setSettings({});
  presenter_->answerNext("Allow");
  call("G2", "grantPermission");
  EXPECT_EQ(only("G2"), callbackFor("G2", 1, "true"));
  const auto granted = center()->currentSettings();
  EXPECT_FALSE(granted.providesAppNotificationSettings) << "options 7 were asked for";
  EXPECT_EQ(granted.alertSetting, notifications::NotificationSetting::Enabled);
  EXPECT_EQ(granted.badgeSetting, notifications::NotificationSetting::Enabled);
  EXPECT_EQ(granted.soundSetting, notifications::NotificationSetting::Enabled);
  EXPECT_EQ(center()->delegate(), asDelegate);
  // Registration can come after the answer has been sent, so the queue is drained before the count
  // and the token are checked.
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(registrations_, 1);
  EXPECT_EQ(messaging_->APNSToken(), (platform::Data{1, 2}));

  call("H2", "hasPermission");
  EXPECT_EQ(only("H2"), callbackFor("H2", 1, "true"));
  // Asking again once permission is granted is an error, not a second true. Callers are expected
  // to check hasPermission first, as the message tells them.
  call("G3", "grantPermission");
  EXPECT_EQ(only("G3"), callbackFor("G3", 9,
                                    "\"Permission is already granted - call hasPermission() to check before calling "
                                    "grantPermission()\""));
  // Ordinary permission does not imply the critical one, which stays false after the grant above.
  call("HC", "hasCriticalPermission");
  EXPECT_EQ(only("HC"), callbackFor("HC", 1, "false"));
  EXPECT_EQ(registrations_, 1) << "registration is asked once per process";

  // A presentation after all that still reaches the reception.
  call("M", "onMessageReceived");
  std::vector<notifications::PresentationOptions> options;
  notifications::UserNotification n;
  n.request.identifier = "p";
  n.request.trigger = notifications::NotificationTrigger::push();
  n.request.content.userInfo = Dictionary{{"text", "\\\"); pwned = true; //\n\\"}};
  // Goes through the centre's current delegate instead of the extension directly, so it also
  // proves that the permission calls left the right one installed.
  center()->delegate()->userNotificationCenterWillPresentNotification(
      *center(), n, [&](notifications::PresentationOptions o) { options.push_back(o); });
  EXPECT_EQ(answersTo("M").size(), 1u);
  EXPECT_EQ(options.size(), 1u);
  // A script that fails is listed with a line starting with THREW. The message text holds quotes,
  // a backslash and a newline, so a script built from it without escaping would show up here.
  for (const auto& line : runPageScripts()) EXPECT_EQ(line.rfind("THREW", 0), std::string::npos) << line;
}

TEST_F(MessagingActionsTest, BadgeAndChannels) {
  std::vector<std::int64_t> published;
  env_.setBadgePublisher([&](std::int64_t number) { published.push_back(number); });
  // The rows share one badge, so each getBadgeNumber reads what the row before it left. The text
  // "7" is accepted as a number, and the channel actions all answer null, with or without an
  // argument.
  struct Row {
    const char* action;
    platform::Array arguments;
    std::string answer;
  } rows[] = {
      {"setBadgeNumber", {Value(5)}, "null"},     {"getBadgeNumber", {}, "5"},
      {"clearAllNotifications", {}, "null"},      {"getBadgeNumber", {}, "0"},
      {"setBadgeNumber", {Value("7")}, "null"},   {"getBadgeNumber", {}, "7"},
      {"createChannel", {Value("c")}, "null"},    {"setDefaultChannel", {}, "null"},
      {"deleteChannel", {Value("c")}, "null"},    {"listChannels", {}, "null"},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "B" + std::to_string(++n);
    call(id, row.action, row.arguments);
    EXPECT_EQ(only(id), callbackFor(id, 1, row.answer)) << row.action;
  }
  // Setting 5 publishes 5, clearing publishes 1 and then 0, and setting "7" publishes 7. Reading
  // the badge and the channel actions publish nothing.
  EXPECT_EQ(published, (std::vector<std::int64_t>{5, 1, 0, 7}));
}

}  // namespace
