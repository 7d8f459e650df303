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
  EXPECT_EQ(seen, (std::vector<std::string>{"timed out", "404"}));
  EXPECT_EQ(client.inFlightCount(), 1u);
  queue->advance(10);
  EXPECT_EQ(seen.back(), "500");
  client.setRefuseRequests(true);
  EXPECT_EQ(client.send({"GET", "https://h/d", {}, {}, 1}, queue, record), "");
  EXPECT_EQ(client.requests().size(), 3u);
}

}  // namespace
