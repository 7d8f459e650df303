/*
 * Reads, compares and prints values that hold one of several kinds. The as... readings are strict
 * and answer nullopt when the kind or range does not fit, while intValue(), doubleValue() and
 * their like convert what they can and fall back to 0, false or an empty string. Strings go
 * through the functions in the reading namespace, which take a leading number and ignore what
 * follows. Equality brings numbers of different kinds to a common form first, and description()
 * walks containers recursively.
 */
#include "platform/foundation/Value.h"

#include "platform/foundation/Ascii.h"
#include "platform/foundation/Hex.h"
#include "platform/foundation/Log.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <locale.h>
#include <string>
#include <system_error>
#include <type_traits>

namespace platform {
namespace {

// Up to this size every whole number has an exact double, so numberDescription() can print such
// doubles as integers.
constexpr double kTwo53 = 9007199254740992.0;  // 2^53

// A fixed set, unlike std::isspace, which depends on the locale and must not be given a negative
// char.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Truncates toward zero and saturates at the bounds of Int; NaN reads 0.
template <class Int>
Int saturatingFromDouble(double d) {
  // Must come first: NaN fails both comparisons below and would reach the cast, which is undefined
  // for it.
  if (std::isnan(d)) return 0;
  // The bounds of Int as doubles: min is exact (a power of two or 0), and
  // max + 1 is exact too, so compare against those.
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  // The maximum of a 64-bit type has no exact double. Halving first gives a power of two: for
  // int64, max / 2 + 1 is 2^62, and doubling it gives exactly 2^63.
  constexpr double hiExclusive = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
  if (d <= lo) return std::numeric_limits<Int>::min();
  if (d >= hiExclusive) return std::numeric_limits<Int>::max();
  return static_cast<Int>(d);  // truncates toward zero; in range here
}

std::int32_t clampToInt32(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int64_t clampToInt64(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(v);
}

// Leading white space, an optional sign, then decimal digits; anything after
// is ignored. The magnitude saturates instead of overflowing.
struct ScannedInteger {
  // The sign is kept apart from the magnitude so that one scan serves both signed and unsigned
  // readings, including values above INT64_MAX.
  bool negative = false;
  std::uint64_t magnitude = 0;  // saturated at UINT64_MAX
};

ScannedInteger scanInteger(std::string_view s) {
  ScannedInteger out;
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    out.negative = s[i] == '-';
    ++i;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; i < s.size() && isAsciiDigit(s[i]); ++i) {
    auto digit = static_cast<std::uint64_t>(s[i] - '0');
    // Tests before multiplying, so nothing wraps. With 1844674407370955161 so far, a digit 5 still
    // fits and gives UINT64_MAX exactly, while a 6 saturates. Once saturated, the magnitude stays
    // there however many digits follow.
    if (out.magnitude > (kMax - digit) / 10) {
      out.magnitude = kMax;
    } else {
      out.magnitude = out.magnitude * 10 + digit;
    }
  }
  return out;
}

std::int64_t signedFromScan(const ScannedInteger& scan) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (scan.negative) {
    // A magnitude of 2^63 also lands here, and the minimum is its exact result; it could not be
    // negated as an int64 because the positive value does not fit.
    if (scan.magnitude > kMax) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(scan.magnitude);
  }
  return scan.magnitude > kMax ? std::numeric_limits<std::int64_t>::max()
                               : static_cast<std::int64_t>(scan.magnitude);
}

// Created on first use and kept for the life of the process. It may be null when newlocale fails,
// which doubleValue() checks for.
locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// Exact comparison of two numbers given as (kind, payload) without the
// precision loss of converting 64-bit integers to double.
struct Number {
  // Tells which one of the three payloads below counts; the others stay 0.
  enum Kind { Signed, Unsigned, Floating } kind;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

// Compares a double with an integer on the integer side. Int 9007199254740993 and the double
// 9007199254740992.0 are therefore unequal, though converting the integer to double would round it
// to the same number.
bool numbersEqual(const Number& a, const Number& b) {
  if (a.kind == Number::Floating && b.kind == Number::Floating) return a.d == b.d;
  if (a.kind == Number::Floating || b.kind == Number::Floating) {
    const Number& f = a.kind == Number::Floating ? a : b;
    const Number& n = a.kind == Number::Floating ? b : a;
    // NaN, infinities and fractions equal no integer.
    if (!std::isfinite(f.d) || std::trunc(f.d) != f.d) return false;
    if (n.kind == Number::Signed) {
      // Converting an out-of-range double to an integer is undefined, so the range is checked
      // first. Both bounds are powers of two and exact as doubles; the upper one is excluded
      // because it is one above the int64 maximum.
      if (f.d < -9223372036854775808.0 || f.d >= 9223372036854775808.0) return false;
      return static_cast<std::int64_t>(f.d) == n.i;
    }
    if (f.d < 0 || f.d >= 18446744073709551616.0) return false;
    return static_cast<std::uint64_t>(f.d) == n.u;
  }
  if (a.kind == b.kind) return a.kind == Number::Signed ? a.i == b.i : a.u == b.u;
  const Number& s = a.kind == Number::Signed ? a : b;
  const Number& u = a.kind == Number::Signed ? b : a;
  // Without the sign test, -1 would convert to UINT64_MAX and match it.
  return s.i >= 0 && static_cast<std::uint64_t>(s.i) == u.u;
}

// Quotes and backslashes are escaped so that the end of the string stays recognizable; other
// characters, line breaks included, go out unchanged.
void appendQuoted(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

std::string dateDescription(const Date& date) {
  // Rounds down rather than toward zero, so -0.5 falls in the last second of 1969 and not the
  // first of 1970.
  double secs = std::floor(date.secondsSince1970);
  // Only years 1 to 9999 are printed as a calendar date. Anything else, NaN and infinities
  // included, shows its raw seconds and never reaches the cast to time_t.
  if (!std::isfinite(secs) || secs < -62135596800.0 || secs > 253402300799.0) {
    return "<date " + reading::numberDescription(date.secondsSince1970) + ">";
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

// The nested flag decides on quoting: a string on its own prints bare, while inside an array or
// dictionary it is quoted so that separators within it cannot be mistaken for the container's.
void describe(const Value& v, std::string& out, bool nested) {
  switch (v.type()) {
    case Value::Type::Null:
      out += "<null>";
      return;
    case Value::Type::Bool:
    case Value::Type::Int:
    case Value::Type::UInt:
    case Value::Type::Double:
      out += v.stringValue();
      return;
    case Value::Type::String:
      if (nested) {
        appendQuoted(out, *v.asString());
      } else {
        out += *v.asString();
      }
      return;
    case Value::Type::Data: {
      out += '<';
      appendHex(out, v.asData()->data(), v.asData()->size());
      out += '>';
      return;
    }
    case Value::Type::Date:
      out += dateDescription(*v.asDate());
      return;
    case Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.asArray()) {
        if (!first) out += ", ";
        first = false;
        describe(e, out, true);
      }
      out += ']';
      return;
    }
    case Value::Type::Dictionary: {
      out += '{';
      bool first = true;
      for (const auto& [key, e] : *v.asDictionary()) {
        if (!first) out += "; ";
        first = false;
        appendQuoted(out, key);
        out += " = ";
        describe(e, out, true);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

namespace reading {

// Clamps twice: "99999999999" fits int64 and is then cut to 2147483647.
std::int32_t intValue(std::string_view s) { return clampToInt32(integerValue(s)); }

// "  -12abc" reads -12; text without a leading number reads 0.
std::int64_t integerValue(std::string_view s) { return signedFromScan(scanInteger(s)); }

double doubleValue(std::string_view s) {
  // Only a plain decimal number is taken (no hex, no "inf"/"nan" words), so
  // find its extent first and hand just that to the converter.
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  std::size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Counts digits on both sides of the point, so ".5" and "5." are numbers while "." or a lone
  // sign reads 0.
  std::size_t digits = 0;
  while (i < s.size() && isAsciiDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isAsciiDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  // The exponent is taken only when a digit follows it: "2e3x" reads 2000, but "1e+" reads 1.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isAsciiDigit(s[j])) {
      while (j < s.size() && isAsciiDigit(s[j])) ++j;
      i = j;
    }
  }
  // The copy gives the converter a terminated string that ends where the number does. For "0x10"
  // it holds just "0", so the hex form is not seen.
  std::string text(s.substr(start, i - start));
  locale_t loc = cLocale();
  if (loc == static_cast<locale_t>(nullptr)) return std::strtod(text.c_str(), nullptr);
  // The C locale makes '.' the decimal point whatever locale the process has set.
  return strtod_l(text.c_str(), nullptr, loc);
}

// After white space, one sign and any zeros, the first remaining character decides. "007" is true
// through its 7, "000" runs out and is false, and "0.5" is false because it stops at the point.
bool boolValue(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  static constexpr std::string_view kTrue = "YyTt123456789";
  return kTrue.find(s[i]) != std::string_view::npos;
}

std::string numberDescription(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (std::trunc(d) == d && std::fabs(d) <= kTwo53) {
    // Handled apart because the integer cast below would lose the sign of negative zero.
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    return std::to_string(static_cast<std::int64_t>(d));
  }
  char buf[64];
  // Writes the shortest text that reads back as the same double, independent of locale. That
  // always fits the buffer, and since no terminator is written, the length comes from res.ptr.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

}  // namespace reading

bool Value::isNumber() const {
  switch (type()) {
    case Type::Bool:
    case Type::Int:
    case Type::UInt:
    case Type::Double:
      return true;
    default:
      return false;
  }
}

// Strict: an Int of 1 answers nullopt here, while boolValue() reads it as true.
std::optional<bool> Value::asBool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

// Crosses between the two integer kinds only when the number fits. Bool and Double answer nullopt,
// even for a whole number such as 3.0.
std::optional<std::int64_t> Value::asInt64() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::asUInt64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

// Integers beyond 2^53 may be rounded here; a Bool is not taken as a number.
std::optional<double> Value::asDouble() const {
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  return std::nullopt;
}

std::int32_t Value::intValue() const {
  switch (type()) {
    case Type::Double:
      return saturatingFromDouble<std::int32_t>(std::get<double>(v_));
    case Type::String:
      return reading::intValue(std::get<std::string>(v_));
    default:
      // The remaining kinds go through the 64-bit reading, so a UInt of 5000000000 becomes
      // 2147483647 and a null 0.
      return clampToInt32(integerValue());
  }
}

std::int64_t Value::integerValue() const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Int:
      return std::get<std::int64_t>(v_);
    case Type::UInt:
      return clampToInt64(std::get<std::uint64_t>(v_));
    case Type::Double:
      return saturatingFromDouble<std::int64_t>(std::get<double>(v_));
    case Type::String:
      return reading::integerValue(std::get<std::string>(v_));
    default:
      return 0;
  }
}

std::uint64_t Value::unsignedIntegerValue() const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Int: {
      std::int64_t i = std::get<std::int64_t>(v_);
      return i < 0 ? 0 : static_cast<std::uint64_t>(i);
    }
    case Type::UInt:
      return std::get<std::uint64_t>(v_);
    case Type::Double:
      return saturatingFromDouble<std::uint64_t>(std::get<double>(v_));
    // Scans the text itself instead of using integerValue(), which would cap it at INT64_MAX.
    // Negative text reads 0, like negative numbers of the other kinds.
    case Type::String: {
      ScannedInteger scan = scanInteger(std::get<std::string>(v_));
      return scan.negative ? 0 : scan.magnitude;
    }
    default:
      return 0;
  }
}

double Value::doubleValue() const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_) ? 1.0 : 0.0;
    case Type::Int:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::UInt:
      return static_cast<double>(std::get<std::uint64_t>(v_));
    case Type::Double:
      return std::get<double>(v_);
    case Type::String:
      return reading::doubleValue(std::get<std::string>(v_));
    default:
      return 0;
  }
}

bool Value::boolValue() const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_);
    case Type::Int:
      return std::get<std::int64_t>(v_) != 0;
    case Type::UInt:
      return std::get<std::uint64_t>(v_) != 0;
    case Type::Double:
      // NaN differs from 0 and so reads true, although integerValue() reads it as 0.
      return std::get<double>(v_) != 0;
    case Type::String:
      return reading::boolValue(std::get<std::string>(v_));
    default:
      return false;
  }
}

std::string Value::stringValue() const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_) ? "1" : "0";
    case Type::Int:
      return std::to_string(std::get<std::int64_t>(v_));
    case Type::UInt:
      return std::to_string(std::get<std::uint64_t>(v_));
    case Type::Double:
      return reading::numberDescription(std::get<double>(v_));
    case Type::String:
      return std::get<std::string>(v_);
    default:
      // Null, data, dates and containers have no plain text form here; description() prints those.
      return {};
  }
}

// Null means either not a dictionary or no such key; a key stored with a null value still gives a
// pointer. The result points into this value and is not a copy.
const Value* Value::find(std::string_view key) const {
  const auto* dict = asDictionary();
  if (!dict) return nullptr;
  auto it = dict->find(key);
  return it == dict->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
  auto* dict = asDictionary();
  if (!dict) return nullptr;
  auto it = dict->find(key);
  return it == dict->end() ? nullptr : &it->second;
}

// A null value turns into a dictionary on first use, and a missing key is added with a null value,
// so v["a"]["b"] = 1 builds both levels from nothing. Even a bare lookup inserts the key; find()
// does not.
Value& Value::operator[](std::string_view key) {
  if (isNull()) v_ = platform::Dictionary{};
  auto* dict = asDictionary();
  if (!dict) {
    // Indexing a non-dictionary by key is a programming error; answer a
    // scratch value rather than corrupting this one or crashing.
    logf("Value: key \"%.*s\" set on a value that is not a dictionary; ignored",
         static_cast<int>(key.size()), key.data());
    // One per thread, so the reference stays valid after the return without threads sharing it. It
    // is cleared on each use, so nothing written to it earlier shows up in a later call.
    static thread_local Value scratch;
    scratch = Value();
    return scratch;
  }
  auto it = dict->find(key);
  if (it == dict->end()) it = dict->emplace(std::string(key), Value()).first;
  return it->second;
}

const Value* Value::at(std::size_t index) const {
  const auto* array = asArray();
  if (!array || index >= array->size()) return nullptr;
  return &(*array)[index];
}

// Counts elements, entries or bytes; a string answers 0 like the scalar kinds.
std::size_t Value::size() const {
  switch (type()) {
    case Type::Array:
      return std::get<platform::Array>(v_).size();
    case Type::Dictionary:
      return std::get<platform::Dictionary>(v_).size();
    case Type::Data:
      return std::get<platform::Data>(v_).size();
    default:
      return 0;
  }
}

// Numbers are equal by value across kinds, so Bool true, Int 1 and Double 1.0 all match. Otherwise
// the kinds must agree: the string "1" does not equal Int 1.
bool operator==(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber()) {
    auto toNumber = [](const Value& v) {
      Number n{Number::Signed};
      switch (v.type()) {
        case Value::Type::Bool:
          n.i = *v.asBool() ? 1 : 0;
          break;
        case Value::Type::Int:
          n.i = *v.asInt64();
          break;
        case Value::Type::UInt:
          n.kind = Number::Unsigned;
          n.u = *v.asUInt64();
          break;
        // Only Double gets here, as isNumber() has already ruled out the kinds that are not
        // numbers.
        default:
          n.kind = Number::Floating;
          n.d = *v.asDouble();
          break;
      }
      return n;
    };
    return numbersEqual(toNumber(a), toNumber(b));
  }
  return a.v_ == b.v_;
}

std::string Value::description() const {
  std::string out;
  describe(*this, out, false);
  return out;
}

}  // namespace platform
