#pragma once
// The HTTP client: GET and POST with headers and a timeout; the status, the
// response headers and the body are delivered on the executor the caller
// names. An interface, so that components can be tested with scripted
// answers (statuses, transport errors, delays).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/Executor.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::network {

inline constexpr const char* kNetworkErrorDomain = "platform.network";
enum NetworkErrorCode : std::int64_t {
  kNetworkErrorBadURL = 1,
  kNetworkErrorTimedOut = 2,
  kNetworkErrorCannotConnect = 3,
  kNetworkErrorTransport = 4,
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  Headers headers;
  Data body;
  double timeoutSeconds = 60;
};

struct HttpResponse {
  int statusCode = 0;
  Headers allHeaderFields;
  std::int64_t expectedContentLength = -1;  // -1 when the server sent none
  // The first header of that name (case-insensitive), "" when absent.
  std::string header(std::string_view name) const;
};

// Called once per request: a response and its body, or an error (and no
// response) when the request failed before a status arrived.
using HttpCompletion =
    std::function<void(std::optional<HttpResponse> response, Data body, std::optional<Error> error)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Starts the request and answers its id; "" when it could not be started
  // (the completion then never runs).
  virtual std::string send(HttpRequest request, std::shared_ptr<dispatch::Executor> queue,
                           HttpCompletion completion) = 0;
  // Requests started and not yet completed.
  virtual std::size_t inFlightCount() const = 0;
};

// libcurl, one thread per request.
class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;
  std::string send(HttpRequest request, std::shared_ptr<dispatch::Executor> queue,
                   HttpCompletion completion) override;
  std::size_t inFlightCount() const override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Answers requests from a script, for tests of the components that use a
// client. Each answer is a status with headers and body, or an error; an
// optional delay runs on the caller's queue.
class ScriptedHttpClient : public HttpClient {
 public:
  struct Answer {
    int status = 200;
    Headers headers;
    Data body;
    std::optional<Error> error;  // a transport error instead of a response
    double delaySeconds = 0;
  };
  void enqueue(Answer answer);
  // Used once the script is empty; without it such requests get 404.
  void setDefault(Answer answer);
  // Refuse to start requests (send answers "").
  void setRefuseRequests(bool refuse);
  std::vector<HttpRequest> requests() const;

  std::string send(HttpRequest request, std::shared_ptr<dispatch::Executor> queue,
                   HttpCompletion completion) override;
  std::size_t inFlightCount() const override;

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::optional<Answer> default_;
  bool refuse_ = false;
  std::vector<HttpRequest> requests_;
  std::shared_ptr<std::atomic<std::size_t>> inFlight_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::uint64_t nextId_ = 1;
};

// Whether the network can be reached: an interface other than loopback is
// up, or the host itself is a loopback address. Tests may force an answer.
class Reachability {
 public:
  explicit Reachability(std::string host);
  bool isReachable() const;
  void setForcedForTesting(std::optional<bool> reachable);
  const std::string& host() const { return host_; }

 private:
  std::string host_;
  mutable std::mutex mutex_;
  std::optional<bool> forced_;
};

}  // namespace platform::network
