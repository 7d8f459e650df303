/*
 * Runs one HTTP request from posting to completion. create() posts start() to the given thread,
 * start() hands the request to the client, and the client's answer, a failed start, a dry run and
 * cancel() all end in finish(). The atomic finished_ flag lets only the first of them through to
 * the handler, which runs on the completion queue.
 */
#include "tracker/TRKURLConnection.h"

namespace tracker {
namespace {
std::atomic<bool> dryRunSwitch{false};
}  // namespace

void TRKURLConnection::setDryRun(bool dryRun) { dryRunSwitch = dryRun; }
bool TRKURLConnection::dryRun() { return dryRunSwitch; }

TRKURLConnection::TRKURLConnection(platform::network::HttpRequest request,
                                   std::shared_ptr<platform::network::HttpClient> client,
                                   std::shared_ptr<platform::dispatch::Executor> completionQueue,
                                   CompletionHandler handler)
    : request_(std::move(request)),
      client_(std::move(client)),
      completionQueue_(std::move(completionQueue)),
      handler_(std::move(handler)) {}

std::shared_ptr<TRKURLConnection> TRKURLConnection::create(
    platform::network::HttpRequest request, std::shared_ptr<platform::network::HttpClient> client,
    std::shared_ptr<platform::dispatch::Executor> thread, std::shared_ptr<platform::dispatch::Executor> completionQueue,
    CompletionHandler handler) {
  // The object must be owned by a shared_ptr, because start() calls shared_from_this(). The posted
  // lambda keeps it alive until then, even if the caller drops the result.
  auto connection = std::make_shared<TRKURLConnection>(std::move(request), std::move(client),
                                                       std::move(completionQueue), std::move(handler));
  thread->async([connection] { connection->start(); });
  return connection;
}

void TRKURLConnection::start() {
  if (finished_) return;  // cancelled before it started
  // A missing client is answered like a dry run, with status 200 and an empty body.
  if (dryRun() || !client_) {
    platform::network::HttpResponse response;
    response.statusCode = 200;
    finish(response, {}, std::nullopt);
    return;
  }
  // Captured by the callback, so the connection outlives its last outside owner while the client
  // holds that callback.
  auto self = shared_from_this();
  std::string id = client_->send(request_, completionQueue_,
                                 [self](std::optional<platform::network::HttpResponse> response, platform::Data body,
                                        std::optional<platform::Error> error) {
                                   self->finish(std::move(response), std::move(body), std::move(error));
                                 });
  // An empty id means the client didn't take the request, so the failure is reported here as a
  // transport error.
  if (id.empty()) {
    finish(std::nullopt, {},
           platform::Error{platform::network::kNetworkErrorDomain, platform::network::kNetworkErrorTransport,
                           "the request could not be started", {}});
  }
}

void TRKURLConnection::cancel() { finish(std::nullopt, {}, std::nullopt); }

void TRKURLConnection::finish(std::optional<platform::network::HttpResponse> response, platform::Data data,
                              std::optional<platform::Error> error) {
  // exchange returns the old value, so of two racing callers exactly one sees false and goes on. A
  // response that arrives after cancel() stops here.
  if (finished_.exchange(true)) return;
  if (!handler_) return;
  auto handler = std::move(handler_);
  completionQueue_->async([handler = std::move(handler), response = std::move(response), data = std::move(data),
                           error = std::move(error)]() mutable {
    handler(std::move(response), std::move(data), std::move(error));
  });
}

}  // namespace tracker
