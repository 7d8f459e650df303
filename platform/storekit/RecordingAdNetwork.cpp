/*
 * Keeps a log of registrations and conversion updates in place of sending them anywhere. Each
 * update is given its outcome and recorded under the mutex, then its completion is posted to the
 * executor with the same outcome.
 */
#include "platform/storekit/RecordingAdNetwork.h"

#include "platform/dispatch/SerialQueue.h"

namespace platform::storekit {

RecordingAdNetwork::RecordingAdNetwork(std::shared_ptr<dispatch::Executor> completionQueue)
    : completionQueue_(std::move(completionQueue)) {
  // The executor comes as a reference, so it is wrapped with a deleter that does nothing; the
  // pointer must not delete what it does not own.
  if (!completionQueue_) {
    // The background executor lives as long as the process.
    completionQueue_ = std::shared_ptr<dispatch::Executor>(&dispatch::background(), [](dispatch::Executor*) {});
  }
}

void RecordingAdNetwork::registerAppForAdNetworkAttribution() {
  std::lock_guard lock(mutex_);
  ++registrations_;
}

void RecordingAdNetwork::updatePostbackConversionValue(std::int64_t fineValue, CoarseConversionValue coarseValue,
                                                       bool lockWindow,
                                                       std::function<void(std::optional<Error> error)> completion) {
  Update update{fineValue, coarseValue, lockWindow, std::nullopt};
  {
    std::lock_guard lock(mutex_);
    // The range is checked first, so a refused value does not use up a scripted failure. With one
    // failure queued, an update to 64 gets the range error and a following update to 10 gets the
    // scripted one.
    if (fineValue < 0 || fineValue > 63) {
      update.error = Error{kAdNetworkErrorDomain, AdNetworkErrorInvalidConversionValue,
                           "The fine conversion value must be between 0 and 63.", {}};
    } else if (!failures_.empty()) {
      update.error = std::move(failures_.front());
      failures_.pop_front();
    }
    updates_.push_back(update);
  }
  if (!completion) return;
  // Posted after the lock is released, so a completion can call back into this object even if the
  // executor runs it at once.
  completionQueue_->async([completion = std::move(completion), error = update.error] { completion(error); });
}

void RecordingAdNetwork::failNextUpdate(Error error) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(error));
}

std::size_t RecordingAdNetwork::registrationCount() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

std::vector<RecordingAdNetwork::Update> RecordingAdNetwork::updates() const {
  std::lock_guard lock(mutex_);
  return updates_;
}

}  // namespace platform::storekit
