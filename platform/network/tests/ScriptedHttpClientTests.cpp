/*
 * Drives the scripted client with a manual executor and a fake clock, so nothing happens until the
 * test runs the queue or advances time. Answers are queued first, requests then take them in
 * order, and a shared list records the completions in the order they ran.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/network/ScriptedHttpClient.h"

using namespace platform;
using namespace platform::network;

namespace {

TEST(ScriptedHttpClient, AnswersInOrderWithDelaysOnTheQueueClock) {
  auto clock = std::make_shared<dispatch::FakeClock>();
  auto queue = std::make_shared<dispatch::ManualExecutor>(clock);
  ScriptedHttpClient client;
  client.enqueue({500, {}, Data{'x'}, std::nullopt, 10});
  client.enqueue({0, {}, {}, Error{kNetworkErrorDomain, kNetworkErrorTimedOut, "timed out", {}}, 0});
  std::vector<std::string> seen;
  auto record = [&](std::optional<HttpResponse> response, Data, std::optional<Error> error) {
    seen.push_back(response ? std::to_string(response->statusCode) : error->description);
  };
  EXPECT_FALSE(client.send({"POST", "https://h/a", {}, {}, 1}, queue, record).empty());
  EXPECT_FALSE(client.send({"GET", "https://h/b", {}, {}, 1}, queue, record).empty());
  EXPECT_FALSE(client.send({"GET", "https://h/c", {}, {}, 1}, queue, record).empty());
  queue->runUntilIdle();
  // Completion order follows the delays, not the sending order: the 500 was queued first but is
  // due only at 10 seconds, and the third request has no scripted answer left and gets 404.
  EXPECT_EQ(seen, (std::vector<std::string>{"timed out", "404"}));
  EXPECT_EQ(client.inFlightCount(), 1u);
  queue->advance(10);
  EXPECT_EQ(seen.back(), "500");
  client.setRefuseRequests(true);
  EXPECT_EQ(client.send({"GET", "https://h/d", {}, {}, 1}, queue, record), "");
  EXPECT_EQ(client.requests().size(), 3u);
}

// The limit is inclusive: with maxBodyBytes at 10, a body of 10 bytes passes and one of 11 becomes
// an error.
TEST(ScriptedHttpClient, AnAnswerLongerThanTheRequestAllowsFailsAsOnTheWire) {
  auto queue = std::make_shared<dispatch::ManualExecutor>(std::make_shared<dispatch::FakeClock>());
  ScriptedHttpClient client;
  client.enqueue({200, {}, Data(10, 'a'), std::nullopt, 0});
  client.enqueue({200, {}, Data(11, 'a'), std::nullopt, 0});
  std::vector<std::string> seen;
  auto record = [&](std::optional<HttpResponse> response, Data body, std::optional<Error> error) {
    // A body that came along with an error would add a suffix to the text, so the comparison below
    // also proves that the overlong body is dropped.
    seen.push_back(response ? std::to_string(response->statusCode) + " " + std::string(body.begin(), body.end())
                            : error->domain + " " + std::to_string(error->code) + " " + error->description +
                                  (body.empty() ? "" : " with a body"));
  };
  HttpRequest request{"GET", "https://h/config", {}, {}, 1};
  request.maxBodyBytes = 10;
  client.send(request, queue, record);
  client.send(request, queue, record);
  queue->runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"200 aaaaaaaaaa",
                                            "platform.network 5 The response body is longer than 10 bytes"}));
}

}  // namespace
