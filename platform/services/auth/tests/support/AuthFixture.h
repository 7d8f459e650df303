/*
 * Lets tests call an asynchronous auth service as if it answered directly. A helper starts a call,
 * runs the executor until nothing is left to do and returns what the completion stored; signIn and
 * change fail the test if no completion came. The helpers work on the service in `auth`, which the
 * constructor opens and a test may close, reopen or replace, while sandbox, clock and executor
 * stay. Because the database file stays too, a test can close the service, edit rows through
 * SQLite and open a new service that finds them.
 */
#pragma once
// An auth service in a temporary sandbox on a fake clock and a manual
// executor, with blocking helpers that run the executor until the answer
// is there.

#include <gtest/gtest.h>
#include <sqlite3.h>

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
  // Members are initialised before this body runs, although they are declared at the end, so
  // open() finds the sandbox, clock, executor and key ready.
  AuthFixture() { open(); }

  // Reads the members anew each time, so a changed customTokenKey takes effect at the next open().
  void open() {
    VOVAuth::Options options;
    options.databasePath = sandbox.path() / "auth.sqlite";
    options.clock = clock;
    options.executor = executor;
    options.passwordIterations = 1000;
    options.customTokenKey = customTokenKey;
    auth = VOVAuth::create(options);
  }
  // Resets first, because the assignment in open() would release the old service only after the
  // new one had been created on the same file.
  void reopen() {
    executor->runUntilIdle();
    auth.reset();
    open();
  }

  template <class Start>
  SignIn signIn(Start start) {
    // Empty until the completion runs. The completion writes here by reference, so it has to run
    // before this function returns.
    std::optional<SignIn> answer;
    start([&](std::shared_ptr<VOVAuthDataResult> result, std::optional<VOVAuthError> error) {
      answer = SignIn{result, error};
    });
    executor->runUntilIdle();
    EXPECT_TRUE(answer) << "no completion";
    return answer.value_or(SignIn{nullptr, VOVAuthError(0, "no completion")});
  }
  template <class Start>
  std::optional<VOVAuthError> change(Start start) {
    // The outer optional tells whether the completion ran, the inner one whether it brought an
    // error: success is a filled outer around an empty inner.
    std::optional<std::optional<VOVAuthError>> answer;
    start([&](std::optional<VOVAuthError> error) { answer = error; });
    executor->runUntilIdle();
    EXPECT_TRUE(answer) << "no completion";
    return answer.value_or(VOVAuthError(0, "no completion"));
  }
  static std::int64_t codeOf(const std::optional<VOVAuthError>& error) { return error ? error->code : 0; }

  // Leaves the new user signed in. The default password is the one signInEmail uses, so an email
  // is enough for both.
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
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(auth->signOut());
    executor->runUntilIdle();
  }
  // Needs a signed-in user, since currentUser() is dereferenced unchecked.
  std::optional<std::string> token() {
    std::optional<std::string> value;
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
    // When no message carries the id the code is empty, and phoneCredential builds its credential
    // with that.
    for (const auto& message : auth->sentTextMessages())
      if (message.verificationID == verificationID) return message.code;
    return "";
  }
  std::shared_ptr<VOVAuthCredential> phoneCredential(const std::string& verificationID) {
    return VOVPhoneAuthProvider::credentialWithVerificationID(verificationID, codeFor(verificationID));
  }

  // A custom token as the application's server makes it: the claims a
  // valid one needs, then `claims` over them, signed with `key`.
  std::string customToken(const platform::Dictionary& claims, const platform::Data& key) const {
    platform::Dictionary all{{"iss", "local"}, {"aud", "local"},
                             {"iat", static_cast<std::int64_t>(clock->now())},
                             {"exp", static_cast<std::int64_t>(clock->now()) + 600}};
    // A claim of the same name replaces the default: {"exp", Value()} puts an empty value where
    // now + 600 stood.
    for (const auto& [name, value] : claims) all[name] = value;
    return auth::signToken(all, key);
  }
  std::string customToken(const platform::Dictionary& claims) const { return customToken(claims, customTokenKey); }

  // Runs one statement with text parameters on the service's database file
  // from outside the service, as another program could.
  void writeDatabase(const std::string& sql, const std::vector<std::string>& parameters = {}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((sandbox.path() / "auth.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // SQLite numbers parameters from 1. Length -1 means up to the first zero byte, so blobs cannot
    // be passed this way.
    for (std::size_t i = 0; i < parameters.size(); ++i)
      sqlite3_bind_text(statement, static_cast<int>(i + 1), parameters[i].c_str(), -1, SQLITE_TRANSIENT);
    // A statement that matches no row also ends in SQLITE_DONE, while one that returns rows fails
    // here.
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  // The rows of a query on the database file, each column as text ("NULL"
  // for null).
  std::vector<std::vector<std::string>> readDatabase(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    // Read-only, so a missing file is an error and not a new empty database.
    EXPECT_EQ(sqlite3_open_v2((sandbox.path() / "auth.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // EXPECT does not stop the function, so after a failed prepare the statement is null and the
    // result stays empty.
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        auto text = sqlite3_column_text(statement, c);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }

  platform::Data customTokenKey = bytes("the application's custom-token key, 40 bytes");
  static platform::Data bytes(std::string_view text) { return platform::Data(text.begin(), text.end()); }

  platform::testing::TempSandbox sandbox;
  // Declared before the executor, which is built from it.
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>(1'700'000'000.0);
  std::shared_ptr<platform::dispatch::ManualExecutor> executor =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "auth");
  // Declared last and so destroyed first, while the sandbox, clock and executor still exist.
  std::shared_ptr<VOVAuth> auth;
};

}  // namespace services::testing
