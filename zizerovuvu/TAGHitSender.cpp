/*
 * Turns a batch of stored hits into HTTP requests and sorts the hits by outcome. send() moves the
 * sender from state 1 to 2 and starts the requests without waiting for one another; each ending
 * reaches complete(), which counts down and calls the callback after the last. The mutex guards
 * the state, the counter and the two result lists, and is released before the requests start and
 * before the callback runs. A sender works once: a second send() only logs.
 */
#include "zizerovuvu/TAGHitSender.h"

#include "zizerovuvu/TAGLogger.h"

namespace zizerovuvu {

TAGHitSender::TAGHitSender(std::vector<TAGHit> hits, Callback callback,
                           std::shared_ptr<platform::network::HttpClient> client,
                           std::shared_ptr<platform::dispatch::Executor> queue)
    : hits_(std::move(hits)), callback_(std::move(callback)), client_(std::move(client)), queue_(std::move(queue)) {}

platform::network::HttpRequest TAGHitSender::requestFromHit(const TAGHit& hit) {
  platform::network::HttpRequest request;
  request.url = hit.URL;
  request.method = hit.method;
  request.timeoutSeconds = 30;
  request.maxBodyBytes = platform::network::kMaxAcknowledgementBodyBytes;
  if (hit.headers) {
    for (const auto& [name, value] : *hit.headers) request.headers.emplace_back(name, value);
  }
  if (hit.body) request.body.assign(hit.body->begin(), hit.body->end());
  return request;
}

void TAGHitSender::send() {
  std::vector<TAGHit> hits;
  {
    std::lock_guard lock(mutex_);
    if (state_ != 1) {
      TAGLogger::verbose("Tag sender was started multiple times.");
      return;
    }
    if (hits_.empty()) {
      TAGLogger::verbose("Tag sender found no hits to send.");
      state_ = 3;
    } else {
      state_ = 2;
      // Set to the full count before the first request starts, so an early completion cannot pass
      // for the last one: with 3 hits it goes 3, 2, 1, 0.
      pendingHitCount_ = static_cast<long>(hits_.size());
      hits = hits_;
    }
  }
  // The callback runs inside send() here, so send() has to be called on the queue if the callback
  // is to run there.
  if (hits.empty()) {
    if (callback_) callback_({}, {});
    return;
  }
  for (const TAGHit& hit : hits) {
    // Each completion holds the sender, so it lives until its requests have ended even if the
    // caller lets go of it.
    auto self = shared_from_this();
    std::string id = client_ ? client_->send(requestFromHit(hit), queue_,
                                             [self, hit](std::optional<platform::network::HttpResponse> response,
                                                         platform::Data, std::optional<platform::Error> error) {
                                               // A 204 counts as sent; a 404, a transport error or
                                               // a missing response counts as failed.
                                               if (error || !response) {
                                                 TAGLogger::warning(
                                                     "Tag send operation failed with error: %s",
                                                     error ? error->description.c_str() : "no response");
                                                 self->complete(hit, false);
                                               } else if (response->statusCode >= 200 && response->statusCode <= 299) {
                                                 TAGLogger::info("Sent hit %s", hit.URL.c_str());
                                                 self->complete(hit, true);
                                               } else {
                                                 TAGLogger::warning("Failed to send hit %s, received status %ld",
                                                                    hit.URL.c_str(),
                                                                    static_cast<long>(response->statusCode));
                                                 self->complete(hit, false);
                                               }
                                             })
                                 : std::string();
    if (id.empty()) {
      // The client refused the request: it never completes, so count it here.
      TAGLogger::warning("Tag send operation failed with error: %s", "the request could not be started");
      // Without a client every hit takes this path, so the callback still comes, with all hits in
      // the failed list.
      queue_->async([self, hit] { self->complete(hit, false); });
    }
  }
}

void TAGHitSender::complete(const TAGHit& hit, bool success) {
  Callback callback;
  std::vector<TAGHit> successful;
  std::vector<TAGHit> failed;
  {
    std::lock_guard lock(mutex_);
    (success ? successfulHits_ : failedHits_).push_back(hit);
    --pendingHitCount_;
    if (pendingHitCount_ > 0 || state_ != 2) return;
    state_ = 3;
    callback = callback_;
    successful = successfulHits_;
    failed = failedHits_;
  }
  if (callback) callback(std::move(successful), std::move(failed));
}

}  // namespace zizerovuvu
