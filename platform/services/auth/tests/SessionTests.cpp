/*
 * Follows a signed-in session over time: what listeners hear, when ID tokens are renewed, which
 * account changes need a recent sign-in and how long mailed codes last. Listener calls and
 * completions wait in the executor's queue, so expectations hold only after it has run until idle.
 * Time-dependent rules are checked by advancing the fixture's clock just past a limit. Several
 * tests keep a user object after its session or account has ended, to check that it answers with
 * an error.
 */
#include "platform/services/auth/tests/support/AuthFixture.h"

namespace services::testing {
namespace {

using platform::Dictionary;
using platform::Value;

// Both kinds of listener write to one shared log, so tests can check the order between the kinds
// and not just the number of calls.
class AuthSession : public AuthFixture {
 protected:
  // "state:<uid or ->" and "token:<uid or ->" in the order the listeners ran.
  std::vector<std::string> calls;
  // Kept from registration because a listener can only be taken off again by its handle.
  std::uint64_t stateHandle = 0;
  std::uint64_t tokenHandle = 0;
  void listen() {
    // Builds one closure for each kind. The kind is a string literal and outlives the closure,
    // while the log is reached through the fixture object, which must live as long as the
    // listeners do.
    auto record = [this](const char* kind) {
      return [this, kind](VOVAuth& from, std::shared_ptr<VOVUser> user) {
        EXPECT_EQ(&from, auth.get());
        // A user is logged by e-mail address if there is one and otherwise by uid; a dash means
        // that nobody is signed in.
        calls.push_back(std::string(kind) + ":" + (user ? user->email().value_or(user->uid()) : "-"));
      };
    };
    // The state listener is registered first, and the expected lists below have its entry ahead of
    // the token entry for one and the same change.
    stateHandle = auth->addAuthStateDidChangeListener(record("state"));
    tokenHandle = auth->addIDTokenDidChangeListener(record("token"));
  }
};

TEST_F(AuthSession, ListenersHearTheStateAtRegistrationThenEveryChange) {
  listen();
  // Registering only queues the first call. A caller can therefore finish its own setup before its
  // listener runs.
  EXPECT_TRUE(calls.empty()) << "called inside the registration";
  executor->runUntilIdle();
  EXPECT_EQ(calls, (std::vector<std::string>{"state:-", "token:-"}));
  calls.clear();

  ASSERT_FALSE(signUp("ada@example.com").error);
  // Gives the second sign-in a later time than the first, so that its token can differ from the
  // one already issued.
  clock->advance(2);
  ASSERT_FALSE(signInEmail("ada@example.com").error);  // the same user again: a new token only
  signOut();
  // Sign-up gives a state and a token call, the repeated sign-in only a token call, and sign-out
  // one of each again: 2 + 1 + 2 = 5 entries.
  EXPECT_EQ(calls, (std::vector<std::string>{"state:ada@example.com", "token:ada@example.com", "token:ada@example.com",
                                             "state:-", "token:-"}));
  calls.clear();

  // Removed listeners hear nothing, also of changes queued before removal.
  ASSERT_TRUE(auth->signOut());
  auth->createUserWithEmail("bob@example.com", "secret-1", {});
  // Both removals must come before the executor runs. Draining the queue first would deliver the
  // calls for bob and fill the log.
  auth->removeListener(stateHandle);
  auth->removeListener(tokenHandle);
  executor->runUntilIdle();
  EXPECT_TRUE(calls.empty());
}

TEST_F(AuthSession, IDTokensCarryTheirClaimsAndAreRenewedNearExpiry) {
  listen();
  ASSERT_FALSE(signUp("ada@example.com").error);
  executor->runUntilIdle();
  calls.clear();
  auto first = tokenResult();
  ASSERT_TRUE(first);
  const auto& claims = first->claims;
  EXPECT_EQ(claims.at("sub"), Value(auth->currentUser()->uid()));
  EXPECT_EQ(claims.at("email"), Value("ada@example.com"));
  EXPECT_EQ(claims.at("email_verified"), Value(false));
  // The fixture's clock stands at 1'700'000'000 here, and a token lasts 3600 seconds, which gives
  // the expiry on the next line.
  EXPECT_EQ(claims.at("iat"), Value(1'700'000'000));
  EXPECT_EQ(claims.at("exp"), Value(1'700'003'600));
  // The nested claim lists each linked identity under its provider, and for a password the
  // identity is the e-mail address.
  EXPECT_EQ(claims.at("zidediri"),
            Value(Dictionary{{"identities", Dictionary{{"password", platform::Array{"ada@example.com"}}}},
                             {"sign_in_provider", "password"}}));
  EXPECT_EQ(first->signInProvider, "password");
  EXPECT_EQ(first->expirationDate, platform::Date{1'700'003'600});
  EXPECT_EQ(first->token.find("correct"), std::string::npos);

  clock->advance(3000);  // ten minutes before expiry: still the same token
  EXPECT_EQ(token(), first->token);
  // Handing out the stored token is no change, so token listeners stay silent.
  EXPECT_TRUE(calls.empty());
  // 3000 + 301 = 3301 of the 3600 seconds are gone, which leaves 299, one second less than the
  // five-minute limit.
  clock->advance(301);   // within five minutes of expiry: renewed, listeners told
  auto renewed = token();
  EXPECT_NE(renewed, first->token);
  EXPECT_EQ(calls, (std::vector<std::string>{"token:ada@example.com"}));
  // Renewal is not a sign-in. The token is new, but auth_time still names the moment of the
  // sign-up.
  EXPECT_EQ(tokenResult()->claims.at("auth_time"), Value(1'700'000'000));

  // A forced refresh in a later second makes a new token too.
  clock->advance(1);
  std::optional<std::string> forced;
  // The renewed token is one second old and far from expiry, so without the force flag the same
  // token would come back.
  auth->currentUser()->getIDTokenForcingRefresh(true, [&](auto t, auto) { forced = t; });
  executor->runUntilIdle();
  EXPECT_NE(forced, renewed);
}

TEST_F(AuthSession, CallersThatReadPlainErrorsGetTheTokenAndItsProvider) {
  // The shape in which the launch extension listens and asks for tokens.
  std::vector<std::string> pushed;
  // The listener ignores the user it is handed and asks the service instead, so the current user
  // must already be up to date when listeners run.
  auth->addIDTokenDidChangeListener([&](VOVAuth& from, std::shared_ptr<VOVUser>) {
    auto user = from.currentUser();
    if (!user) {
      pushed.push_back("none");
      return;
    }
    // The callbacks take platform::Error where other tests take VOVAuthError, so merely compiling
    // this checks that both forms are accepted. The user is captured by value to keep it alive
    // until the answer comes.
    user->getIDTokenWithCompletion([&, user](std::optional<std::string> token, std::optional<platform::Error> error) {
      ASSERT_FALSE(error);
      // The token is copied into the inner callback because the outer one has returned by the time
      // the result arrives.
      user->getIDTokenResultWithCompletion(
          [&, token](std::optional<VOVAuthTokenResult> result, std::optional<platform::Error> resultError) {
            ASSERT_FALSE(resultError);
            pushed.push_back(result->signInProvider + (result->token == *token ? " same" : " other"));
          });
    });
  });
  executor->runUntilIdle();
  ASSERT_FALSE(signIn([&](auto done) { auth->signInAnonymouslyWithCompletion(done); }).error);
  signOut();
  // Asking for a token inside a token listener must not issue a new one, which would call the
  // listener again. So there is one entry each for registration, sign-in and sign-out.
  EXPECT_EQ(pushed, (std::vector<std::string>{"none", "anonymous same", "none"}));
}

TEST_F(AuthSession, ASignedOutUserObjectGetsNoToken) {
  ASSERT_FALSE(signUp("ada@example.com").error);
  // The object is kept beyond the sign-out. It stays readable, but a token request through it ends
  // in an error delivered to the callback.
  auto user = auth->currentUser();
  signOut();
  std::optional<VOVAuthError> error;
  user->getIDTokenWithCompletion([&](auto token, auto e) {
    EXPECT_FALSE(token);
    error = e;
  });
  executor->runUntilIdle();
  EXPECT_EQ(codeOf(error), kVOVAuthErrorNoSignedInUser);
}

TEST_F(AuthSession, ProfileEmailAndPasswordChangesNeedTheSignedInUserAndARecentSignIn) {
  ASSERT_FALSE(signUp("ada@example.com").error);
  auto user = auth->currentUser();

  auto request = user->profileChangeRequest();
  request->setDisplayName("Ada L.");
  EXPECT_FALSE(change([&](auto done) { request->commitChangesWithCompletion(done); }));
  EXPECT_EQ(user->displayName(), "Ada L.");
  EXPECT_FALSE(user->photoURL());
  // A second request that sets only the photo. Committing it must write that field alone and leave
  // the name from the first request.
  auto photo = user->profileChangeRequest();
  photo->setPhotoURL("https://example.com/ada.png");
  EXPECT_FALSE(change([&](auto done) { photo->commitChangesWithCompletion(done); }));
  EXPECT_EQ(user->displayName(), "Ada L.") << "a field not set stays";
  EXPECT_EQ(user->photoURL(), "https://example.com/ada.png");
  EXPECT_EQ(tokenResult()->claims.at("name"), Value("Ada L."));

  // Bob owns the address that Ada will try to take, and later supplies the credential of a wrong
  // user. Signing him up makes him the current user, so Ada has to sign in again and her user
  // object is fetched anew.
  ASSERT_FALSE(signUp("bob@example.com").error);
  signOut();
  ASSERT_FALSE(signInEmail("ada@example.com").error);
  user = auth->currentUser();
  struct Case {
    const char* name;
    std::function<std::optional<VOVAuthError>()> run;
    std::int64_t code;
  };
  // The refused changes come first and must leave no trace. The two accepted ones set the address
  // and password that the later sign-in steps depend on. BOB@ in capitals still counts as Bob's
  // address.
  const Case cases[] = {
      {"e-mail of another user", [&] { return change([&](auto d) { user->updateEmail("BOB@example.com", d); }); },
       kVOVAuthErrorEmailAlreadyInUse},
      {"malformed e-mail", [&] { return change([&](auto d) { user->updateEmail("nope", d); }); }, kVOVAuthErrorInvalidEmail},
      {"weak password", [&] { return change([&](auto d) { user->updatePassword("abc", d); }); }, kVOVAuthErrorWeakPassword},
      {"new e-mail", [&] { return change([&](auto d) { user->updateEmail("ada@new.example.com", d); }); }, 0},
      {"new password", [&] { return change([&](auto d) { user->updatePassword("another-1", d); }); }, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(codeOf(c.run()), c.code) << c.name;
  EXPECT_EQ(user->email(), "ada@new.example.com");
  EXPECT_FALSE(user->isEmailVerified());

  // One second past the window, changing the password and deleting the account are both refused
  // although the session itself is still valid.
  clock->advance(VOVAuth::kRecentSignInWindow + 1);
  EXPECT_EQ(codeOf(change([&](auto d) { user->updatePassword("third-pass", d); })), kVOVAuthErrorRequiresRecentLogin);
  EXPECT_EQ(codeOf(change([&](auto d) { user->deleteWithCompletion(d); })), kVOVAuthErrorRequiresRecentLogin);
  // Uses the address and password set by the table above. Its success opens the window again,
  // without which the deletion further down would be refused.
  auto reauth = signIn([&](auto done) {
    user->reauthenticateWithCredential(VOVEmailAuthProvider::credentialWithEmail("ada@new.example.com", "another-1"), done);
  });
  ASSERT_FALSE(reauth.error) << reauth.error->description;
  // Bob's credential is valid in itself, so the refusal is about whose it is. It does not undo the
  // successful step before it, since the deletion still goes through.
  auto wrongUser = signIn([&](auto done) {
    user->reauthenticateWithCredential(VOVEmailAuthProvider::credentialWithEmail("bob@example.com", "secret-1"), done);
  });
  EXPECT_EQ(wrongUser.code(), kVOVAuthErrorUserMismatch);

  EXPECT_FALSE(change([&](auto d) { user->deleteWithCompletion(d); }));
  EXPECT_FALSE(auth->currentUser());
  EXPECT_EQ(signInEmail("ada@new.example.com", "another-1").code(), kVOVAuthErrorUserNotFound);
  // The old object outlives its account. After a deletion it reports that the user is not found,
  // whereas after a mere sign-out a token request reports that nobody is signed in.
  EXPECT_EQ(codeOf(change([&](auto d) { user->reloadWithCompletion(d); })), kVOVAuthErrorUserNotFound);
}

TEST_F(AuthSession, MailsWaitInTheOutboxAndTheirCodesWorkOnce) {
  ASSERT_FALSE(signUp("ada@example.com").error);
  auto user = auth->currentUser();
  auth->setLanguageCode("fr");
  VOVActionCodeSettings settings;
  settings.URL = "https://example.com/done";
  settings.handleCodeInApp = true;
  EXPECT_FALSE(change([&](auto d) { user->sendEmailVerificationWithActionCodeSettings(settings, d); }));
  // The address is matched without regard to case, so this reaches Ada, while the unknown address
  // below is refused.
  EXPECT_FALSE(change([&](auto d) { auth->sendPasswordResetWithEmail("ADA@example.com", d); }));
  EXPECT_EQ(codeOf(change([&](auto d) { auth->sendPasswordResetWithEmail("ghost@example.com", d); })),
            kVOVAuthErrorUserNotFound);
  EXPECT_FALSE(change([&](auto d) { user->sendEmailVerificationBeforeUpdatingEmail("ada@next.example.com", d); }));

  auto mails = auth->outbox();
  // Four requests were made, but the one for the unknown address must not put a mail in the
  // outbox. The indices below rely on the order of sending.
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[0].kind, "VERIFY_EMAIL");
  EXPECT_EQ(mails[0].recipient, "ada@example.com");
  EXPECT_EQ(mails[0].languageCode, "fr");
  EXPECT_EQ(Value(mails[0].settings), Value(Dictionary{{"url", "https://example.com/done"}, {"handleCodeInApp", true}}));
  EXPECT_EQ(mails[1].kind, "PASSWORD_RESET");
  EXPECT_EQ(mails[2].kind, "VERIFY_AND_CHANGE_EMAIL");
  // This mail goes to the new address and not to the current one, since it is the new one that has
  // to be confirmed.
  EXPECT_EQ(mails[2].recipient, "ada@next.example.com");

  EXPECT_FALSE(change([&](auto d) { auth->applyActionCode(mails[0].code, d); }));
  EXPECT_TRUE(user->isEmailVerified());
  EXPECT_EQ(codeOf(change([&](auto d) { auth->applyActionCode(mails[0].code, d); })), kVOVAuthErrorInvalidActionCode);
  // A reset code cannot be applied as a plain action code. The attempt must not spend it, and
  // neither must the too weak password on the next line, because the code is used successfully
  // right after.
  EXPECT_EQ(codeOf(change([&](auto d) { auth->applyActionCode(mails[1].code, d); })), kVOVAuthErrorInvalidActionCode);
  EXPECT_EQ(codeOf(change([&](auto d) { auth->confirmPasswordReset(mails[1].code, "123", d); })), kVOVAuthErrorWeakPassword);
  EXPECT_FALSE(change([&](auto d) { auth->confirmPasswordReset(mails[1].code, "reset-pass", d); }));
  // Applying this code does two things at once: the address changes and also counts as verified.
  EXPECT_FALSE(change([&](auto d) { auth->applyActionCode(mails[2].code, d); }));
  EXPECT_EQ(user->email(), "ada@next.example.com");
  EXPECT_TRUE(user->isEmailVerified());
  signOut();
  EXPECT_FALSE(signInEmail("ada@next.example.com", "reset-pass").error);

  // An hour later a code no longer works.
  EXPECT_FALSE(change([&](auto d) { auth->currentUser()->sendEmailVerificationWithCompletion(d); }));
  // One second past the hour. An expired code gets the same error as one already used, so callers
  // cannot tell the two apart.
  clock->advance(3601);
  EXPECT_EQ(codeOf(change([&](auto d) { auth->applyActionCode(auth->outbox().back().code, d); })),
            kVOVAuthErrorInvalidActionCode);
}

TEST_F(AuthSession, SettingsAndTheEmulatorAddressAreKept) {
  EXPECT_FALSE(auth->languageCode());
  auth->setLanguageCode("de");
  EXPECT_EQ(auth->languageCode(), "de");
  // The address is only stored and read back. The test starts no server on that port, so the
  // sign-up below must succeed without one.
  auth->useEmulatorWithHost("localhost", 9099);
  EXPECT_EQ(auth->emulator(), (std::pair<std::string, std::int64_t>{"localhost", 9099}));
  EXPECT_FALSE(signUp("ada@example.com").error) << "the local service keeps answering";
}

}  // namespace
}  // namespace services::testing
