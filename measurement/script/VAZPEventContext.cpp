/*
 * Keeps the input untouched beside an editable copy, so that the two can be compared later and the
 * rules' new events are normalised against original values.
 */
#include "measurement/script/VAZPEventContext.h"

namespace measurement {

void VAZPEventContext::setInputEvent(VAZPEvent event) {
  input_ = std::move(event);
  output_ = input_;
  logged_.clear();
}

void VAZPEventContext::logEventWithName(std::string name, double timestamp, const platform::Dictionary& parameters) {
  platform::Dictionary normalized;
  for (const auto& [key, value] : parameters) {
    normalized[key] = VAZPNormalizedParameter(key, input_.parameterForName(key), value);
  }
  logged_.emplace_back(std::move(name), timestamp, std::move(normalized));
}

}  // namespace measurement
