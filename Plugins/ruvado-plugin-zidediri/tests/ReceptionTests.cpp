// Push messages on their way in: remote notifications from the push
// channel, presentation in the foreground, taps and actions, the message
// receivers, the page's message callback and the list that waits for it.

#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginMessageReceiver.h"
#include "Plugins/ruvado-plugin-zidediri/tests/support/ZidediriTestSupport.h"
#include "platform/notifications/PushNetwork.h"
#include "platform/testing/FakeMainClock.h"

using namespace zidediri_test;
using platform::uikit::BackgroundFetchResult;

namespace {

// Feeds the plugin messages the way the system would and checks what comes out: the scripts sent
// to the page, the completion handlers, the log and the notifications shown. A test usually
// registers the callback id "M" with onMessageReceived, sends a payload through deliver() or
// straight into a delegate method on extension_, then reads the result with pageMessages().
// Messages under one id pile up over a whole test, so table-driven tests count them before each
// row and compare with that count. The foreground or background state also lasts from row to row
// until it is set again, and it decides how a message is marked.
class ReceptionTest : public ZidediriTest {
 protected:
  void SetUp() override {
    ZidediriTest::SetUp();
    writePlist(demoOptions());
    launch();
  }

  // Messages the page's callback received, as JSON, in order. Answers can
  // still be on their way from a background queue: wait (up to 5 s) until
  // at least `atLeast` have arrived.
  std::vector<std::string> pageMessages(std::size_t atLeast = 0, const std::string& id = "M") {
    // The inner call leaves atLeast at 0, so it only takes a snapshot and the recursion stops
    // after one level. If the 5 s run out, the messages that did arrive are returned, and the
    // caller's size check reports the shortage.
    if (atLeast > 0) platform::dispatch::runUntil([&] { return pageMessages(0, id).size() >= atLeast; }, 5);
    std::vector<std::string> out;
    const std::string head = "ruvado.require('ruvado/exec').nativeCallback('" + id + "',1,";
    // An answer reads nativeCallback('M',1,<json>,1, 1). The head covers everything before the
    // JSON, and the tail ",1, 1)" is 6 characters, so cutting both leaves the bare JSON. A change
    // in how the script is laid out must be followed here.
    for (const auto& a : answersTo(id)) out.push_back(a.substr(head.size(), a.size() - head.size() - 6));
    return out;
  }

  // Hands a payload to the app as the push network would and returns the last fetch result
  // reported, or nullopt if the completion never ran. The optional counter shows whether it ran
  // more than once, which the result alone would hide.
  std::optional<BackgroundFetchResult> deliver(const Dictionary& userInfo, int* completions = nullptr) {
    std::optional<BackgroundFetchResult> result;
    // The handler writes to the local result by reference, so it has to run before this function
    // returns. The loop is therefore run until idle first.
    platform::notifications::PushNetwork::shared().deliver(app(), userInfo, [&, completions](BackgroundFetchResult r) {
      result = r;
      if (completions) ++*completions;
    });
    platform::dispatch::runUntilIdle();
    return result;
  }

  // Wraps a payload as a notification the delegate methods accept. The trigger defaults to push,
  // the kind the plugin handles itself; another trigger leads down the path for notifications that
  // are not its own.
  static notifications::UserNotification pushed(const Dictionary& userInfo,
                                                 notifications::NotificationTrigger trigger =
                                                     notifications::NotificationTrigger::push()) {
    notifications::UserNotification n;
    n.request.identifier = "n1";
    n.request.trigger = trigger;
    n.request.content.userInfo = userInfo;
    return n;
  }

  // Grants permission and switches on alert, sound and badge. Local notifications need this,
  // because without the authorization the plugin logs a refusal instead of showing them.
  void allowAlerts() {
    notifications::NotificationSettings s;
    s.authorizationStatus = notifications::AuthorizationStatus::Authorized;
    s.alertSetting = s.soundSetting = s.badgeSetting = notifications::NotificationSetting::Enabled;
    center()->setSettings(s);
  }
};

// The mark depends on the payload and on the app's state: no aps alert gives "data", an alert
// gives "notification", and "tap":"background" is added only to a notification that came in the
// background. A tap sent in the payload is removed, so the page cannot mistake it for a real one.
TEST_F(ReceptionTest, RemoteNotificationsAreMarkedAndDeliveredAfterTheCompletion) {
  call("M", "onMessageReceived");
  const Dictionary alert{{"title", "Hi"}, {"body", "There"}};
  struct Row {
    const char* name;
    bool inBackground;
    Dictionary userInfo;
    std::optional<std::string> delivered;  // JSON the page receives; nullopt: nothing
  } rows[] = {
      {"data in the background", true, Dictionary{{"k", "v"}}, R"({"k":"v","messageType":"data"})"},
      {"notification in the background", true, Dictionary{{"aps", Dictionary{{"alert", alert}}}},
       R"({"aps":{"alert":{"body":"There","title":"Hi"}},"messageType":"notification","tap":"background"})"},
      {"notification in the foreground drops a sent tap", false,
       Dictionary{{"aps", Dictionary{{"alert", alert}}}, {"tap", "x"}},
       R"({"aps":{"alert":{"body":"There","title":"Hi"}},"messageType":"notification"})"},
      {"background refresh in the foreground", false,
       Dictionary{{"aps", Dictionary{{"alert", "A"}, {"content-available", 1}}}},
       R"({"aps":{"alert":"A","content-available":1},"messageType":"notification"})"},
      {"background refresh in the background is left to the system", true,
       Dictionary{{"aps", Dictionary{{"alert", "A"}, {"content-available", 1}}}}, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto before = pageMessages().size();
    // The state must be set before the delivery, since it is read while the message is handled.
    extension_->setApplicationInBackground(row.inBackground);
    int completions = 0;
    EXPECT_EQ(deliver(row.userInfo, &completions), BackgroundFetchResult::NewData) << row.name;
    EXPECT_EQ(completions, 1) << row.name;
    // A row that expects a message waits for one more than before. A row that expects none asks
    // for 0 and takes what is there once deliver() has run the loop dry.
    auto messages = pageMessages(row.delivered ? before + 1 : 0);
    if (row.delivered) {
      ASSERT_EQ(messages.size(), before + 1) << row.name;
      EXPECT_EQ(messages.back(), *row.delivered) << row.name;
    } else {
      EXPECT_EQ(messages.size(), before) << row.name;
    }
  }
  // Messaging was told of every message as it came.
  EXPECT_EQ(messaging_->receivedMessages().size(), std::size(rows));
  // The recorded payload has no messageType, so the plugin's mark must not leak into what
  // messaging is given.
  EXPECT_EQ(messaging_->receivedMessages()[0], (Dictionary{{"k", "v"}}));
}

// The waiting list is full at nine, and it is the newest message that is turned away: of n = 1 to
// 10 the tenth is lost and 1 to 9 stay in order. Registering the callback empties the list to the
// page.
TEST_F(ReceptionTest, WithoutACallbackNineMessagesWaitAndArriveInOrderWhenItIsRegistered) {
  for (int i = 1; i <= 10; ++i) deliver(Dictionary{{"n", i}});
  auto plugin = ZidediriPlugin::zidediriPlugin();
  ASSERT_EQ(plugin->notificationStack().size(), 9u);
  call("M", "onMessageReceived");
  auto messages = pageMessages(9);
  ASSERT_EQ(messages.size(), 9u);
  // Keys come out sorted, so messageType stands before n in the expected text.
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(messages[i - 1], "{\"messageType\":\"data\",\"n\":" + std::to_string(i) + "}");
  EXPECT_TRUE(plugin->notificationStack().empty());
  for (const auto& a : answersTo("M")) EXPECT_EQ(a.substr(a.size() - 6), ",1, 1)") << "keeps the callback";
}

// Keeps each message it is offered and gives a fixed answer. Returning true claims the message and
// keeps it from the page; returning false lets it go on.
class CountingReceiver : public ZidediriPluginMessageReceiver {
 public:
  explicit CountingReceiver(bool takes) : takes_(takes) {}
  bool sendNotification(const Dictionary& message) override {
    seen.push_back(message);
    return takes_;
  }
  std::vector<Dictionary> seen;

 private:
  bool takes_;
};

// No receiver is registered by a separate call: make() is enough for it to be asked. Receivers add
// up during the test, so the declining one is still there when the two that accept are made.
TEST_F(ReceptionTest, ReceiversTakeMessagesBeforeThePage) {
  call("M", "onMessageReceived");
  auto declines = ZidediriPluginMessageReceiver::make<CountingReceiver>(false);
  deliver(Dictionary{{"n", 1}});
  EXPECT_EQ(declines->seen.size(), 1u);
  EXPECT_EQ(pageMessages(1).size(), 1u);

  auto first = ZidediriPluginMessageReceiver::make<CountingReceiver>(true);
  auto second = ZidediriPluginMessageReceiver::make<CountingReceiver>(true);
  // The capture has to exist before the delivery whose log line is looked for. It stays open for
  // the base receiver's message further down.
  platform::testing::LogCapture log;
  deliver(Dictionary{{"n", 2}});
  EXPECT_EQ(first->seen.size(), 1u);
  EXPECT_EQ(second->seen.size(), 1u) << "every receiver is asked";
  // Still 1, the message that was declined earlier: n = 2 was claimed and did not reach the page.
  EXPECT_EQ(pageMessages(1).size(), 1u);
  EXPECT_TRUE(log.contains("Message handled by custom receiver"));

  // The base receiver handles nothing: calling it is caught and logged,
  // and the message goes nowhere.
  ZidediriPluginMessageReceiverManager::resetForTesting();
  // The reset comes first because the two accepting receivers would otherwise claim this message
  // too, and the unchanged page count would prove nothing about the base class.
  ZidediriPluginMessageReceiver::make<ZidediriPluginMessageReceiver>();
  deliver(Dictionary{{"n", 3}});
  EXPECT_TRUE(log.contains("You cannot call sendNotification on the ZidediriPluginMessageReceiver class directly"));
  EXPECT_EQ(pageMessages(1).size(), 1u);
}

// Two independent decisions are checked per row: what the system may present, and whether the page
// is told. Presenting needs notification_foreground in the payload, while an ordinary notification
// reaches the page with or without it.
TEST_F(ReceptionTest, ForegroundPresentationOptionsAndDelivery) {
  call("M", "onMessageReceived");
  const Dictionary alert{{"title", "T"}, {"body", "B"}};
  struct Row {
    const char* name;
    Dictionary userInfo;
    // A sum of bits: badge is 1, sound 2 and alert 4. Alert and sound make 4 + 2 = 6, alert and
    // badge 4 + 1 = 5, and all three 7.
    notifications::PresentationOptions options;
    bool delivered;
  } rows[] = {
      {"alert and sound", Dictionary{{"notification_foreground", "true"}, {"aps", Dictionary{{"alert", alert}, {"sound", "x"}}}},
       6, true},
      {"all three",
       Dictionary{{"notification_foreground", "true"}, {"aps", Dictionary{{"alert", alert}, {"sound", "x"}, {"badge", 2}}}},
       7, true},
      {"alert and badge", Dictionary{{"notification_foreground", "true"}, {"aps", Dictionary{{"alert", alert}, {"badge", 2}}}},
       5, true},
      {"badge and sound", Dictionary{{"notification_foreground", "true"}, {"aps", Dictionary{{"sound", "x"}, {"badge", 1}}}},
       3, true},
      {"not asked for in the foreground", Dictionary{{"aps", Dictionary{{"alert", alert}, {"sound", "x"}}}}, 0, true},
      {"nothing to present", Dictionary{{"notification_foreground", "true"}}, 0, true},
      {"a data message is not delivered again",
       Dictionary{{"notification_foreground", "true"}, {"messageType", "data"}, {"aps", Dictionary{{"alert", alert}}}}, 4,
       false},
      {"background refresh is shown by the system, not delivered",
       Dictionary{{"notification_foreground", "true"}, {"aps", Dictionary{{"alert", alert}, {"content-available", 1}}}}, 4,
       false},
  };
  for (const auto& row : rows) {
    const auto before = pageMessages().size();
    // Collecting the options in a list checks two things in one comparison: the value, and that
    // the completion ran exactly once.
    std::vector<notifications::PresentationOptions> options;
    extension_->userNotificationCenterWillPresentNotification(
        *center(), pushed(row.userInfo), [&](notifications::PresentationOptions o) { options.push_back(o); });
    EXPECT_EQ(options, std::vector<notifications::PresentationOptions>{row.options}) << row.name;
    // For a row that is not delivered the count is already reached, so this returns without
    // waiting and checks that nothing was added.
    EXPECT_EQ(pageMessages(before + (row.delivered ? 1 : 0)).size(), before + (row.delivered ? 1 : 0)) << row.name;
  }
  // The first row's message: marked as a notification, with no tap because the user has not
  // touched it, and with notification_foreground left in place.
  EXPECT_EQ(pageMessages()[0],
            R"({"aps":{"alert":{"body":"B","title":"T"},"sound":"x"},"messageType":"notification","notification_foreground":"true"})");
}

// tap names the state the app was in when the user responded. action is added only for a custom
// action such as "reply"; the default action, a plain tap on the notification, adds none. A
// messageType already in the payload is kept, and "notification" is filled in when there is none.
TEST_F(ReceptionTest, TapsAndActionsSayHowTheMessageArrived) {
  call("M", "onMessageReceived");
  struct Row {
    bool inBackground;
    const char* action;
    Dictionary userInfo;
    const char* delivered;
  } rows[] = {
      {true, notifications::UNNotificationDefaultActionIdentifier, Dictionary{{"k", 1}},
       R"({"k":1,"messageType":"notification","tap":"background"})"},
      {false, notifications::UNNotificationDefaultActionIdentifier, Dictionary{{"messageType", "data"}},
       R"({"messageType":"data","tap":"foreground"})"},
      {false, "reply", Dictionary{}, R"({"action":"reply","messageType":"notification","tap":"foreground"})"},
  };
  for (const auto& row : rows) {
    const auto before = pageMessages().size();
    extension_->setApplicationInBackground(row.inBackground);
    int completions = 0;
    extension_->userNotificationCenterDidReceiveNotificationResponse(
        *center(), {pushed(row.userInfo), row.action}, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    auto messages = pageMessages(before + 1);
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back(), row.delivered);
  }

  // A tap on a shown desktop notification takes the same road.
  center()->presentRemoteNotification(Dictionary{{"aps", Dictionary{{"alert", "hello"}}}, {"id", 7}});
  auto delivered = center()->deliveredNotifications();
  ASSERT_FALSE(delivered.empty());
  // Counted after the notification is presented, so only a message caused by the response can
  // satisfy the wait.
  const auto before = pageMessages().size();
  // The centre chose the identifier when it presented the notification, so it is read back from
  // the delivered list rather than assumed.
  EXPECT_TRUE(center()->receiveResponse(delivered.back().request.identifier, "open"));
  EXPECT_EQ(pageMessages(before + 1).back(),
            R"({"action":"open","aps":{"alert":"hello"},"id":7,"messageType":"notification","tap":"foreground"})");
}

TEST_F(ReceptionTest, AMessageAskingForForegroundDisplayBecomesALocalNotification) {
  allowAlerts();
  platform::testing::FakeMainClock clock;
  struct Row {
    const char* name;
    Dictionary message;
    bool shown;
    std::optional<std::string> sound;  // name; "" default
    const char* userInfo;
  } rows[] = {
      {"title and body from the message",
       Dictionary{{"notification_foreground", "1"}, {"notification_title", "T"}, {"notification_body", "B"}}, true, "",
       R"({"aps":{"alert":{"body":"B","title":"T"}},"messageType":"data","notification_foreground":"true"})"},
      {"aps text replaced, named sound kept",
       Dictionary{{"notification_foreground", "1"},
                  {"notification_title", "T2"},
                  {"notification_ios_sound", "bell.caf"},
                  {"aps", Dictionary{{"alert", Dictionary{{"title", "T"}, {"body", "B"}}}, {"badge", 3}}}},
       true, "bell.caf",
       R"({"aps":{"alert":{"body":"B","title":"T2"},"badge":3,"sound":"bell.caf"},"messageType":"notification","notification_foreground":"true"})"},
      {"no title anywhere", Dictionary{{"notification_foreground", "1"}, {"notification_body", "B"}}, false, std::nullopt, ""},
      {"not asked for", Dictionary{{"notification_title", "T"}, {"notification_body", "B"}}, false, std::nullopt, ""},
  };
  call("M", "onMessageReceived");
  // The local ones: a remote notification with an alert is also shown by
  // the system while the application is in the background.
  auto localShown = [&] {
    // Filters by the fixed identifier the plugin gives its own notifications, so those the system
    // shows for a remote alert are not counted.
    std::vector<notifications::RecordingNotificationPresenter::Shown> out;
    for (const auto& s : presenter_->shown())
      if (s.notification.request.identifier == "local_notification") out.push_back(s);
    return out;
  };
  for (const auto& row : rows) {
    const auto before = localShown().size();
    extension_->setApplicationInBackground(true);
    deliver(row.message);
    // 0.05 s is short of the delay, and the further 0.1 s brings the total to 0.15 s, just past
    // it.
    clock.advance(0.05);
    EXPECT_EQ(localShown().size(), before) << row.name << ": not before 0.1 s";
    clock.advance(0.1);
    auto shown = localShown();
    ASSERT_EQ(shown.size(), before + (row.shown ? 1 : 0)) << row.name;
    // Must come before the checks below: rows that show nothing have no sound to dereference, and
    // back() could be an earlier row's notification or an empty list.
    if (!row.shown) continue;
    const auto& request = shown.back().notification.request;
    EXPECT_EQ(request.identifier, "local_notification");
    ASSERT_TRUE(request.content.sound);
    EXPECT_EQ(request.content.sound->name, *row.sound) << row.name;
    // Holds even for the row that sends badge 3. The number stays in the userInfo but is not set
    // on the content.
    EXPECT_FALSE(request.content.badge) << row.name;
    // The userInfo is rebuilt, not copied. In the second row notification_title "T2" replaces the
    // title "T" while the body "B" stays, notification_ios_sound moves into aps as sound, and
    // notification_foreground "1" becomes "true". The messageType still follows the payload as
    // sent: the first row had no aps, so it says "data" although an alert has been added.
    EXPECT_EQ(AnalyticsRecorder::json(Value(request.content.userInfo)), row.userInfo) << row.name;
  }
  // Every message was still delivered to the page.
  EXPECT_EQ(pageMessages(std::size(rows)).size(), std::size(rows));

  // Without permission nothing is shown, and the refusal is logged.
  center()->setSettings({});
  platform::testing::LogCapture log;
  deliver(Dictionary{{"notification_foreground", "1"}, {"notification_title", "T"}, {"notification_body", "B"}});
  clock.advance(1);
  EXPECT_TRUE(log.contains("processMessageForForegroundNotification: cannot show notification as permission denied"));
}

// The system waits for each handler, and a second call is an error as well, so the three entry
// points are counted separately: remote delivery, presentation and response.
TEST_F(ReceptionTest, EveryCompletionIsCalledExactlyOnceOnEveryPath) {
  // aps is a string where an object is expected, and the text is full of quotes, a line break and
  // backslashes. Handling must still end in the completion when it fails halfway.
  const Dictionary hostile{{"aps", "not an object"}, {"text", "\\\"); pwned = true; //\n\\"}};
  struct Row {
    const char* name;
    std::function<void()> setUp;
    Dictionary userInfo;
  } rows[] = {
      {"background refresh in the background", [this] { extension_->setApplicationInBackground(true); },
       Dictionary{{"aps", Dictionary{{"alert", "A"}, {"content-available", 1}}}}},
      {"a caught failure", nullptr, hostile},
  };
  for (const auto& row : rows) {
    // The second row has no setup, so it runs in the background state the first one left behind.
    if (row.setUp) row.setUp();
    int remote = 0, present = 0, respond = 0;
    deliver(row.userInfo, &remote);
    extension_->userNotificationCenterWillPresentNotification(*center(), pushed(row.userInfo),
                                                             [&](notifications::PresentationOptions) { ++present; });
    extension_->userNotificationCenterDidReceiveNotificationResponse(*center(), {pushed(row.userInfo), "x"},
                                                                    [&] { ++respond; });
    EXPECT_EQ(remote, 1) << row.name;
    EXPECT_EQ(present, 1) << row.name;
    EXPECT_EQ(respond, 1) << row.name;
  }
  // Unsupported triggers without a previous delegate answer too.
  int present = 0, respond = 0;
  // A location trigger is not push, so the plugin would pass the notification on to an earlier
  // delegate. There is none here, and it has to call the completion itself.
  auto local = pushed(hostile, notifications::NotificationTrigger{notifications::NotificationTriggerKind::Location, 0, false});
  extension_->userNotificationCenterWillPresentNotification(*center(), local,
                                                           [&](notifications::PresentationOptions) { ++present; });
  extension_->userNotificationCenterDidReceiveNotificationResponse(*center(), {local, "x"}, [&] { ++respond; });
  EXPECT_EQ(present, 1);
  EXPECT_EQ(respond, 1);

  // With messaging switched off, a remote notification is answered at once.
  host_.reset();
  // The switch is read from the plist at start, so the old host goes first, then the new plist is
  // written, and only then does the app start again.
  Dictionary off = demoOptions();
  off["ZIDEDIRIX_IOS_ZCM_ENABLED"] = false;
  writePlist(off);
  start();
  int remote = 0;
  // NoData, where an enabled plugin reports NewData.
  EXPECT_EQ(deliver(Dictionary{{"k", 1}}, &remote), BackgroundFetchResult::NoData);
  EXPECT_EQ(remote, 1);
  EXPECT_TRUE(messaging_->receivedMessages().size() >= 1);
}

// Payload text ends up inside a script the page runs. Each text would close the string literal or
// the call, or break the line, if it were not escaped on the way.
TEST_F(ReceptionTest, HostilePayloadsReachThePageAsDataAndRunNothing) {
  call("M", "onMessageReceived");
  const std::vector<std::string> texts = {"\\\"); pwned = true; //", "ends with a backslash \\",
                                          "line\n'); pwned = true; ('", "\"}); pwned = true; ({\""};
  for (const auto& text : texts) deliver(Dictionary{{"text", text}});
  auto seen = runPageScripts();
  // rfind with position 0 matches only at the start of the line, so a payload that merely contains
  // the word would not count.
  for (const auto& line : seen) EXPECT_EQ(line.rfind("THREW", 0), std::string::npos) << line;
  auto messages = pageMessages(texts.size());
  ASSERT_EQ(messages.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto parsed = platform::json::parse(messages[i]);
    ASSERT_TRUE(parsed) << messages[i];
    // Comparing the parsed value shows the text came back unchanged, not just that the script
    // could be run.
    EXPECT_EQ(*parsed->find("text"), Value(texts[i]));
  }
  // The log line of each message reached the console whole.
  std::size_t logged = 0;
  // Each line adds 1 or 0. One line per text means that even the text with a line break in it was
  // logged in one piece.
  for (const auto& line : seen) logged += line.find("didReceiveRemoteNotification:") != std::string::npos;
  EXPECT_EQ(logged, texts.size());
}

TEST_F(ReceptionTest, TokensReachTheirCallbacks) {
  // The device token: hex to the page, bytes to messaging.
  call("A", "onApnsTokenReceived");
  // The bytes 0A FF become "0aff": lower case, two digits for each byte, so the leading zero
  // survives. The closing 1 in the expected answer keeps the callback for later tokens.
  extension_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app(), platform::Data{0x0A, 0xFF});
  EXPECT_EQ(answersTo("A"), (std::vector<std::string>{callbackFor("A", 1, "\"0aff\"", 1)}));
  EXPECT_EQ(messaging_->APNSToken(), (platform::Data{0x0A, 0xFF}));

  // The registration token, now and on every refresh.
  call("T", "onTokenRefresh");
  // The first token arrives asynchronously. Waiting for it here also makes sure there is a current
  // token to dereference on the next line.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return !answersTo("T").empty(); }, 5));
  const std::string token = *messaging_->currentToken();
  EXPECT_EQ(token.rfind("42:", 0), 0u) << token;
  // Calls the delegate method directly, as a refresh would. The same callback must answer a second
  // time, after the first token.
  extension_->messagingDidReceiveRegistrationToken(*messaging_, std::string("fresh"));
  EXPECT_EQ(answersTo("T"), (std::vector<std::string>{callbackFor("T", 1, "\"" + token + "\"", 1),
                                                      callbackFor("T", 1, "\"fresh\"", 1)}));

  // A settings request before the page asked waits for it, once.
  center()->openSettings();
  call("S1", "onOpenSettings");
  call("S2", "onOpenSettings");
  EXPECT_EQ(answersTo("S1"), (std::vector<std::string>{callbackFor("S1", 1, "null", 1)}));
  EXPECT_TRUE(answersTo("S2").empty());
  center()->openSettings();
  EXPECT_EQ(answersTo("S2"), (std::vector<std::string>{callbackFor("S2", 1, "null", 1)}));
}

}  // namespace
