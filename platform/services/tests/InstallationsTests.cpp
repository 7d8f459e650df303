/*
 * Covers an installation's identity: an id and an auth token that are made once, kept in the data
 * folder and replaced on delete. The helpers start a request, drain the fixture's queue and return
 * what the completion delivered. Building another service over the same fixture acts as a restart,
 * because both use the same sandbox, while a second fixture acts as another installation. The last
 * test leaves the fixture aside and waits on the shared instance in real time.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Sandbox.h"
#include "platform/services/VOVInstallations.h"
#include "support/ServicesTestSupport.h"
#include "platform/testing/ScopedEnvironment.h"

namespace {

namespace fs = std::filesystem;
using services::VOVInstallations;
using services::VOVInstallationsAuthTokenResult;

class InstallationsTest : public ::testing::Test {
 protected:
  // Each call builds a new object, so anything it shares with an earlier one has to come from what
  // was stored.
  std::shared_ptr<VOVInstallations> launch() {
    return std::make_shared<VOVInstallations>(fixture.context("ZidediriInstallations"));
  }

  // Returns nothing when the service answers without an id. A caller that passes error gets it
  // overwritten either way, so it ends up empty after a success.
  std::optional<std::string> identifier(VOVInstallations& installations, std::optional<platform::Error>* error = nullptr) {
    std::optional<std::string> id;
    bool done = false;
    installations.installationIDWithCompletion([&](std::optional<std::string> value, std::optional<platform::Error> e) {
      id = std::move(value);
      if (error) *error = std::move(e);
      done = true;
    });
    fixture.queue->runUntilIdle();
    EXPECT_TRUE(done);
    return id;
  }

  // An error or a missing result fails the test, yet a default result is still returned so that
  // the caller can carry on without reading an empty optional.
  VOVInstallationsAuthTokenResult token(VOVInstallations& installations, bool force) {
    std::optional<VOVInstallationsAuthTokenResult> result;
    installations.authTokenForcingRefresh(force, [&](auto value, std::optional<platform::Error> error) {
      EXPECT_FALSE(error);
      result = std::move(value);
    });
    fixture.queue->runUntilIdle();
    EXPECT_TRUE(result);
    return result.value_or(VOVInstallationsAuthTokenResult{});
  }

  services::testing::ServiceFixture fixture;
};

TEST_F(InstallationsTest, IdentifierIsMadeOnceAndStableAcrossRestarts) {
  // This service is a temporary that ends with the statement, so the id must be stored by the time
  // it has answered for the next launch to find it.
  auto first = identifier(*launch());
  ASSERT_TRUE(first);
  // 22 characters from a 64-letter alphabet, the URL-safe base64 one without padding, carry at
  // most 132 bits.
  EXPECT_EQ(first->size(), 22u);
  EXPECT_EQ(first->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  auto installations = launch();
  EXPECT_EQ(identifier(*installations), first);
  EXPECT_EQ(identifier(*installations), first);
  // Another data folder is another installation.
  services::testing::ServiceFixture other;
  VOVInstallations elsewhere(other.context("ZidediriInstallations"));
  std::optional<std::string> otherID;
  elsewhere.installationIDWithCompletion([&](auto id, auto) { otherID = id; });
  other.queue->runUntilIdle();
  EXPECT_NE(otherID, first);
}

TEST_F(InstallationsTest, TokenIsKeptUntilNearItsExpiryAndRenewedWhenForced) {
  auto installations = launch();
  auto first = token(*installations, false);
  EXPECT_FALSE(first.authToken.empty());
  EXPECT_DOUBLE_EQ(first.expirationDate.secondsSince1970,
                   fixture.clock->now() + services::kVOVInstallationsAuthTokenLifetime);
  EXPECT_EQ(token(*installations, false).authToken, first.authToken);
  EXPECT_EQ(token(*launch(), false).authToken, first.authToken) << "kept across a restart";

  // A forced renewal also replaces the kept token: the unforced request after it returns the
  // forced token, not the first.
  auto forced = token(*installations, true);
  EXPECT_NE(forced.authToken, first.authToken);
  EXPECT_EQ(token(*installations, false).authToken, forced.authToken);

  // Leaves the token one second less than the refresh margin to live, so it is renewed before it
  // has actually expired.
  fixture.clock->advance(services::kVOVInstallationsAuthTokenLifetime - services::kVOVInstallationsAuthTokenRefreshMargin + 1);
  auto renewed = token(*installations, false);
  EXPECT_NE(renewed.authToken, forced.authToken);
  EXPECT_DOUBLE_EQ(renewed.expirationDate.secondsSince1970,
                   fixture.clock->now() + services::kVOVInstallationsAuthTokenLifetime);
}

TEST_F(InstallationsTest, DeleteMakesANewIdentityAndPostsTheChange) {
  auto installations = launch();
  auto before = identifier(*installations);
  auto tokenBefore = token(*installations, false);
  std::vector<std::optional<std::string>> seen;
  // The handler asks for the id from inside the notification. Its answer is later compared with
  // the new id, so the new identity must already be in place when the change is posted.
  auto observer = fixture.center.addObserver(services::VOVInstallationIDDidChangeNotification, installations.get(),
                                             [&](const platform::Notification&) {
                                               // What an observer asking at once is told.
                                               installations->installationIDWithCompletion(
                                                   [&](auto id, auto) { seen.push_back(id); });
                                             });
  // The outer optional says whether the completion ran, the inner one whether it brought an error.
  // A successful delete is therefore a set outer value holding an empty inner one.
  std::optional<std::optional<platform::Error>> deleted;
  installations->deleteWithCompletion([&](std::optional<platform::Error> error) { deleted = error; });
  EXPECT_TRUE(seen.empty()) << "posted from the queue, not from inside the call";
  fixture.queue->runUntilIdle();
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(*deleted);
  auto after = identifier(*installations);
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], after);
  // The old token was nowhere near its expiry, so only the change of identity explains a new one
  // here.
  EXPECT_NE(token(*installations, false).authToken, tokenBefore.authToken);
  EXPECT_EQ(identifier(*launch()), after) << "the new id is kept";
}

TEST_F(InstallationsTest, IdentityThatCannotBeKeptIsAnErrorNotAFreshIdEachTime) {
  // A folder where the file belongs: nothing can be written there.
  auto folder = fixture.sandbox.sandbox().applicationSupport() / "ZidediriInstallations";
  // This makes installation.json itself a folder, and the child inside keeps it from being
  // replaced or removed as an empty one.
  fs::create_directories(folder / "installation.json" / "blocked");
  auto installations = launch();
  std::optional<platform::Error> error;
  EXPECT_FALSE(identifier(*installations, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, services::kVOVInstallationsErrorDomain);
  EXPECT_EQ(error->code, services::VOVInstallationsErrorStorage);

  std::optional<platform::Error> deleteError;
  int posted = 0;
  auto observer = fixture.center.addObserver(services::VOVInstallationIDDidChangeNotification, nullptr,
                                             [&](const platform::Notification&) { ++posted; });
  installations->deleteWithCompletion([&](std::optional<platform::Error> e) { deleteError = e; });
  fixture.queue->runUntilIdle();
  EXPECT_TRUE(deleteError);
  // A delete that failed changed nothing, so observers must not be told of a change.
  EXPECT_EQ(posted, 0);
}

TEST(InstallationsDefault, SharedInstanceLivesInTheCurrentSandbox) {
  platform::testing::TempSandbox sandbox;
  platform::testing::ScopedEnvironment env;
  // Has to come before the shared instance is first asked for, so that its files land in the
  // temporary folder.
  env.setSandbox(sandbox.sandbox());
  auto installations = VOVInstallations::installations();
  EXPECT_EQ(installations, VOVInstallations::installations());
  std::promise<std::optional<std::string>> answered;
  // Nothing is pumped in this test; the answer has to arrive by itself within the ten seconds
  // allowed below. A second answer would make set_value throw.
  installations->installationIDWithCompletion([&](auto id, auto) { answered.set_value(id); });
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_TRUE(fs::exists(sandbox.sandbox().applicationSupport() / "ZidediriInstallations" / "installation.json"));
}

}  // namespace
