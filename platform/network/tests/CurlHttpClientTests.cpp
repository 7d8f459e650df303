/*
 * Exercises the curl client over real sockets against a loopback HTTP server: delivery, redirects,
 * errors, connection reuse, time and size limits, and teardown with requests in flight. A test
 * gives the server queued answers or a handler, sends through roundTrip() or gathers results in a
 * Completions, and compares what the client delivered with what the server recorded. Completions
 * run on another thread than the test in most cases, so results cross over through promises,
 * atomics or a mutex. Elapsed times are checked against wide bounds, to tell a cancelled or
 * timed-out request from one that waited for its answer.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/network/CurlHttpClient.h"
#include "platform/testing/LoopbackHttpServer.h"

using namespace platform;
using namespace platform::network;
using platform::testing::LoopbackHttpServer;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedResponse;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Talking to a real server takes real time; no test here waits this long.
constexpr auto kPatience = std::chrono::seconds(20);

// What one completion delivered, with the state around it at that moment. roundTrip() returns an
// empty one, with neither response nor error, when the send is refused or the wait runs out, so a
// test has to assert on one of the two before reading it.
struct Outcome {
  std::optional<HttpResponse> response;
  Data body;
  std::optional<Error> error;
  bool onQueue = false;
  std::size_t inFlightSeen = 0;  // the client's count while the completion ran
};

// Sends the request and waits for the completion on `queue`.
Outcome roundTrip(HttpClient& client, HttpRequest request, const std::shared_ptr<dispatch::SerialQueue>& queue) {
  std::promise<Outcome> promise;
  std::string id = client.send(std::move(request), queue, [&](auto response, Data body, auto error) {
    // Asking isCurrent() only tells something from inside the completion. The in-flight count is
    // read there too, so that a test can check that the request has already left it.
    promise.set_value(Outcome{std::move(response), std::move(body), std::move(error), queue->isCurrent(),
                              client.inFlightCount()});
  });
  EXPECT_FALSE(id.empty());
  auto future = promise.get_future();
  // EXPECT_FALSE above records a failure but goes on, so a refused send returns here at once
  // instead of waiting out kPatience for a completion.
  if (id.empty() || future.wait_for(kPatience) != std::future_status::ready) return Outcome{};
  return future.get();
}

// Counts completions and lets the test wait for a number of them.
class Completions {
 public:
  void add(std::string what) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(what));
    changed_.notify_all();
  }
  // Waits for at least `count` completions, not exactly that many; a surplus shows only when the
  // test looks at seen() afterwards. False means the limit passed first.
  bool waitFor(std::size_t count, std::chrono::milliseconds limit = kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return seen_.size() >= count; });
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

// Gives one comparable line per result, such as "200 /step1", or "error " and the code. The error
// is tested first because the response is dereferenced without a check and must be there whenever
// no error is.
std::string describe(const std::optional<HttpResponse>& response, const Data& body, const std::optional<Error>& error) {
  if (error) return "error " + std::to_string(error->code);
  return std::to_string(response->statusCode) + " " + std::string(body.begin(), body.end());
}

// Tells connections apart by the client's port: requests that share a kept-alive connection come
// from the same port. A connection that never carried a request is not counted.
std::size_t connectionsSeen(const LoopbackHttpServer& server) {
  std::set<int> ports;
  for (const auto& request : server.requests()) ports.insert(request.clientPort);
  return ports.size();
}

// Runs every block at once on the thread that posts it: for the client,
// that is its own worker.
class InlineExecutor : public dispatch::Executor {
 public:
  void async(dispatch::Block block) override { block(); }
  // The delay is ignored, so a delayed block has also run by the time the call returns.
  void asyncAfter(double, dispatch::Block block) override { block(); }
  bool isCurrent() const override { return false; }
};

// Answers "<path>" after the delay named in the query ("delay=0.5").
ScriptedResponse echoPathAfterDelay(const RecordedRequest& request) {
  double delay = 0;
  // rfind with position 0 can match only at the start, which makes it a prefix test. "delay=0.01"
  // leaves "0.01" for stod; a query that starts otherwise is answered without delay.
  if (request.query.rfind("delay=", 0) == 0) delay = std::stod(request.query.substr(6));
  return ScriptedResponse{200, {}, request.path, delay};
}

TEST(CurlHttpClient, PostDeliversStatusHeadersAndBodyOnTheNamedQueue) {
  LoopbackHttpServer server;
  server.enqueue(ScriptedResponse{204, {{"X-Answer", "yes"}}, "", 0});
  server.enqueue(ScriptedResponse{503, {{"Retry-After", "30"}}, "busy", 0});
  CurlHttpClient client;
  auto queue = dispatch::SerialQueue::create("VAZTestNetworkQueue");

  HttpRequest post{"POST", server.url() + "/a", {{"Content-Type", "application/x-protobuf"}}, Data{1, 2, 0, 3}, 5};
  Outcome first = roundTrip(client, post, queue);
  ASSERT_TRUE(first.response) << (first.error ? first.error->description : "");
  EXPECT_EQ(first.response->statusCode, 204);
  // The server sent the name as X-Answer, so the lookup has to ignore case.
  EXPECT_EQ(first.response->header("x-answer"), "yes");
  EXPECT_TRUE(first.onQueue);
  // The request has left the count before its completion starts, not after it returns.
  EXPECT_EQ(first.inFlightSeen, 0u);

  Outcome second = roundTrip(client, HttpRequest{"GET", server.url() + "/config/app/x?platform=ios", {}, {}, 5}, queue);
  ASSERT_TRUE(second.response);
  // An error status is still a response: 503 arrives with its headers and body, and no Error is
  // made of it.
  EXPECT_EQ(second.response->statusCode, 503);
  EXPECT_EQ(second.body, (Data{'b', 'u', 's', 'y'}));
  EXPECT_EQ(second.response->expectedContentLength, 4);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/a");
  // The length 4 is spelled out because the payload contains a zero byte; built from the literal
  // alone, the expected string would stop after two bytes and hide a body cut short in the same
  // way.
  EXPECT_EQ(requests[0].body, std::string("\x01\x02\x00\x03", 4));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-protobuf");
  EXPECT_EQ(requests[1].query, "platform=ios");
  EXPECT_EQ(client.inFlightCount(), 0u);
}

TEST(CurlHttpClient, RedirectsAreFollowedOnlyWhenTheRequestAsks) {
  LoopbackHttpServer server;
  server.setHandler([](const RecordedRequest& request) {
    if (request.path == "/old") return ScriptedResponse{302, {{"Location", "/new"}}, "moved", 0};
    return ScriptedResponse{200, {{"X-Final", "yes"}}, "here", 0};
  });
  CurlHttpClient client;
  auto queue = dispatch::SerialQueue::create("VAZTestNetworkQueue");

  HttpRequest plain{"GET", server.url() + "/old", {}, {}, 5};
  Outcome seen = roundTrip(client, plain, queue);
  ASSERT_TRUE(seen.response);
  EXPECT_EQ(seen.response->statusCode, 302);
  EXPECT_EQ(seen.response->header("Location"), "/new");

  HttpRequest following = plain;
  following.followRedirects = true;
  Outcome followed = roundTrip(client, following, queue);
  ASSERT_TRUE(followed.response);
  EXPECT_EQ(followed.response->statusCode, 200);
  EXPECT_EQ(followed.body, (Data{'h', 'e', 'r', 'e'}));
  // Only the last answer's headers are delivered.
  EXPECT_EQ(followed.response->header("X-Final"), "yes");
  EXPECT_EQ(followed.response->header("Location"), "");
  // One request for the plain GET and two for the followed one, /old and then /new. A fourth would
  // mean that the first round trip had fetched /new as well.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(CurlHttpClient, TimeoutsAndRefusedConnectionsAreErrors) {
  auto queue = dispatch::SerialQueue::create("q");
  CurlHttpClient client;
  {
    LoopbackHttpServer server;
    server.enqueue(ScriptedResponse{200, {}, "late", 3});
    // The answer is due after 3 seconds and the request allows 0.3, so the client has to give up
    // first.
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
    // The port in `address` is still 0, which lets the system choose a free one; getsockname()
    // then reads back which it was.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::close(fd);
  }
  Outcome refused = roundTrip(client, HttpRequest{"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}, 2}, queue);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, kNetworkErrorCannotConnect);
  // An unsupported scheme gets past send() and fails through the completion. The three calls below
  // are turned down by send() itself, with an empty id: a method it does not take, an empty URL
  // and a missing queue.
  Outcome bad = roundTrip(client, HttpRequest{"GET", "gopher://x/", {}, {}, 2}, queue);
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->code, kNetworkErrorBadURL);
  EXPECT_EQ(client.send(HttpRequest{"DELETE", "http://127.0.0.1/", {}, {}, 1}, queue, [](auto, auto, auto) {}), "");
  EXPECT_EQ(client.send(HttpRequest{"GET", "", {}, {}, 1}, queue, [](auto, auto, auto) {}), "");
  EXPECT_EQ(client.send(HttpRequest{"GET", "http://127.0.0.1/", {}, {}, 1}, nullptr, [](auto, auto, auto) {}), "");
}

TEST(CurlHttpClient, SequentialRequestsReuseOneConnection) {
  LoopbackHttpServer server;
  server.setHandler(echoPathAfterDelay);
  auto queue = dispatch::SerialQueue::create("q");
  CurlHttpClient client;
  // Each round trip ends before the next begins, so nothing calls for a second connection.
  // Requests 0, 3, 6 and 9 are POSTs among GETs, which checks that a change of method does not
  // cost the connection either.
  for (int i = 0; i < 12; ++i) {
    const std::string method = i % 3 == 0 ? "POST" : "GET";
    Outcome outcome = roundTrip(client, HttpRequest{method, server.url() + "/r" + std::to_string(i), {}, Data{'x'}, 5}, queue);
    ASSERT_TRUE(outcome.response) << i;
    EXPECT_EQ(std::string(outcome.body.begin(), outcome.body.end()), "/r" + std::to_string(i));
  }
  EXPECT_EQ(server.requestCount(), 12u);
  EXPECT_EQ(connectionsSeen(server), 1u);
}

TEST(CurlHttpClient, ManyConcurrentRequestsEachGetTheirOwnAnswerOverAFewConnections) {
  LoopbackHttpServer server;
  server.setHandler(echoPathAfterDelay);
  auto queue = dispatch::SerialQueue::create("q");
  CurlHttpClient client;
  constexpr int kRequests = 80;
  Completions completions;
  for (int i = 0; i < kRequests; ++i) {
    const std::string path = "/item/" + std::to_string(i);
    ASSERT_FALSE(client.send(HttpRequest{"GET", server.url() + path + "?delay=0.01", {}, {}, 10}, queue,
                             [&, path](auto response, Data body, auto error) {
                               completions.add(path + " -> " + describe(response, body, error));
                             })
                     .empty());
  }
  // Eighty answers of 10 ms each over at most six connections take some 130 ms, so part of them
  // should still be under way when the loop has finished sending.
  EXPECT_GT(client.inFlightCount(), 0u);
  ASSERT_TRUE(completions.waitFor(kRequests));
  std::set<std::string> expected, seen;
  for (int i = 0; i < kRequests; ++i) {
    // The left side comes from the path captured when sending, the right side from the path the
    // server echoed. An answer delivered to the wrong completion gives a line that is not in this
    // set.
    expected.insert("/item/" + std::to_string(i) + " -> 200 /item/" + std::to_string(i));
  }
  for (const auto& line : completions.seen()) seen.insert(line);
  EXPECT_EQ(seen, expected);
  // Comparing sets would hide a completion that ran twice, so the number of lines is checked too.
  EXPECT_EQ(completions.seen().size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(client.inFlightCount(), 0u);
  EXPECT_LE(connectionsSeen(server), 6u);
}

// Each request has its own timeout, counted from send(), also while it
// waits for a free connection behind slower requests to the same host.
TEST(CurlHttpClient, EachRequestKeepsItsOwnTimeout) {
  struct Case {
    std::string name;
    double serverDelay;
    double timeout;
    bool timesOut;
  };
  const std::vector<Case> cases = {
      {"fast", 0, 5, false},
      {"slow-within-timeout", 0.3, 5, false},
      {"slow-beyond-timeout", 3, 0.2, true},
  };
  LoopbackHttpServer server;
  server.setHandler(echoPathAfterDelay);
  auto queue = dispatch::SerialQueue::create("q");
  CurlHttpClient client;
  Completions completions;
  for (const auto& c : cases) {
    // All three are sent together. The answer due after 0.3 seconds outlasts the 0.2 second
    // timeout of the last request, so a timeout shared between requests would fail it.
    client.send(HttpRequest{"GET", server.url() + "/" + c.name + "?delay=" + std::to_string(c.serverDelay), {}, {}, c.timeout},
                queue, [&, name = c.name](auto response, Data body, auto error) {
                  completions.add(name + " " + describe(response, body, error));
                });
  }
  ASSERT_TRUE(completions.waitFor(cases.size()));
  // Results come in the order the requests finish, not the order they were sent, so they are
  // looked up in a set.
  std::set<std::string> seen;
  for (const auto& line : completions.seen()) seen.insert(line);
  for (const auto& c : cases) {
    const std::string expected = c.name + " " + (c.timesOut ? "error " + std::to_string(kNetworkErrorTimedOut) : "200 /" + c.name);
    EXPECT_TRUE(seen.count(expected)) << expected;
  }
}

TEST(CurlHttpClient, ARequestWaitingForAFreeConnectionStillTimesOut) {
  LoopbackHttpServer server;
  server.setHandler(echoPathAfterDelay);
  auto queue = dispatch::SerialQueue::create("q");
  // Lives outside the client's block because the completions of the six unfinished requests refer
  // to it until the client is gone.
  Completions completions;
  {
    CurlHttpClient client;
    // Six answers that take 5 seconds each occupy every connection the client opens to one host,
    // so a seventh request can only wait.
    for (int i = 0; i < 6; ++i) {
      client.send(HttpRequest{"GET", server.url() + "/busy?delay=5", {}, {}, 30}, queue,
                  [&](auto response, Data body, auto error) { completions.add(describe(response, body, error)); });
    }
    // Only when the server has seen all six are the connections surely taken; without this wait
    // the request below might get one and be answered.
    ASSERT_TRUE(server.waitForRequests(6, 10));
    EXPECT_EQ(connectionsSeen(server), 6u);  // one connection each, up to the limit
    const auto sent = SteadyClock::now();
    client.send(HttpRequest{"GET", server.url() + "/waiting", {}, {}, 0.3}, queue,
                [&](auto response, Data body, auto error) { completions.add(describe(response, body, error)); });
    ASSERT_TRUE(completions.waitFor(1, std::chrono::seconds(3)));
    // The first connection comes free after 5 seconds, so ending within 2 shows that the request's
    // own 0.3 second timeout was at work.
    EXPECT_LT(SteadyClock::now() - sent, std::chrono::seconds(2));
    EXPECT_EQ(completions.seen(), (std::vector<std::string>{"error " + std::to_string(kNetworkErrorTimedOut)}));
    // The timeout of the waiting request must leave the six ahead of it untouched.
    EXPECT_EQ(client.inFlightCount(), 6u);
  }
  EXPECT_EQ(server.requestCount(), 6u);  // the one that timed out never got a connection
}

TEST(CurlHttpClient, DestroyingTheClientCancelsRequestsInFlightAtOnceWithoutTheirCompletions) {
  LoopbackHttpServer server;
  server.setHandler(echoPathAfterDelay);
  auto queue = dispatch::SerialQueue::create("q");
  std::atomic<int> ran{0};
  auto client = std::make_unique<CurlHttpClient>();
  // Ten requests against six connections: the destructor has to cancel those the server is holding
  // and also those still waiting for a connection.
  for (int i = 0; i < 10; ++i) {
    client->send(HttpRequest{"POST", server.url() + "/slow?delay=10", {}, Data(1000, 'p'), 30}, queue,
                 [&ran](auto, auto, auto) { ++ran; });
  }
  ASSERT_TRUE(server.waitForRequests(6, 10));
  const auto start = SteadyClock::now();
  client.reset();
  // The answers are 10 seconds away, so a destructor that waited for them would go far beyond this
  // bound.
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(1));
  ASSERT_TRUE(queue->sync([] {}));  // anything handed to the queue has run by now
  EXPECT_EQ(ran.load(), 0);
}

TEST(CurlHttpClient, QuittingCancelsWhatEveryClientHasInFlightAndEndsTheirThreads) {
  LoopbackHttpServer server;
  server.setHandler(echoPathAfterDelay);
  auto queue = dispatch::SerialQueue::create("q");
  std::atomic<int> ran{0};
  auto first = std::make_unique<CurlHttpClient>();
  auto second = std::make_unique<CurlHttpClient>();
  for (auto* client : {first.get(), second.get()}) {
    for (int i = 0; i < 2; ++i) {
      client->send(HttpRequest{"POST", server.url() + "/slow?delay=10", {}, Data(100, 'p'), 30}, queue,
                   [&ran](auto, auto, auto) { ++ran; });
    }
  }
  ASSERT_TRUE(server.waitForRequests(4, 10));
  const auto start = SteadyClock::now();
  // The result is the number of requests cancelled, two on each client. The clients are not passed
  // in, so the call has to find them by itself.
  EXPECT_EQ(quitHttpClients(), 4u);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(quitHttpClients(), 0u);  // nothing is left to cancel
  // Stopped clients refuse new requests, and their destruction has nothing
  // left to wait for.
  EXPECT_EQ(first->send(HttpRequest{"GET", server.url() + "/quick", {}, {}, 5}, queue, [&ran](auto, auto, auto) { ++ran; }),
            "");
  first.reset();
  second.reset();
  ASSERT_TRUE(queue->sync([] {}));
  EXPECT_EQ(ran.load(), 0);
}

TEST(CurlHttpClient, CompletionsHandedToTheirQueueDoNotRunOnceTheClientIsGone) {
  LoopbackHttpServer server;
  server.setHandler(echoPathAfterDelay);
  // Holds its blocks until runUntilIdle() is called, which opens a gap between handing over a
  // completion and running it; the client is destroyed in that gap.
  auto queue = std::make_shared<dispatch::ManualExecutor>();
  int ran = 0;
  auto client = std::make_unique<CurlHttpClient>();
  for (int i = 0; i < 3; ++i) {
    client->send(HttpRequest{"GET", server.url() + "/quick", {}, {}, 5}, queue, [&ran](auto, auto, auto) { ++ran; });
  }
  const auto deadline = SteadyClock::now() + kPatience;
  while (queue->pendingCount() < 3 && SteadyClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(queue->pendingCount(), 3u);
  // Already 0 although no completion has run: a request stops counting once it is handed over.
  EXPECT_EQ(client->inFlightCount(), 0u);
  client.reset();
  // The three blocks themselves still run, but each must notice that its client is gone and skip
  // the completion it carries.
  EXPECT_EQ(queue->runUntilIdle(), 3u);
  EXPECT_EQ(ran, 0);
}

TEST(CurlHttpClient, DestructionWaitsForACompletionRunningOnAnotherThread) {
  LoopbackHttpServer server;
  server.setHandler(echoPathAfterDelay);
  auto queue = dispatch::SerialQueue::create("q");
  auto client = std::make_unique<CurlHttpClient>();
  std::promise<void> entered, release;
  std::atomic<bool> completionReturned{false}, destroyed{false}, destroyedAfterCompletion{false};
  // The completion reports that it has started and then blocks until released, so that the
  // destructor is called while it is still inside.
  client->send(HttpRequest{"GET", server.url() + "/", {}, {}, 5}, queue, [&](auto, auto, auto) {
    entered.set_value();
    release.get_future().wait();
    completionReturned = true;
  });
  ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);
  std::thread destroyer([&] {
    client.reset();
    // Read as soon as reset() returns. False here would mean that the destructor came back while
    // the completion was still running.
    destroyedAfterCompletion = completionReturned.load();
    destroyed = true;
  });
  // Gives a destructor that does not wait enough time to finish and set `destroyed`, which the
  // next line would catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(destroyed.load());
  release.set_value();
  destroyer.join();
  EXPECT_TRUE(destroyedAfterCompletion.load());
}

// The same for a queue with a thread of its own and for one that runs the
// completion inline on the client's worker.
std::vector<std::pair<std::string, std::shared_ptr<dispatch::Executor>>> completionQueues() {
  return {{"serial queue", dispatch::SerialQueue::create("q")}, {"inline", std::make_shared<InlineExecutor>()}};
}

// Sends steps 1 to 5, each from inside the completion of the step before. With the inline queue
// that is the client's own worker thread, so a send() that waited for the worker, or needed a lock
// held around completions, would hang here.
TEST(CurlHttpClient, ACompletionMaySendTheNextRequestOnTheSameClient) {
  for (const auto& [name, queue] : completionQueues()) {
    SCOPED_TRACE(name);
    LoopbackHttpServer server;
    server.setHandler(echoPathAfterDelay);
    CurlHttpClient client;
    Completions completions;
    std::function<void(int)> sendStep = [&](int step) {
      client.send(HttpRequest{"GET", server.url() + "/step" + std::to_string(step), {}, {}, 5}, queue,
                  [&, step](auto response, Data body, auto error) {
                    completions.add(describe(response, body, error));
                    if (step < 5) sendStep(step + 1);
                  });
    };
    sendStep(1);
    ASSERT_TRUE(completions.waitFor(5));
    EXPECT_EQ(completions.seen(), (std::vector<std::string>{"200 /step1", "200 /step2", "200 /step3", "200 /step4",
                                                            "200 /step5"}));
    // Each step starts only after the answer to the one before has arrived, so a single connection
    // is enough.
    EXPECT_EQ(connectionsSeen(server), 1u);
  }
}

TEST(CurlHttpClient, ACompletionMayDropTheLastReferenceToItsClient) {
  for (const auto& [name, queue] : completionQueues()) {
    SCOPED_TRACE(name);
    LoopbackHttpServer server;
    server.setHandler(echoPathAfterDelay);
    auto client = std::make_shared<CurlHttpClient>();
    Completions completions;
    std::weak_ptr<CurlHttpClient> watch = client;
    // The completion holds the only reference once the test lets go.
    client->send(HttpRequest{"GET", server.url() + "/last", {}, {}, 5}, queue,
                 [&completions, keep = client](auto response, Data body, auto error) mutable {
                   // Once the test has let go, this runs the client's destructor inside one of its
                   // own completions. The destructor then cannot wait for that completion to
                   // return, nor, with the inline queue, join the worker thread it is running on.
                   // `completions` is used afterwards because it belongs to the test, not to the
                   // client.
                   keep.reset();
                   completions.add(describe(response, body, error));
                 });
    client.reset();
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_EQ(completions.seen(), std::vector<std::string>{"200 /last"});
    // A copy of the completion carries its own `keep`, so the client may outlive the call by a
    // moment; the loop allows for that before the check.
    const auto deadline = SteadyClock::now() + kPatience;
    while (!watch.expired() && SteadyClock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(watch.expired());
  }
}

}  // namespace

namespace {

// One row of the table below: what the server answers, the limit the request sets, and what must
// come of it, either this exact body or the too-large error.
struct LimitCase {
  const char* name;
  ScriptedResponse answer;
  std::size_t maxBodyBytes;
  std::optional<std::string> body;  // the body delivered; nullopt: too large
};

}  // namespace

TEST(CurlHttpClient, AnswersLongerThanTheRequestAllowsAreStoppedAndFail) {
  constexpr std::uint64_t kHuge = 1024ull * 1024 * 1024;  // 1 GB, never sent whole
  // Describes a body the server produces while sending. With `declared` the client can see from
  // the announced length that it is too long; without it, it has to count the bytes as they come.
  auto streamed = [](std::uint64_t bytes, bool declared) {
    ScriptedResponse r{200, {}, "", 0};
    r.streamBytes = bytes;
    r.declareLength = declared;
    return r;
  };
  // The limit is inclusive: 1000 bytes pass a limit of 1000 and 1001 fail. It holds for error
  // statuses too, so 5000 bytes under a 500 end as an error and not as that status. A length left
  // undeclared is no failure in itself, as the 300 KB body under 1 MB shows.
  const std::vector<LimitCase> cases = {
      {"at the limit", ScriptedResponse{200, {}, std::string(1000, 'a'), 0}, 1000, std::string(1000, 'a')},
      {"one byte over", ScriptedResponse{200, {}, std::string(1001, 'a'), 0}, 1000, std::nullopt},
      {"an error status over the limit", ScriptedResponse{500, {}, std::string(5000, 'e'), 0}, 1000, std::nullopt},
      {"a streamed body within the limit", streamed(300 * 1024, false), 1024 * 1024, std::string(300 * 1024, 'x')},
      {"a declared gigabyte", streamed(kHuge, true), 1024 * 1024, std::nullopt},
      {"an undeclared gigabyte", streamed(kHuge, false), 1024 * 1024, std::nullopt},
      {"a body that never ends", streamed(ScriptedResponse::kEndless, false), 1024 * 1024, std::nullopt},
  };
  // Shared by all cases, while each has its own server, so a transfer stopped at the limit must
  // leave the client able to serve the next request.
  CurlHttpClient client;
  auto queue = dispatch::SerialQueue::create("q");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    server.enqueue(c.answer);
    HttpRequest request{"GET", server.url() + "/config", {}, {}, 30};
    request.maxBodyBytes = c.maxBodyBytes;
    const auto started = SteadyClock::now();
    Outcome outcome = roundTrip(client, request, queue);
    // Stopped as soon as the limit was passed, long before the timeout.
    EXPECT_LT(SteadyClock::now() - started, std::chrono::seconds(10));
    if (c.body) {
      ASSERT_TRUE(outcome.response) << (outcome.error ? outcome.error->description : "");
      EXPECT_EQ(outcome.response->statusCode, c.answer.status);
      EXPECT_EQ(std::string(outcome.body.begin(), outcome.body.end()), *c.body);
      EXPECT_FALSE(outcome.error);
    } else {
      EXPECT_FALSE(outcome.response);
      EXPECT_TRUE(outcome.body.empty());
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->domain, kNetworkErrorDomain);
      EXPECT_EQ(outcome.error->code, kNetworkErrorResponseTooLarge);
      EXPECT_EQ(outcome.error->description,
                "The response body is longer than " + std::to_string(c.maxBodyBytes) + " bytes");
    }
    // What the server got out is the limit and what the sockets buffer,
    // not the gigabyte.
    EXPECT_LT(server.bytesStreamed(), 64ull * 1024 * 1024);
    // A request stopped halfway has to leave the count just like one that finished.
    EXPECT_EQ(client.inFlightCount(), 0u);
  }
}

TEST(CurlHttpClient, ABodyThatTricklesForEverEndsAtTheRequestsTimeout) {
  LoopbackHttpServer server;
  ScriptedResponse trickle{200, {}, "", 0};
  trickle.streamBytes = ScriptedResponse::kEndless;
  // Ten bytes every 0.05 seconds make about 160 bytes in the 0.8 seconds allowed. Data keeps
  // arriving, so a limit on idle time would never fire; only one on the whole request ends it.
  trickle.streamChunkBytes = 10;
  trickle.streamIntervalSeconds = 0.05;
  server.enqueue(trickle);
  CurlHttpClient client;
  auto queue = dispatch::SerialQueue::create("q");
  const auto started = SteadyClock::now();
  Outcome outcome = roundTrip(client, HttpRequest{"GET", server.url() + "/slow", {}, {}, 0.8}, queue);
  const auto took = SteadyClock::now() - started;
  EXPECT_FALSE(outcome.response);
  // The bytes that did arrive are dropped: a timeout delivers the error with an empty body.
  EXPECT_TRUE(outcome.body.empty());
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, kNetworkErrorTimedOut);
  // Rules out a client that gives up early, say at the first pause between chunks. The bound lies
  // 100 ms below the timeout to leave room for timer inaccuracy.
  EXPECT_GE(took, std::chrono::milliseconds(700));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_GT(server.bytesStreamed(), 0u);  // it did trickle
}
