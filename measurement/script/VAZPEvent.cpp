/*
 * Compares and rewrites event parameters so that the kind of a number, integer or floating, is
 * treated as part of its value. Writes are normalised against the current value, and equality
 * refuses a change of kind even when the amounts agree.
 */
#include "measurement/script/VAZPEvent.h"

#include <cfloat>
#include <cmath>

#include "measurement/script/VAZPValue.h"

namespace measurement {

namespace {
bool isFloating(const platform::Value& v) { return v.type() == platform::Value::Type::Double; }
}  // namespace

bool VAZPIsEqualParameterValue(const platform::Value& a, const platform::Value& b) {
  if (!(a == b)) return false;
  return !a.isNumber() || isFloating(a) == isFloating(b);
}

platform::Value VAZPNormalizedParameter(std::string_view name, const platform::Value* oldValue,
                                        const platform::Value& newValue) {
  if (!newValue.isNumber()) return newValue;
  double number = newValue.isBool() ? (*newValue.asBool() ? 1 : 0) : newValue.doubleValue();
  auto truncated = [&] { return platform::Value(static_cast<long long>(VAZPSaturatingInt64(std::trunc(number)))); };
  // These names become integers whatever the old value was: 2.9 gives 2 and -2.9 gives -2.
  if (name == "_syn" || name == "_err" || name == "_el") return truncated();
  // With old value 5, a new 7.9 is stored as 7, but stays 7.9 if the name starts with an
  // underscore or the old value was 5.0.
  if (oldValue && oldValue->isNumber()) {
    if (isFloating(*oldValue)) return newValue;
    if (!name.empty() && name.front() == '_') return newValue;
    return truncated();
  }
  if (oldValue && oldValue->isString()) return platform::Value(newValue.stringValue());
  return newValue;
}

const platform::Value* VAZPEvent::parameterForName(std::string_view name) const {
  auto it = parameters_.find(name);
  return it == parameters_.end() ? nullptr : &it->second;
}

void VAZPEvent::setParameter(const std::optional<platform::Value>& value, const std::string& name) {
  if (!value) {
    parameters_.erase(name);
    return;
  }
  platform::Value normalized = VAZPNormalizedParameter(name, parameterForName(name), *value);
  parameters_[name] = std::move(normalized);
}

bool VAZPEvent::isEqualToEvent(const VAZPEvent& other) const {
  if (this == &other) return true;
  // Doubles from 2 upwards lie further apart than this epsilon, so there only identical timestamps
  // pass.
  if (std::fabs(timestamp_ - other.timestamp_) > DBL_EPSILON) return false;
  if (name_ != other.name_ || parameters_.size() != other.parameters_.size()) return false;
  // The sizes match, so finding each name of one side in the other covers both.
  for (const auto& [key, value] : parameters_) {
    const platform::Value* theirs = other.parameterForName(key);
    if (!theirs || !VAZPIsEqualParameterValue(value, *theirs)) return false;
  }
  return true;
}

}  // namespace measurement
