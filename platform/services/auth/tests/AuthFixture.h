/*
 * Gives each test its own auth service and turns the callback interface into plain return values.
 * A helper starts an operation with a callback that writes to a local variable, runs the executor
 * until idle, then returns what was written. The sandbox, clock and executor outlive a reopen(),
 * so a new service finds the same database file and the same time.
 */
#pragma once
// An auth service in a temporary sandbox on a fake clock and a manual
// executor, with blocking helpers that run the executor until the answer
// is there.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/services/auth/AuthCrypto.h"
#include "platform/services/auth/VOVAuth.h"
#include "platform/services/auth/VOVMultiFactor.h"
#include "platform/services/auth/VOVMultiFactorResolver.h"
#include "platform/services/auth/VOVOAuthProvider.h"
#include "platform/services/auth/VOVPhoneAuthProvider.h"
#include "platform/services/auth/VOVUser.h"
#include "platform/services/auth/VOVUserProfileChangeRequest.h"
#include "platform/testing/TempSandbox.h"

namespace services::testing {

struct SignIn {
  std::shared_ptr<VOVAuthDataResult> result;
  std::optional<VOVAuthError> error;
  std::int64_t code() const { return error ? error->code : 0; }
};

class AuthFixture : public ::testing::Test {
 protected:
  // Members are initialized before this body runs, so open() can use the sandbox, clock and
  // executor declared at the end.
  AuthFixture() { open(); }

  void open() {
    VOVAuth::Options options;
    options.databasePath = sandbox.path() / "auth.sqlite";
    options.clock = clock;
    options.executor = executor;
    options.passwordIterations = 1000;
    auth = VOVAuth::create(options);
  }
  void reopen() {
    // Queued work finishes on the old service first. The reset then drops the fixture's hold on it
    // before open() creates the next one, which an assignment alone would do too late.
    executor->runUntilIdle();
    auth.reset();
    open();
  }

  template <class Start>
  SignIn signIn(Start start) {
    std::optional<SignIn> answer;
    // The callback refers to a local, so it must run before this helper returns.
    start([&](std::shared_ptr<VOVAuthDataResult> result, std::optional<VOVAuthError> error) {
      answer = SignIn{result, error};
    });
    executor->runUntilIdle();
    EXPECT_TRUE(answer) << "no completion";
    return answer.value_or(SignIn{nullptr, VOVAuthError(0, "no completion")});
  }
  template <class Start>
  std::optional<VOVAuthError> change(Start start) {
    // The outer optional tells whether the callback ran, the inner one whether it brought an
    // error. Success is thus an outer value holding nothing, which passes the check below and is
    // returned as no error.
    std::optional<std::optional<VOVAuthError>> answer;
    start([&](std::optional<VOVAuthError> error) { answer = error; });
    executor->runUntilIdle();
    EXPECT_TRUE(answer) << "no completion";
    return answer.value_or(VOVAuthError(0, "no completion"));
  }
  static std::int64_t codeOf(const std::optional<VOVAuthError>& error) { return error ? error->code : 0; }

  SignIn signUp(const std::string& email, const std::string& password = "secret-1") {
    return signIn([&](auto done) { auth->createUserWithEmail(email, password, done); });
  }
  SignIn signInEmail(const std::string& email, const std::string& password = "secret-1") {
    return signIn([&](auto done) { auth->signInWithEmail(email, password, done); });
  }
  SignIn signInWith(std::shared_ptr<VOVAuthCredential> credential) {
    return signIn([&](auto done) { auth->signInWithCredential(credential, done); });
  }
  void signOut() {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(auth->signOut());
    executor->runUntilIdle();
  }
  std::optional<std::string> token() {
    std::optional<std::string> value;
    // Needs a signed-in user, since currentUser() is dereferenced unchecked.
    auth->currentUser()->getIDTokenWithCompletion([&](auto token, auto error) {
      EXPECT_FALSE(error);
      value = token;
    });
    executor->runUntilIdle();
    return value;
  }
  std::optional<VOVAuthTokenResult> tokenResult() {
    std::optional<VOVAuthTokenResult> value;
    auth->currentUser()->getIDTokenResultWithCompletion([&](auto result, auto error) {
      EXPECT_FALSE(error);
      value = result;
    });
    executor->runUntilIdle();
    return value;
  }
  // Sends a code to the number and answers the verification id.
  std::string sendCode(const std::string& phone, std::shared_ptr<VOVMultiFactorSession> session = nullptr) {
    std::optional<std::string> id;
    auto provider = VOVPhoneAuthProvider::provider(auth);
    auto done = [&](auto verificationID, auto error) {
      // The message is evaluated only when the expectation fails, so the error is dereferenced
      // only when there is one.
      EXPECT_FALSE(error) << error->description;
      id = verificationID;
    };
    if (session) {
      provider->verifyPhoneNumber(phone, session, done);
    } else {
      provider->verifyPhoneNumber(phone, done);
    }
    executor->runUntilIdle();
    return id.value_or("");
  }
  std::string codeFor(const std::string& verificationID) {
    for (const auto& message : auth->sentTextMessages())
      if (message.verificationID == verificationID) return message.code;
    // An unknown id gives an empty code, which phoneCredential() puts into the credential as it
    // is.
    return "";
  }
  std::shared_ptr<VOVAuthCredential> phoneCredential(const std::string& verificationID) {
    return VOVPhoneAuthProvider::credentialWithVerificationID(verificationID, codeFor(verificationID));
  }

  // Order matters: the executor is built from the clock, and auth, declared last, is released
  // first, while the sandbox still exists.
  platform::testing::TempSandbox sandbox;
  // Tests see this start in stored times: after advances of 10, 20 and 60 seconds a failure is
  // recorded at 1700000090.0.
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>(1'700'000'000.0);
  std::shared_ptr<platform::dispatch::ManualExecutor> executor =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "auth");
  std::shared_ptr<VOVAuth> auth;
};

}  // namespace services::testing
