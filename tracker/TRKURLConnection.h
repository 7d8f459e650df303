#pragma once
// Sends one request through the HTTP client and reports the outcome exactly
// once on the completion queue: a response and its body, an error, or, when
// cancelled, neither. A process-wide dry-run switch answers every request
// with status 200 and an empty body without sending anything.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/Executor.h"
#include "platform/network/HttpClient.h"

namespace tracker {

class TRKURLConnection : public std::enable_shared_from_this<TRKURLConnection> {
 public:
  using CompletionHandler = std::function<void(std::optional<platform::network::HttpResponse> response,
                                               platform::Data data, std::optional<platform::Error> error)>;

  // Starts itself on the tracker thread (posted, not waited for).
  static std::shared_ptr<TRKURLConnection> create(platform::network::HttpRequest request,
                                                  std::shared_ptr<platform::network::HttpClient> client,
                                                  std::shared_ptr<platform::dispatch::Executor> thread,
                                                  std::shared_ptr<platform::dispatch::Executor> completionQueue,
                                                  CompletionHandler handler);

  static void setDryRun(bool dryRun);
  static bool dryRun();

  // Drops what arrived and finishes at once with no response and no error.
  void cancel();
  const platform::network::HttpRequest& request() const { return request_; }

  TRKURLConnection(platform::network::HttpRequest request, std::shared_ptr<platform::network::HttpClient> client,
                   std::shared_ptr<platform::dispatch::Executor> completionQueue, CompletionHandler handler);

 private:
  void start();
  void finish(std::optional<platform::network::HttpResponse> response, platform::Data data,
              std::optional<platform::Error> error);

  platform::network::HttpRequest request_;
  std::shared_ptr<platform::network::HttpClient> client_;
  std::shared_ptr<platform::dispatch::Executor> completionQueue_;
  CompletionHandler handler_;
  std::atomic<bool> finished_{false};
};

}  // namespace tracker
