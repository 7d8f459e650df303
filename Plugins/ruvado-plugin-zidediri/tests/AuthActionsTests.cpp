// The auth actions as the page receives their answers: credentials kept
// under ids, sign-in and sign-out, the signed-in user's data and changes,
// phone verification and second factors, on the local auth service.

#include "Plugins/ruvado-plugin-zidediri/tests/support/ZidediriTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/services/auth/AuthCrypto.h"
#include "platform/services/auth/VOVUser.h"
#include "platform/services/signin/ASAuthorizationController.h"
#include "platform/services/signin/VSISignIn.h"

using namespace zidediri_test;

namespace {

using Answer = PageAnswer;

// The object registry and the sign-in service are reached through statics, so they outlive a test.
// Both are reset before and after each test, so that neither kept credentials nor a prepared
// outcome can reach the next one.
class AuthActionsTest : public ZidediriTest {
 protected:
  // The resets come before start(), so the plugin starts with a new registry and a sign-in service
  // that holds nothing from an earlier test.
  void SetUp() override {
    ZidediriTest::SetUp();
    ZidediriPlugin::setObjectRegistryForTesting(nullptr);
    services::VSISignIn::sharedInstance().resetForTesting();
    start();
  }
  void TearDown() override {
    ZidediriPlugin::setObjectRegistryForTesting(nullptr);
    services::VSISignIn::sharedInstance().resetForTesting();
    ZidediriTest::TearDown();
  }

  static Answer parse(const std::string& script, const std::string& id) { return parsePageAnswer(script, id); }
  static std::string text(const Value& v) { return jsonText(v); }

  // Leaves the new user signed in. A failed ASSERT in here returns from this helper alone: the
  // calling test is marked failed but runs on, so later failures in it may be mere consequences.
  void signUp(const std::string& email = "ada@example.com", const std::string& password = "secret-1") {
    auto a = ask("createUserWithEmailAndPassword", {email, password});
    ASSERT_EQ(a.status, 1) << a.script;
    ASSERT_EQ(a.message, Value(true));
  }
};

// Compared in full with the answers, so it has to match the plugin's text to the letter, as do the
// other message texts in the tables below.
const std::string kNoUser = "No user is currently signed";

// A credential object can name a stored credential by id or carry the two phone keys. The refused
// forms come first and one accepted form comes last, and it alone signs the user in.
TEST_F(AuthActionsTest, CredentialObjectsAreReadAsTheyAreSent) {
  signUp();
  // Creating the account signed the user in. Without this sign-out the check below, that the
  // credential step signs nobody in, would fail.
  ASSERT_EQ(ask("signOutUser").status, 1);
  auto stored = ask("authenticateUserWithEmailAndPassword", {"ada@example.com", "secret-1"});
  ASSERT_EQ(stored.status, 1) << stored.script;
  ASSERT_TRUE(stored.message.isDictionary());
  EXPECT_EQ(*stored.message.find("instantVerification"), Value("true"));
  // Copied out of the answer because the rows below build on it: one avoids this number, one adds
  // a half to it and the last uses it as it is.
  const Value id = *stored.message.find("id");
  ASSERT_TRUE(id.isNumber());
  EXPECT_GE(id.doubleValue(), 0);
  EXPECT_LT(id.doubleValue(), 100000);
  EXPECT_FALSE(ZidediriPlugin::isSignedIn()) << "a credential step signs nobody in";

  // Holds a closing quote and parenthesis, a comment mark, a double quote and a backslash. The
  // refusal has to repeat it unchanged.
  const std::string hostile = "'); pwned = true; //\"\\";
  const std::string longText =
      "credential object must either specify the id key of an existing native auth credential or the "
      "verificationId/code keys must be specified for a phone number authentication";
  // The id is drawn at run time, so the unknown id is chosen to differ from it: for a stored 5 the
  // row sends 6, for any other number it sends 5. The row with a half added, such as 12.5 for a
  // stored 12, shows that a fraction is refused and not cut down to the stored id.
  struct Row {
    platform::Array arguments;
    int status;
    Value message;
  } rows[] = {
      {{}, 9, Value("credential object must be passed as first and only argument")},
      {{Value()}, 9, Value("credential object must be passed as first and only argument")},
      {{Dictionary{{"id", 5 == id.intValue() ? 6 : 5}}}, 9,
       Value("no native auth credential exists for specified id '" + std::to_string(5 == id.intValue() ? 6 : 5) + "'")},
      {{Dictionary{{"id", hostile}}}, 9, Value("no native auth credential exists for specified id '" + hostile + "'")},
      {{Dictionary{{"id", id.doubleValue() + 0.5}}}, 9,
       Value("no native auth credential exists for specified id '" + Value(id.doubleValue() + 0.5).stringValue() + "'")},
      {{Dictionary{{"verificationId", "v"}}}, 9, Value(longText)},
      {{Dictionary{{"code", "123456"}}}, 9, Value(longText)},
      {{Dictionary{}}, 9, Value(longText)},
      // The id decides; the phone keys are not looked at.
      {{Dictionary{{"id", id}, {"verificationId", "nonsense"}, {"code", "0"}}}, 1, Value(true)},
  };
  // Row number for the failure output, since several rows share the same message and could not be
  // told apart by it.
  int n = 0;
  for (const auto& row : rows) {
    auto a = ask("signInWithCredential", row.arguments);
    EXPECT_EQ(a.status, row.status) << n << " " << a.script;
    EXPECT_EQ(a.message, row.message) << n << " " << a.script;
    ++n;
  }
  // Holds because the accepted row is the last one; the rows before it were all refused.
  EXPECT_TRUE(ZidediriPlugin::isSignedIn());
}

// The rows are one running session and their order matters: each row finds the sign-in state the
// row before it left. Moving a sign-out or the account creation changes what the later rows have
// to answer.
TEST_F(AuthActionsTest, SignInActionsAnswerTheServiceOutcome) {
  struct Row {
    const char* action;
    platform::Array arguments;
    int status;
    // Success texts are JSON, which keeps true and null apart from the strings "true" and "null".
    // A plain error text carries its own quotes here for the same reason.
    std::string message;  // JSON of the answer, or the start of an error text
  } rows[] = {
      {"signOutUser", {}, 9, "\"" + kNoUser + "\""},
      {"reauthenticateWithCredential", {Dictionary{{"id", 1}}}, 9, "\"" + kNoUser + "\""},
      // Nobody to link to: answered, not left waiting.
      {"linkUserWithCredential", {Dictionary{{"id", 1}}}, 9, "\"" + kNoUser + "\""},
      {"createUserWithEmailAndPassword", {"ada@example.com"}, 9, "\"index 1 beyond bounds [0 .. 0]\""},
      {"createUserWithEmailAndPassword", {"ada@example.com", "secret-1"}, 1, "true"},
      {"createUserWithEmailAndPassword", {"ada@example.com", "secret-2"}, 9,
       "Error Domain=VOVAuthErrorDomain Code=17002"},
      {"signOutUser", {}, 1, "null"},
      {"signInUserWithEmailAndPassword", {"ada@example.com", "wrong"}, 9, "Error Domain=VOVAuthErrorDomain Code=17004"},
      {"signInUserWithEmailAndPassword", {"ada@example.com", "secret-1"}, 1, "true"},
      {"signOutUser", {}, 1, "null"},
      {"signInUserWithCustomToken", {"not.a-token"}, 9, "Error Domain=VOVAuthErrorDomain Code=17006"},
      {"signInUserAnonymously", {}, 1, "true"},
  };
  int n = 0;
  for (const auto& row : rows) {
    // The second creation uses another password for the same address and is still refused, so the
    // address alone decides. That refusal leaves the first user signed in, which is why the
    // sign-out after it succeeds.
    auto a = ask(row.action, row.arguments);
    EXPECT_EQ(a.status, row.status) << n << " " << row.action << " " << a.script;
    const std::string got = text(a.message);
    // Service errors are compared by their start, domain and code, so the wording behind the code
    // may change. The raw string is used for this because the JSON form would begin with a quote.
    if (row.message.rfind("Error Domain", 0) == 0) {
      EXPECT_EQ(a.message.stringValue().rfind(row.message, 0), 0u) << n << " " << got;
    } else {
      EXPECT_EQ(got, row.message) << n << " " << row.action;
    }
    ++n;
  }
  // The last row signed in anonymously after the refused custom token, so the current user has to
  // be that anonymous one and not the account created earlier.
  ASSERT_TRUE(ZidediriPlugin::isSignedIn());
  EXPECT_TRUE(auth_->currentUser()->isAnonymous());
}

// The local service takes the outcome of a sign-in page in advance, by provider id. It has to be
// set before the action runs, or the flow counts as cancelled, as the gitlab.com call below shows.
TEST_F(AuthActionsTest, ProviderCredentialStepsKeepTheirCredentials) {
  services::VOVProviderOutcome microsoft;
  microsoft.account = services::VOVProviderAccount{"ms-1", std::string("grace@example.com"), std::string("Grace"), {}};
  auth_->setSignInPageOutcome(services::kVOVMicrosoftAuthProviderID, microsoft);
  auto a = ask("authenticateUserWithMicrosoft", {"fr"});
  ASSERT_EQ(a.status, 1) << a.script;
  EXPECT_EQ(*a.message.find("instantVerification"), Value("true"));
  // Kept for the sign-in further down, which happens after another credential has been stored and
  // two more calls have failed.
  const Value id = *a.message.find("id");

  services::VOVProviderOutcome other;
  // An account with nothing but its id is enough for a credential; the other fields are left empty
  // on purpose to show that.
  other.account = services::VOVProviderAccount{"gh-1", {}, {}, {}};
  auth_->setSignInPageOutcome("github.com", other);
  auto b = ask("authenticateUserWithOAuth", {"github.com", Dictionary{{"allow_signup", "false"}, {"login", "x"}},
                                             platform::Array{"read:user", "repo"}});
  ASSERT_EQ(b.status, 1) << b.script;
  EXPECT_NE(*b.message.find("id"), id) << "two credentials, two ids";

  // Requests are recorded in the order they were made, so index 0 is the Microsoft page and index
  // 1 the github.com page.
  const auto requests = auth_->signInPageRequests();
  ASSERT_EQ(requests.size(), 2u);
  // The single argument "fr" comes out as the locale parameter, and a prompt parameter is added
  // that the page did not send.
  EXPECT_EQ(text(Value(requests[0].customParameters)), R"({"locale":"fr","prompt":"consent"})");
  EXPECT_TRUE(requests[0].scopes.empty());
  // For the general OAuth action the page's parameters go through as they are, with nothing added,
  // and its array becomes the list of scopes.
  EXPECT_EQ(text(Value(requests[1].customParameters)), R"({"allow_signup":"false","login":"x"})");
  EXPECT_EQ(requests[1].scopes, (std::vector<std::string>{"read:user", "repo"}));

  // No page outcome: the flow is cancelled; parameters that are no object
  // fail before any page.
  auto cancelled = ask("authenticateUserWithOAuth", {"gitlab.com", Dictionary{}});
  EXPECT_EQ(cancelled.status, 9);
  EXPECT_EQ(cancelled.message.stringValue().rfind("Error Domain=VOVAuthErrorDomain Code=17020", 0), 0u)
      << cancelled.script;
  EXPECT_EQ(ask("authenticateUserWithOAuth", {"gitlab.com", Value()}).status, 9);
  // Two successful pages and the cancelled one make three. The call with null parameters adds
  // none, which shows that it failed before a page was asked for.
  EXPECT_EQ(auth_->signInPageRequests().size(), 3u);

  // Signs in with the first credential although a second one was stored since, so storing one does
  // not displace another. The email below proves it is the Microsoft account.
  auto signedIn = ask("signInWithCredential", {Dictionary{{"id", id}}});
  EXPECT_EQ(signedIn.status, 1) << signedIn.script;
  EXPECT_EQ(auth_->currentUser()->email(), std::optional<std::string>("grace@example.com"));

  auto facebook = ask("authenticateUserWithFacebook", {"fb-token"});
  EXPECT_EQ(facebook.status, 1);
  EXPECT_EQ(*facebook.message.find("instantVerification"), Value("true"));
}

// This action answers twice under one callback id: first a placeholder that keeps the callback
// alive, then the real outcome that releases it. Without the first answer's keep flag the page
// could drop the callback before the outcome comes.
TEST_F(AuthActionsTest, VevuzoSignInKeepsTheCallbackUntilItsOutcome) {
  services::VSIUser user;
  user.userID = "v-1";
  user.authentication = {"vevuzo-id-token", "vevuzo-access"};
  services::VOVOptions options("1:42:ios:abcdef", "42");
  options.clientID = "42-client.apps";
  // Configured before the action is called, because the client id handed to the sign-in service is
  // taken from these options; it is checked further down.
  services::VOVApp::configureWithOptions(options);
  // The outcome is a pair of user and error with one side empty. It is set before the call so that
  // it is ready when the action asks for it.
  services::VSISignIn::sharedInstance().setNextOutcome({user, std::nullopt});
  call("V1", "authenticateUserWithVevuzo");
  // The wait ends at two or more answers, or when the time is up. The exact count is asserted
  // afterwards, so both a lost answer and a surplus one already delivered are noticed.
  platform::dispatch::runUntil([&] { return answersTo("V1").size() >= 2; }, 5);
  auto mine = answersTo("V1");
  ASSERT_EQ(mine.size(), 2u) << ::testing::PrintToString(mine);
  // Status 0 with a null message and keep 1: neither success nor error, just word that the
  // callback is still needed.
  EXPECT_EQ(mine[0], callbackFor("V1", 0, "null", 1));
  auto final = parse(mine[1], "V1");
  EXPECT_EQ(final.status, 1);
  // Keep is back to 0, so this answer is the last one for the callback.
  EXPECT_EQ(final.keep, 0);
  ASSERT_TRUE(final.message.isDictionary()) << mine[1];
  EXPECT_EQ(services::VSISignIn::sharedInstance().requestedClientIDs(), std::vector<std::string>{"42-client.apps"});
  EXPECT_EQ(*final.message.find("idToken"), Value("vevuzo-id-token"));
  EXPECT_EQ(*final.message.find("instantVerification"), Value("true"));

  platform::Error cancelled{services::kVSISignInErrorDomain, services::kVSISignInErrorCanceled, "The user canceled", {}};
  // Each sign-in is given its own outcome, so the second call gets the cancellation and not the
  // user from the first.
  services::VSISignIn::sharedInstance().setNextOutcome({std::nullopt, cancelled});
  call("V2", "authenticateUserWithVevuzo");
  platform::dispatch::runUntil([&] { return answersTo("V2").size() >= 2; }, 5);
  // The refused flow has the same two-answer shape, so the error is looked for at index 1, after
  // the placeholder.
  auto refused = answersTo("V2");
  ASSERT_EQ(refused.size(), 2u);
  auto error = parse(refused[1], "V2");
  EXPECT_EQ(error.status, 9);
  EXPECT_NE(error.message.stringValue().find("The user canceled"), std::string::npos) << refused[1];
}

// Properties without a value are left out of the answer and are not sent as null, so the tests
// look for a null pointer from find(). Where a value is expected the pointer is dereferenced
// directly, which is valid only while the key is present.
TEST_F(AuthActionsTest, UserInfoDescribesTheSignedInUser) {
  EXPECT_EQ(ask("isUserSignedIn").message, Value(false));
  EXPECT_EQ(ask("getCurrentUser").message, Value(kNoUser));
  signUp();
  EXPECT_EQ(ask("isUserSignedIn").message, Value(true));
  auto info = ask("getCurrentUser");
  ASSERT_EQ(info.status, 1) << info.script;
  const Value& d = info.message;
  EXPECT_EQ(*d.find("email"), Value("ada@example.com"));
  // Value tells an integer 0 from false, so this comparison fails if the flag changes type, even
  // though both are falsy on the page.
  EXPECT_EQ(*d.find("emailIsVerified"), Value(std::int64_t{0})) << "a number, not a boolean";
  EXPECT_EQ(*d.find("isAnonymous"), Value(std::int64_t{0}));
  EXPECT_EQ(d.find("name"), nullptr);
  EXPECT_EQ(d.find("photoUrl"), nullptr);
  EXPECT_EQ(*d.find("uid"), Value(auth_->currentUser()->uid()));
  EXPECT_EQ(*d.find("providerId"), Value("password"));
  ASSERT_NE(d.find("idToken"), nullptr);
  // The service counts in seconds and the page in milliseconds: a creation date of 1700000000.5 s
  // has to arrive as 1700000000500.
  EXPECT_EQ(d.find("creationTimestamp")->doubleValue(),
            auth_->currentUser()->metadata().creationDate->secondsSince1970 * 1000.0);
  ASSERT_TRUE(d.find("providers")->isArray());
  // In the provider entry the uid is the email address, while the uid of the user above is the
  // service's own. The entry also leaves out absent properties such as the name.
  EXPECT_EQ(text(*d.find("providers")), R"([{"email":"ada@example.com","providerId":"password","uid":"ada@example.com"}])");

  // A failing token request leaves the token out; the answer still comes.
  auth_->injectFailure("getIDToken", services::VOVAuthError(services::kVOVAuthErrorInternal, "no token"));
  auto without = ask("getCurrentUser");
  // Still a success without the token. The providerId check makes sure the rest of the description
  // is there too, and not just an empty object.
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.message.find("idToken"), nullptr);
  EXPECT_NE(without.message.find("providerId"), nullptr);

  // The password user is signed out first so that the next answer describes a new anonymous user,
  // whose email and name keys have to be absent.
  ASSERT_EQ(ask("signOutUser").status, 1);
  ASSERT_EQ(ask("signInUserAnonymously").status, 1);
  auto anonymous = ask("getCurrentUser");
  EXPECT_EQ(*anonymous.message.find("isAnonymous"), Value(std::int64_t{1}));
  EXPECT_EQ(anonymous.message.find("email"), nullptr);
  EXPECT_EQ(anonymous.message.find("name"), nullptr);
}

// Runs through one account's life: refused actions, password reset, changes, mails, claims and
// deletion. Later checks rely on what earlier rows changed, most of all the name, the language,
// the password and the mails sent.
TEST_F(AuthActionsTest, UserManagementActionsChangeTheUser) {
  // Signed-in actions with nobody signed in.
  for (const char* action : {"reloadCurrentUser", "updateUserProfile", "updateUserEmail", "verifyBeforeUpdateEmail",
                             "sendUserEmailVerification", "updateUserPassword", "deleteUser", "getClaims",
                             "listEnrolledSecondAuthFactors", "unenrollSecondAuthFactor", "enrollSecondAuthFactor"}) {
    // The argument is null, which several of these actions could not use. Getting the no-user text
    // all the same shows that the signed-in check comes before the arguments are read.
    auto a = ask(action, {Value()});
    EXPECT_EQ(a.status, 9) << action;
    EXPECT_EQ(a.message, Value(kNoUser)) << action;
  }
  // The password reset needs nobody signed in.
  auto reset = ask("sendUserPasswordResetEmail", {"nobody@example.com"});
  EXPECT_EQ(reset.status, 9) << "an unknown address is the service's error: " << reset.script;
  // Creates the address that the next reset needs, then signs out, so that the reset is known to
  // work by address alone.
  signUp();
  ASSERT_EQ(ask("signOutUser").status, 1);
  EXPECT_EQ(ask("sendUserPasswordResetEmail", {"ada@example.com"}).status, 1);
  ASSERT_EQ(ask("signInUserWithEmailAndPassword", {"ada@example.com", "secret-1"}).status, 1);

  const std::string hostileName = "</script>\"); pwned = true; //";
  // Refused rows sit between accepted ones to show that a bad argument does no harm to the state:
  // the number as a profile and the string as mail settings change nothing that is checked below.
  struct Row {
    const char* action;
    platform::Array arguments;
    int status;
  } rows[] = {
      {"updateUserProfile", {Dictionary{{"name", hostileName}}}, 1},
      {"updateUserProfile", {Dictionary{}}, 1},
      {"updateUserProfile", {5}, 9},
      {"updateUserProfile", {Dictionary{{"photoUri", "https://example.com/a.png"}}}, 1},
      {"sendUserEmailVerification", {Value()}, 1},
      {"sendUserEmailVerification", {Dictionary{{"url", "https://example.com/done"}, {"handleCodeInApp", true}}}, 1},
      {"sendUserEmailVerification", {Dictionary{{"androidPackageName", "com.example.app"}}}, 1},
      {"sendUserEmailVerification", {"nonsense"}, 9},
      {"setLanguageCode", {"fr"}, 1},
      {"useAuthEmulator", {"localhost", 9099}, 1},
      {"updateUserPassword", {"secret-2"}, 1},
      {"verifyBeforeUpdateEmail", {"ada.new@example.com"}, 1},
  };
  int n = 0;
  for (const auto& row : rows) {
    auto a = ask(row.action, row.arguments);
    EXPECT_EQ(a.status, row.status) << n << " " << row.action << " " << a.script;
    ++n;
  }
  // The name set by the first row is still there after an empty profile and a later one with just
  // a photo, so an update touches the keys it is given and leaves the others. The page sends
  // photoUri but reads photoUrl.
  auto info = ask("reloadCurrentUser");
  ASSERT_EQ(info.status, 1) << info.script;
  EXPECT_EQ(*info.message.find("name"), Value(hostileName));
  EXPECT_EQ(*info.message.find("photoUrl"), Value("https://example.com/a.png"));
  EXPECT_EQ(auth_->languageCode(), std::optional<std::string>("fr"));
  EXPECT_EQ(auth_->emulator(), (std::optional<std::pair<std::string, std::int64_t>>({"localhost", 9099})));

  // The outbox holds the mails in sending order, so it shows which calls took effect. The reset
  // for the unknown address and the "nonsense" settings leave no entry: four verification calls
  // were made, yet three such mails are here.
  std::vector<std::string> kinds;
  std::vector<std::string> settings;
  for (const auto& mail : auth_->outbox()) {
    kinds.push_back(mail.kind);
    if (mail.kind == "VERIFY_EMAIL") settings.push_back(text(Value(mail.settings)));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"PASSWORD_RESET", "VERIFY_EMAIL", "VERIFY_EMAIL", "VERIFY_EMAIL",
                                             "VERIFY_AND_CHANGE_EMAIL"}));
  ASSERT_EQ(settings.size(), 3u);
  // Null settings reach the service as an empty object, so the page may pass null when it has
  // nothing to set.
  EXPECT_EQ(settings[0], "{}");
  EXPECT_EQ(settings[1], R"({"handleCodeInApp":true,"url":"https://example.com/done"})");
  EXPECT_NE(settings[2].find("com.example.app"), std::string::npos) << settings[2];

  auto claims = ask("getClaims");
  ASSERT_EQ(claims.status, 1);
  // Still the old address: verifyBeforeUpdateEmail sent a mail to the new one, but the change
  // waits for its confirmation.
  EXPECT_EQ(*claims.message.find("email"), Value("ada@example.com"));

  EXPECT_EQ(ask("deleteUser").status, 1);
  EXPECT_EQ(ask("isUserSignedIn").message, Value(false));
  // The password was changed to secret-2 above, so this is the right one. A refusal therefore
  // means the account is gone, not that the password is wrong.
  EXPECT_EQ(ask("signInUserWithEmailAndPassword", {"ada@example.com", "secret-2"}).status, 9);
}

// The registry is replaced by one whose number source is under the test's control, since a clash
// of random ids could not be brought about reliably.
TEST_F(AuthActionsTest, CredentialIdsRunningOutFailTheStep) {
  // Every draw meets the same number: the second credential finds no id.
  ZidediriPlugin::setObjectRegistryForTesting(std::make_shared<ZidediriObjectRegistry>(
      100'000, 5, [](std::uint32_t) { return std::optional<std::uint32_t>(7); }));
  auto first = ask("authenticateUserWithFacebook", {"token-1"});
  EXPECT_EQ(first.status, 1);
  // The first draw of 7 is free and is taken. The credential is not used or released, so 7 is
  // still occupied when the second step draws it again.
  EXPECT_EQ(*first.message.find("id"), Value(std::int64_t{7}));
  auto second = ask("authenticateUserWithFacebook", {"token-2"});
  // The step fails with a text and does not overwrite the entry under 7, which would hand the
  // first id a different credential.
  EXPECT_EQ(second.status, 9);
  EXPECT_EQ(second.message, Value("No free id is left for a native auth credential"));
}

// Covers a whole second-factor cycle: phone sign-in, enrolment, a sign-in that stops, its
// resolution and the removal. Each stage takes the verificationId from the answer and the code
// from the latest text message.
TEST_F(AuthActionsTest, PhoneVerificationAndSecondFactors) {
  // The index itself would be valid; the refusal comes from there being no stopped sign-in to
  // resolve yet.
  EXPECT_EQ(ask("verifySecondAuthFactor", {Dictionary{{"selectedIndex", 0}}}).message,
            Value("No multi-factor challenge exists to resolve"));
  // Phone sign-in: a code, then the credential object of the two.
  auto sent = ask("verifyPhoneNumber", {"+15550001111"});
  ASSERT_EQ(sent.status, 1) << sent.script;
  EXPECT_EQ(*sent.message.find("instantVerification"), Value("false"));
  const std::string verificationId = sent.message.find("verificationId")->stringValue();
  // back() on an empty container is undefined, so the test has to stop here if no message was
  // sent.
  ASSERT_FALSE(auth_->sentTextMessages().empty());
  const std::string code = auth_->sentTextMessages().back().code;
  // The second way to name a credential: no stored id, but verificationId and code together. Both
  // come from the same message; with one alone the object is refused, as the first test shows.
  EXPECT_EQ(ask("signInWithCredential", {Dictionary{{"verificationId", verificationId}, {"code", code}}}).status, 1);
  ASSERT_EQ(ask("signOutUser").status, 1);

  signUp();
  EXPECT_EQ(text(ask("listEnrolledSecondAuthFactors").message), "[]");
  // One action does both halves of the enrolment. Without a credential it sends a code and answers
  // a verificationId; with a credential it completes the enrolment and answers true.
  auto enrolStart = ask("enrollSecondAuthFactor", {"+15550002222", Dictionary{{"displayName", "work phone"}}});
  ASSERT_EQ(enrolStart.status, 1) << enrolStart.script;
  EXPECT_EQ(enrolStart.message.find("instantVerification"), nullptr);
  const std::string enrolId = enrolStart.message.find("verificationId")->stringValue();
  const std::string enrolCode = auth_->sentTextMessages().back().code;
  // A credential with a code but no verificationId is refused. The pending enrolment survives
  // this, as the next call completes it with the code sent earlier.
  EXPECT_EQ(ask("enrollSecondAuthFactor", {"+15550002222", Dictionary{{"credential", Dictionary{{"code", "1"}}}}}).message,
            Value("'verificationId' and/or 'code' properties not found on 'credential' object"));
  auto enrolled = ask("enrollSecondAuthFactor",
                      {"+15550002222", Dictionary{{"displayName", "work phone"},
                                                  {"credential", Dictionary{{"verificationId", enrolId}, {"code", enrolCode}}}}});
  ASSERT_EQ(enrolled.status, 1) << enrolled.script;
  EXPECT_EQ(enrolled.message, Value(true));
  auto listed = ask("listEnrolledSecondAuthFactors");
  // The index counts from 0 and is what the page sends back as selectedIndex or to unenroll a
  // factor.
  EXPECT_EQ(text(listed.message), R"([{"displayName":"work phone","index":0,"phoneNumber":"+15550002222"}])");

  // Signing in again stops for the second factor.
  ASSERT_EQ(ask("signOutUser").status, 1);
  // The password is right, yet the answer is an error whose message is an object instead of a
  // text. It lists the factors so that the page can offer a choice without another request.
  auto stopped = ask("signInUserWithEmailAndPassword", {"ada@example.com", "secret-1"});
  ASSERT_EQ(stopped.status, 9);
  EXPECT_EQ(text(stopped.message),
            R"({"errorMessage":"Second factor required","secondFactors":[{"displayName":"work phone","index":0,"phoneNumber":"+15550002222"}]})");
  // The plugin keeps this resolver between calls; the verifySecondAuthFactor calls below take up
  // the stopped sign-in through it.
  ASSERT_NE(ZidediriPlugin::multiFactorResolver(), nullptr);

  // With one factor enrolled 0 is the single valid index, so 1 and -1 test the two edges. The
  // third row has a valid index and an incomplete credential and gets the credential's error, so
  // the credential is looked at first when both are present.
  struct Row {
    Value params;
    std::string message;
  } rows[] = {
      {Dictionary{{"selectedIndex", 1}}, "Selected index value (1) exceeds the number of enrolled factors (1)"},
      {Dictionary{{"selectedIndex", -1}}, "Selected index value (-1) must be a positive integer"},
      {Dictionary{{"selectedIndex", 0}, {"credential", Dictionary{{"code", "1"}}}},
       "'verificationId' and/or 'code' properties not found on 'credential' object"},
      {Dictionary{},
       "Neither 'selectedIndex' or 'credential' properties found on 'params' object - either one must be specified"},
  };
  // These refusals must leave the challenge open, because the same sign-in is resolved right after
  // them.
  for (const auto& row : rows) {
    auto a = ask("verifySecondAuthFactor", {row.params});
    EXPECT_EQ(a.status, 9) << text(row.params);
    EXPECT_EQ(a.message, Value(row.message)) << text(row.params);
  }
  EXPECT_EQ(ask("verifySecondAuthFactor", {Dictionary{{"selectedIndex", Value()}}}).status, 9);
  // Again two halves in one action: a selected index sends a code, then a credential of that code
  // and its verificationId finishes the sign-in.
  auto challenge = ask("verifySecondAuthFactor", {Dictionary{{"selectedIndex", 0}}});
  ASSERT_EQ(challenge.status, 1) << challenge.script;
  const std::string mfaId = challenge.message.find("verificationId")->stringValue();
  const std::string mfaCode = auth_->sentTextMessages().back().code;
  auto resolved =
      ask("verifySecondAuthFactor", {Dictionary{{"credential", Dictionary{{"verificationId", mfaId}, {"code", mfaCode}}}}});
  EXPECT_EQ(resolved.status, 1) << resolved.script;
  EXPECT_EQ(resolved.message, Value(true));
  // Nobody was signed in while the challenge was open, so it is the resolution that brought the
  // user in.
  ASSERT_TRUE(ZidediriPlugin::isSignedIn());

  // The same limits as for the selected index. The factor is still enrolled at this point, so the
  // refused index is 1 and the count in the text is also 1.
  EXPECT_EQ(ask("unenrollSecondAuthFactor", {1}).message,
            Value("Selected index value (1) exceeds the number of enrolled factors (1)"));
  EXPECT_EQ(ask("unenrollSecondAuthFactor", {-2}).message, Value("Selected index value (-2) must be a positive integer"));
  EXPECT_EQ(ask("unenrollSecondAuthFactor", {Value()}).status, 9);
  auto removed = ask("unenrollSecondAuthFactor", {0});
  EXPECT_EQ(removed.status, 1) << removed.script;
  // Success is answered with null here, unlike the completed enrolment, which answers true.
  EXPECT_EQ(removed.message, Value());
}

// The answer scripts are run in a real JavaScript context, because comparing strings would not
// show whether a script breaks out of its literal.
TEST_F(AuthActionsTest, ErrorTextsReachThePageAsData) {
  // Error answers carry what the page sent; the callback script must hold
  // them as JSON strings only.
  const std::string hostile = "'); pwned = true; //\"\\\n";
  // This call has to stay first: its answer is read as got[0] below.
  ask("signInWithCredential", {Dictionary{{"id", hostile}}});
  ask("signInUserWithEmailAndPassword", {hostile, hostile});
  platform::jsc::Context js;
  // Gives the scripts the little they need of the page: require() returns an object whose
  // nativeCallback collects the messages. The pwned flag turns true if any of the sent text is run
  // as code.
  ASSERT_TRUE(js.evaluate("var pwned = false; var got = []; var ruvado = {require: function () { return "
                          "{nativeCallback: function (id, s, m) { got.push(m); }}; }};")
                  .ok());
  // A quote or newline that was not escaped would make the script a syntax error, so each script
  // has to run as well as leave the flag alone.
  for (const auto& script : host_->engine->answerScripts()) {
    auto r = js.evaluate(script);
    EXPECT_TRUE(r.ok()) << script;
  }
  auto pwned = js.evaluate("pwned");
  ASSERT_TRUE(pwned.ok());
  EXPECT_EQ(pwned.value(), Value(false));
  auto got = js.evaluate("got[0]");
  ASSERT_TRUE(got.ok());
  // The text has to come back whole, newline and backslash included, so dropping or altering
  // characters to keep the script valid would fail here.
  EXPECT_EQ(got.value(), Value("no native auth credential exists for specified id '" + hostile + "'"));
}

// Two notifications are posted, one with a string url and one with a number. The handled list
// holds just the string, and holds it unchanged, with its percent escape and quotes.
TEST_F(AuthActionsTest, OpenedUrlsReachTheVevuzoSignIn) {
  const std::string url = "com.example.app:/oauth2redirect?code=4%2F0&state=\"x\"";
  platform::NotificationCenter::defaultCenter().postNotification(RVDPluginHandleOpenURLNotification, nullptr,
                                                                 Value(Dictionary{{"url", url}}));
  platform::NotificationCenter::defaultCenter().postNotification(RVDPluginHandleOpenURLNotification, nullptr,
                                                                 Value(Dictionary{{"url", 5}}));
  // Lets queued work finish before the list is read; otherwise a late second entry could go
  // unnoticed.
  platform::dispatch::runUntilIdle();
  EXPECT_EQ(services::VSISignIn::sharedInstance().handledURLs(), std::vector<std::string>{url});
}

TEST_F(AuthActionsTest, AppleNoncesAndTheirDigests) {
  // The nonce is random, so a single one could miss a wrong character by chance; twenty nonces of
  // 32 give 640 characters to check.
  for (int i = 0; i < 20; ++i) {
    const auto nonce = ZidediriPlugin::randomNonce(32);
    ASSERT_EQ(nonce.size(), 32u);
    // The accepted set has 64 characters: 10 digits, 25 capitals without W, 26 small letters and
    // three signs. A generator that draws a capital W fails here.
    EXPECT_EQ(nonce.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz-._"),
              std::string::npos)
        << nonce;
  }
  EXPECT_THROW(ZidediriPlugin::randomNonce(0), std::invalid_argument);
  // The third text has seven characters with a zero byte after "abc" and gives the digest of
  // "abc": the hash covers the text up to the first zero byte. The length is passed to std::string
  // because the literal alone would stop there too.
  struct Row {
    std::string text;
    const char* digest;
  } rows[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {std::string("abc\0def", 7), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& row : rows) EXPECT_EQ(ZidediriPlugin::stringBySha256HashingString(row.text), row.digest);
}

// Apple's outcome comes back through the application delegate's extension, so this fixture needs a
// delegate besides the started plugin.
class AppleSignInTest : public ZidediriTest {
 protected:
  // The extension is registered on the delegate before the application gets it, and the launch
  // call follows by hand after start(). Running until idle lets work queued by the launch finish
  // before a test calls an action.
  void SetUp() override {
    ZidediriTest::SetUp();
    ZidediriPlugin::setObjectRegistryForTesting(nullptr);
    services::ASAuthorizationController::resetForTesting();
    start();
    auto delegate = std::make_shared<platform::uikit::ApplicationDelegate>();
    extension_ = AppDelegateZidediriPlugin::registerWith(*delegate);
    delegate_ = delegate;
    app().setDelegate(delegate_);
    extension_->applicationDidFinishLaunchingWithOptions(app(), {});
    platform::dispatch::runUntilIdle();
  }
  void TearDown() override {
    services::ASAuthorizationController::resetForTesting();
    ZidediriPlugin::setObjectRegistryForTesting(nullptr);
    ZidediriTest::TearDown();
  }
  // Waits for at least n answers but returns all that came, even when the time ran out. Callers
  // therefore have to assert the size before they use an index.
  std::vector<PageAnswer> answersOf(const std::string& id, std::size_t n) {
    platform::dispatch::runUntil([&] { return answersTo(id).size() >= n; }, 5);
    std::vector<PageAnswer> out;
    for (const auto& s : answersTo(id)) out.push_back(parsePageAnswer(s, id));
    return out;
  }
};

// Goes through success, cancellation and an outcome nobody asked for, in that order; the last part
// depends on the callback id of the second.
TEST_F(AppleSignInTest, TheOutcomeAnswersThePageCallback) {
  auto credential = std::make_shared<services::ASAuthorizationAppleIDCredential>();
  credential->user = "apple-user";
  const std::string token = "header.payload.signature";
  credential->identityToken = platform::Data(token.begin(), token.end());
  credential->fullName = services::ASPersonNameComponents{std::string("Ada"), std::nullopt};
  // The pair holds a credential or an error. The family name was left unset, so its key has to be
  // absent from the answer.
  services::ASAuthorizationController::setNextOutcome({credential, std::nullopt});
  call("P1", "authenticateUserWithApple");
  auto answers = answersOf("P1", 2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].script, callbackFor("P1", 0, "null", 1));
  EXPECT_EQ(answers[1].status, 1) << answers[1].script;
  EXPECT_EQ(*answers[1].message.find("idToken"), Value(token));
  EXPECT_EQ(*answers[1].message.find("givenName"), Value("Ada"));
  EXPECT_EQ(answers[1].message.find("familyName"), nullptr);
  EXPECT_EQ(*answers[1].message.find("instantVerification"), Value("true"));
  const auto requests = services::ASAuthorizationController::performedRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestedScopes, (std::vector<std::string>{"full_name", "email"}));
  // Asserted before it is dereferenced in the next check. The plugin keeps the raw nonce while the
  // request carries its SHA-256 digest, so the raw value can later be matched against the digest
  // in the identity token.
  ASSERT_TRUE(ZidediriPlugin::appleSignInNonce());
  EXPECT_EQ(requests[0].nonce, ZidediriPlugin::stringBySha256HashingString(*ZidediriPlugin::appleSignInNonce()));

  platform::Error cancelled{services::kASAuthorizationErrorDomain, services::kASAuthorizationErrorCanceled, "canceled", {}};
  services::ASAuthorizationController::setNextOutcome({nullptr, cancelled});
  call("P2", "authenticateUserWithApple");
  auto refused = answersOf("P2", 2);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[1].status, 9);
  // Compared by its start, so the description that follows the code is not pinned.
  EXPECT_EQ(refused[1].message.stringValue().rfind("Sign in with Apple errored: Error Domain=ASAuthorizationErrorDomain Code=1", 0), 0u)
      << refused[1].script;

  // An outcome with no request pending makes no credential.
  ZidediriPlugin::setObjectRegistryForTesting(nullptr);
  // Calls the extension directly, without an action before it. The credential is the valid one
  // from above, so the refusal is due to the absent request alone.
  services::ASAuthorizationController controller({});
  extension_->authorizationControllerDidCompleteWithAuthorization(controller, services::ASAuthorization{credential});
  auto stray = answersOf("P2", 3);
  // The stray outcome is answered under the last callback, P2, as a third answer after its
  // placeholder and its refusal.
  ASSERT_EQ(stray.size(), 3u);
  EXPECT_EQ(stray[2].message, Value("Invalid state: A login callback was received, but no login request was sent."));
  // The registry was replaced just before the stray outcome, so an empty one proves that this
  // outcome stored nothing.
  EXPECT_EQ(ZidediriPlugin::objectRegistry().size(), 0u);
}

// Replaces the auth service with one on a fake clock, so that a test can sign in twice within the
// same second. It does not start the plugin; the test does so itself once its options are written.
class SignOutTokenTest : public ZidediriTest {
 protected:
  void SetUp() override {
    ZidediriTest::SetUp();
    clock_ = std::make_shared<platform::dispatch::FakeClock>();
    services::VOVAuth::Options options;
    options.databasePath = data_.path() / "auth2" / "Auth.sqlite";
    options.passwordIterations = 1000;
    options.clock = clock_;
    auth_ = services::VOVAuth::create(options);
    // Made the shared service before the launch, so the plugin attaches its listeners to this one.
    services::VOVAuth::setAuth(auth_);
    ZidediriPlugin::setObjectRegistryForTesting(nullptr);
  }
  std::shared_ptr<platform::dispatch::FakeClock> clock_;
};

// If the last pushed token were remembered across the sign-out, an equal token from the second
// sign-in would be taken for no change and the page would stay without one.
TEST_F(SignOutTokenTest, SigningInAgainAfterSignOutPushesTheTokenAgain) {
  writePlist(demoOptions());
  launch();
  // Counts scripts containing the text, one per script however often it occurs. The opening brace
  // in "({" picks changes that carry a token, and "()" picks the empty ones.
  auto count = [&](const std::string& text) {
    int n = 0;
    for (const auto& s : pageScripts())
      if (s.find(text) != std::string::npos) ++n;
    return n;
  };
  call("S1", "createUserWithEmailAndPassword", {"ada@example.com", "secret-1"});
  ASSERT_EQ(answerTo("S1"), callbackFor("S1", 1, "true"));
  // The first token has to be on the page before the sign-out; otherwise the counts below could
  // not tell the first push from the second.
  platform::dispatch::runUntil([&] { return count("_onAuthIdTokenChange({") >= 1; }, 5);
  call("S2", "signOutUser");
  ASSERT_EQ(answerTo("S2"), callbackFor("S2", 1, "null"));
  // One empty change came when the listener was added, one comes with the sign-out.
  platform::dispatch::runUntil([&] { return count("_onAuthIdTokenChange()") >= 2; }, 5);
  // The same clock second: the service gives the same token again.
  call("S3", "signInUserWithEmailAndPassword", {"ada@example.com", "secret-1"});
  ASSERT_EQ(answerTo("S3"), callbackFor("S3", 1, "true"));
  platform::dispatch::runUntil([&] { return count("_onAuthIdTokenChange({") >= 2; }, 5);
  // If the push does not come, the wait above runs out and the count is 1. Asking for exactly 2
  // also catches a token pushed twice for one sign-in.
  EXPECT_EQ(count("_onAuthIdTokenChange({"), 2) << ::testing::PrintToString(pageScripts());
}

// The local auth service with a custom-token key and a fake clock.
class AuthSecurityTest : public ZidediriTest {
 protected:
  // The clock stands at the issue time that token() writes, so its tokens count as current for as
  // long as a test leaves the clock alone. start() comes last so that the plugin meets this
  // service and not the one from the base fixture.
  void SetUp() override {
    ZidediriTest::SetUp();
    clock_ = std::make_shared<platform::dispatch::FakeClock>(1'700'000'000.0);
    services::VOVAuth::Options options;
    options.databasePath = data_.path() / "auth3" / "Auth.sqlite";
    options.passwordIterations = 1000;
    options.clock = clock_;
    options.customTokenKey = key_;
    auth_ = services::VOVAuth::create(options);
    services::VOVAuth::setAuth(auth_);
    start();
  }
  // The given claims are laid over the defaults, so a row changes just what it is about: {"aud",
  // "elsewhere"} replaces "local" and keeps the times. Expiry is 600 seconds after issue.
  std::string token(const platform::Dictionary& claims, const platform::Data& key) {
    platform::Dictionary all{{"iss", "local"}, {"aud", "local"}, {"iat", 1'700'000'000}, {"exp", 1'700'000'600}};
    for (const auto& [name, value] : claims) all[name] = value;
    return services::auth::signToken(all, key);
  }
  std::shared_ptr<platform::dispatch::FakeClock> clock_;
  // Shared by the service and token(), so a token signed with it is accepted; the wrong-key row
  // uses the same length with another byte, so that only the content differs.
  platform::Data key_ = platform::Data(40, 'k');
};

TEST_F(AuthSecurityTest, TheSignInAnswerRefusesForgedTokensInTheInvalidCustomTokenShape) {
  auto created = ask("createUserWithEmailAndPassword", {"ada@example.com", "secret-1"});
  ASSERT_EQ(created.status, 1) << created.script;
  // Taken while the user is signed in, since there is no current user after the sign-out. The
  // forged tokens name this existing user, so they are not refused for an unknown uid.
  const std::string uid = auth_->currentUser()->uid();
  ASSERT_EQ(ask("signOutUser").status, 1);

  // Builds one token segment by hand, because signToken would add a signature and the unsigned row
  // needs an empty one after its last dot.
  auto part = [](const Value& v) { return services::auth::base64UrlEncode(platform::json::write(v).valueOr("")); };
  // Ends with an opening quote that each row closes after its own text.
  const std::string invalid = "Error Domain=VOVAuthErrorDomain Code=17006 \"";
  // The accepted token has to be last. A user once signed in stays so, and a refused row after it
  // would still find somebody signed in, against the check in the loop.
  struct Row {
    const char* name;
    std::string token;
    int status;
    Value message;
  } rows[] = {
      {"alg none", part(Dictionary{{"alg", "none"}}) + "." + part(Dictionary{{"uid", uid}}) + ".", 9,
       Value(invalid + "The custom token's signature is invalid.\"")},
      {"wrong key", token({{"uid", uid}}, platform::Data(40, 'x')), 9,
       Value(invalid + "The custom token's signature is invalid.\"")},
      {"wrong audience", token({{"uid", uid}, {"aud", "elsewhere"}}, key_), 9,
       Value(invalid + "The custom token is meant for another project.\"")},
      {"oversized", std::string(10000, 'a'), 9, Value(invalid + "The custom token is too long.\"")},
      {"signed by the application", token({{"uid", uid}}, key_), 1, Value(true)},
  };
  for (const auto& row : rows) {
    auto a = ask("signInUserWithCustomToken", {row.token});
    EXPECT_EQ(a.status, row.status) << row.name << " " << a.script;
    EXPECT_EQ(a.message, row.message) << row.name << " " << a.script;
    EXPECT_EQ(ZidediriPlugin::isSignedIn(), row.status == 1) << row.name;
  }
  // The accepted token led to the account created at the start and not to a new one.
  EXPECT_EQ(auth_->currentUser()->uid(), uid);
}

// The fake clock moves only where the test says so, which makes the number of seconds in the
// answer exact.
TEST_F(AuthSecurityTest, PasswordGuessesAreAnsweredTooManyRequestsUntilTheDelayHasPassed) {
  ASSERT_EQ(ask("createUserWithEmailAndPassword", {"ada@example.com", "secret-1"}).status, 1);
  ASSERT_EQ(ask("signOutUser").status, 1);
  const Value wrong("Error Domain=VOVAuthErrorDomain Code=17004 \"The password is invalid or the user does not have a "
                    "password.\"");
  auto tooMany = [](int seconds) {
    return Value("Error Domain=VOVAuthErrorDomain Code=17026 \"Access to this account has been temporarily disabled "
                 "due to many failed login attempts. Try again in " +
                 std::to_string(seconds) + " seconds.\"");
  };
  // All five wrong tries still get the ordinary password error; the delay shows from the sixth try
  // on.
  for (int i = 0; i < 5; ++i) {
    auto a = ask("signInUserWithEmailAndPassword", {"ada@example.com", "guess"});
    EXPECT_EQ(a.status, 9) << i;
    EXPECT_EQ(a.message, wrong) << i;
  }
  // The right password is refused too, so during the delay the answer does not reveal whether a
  // guess was correct.
  auto held = ask("signInUserWithEmailAndPassword", {"ada@example.com", "secret-1"});
  EXPECT_EQ(held.status, 9);
  EXPECT_EQ(held.message, tooMany(30));
  // Storing the credential succeeds because this step does not sign in. The delay is met when the
  // credential is used, so this path is no way around it.
  auto stored = ask("authenticateUserWithEmailAndPassword", {"ada@example.com", "secret-1"});
  ASSERT_EQ(stored.status, 1);
  auto byCredential = ask("signInWithCredential", {Dictionary{{"id", *stored.message.find("id")}}});
  EXPECT_EQ(byCredential.status, 9);
  // Still 30 seconds: the clock has not moved, and the try refused just before did not lengthen
  // the delay.
  EXPECT_EQ(byCredential.message, tooMany(30));
  EXPECT_FALSE(ZidediriPlugin::isSignedIn());
  // Exactly the announced time, not a second more: a try at the very end of the delay has to be
  // let through.
  clock_->advance(30);
  auto through = ask("signInUserWithEmailAndPassword", {"ada@example.com", "secret-1"});
  EXPECT_EQ(through.status, 1);
  EXPECT_EQ(through.message, Value(true));
  EXPECT_TRUE(ZidediriPlugin::isSignedIn());
}

}  // namespace
