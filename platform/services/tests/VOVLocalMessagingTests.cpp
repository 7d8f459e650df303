/*
 * Tests the local messaging service: its token, topic subscriptions, delegate and the state file
 * behind them. The fixture configures a default app with sender ID 77, because no token can be
 * made without one, and each test drains the manual executor before it checks results. Services
 * made on the same folder share the saved state, which is how the tests imitate a restart.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/services/VOVApp.h"
#include "platform/services/VOVLocalMessaging.h"
#include "platform/testing/TempSandbox.h"

namespace {

using services::VOVApp;
using services::VOVLocalMessaging;
using services::VOVOptions;

// Keeps what the service announces, in order, with a missing token written as "(none)" so that it
// still counts as a call.
class RecordingDelegate : public services::VOVMessagingDelegate {
 public:
  void messagingDidReceiveRegistrationToken(services::VOVMessaging&, const std::optional<std::string>& token) override {
    tokens.push_back(token.value_or("(none)"));
  }
  std::vector<std::string> tokens;
};

class VOVLocalMessagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VOVApp::resetForTesting();
    VOVApp::configureWithOptions(VOVOptions("1:77:ios:f", "77"));
  }
  void TearDown() override { VOVApp::resetForTesting(); }

  // Every call builds a new service on the same folder, so a second call in a test reads what the
  // first service saved.
  std::shared_ptr<VOVLocalMessaging> make() {
    return std::make_shared<VOVLocalMessaging>(sandbox_.path() / "messaging", &executor_);
  }

  platform::testing::TempSandbox sandbox_;
  platform::dispatch::ManualExecutor executor_;
};

TEST_F(VOVLocalMessagingTest, StateOutlivesTheServiceAndCompletionsRunOnceOnItsExecutor) {
  auto messaging = make();
  int completions = 0;
  std::optional<std::string> token;
  messaging->tokenWithCompletion([&](std::optional<std::string> t, std::optional<platform::Error> e) {
    EXPECT_FALSE(e);
    token = t;
    ++completions;
  });
  EXPECT_EQ(completions, 0) << "completions run on the executor, not inline";
  executor_.runUntilIdle();
  ASSERT_EQ(completions, 1);
  ASSERT_TRUE(token);
  // rfind with position 0 can only match at the start, so this checks that the token begins with
  // the sender ID and a colon.
  EXPECT_EQ(token->rfind("77:", 0), 0u);

  // Success adds 1 and an error adds 100, so the total of 2 below means that the token and the
  // subscription each answered once, without an error.
  messaging->subscribeToTopic("news", [&](std::optional<platform::Error> e) { completions += e ? 100 : 1; });
  messaging->setAutoInitEnabled(false);
  messaging->setAPNSToken(platform::Data{9, 8});
  executor_.runUntilIdle();
  EXPECT_EQ(completions, 2);

  // The first service is still alive here, so the state must have been written as it changed and
  // not on destruction.
  auto again = make();
  EXPECT_EQ(again->currentToken(), token);
  EXPECT_EQ(again->topics(), std::vector<std::string>{"news"});
  EXPECT_FALSE(again->isAutoInitEnabled());
  EXPECT_EQ(again->APNSToken(), (platform::Data{9, 8}));

  // Deleting the token drops its subscriptions; the next token is new.
  again->deleteTokenWithCompletion([](std::optional<platform::Error> e) { EXPECT_FALSE(e); });
  executor_.runUntilIdle();
  EXPECT_FALSE(again->currentToken());
  EXPECT_TRUE(again->topics().empty());
  again->tokenWithCompletion([&](std::optional<std::string> t, std::optional<platform::Error>) { EXPECT_NE(t, token); });
  executor_.runUntilIdle();
}

TEST_F(VOVLocalMessagingTest, TopicNamesAndScriptedFailures) {
  auto messaging = make();
  // The rows run in order on one service, so each after list builds on the rows before it.
  // Subscribing to "/topics/news" stores plain "news", and the next row's "news" adds no second
  // entry. Refused names answer with code 2 and leave the list as it was, while unsubscribing from
  // a topic that was never subscribed is no error.
  struct Row {
    std::string topic;
    bool subscribe;
    std::optional<std::int64_t> errorCode;
    std::vector<std::string> after;
  } rows[] = {
      {"a-b_c.d~e%f", true, std::nullopt, {"a-b_c.d~e%f"}},
      {"/topics/news", true, std::nullopt, {"a-b_c.d~e%f", "news"}},
      {"news", true, std::nullopt, {"a-b_c.d~e%f", "news"}},
      {"", true, 2, {"a-b_c.d~e%f", "news"}},
      {"with space", true, 2, {"a-b_c.d~e%f", "news"}},
      {"\xc3\xa9t\xc3\xa9", true, 2, {"a-b_c.d~e%f", "news"}},
      {std::string(901, 'x'), true, 2, {"a-b_c.d~e%f", "news"}},
      {"a-b_c.d~e%f", false, std::nullopt, {"news"}},
      {"never", false, std::nullopt, {"news"}},
  };
  for (const auto& row : rows) {
    std::vector<std::optional<platform::Error>> answers;
    auto done = [&](std::optional<platform::Error> e) { answers.push_back(e); };
    if (row.subscribe) {
      messaging->subscribeToTopic(row.topic, done);
    } else {
      messaging->unsubscribeFromTopic(row.topic, done);
    }
    executor_.runUntilIdle();
    ASSERT_EQ(answers.size(), 1u) << row.topic;
    // Turns the answer into an optional code, so that success compares equal to the nullopt in the
    // row.
    EXPECT_EQ(answers[0] ? std::optional<std::int64_t>(answers[0]->code) : std::nullopt, row.errorCode) << row.topic;
    EXPECT_EQ(messaging->topics(), row.after) << row.topic;
  }

  // A scripted failure hits the next call of that operation only.
  messaging->failNext("subscribe", platform::Error{"test", 5, "no", {}});
  std::vector<std::int64_t> codes;
  // The first pass meets the scripted error 5; the second goes through and records 0.
  for (int i = 0; i < 2; ++i) {
    messaging->subscribeToTopic("later", [&](std::optional<platform::Error> e) { codes.push_back(e ? e->code : 0); });
  }
  executor_.runUntilIdle();
  EXPECT_EQ(codes, (std::vector<std::int64_t>{5, 0}));
}

TEST_F(VOVLocalMessagingTest, TheDelegateHearsOfEachNewTokenAndNothingWorksUnconfigured) {
  auto messaging = make();
  auto delegate = std::make_shared<RecordingDelegate>();
  messaging->setDelegate(delegate);
  // A device token with automatic initialisation on makes the token.
  messaging->setAPNSToken(platform::Data{1});
  executor_.runUntilIdle();
  ASSERT_EQ(delegate->tokens.size(), 1u);
  EXPECT_EQ(delegate->tokens[0], *messaging->currentToken());
  messaging->setAPNSToken(platform::Data{2});
  // An empty completion is allowed; the request then has nobody to answer.
  messaging->tokenWithCompletion({});
  executor_.runUntilIdle();
  // The device token changed from 1 to 2 and a token was asked for, yet the token itself stayed
  // the same, so the count stays at 1.
  EXPECT_EQ(delegate->tokens.size(), 1u) << "the same token is not announced again";

  VOVApp::resetForTesting();
  // The separate folder matters: in the first one a saved token could answer the request even
  // though the app is gone.
  auto fresh = std::make_shared<VOVLocalMessaging>(sandbox_.path() / "other", &executor_);
  std::optional<platform::Error> error;
  fresh->tokenWithCompletion([&](std::optional<std::string> t, std::optional<platform::Error> e) {
    EXPECT_FALSE(t);
    error = e;
  });
  executor_.runUntilIdle();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1);
}

TEST_F(VOVLocalMessagingTest, ADamagedStateFileIsMovedAsideNotLost) {
  std::filesystem::create_directories(sandbox_.path() / "messaging");
  // The temporary stream is closed at the end of this statement, so the cut-off JSON is on disk
  // before make() reads it.
  std::ofstream(sandbox_.path() / "messaging" / "Messaging.json") << "{\"token\": \"cut sh";
  auto messaging = make();
  EXPECT_FALSE(messaging->currentToken());
  EXPECT_TRUE(std::filesystem::exists(sandbox_.path() / "messaging" / "Messaging.json.unreadable"));
  messaging->subscribeToTopic("x", {});
  executor_.runUntilIdle();
  // After the damaged file was moved aside, new state is saved under the usual name and can be
  // read back by another service.
  EXPECT_EQ(make()->topics(), std::vector<std::string>{"x"});
}

}  // namespace
