// Guessing passwords: after a few wrong ones an account answers "too many
// requests" for a delay that grows, survives a restart and ends with the
// right password.

#include "platform/services/auth/tests/support/AuthFixture.h"

namespace services::testing {
namespace {

const std::string kWrong =
    "Error Domain=VOVAuthErrorDomain Code=17004 \"The password is invalid or the user does not have a password.\"";

std::string tooMany(int seconds) {
  return "Error Domain=VOVAuthErrorDomain Code=17026 \"Access to this account has been temporarily disabled due to "
         "many failed login attempts. Try again in " +
         std::to_string(seconds) + " seconds.\"";
}

class AuthThrottle : public AuthFixture {
 protected:
  void SetUp() override {
    ASSERT_FALSE(signUp("bob@example.com").error);
    signOut();
    ASSERT_FALSE(signUp("ada@example.com").error);
    ada = auth->currentUser()->uid();
    signOut();
  }
  // The whole answer: "ok" for a sign-in, else the error's full line.
  std::string attempt(const std::string& email, const std::string& password) {
    auto outcome = signInEmail(email, password);
    if (!outcome.error) {
      EXPECT_EQ(auth->currentUser()->email(), email);
      return "ok";
    }
    EXPECT_FALSE(outcome.result);
    return outcome.error->fullDescription();
  }
  std::vector<std::vector<std::string>> failures() {
    return readDatabase("SELECT uid, failures, last_failure_at FROM password_failures ORDER BY uid");
  }
  std::string ada;
};

TEST_F(AuthThrottle, ThreeHundredGuessesGetFiveAnswersAndTheRightPasswordWaits) {
  std::map<std::string, int> answers;
  for (int i = 0; i < 300; ++i) ++answers[attempt("ada@example.com", "guess-" + std::to_string(i))];
  EXPECT_EQ(answers, (std::map<std::string, int>{{kWrong, 5}, {tooMany(30), 295}}));
  EXPECT_EQ(attempt("ada@example.com", "secret-1"), tooMany(30)) << "the right password waits too";
  EXPECT_FALSE(auth->currentUser());
  // Refused attempts are not counted: the delay is that of five failures.
  EXPECT_EQ(failures(), (std::vector<std::vector<std::string>>{{ada, "5", "1700000000.0"}}));
  // Another account is not held up.
  EXPECT_EQ(attempt("bob@example.com", "secret-1"), "ok");
}

TEST_F(AuthThrottle, TheDelayGrowsSurvivesARestartAndARightPasswordClearsIt) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("ada@example.com", "wrong-pass"), kWrong) << i;
  EXPECT_EQ(attempt("ada@example.com", "secret-1"), tooMany(30));

  clock->advance(10);
  reopen();  // a restart: the count and its time are in the database
  EXPECT_EQ(attempt("ada@example.com", "secret-1"), tooMany(20));
  EXPECT_EQ(attempt("ADA@example.com", "secret-1"), tooMany(20)) << "the account, not the spelling";
  // Other ways of giving the password are held up the same way.
  auto credential = signInWith(VOVEmailAuthProvider::credentialWithEmail("ada@example.com", "secret-1"));
  ASSERT_TRUE(credential.error);
  EXPECT_EQ(credential.error->fullDescription(), tooMany(20));

  clock->advance(20);  // the delay is over: one more wrong one doubles it
  EXPECT_EQ(attempt("ada@example.com", "wrong-pass"), kWrong);
  EXPECT_EQ(attempt("ada@example.com", "secret-1"), tooMany(60));
  clock->advance(60);
  EXPECT_EQ(attempt("ada@example.com", "wrong-pass"), kWrong);
  EXPECT_EQ(attempt("ada@example.com", "wrong-pass"), tooMany(120));
  EXPECT_EQ(failures(), (std::vector<std::vector<std::string>>{{ada, "7", "1700000090.0"}}));

  reopen();
  clock->advance(119);
  EXPECT_EQ(attempt("ada@example.com", "secret-1"), tooMany(1));
  clock->advance(1);
  EXPECT_EQ(attempt("ada@example.com", "secret-1"), "ok");
  EXPECT_TRUE(failures().empty());
  signOut();
  // Cleared: five wrong ones are answered as such again.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("ada@example.com", "wrong-pass"), kWrong) << i;
  EXPECT_EQ(attempt("ada@example.com", "wrong-pass"), tooMany(30));
}

TEST_F(AuthThrottle, TheDelayStopsGrowingAtAnHourAndAClockSetBackDoesNotShortenIt) {
  const double start = clock->now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("ada@example.com", "wrong-pass"), kWrong);
  // Each wrong password after a served delay: 30, 60, ... 1920, then 3600.
  const int delays[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
  for (int delay : delays) {
    EXPECT_EQ(attempt("ada@example.com", "wrong-pass"), tooMany(delay));
    clock->advance(delay);
    EXPECT_EQ(attempt("ada@example.com", "wrong-pass"), kWrong) << delay;
  }
  EXPECT_EQ(attempt("ada@example.com", "secret-1"), tooMany(3600));
  clock->setNow(start);  // back before the last failure
  EXPECT_EQ(attempt("ada@example.com", "secret-1"), tooMany(3600));
}

TEST_F(AuthThrottle, ReauthenticationCountsWrongPasswordsToo) {
  ASSERT_EQ(attempt("ada@example.com", "secret-1"), "ok");
  auto user = auth->currentUser();
  auto reauthenticate = [&](const std::string& password) {
    auto outcome = signIn([&](auto done) {
      user->reauthenticateWithCredential(VOVEmailAuthProvider::credentialWithEmail("ada@example.com", password), done);
    });
    return outcome.error ? outcome.error->fullDescription() : "ok";
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reauthenticate("wrong-pass"), kWrong) << i;
  EXPECT_EQ(reauthenticate("secret-1"), tooMany(30));
  EXPECT_EQ(auth->currentUser(), user) << "a refused re-authentication leaves the session";
  clock->advance(30);
  EXPECT_EQ(reauthenticate("secret-1"), "ok");
  EXPECT_TRUE(failures().empty());
}

}  // namespace
}  // namespace services::testing
