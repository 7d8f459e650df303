/*
 * Checks how permission to notify is asked for, kept and answered again. Each test works in a
 * temporary sandbox with a scripted presenter in the user's place, and a helper turns the
 * asynchronous request into a plain call by running the main loop until the completion has come.
 * One test goes through the possible answers and reads the settings back from the file; the other
 * takes the presenter away and expects an error.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Presenter.h"

namespace notifications = platform::notifications;
namespace uikit = platform::uikit;

namespace {

class UserNotificationCenterTest : public ::testing::Test {
 protected:
  // The shared defaults are dropped once the sandbox is set, so no status kept by an earlier test
  // is read here.
  void SetUp() override {
    env_.setSandbox(data_.sandbox());
    platform::UserDefaults::resetSharedSuites();
    presenter_ = std::make_shared<uikit::ScriptedPresenter>();
    env_.setPresenter(presenter_);
  }
  void TearDown() override { platform::UserDefaults::resetSharedSuites(); }

  struct Outcome {
    bool done = false;
    bool granted = false;
    std::optional<platform::Error> error;
  };
  Outcome request(notifications::AuthorizationOptions options) {
    Outcome out;
    center_->requestAuthorizationWithOptions(options, [&](bool granted, std::optional<platform::Error> error) {
      out = {true, granted, std::move(error)};
    });
    // The completion needs the main loop, which this thread has to run itself. If the wait runs
    // out, the expectation fails and the outcome still says not done.
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return out.done; }, 5));
    return out;
  }

  platform::testing::TempSandbox data_;
  platform::testing::ScopedEnvironment env_;
  std::shared_ptr<uikit::ScriptedPresenter> presenter_;
  std::shared_ptr<notifications::UserNotificationCenter> center_ =
      notifications::UserNotificationCenter::currentNotificationCenter();
};

TEST_F(UserNotificationCenterTest, TheUsersAnswerDecidesTheSettingsAndIsKeptAcrossARestart) {
  using S = notifications::AuthorizationStatus;
  using N = notifications::NotificationSetting;
  // Options that were not requested end up disabled, not unsupported: sound with alert is 2 | 4 =
  // 6, which leaves the badge disabled. A refusal disables all three.
  struct Row {
    const char* answer;
    notifications::AuthorizationOptions options;
    bool granted;
    S status;
    N badge, sound, alert;
  } rows[] = {
      {"Allow", notifications::AuthorizationOptionBadge, true, S::Authorized, N::Enabled, N::Disabled, N::Disabled},
      {"Allow", notifications::AuthorizationOptionSound | notifications::AuthorizationOptionAlert, true, S::Authorized,
       N::Disabled, N::Enabled, N::Enabled},
      {"Don't Allow", notifications::AuthorizationOptionBadge, false, S::Denied, N::Disabled, N::Disabled, N::Disabled},
  };
  for (const auto& row : rows) {
    // Puts the status back to not determined, as otherwise the answer kept from the row before
    // would be used and nobody asked.
    center_->setSettings({});
    EXPECT_EQ(center_->currentSettings().authorizationStatus, S::NotDetermined);
    presenter_->answerNext(row.answer);
    auto out = request(row.options);
    EXPECT_EQ(out.granted, row.granted) << row.answer;
    EXPECT_FALSE(out.error);
    platform::UserDefaults::resetSharedSuites();  // read back from the file, as a new process would
    auto settings = center_->currentSettings();
    EXPECT_EQ(settings.authorizationStatus, row.status) << row.answer;
    EXPECT_EQ(settings.badgeSetting, row.badge) << row.answer;
    EXPECT_EQ(settings.soundSetting, row.sound) << row.answer;
    EXPECT_EQ(settings.alertSetting, row.alert) << row.answer;
    // Decided once: a later request is answered without asking.
    const auto asked = presenter_->shown().size();
    // No new answer is scripted for this call, and the presenter's count must stay the same, so
    // the result can only come from the kept status.
    EXPECT_EQ(request(row.options).granted, row.granted);
    EXPECT_EQ(presenter_->shown().size(), asked);
  }
}

TEST_F(UserNotificationCenterTest, WithNobodyToAskTheRequestFailsAndStaysUndetermined) {
  env_.setPresenter(nullptr);  // the process's, and a test process has none
  platform::testing::LogCapture log;
  auto out = request(notifications::AuthorizationOptionBadge);
  EXPECT_FALSE(out.granted);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->domain, notifications::kNotificationErrorDomain);
  EXPECT_TRUE(log.contains("nobody can be asked"));
  // A failed attempt is not kept as a refusal, so a later request can still ask the user.
  EXPECT_EQ(center_->currentSettings().authorizationStatus, notifications::AuthorizationStatus::NotDetermined);
}

}  // namespace
