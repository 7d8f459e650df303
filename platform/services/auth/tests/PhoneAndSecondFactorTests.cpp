/*
 * Drives phone-code sign-in, phone second factors and the linking of more providers to a signed-in
 * user. Requests report through callbacks that run on the fixture's executor, so a test starts a
 * call, runs the executor until idle and only then reads what the callback captured. A sent code
 * is known by a verification ID, and that ID is tied to what it was sent for: a plain sign-in, an
 * enrolment session or one stopped sign-in. The tests pass IDs from one purpose to another to see
 * them refused, and advance the fixture's clock to reach expiry.
 */
#include "platform/services/auth/tests/support/AuthFixture.h"

namespace services::testing {
namespace {

using platform::Value;

class AuthPhone : public AuthFixture {
 protected:
  // Enrols a phone as second factor of the signed-in user.
  void enroll(const std::string& phone, std::optional<std::string> name) {
    // Enrolment takes three steps that build on each other: a session from the user, a code sent
    // under that session, and an assertion made from that code. A code sent without the session is
    // refused at the last step with kVOVAuthErrorInvalidVerificationID, as a later test checks.
    auto factors = auth->currentUser()->multiFactor();
    std::shared_ptr<VOVMultiFactorSession> session;
    factors->getSessionWithCompletion([&](auto s, auto e) {
      EXPECT_FALSE(e);
      session = s;
    });
    executor->runUntilIdle();
    // ASSERT_TRUE leaves this helper but not the test that called it, so after a failed enrolment
    // the test runs on and its own checks on the factors must catch it.
    ASSERT_TRUE(session);
    auto id = sendCode(phone, session);
    auto assertion = VOVPhoneMultiFactorGenerator::assertionWithCredential(phoneCredential(id));
    // change yields the error its completion received, so an empty result means that the enrolment
    // succeeded.
    EXPECT_FALSE(change([&](auto d) { factors->enrollWithAssertion(assertion, name, d); }));
  }
  // The hint is an index into resolver->hints() and must be below its size. If no ID arrives the
  // result is an empty string, so the test fails on its next check instead of reading an empty
  // optional.
  std::string sendSecondFactorCode(const std::shared_ptr<VOVMultiFactorResolver>& resolver, std::size_t hint) {
    std::optional<std::string> id;
    VOVPhoneAuthProvider::provider(auth)->verifyPhoneNumberWithMultiFactorInfo(
        resolver->hints()[hint], resolver->session(), [&](auto v, auto e) {
          EXPECT_FALSE(e) << e->description;
          id = v;
        });
    executor->runUntilIdle();
    return id.value_or("");
  }
};

TEST_F(AuthPhone, ACodeSentToANumberSignsInOnceWhileItIsFresh) {
  std::optional<VOVAuthError> invalid;
  // A national number without plus sign and country code is refused when the code is requested,
  // with an error and no ID.
  VOVPhoneAuthProvider::provider(auth)->verifyPhoneNumber("0612345678", [&](auto id, auto e) {
    EXPECT_FALSE(id);
    invalid = e;
  });
  executor->runUntilIdle();
  EXPECT_EQ(codeOf(invalid), kVOVAuthErrorInvalidPhoneNumber);

  auto id = sendCode("+33612345678");
  auto messages = auth->sentTextMessages();
  // One message, not two: the refused number above must not have left a text behind.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].phoneNumber, "+33612345678");
  EXPECT_EQ(messages[0].code.size(), 6u);
  EXPECT_EQ(messages[0].code.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(messages[0].purpose, "SIGN_IN");

  auto code = codeFor(id);
  // The guess has to differ from the generated code. If that happens to be 000000 the guess
  // becomes 111111, otherwise 000000 is certain to be wrong.
  std::string wrong = code == "000000" ? "111111" : "000000";
  struct Case {
    const char* name;
    std::string verificationID;
    std::string code;
    std::int64_t expected;
  };
  // The rows share one ID and depend on their order. A wrong code must not use up the ID, because
  // the fourth row still signs in with it. That success spends it, so the same right code then
  // fails for its ID and not for its digits.
  const Case cases[] = {
      {"wrong code", id, wrong, kVOVAuthErrorInvalidVerificationCode},
      {"unknown id", "nope", code, kVOVAuthErrorInvalidVerificationID},
      {"empty id", "", code, kVOVAuthErrorInvalidVerificationID},
      {"right code", id, code, 0},
      {"the same code again", id, code, kVOVAuthErrorInvalidVerificationID},
  };
  for (const auto& c : cases) {
    auto outcome = signInWith(VOVPhoneAuthProvider::credentialWithVerificationID(c.verificationID, c.code));
    EXPECT_EQ(outcome.code(), c.expected) << c.name;
  }
  auto user = auth->currentUser();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->phoneNumber(), "+33612345678");
  EXPECT_EQ(tokenResult()->signInProvider, "phone");
  signOut();

  auto late = sendCode("+33612345678");
  // One second past the lifetime is enough. An expired ID is told apart from an unknown or spent
  // one by its own error code.
  clock->advance(VOVAuth::kVerificationLifetime + 1);
  EXPECT_EQ(signInWith(phoneCredential(late)).code(), kVOVAuthErrorSessionExpired);
  auto again = signInWith(phoneCredential(sendCode("+33612345678")));
  ASSERT_FALSE(again.error);
  // The number belongs to the user created by the first sign-in, so a fresh code leads back to the
  // same uid and no second account appears.
  EXPECT_FALSE(again.result->additionalUserInfo.isNewUser);
  EXPECT_EQ(auth->currentUser()->uid(), user->uid());
}

TEST_F(AuthPhone, ASecondFactorStopsTheSignInUntilItsCodeResolvesIt) {
  ASSERT_FALSE(signUp("ada@example.com").error);
  enroll("+15550000001", "Work phone");
  enroll("+15550000002", std::nullopt);
  auto factors = auth->currentUser()->multiFactor()->enrolledFactors();
  // Factors are listed in the order of enrolment, which the index checks here and on the hints
  // further down rely on.
  ASSERT_EQ(factors.size(), 2u);
  EXPECT_EQ(factors[0]->displayName, "Work phone");
  EXPECT_FALSE(factors[1]->displayName);
  // The phone number belongs to the phone-specific type, so the general factor has to be cast. A
  // factor of another kind would give null, which the assertion catches before the read.
  auto phone = std::dynamic_pointer_cast<VOVPhoneMultiFactorInfo>(factors[1]);
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->phoneNumber, "+15550000002");
  signOut();

  auto stopped = signInEmail("ada@example.com");
  // The password was right, yet the outcome is an error. It carries the resolver needed to go on,
  // and nobody is signed in until that resolver is satisfied.
  ASSERT_EQ(stopped.code(), kVOVAuthErrorSecondFactorRequired);
  EXPECT_FALSE(auth->currentUser());
  auto resolver = stopped.error->multiFactorResolver;
  ASSERT_TRUE(resolver);
  ASSERT_EQ(resolver->hints().size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<VOVPhoneMultiFactorInfo>(resolver->hints()[0])->phoneNumber, "+15550000001");
  EXPECT_NE(stopped.error->fullDescription().find("Code=17078"), std::string::npos);

  // Index 1 picks the phone enrolled second. The text must go to the number ending in 2, which
  // shows that the chosen hint counts and not just the first one.
  auto id = sendSecondFactorCode(resolver, 1);
  EXPECT_EQ(auth->sentTextMessages().back().phoneNumber, "+15550000002");
  auto code = codeFor(id);
  // Each call uses the same resolver and verification ID, so the three attempts below differ only
  // in the code and in what the earlier attempts left behind.
  auto resolve = [&](const std::string& verificationCode) {
    return signIn([&](auto done) {
      resolver->resolveSignInWithAssertion(
          VOVPhoneMultiFactorGenerator::assertionWithCredential(
              VOVPhoneAuthProvider::credentialWithVerificationID(id, verificationCode)),
          done);
    });
  };
  // The guess again avoids the real code. A wrong one leaves both the resolver and the ID usable,
  // or the next attempt with the right code could not succeed.
  EXPECT_EQ(resolve(code == "123456" ? "654321" : "123456").code(), kVOVAuthErrorInvalidVerificationCode);
  EXPECT_FALSE(auth->currentUser());
  auto resolved = resolve(code);
  ASSERT_FALSE(resolved.error) << resolved.error->description;
  EXPECT_EQ(auth->currentUser()->email(), "ada@example.com");
  auto result = tokenResult();
  EXPECT_EQ(result->signInSecondFactor, "phone");
  // The second factor is recorded beside the first and does not replace it: the provider stays
  // "password" although the phone finished the sign-in.
  EXPECT_EQ(result->signInProvider, "password");
  // The resolver is spent.
  EXPECT_EQ(resolve(code).code(), kVOVAuthErrorInvalidMultiFactorSession);

  // Without its factors the user signs in with the password alone.
  auto user = auth->currentUser();
  for (const auto& factor : user->multiFactor()->enrolledFactors())
    EXPECT_FALSE(change([&](auto d) { user->multiFactor()->unenrollWithInfo(factor, d); }));
  // The local list still holds the factors removed by the loop, so taking the first one off a
  // second time must report that it is not found.
  EXPECT_EQ(codeOf(change([&](auto d) { user->multiFactor()->unenrollWithInfo(factors[0], d); })),
            kVOVAuthErrorMultiFactorInfoNotFound);
  EXPECT_TRUE(user->multiFactor()->enrolledFactors().empty());
  signOut();
  EXPECT_FALSE(signInEmail("ada@example.com").error);
}

TEST_F(AuthPhone, EnrolmentAndResolutionRefuseCodesOfTheWrongKindOrSession) {
  ASSERT_FALSE(signUp("ada@example.com").error);
  enroll("+15550000001", "Phone");
  // The same phone twice.
  std::shared_ptr<VOVMultiFactorSession> session;
  auth->currentUser()->multiFactor()->getSessionWithCompletion([&](auto s, auto) { session = s; });
  executor->runUntilIdle();
  std::optional<VOVAuthError> twice;
  // The duplicate is refused when the code is requested, before there is an ID or a code to enter.
  VOVPhoneAuthProvider::provider(auth)->verifyPhoneNumber("+15550000001", session, [&](auto, auto e) { twice = e; });
  executor->runUntilIdle();
  EXPECT_EQ(codeOf(twice), kVOVAuthErrorSecondFactorAlreadyEnrolled);
  // A sign-in code is no enrolment code.
  auto signInCode = sendCode("+15550000009");
  // The code itself is right and fresh. It was sent without an enrolment session, and that alone
  // makes its ID invalid for enrolling.
  EXPECT_EQ(codeOf(change([&](auto d) {
              auth->currentUser()->multiFactor()->enrollWithAssertion(
                  VOVPhoneMultiFactorGenerator::assertionWithCredential(phoneCredential(signInCode)), "x", d);
            })),
            kVOVAuthErrorInvalidVerificationID);
  signOut();

  // Two sign-ins of the same user are stopped side by side, each with its own resolver. Reading
  // the error directly relies on the factor enrolled above, which keeps both from succeeding.
  auto first = signInEmail("ada@example.com").error->multiFactorResolver;
  auto second = signInEmail("ada@example.com").error->multiFactorResolver;
  auto idOfFirst = sendSecondFactorCode(first, 0);
  // A code sent for one sign-in does not finish another.
  auto crossed = signIn([&](auto done) {
    second->resolveSignInWithAssertion(VOVPhoneMultiFactorGenerator::assertionWithCredential(phoneCredential(idOfFirst)),
                                       done);
  });
  EXPECT_EQ(crossed.code(), kVOVAuthErrorInvalidVerificationID);
  // A hint that is not one of the sign-in's.
  auto stranger = std::make_shared<VOVPhoneMultiFactorInfo>();
  // The uid matches no enrolled factor while the session is a real one, so the refusal can only be
  // about the hint.
  stranger->uid = "not-enrolled";
  std::optional<VOVAuthError> unknownHint;
  VOVPhoneAuthProvider::provider(auth)->verifyPhoneNumberWithMultiFactorInfo(stranger, first->session(),
                                                                             [&](auto, auto e) { unknownHint = e; });
  executor->runUntilIdle();
  EXPECT_EQ(codeOf(unknownHint), kVOVAuthErrorMultiFactorInfoNotFound);
  // After ten minutes the stopped sign-in is over.
  clock->advance(VOVAuth::kVerificationLifetime + 1);
  auto expired = signIn([&](auto done) {
    // No code was ever sent under the ID "x", yet the answer is an expired session and not an
    // invalid ID. The age of the stopped sign-in is therefore judged before the ID is looked at.
    second->resolveSignInWithAssertion(VOVPhoneMultiFactorGenerator::assertionWithCredential(phoneCredential("x")), done);
  });
  EXPECT_EQ(expired.code(), kVOVAuthErrorSessionExpired);
}

TEST_F(AuthPhone, LinkingAddsProvidersOnceAndRefusesCredentialsOfOtherUsers) {
  // Outcomes are stored by provider and token. The two tokens stand for different accounts, and
  // signing in with the second one gives fb-2 an owner before the linking starts.
  auth->setProviderOutcome("facebook.com", "fb-ada", {VOVProviderAccount{"fb-1", {}, {}, {}}, {}});
  auth->setProviderOutcome("facebook.com", "fb-bob", {VOVProviderAccount{"fb-2", {}, {}, {}}, {}});
  ASSERT_FALSE(signInWith(VOVFacebookAuthProvider::credentialWithAccessToken("fb-bob")).error);
  signOut();
  ASSERT_FALSE(signUp("ada@example.com").error);
  auto user = auth->currentUser();
  auto link = [&](std::shared_ptr<VOVAuthCredential> credential) {
    return signIn([&](auto done) { user->linkWithCredential(credential, done); });
  };
  struct Case {
    const char* name;
    // The credential is made by a function so that the phone row requests its text when its turn
    // comes, not while the table is being built.
    std::function<std::shared_ptr<VOVAuthCredential>()> credential;
    std::int64_t code;
  };
  // Order matters, since "facebook again" needs the link made by the row before it. The third row
  // also meets a user who already has this provider, but answers that the credential is in use:
  // ownership by another user is decided first. A second password is refused because sign-up
  // already linked one.
  const Case cases[] = {
      {"facebook", [] { return VOVFacebookAuthProvider::credentialWithAccessToken("fb-ada"); }, 0},
      {"facebook again", [] { return VOVFacebookAuthProvider::credentialWithAccessToken("fb-ada"); },
       kVOVAuthErrorProviderAlreadyLinked},
      {"another user's facebook", [] { return VOVFacebookAuthProvider::credentialWithAccessToken("fb-bob"); },
       kVOVAuthErrorCredentialAlreadyInUse},
      {"a second password", [] { return VOVEmailAuthProvider::credentialWithEmail("x@example.com", "secret-1"); },
       kVOVAuthErrorProviderAlreadyLinked},
      {"phone", [&] { return phoneCredential(sendCode("+15551230000")); }, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(link(c.credential()).code(), c.code) << c.name;
  std::vector<std::string> providers;
  for (const auto& info : user->providerData()) providers.push_back(info.providerID);
  // Providers appear in the order they were linked, starting with the sign-up password. The three
  // refused links must leave no entry.
  EXPECT_EQ(providers, (std::vector<std::string>{"password", "facebook.com", "phone"}));
  EXPECT_EQ(user->phoneNumber(), "+15551230000");
  signOut();
  EXPECT_FALSE(signInWith(VOVFacebookAuthProvider::credentialWithAccessToken("fb-ada")).error);
  EXPECT_EQ(auth->currentUser()->uid(), user->uid());
}

}  // namespace
}  // namespace services::testing
