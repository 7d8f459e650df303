/*
 * Checks how accounts come into being, sign in and last: by e-mail, anonymously, by custom token
 * and through outside providers, then across a restart and with a database that cannot be read. No
 * provider is contacted; a test first registers the account or error that a token or sign-in page
 * shall yield. Where the service's own answers are not enough, tests open its SQLite database or
 * read the raw bytes on disk. Tables of refused input start with nobody signed in, so that each
 * refusal can also be checked to leave it that way.
 */
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/foundation/Json.h"
#include "platform/services/auth/tests/support/AuthFixture.h"

namespace services::testing {
namespace {

using platform::Dictionary;
using platform::Value;

// Adds nothing to the fixture; it gives the tests below a group name of their own.
class AuthSignIn : public AuthFixture {};

TEST_F(AuthSignIn, AnEmailUserIsCreatedSignedInAndShownWithItsProvider) {
  // Sets a known moment for the creation date. The 60 seconds added before the second sign-in then
  // give a last sign-in at 1'700'000'160.
  clock->setNow(1'700'000'100.0);
  auto created = signUp("Ada@Example.com");
  ASSERT_FALSE(created.error) << created.error->description;
  EXPECT_TRUE(created.result->additionalUserInfo.isNewUser);
  EXPECT_EQ(created.result->additionalUserInfo.providerID, "password");
  auto user = auth->currentUser();
  ASSERT_TRUE(user);
  // Compares pointers, not contents: the result and the service must share one user object.
  EXPECT_EQ(user, created.result->user);
  // The address was typed with capitals and is kept in lower case, which is why the sign-in with
  // ADA@ further down finds it.
  EXPECT_EQ(user->email(), "ada@example.com");
  EXPECT_FALSE(user->isEmailVerified());
  EXPECT_FALSE(user->isAnonymous());
  EXPECT_FALSE(user->displayName());
  EXPECT_EQ(user->uid().size(), 28u);
  EXPECT_EQ(user->metadata().creationDate, platform::Date{1'700'000'100.0});
  ASSERT_EQ(user->providerData().size(), 1u);
  EXPECT_EQ(user->providerData()[0].providerID, "password");
  // For a password account the provider's own identifier is the e-mail address, unlike the
  // generated uid of the user.
  EXPECT_EQ(user->providerData()[0].uid, "ada@example.com");

  signOut();
  EXPECT_FALSE(auth->currentUser());
  clock->advance(60);
  auto again = signInEmail("ADA@example.com");
  ASSERT_FALSE(again.error);
  EXPECT_FALSE(again.result->additionalUserInfo.isNewUser);
  EXPECT_EQ(auth->currentUser()->uid(), user->uid());
  EXPECT_EQ(auth->currentUser()->metadata().lastSignInDate, platform::Date{1'700'000'160.0});
}

TEST_F(AuthSignIn, EmailSignUpAndSignInRefuseBadInput) {
  ASSERT_FALSE(signUp("taken@example.com").error);
  // Sign-up also signs in. Without this step the check for no current user would fail in every
  // row.
  signOut();
  struct Case {
    const char* name;
    bool create;
    const char* email;
    const char* password;
    std::int64_t code;
  };
  // The taken address is given in capitals to show that case does not make it a different one.
  // Each row has a single defect, so its code points to the rule that refused it: "12345" is too
  // short, for example, while its address is fine.
  const Case cases[] = {
      {"taken address", true, "TAKEN@example.com", "secret-1", kVOVAuthErrorEmailAlreadyInUse},
      {"no at sign", true, "nobody.example.com", "secret-1", kVOVAuthErrorInvalidEmail},
      {"no domain dot", true, "a@example", "secret-1", kVOVAuthErrorInvalidEmail},
      {"space", true, "a b@example.com", "secret-1", kVOVAuthErrorInvalidEmail},
      {"short password", true, "new@example.com", "12345", kVOVAuthErrorWeakPassword},
      {"wrong password", false, "taken@example.com", "secret-2", kVOVAuthErrorWrongPassword},
      {"unknown user", false, "ghost@example.com", "secret-1", kVOVAuthErrorUserNotFound},
      {"malformed address", false, "@example.com", "secret-1", kVOVAuthErrorInvalidEmail},
  };
  for (const auto& c : cases) {
    auto outcome = c.create ? signUp(c.email, c.password) : signInEmail(c.email, c.password);
    EXPECT_EQ(outcome.code(), c.code) << c.name;
    // Stops the test if a row unexpectedly succeeds, because the next lines read through the
    // error.
    ASSERT_TRUE(outcome.error) << c.name;
    EXPECT_EQ(outcome.error->domain, kVOVAuthErrorDomain);
    EXPECT_FALSE(outcome.error->description.empty());
    EXPECT_FALSE(auth->currentUser()) << c.name;
  }
  EXPECT_NE(auth->outbox().size(), 1u);
}

TEST_F(AuthSignIn, PasswordsAreStoredAsSaltedHashesNeverInClear) {
  ASSERT_FALSE(signUp("one@example.com", "correct horse").error);
  ASSERT_FALSE(signUp("two@example.com", "correct horse").error);
  // Lets queued work finish before a second connection looks at the file.
  executor->runUntilIdle();

  sqlite3* db = nullptr;
  // The service still has the database open, so the test connects read-only and cannot alter what
  // it inspects.
  ASSERT_EQ(sqlite3_open_v2((sandbox.path() / "auth.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT password_hash, password_salt FROM users ORDER BY email", -1, &statement, nullptr),
            SQLITE_OK);
  std::vector<std::pair<std::string, std::string>> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // SQLite's pointer is valid only until the next step, so the bytes are copied at once. The
    // length is passed along because a hash or salt may contain zero bytes, at which a plain C
    // string would end.
    auto blob = [&](int column) {
      return std::string(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    };
    rows.emplace_back(blob(0), blob(1));
  }
  // The statement has to go first: SQLite refuses to close a connection that still has one open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& [hash, salt] : rows) {
    EXPECT_EQ(hash.size(), 32u);
    EXPECT_EQ(salt.size(), 16u);
    EXPECT_NE(hash, "correct horse");
  }
  EXPECT_NE(rows[0].first, rows[1].first) << "the same password must hash differently under different salts";
  EXPECT_NE(rows[0].second, rows[1].second);
  // Neither the database nor its write-ahead log holds the password.
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.path())) {
    // Directories cannot be read as a stream of bytes, so only regular files are searched.
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration. The search works on raw bytes, hence a password distinctive enough
    // not to turn up by chance.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("correct horse"), std::string::npos) << entry.path();
  }
}

TEST_F(AuthSignIn, UsersAndTheSessionSurviveARestart) {
  auto created = signUp("ada@example.com");
  auto uid = created.result->user->uid();
  // Taken before the restart for comparison: the token itself must be kept, not just the user it
  // belongs to.
  auto before = token();
  reopen();
  ASSERT_TRUE(auth->currentUser());
  EXPECT_EQ(auth->currentUser()->uid(), uid);
  EXPECT_EQ(auth->currentUser()->email(), "ada@example.com");
  EXPECT_EQ(token(), before);

  // A sign-out has to be stored as well, or the next start would bring the session back. The
  // account stays, as the sign-in after it shows.
  signOut();
  reopen();
  EXPECT_FALSE(auth->currentUser());
  EXPECT_FALSE(signInEmail("ada@example.com").error);
  EXPECT_EQ(auth->currentUser()->uid(), uid);
}

TEST_F(AuthSignIn, AnonymousUsersStayTheSameUntilTheyLinkAnEmail) {
  auto first = signIn([&](auto done) { auth->signInAnonymouslyWithCompletion(done); });
  ASSERT_FALSE(first.error);
  auto user = auth->currentUser();
  EXPECT_TRUE(user->isAnonymous());
  EXPECT_FALSE(user->email());
  EXPECT_TRUE(user->providerData().empty());
  EXPECT_EQ(tokenResult()->signInProvider, "anonymous");

  // A second anonymous sign-in while an anonymous user is current returns that user. A new one
  // each time would cut callers off from whatever they keep under the old uid.
  auto second = signIn([&](auto done) { auth->signInAnonymouslyWithCompletion(done); });
  EXPECT_FALSE(second.result->additionalUserInfo.isNewUser);
  EXPECT_EQ(auth->currentUser()->uid(), user->uid());

  // Linking turns the anonymous user into a password user in place: the object and the uid stay
  // the same, and later sign-ins by e-mail lead to that uid.
  auto linked = signIn([&](auto done) {
    user->linkWithCredential(VOVEmailAuthProvider::credentialWithEmail("anon@example.com", "secret-1"), done);
  });
  ASSERT_FALSE(linked.error) << linked.error->description;
  EXPECT_FALSE(user->isAnonymous());
  EXPECT_EQ(user->email(), "anon@example.com");
  signOut();
  ASSERT_FALSE(signInEmail("anon@example.com").error);
  EXPECT_EQ(auth->currentUser()->uid(), user->uid());
}

TEST_F(AuthSignIn, CustomTokensSignInTheirUidWithTheirClaims) {
  struct Case {
    const char* name;
    std::string token;
  };
  // All rows share one error code, so only the name tells them apart. The first three break the
  // form of the token, which is three base64url parts with a map in the middle; the others break
  // its contents. With the clock at 1'700'000'000, an expiry of 1'699'999'999 is one second in the
  // past. "sub" is reserved because ID tokens carry the uid in it.
  const Case invalid[] = {
      {"two parts", "abc.def"},
      {"not base64", "!!.??.xx"},
      {"payload is a list", auth::base64UrlEncode("{}") + "." + auth::base64UrlEncode("[1]") + ".x"},
      {"no uid", customToken(Dictionary{{"claims", Dictionary{}}})},
      {"empty uid", customToken(Dictionary{{"uid", ""}})},
      {"uid too long", customToken(Dictionary{{"uid", std::string(129, 'u')}})},
      {"expired", customToken(Dictionary{{"uid", "u1"}, {"iat", 1'699'999'000}, {"exp", 1'699'999'999}})},
      {"claims not a map", customToken(Dictionary{{"uid", "u1"}, {"claims", "admin"}})},
      {"reserved claim", customToken(Dictionary{{"uid", "u1"}, {"claims", Dictionary{{"sub", "other"}}}})},
  };
  for (const auto& c : invalid) {
    auto outcome = signIn([&](auto done) { auth->signInWithCustomToken(c.token, done); });
    EXPECT_EQ(outcome.code(), kVOVAuthErrorInvalidCustomToken) << c.name;
    EXPECT_FALSE(auth->currentUser()) << c.name;
  }

  // Expires 600 seconds ahead. The same token is used for both sign-ins below, so unlike a phone
  // code it is not spent by the first.
  auto token = customToken(Dictionary{{"uid", "server-user-7"}, {"exp", 1'700'000'600}, {"claims", Dictionary{{"role", "admin"}}}});
  auto first = signIn([&](auto done) { auth->signInWithCustomToken(token, done); });
  ASSERT_FALSE(first.error) << first.error->description;
  EXPECT_TRUE(first.result->additionalUserInfo.isNewUser);
  // The uid comes from the token as it is; none is generated.
  EXPECT_EQ(auth->currentUser()->uid(), "server-user-7");
  auto result = tokenResult();
  EXPECT_EQ(result->signInProvider, "custom");
  // Custom claims end up at the top level of the ID token, beside the standard ones.
  EXPECT_EQ(result->claims["role"], Value("admin"));
  signOut();
  auto second = signIn([&](auto done) { auth->signInWithCustomToken(token, done); });
  EXPECT_FALSE(second.result->additionalUserInfo.isNewUser);
}

TEST_F(AuthSignIn, OutsideProvidersSignInWithTheOutcomesTestsGive) {
  // An outcome holds either an account or an error and is found by provider and token. The ID
  // token is the key for this one; the access token passed below plays no part in it.
  auth->setProviderOutcome("vevuzo.com", "vevuzo-id-token", {VOVProviderAccount{"v-1", "Vee@Example.com", "Vee", "https://p/v.png"}, {}});
  auth->setProviderOutcome("facebook.com", "refused-token", {{}, VOVAuthError(kVOVAuthErrorInvalidCredential, "Token revoked")});

  auto vevuzo = signInWith(VOVVevuzoAuthProvider::credentialWithIDToken("vevuzo-id-token", "access"));
  ASSERT_FALSE(vevuzo.error) << vevuzo.error->description;
  auto user = auth->currentUser();
  EXPECT_EQ(user->email(), "vee@example.com");
  // An address vouched for by the provider counts as verified from the start, whereas one typed in
  // at sign-up does not.
  EXPECT_TRUE(user->isEmailVerified());
  EXPECT_EQ(user->displayName(), "Vee");
  EXPECT_EQ(user->photoURL(), "https://p/v.png");
  ASSERT_EQ(user->providerData().size(), 1u);
  EXPECT_EQ(user->providerData()[0].providerID, "vevuzo.com");
  EXPECT_EQ(user->providerData()[0].uid, "v-1");
  EXPECT_EQ(tokenResult()->signInProvider, "vevuzo.com");
  signOut();

  struct Case {
    const char* name;
    std::shared_ptr<VOVAuthCredential> credential;
    std::int64_t code;
    const char* text;
  };
  // The token carries the SHA-256 of the nonce while the credential brings the raw text, so the
  // service has to hash the one to compare it with the other. No outcome is registered for
  // apple.com: the account comes from the token, whose "sub" turns up as the provider uid at the
  // end.
  const auto apple = auth::base64UrlEncode("{}") + "." +
                     auth::base64UrlEncode(platform::json::write(Value(Dictionary{
                                               {"sub", "apple-1"}, {"nonce", auth::sha256Hex("raw-nonce")}}))
                                               .valueOr("")) +
                     ".sig";
  // The credentials are all made while the table is built, before any row runs. The only success
  // stands last, so the final check sees its user, and the refused rows are not affected by it.
  const Case cases[] = {
      {"refused token", VOVFacebookAuthProvider::credentialWithAccessToken("refused-token"), kVOVAuthErrorInvalidCredential,
       "Token revoked"},
      {"unknown token", VOVFacebookAuthProvider::credentialWithAccessToken("who-knows"), kVOVAuthErrorInvalidCredential, nullptr},
      {"apple with a wrong nonce", VOVOAuthProvider::credentialWithProviderID("apple.com", apple, "other-nonce"),
       kVOVAuthErrorInvalidCredential, nullptr},
      {"no credential", nullptr, kVOVAuthErrorInvalidCredential, nullptr},
      {"same e-mail as another account",
       [&] {
         // This lambda runs at once and registers its outcome along the way. The address equals
         // Vee's apart from capitals, so signing in through another provider must be refused and
         // not quietly merged into her account.
         auth->setProviderOutcome("microsoft.com", "ms", {VOVProviderAccount{"m-1", "vee@example.com", {}, {}}, {}});
         return VOVOAuthProvider::credentialWithProviderID("microsoft.com", "ms", "");
       }(),
       kVOVAuthErrorAccountExistsWithDifferentCredential, nullptr},
      {"apple with its nonce", VOVOAuthProvider::credentialWithProviderID("apple.com", apple, "raw-nonce"), 0, nullptr},
  };
  for (const auto& c : cases) {
    auto outcome = signInWith(c.credential);
    EXPECT_EQ(outcome.code(), c.code) << c.name;
    // Only the row with a registered error has a text to compare, so the error is read just where
    // one is certain to exist.
    if (c.text) {
      EXPECT_EQ(outcome.error->description, c.text);
    }
  }
  EXPECT_EQ(auth->currentUser()->providerData()[0].uid, "apple-1");
}

TEST_F(AuthSignIn, ASignInPageYieldsACredentialOnlyWhenATestGaveItsOutcome) {
  auto provider = VOVOAuthProvider::providerWithProviderID("microsoft.com", auth);
  provider->setCustomParameters({{"prompt", "consent"}, {"locale", "fr"}});
  std::shared_ptr<VOVAuthCredential> credential;
  std::optional<VOVAuthError> error;
  // Each run overwrites both captured values and waits for the callback, so the checks after it
  // see the latest answer only.
  auto run = [&] {
    provider->getCredentialWithUIDelegate([&](auto c, auto e) {
      credential = c;
      error = e;
    });
    executor->runUntilIdle();
  };
  // With no outcome registered the request still gets an answer, as if the page had been
  // cancelled, and does not hang.
  run();
  EXPECT_FALSE(credential);
  EXPECT_EQ(codeOf(error), kVOVAuthErrorWebContextCancelled);

  auth->setSignInPageOutcome("microsoft.com", {{}, VOVAuthError(kVOVAuthErrorWebContextCancelled, "The user cancelled")});
  run();
  // The error code is the same as without an outcome, so only the text proves that the registered
  // error was used.
  EXPECT_EQ(error->description, "The user cancelled");

  auth->setSignInPageOutcome("microsoft.com", {VOVProviderAccount{"ms-9", "ms@example.com", "Em", {}}, {}});
  provider->setScopes({"mail.read"});
  run();
  ASSERT_TRUE(credential);
  EXPECT_FALSE(error);
  // The credential carries the account from the page: no outcome for a token was registered, yet
  // it signs in.
  auto signedIn = signInWith(credential);
  ASSERT_FALSE(signedIn.error);
  EXPECT_EQ(auth->currentUser()->providerData()[0].providerID, "microsoft.com");

  auto requests = auth->signInPageRequests();
  // Cancelled runs are recorded too. Request 0 was made before the scopes were set and request 2
  // after, so each entry keeps the settings of its own run.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Value(requests[0].customParameters), Value(Dictionary{{"locale", "fr"}, {"prompt", "consent"}}));
  EXPECT_TRUE(requests[0].scopes.empty());
  EXPECT_EQ(requests[2].scopes, std::vector<std::string>{"mail.read"});
}

TEST_F(AuthSignIn, InjectedFailuresAnswerOnceAndChangeNothing) {
  ASSERT_FALSE(signUp("ada@example.com").error);
  // A failure is filed under the name of the operation and used up by the next call to it, which
  // is why the sign-out at the end succeeds.
  auth->injectFailure("signOut", VOVAuthError(kVOVAuthErrorInternal, "keychain locked"));
  platform::Error error;
  // Sign-out answers directly, with a result and an optional error to fill in, so the executor
  // need not run. A failed one must leave the user signed in.
  EXPECT_FALSE(auth->signOut(&error));
  EXPECT_EQ(error.description, "keychain locked");
  EXPECT_TRUE(auth->currentUser());

  auth->injectFailure("getIDToken", VOVAuthError(kVOVAuthErrorInternal, "offline"));
  std::optional<VOVAuthError> tokenError;
  auth->currentUser()->getIDTokenWithCompletion([&](auto token, auto e) {
    EXPECT_FALSE(token);
    tokenError = e;
  });
  executor->runUntilIdle();
  EXPECT_EQ(codeOf(tokenError), kVOVAuthErrorInternal);
  // The same request again, now without the injected failure, must give a token: the error has not
  // damaged the session.
  EXPECT_TRUE(token());
  EXPECT_TRUE(auth->signOut());
}

TEST_F(AuthSignIn, TheDefaultServiceLivesInTheCurrentSandboxUntilReplaced) {
  EXPECT_EQ(VOVAuth::defaultDatabasePath(sandbox.sandbox()),
            sandbox.path() / "Library" / "Application Support" / "Zidediri" / "Auth.sqlite");
  // The default service is shared by the whole process. It is cleared again at the end so that
  // later tests do not find this fixture's service there.
  VOVAuth::setAuth(auth);
  EXPECT_EQ(VOVAuth::auth(), auth);
  EXPECT_EQ(VOVPhoneAuthProvider::provider() != nullptr, true);
  VOVAuth::setAuth(nullptr);
}

}  // namespace
}  // namespace services::testing

namespace services::testing {
namespace {

// The group declared further up can be used here because all unnamed namespaces within one source
// belong together.
TEST_F(AuthSignIn, AnUnreadableDatabaseFailsEveryCallAndIsLeftAsItWas) {
  // Lets go of the service before its database is swapped, so the file is not replaced under an
  // open connection.
  auth.reset();
  const auto path = sandbox.path() / "auth.sqlite";
  std::filesystem::remove(path);
  { std::ofstream(path, std::ios::binary) << std::string(4096, '\x5a'); }
  // Opening must not throw or abort on content that is no SQLite database. The service object
  // exists but reports itself unavailable, and each later call has to answer with an error or an
  // empty result.
  open();
  EXPECT_FALSE(auth->isAvailable());
  EXPECT_FALSE(auth->currentUser());
  EXPECT_EQ(signUp("ada@example.com").code(), kVOVAuthErrorInternal);
  EXPECT_EQ(signIn([&](auto done) { auth->signInAnonymouslyWithCompletion(done); }).code(), kVOVAuthErrorInternal);
  platform::Error error;
  // Sign-out fails here too, although nobody is signed in; with a working database the same call
  // succeeds.
  EXPECT_FALSE(auth->signOut(&error));
  EXPECT_TRUE(auth->outbox().empty());
  // The bytes are compared after all the failed calls, so neither opening nor any of them may have
  // recreated or overwritten the file. Whatever was in it can still be recovered.
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string(4096, '\x5a'));
}

}  // namespace
}  // namespace services::testing
