#pragma once
// An event as rules see and edit it: a name, a timestamp and parameters
// (strings, numbers, arrays of item dictionaries). Copies are deep.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace measurement {

class VAZPEvent {
 public:
  VAZPEvent() = default;
  VAZPEvent(std::string name, double timestamp, platform::Dictionary parameters)
      : name_(std::move(name)), timestamp_(timestamp), parameters_(std::move(parameters)) {}

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  double timestamp() const { return timestamp_; }
  void setTimestamp(double timestamp) { timestamp_ = timestamp; }
  const platform::Dictionary& parameters() const { return parameters_; }

  // The value, or nullptr when absent.
  const platform::Value* parameterForName(std::string_view name) const;
  bool hasParameterName(std::string_view name) const { return parameterForName(name) != nullptr; }
  // Nothing removes the parameter; a value is normalised against the
  // current one (VAZPNormalizedParameter) and stored.
  void setParameter(const std::optional<platform::Value>& value, const std::string& name);

  // Same name, timestamps within the double epsilon, and the same
  // parameters (numbers of the same kind: both floating or both integer).
  bool isEqualToEvent(const VAZPEvent& other) const;

 private:
  std::string name_;
  double timestamp_ = 0;
  platform::Dictionary parameters_;
};

// Host equality of two parameter values; numbers must also be of the same
// kind (both floating or both integer).
bool VAZPIsEqualParameterValue(const platform::Value& a, const platform::Value& b);

// Keeps a parameter's numeric kind stable when a rule rewrites it.
platform::Value VAZPNormalizedParameter(std::string_view name, const platform::Value* oldValue,
                                        const platform::Value& newValue);

}  // namespace measurement
