#pragma once
// The utilities' network client as the engine calls it: POST and GET to the
// measurement service with completion on a named queue, upload tracking and
// reachability; and the measurement host, a deployment constant that one
// environment variable overrides (tests point it at a loopback server).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "measurement/storage/VAZMonitor.h"
#include "platform/network/HttpClient.h"
#include "platform/network/Reachability.h"

namespace measurement {

inline constexpr int kVULNetworkHTTPStatusOK = 200;
inline constexpr int kVULNetworkHTTPStatusNoContent = 204;
inline constexpr int kVULNetworkHTTPStatusCodeNotModified = 304;
inline constexpr int kVULNetworkHTTPStatusCodeNotFound = 404;
inline constexpr int kVULNetworkHTTPStatusCodeCannotAcceptTraffic = 429;
inline constexpr int kVULNetworkHTTPStatusCodeUnavailable = 503;

inline constexpr const char* kVAZMeasurementHost = "measurement.vevuzo.com";
inline constexpr const char* kVAZMeasurementHostEnvironmentVariable = "VEVUZO_MEASUREMENT_HOST";

// The host, e.g. "measurement.vevuzo.com", or the override's host and port.
std::string VAZMeasurementHost();
// "https://" + host; an override with a scheme ("http://127.0.0.1:8080")
// gives that scheme.
std::string VAZMeasurementURLBase();
// The same rule for any service host: "https://" + `host`, or the value of
// the environment variable when it is set (a bare host gets https, a URL
// keeps its scheme); no trailing "/".
std::string VAZServiceURLBase(const char* environmentVariable, const char* host);

class VULNetworkLoggerDelegate {
 public:
  virtual ~VULNetworkLoggerDelegate() = default;
  virtual void VULNetwork_logWithLevel(int level, std::int64_t messageCode, const std::string& message,
                                       const VAZLogContexts& contexts) = 0;
};

class VULNetworkReachabilityDelegate {
 public:
  virtual ~VULNetworkReachabilityDelegate() = default;
  virtual void reachabilityDidChange() = 0;
};

class VULNetwork {
 public:
  using Completion = platform::network::HttpCompletion;

  explicit VULNetwork(std::string reachabilityHost,
                      std::shared_ptr<platform::network::HttpClient> client = nullptr);

  void setLoggerDelegate(std::weak_ptr<VULNetworkLoggerDelegate> delegate);
  void setIsDebugModeEnabled(bool enabled) { debugMode_.store(enabled); }
  bool isNetworkConnected() const;
  bool hasUploadInProgress() const;
  // The delegate hears of a change of reachability noticed after a request.
  void setReachabilityDelegate(std::weak_ptr<VULNetworkReachabilityDelegate> delegate);
  void setTimeoutInterval(double seconds);
  platform::network::Reachability& reachability();
  // The HTTP client the requests go through.
  const std::shared_ptr<platform::network::HttpClient>& httpClient() const { return client_; }

  // The id of the started request; "" when it could not be made. An
  // answer longer than maxBodyBytes fails (kNetworkErrorResponseTooLarge):
  // a POST is an upload, answered with next to nothing, unless the caller
  // fetches a document with it; a GET fetches a document.
  std::string postURL(const std::string& url, const platform::network::Headers& headers, const platform::Data& payload,
                      std::shared_ptr<platform::dispatch::Executor> queue, bool usingBackgroundSession,
                      Completion completion,
                      std::size_t maxBodyBytes = platform::network::kMaxAcknowledgementBodyBytes);
  std::string getURL(const std::string& url, const platform::network::Headers& headers,
                     std::shared_ptr<platform::dispatch::Executor> queue, bool usingBackgroundSession,
                     Completion completion, std::size_t maxBodyBytes = platform::network::kMaxDocumentBodyBytes);

 private:
  std::string send(platform::network::HttpRequest request, std::shared_ptr<platform::dispatch::Executor> queue,
                   Completion completion);
  // What completions need after the client object may be gone.
  struct Shared;

  std::shared_ptr<platform::network::HttpClient> client_;
  std::shared_ptr<Shared> shared_;
  std::atomic<bool> debugMode_{false};
};

}  // namespace measurement
