/*
 * Tests the local sign-in service on a temporary folder with an executor that is driven by hand.
 * Each step queues work, drains it with runUntilIdle, and only then looks at what listeners and
 * completions recorded. The signed-in user is kept in the folder, so a second service made on the
 * same path stands for a restart.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/services/VOVLocalAuth.h"
#include "platform/testing/TempSandbox.h"

namespace {

using services::VOVLocalAuth;

TEST(VOVLocalAuthTest, ListenersHearTheStateAtOnceAndOnEveryChange) {
  platform::testing::TempSandbox sandbox;
  platform::dispatch::ManualExecutor executor;
  auto auth = std::make_shared<VOVLocalAuth>(sandbox.path(), &executor);
  std::vector<std::string> heard;
  auth->addAuthStateDidChangeListener([&](services::VOVAuth&, std::shared_ptr<services::VOVUser> user) {
    heard.push_back(user ? "in" : "out");
  });
  executor.runUntilIdle();
  EXPECT_EQ(heard, std::vector<std::string>{"out"});

  int answers = 0;
  std::string uid;
  auth->signInAnonymouslyWithCompletion([&](std::optional<services::VOVAuthDataResult> r, std::optional<platform::Error> e) {
    ++answers;
    // ASSERT_TRUE leaves only this lambda when it fails, which is enough to keep the dereference
    // of r below from running on an empty result.
    ASSERT_TRUE(r);
    EXPECT_FALSE(e);
    uid = r->user->uid();
  });
  executor.runUntilIdle();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(heard, (std::vector<std::string>{"out", "in"}));
  EXPECT_TRUE(auth->currentUser()->isAnonymous());

  // Signed in after a restart of the service.
  auto again = std::make_shared<VOVLocalAuth>(sandbox.path(), &executor);
  ASSERT_TRUE(again->currentUser());
  EXPECT_EQ(again->currentUser()->uid(), uid);

  platform::Error error;
  EXPECT_TRUE(auth->signOut(&error));
  executor.runUntilIdle();
  EXPECT_EQ(heard.back(), "out");
  // The sign-out has to reach the folder too, or this new service would find the old user.
  EXPECT_FALSE(std::make_shared<VOVLocalAuth>(sandbox.path(), &executor)->currentUser());
}

TEST(VOVLocalAuthTest, ProviderSignInsAreRefusedOnceEach) {
  platform::testing::TempSandbox sandbox;
  platform::dispatch::ManualExecutor executor;
  auto auth = std::make_shared<VOVLocalAuth>(sandbox.path(), &executor);
  std::vector<std::int64_t> codes;
  auto done = [&](std::optional<services::VOVAuthDataResult> r, std::optional<platform::Error> e) {
    EXPECT_FALSE(r);
    // A missing error is recorded as 0, so it cannot pass for a refusal.
    codes.push_back(e ? e->code : 0);
  };
  auth->signInWithEmail("a@b.c", "pw", done);
  auth->createUserWithEmail("a@b.c", "pw", done);
  auth->signInWithCustomToken("t", done);
  auth->signInWithCredential({"apple.com", {}}, done);
  executor.runUntilIdle();
  // Four equal codes for four calls: a lost or repeated answer would change the length.
  EXPECT_EQ(codes, std::vector<std::int64_t>(4, services::kVOVAuthErrorCodeOperationNotAllowed));
  EXPECT_FALSE(auth->currentUser());
}

}  // namespace
