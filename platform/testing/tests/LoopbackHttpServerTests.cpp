#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/LoopbackHttpServer.h"

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

struct CurlReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
};

// libcurl calls this for body and header data alike, possibly many times per transfer, so it
// appends. The data is not null-terminated, and returning anything but the full byte count would
// make libcurl abort the transfer.
std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Blocks until the transfer ends. When no response arrives, status stays 0 and code tells why.
CurlReply curlRequest(const std::string& url, const char* method = "GET",
                      const std::string* body = nullptr,
                      const std::vector<std::string>& headers = {}) {
  CurlReply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // This changes only the method word; whether a body is sent depends on CURLOPT_POSTFIELDS below.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendTo);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendTo);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  // "*" bypasses proxies for every host, so a proxy set in the environment can't divert loopback
  // requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (body) {
    // libcurl keeps this pointer without copying, so the body has to outlive curl_easy_perform.
    // The explicit size lets it contain zero bytes, where libcurl would otherwise stop at the
    // first.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The handle only borrows the list, so it can't be freed before the transfer is over.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

TEST(LoopbackHttpServer, AnswersACurlRequestWithTheScriptedResponseAndRecordsIt) {
  LoopbackHttpServer server;
  EXPECT_GT(server.port(), 0);
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
  server.enqueue({201, {{"Content-Type", "application/json"}, {"X-Trace", "abc"}}, "{\"ok\":true}", 0});

  // The length counts the embedded zero: 6 + 1 + 4 = 11. Without it the string would end after
  // "binary".
  const std::string body = std::string("binary\0body", 11);
  CurlReply reply = curlRequest(server.url() + "/upload/batch?app=7&x=a%20b", "POST", &body,
                                {"X-Client: test", "Content-Type: application/octet-stream"});
  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "{\"ok\":true}");
  EXPECT_NE(reply.headers.find("X-Trace: abc"), std::string::npos);
  EXPECT_NE(reply.headers.find("Content-Type: application/json"), std::string::npos);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/upload/batch");
  // The query is recorded without its "?" and still percent-encoded.
  EXPECT_EQ(requests[0].query, "app=7&x=a%20b");
  EXPECT_EQ(requests[0].body, body);
  // Sent as "X-Client": header lookup ignores case.
  EXPECT_EQ(requests[0].header("x-client"), "test");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
  // The client sent no such header, so it reads as empty, just like "Missing".
  EXPECT_EQ(requests[0].header("REMOTE_ADDR"), "");
  EXPECT_EQ(requests[0].header("Missing"), "");
}

TEST(LoopbackHttpServer, QueueFirstThenHandlerThen404) {
  LoopbackHttpServer server;
  // Neither queue nor handler is set yet. This request still counts in the total below.
  EXPECT_EQ(curlRequest(server.url() + "/none").status, 404);

  server.enqueue({503, {}, "busy", 0});
  server.enqueue({204, {}, "", 0});
  server.setHandler([](const RecordedRequest& r) {
    return ScriptedResponse{200, {}, "handled " + r.method + " " + r.path, 0};
  });
  struct Expected {
    const char* method;
    long status;
    std::string body;
  };
  // The first two requests use up the queue in order, although a handler is already set; the next
  // two reach the handler.
  const Expected expected[] = {
      {"GET", 503, "busy"},
      {"PUT", 204, ""},
      {"DELETE", 200, "handled DELETE /x"},
      {"GET", 200, "handled GET /x"},
  };
  const std::string payload = "x";
  for (const auto& e : expected) {
    bool withBody = std::string(e.method) == "PUT";
    CurlReply reply = curlRequest(server.url() + "/x", e.method, withBody ? &payload : nullptr);
    EXPECT_EQ(reply.status, e.status) << e.method;
    EXPECT_EQ(reply.body, e.body) << e.method;
  }
  // One 404 plus the four rows of the table.
  EXPECT_EQ(server.requestCount(), 5u);

  // An exception from a handler has to become a 500 answer to the client.
  server.setHandler([](const RecordedRequest&) -> ScriptedResponse {
    throw std::runtime_error("handler bug");
  });
  EXPECT_EQ(curlRequest(server.url() + "/x").status, 500);
}

TEST(LoopbackHttpServer, AnswersAPlainSocketRequest) {
  LoopbackHttpServer server;
  server.enqueue({200, {}, "hello", 0});
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // "Connection: close" matters: the loop below reads until the server closes its end.
  const std::string request =
      "GET /plain?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string response;
  char buffer[1024];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response;
  EXPECT_EQ(response.substr(response.size() - 5), "hello");
  ASSERT_TRUE(server.waitForRequests(1, 1));
  EXPECT_EQ(server.requests()[0].query, "q=1");
}

TEST(LoopbackHttpServer, DelaysTheAnswerAndStopsPromptlyDuringADelay) {
  auto server = std::make_unique<LoopbackHttpServer>();
  server->enqueue({200, {}, "late", 0.2});
  auto start = std::chrono::steady_clock::now();
  CurlReply reply = curlRequest(server->url() + "/slow");
  EXPECT_EQ(reply.body, "late");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

  // A request held by a long delay must not hold up the destructor.
  server->enqueue({200, {}, "never", 60});
  // The URL is copied into the thread, which therefore never touches the server pointer that is
  // reset below.
  std::thread client([url = server->url()] { curlRequest(url + "/held"); });
  // The count of 2 includes the answered /slow request. Waiting for it ensures the held request
  // has arrived before teardown starts.
  ASSERT_TRUE(server->waitForRequests(2, 5));
  start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Even if the connection lingered, curlRequest's 10-second timeout would let this join return.
  client.join();
}

}  // namespace
}  // namespace platform::testing

namespace platform::testing {
namespace {

// A server torn down right after it was made must still stop: its accept
// loop may not have started yet when the destructor asks it to end.
TEST(LoopbackHttpServer, StopsWhenDestroyedRightAfterCreation) {
  auto done = std::async(std::launch::async, [] {
    // Whether the accept loop starts before teardown depends on thread timing, hence many rounds.
    for (int i = 0; i < 50; ++i) {
      LoopbackHttpServer server;
    }
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace platform::testing
