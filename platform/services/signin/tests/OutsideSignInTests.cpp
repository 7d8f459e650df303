/*
 * Drives both sign-in libraries through a manual executor, so a test can look at the state between
 * a call and its callback. Outcomes are set first, the call is made, and draining the executor
 * delivers the answer. Both libraries keep process-wide state, which the fixture resets before and
 * after each test. The Vevuzo test is one long sequence whose later steps need the user signed in
 * by its last case.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/services/signin/ASAuthorizationController.h"
#include "platform/services/signin/VSISignIn.h"

namespace services {
namespace {

class OutsideSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASAuthorizationController::resetForTesting(executor);
    VSISignIn::sharedInstance().resetForTesting(executor);
  }
  void TearDown() override {
    // Resets to the main queue, so the libraries no longer hold this test's executor, prepared
    // outcomes or records.
    ASAuthorizationController::resetForTesting();
    VSISignIn::sharedInstance().resetForTesting();
  }
  std::shared_ptr<platform::dispatch::ManualExecutor> executor = std::make_shared<platform::dispatch::ManualExecutor>();
};

TEST_F(OutsideSignIn, VevuzoSignInYieldsTheGivenUserOrErrorAfterTheCall) {
  auto& signIn = VSISignIn::sharedInstance();
  struct Case {
    const char* name;
    std::string clientID;
    std::optional<VSISignInOutcome> outcome;
    std::int64_t code;  // 0: signed in
  };
  // The order matters. "no page" has to run before any outcome is set. "no client id" leaves its
  // user unconsumed, and the next case replaces it with a cancellation; a case without an outcome
  // placed there would sign in "u" instead.
  const Case cases[] = {
      {"no page", "client-1", std::nullopt, kVSISignInErrorPageUnavailable},
      // Refused before any page: the outcome waits for the next sign-in.
      {"no client id", "", VSISignInOutcome{VSIUser{"u", {}, {}, {"id", "access"}}, {}}, kVSISignInErrorNoClientID},
      {"user cancels", "client-1",
       VSISignInOutcome{{}, platform::Error{kVSISignInErrorDomain, kVSISignInErrorCanceled, "canceled", {}}},
       kVSISignInErrorCanceled},
      {"user signs in", "client-1", VSISignInOutcome{VSIUser{"u-7", "u@example.com", "U", {"id-token", "access"}}, {}}, 0},
  };
  for (const auto& c : cases) {
    if (c.outcome) signIn.setNextOutcome(*c.outcome);
    std::optional<std::pair<std::shared_ptr<VSIUser>, std::optional<platform::Error>>> answer;
    signIn.signInWithConfiguration(VSIConfiguration(c.clientID), nullptr,
                                   [&](auto user, auto error) { answer.emplace(user, error); });
    // The executor has not run yet, so an answer here would mean the callback was called directly.
    EXPECT_FALSE(answer) << c.name << ": answered inside the call";
    executor->runUntilIdle();
    ASSERT_TRUE(answer) << c.name;
    // A failure must come with no user, and with an error carrying the expected code.
    if (c.code) {
      EXPECT_FALSE(answer->first) << c.name;
      ASSERT_TRUE(answer->second) << c.name;
      EXPECT_EQ(answer->second->code, c.code) << c.name;
    } else {
      ASSERT_TRUE(answer->first) << c.name;
      EXPECT_EQ(answer->first->authentication.idToken, "id-token");
    }
  }
  // The second entry is the refused sign-in with the empty id.
  EXPECT_EQ(signIn.requestedClientIDs(), (std::vector<std::string>{"client-1", "", "client-1", "client-1"}));
  EXPECT_EQ(signIn.currentUser()->userID, "u-7");
  EXPECT_FALSE(signIn.handleURL("com.example:/oauth2redirect?code=1"));

  // Collects one code per disconnect, with 0 for success.
  std::vector<std::int64_t> disconnects;
  auto disconnect = [&] {
    signIn.disconnectWithCallback([&](auto error) { disconnects.push_back(error ? error->code : 0); });
    executor->runUntilIdle();
  };
  // The first disconnect reports 99 and keeps the user. With the error cleared, the second signs
  // the user out and gives 0, and the third finds nobody. Had the first one dropped the user, the
  // second would not give 0.
  signIn.setDisconnectError(platform::Error{kVSISignInErrorDomain, 99, "revoked", {}});
  disconnect();
  signIn.setDisconnectError(std::nullopt);
  disconnect();
  disconnect();
  EXPECT_EQ(disconnects, (std::vector<std::int64_t>{99, 0, kVSISignInErrorNoCurrentUser}));
  EXPECT_FALSE(signIn.currentUser());
}

// Plays both roles of a controller's partner and turns each answer into a short string, so that
// order and content can be compared in one go.
class RecordingDelegate : public ASAuthorizationControllerDelegate,
                          public ASAuthorizationControllerPresentationContextProviding {
 public:
  void authorizationControllerDidCompleteWithAuthorization(ASAuthorizationController&,
                                                           const ASAuthorization& authorization) override {
    // The credential arrives as its base type; one of another type, or a null one, is recorded as
    // "other".
    auto apple = std::dynamic_pointer_cast<ASAuthorizationAppleIDCredential>(authorization.credential);
    events.push_back(apple ? "apple:" + apple->user : "other");
  }
  void authorizationControllerDidCompleteWithError(ASAuthorizationController&, const platform::Error& error) override {
    events.push_back("error:" + std::to_string(error.code));
  }
  std::shared_ptr<platform::uikit::Window> presentationAnchorForAuthorizationController(ASAuthorizationController&) override {
    ++anchors;
    // The controller ignores the window, so only the number of requests for it matters.
    return nullptr;
  }
  std::vector<std::string> events;
  int anchors = 0;
};

TEST_F(OutsideSignIn, AppleRequestsReachTheDelegateWithTheGivenOutcome) {
  // Controllers hold their delegate weakly, so this pointer has to live until the executor has
  // run.
  auto delegate = std::make_shared<RecordingDelegate>();
  auto perform = [&](std::optional<ASAuthorizationOutcome> outcome) {
    if (outcome) ASAuthorizationController::setNextOutcome(*outcome);
    auto request = ASAuthorizationAppleIDProvider().createRequest();
    request->setRequestedScopes({ASAuthorizationScopeFullName, ASAuthorizationScopeEmail});
    request->setNonce("digest");
    auto controller = std::make_shared<ASAuthorizationController>(
        std::vector<std::shared_ptr<ASAuthorizationAppleIDRequest>>{request});
    controller->setDelegate(delegate);
    controller->setPresentationContextProvider(delegate);
    controller->performRequests();
    EXPECT_EQ(delegate->anchors, static_cast<int>(delegate->events.size())) << "told inside performRequests";
    // The controller may go: performing keeps it until the delegate is told.
  };
  auto credential = std::make_shared<ASAuthorizationAppleIDCredential>();
  credential->user = "001.apple";
  credential->identityToken = platform::Data{'a', '.', 'b', '.', 'c'};
  // Three requests are queued before anything is delivered. Each takes its outcome when performed,
  // so the answers do not mix: none gives code 2, the credential gives its user, and the
  // cancellation gives code 1.
  perform(std::nullopt);
  perform(ASAuthorizationOutcome{credential, {}});
  perform(ASAuthorizationOutcome{{}, platform::Error{kASAuthorizationErrorDomain, kASAuthorizationErrorCanceled, "x", {}}});
  executor->runUntilIdle();
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"error:2", "apple:001.apple", "error:1"}));
  // The window is asked for once per delivery, also for those that end in an error.
  EXPECT_EQ(delegate->anchors, 3);
  auto requests = ASAuthorizationController::performedRequests();
  // Fatal, because the checks below read the first entry.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].requestedScopes, (std::vector<std::string>{"full_name", "email"}));
  EXPECT_EQ(requests[0].nonce, "digest");
}

}  // namespace
}  // namespace services
