#pragma once
// The one dynamic value of the system: what the platform passes around as
// dictionaries, arrays, numbers, strings, data, dates and null.
//
// bool, int64, uint64 and double stay distinct kinds; "absent" is
// std::optional<Value> (or a null pointer from find()), never a null Value.
// Values have value semantics: copies are deep and independent.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;  // keys sorted
using Data = std::vector<std::uint8_t>;

// A point in time, as seconds since 1970-01-01 00:00:00 UTC.
struct Date {
  double secondsSince1970 = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};

class Value {
 public:
  enum class Type { Null, Bool, Int, UInt, Double, String, Data, Date, Array, Dictionary };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(Null) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long long u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(platform::Data d) : v_(std::move(d)) {}
  Value(platform::Date d) : v_(d) {}
  Value(platform::Array a) : v_(std::move(a)) {}
  Value(platform::Dictionary d) : v_(std::move(d)) {}

  Type type() const { return static_cast<Type>(v_.index()); }

  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  // Any number, booleans included (a boolean is a number to the system).
  bool isNumber() const;
  bool isIntegral() const { return type() == Type::Int || type() == Type::UInt; }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }

  // Typed views: a pointer to the stored value, or nullptr for another kind.
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const platform::Data* asData() const { return std::get_if<platform::Data>(&v_); }
  const platform::Date* asDate() const { return std::get_if<platform::Date>(&v_); }
  const platform::Array* asArray() const { return std::get_if<platform::Array>(&v_); }
  platform::Array* asArray() { return std::get_if<platform::Array>(&v_); }
  const platform::Dictionary* asDictionary() const { return std::get_if<platform::Dictionary>(&v_); }
  platform::Dictionary* asDictionary() { return std::get_if<platform::Dictionary>(&v_); }
  std::optional<bool> asBool() const;            // only for Bool
  std::optional<std::int64_t> asInt64() const;   // Int, or UInt that fits
  std::optional<std::uint64_t> asUInt64() const; // UInt, or non-negative Int
  std::optional<double> asDouble() const;        // any number (not Bool)

  // The system's reading rules, in one place. Numbers convert (doubles
  // truncate toward zero, saturating); strings are scanned as the platform
  // scans them (leading white space, a sign, digits; the rest ignored):
  // "7abc" reads 7, "abc" reads 0, " +0y" reads true. Other kinds read 0,
  // false or "".
  std::int32_t intValue() const;
  std::int64_t integerValue() const;
  std::uint64_t unsignedIntegerValue() const;
  double doubleValue() const;
  bool boolValue() const;
  // The string itself, or a number's description ("5", "0.1", "1" for true).
  std::string stringValue() const;

  // Dictionary access. find() answers nullptr when this is not a dictionary
  // or the key is absent; operator[] makes this a dictionary if it is null.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  Value& operator[](std::string_view key);
  // Array access: nullptr when out of range or not an array.
  const Value* at(std::size_t index) const;
  // Element count of an array or dictionary, byte count of data, else 0.
  std::size_t size() const;

  // Deep equality; numbers compare by value across kinds (1 == 1.0 == true),
  // as the platform's isEqual: does.
  friend bool operator==(const Value& a, const Value& b);

  // A readable rendering for log lines (not JSON).
  std::string description() const;

 private:
  std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, platform::Data,
               platform::Date, platform::Array, platform::Dictionary>
      v_;
};

// The reading rules for bare strings, shared with Value.
namespace reading {
std::int32_t intValue(std::string_view s);
std::int64_t integerValue(std::string_view s);
double doubleValue(std::string_view s);
bool boolValue(std::string_view s);
// A double's shortest round-trip text; integral values within +-2^53 print
// without a fraction (5.0 prints "5", -0.0 prints "-0"); NaN and the
// infinities print "nan", "inf", "-inf".
std::string numberDescription(double d);
}  // namespace reading

}  // namespace platform
