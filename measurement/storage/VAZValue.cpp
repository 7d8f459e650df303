/*
 * Converts platform values into typed values holding a string, a double, a 64-bit integer or an
 * array of keyed items, and back again. valueFromObject picks the target by the input's type and
 * hands arrays to initWithArray, which calls it back for each item entry with arrays switched off,
 * so nesting stops at one level. A value these conversions refuse gives an empty optional and an
 * error line.
 */
#include "measurement/storage/VAZValue.h"

#include "measurement/storage/VAZMeasurementLocator.h"

namespace measurement {

using platform::Value;

std::optional<VAZValue> VAZValue::initWithString(const Value& value) {
  // Null and a wrong type are logged under separate codes; an empty string passes both checks.
  if (value.isNull()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 35002, "Cannot create String value with nil");
    return std::nullopt;
  }
  if (!value.isString()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 35003,
                           "Cannot create String value with non-string value. Value", VAZLogContext(value));
    return std::nullopt;
  }
  return VAZValue(*value.asString());
}

std::optional<VAZValue> VAZValue::initWithArray(const Value& value) {
  if (value.isNull()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 35004, "Cannot create Array value with nil");
    return std::nullopt;
  }
  if (!value.isArray()) {
    monitor().logWithLevel(VAZMonitorLevel::Error, 35005,
                           "Cannot create Array value with non-array value. Value", VAZLogContext(value));
    return std::nullopt;
  }
  VAZValueArray items;
  for (const Value& element : *value.asArray()) {
    const platform::Dictionary* dictionary = element.asDictionary();
    // Elements that are not dictionaries are skipped without a log line and do not fail the array.
    if (!dictionary) continue;
    VAZValueItem item;
    for (const auto& [key, entry] : *dictionary) {
      // Example: [{a: 1, b: [2]}, 5] gives one item holding a = 1, since b is refused with 35001
      // and 5 is skipped. A dictionary whose entries are all refused still adds an empty item.
      if (auto converted = valueFromObject(entry, false)) item.emplace(key, std::move(*converted));
    }
    items.push_back(std::move(item));
  }
  return VAZValue(std::move(items));
}

std::optional<VAZValue> VAZValue::valueFromObject(const Value& object, bool allowArray) {
  switch (object.type()) {
    case Value::Type::Null:
      monitor().logWithLevel(VAZMonitorLevel::Error, 35000, "Cannot create Value type with nil value");
      return std::nullopt;
    case Value::Type::String:
      return VAZValue(*object.asString());
    case Value::Type::Double:
      return VAZValue(*object.asDouble());
    case Value::Type::Bool:
      // A Bool becomes an integer, so true comes back from object() as the number 1.
      return VAZValue(static_cast<std::int64_t>(*object.asBool() ? 1 : 0));
    case Value::Type::Int:
    case Value::Type::UInt:
      return VAZValue(static_cast<std::int64_t>(object.integerValue()));
    case Value::Type::Array:
      // When arrays are not allowed, this falls through to the unsupported-type error.
      if (allowArray) return initWithArray(object);
      [[fallthrough]];
    default:
      monitor().logWithLevel(VAZMonitorLevel::Error, 35001,
                             "Cannot create Value type with unsupported value. The Value has to be NSNumber, NSString or "
                             "NSArray (if supported). Value",
                             VAZLogContext(object));
      return std::nullopt;
  }
}

Value VAZValue::object() const {
  switch (valueType()) {
    case Double: return Value(doubleValue());
    case Int64: return Value(static_cast<long long>(int64Value()));
    case String: return Value(*stringValue());
    case Array: {
      platform::Array out;
      for (const VAZValueItem& item : *arrayValue()) {
        platform::Dictionary dictionary;
        for (const auto& [key, value] : item) dictionary.emplace(key, value.object());
        out.emplace_back(std::move(dictionary));
      }
      return Value(std::move(out));
    }
  }
  return Value();
}

std::string VAZValue::description() const { return object().description(); }

// Types must match before contents are compared, so the integer 1 and the double 1.0 are unequal.
// A double NaN is unequal even to itself.
bool operator==(const VAZValue& a, const VAZValue& b) {
  if (a.valueType() != b.valueType()) return false;
  switch (a.valueType()) {
    case VAZValue::Double: return a.doubleValue() == b.doubleValue();
    case VAZValue::Int64: return a.int64Value() == b.int64Value();
    case VAZValue::String: return *a.stringValue() == *b.stringValue();
    case VAZValue::Array: return *a.arrayValue() == *b.arrayValue();
  }
  return false;
}

}  // namespace measurement
