#pragma once
// Answers requests from a script, for tests of the components that use a
// client. Each answer is a status with headers and body, or an error; an
// optional delay runs on the caller's queue.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/network/HttpClient.h"

namespace platform::network {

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

}  // namespace platform::network
