#pragma once
// An ad network that records what it is told. A fine value outside 0 to 63
// is refused as the real one refuses it; tests script other failures.

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/Executor.h"
#include "platform/storekit/AdNetwork.h"

namespace platform::storekit {

class RecordingAdNetwork : public AdNetwork {
 public:
  struct Update {
    std::int64_t fineValue = 0;
    CoarseConversionValue coarseValue = CoarseConversionValue::Low;
    bool lockWindow = false;
    std::optional<Error> error;  // what the completion was given
  };

  // Completions run on the given executor (the global background executor
  // when null).
  explicit RecordingAdNetwork(std::shared_ptr<dispatch::Executor> completionQueue = nullptr);

  void registerAppForAdNetworkAttribution() override;
  void updatePostbackConversionValue(std::int64_t fineValue, CoarseConversionValue coarseValue, bool lockWindow,
                                     std::function<void(std::optional<Error> error)> completion) override;

  // The next update completes with this error (one per update, in order).
  void failNextUpdate(Error error);

  std::size_t registrationCount() const;
  std::vector<Update> updates() const;

 private:
  std::shared_ptr<dispatch::Executor> completionQueue_;
  mutable std::mutex mutex_;
  std::size_t registrations_ = 0;
  std::vector<Update> updates_;
  std::deque<Error> failures_;
};

}  // namespace platform::storekit
