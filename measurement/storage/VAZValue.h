#pragma once
// The typed value of event parameters and user properties: a double, an
// int64, a string, or an array of items (each item maps parameter names to
// values and never holds an array itself).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Value.h"

namespace measurement {

class VAZValue;
using VAZValueItem = std::map<std::string, VAZValue, std::less<>>;
using VAZValueArray = std::vector<VAZValueItem>;

class VAZValue {
 public:
  enum Type : std::int64_t { Double = 0, Int64 = 1, String = 2, Array = 3 };

  explicit VAZValue(double value) : value_(value) {}
  explicit VAZValue(std::int64_t value) : value_(value) {}
  explicit VAZValue(std::string value) : value_(std::move(value)) {}
  explicit VAZValue(VAZValueArray value) : value_(std::make_shared<const VAZValueArray>(std::move(value))) {}

  // Strings only: anything else is logged (35003) and refused.
  static std::optional<VAZValue> initWithString(const platform::Value& value);
  // Arrays of items only (35005); items are converted without arrays.
  static std::optional<VAZValue> initWithArray(const platform::Value& value);
  // A string, a number (double when it holds a floating-point number, else
  // int64) or, when allowed, an array of dictionaries. Others are logged
  // (35001) and refused.
  static std::optional<VAZValue> valueFromObject(const platform::Value& object, bool allowArray = false);

  Type valueType() const { return static_cast<Type>(value_.index()); }
  bool isDouble() const { return valueType() == Double; }
  bool isInt64() const { return valueType() == Int64; }
  bool isString() const { return valueType() == String; }
  bool isArray() const { return valueType() == Array; }
  double doubleValue() const { return isDouble() ? std::get<double>(value_) : 0.0; }
  std::int64_t int64Value() const { return isInt64() ? std::get<std::int64_t>(value_) : 0; }
  const std::string* stringValue() const { return std::get_if<std::string>(&value_); }
  const VAZValueArray* arrayValue() const {
    auto* p = std::get_if<std::shared_ptr<const VAZValueArray>>(&value_);
    return p ? p->get() : nullptr;
  }

  // The plain value: a number, a string, or an array of dictionaries.
  platform::Value object() const;
  std::string description() const;

  friend bool operator==(const VAZValue& a, const VAZValue& b);

 private:
  std::variant<double, std::int64_t, std::string, std::shared_ptr<const VAZValueArray>> value_;
};

}  // namespace measurement
