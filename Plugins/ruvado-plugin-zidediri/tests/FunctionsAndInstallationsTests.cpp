// Callable functions against a loopback service host, and the
// installation identity: its id across a restart, fresh tokens, deletion,
// and the change notice the page receives.

#include "Plugins/ruvado-plugin-zidediri/tests/support/ZidediriServiceActionsSupport.h"
#include "platform/foundation/Files.h"

using namespace zidediri_test;

namespace {

using platform::Array;

class FunctionsActionsTest : public ZidediriServicesTest {};

// A row with an empty body is a call that must be refused before anything is sent. The other rows
// pair a scripted host reply with the exact request body and the answer expected on the page, with
// status 1 for success and 9 for an error.
TEST_F(FunctionsActionsTest, CallsSendThePayloadAndAnswerTheResultData) {
  start();
  struct Row {
    const char* what;
    Array arguments;
    platform::testing::ScriptedResponse response;
    std::string body;  // what the host received, "" when nothing was sent
    int status;
    std::string message;
  } rows[] = {
      {"an object", {Value("addItem"), Value(Dictionary{{"item", "tea"}, {"count", 2}})},
       {200, {}, R"({"data":{"total":7,"ok":true}})"}, R"({"data":{"count":2,"item":"tea"}})", 1,
       R"({"ok":true,"total":7})"},
      {"a plain string answer", {Value("hello"), Value("world")}, {200, {}, R"({"data":"hi world"})"},
       R"({"data":"world"})", 1, "\"hi world\""},
      {"a null payload and a null answer", {Value("ping"), Value()}, {200, {}, R"({"data":null})"},
       R"({"data":null})", 1, "null"},
      {"an array answer", {Value("list"), Value(Array{1, 2})}, {200, {}, R"({"data":[3,"x"]})"},
       R"({"data":[1,2]})", 1, R"([3,"x"])"},
      {"an error status with its description",
       {Value("secret"), Value(1)},
       {403, {}, R"({"error":{"status":"PERMISSION_DENIED","message":"not for you"}})"},
       R"({"data":1})", 9, R"("Error Domain=VOVFunctionsErrorDomain Code=7 \"not for you\"")"},
      {"no payload", {Value("addItem")}, {}, "", 9, "\"index 1 beyond bounds [0 .. 0]\""},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "F" + std::to_string(++n);
    const auto before = server_->requestCount();
    // A reply is queued just for the rows that send a request. One queued for a refused call would
    // stay unused and could be served to a later row.
    if (!row.body.empty()) server_->enqueue(row.response);
    EXPECT_EQ(ask(id, "functionsHttpsCallable", row.arguments), callbackFor(id, row.status, row.message)) << row.what;
    if (row.body.empty()) {
      EXPECT_EQ(server_->requestCount(), before) << row.what;
    } else {
      // Fatal on purpose: without a new request, the last entry read below would belong to an
      // earlier row, or the list could be empty.
      ASSERT_EQ(server_->requestCount(), before + 1) << row.what;
      const auto request = server_->requests().back();
      EXPECT_EQ(request.path, "/functions/" + row.arguments[0].stringValue()) << row.what;
      auto body = platform::json::parse(request.body);
      ASSERT_TRUE(body) << row.what;
      // The body is parsed and written out again before comparing, so the order in which the
      // plugin writes keys does not matter. The first row passes item before count but is compared
      // as count, item.
      EXPECT_EQ(AnalyticsRecorder::json(body.value()), row.body) << row.what;
    }
  }
}

TEST_F(FunctionsActionsTest, ACallThatTakesTooLongAnswersItsTimeout) {
  start();
  server_->enqueue({200, {}, R"({"data":"late"})", 30});
  call("T", "functionsHttpsCallable", {Value("slow"), Value("x")});
  // The request must have reached the host before the clock moves, so that the time advanced below
  // counts against a call already under way.
  ASSERT_TRUE(server_->waitForRequests(1, 10));
  // Stops one second short of the limit, where no answer may exist yet. The next step of 2 seconds
  // ends one second past it, so the answer has to fall between the two.
  services_.queue->advance(services::VOVHTTPSCallable::kDefaultTimeoutInterval - 1);
  EXPECT_TRUE(answersTo("T").empty());
  services_.queue->advance(2);
  const std::string answer = awaitAnswer("T");
  EXPECT_NE(answer.find("nativeCallback('T',9,\"Error Domain=VOVFunctionsErrorDomain Code=4"), std::string::npos)
      << answer;
  server_.reset();  // the late answer, if any, is dropped
  services_.queue->runUntilIdle();
  EXPECT_EQ(answersTo("T").size(), 1u);
}

class InstallationsActionsTest : public ZidediriServicesTest {
 protected:
  // The text of an OK answer (ids and tokens need no escapes).
  static std::string messageOf(const std::string& answer) {
    // For an answer ending in ,1,"abc",0, 1) the text starts 4 characters after the first marker
    // and ends where the second begins, giving abc. The check on start + 4 matters because both
    // markers can share one quote, as in ,1,",0, 1), and the length would then wrap round to a
    // huge value. Anything that doesn't fit comes back as "not OK: " plus the answer, which makes
    // a failed comparison readable.
    const auto start = answer.find(",1,\"");
    const auto end = answer.rfind("\",0, 1)");
    if (start == std::string::npos || end == std::string::npos || end < start + 4) return "not OK: " + answer;
    return answer.substr(start + 4, end - start - 4);
  }
  // The id-change scripts the page received, once there are `count`.
  std::vector<std::string> noticesAfter(std::size_t count, double seconds = 5) {
    // The page's scripts accumulate, so the list is rebuilt on each pass instead of added to. The
    // loop runs at least once and returns what it has at the deadline, so callers must check the
    // size themselves. Asking for one notice more than expected turns the time limit into a quiet
    // period that shows no extra notice came.
    std::vector<std::string> notices;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
      services_.queue->runUntilIdle();
      notices.clear();
      for (const auto& s : pageScripts())
        if (s.find("_onInstallationIdChangeCallback") != std::string::npos) notices.push_back(s);
    } while (notices.size() < count && std::chrono::steady_clock::now() < deadline);
    return notices;
  }
  void notifyChange() {
    // Posted with nothing but its name, so the new id is not part of what is sent here.
    platform::NotificationCenter::defaultCenter().postNotification(services::VOVInstallationIDDidChangeNotification);
  }
};

TEST_F(InstallationsActionsTest, TheIdIsStableAcrossARestartAndTokensAreAlwaysFresh) {
  start();
  const std::string id = messageOf(ask("I1", "getInstallationId"));
  EXPECT_EQ(id.size(), 22u) << id;
  EXPECT_EQ(messageOf(ask("I2", "getId")), id);

  const std::string token1 = messageOf(ask("T1", "getInstallationToken"));
  const std::string token2 = messageOf(ask("T2", "getInstallationToken"));
  EXPECT_FALSE(token1.empty());
  EXPECT_NE(token1, token2) << "a cached token was answered";

  // The old host goes first, then the services are rebuilt and started again. The id compared
  // below therefore has to come from what was stored, not from an object still in memory.
  host_.reset();
  useServices();
  start();
  EXPECT_EQ(messageOf(ask("I3", "getInstallationId")), id);
  // Reading the id tells the page nothing.
  EXPECT_TRUE(noticesAfter(1, 0.3).empty());
}

TEST_F(InstallationsActionsTest, DeletingMakesANewIdAndThePageIsToldOnce) {
  start();
  const std::string before = messageOf(ask("I1", "getInstallationId"));
  EXPECT_EQ(ask("D", "deleteInstallationId"), callbackFor("D", 1, "null"));
  // Deletion itself answers just null, so the replacement id has to be asked for. It is also the
  // id the notice must carry.
  const std::string after = messageOf(ask("I2", "getInstallationId"));
  EXPECT_NE(after, before);
  auto notices = noticesAfter(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "ZidediriPlugin._onInstallationIdChangeCallback(\"" + after + "\")");

  // The same id again: nothing more; a new one: a second notice.
  notifyChange();
  notifyChange();
  // Waits for a second notice that must not come: after 0.3 seconds the count is still one,
  // although the change was posted twice more.
  EXPECT_EQ(noticesAfter(2, 0.3).size(), 1u);
  ask("D2", "deleteInstallationId");
  const std::string third = messageOf(ask("I3", "getInstallationId"));
  notices = noticesAfter(2);
  ASSERT_EQ(notices.size(), 2u);
  // Both notices are still among the page's scripts, so running them shows the two ids in the
  // order in which they were made.
  EXPECT_EQ(runPageScripts(), std::vector<std::string>({"_onInstallationIdChangeCallback [\"" + after + "\"]",
                                                         "_onInstallationIdChangeCallback [\"" + third + "\"]"}));
}

TEST_F(InstallationsActionsTest, AnIdFromADamagedFileReachesThePageAsText) {
  // Whatever the id file holds goes to the page as a string, never as code.
  const std::string hostile = "x');pwned=true;//\"\\\n\xe2\x80\xa8";
  // The file has to be in place before the services are rebuilt and started, so that they find
  // this id instead of making one.
  ASSERT_TRUE(platform::writeFileAtomically(
                  services_.sandbox.sandbox().applicationSupport() / "ZidediriInstallations" / "installation.json",
                  AnalyticsRecorder::json(Value(Dictionary{{"id", hostile}})))
                  .ok());
  useServices();
  start();
  // Reading an id sends no notice, so the change is posted by hand to make the page receive the
  // stored text.
  notifyChange();
  ASSERT_EQ(noticesAfter(1).size(), 1u);
  EXPECT_EQ(runPageScripts(), std::vector<std::string>({"_onInstallationIdChangeCallback " +
                                                        AnalyticsRecorder::json(Value(Array{hostile}))}));
}

}  // namespace
