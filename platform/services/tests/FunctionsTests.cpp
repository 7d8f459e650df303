/*
 * Sends callable-function calls through a real curl client to a loopback HTTP server, then checks
 * both the request that arrived and the outcome handed to the completion. Replies are queued on
 * the server before the call that will use them. Completions arrive while the fixture is pumped,
 * so a helper turns each call into a blocking one; the timeout test instead moves the fixture's
 * queue by hand. The server sits behind a pointer because two tests destroy it midway, one to drop
 * a late answer and one to leave nobody listening.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"
#include "platform/network/CurlHttpClient.h"
#include "platform/services/VOVFunctions.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "support/ServicesTestSupport.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using platform::testing::LoopbackHttpServer;
using platform::testing::ScriptedResponse;
using namespace services;

// Holds what one completion delivered. The flag is kept apart from the two optionals so that a
// completion carrying neither, or a second completion, can still be noticed.
struct CallOutcome {
  bool done = false;
  std::optional<VOVHTTPSCallableResult> result;
  std::optional<platform::Error> error;
};

class FunctionsTest : public ::testing::Test {
 protected:
  // Reads the server's address on every call, so it must not be used once a test has reset the
  // server.
  VOVFunctions functions() { return VOVFunctions(fixture.context("ZidediriFunctions", client, server->url())); }

  // Blocks by pumping the fixture until the completion has run. If pumpUntil returns false the
  // expectation fails, and the caller gets an outcome with done still false and both optionals
  // empty.
  CallOutcome call(VOVHTTPSCallable& callable, const Value& data) {
    CallOutcome outcome;
    callable.callWithObject(data, [&](std::optional<VOVHTTPSCallableResult> result, std::optional<platform::Error> error) {
      EXPECT_FALSE(outcome.done) << "answered twice";
      outcome.done = true;
      outcome.result = std::move(result);
      outcome.error = std::move(error);
    });
    EXPECT_TRUE(fixture.pumpUntil([&] { return outcome.done; }));
    return outcome;
  }

  // Members are destroyed in reverse order: the client goes first, then the server, and the
  // fixture with its queue last.
  services::testing::ServiceFixture fixture;
  std::unique_ptr<LoopbackHttpServer> server = std::make_unique<LoopbackHttpServer>();
  std::shared_ptr<platform::network::HttpClient> client = std::make_shared<platform::network::CurlHttpClient>();
};

TEST_F(FunctionsTest, CallPostsTheDataAndAnswersTheResultsData) {
  struct Case {
    const char* name;
    Value data;
    const char* answer;
    Value expected;
  };
  // The null row matters: a data field holding null is a success whose value is null, whereas an
  // answer with no data field at all is an error in the failure table further down.
  const Case cases[] = {
      {"object in, object out", Dictionary{{"a", 2}, {"b", 3}}, R"({"data":{"sum":5}})", Dictionary{{"sum", 5}}},
      {"plain string", "hello", R"({"data":"plain text"})", "plain text"},
      {"array", Array{1, "two", nullptr}, R"({"data":[true,1.5]})", Array{true, 1.5}},
      {"null data", Value(), R"({"data":null})", Value()},
  };
  // The VOVFunctions here is a temporary that is gone at the end of the statement, so the callable
  // has to work without it.
  auto callable = functions().HTTPSCallableWithName("addNumbers");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->enqueue({200, {{"Content-Type", "application/json"}}, c.answer});
    // One server serves the whole table, so the count is compared with the one taken just before
    // the call, and the last recorded request is then this row's.
    auto before = server->requestCount();
    auto outcome = call(*callable, c.data);
    EXPECT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->data, c.expected);
    ASSERT_EQ(server->requestCount(), before + 1);
    auto request = server->requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/functions/addNumbers");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    auto body = platform::json::parse(request.body);
    ASSERT_TRUE(body);
    // The argument always travels under a single data key, whatever its type: the first row goes
    // out as {"data":{"a":2,"b":3}}.
    EXPECT_EQ(*body, Value(Dictionary{{"data", c.data}}));
  }
}

TEST_F(FunctionsTest, NameStaysOneEscapedPathSegment) {
  server->enqueue({200, {}, R"({"data":1})"});
  auto callable = functions().HTTPSCallableWithName("../admin?x=1 #");
  EXPECT_TRUE(call(*callable, 1).result);
  ASSERT_EQ(server->requestCount(), 1u);
  // The server records the path decoded: all of the name arrived in it,
  // none of it was taken as a folder step, a query or a fragment.
  EXPECT_EQ(server->requests()[0].path, "/functions/../admin?x=1 #");
  EXPECT_EQ(server->requests()[0].query, "");
}

TEST_F(FunctionsTest, FailuresMapToErrorCodesWithTheirDescriptions) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    VOVFunctionsErrorCode code;
    const char* description;
    const char* details;  // the error's context
  };
  // With no usable error body the code follows from the HTTP status and the description is the
  // code's own name. A body can override both: a 500 naming FAILED_PRECONDITION yields that code,
  // its message, and its details as JSON text. An unknown name such as WHATEVER leaves the 500's
  // internal code but still supplies the message. A failure status claiming OK must not turn into
  // a success, and a 200 still fails when its body cannot be used.
  const Case cases[] = {
      {"bad request", {400, {}, ""}, VOVFunctionsErrorCodeInvalidArgument, "INVALID_ARGUMENT", ""},
      {"unauthenticated", {401, {}, ""}, VOVFunctionsErrorCodeUnauthenticated, "UNAUTHENTICATED", ""},
      {"missing function", {404, {}, "Not Found"}, VOVFunctionsErrorCodeNotFound, "NOT_FOUND", ""},
      {"unavailable", {503, {}, ""}, VOVFunctionsErrorCodeUnavailable, "UNAVAILABLE", ""},
      {"unexpected status", {418, {}, ""}, VOVFunctionsErrorCodeUnknown, "UNKNOWN", ""},
      {"error body names the code",
       {500, {}, R"({"error":{"status":"FAILED_PRECONDITION","message":"Cart is empty","details":{"cart":0}}})"},
       VOVFunctionsErrorCodeFailedPrecondition, "Cart is empty", R"({"cart":0})"},
      {"error body with an unknown code keeps the status's",
       {500, {}, R"({"error":{"status":"WHATEVER","message":"broke"}})"}, VOVFunctionsErrorCodeInternal, "broke", ""},
      {"error body claiming OK", {500, {}, R"({"error":{"status":"OK"}})"}, VOVFunctionsErrorCodeUnknown, "UNKNOWN", ""},
      {"answer not JSON", {200, {}, "<html>"}, VOVFunctionsErrorCodeInternal, "Response is not valid JSON object.", ""},
      {"answer without data", {200, {}, R"({"result":1})"}, VOVFunctionsErrorCodeInternal,
       "Response is missing data field.", ""},
  };
  auto callable = functions().HTTPSCallableWithName("f");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->enqueue(c.answer);
    auto outcome = call(*callable, "x");
    EXPECT_FALSE(outcome.result);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, kVOVFunctionsErrorDomain);
    EXPECT_EQ(outcome.error->code, c.code);
    EXPECT_EQ(outcome.error->description, c.description);
    EXPECT_EQ(outcome.error->context, c.details);
  }
}

TEST_F(FunctionsTest, CallTimesOutOnTheInjectedClock) {
  server->enqueue({200, {}, R"({"data":"late"})", 30});
  auto callable = functions().HTTPSCallableWithName("slow");
  callable->setTimeoutInterval(5);
  CallOutcome outcome;
  callable->callWithObject("x", [&](auto result, auto error) {
    EXPECT_FALSE(outcome.done) << "answered twice";
    outcome = CallOutcome{true, std::move(result), std::move(error)};
  });
  // The clock may only move once the request has reached the server, so that the timeout hits a
  // call that is really under way.
  ASSERT_TRUE(server->waitForRequests(1, 10));
  fixture.queue->advance(4.9);
  EXPECT_FALSE(outcome.done);
  // 4.9 + 0.2 = 5.1 seconds, just past the limit of 5.
  fixture.queue->advance(0.2);
  ASSERT_TRUE(outcome.done);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, VOVFunctionsErrorCodeDeadlineExceeded);
  server.reset();  // the late answer, if any, is dropped
  // Runs leftover work while outcome is still alive; a second completion would trip the check
  // inside the lambda.
  fixture.queue->runUntilIdle();
}

TEST_F(FunctionsTest, CallsThatCannotBeSent) {
  auto functionsInstance = functions();
  // Data JSON cannot carry: refused before anything is sent.
  auto outcome = call(*functionsInstance.HTTPSCallableWithName("f"), std::numeric_limits<double>::quiet_NaN());
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, VOVFunctionsErrorCodeInvalidArgument);
  // An empty name is refused with the same code, and the zero request count below covers both
  // refusals.
  outcome = call(*functionsInstance.HTTPSCallableWithName(""), 1);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, VOVFunctionsErrorCodeInvalidArgument);
  EXPECT_EQ(server->requestCount(), 0u);
  // Nobody listening at the host.
  auto url = server->url();
  // The address was copied first because it cannot be asked for after this.
  server.reset();
  VOVFunctions unreachable(fixture.context("ZidediriFunctions", client, url));
  outcome = call(*unreachable.HTTPSCallableWithName("f"), 1);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, VOVFunctionsErrorCodeUnavailable);
}

}  // namespace
