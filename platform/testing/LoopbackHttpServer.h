#pragma once
// An HTTP server on 127.0.0.1 with a port chosen by the system, serving on a
// thread of its own. It records every request and answers from a queue of
// scripted responses, then from a handler; with neither it answers 404.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::testing {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without '?', "" when absent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's port: requests that came over one kept-alive connection
  // share it, so the distinct ports count the connections.
  int clientPort = 0;

  // The first header of that name (case-insensitive), "" when absent.
  std::string header(std::string_view name) const;
};

struct ScriptedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double delaySeconds = 0;  // wait before answering
  // A body made while it is sent, in place of `body`: `streamBytes` bytes of
  // 'x' (kEndless: it never ends) in pieces of `streamChunkBytes`, one every
  // `streamIntervalSeconds`. With `declareLength` the length goes out as
  // Content-Length, else the body is chunked. Sending stops when the client
  // goes or the server stops.
  static constexpr std::uint64_t kEndless = UINT64_MAX;
  std::uint64_t streamBytes = 0;
  std::size_t streamChunkBytes = 64 * 1024;
  double streamIntervalSeconds = 0;
  bool declareLength = false;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  // Starts listening; the server is ready when the constructor returns.
  LoopbackHttpServer();
  // Stops the server (waiting delays are cut short) and joins its thread.
  ~LoopbackHttpServer();

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // Queued responses answer the next requests in order.
  void enqueue(ScriptedResponse response);
  // Answers requests once the queue is empty.
  void setHandler(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // Body bytes of streamed answers that reached the connection, all
  // requests together.
  std::uint64_t bytesStreamed() const;
  // Waits (real time) until at least `count` requests have arrived.
  bool waitForRequests(std::size_t count, double timeoutSeconds) const;

  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::testing
