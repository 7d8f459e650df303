/*
 * Sends HTTP requests for the measurement code and works out which host they go to. postURL and
 * getURL build a request and hand it to send, which adds the timeout, counts the request as in
 * flight and passes it to the HTTP client. The completion lowers that count, logs an error,
 * reports a change of reachability and then calls the caller. State that completions need lives in
 * Shared, which they co-own, so they still work after the VULNetwork object is destroyed.
 */
#include "measurement/storage/VULNetwork.h"

#include <cstdlib>

#include "platform/network/CurlHttpClient.h"

namespace measurement {

namespace net = platform::network;

std::string VAZMeasurementHost() {
  const char* overridden = std::getenv(kVAZMeasurementHostEnvironmentVariable);
  if (!overridden || !*overridden) return kVAZMeasurementHost;
  std::string host(overridden);
  if (auto scheme = host.find("://"); scheme != std::string::npos) host = host.substr(scheme + 3);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

std::string VAZMeasurementURLBase() {
  return VAZServiceURLBase(kVAZMeasurementHostEnvironmentVariable, kVAZMeasurementHost);
}

std::string VAZServiceURLBase(const char* environmentVariable, const char* host) {
  const char* overridden = std::getenv(environmentVariable);
  // A variable set to an empty string counts as unset.
  std::string base = overridden && *overridden ? std::string(overridden) : std::string(host);
  if (base.find("://") == std::string::npos) base = "https://" + base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

struct VULNetwork::Shared {
  explicit Shared(std::string host) : reachability(std::move(host)) {}
  net::Reachability reachability;
  std::mutex mutex;
  std::weak_ptr<VULNetworkLoggerDelegate> logger;
  std::weak_ptr<VULNetworkReachabilityDelegate> reachabilityDelegate;
  double timeout = 60;
  // Raised in send and lowered once per request, either by the completion or when no request
  // started.
  std::atomic<int> inFlight{0};
  // 1 or 0 as last seen; -1 until a reachability delegate is set.
  std::atomic<int> lastReachable{-1};

  void log(int level, std::int64_t code, const std::string& message, const VAZLogContexts& contexts) {
    std::shared_ptr<VULNetworkLoggerDelegate> delegate;
    {
      // The lock covers only the step from weak to strong pointer. The delegate is called after it
      // is released, so it may call back into setLoggerDelegate without deadlock.
      std::lock_guard lock(mutex);
      delegate = logger.lock();
    }
    if (delegate) delegate->VULNetwork_logWithLevel(level, code, message, contexts);
  }
};

VULNetwork::VULNetwork(std::string reachabilityHost, std::shared_ptr<net::HttpClient> client)
    : client_(client ? std::move(client) : std::make_shared<net::CurlHttpClient>()),
      shared_(std::make_shared<Shared>(std::move(reachabilityHost))) {}

bool VULNetwork::isNetworkConnected() const { return shared_->reachability.isReachable(); }
bool VULNetwork::hasUploadInProgress() const { return shared_->inFlight.load() > 0; }
net::Reachability& VULNetwork::reachability() { return shared_->reachability; }

void VULNetwork::setLoggerDelegate(std::weak_ptr<VULNetworkLoggerDelegate> delegate) {
  std::lock_guard lock(shared_->mutex);
  shared_->logger = std::move(delegate);
}

void VULNetwork::setReachabilityDelegate(std::weak_ptr<VULNetworkReachabilityDelegate> delegate) {
  std::lock_guard lock(shared_->mutex);
  shared_->reachabilityDelegate = std::move(delegate);
  // Records the present state as the baseline, so the first request after this reports only a real
  // change.
  shared_->lastReachable.store(shared_->reachability.isReachable() ? 1 : 0);
}

void VULNetwork::setTimeoutInterval(double seconds) {
  std::lock_guard lock(shared_->mutex);
  // Zero, negative and NaN values are ignored and the earlier timeout stays. Requests already sent
  // keep the one they were given.
  if (seconds > 0) shared_->timeout = seconds;
}

std::string VULNetwork::postURL(const std::string& url, const net::Headers& headers, const platform::Data& payload,
                                std::shared_ptr<platform::dispatch::Executor> queue, bool /*usingBackgroundSession*/,
                                Completion completion, std::size_t maxBodyBytes) {
  net::HttpRequest request{"POST", url, headers, payload, 0};
  request.maxBodyBytes = maxBodyBytes;
  return send(std::move(request), std::move(queue), std::move(completion));
}

std::string VULNetwork::getURL(const std::string& url, const net::Headers& headers,
                               std::shared_ptr<platform::dispatch::Executor> queue, bool /*usingBackgroundSession*/,
                               Completion completion, std::size_t maxBodyBytes) {
  net::HttpRequest request{"GET", url, headers, {}, 0};
  request.maxBodyBytes = maxBodyBytes;
  return send(std::move(request), std::move(queue), std::move(completion));
}

std::string VULNetwork::send(net::HttpRequest request, std::shared_ptr<platform::dispatch::Executor> queue,
                             Completion completion) {
  // Without a completion or queue nothing is sent or counted, and the caller gets the empty id.
  if (!completion || !queue) return {};
  {
    std::lock_guard lock(shared_->mutex);
    request.timeoutSeconds = shared_->timeout;
  }
  if (debugMode_.load()) shared_->log(7, 0, request.method + " " + request.url, {});
  // Copied because the request is moved into the client below, while the completion still needs
  // the URL for its log line.
  const std::string url = request.url;
  // Counted before sending, since the completion may run on another thread before send returns.
  ++shared_->inFlight;
  std::string id = client_->send(
      std::move(request), queue,
      [shared = shared_, completion = std::move(completion), url](
          std::optional<net::HttpResponse> response, platform::Data body, std::optional<platform::Error> error) {
        // Lowered first, so a caller that asks hasUploadInProgress from its completion no longer
        // sees this request.
        --shared->inFlight;
        if (error) shared->log(4, 0, "Request failed: " + url, {VAZLogContext(*error)});
        std::shared_ptr<VULNetworkReachabilityDelegate> listener;
        {
          std::lock_guard lock(shared->mutex);
          listener = shared->reachabilityDelegate.lock();
        }
        if (listener) {
          const int now = shared->reachability.isReachable() ? 1 : 0;
          // The exchange makes one completion the reporter of a change: if two finish after the
          // state went from 1 to 0, the first gets 1 back and notifies, the second gets 0 and
          // stays silent.
          if (shared->lastReachable.exchange(now) != now) listener->reachabilityDidChange();
        }
        completion(std::move(response), std::move(body), std::move(error));
      });
  // Relies on the client not calling the completion when it returns an empty id; otherwise the
  // count would drop twice.
  if (id.empty()) --shared_->inFlight;
  return id;
}

}  // namespace measurement
