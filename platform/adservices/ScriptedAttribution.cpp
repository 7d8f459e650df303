/*
 * Queues answers and plays them back, with one mutex around script, last answer and count. A
 * request moves the front of the queue into the last answer and replies from there, so an emptied
 * queue repeats it.
 */
#include "platform/adservices/ScriptedAttribution.h"

namespace platform::adservices {

void ScriptedAttribution::scriptToken(std::string token) {
  std::lock_guard lock(mutex_);
  script_.emplace_back(std::move(token));
}

void ScriptedAttribution::scriptError(Error error) {
  std::lock_guard lock(mutex_);
  script_.emplace_back(std::move(error));
}

Result<std::string> ScriptedAttribution::attributionTokenWithError() {
  std::lock_guard lock(mutex_);
  ++requests_;
  if (!script_.empty()) {
    last_ = std::move(script_.front());
    script_.pop_front();
  }
  // Empty only until a first scripted answer has been taken.
  if (!last_) {
    return Error{kAttributionErrorDomain, AttributionErrorInternal, "No attribution token is available.", {}};
  }
  if (const auto* token = std::get_if<std::string>(&*last_)) return *token;
  return std::get<Error>(*last_);
}

std::size_t ScriptedAttribution::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace platform::adservices
