#pragma once
// The HTTP client: GET, HEAD, POST and PUT with headers and a timeout; the status, the
// response headers and the body are delivered on the executor the caller
// names. An interface, so that components can be tested with scripted
// answers (statuses, transport errors, delays).

#include <cstddef>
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
  // The answer's body is longer than the request allows; the transfer was
  // stopped when it passed the limit (or at once, when its declared length
  // did).
  kNetworkErrorResponseTooLarge = 5,
};

// The longest answers callers take: a fetched document (a config, a
// container, a deep link, conversion values, a service's JSON answer) is a
// few MB at most; the answer to an upload or a hit is a status and next to
// nothing. A request that names no limit takes a document's.
inline constexpr std::size_t kMaxDocumentBodyBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxAcknowledgementBodyBytes = 64 * 1024;

// The error of an answer longer than `limit` bytes.
Error responseTooLargeError(std::size_t limit);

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
  // The longest answer body taken, in bytes. A longer one is never read
  // whole: the request fails with kNetworkErrorResponseTooLarge. A body that
  // never ends is cut by the timeout, which counts the whole exchange.
  std::size_t maxBodyBytes = kMaxDocumentBodyBytes;
};

struct HttpResponse {
  int statusCode = 0;
  Headers allHeaderFields;
  std::int64_t expectedContentLength = -1;  // -1 when the server sent none
  // The first header of that name (case-insensitive), "" when absent.
  std::string header(std::string_view name) const;
};

// Called once per request: a response and its whole body, or an error
// with neither response nor body when the request failed, also after its
// status arrived (a body cut by the timeout or longer than allowed).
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

