#pragma once
// The tracker: its parameters in a model, a token bucket against excessive
// tracking, usage codes stamped on every hit, and hits handed to the
// dispatcher as private copies of the model.

#include <memory>
#include <mutex>

#include "tracker/TRKTracker.h"
#include "tracker/TRKTrackerModel.h"
#include "tracker/TRKUsageTracker.h"

namespace tracker {

class TRKTrackerImpl : public TRKTracker {
 public:
  // None ("initialization failed: dispatcher is required.") without a dispatcher.
  static std::shared_ptr<TRKTrackerImpl> trackerWithDispatcher(std::shared_ptr<TRKDispatchSender> dispatcher,
                                                              const std::string& name);
  TRKTrackerImpl(std::shared_ptr<TRKDispatchSender> dispatcher, std::string name);

  void set(const std::string& parameterName, const std::optional<std::string>& value) override;
  std::optional<std::string> get(const std::string& parameterName) override;
  void send(const platform::Dictionary& parameters) override;
  const std::string& name() const override { return name_; }
  bool allowIDFACollection() const override;
  void setAllowIDFACollection(bool allow) override;
  bool allowAdPersonalizationSignals() const override;
  void setAllowAdPersonalizationSignals(bool allow) override;

  // The same without a usage code.
  void gai_set(const std::string& parameterName, const std::optional<std::string>& value);
  void gai_set(const platform::Dictionary& parameters);
  std::optional<std::string> gai_get(const std::string& parameterName);
  void gai_send(const platform::Dictionary& parameters);

  // Whether the next rate-limited hit is refused (consumes a credit when not).
  bool shouldRateLimit();
  double trackingCredits() const { return trackingCredits_; }

 private:
  mutable std::recursive_mutex mutex_;
  bool allowIDFACollection_ = false;
  std::shared_ptr<TRKDispatchSender> dispatcher_;
  double trackingCredits_ = 60.0;
  double lastTrackTime_ = 0.0;
  std::string name_;
  std::unique_ptr<TRKTrackerModel> model_;
  TRKUsageTracker usageTracker_;
};

}  // namespace tracker
