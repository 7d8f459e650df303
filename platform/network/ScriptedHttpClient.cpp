/*
 * Plays back canned answers in place of real HTTP. send() records the request, picks the next
 * scripted answer, else the default, else a bare 404, and hands the caller's queue a block that
 * runs the completion. One mutex guards the script, the default, the refusal flag, the recorded
 * requests and the id counter; the in-flight count is a separate atomic.
 */
#include "platform/network/ScriptedHttpClient.h"

namespace platform::network {

void ScriptedHttpClient::enqueue(Answer answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(answer));
}

void ScriptedHttpClient::setDefault(Answer answer) {
  std::lock_guard lock(mutex_);
  default_ = std::move(answer);
}

void ScriptedHttpClient::setRefuseRequests(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

std::vector<HttpRequest> ScriptedHttpClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedHttpClient::inFlightCount() const { return inFlight_->load(); }

std::string ScriptedHttpClient::send(HttpRequest request, std::shared_ptr<dispatch::Executor> queue,
                                     HttpCompletion completion) {
  Answer answer;
  std::string id;
  {
    std::lock_guard lock(mutex_);
    // A refused request is neither recorded nor charged to the script, so the next accepted one
    // still gets that answer.
    if (refuse_ || !queue || !completion) return {};
    requests_.push_back(request);
    if (!script_.empty()) {
      answer = std::move(script_.front());
      script_.pop_front();
    } else if (default_) {
      answer = *default_;
    } else {
      answer.status = 404;
    }
    id = "scripted-" + std::to_string(nextId_++);
  }
  ++*inFlight_;
  // An answer longer than the request allows fails as it does on the wire.
  if (!answer.error && answer.body.size() > request.maxBodyBytes) answer.error = responseTooLargeError(request.maxBodyBytes);
  // The block holds the shared counter and its own copy of the answer instead of `this`, so it
  // touches no member of a client that is already gone. The count drops before the completion
  // runs, which therefore no longer sees its own request in it.
  auto deliver = [completion = std::move(completion), answer, inFlight = inFlight_]() {
    --*inFlight;
    if (answer.error) {
      completion(std::nullopt, {}, answer.error);
      return;
    }
    HttpResponse response;
    response.statusCode = answer.status;
    response.allHeaderFields = answer.headers;
    response.expectedContentLength = static_cast<std::int64_t>(answer.body.size());
    completion(response, answer.body, std::nullopt);
  };
  if (answer.delaySeconds > 0) queue->asyncAfter(answer.delaySeconds, std::move(deliver));
  else queue->async(std::move(deliver));
  return id;
}

}  // namespace platform::network
