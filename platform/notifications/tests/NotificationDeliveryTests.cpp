// Notifications on their way to the user: requests on the main loop's
// clock, the delegate asked in the foreground, the presenter, responses,
// and the stand-in push channel.

#include <gtest/gtest.h>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notifications/PushNetwork.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/testing/FakeMainClock.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Application.h"

namespace notifications = platform::notifications;
namespace uikit = platform::uikit;
using platform::Dictionary;

namespace {

// Answers the centre's foreground question at once with a value the test can choose, and keeps
// what it was asked and told. The default answer is an alert, because the base class completes
// with 0, which would leave a notification unshown.
class Delegate : public notifications::UserNotificationCenterDelegate {
 public:
  void userNotificationCenterWillPresentNotification(notifications::UserNotificationCenter&,
                                                     const notifications::UserNotification& n,
                                                     std::function<void(notifications::PresentationOptions)> done) override {
    asked.push_back(n.request.identifier);
    done(answer);
    if (answerTwice) done(answer);
  }
  void userNotificationCenterDidReceiveNotificationResponse(notifications::UserNotificationCenter&,
                                                            const notifications::NotificationResponse& r,
                                                            std::function<void()> done) override {
    // Identifier and action are joined into one string, so a single comparison checks both: a tap
    // on action "open" of request "x" is kept as "x/open".
    responses.push_back(r.notification.request.identifier + "/" + r.actionIdentifier);
    done();
  }
  notifications::PresentationOptions answer = notifications::PresentationOptionAlert;
  bool answerTwice = false;
  std::vector<std::string> asked, responses;
};

// Records what the application passes on about push. The push test uses two of these, one as the
// delegate and one as its extension, so their lists can be compared.
class AppDelegate : public uikit::ApplicationDelegate {
 public:
  void applicationDidRegisterForRemoteNotificationsWithDeviceToken(uikit::Application&, const platform::Data& t) override {
    tokens.push_back(t);
  }
  void applicationDidFailToRegisterForRemoteNotificationsWithError(uikit::Application&, const platform::Error& e) override {
    failures.push_back(e.description);
  }
  void applicationDidReceiveRemoteNotification(uikit::Application&, const Dictionary& userInfo,
                                               std::function<void(uikit::BackgroundFetchResult)> done) override {
    received.push_back(userInfo);
    // Delegate and extension each complete twice, yet the test expects exactly one result, the
    // NewData given first.
    done(uikit::BackgroundFetchResult::NewData);
    done(uikit::BackgroundFetchResult::Failed);  // a second call is ignored
  }
  std::vector<platform::Data> tokens;
  std::vector<std::string> failures;
  std::vector<Dictionary> received;
};

class NotificationDeliveryTest : public ::testing::Test {
 protected:
  // The order matters. The sandbox is set before the shared defaults are dropped, so they are next
  // read from the fresh one, and the centre is reset before it gets its presenter and delegate,
  // because the reset forgets both.
  void SetUp() override {
    env_.setSandbox(data_.sandbox());
    platform::UserDefaults::resetSharedSuites();
    center_->resetForTesting();
    center_->setPresenter(presenter_);
    center_->setDelegate(delegate_);
    notifications::NotificationSettings s;
    // With the status already authorized nobody has to be asked, and what the tests deliver may
    // reach the presenter.
    s.authorizationStatus = notifications::AuthorizationStatus::Authorized;
    center_->setSettings(s);
  }
  // The centre and the application are shared objects that outlive the test. Clearing the
  // registrar takes the push channel away again, which the push test counts on when it expects its
  // first registration to fail.
  void TearDown() override {
    center_->resetForTesting();
    uikit::Application::sharedApplication().setDelegate(nullptr);
    uikit::Application::sharedApplication().setRemoteNotificationRegistrar({});
    platform::UserDefaults::resetSharedSuites();
  }

  // Builds a request due once, the given interval after it is added. The identifier goes through
  // unchecked, so an empty one can be used to see the centre refuse it.
  static notifications::NotificationRequest request(std::string id, double after, std::string category = {}) {
    notifications::NotificationRequest r;
    r.identifier = std::move(id);
    r.content.title = "T";
    r.content.categoryIdentifier = std::move(category);
    r.trigger = notifications::NotificationTrigger::timeIntervalTrigger(after, false);
    return r;
  }

  // Declared before env_, so it is destroyed after it, and the sandbox that env_ points to
  // outlasts it.
  platform::testing::TempSandbox data_;
  platform::testing::ScopedEnvironment env_;
  std::shared_ptr<notifications::UserNotificationCenter> center_ =
      notifications::UserNotificationCenter::currentNotificationCenter();
  std::shared_ptr<notifications::RecordingNotificationPresenter> presenter_ =
      std::make_shared<notifications::RecordingNotificationPresenter>();
  // The only lasting strong reference to the delegate, since the centre holds it weakly; dropping
  // it ends the delegate's life.
  std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
};

TEST_F(NotificationDeliveryTest, RequestsWaitForTheirTriggerAndAreShownWithTheirCategoryButtons) {
  // Created before any request is added, so that their intervals are measured on a clock that the
  // test moves by hand.
  platform::testing::FakeMainClock clock;
  center_->setNotificationCategories({{"c", {{"yes", "Yes", 0}, {"no", "No", 2}}, {}, 0}});
  std::vector<std::optional<platform::Error>> added;
  center_->addNotificationRequest(request("a", 5, "c"), [&](std::optional<platform::Error> e) { added.push_back(e); });
  center_->addNotificationRequest(request("b", 1), {});
  center_->addNotificationRequest(request("", 1), [&](std::optional<platform::Error> e) { added.push_back(e); });
  // Completions run on the main loop, so nothing is recorded until it has run. Two arrive, for "a"
  // and for the refused request, as "b" was given no completion; "a" and "b" are left pending.
  platform::dispatch::runUntilIdle();
  ASSERT_EQ(added.size(), 2u);
  EXPECT_FALSE(added[0]);
  ASSERT_TRUE(added[1]) << "a request without an identifier is refused";
  EXPECT_EQ(center_->pendingNotificationRequests().size(), 2u);

  // The clock stands at 1, where "b" is due, while "a" waits until 5.
  clock.advance(1);
  ASSERT_EQ(presenter_->shown().size(), 1u);
  EXPECT_EQ(presenter_->shown()[0].notification.request.identifier, "b");
  // A request under the same identifier replaces the waiting one.
  center_->addNotificationRequest(request("a", 10, "c"), {});
  // The replacement was added at 1 with an interval of 10, so it is due at 11. At 6 the first "a"
  // would already have been shown, had it not been replaced.
  clock.advance(5);
  EXPECT_EQ(presenter_->shown().size(), 1u);
  // Now at 16, past 11, the replacement is shown with the two buttons of category "c".
  clock.advance(10);
  ASSERT_EQ(presenter_->shown().size(), 2u);
  EXPECT_EQ(presenter_->shown()[1].actions.size(), 2u);
  EXPECT_TRUE(center_->pendingNotificationRequests().empty());

  // Not shown without permission (but delivered all the same).
  center_->setSettings({});
  center_->addNotificationRequest(request("c", 0), {});
  // Advancing by nothing still runs what is already due. The delivered list then holds "b", "a"
  // and "c", while the presenter has seen only the first two.
  clock.advance(0);
  EXPECT_EQ(presenter_->shown().size(), 2u);
  EXPECT_EQ(center_->deliveredNotifications().size(), 3u);
}

TEST_F(NotificationDeliveryTest, ResponsesReachTheDelegateAndTheDelegateIsHeldWeakly) {
  // A remote notification has no interval to wait for, so the presenter has it as soon as the call
  // returns.
  center_->presentRemoteNotification(Dictionary{{"aps", Dictionary{{"alert", Dictionary{{"title", "Hi"}, {"body", "B"}}},
                                                                    {"sound", "default"}, {"badge", 4}}}});
  ASSERT_EQ(presenter_->shown().size(), 1u);
  const auto shown = presenter_->shown()[0].notification.request;
  EXPECT_EQ(shown.content.title, "Hi");
  EXPECT_EQ(shown.content.body, "B");
  ASSERT_TRUE(shown.content.sound);
  EXPECT_TRUE(shown.content.sound->isDefault());
  EXPECT_EQ(shown.trigger->kind, notifications::NotificationTriggerKind::Push);

  // The payload names no identifier, so the test uses the one the shown request carries. The
  // action needs no declared category: "open" reaches the delegate as given.
  EXPECT_TRUE(center_->receiveResponse(shown.identifier, "open"));
  // An identifier that was never delivered gives false, and the single entry in responses shows
  // that the delegate was not told.
  EXPECT_FALSE(center_->receiveResponse("unknown"));
  EXPECT_EQ(delegate_->responses, std::vector<std::string>{shown.identifier + "/open"});

  std::weak_ptr<Delegate> weak = delegate_;
  delegate_.reset();
  EXPECT_TRUE(weak.expired()) << "the centre does not keep its delegate alive";
  EXPECT_FALSE(center_->delegate());
}

TEST_F(NotificationDeliveryTest, ThePushChannelGivesAKeptTokenAndDeliversToTheApplication) {
  auto& app = uikit::Application::sharedApplication();
  auto appDelegate = std::make_shared<AppDelegate>();
  auto extension = std::make_shared<AppDelegate>();
  appDelegate->addExtension(extension);
  app.setDelegate(appDelegate);

  // Without a push channel the registration fails.
  app.registerForRemoteNotifications();
  // Registration answers through the main loop, so the loop must run before the lists are checked.
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(appDelegate->failures.size(), 1u);
  EXPECT_EQ(extension->failures.size(), 1u) << "extensions hear it after the delegate";

  auto& network = notifications::PushNetwork::shared();
  network.install(app);
  app.registerForRemoteNotifications();
  // Each registration is answered separately, so two calls give two tokens, and both must be the
  // same 32 bytes.
  app.registerForRemoteNotifications();
  platform::dispatch::runUntilIdle();
  ASSERT_EQ(appDelegate->tokens.size(), 2u);
  EXPECT_EQ(appDelegate->tokens[0].size(), 32u);
  EXPECT_EQ(appDelegate->tokens[0], appDelegate->tokens[1]) << "the token is kept";
  EXPECT_EQ(network.deviceToken(), appDelegate->tokens[0]);

  // A set failure wins over the installed channel: the next registration reports its description
  // instead of the token.
  network.setRegistrationFailure(platform::Error{"push", 3, "offline", {}});
  app.registerForRemoteNotifications();
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(appDelegate->failures.back(), "offline");
  // The network is shared by the whole process, so the failure is taken back before going on.
  network.setRegistrationFailure(std::nullopt);

  std::vector<uikit::BackgroundFetchResult> results;
  // The results are checked without running the loop, so the delegate, the extension and the
  // completion have all run before deliver returns.
  network.deliver(app, Dictionary{{"k", 1}}, [&](uikit::BackgroundFetchResult r) { results.push_back(r); });
  EXPECT_EQ(appDelegate->received.size(), 1u);
  EXPECT_EQ(extension->received.size(), 1u);
  EXPECT_EQ(results, std::vector<uikit::BackgroundFetchResult>{uikit::BackgroundFetchResult::NewData})
      << "the completion runs once, whoever calls it";
  EXPECT_TRUE(presenter_->shown().empty()) << "a message without an alert is not shown";
  // Here "alert" is a plain string, which counts as the body and is enough for the message to be
  // shown.
  network.deliver(app, Dictionary{{"aps", Dictionary{{"alert", "hello"}}}});
  EXPECT_EQ(presenter_->shown().size(), 1u);
}

}  // namespace
