/*
 * Runs the network clients against scripted answers and checks what their completions receive. The
 * curl tests talk over real sockets to a loopback server in this process, and a helper turns each
 * asynchronous send into a blocking call that returns an outcome. The scripted client needs no
 * socket and no real time, since its delays run on a fake clock that the test advances by hand. In
 * both cases answers are queued before the requests are sent and are used up in sending order.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/network/HttpClient.h"
#include "platform/testing/LoopbackHttpServer.h"

using namespace platform;
using namespace platform::network;
using platform::testing::LoopbackHttpServer;
using platform::testing::ScriptedResponse;

namespace {

// What one completion delivered. If no completion ran, response and error are both empty, so an
// assertion on either one fails.
struct Outcome {
  std::optional<HttpResponse> response;
  Data body;
  std::optional<Error> error;
  bool onQueue = false;
};

// Sends the request and waits (real time) for the completion on `queue`.
Outcome roundTrip(HttpClient& client, HttpRequest request, const std::shared_ptr<dispatch::SerialQueue>& queue) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Outcome> outcome;
  // The completion writes the outcome under the mutex that the waiting thread holds while it tests
  // the predicate, so the wake-up cannot be lost.
  std::string id = client.send(std::move(request), queue, [&](auto response, Data body, auto error) {
    std::lock_guard lock(mutex);
    // isCurrent has to be asked inside the completion, because on the waiting thread it would say
    // nothing about where the completion ran.
    outcome = Outcome{std::move(response), std::move(body), std::move(error), queue->isCurrent()};
    done.notify_all();
  });
  EXPECT_FALSE(id.empty());
  std::unique_lock lock(mutex);
  // The predicate covers a completion that finished before the wait began, and also spurious
  // wake-ups.
  done.wait_for(lock, std::chrono::seconds(20), [&] { return outcome.has_value(); });
  return outcome.value_or(Outcome{});
}

TEST(CurlHttpClient, PostDeliversStatusHeadersAndBodyOnTheNamedQueue) {
  LoopbackHttpServer server;
  server.enqueue(ScriptedResponse{204, {{"X-Answer", "yes"}}, "", 0});
  server.enqueue(ScriptedResponse{503, {{"Retry-After", "30"}}, "busy", 0});
  CurlHttpClient client;
  auto queue = dispatch::SerialQueue::create("VAZTestNetworkQueue");

  // The zero byte in the middle of the body shows that the length is carried along and the data is
  // not treated as a C string.
  HttpRequest post{"POST", server.url() + "/a", {{"Content-Type", "application/x-protobuf"}}, Data{1, 2, 0, 3}, 5};
  Outcome first = roundTrip(client, post, queue);
  ASSERT_TRUE(first.response) << (first.error ? first.error->description : "");
  EXPECT_EQ(first.response->statusCode, 204);
  // The header was sent as X-Answer, so the lower-case lookup checks that names match regardless
  // of case.
  EXPECT_EQ(first.response->header("x-answer"), "yes");
  EXPECT_TRUE(first.onQueue);

  Outcome second = roundTrip(client, HttpRequest{"GET", server.url() + "/config/app/x?platform=ios", {}, {}, 5}, queue);
  ASSERT_TRUE(second.response);
  // An HTTP failure status is still a response. The error is kept for requests that got no answer.
  EXPECT_EQ(second.response->statusCode, 503);
  EXPECT_EQ(second.body, (Data{'b', 'u', 's', 'y'}));
  EXPECT_EQ(second.response->expectedContentLength, 4);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/a");
  // The explicit length 4 matters: built from the literal alone, the string would end at the zero
  // byte and hold only two characters.
  EXPECT_EQ(requests[0].body, std::string("\x01\x02\x00\x03", 4));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-protobuf");
  EXPECT_EQ(requests[1].query, "platform=ios");
  EXPECT_EQ(client.inFlightCount(), 0u);
}

TEST(CurlHttpClient, TimeoutsAndRefusedConnectionsAreErrors) {
  auto queue = dispatch::SerialQueue::create("q");
  CurlHttpClient client;
  {
    LoopbackHttpServer server;
    server.enqueue(ScriptedResponse{200, {}, "late", 3});
    // The server waits 3 seconds while the request allows 0.3, so the client must give up first
    // and report no response.
    Outcome slow = roundTrip(client, HttpRequest{"GET", server.url() + "/slow", {}, {}, 0.3}, queue);
    EXPECT_FALSE(slow.response);
    ASSERT_TRUE(slow.error);
    EXPECT_EQ(slow.error->code, kNetworkErrorTimedOut);
  }
  // A port nobody listens on: bound once by us, then released.
  int port = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero here, which lets the kernel pick a free port. getsockname then reads
    // back which one it was.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::close(fd);
  }
  Outcome refused = roundTrip(client, HttpRequest{"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}, 2}, queue);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, kNetworkErrorCannotConnect);
  // An unsupported scheme is accepted by send, which returns an id, and the error comes through
  // the completion. The two sends below are refused outright with an empty id.
  Outcome bad = roundTrip(client, HttpRequest{"GET", "gopher://x/", {}, {}, 2}, queue);
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->code, kNetworkErrorBadURL);
  EXPECT_EQ(client.send(HttpRequest{"DELETE", "http://127.0.0.1/", {}, {}, 1}, queue, [](auto, auto, auto) {}), "");
  EXPECT_EQ(client.send(HttpRequest{"GET", "", {}, {}, 1}, queue, [](auto, auto, auto) {}), "");
}

TEST(ScriptedHttpClient, AnswersInOrderWithDelaysOnTheQueueClock) {
  auto clock = std::make_shared<dispatch::FakeClock>();
  auto queue = std::make_shared<dispatch::ManualExecutor>(clock);
  ScriptedHttpClient client;
  // The last number is the delay in seconds on the fake clock, so this first answer arrives after
  // the later ones.
  client.enqueue({500, {}, Data{'x'}, std::nullopt, 10});
  client.enqueue({0, {}, {}, Error{kNetworkErrorDomain, kNetworkErrorTimedOut, "timed out", {}}, 0});
  std::vector<std::string> seen;
  auto record = [&](std::optional<HttpResponse> response, Data, std::optional<Error> error) {
    // Relies on a completion without a response carrying an error, which it dereferences
    // unchecked.
    seen.push_back(response ? std::to_string(response->statusCode) : error->description);
  };
  EXPECT_FALSE(client.send({"POST", "https://h/a", {}, {}, 1}, queue, record).empty());
  EXPECT_FALSE(client.send({"GET", "https://h/b", {}, {}, 1}, queue, record).empty());
  EXPECT_FALSE(client.send({"GET", "https://h/c", {}, {}, 1}, queue, record).empty());
  queue->runUntilIdle();
  // The first request is still waiting for its 10 seconds. The second gets the scripted error, and
  // the third finds the script used up and gets 404.
  EXPECT_EQ(seen, (std::vector<std::string>{"timed out", "404"}));
  EXPECT_EQ(client.inFlightCount(), 1u);
  queue->advance(10);
  EXPECT_EQ(seen.back(), "500");
  client.setRefuseRequests(true);
  EXPECT_EQ(client.send({"GET", "https://h/d", {}, {}, 1}, queue, record), "");
  // Still three, because a refused request is not recorded.
  EXPECT_EQ(client.requests().size(), 3u);
}

TEST(Reachability, LoopbackHostsAndForcedAnswers) {
  Reachability loopback("127.0.0.1:8080");
  EXPECT_TRUE(loopback.isReachable());
  loopback.setForcedForTesting(false);
  EXPECT_FALSE(loopback.isReachable());
  // nullopt removes the forced answer, so the host itself decides again.
  loopback.setForcedForTesting(std::nullopt);
  EXPECT_TRUE(Reachability("localhost").isReachable());
}

}  // namespace
