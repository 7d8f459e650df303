// Tokens from outside the service and tokens read back from its database:
// custom tokens count only with the application's signature, issuer,
// audience and lifetime; a stored session counts only with our signature.

#include <filesystem>
#include <fstream>

#include "platform/foundation/Json.h"
#include "platform/services/VOVOptions.h"
#include "platform/services/auth/tests/support/AuthFixture.h"
#include "platform/testing/LogCapture.h"

namespace services::testing {
namespace {

using platform::Dictionary;
using platform::Value;

// A value that cannot be written gives an empty string, so callers have no error to handle.
std::string json(const Value& value) { return platform::json::write(value).valueOr(""); }
// One segment of a hand-made token, header or payload. Joining segments by hand lets a test pair a
// header and claims with a signature that does not belong to them.
std::string part(const Value& value) { return auth::base64UrlEncode(json(value)); }

// The refusals expected in these tests share this domain and code, so the text between the quotes
// is what tells one reason from another.
std::string refusal(const std::string& text) {
  return "Error Domain=VOVAuthErrorDomain Code=17006 \"" + text + "\"";
}

class AuthTokens : public AuthFixture {
 protected:
  // The lambda reads `auth` when it is called, so this also works after a test has put another
  // service in place of the fixture's.
  SignIn customSignIn(const std::string& token) {
    return signIn([&](auto done) { auth->signInWithCustomToken(token, done); });
  }
};

// The uid in the token belongs to a real user, so a service that read the payload without checking
// the signature would find someone to sign in.
TEST_F(AuthTokens, AnUnsignedTokenNamingAPasswordUserDoesNotSignItIn) {
  ASSERT_FALSE(signUp("ada@example.com").error);
  // Taken before signing out, because there is no current user to ask afterwards.
  auto uid = auth->currentUser()->uid();
  signOut();

  // The last dot ends the payload and leaves an empty signature. The token thus still has three
  // segments and must be refused for its signature, not its format.
  const std::string forged = part(Dictionary{{"alg", "none"}}) + "." + part(Dictionary{{"uid", uid}}) + ".";
  auto outcome = customSignIn(forged);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->fullDescription(), refusal("The custom token's signature is invalid."));
  EXPECT_FALSE(outcome.result);
  EXPECT_FALSE(auth->currentUser());
  // A refusal must leave nothing in the file either, or the next start would find a session to
  // restore.
  EXPECT_TRUE(readDatabase("SELECT uid FROM session").empty());
  // The user is as it was: no custom claims were written, the password
  // still signs it in with its own provider.
  EXPECT_EQ(readDatabase("SELECT uid, custom_claims FROM users"), (std::vector<std::vector<std::string>>{{uid, "NULL"}}));
  ASSERT_FALSE(signInEmail("ada@example.com").error);
  EXPECT_EQ(tokenResult()->signInProvider, "password");
}

// Besides the reasons, the cases pin the order of the checks: length, format, signature, claims. A
// megabyte of dots is too long before it is malformed; a payload that is a list is malformed
// although its signature is wrong too; claims without an issuer, under a signature made for
// others, fail for the signature. Moving a check changes which text such a token gets.
TEST_F(AuthTokens, CustomTokensAreRefusedUnlessSignedIssuedAndLiveForUs) {
  ASSERT_FALSE(signUp("ada@example.com").error);
  auto uid = auth->currentUser()->uid();
  signOut();
  const auto now = static_cast<std::int64_t>(clock->now());
  // Longer than the 32 bytes the service asks of a key, so a refusal comes from the key's content
  // and not from its length.
  const auto wrongKey = bytes("another application's key, also 40 bytes");
  // Good for 600 seconds from now. The fixture's service is opened without a project or issuer,
  // and "local" is what it then expects in both claims.
  const Dictionary valid{{"uid", uid}, {"iss", "local"}, {"aud", "local"}, {"iat", now}, {"exp", now + 600}};
  // Signs whatever header it is given, as a forger holding the key would.
  auto withHeader = [&](const Dictionary& header, const Dictionary& claims, const platform::Data& key) {
    return auth::signToken(claims, key, header);
  };
  // Cut from the last dot onwards, so the piece starts with that dot and is appended without
  // another one. It fits only the header and claims it was made from.
  const std::string signature = customToken(valid).substr(customToken(valid).rfind('.'));
  struct Case {
    const char* name;
    std::string token;
    std::string text;
  };
  const std::string bad = "The custom token format is incorrect.";
  const std::string unsigned_ = "The custom token's signature is invalid.";
  // Some values sit right at a limit: exp equal to now already counts as expired, and iat now with
  // exp now + 3601 is one second over the hour. With exp now - 1 the token is past its end as
  // well, yet the text about expiring before issue is expected, so that check comes before the
  // expiry check. Twenty base64url characters decode to 15 whole bytes, so the truncated payload
  // fails as JSON and not as base64url.
  const Case cases[] = {
      {"alg none, full claims, no signature", part(Dictionary{{"alg", "none"}}) + "." + part(valid) + ".", unsigned_},
      {"alg none, full claims, our signature", part(Dictionary{{"alg", "none"}}) + "." + part(valid) + signature,
       unsigned_},
      {"no alg", withHeader(Dictionary{{"typ", "JWT"}}, valid, customTokenKey), unsigned_},
      {"alg RS256 keyed with our key", withHeader(Dictionary{{"alg", "RS256"}}, valid, customTokenKey), unsigned_},
      {"alg in lower case", withHeader(Dictionary{{"alg", "hs256"}}, valid, customTokenKey), unsigned_},
      {"alg HS256 without typ", withHeader(Dictionary{{"alg", "HS256"}}, valid, wrongKey), unsigned_},
      {"wrong key", customToken(valid, wrongKey), unsigned_},
      {"signature of other claims", part(Dictionary{{"alg", "HS256"}}) + "." + part(Dictionary{{"uid", uid}}) + signature,
       unsigned_},
      {"signature cut short", customToken(valid).substr(0, customToken(valid).size() - 4), unsigned_},
      {"signature not base64url", customToken(valid) + "*", unsigned_},
      {"wrong issuer", customToken({{"uid", uid}, {"iss", "someone-else"}}), "The custom token was not issued by this application's issuer."},
      {"empty claims, empty signature", part(Dictionary{{"alg", "HS256"}}) + "." + part(Dictionary{}) + ".", unsigned_},
      {"issuer missing", customToken({{"uid", uid}, {"iss", Value()}}), "The custom token was not issued by this application's issuer."},
      {"wrong audience", customToken({{"uid", uid}, {"aud", "other-project"}}), "The custom token is meant for another project."},
      {"audience as a list", customToken({{"uid", uid}, {"aud", platform::Array{"local"}}}), "The custom token is meant for another project."},
      {"expired", customToken({{"uid", uid}, {"iat", now - 600}, {"exp", now}}), "The custom token has expired."},
      {"not yet valid (iat)", customToken({{"uid", uid}, {"iat", now + 120}, {"exp", now + 700}}), "The custom token is not valid yet."},
      {"not yet valid (nbf)", customToken({{"uid", uid}, {"nbf", now + 120}}), "The custom token is not valid yet."},
      {"nbf not a number", customToken({{"uid", uid}, {"nbf", "soon"}}),
       "The custom token does not say when it was issued and when it expires."},
      {"no exp", customToken({{"uid", uid}, {"exp", Value()}}), "The custom token does not say when it was issued and when it expires."},
      {"iat as text", customToken({{"uid", uid}, {"iat", "now"}}), "The custom token does not say when it was issued and when it expires."},
      {"lifetime over an hour", customToken({{"uid", uid}, {"exp", now + 3601}}), "The custom token's lifetime is longer than an hour."},
      {"expires before issued", customToken({{"uid", uid}, {"iat", now}, {"exp", now - 1}}), "The custom token expires before it was issued."},
      {"empty", "", bad},
      {"two segments", part(Dictionary{{"alg", "HS256"}}) + "." + part(valid), bad},
      {"four segments", customToken(valid) + ".x", bad},
      {"header not base64url", "!!." + part(valid) + signature, bad},
      {"header not JSON", auth::base64UrlEncode("alg=HS256") + "." + part(valid) + signature, bad},
      {"payload a list", part(Dictionary{{"alg", "HS256"}}) + "." + auth::base64UrlEncode("[1]") + signature, bad},
      {"payload truncated", part(Dictionary{{"alg", "HS256"}}) + "." + part(valid).substr(0, 20) + signature, bad},
      {"oversized", customToken({{"uid", uid}, {"claims", Dictionary{{"blob", std::string(9000, 'x')}}}}),
       "The custom token is too long."},
      {"oversized garbage", std::string(1 << 20, '.'), "The custom token is too long."},
  };
  // One service takes the cases in turn. As no case may sign anyone in, each starts signed out
  // like the first.
  for (const auto& c : cases) {
    auto outcome = customSignIn(c.token);
    // An ASSERT, because the next line dereferences the error.
    ASSERT_TRUE(outcome.error) << c.name;
    EXPECT_EQ(outcome.error->fullDescription(), refusal(c.text)) << c.name;
    EXPECT_FALSE(outcome.result) << c.name;
    EXPECT_FALSE(auth->currentUser()) << c.name;
  }
  EXPECT_TRUE(readDatabase("SELECT uid FROM session").empty());
  // A single row with null claims shows that no refused token added a user or stored its claims.
  EXPECT_EQ(readDatabase("SELECT uid, custom_claims FROM users"), (std::vector<std::vector<std::string>>{{uid, "NULL"}}));

  // The same claims, signed right, do sign the user in; a clock of the
  // token's maker a little ahead of ours is allowed for.
  auto signedIn = customSignIn(customToken({{"uid", uid}, {"iat", now + 30}, {"nbf", now + 30}, {"exp", now + 3630}}));
  // iat and nbf at now + 30 pass where now + 120 was refused above, so the allowance lies between
  // the two. From now + 30 to now + 3630 is 3600 seconds, exactly the hour that 3601 exceeded.
  ASSERT_FALSE(signedIn.error) << signedIn.error->description;
  EXPECT_EQ(auth->currentUser()->uid(), uid);
  EXPECT_EQ(signedIn.result->additionalUserInfo.providerID, "custom");
  // The uid is that of the user who signed up with a password, so the token signs that user in
  // instead of making another.
  EXPECT_FALSE(signedIn.result->additionalUserInfo.isNewUser);
  signOut();
  // A header without "typ" is fine as long as it names HS256.
  auto bare = customSignIn(withHeader(Dictionary{{"alg", "HS256"}}, valid, customTokenKey));
  // This also shows that the table's HS256 case without "typ" is refused for its key and not for
  // its header.
  ASSERT_FALSE(bare.error) << bare.error->description;
  EXPECT_EQ(auth->currentUser()->uid(), uid);
}

// With a project and an issuer configured, a token must name the issuer in iss and the project in
// aud. The "local" that the fixture's service accepts for both no longer counts.
TEST_F(AuthTokens, TheIssuerAndAudienceFollowTheProjectAndTheConfiguredIssuer) {
  VOVAuth::Options options;
  // A file of its own. readDatabase and writeDatabase keep using auth.sqlite, so they would say
  // nothing about this service.
  options.databasePath = sandbox.path() / "other.sqlite";
  options.clock = clock;
  options.executor = executor;
  options.projectID = "ruvado-demo";
  options.customTokenKey = customTokenKey;
  options.customTokenIssuer = "https://server.example.com";
  // The sign-in helpers work on `auth`, so this assignment is what points them at the new service.
  auth = VOVAuth::create(options);
  const auto now = static_cast<std::int64_t>(clock->now());
  struct Case {
    const char* iss;
    const char* aud;
    std::string text;  // empty: signs in
  } cases[] = {
      {"local", "local", "The custom token was not issued by this application's issuer."},
      {"ruvado-demo", "ruvado-demo", "The custom token was not issued by this application's issuer."},
      {"https://server.example.com", "local", "The custom token is meant for another project."},
      {"https://server.example.com", "ruvado-demo", ""},
  };
  // The first row has both claims wrong and expects the issuer's text, so the issuer is judged
  // before the audience. The second shows that the project ID does not pass as issuer once another
  // is configured. The row that signs in stands last, because its user stays signed in.
  for (const auto& c : cases) {
    auto outcome = customSignIn(
        customToken({{"uid", "server-user"}, {"iss", c.iss}, {"aud", c.aud}, {"iat", now}, {"exp", now + 60}}));
    if (c.text.empty()) {
      EXPECT_FALSE(outcome.error) << c.iss << " " << c.aud;
      // This database is new, so a valid token is enough to sign in a uid that never signed up.
      EXPECT_EQ(auth->currentUser()->uid(), "server-user");
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->fullDescription(), refusal(c.text)) << c.iss << " " << c.aud;
    }
  }
}

// An empty or short key must switch custom tokens off, not serve as a key: anyone can sign with an
// empty one. Since the tokens are signed with the service's own key, a service that merely
// compared signatures would accept them.
TEST_F(AuthTokens, WithoutAKeyOrWithAShortOneEveryCustomTokenIsRefused) {
  struct Case {
    const char* name;
    platform::Data key;
    // Having no key passes silently, while a key that is there but too short, 31 bytes where 32
    // are needed, is reported.
    bool logged;
  } cases[] = {
      {"no key", {}, false},
      {"31 bytes", bytes(std::string(31, 'k')), true},
  };
  for (const auto& c : cases) {
    // Begun before open(), because the message about the key is written while the service is being
    // created.
    platform::testing::LogCapture log;
    // The old service is released before another is opened on the same database file.
    auth.reset();
    // Set before open(), which passes the key on in the options.
    customTokenKey = c.key;
    open();
    EXPECT_EQ(log.contains("VOVAuth: the custom-token key is shorter than 32 bytes; custom tokens are refused"), c.logged)
        << c.name;
    // Signed with the very key the service was given.
    auto outcome = customSignIn(customToken({{"uid", "u1"}}, c.key));
    ASSERT_TRUE(outcome.error) << c.name;
    EXPECT_EQ(outcome.error->fullDescription(),
              refusal("Custom tokens are not accepted: no custom-token key is configured."))
        << c.name;
    EXPECT_FALSE(auth->currentUser()) << c.name;
  }
}

TEST_F(AuthTokens, TheDefaultServiceTakesItsKeyFromTheDataFolderElseTheServicePlist) {
  platform::Data plistData = bytes("a key given as data in the plist, 40 b..");
  auto app = VOVOptions::fromDictionary(Dictionary{{"PROJECT_ID", "ruvado-demo"},
                                                   {"AUTH_CUSTOM_TOKEN_KEY", "a key given as a string, 33 bytes"},
                                                   {"AUTH_CUSTOM_TOKEN_ISSUER", "https://server.example.com"}});
  auto dataApp = VOVOptions::fromDictionary(Dictionary{{"AUTH_CUSTOM_TOKEN_KEY", Value(plistData)}});

  // Without a plist or a key file the project is "local" and the key empty, and an empty key means
  // that custom tokens are refused.
  auto none = VOVAuth::defaultOptions(sandbox.sandbox(), nullptr);
  EXPECT_EQ(none.projectID, "local");
  EXPECT_TRUE(none.customTokenKey.empty());
  EXPECT_EQ(none.customTokenIssuer, "");

  auto fromString = VOVAuth::defaultOptions(sandbox.sandbox(), &app);
  EXPECT_EQ(fromString.projectID, "ruvado-demo");
  EXPECT_EQ(fromString.customTokenKey, bytes("a key given as a string, 33 bytes"));
  EXPECT_EQ(fromString.customTokenIssuer, "https://server.example.com");
  // A key given as data must come through byte for byte, just as the one given as a string does.
  EXPECT_EQ(VOVAuth::defaultOptions(sandbox.sandbox(), &dataApp).customTokenKey, plistData);

  // The file in the data folder wins over the plist; one line end after
  // the key, as an editor leaves it, is not part of it.
  auto path = VOVAuth::customTokenKeyPath(sandbox.sandbox());
  EXPECT_EQ(path, sandbox.sandbox().applicationSupport() / "Zidediri" / "AuthCustomTokenKey");
  // An ofstream does not create missing folders; without this the write below would fail silently.
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary and closes at the end of the statement, so the key is in the file
  // before defaultOptions reads it. Both bytes of "\r\n" have to go for the comparison to hold.
  std::ofstream(path, std::ios::binary) << "the key kept in the data folder, 38 b\r\n";
  auto fromFile = VOVAuth::defaultOptions(sandbox.sandbox(), &app);
  EXPECT_EQ(fromFile.customTokenKey, bytes("the key kept in the data folder, 38 b"));
  // The file replaces the key alone; issuer and project still come from the plist.
  EXPECT_EQ(fromFile.customTokenIssuer, "https://server.example.com");
  EXPECT_EQ(fromFile.projectID, "ruvado-demo");

  // An empty file leaves the plist's key; one that cannot be read gives no
  // key at all rather than another one, and says so.
  std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
  EXPECT_EQ(VOVAuth::defaultOptions(sandbox.sandbox(), &app).customTokenKey, bytes("a key given as a string, 33 bytes"));
  std::filesystem::remove(path);
  // A folder in the file's place exists but cannot be read as a file, whatever rights the test
  // runs with.
  std::filesystem::create_directory(path);
  platform::testing::LogCapture log;
  EXPECT_TRUE(VOVAuth::defaultOptions(sandbox.sandbox(), &app).customTokenKey.empty());
  // The text after the colon is left open; the match covers the fixed beginning only.
  EXPECT_EQ(log.count("VOVAuth: the custom-token key cannot be read: "), 1u) << ::testing::PrintToString(log.lines());
}

// ---- the session read back at start

class AuthRestore : public AuthFixture {
 protected:
  std::string uid;
  // Hides the fixture's method of the same name, which is why that one is called as
  // AuthFixture::token().
  std::string token;
  // Leaves a database holding two users and ada's session, with no service open on it, so that a
  // test can edit the file and then start the service itself.
  void SetUp() override {
    ASSERT_FALSE(signUp("bob@example.com").error);
    bob = auth->currentUser()->uid();
    signOut();
    ASSERT_FALSE(signUp("ada@example.com").error);
    uid = auth->currentUser()->uid();
    token = *this->AuthFixture::token();
    // Work still queued is run before the service goes away, as in reopen().
    executor->runUntilIdle();
    auth.reset();
  }
  // A second real user, so that a session pointing at this uid is not refused merely because
  // nobody has it.
  std::string bob;
};

// The token with its payload changed and its signature kept.
std::string withPayload(const std::string& token, const Dictionary& payload) {
  // For "h.p.s" the dots are at 1 and 3: the result is "h", a dot, the new payload and ".s".
  auto first = token.find('.');
  auto last = token.rfind('.');
  return token.substr(0, first) + "." + part(payload) + token.substr(last);
}

TEST_F(AuthRestore, AStoredSessionIsRestoredOnlyWhenItsTokenVerifies) {
  // Read without a key, so this takes the claims as they stand and says nothing about the
  // signature.
  auto claims = *auth::tokenClaims(token);
  // Works on a copy, so `claims` stays as issued for the other cases and for the comparison at the
  // end.
  auto changed = [&](const char* key, const Value& value) {
    auto c = claims;
    c[key] = value;
    return c;
  };
  // Both claims that name the user are changed, and the case changes the row's uid too. Token and
  // row then agree, and the signature alone gives the change away.
  Dictionary asBob = changed("sub", bob);
  asBob["user_id"] = bob;
  struct Case {
    const char* name;
    std::string sql;
    std::vector<std::string> parameters;
  };
  // Three kinds of change. First the token itself is altered or replaced; then the token is
  // genuine but a column beside it disagrees with its claims; last, token and row are untouched
  // but the signing key in `meta` is another one. All must end the same way. The 86400 seconds
  // added to a lifetime are one day.
  const Case cases[] = {
      {"payload changed, old signature", "UPDATE session SET id_token = ?",
       {withPayload(token, changed("email_verified", true))}},
      {"claims of another user, old signature", "UPDATE session SET id_token = ?, uid = ?", {withPayload(token, asBob), bob}},
      {"longer life, old signature", "UPDATE session SET id_token = ?",
       {withPayload(token, changed("exp", claims.at("exp").integerValue() + 86400))}},
      {"signed with another key", "UPDATE session SET id_token = ?",
       {auth::signToken(claims, bytes("not the service's key"))}},
      {"unsigned", "UPDATE session SET id_token = ?",
       {part(Dictionary{{"alg", "none"}}) + "." + part(claims) + "."}},
      {"not a token", "UPDATE session SET id_token = ?", {"garbage"}},
      {"row names another user", "UPDATE session SET uid = ?", {bob}},
      {"row names another provider", "UPDATE session SET sign_in_provider = 'custom'", {}},
      {"row says it lives longer", "UPDATE session SET expires_at = expires_at + 86400", {}},
      {"row claims a second factor", "UPDATE session SET second_factor = 'phone'", {}},
      {"row claims a later sign-in", "UPDATE session SET auth_time = auth_time + 100", {}},
      {"the service's key replaced", "UPDATE meta SET value = randomblob(32) WHERE key = 'token_key'", {}},
  };
  const std::string stored = readDatabase("SELECT uid, id_token FROM session")[0][1];
  ASSERT_EQ(stored, token);
  // The columns are in the order of the placeholders in putBack. second_factor is left out because
  // readDatabase gives null as the text "NULL", which would be written back as a string.
  const auto session = readDatabase("SELECT uid, id_token, expires_at, auth_time, sign_in_provider FROM session")[0];
  // The key is a blob, and writeDatabase binds text that ends at the first zero byte. As hex it
  // can stand in the statement itself: the bytes 01 AB become X'01AB'.
  const auto key = "X'" + readDatabase("SELECT hex(value) FROM meta WHERE key = 'token_key'")[0][0] + "'";
  // The session and the key as the service left them.
  auto putBack = [&] {
    // OR REPLACE serves both states the row can be in: still there, or deleted by a service that
    // refused it.
    writeDatabase(
        "INSERT OR REPLACE INTO session (slot, uid, id_token, expires_at, auth_time, sign_in_provider, second_factor)"
        " VALUES (1, ?, ?, ?, ?, ?, NULL)",
        session);
    writeDatabase("UPDATE meta SET value = " + key + " WHERE key = 'token_key'");
  };
  for (const auto& c : cases) {
    // Each case starts from the genuine row and key, so the one change made next is the sole
    // reason for the refusal.
    putBack();
    writeDatabase(c.sql, c.parameters);
    platform::testing::LogCapture log;
    open();
    EXPECT_FALSE(auth->currentUser()) << c.name;
    EXPECT_EQ(log.count("VOVAuth: the stored session's ID token does not verify; signed out"), 1u) << c.name;
    // Read before the executor runs, so the row must be gone by the time open() returns.
    EXPECT_TRUE(readDatabase("SELECT uid FROM session").empty()) << c.name << ": the refused session stays gone";
    // The service is closed again before the next round writes to its file from outside.
    executor->runUntilIdle();
    auth.reset();
  }

  // Untouched, the session comes back with the token it had.
  putBack();
  // The last case replaced the key, so the restore just above had to bring that back as well.
  // Success here also shows that the refusals came from the changes and not from writing the row
  // from outside.
  platform::testing::LogCapture log;
  open();
  ASSERT_TRUE(auth->currentUser());
  EXPECT_EQ(auth->currentUser()->uid(), uid);
  // The very same string, so restoring a session does not issue a new token.
  EXPECT_EQ(this->AuthFixture::token(), token);
  EXPECT_EQ(tokenResult()->claims, claims);
  EXPECT_FALSE(log.contains("does not verify"));
}

}  // namespace
}  // namespace services::testing
