#pragma once
// The HTTP client: GET, HEAD, POST and PUT with headers and a timeout; the status, the
// response headers and the body are delivered on the executor the caller
// names. An interface, so that components can be tested with scripted
// answers (statuses, transport errors, delays).

#include <cstdint>
#include <functional>
#include <memory>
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
  std::string method = "GET";  // "GET", "HEAD", "POST" or "PUT" (a PUT sends its body as a POST does)
  std::string url;
  Headers headers;
  Data body;
  double timeoutSeconds = 60;
  // Follow 3xx answers (http and https only, at most 10) and deliver the last
  // answer; off by default, so a caller sees the redirect itself.
  bool followRedirects = false;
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
  // Requests started and not yet completed. A request leaves the count
  // before its completion runs.
  virtual std::size_t inFlightCount() const = 0;
};

}  // namespace platform::network

// Users of the interface mostly name a client too (the real one, or the
// scripted one in their tests): they find every client through this header.
#include "platform/network/CurlHttpClient.h"
#include "platform/network/Reachability.h"
#include "platform/network/ScriptedHttpClient.h"
