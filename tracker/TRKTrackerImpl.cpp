/*
 * Keeps hit parameters in a model and turns each accepted send into a copy of it, queued on the
 * dispatcher. The public set, get and send record a usage code and then call their gai_
 * counterparts, which code inside the library can call directly to leave no such trace. One mutex
 * guards the model and the rate limit.
 */
#include "tracker/TRKTrackerImpl.h"

#include "tracker/TRKFields.h"
#include "tracker/TRKLogger.h"

namespace tracker {

std::shared_ptr<TRKTrackerImpl> TRKTrackerImpl::trackerWithDispatcher(std::shared_ptr<TRKDispatchSender> dispatcher,
                                                                      const std::string& name) {
  if (!dispatcher) {
    TRK_ERROR("initialization failed: dispatcher is required.");
    return nullptr;
  }
  return std::make_shared<TRKTrackerImpl>(std::move(dispatcher), name);
}

// The model is built from dispatcher_, not from the parameter, which has been moved from by then;
// this relies on dispatcher_ being declared before model_.
TRKTrackerImpl::TRKTrackerImpl(std::shared_ptr<TRKDispatchSender> dispatcher, std::string name)
    : dispatcher_(std::move(dispatcher)),
      name_(std::move(name)),
      model_(std::make_unique<TRKTrackerModel>(dispatcher_->dataStore(), dispatcher_->clock())) {}

void TRKTrackerImpl::set(const std::string& parameterName, const std::optional<std::string>& value) {
  usageTracker_.track("set:value:");
  gai_set(parameterName, value);
}

std::optional<std::string> TRKTrackerImpl::get(const std::string& parameterName) {
  usageTracker_.track("get:");
  return gai_get(parameterName);
}

void TRKTrackerImpl::send(const platform::Dictionary& parameters) {
  usageTracker_.track("send:");
  gai_send(parameters);
}

void TRKTrackerImpl::gai_set(const std::string& parameterName, const std::optional<std::string>& value) {
  std::lock_guard lock(mutex_);
  model_->setValue(value ? std::optional<platform::Value>(*value) : std::nullopt, parameterName);
}

void TRKTrackerImpl::gai_set(const platform::Dictionary& parameters) {
  std::lock_guard lock(mutex_);
  for (const auto& [name, value] : parameters) {
    // A value that is not a string is passed on as none, not converted to text.
    model_->setValue(value.isString() ? std::optional<platform::Value>(value) : std::nullopt, name);
  }
}

std::optional<std::string> TRKTrackerImpl::gai_get(const std::string& parameterName) {
  std::lock_guard lock(mutex_);
  auto value = model_->valueForKey(parameterName);
  if (!value || !value->isString()) return std::nullopt;
  return *value->asString();
}

// A bucket of 60 credits that refills by 0.5 per unit of clock time. Sixty hits at one instant
// pass and the next is refused; 2 units later the balance is 0 + 1, so one more passes.
bool TRKTrackerImpl::shouldRateLimit() {
  std::lock_guard lock(mutex_);
  const double now = dispatcher_->clock()->now();
  if (lastTrackTime_ != 0 && trackingCredits_ < 60.0) {
    const double elapsed = now - lastTrackTime_;
    // A clock that stands still or steps back adds nothing and takes nothing away.
    if (elapsed > 0) trackingCredits_ += elapsed * 0.5;
    // The cap stops a long pause from saving up more: 59 credits and 10 units make 64, cut to 60,
    // and this hit leaves 59.
    if (trackingCredits_ > 60.0) {
      trackingCredits_ = 60.0;
      lastTrackTime_ = now;
      trackingCredits_ -= 1;
      return false;
    }
  }
  // Moved on even for a refused hit, since the elapsed time is already credited and would
  // otherwise count twice.
  lastTrackTime_ = now;
  if (trackingCredits_ < 1) return true;
  trackingCredits_ -= 1;
  return false;
}

void TRKTrackerImpl::gai_send(const platform::Dictionary& parameters) {
  const platform::Value* type = nullptr;
  if (auto it = parameters.find(kTRKHitType); it != parameters.end()) type = &it->second;
  const bool hasType = type && type->isString() && !type->asString()->empty();
  // Only a warning: the hit still goes on, and counts against the limit.
  if (!hasType) TRK_WARNING("Bad or missing hit type.");

  // shouldRateLimit locks the same mutex again, which is why it is recursive.
  std::lock_guard lock(mutex_);
  const std::string typeText = type && type->isString() ? *type->asString() : std::string();
  // Transaction and item hits skip the limit and, as the call is then not made, use no credit.
  if (typeText != kTRKTransaction && typeText != kTRKItem && shouldRateLimit()) {
    TRK_INFO("Excessive tracking detected and throttled.");
    return;
  }
  // A type given with this hit wins over the one kept in the model; with neither, or a null, the
  // hit is treated as a screen view.
  std::optional<platform::Value> effective;
  if (type) {
    effective = *type;
  } else {
    effective = model_->valueForKey(kTRKHitType);
  }
  const bool screenView = !effective || effective->isNull() ||
                          (effective->isString() && (*effective->asString() == kTRKAppView ||
                                                     *effective->asString() == kTRKScreenView));
  if (screenView) model_->willSendScreenView();
  // Stored before the copy is made, so the queued hit carries it.
  model_->setValue(platform::Value(TRKUsageTracker::getUsageSequence()), kTRKUsageTracking);
  dispatcher_->queueModel(model_->copyWithOverride(parameters));
}

bool TRKTrackerImpl::allowIDFACollection() const {
  std::lock_guard lock(mutex_);
  return allowIDFACollection_;
}

void TRKTrackerImpl::setAllowIDFACollection(bool allow) {
  std::lock_guard lock(mutex_);
  allowIDFACollection_ = allow;
  model_->setAllowIDFACollection(allow);
}

bool TRKTrackerImpl::allowAdPersonalizationSignals() const {
  std::lock_guard lock(mutex_);
  return model_->allowAdPersonalizationSignals();
}

void TRKTrackerImpl::setAllowAdPersonalizationSignals(bool allow) {
  std::lock_guard lock(mutex_);
  model_->setAllowAdPersonalizationSignals(allow);
}

}  // namespace tracker
