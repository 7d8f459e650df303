#pragma once
// Sends one cycle's hits, all at once, and reports which succeeded (an HTTP
// status from 200 to 299) and which failed, once every request has ended.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/Executor.h"
#include "platform/network/HttpClient.h"
#include "zizerovuvu/TAGHit.h"

namespace zizerovuvu {

class TAGHitSender : public std::enable_shared_from_this<TAGHitSender> {
 public:
  using Callback = std::function<void(std::vector<TAGHit> successful, std::vector<TAGHit> failed)>;

  // Completions and the callback run on the queue.
  TAGHitSender(std::vector<TAGHit> hits, Callback callback, std::shared_ptr<platform::network::HttpClient> client,
               std::shared_ptr<platform::dispatch::Executor> queue);

  void send();
  static platform::network::HttpRequest requestFromHit(const TAGHit& hit);

  const std::vector<TAGHit>& hits() const { return hits_; }

 private:
  void complete(const TAGHit& hit, bool success);

  std::vector<TAGHit> hits_;
  Callback callback_;
  std::shared_ptr<platform::network::HttpClient> client_;
  std::shared_ptr<platform::dispatch::Executor> queue_;
  std::mutex mutex_;
  unsigned state_ = 1;  // 1 not started, 2 sending, 3 done
  long pendingHitCount_ = 0;
  std::vector<TAGHit> successfulHits_;
  std::vector<TAGHit> failedHits_;
};

}  // namespace zizerovuvu
