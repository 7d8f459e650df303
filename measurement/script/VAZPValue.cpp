/*
 * Builds runtime values, converts them to strings, numbers and booleans, compares them and routes
 * method calls on them. The conversions switch on the value's kind; where a kind has no such form
 * they record an error in the context and return a placeholder, so callers must test cx.failed()
 * before using the result. Arrays convert to numbers by way of their joined text, which ties the
 * array code to the number parser here. Calls enter through VAZPApply, which sends strings to
 * VAZPStringMethod and maps, functions and arrays to their own applyWithName.
 */
#include "measurement/script/VAZPValue.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "measurement/script/VAZPArrayValue.h"
#include "measurement/script/VAZPContext.h"
#include "measurement/script/VAZPFunctionValue.h"
#include "measurement/script/VAZPMapValue.h"
#include "measurement/script/VAZPStatement.h"
#include "measurement/script/VAZPStringMethods.h"
#include "platform/foundation/Utf16.h"

namespace measurement {

// ---- Value ----------------------------------------------------------------

VAZPValue VAZPValue::string(std::u16string text) {
  VAZPValue v(VAZPKind::String);
  v.s_ = new VAZPStringRep{1, std::move(text)};
  return v;
}

VAZPValue VAZPValue::utf8(std::string_view text) { return string(platform::toUtf16(text)); }

// The tag is copied from the object, so kind and pointer agree, which the casts in asMap and its
// siblings rely on. The value retains the object for itself; a null pointer gives undefined.
VAZPValue VAZPValue::object(VAZPObject* object) {
  if (!object) return VAZPValue();
  VAZPValue v(object->kind());
  v.o_ = object;
  object->retain();
  return v;
}

// These accessors return null for another kind, so test the kind before following the pointer, as
// the switches below do.
VAZPMapValue* VAZPValue::asMap() const { return isMap() ? static_cast<VAZPMapValue*>(o_) : nullptr; }
VAZPArrayValue* VAZPValue::asArray() const { return isArray() ? static_cast<VAZPArrayValue*>(o_) : nullptr; }
VAZPFunctionValue* VAZPValue::asFunction() const {
  return isFunction() ? static_cast<VAZPFunctionValue*>(o_) : nullptr;
}
VAZPControlValue* VAZPValue::asControl() const {
  return isControl() ? static_cast<VAZPControlValue*>(o_) : nullptr;
}
bool VAZPValue::isBreak() const { return isControl() && asControl()->type() == VAZPControlValue::Type::Break; }
bool VAZPValue::isContinue() const {
  return isControl() && asControl()->type() == VAZPControlValue::Type::Continue;
}
bool VAZPValue::isReturn() const { return isControl() && asControl()->type() == VAZPControlValue::Type::Return; }

// Identity, not content: two strings with the same text but separate storage are different here.
// isEqual uses this as a shortcut before it compares contents.
bool VAZPValue::isSameObject(const VAZPValue& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case VAZPKind::Undefined:
    case VAZPKind::Null:
    case VAZPKind::Hole:
      return true;
    case VAZPKind::Statement:
      return st_ == other.st_;
    case VAZPKind::String:
      return s_ == other.s_;
    default:
      return isObject() && o_ == other.o_;
  }
}

// ---- Number and string forms ------------------------------------------------

namespace {

// 17 significant digits of |value| (rounded half up) and the decimal exponent
// of the first one.
void significantDigits(double value, std::string& digits, int& exponent) {
  char buffer[64];
  // The format is one digit, a point, 16 digits and the exponent, so leaving out index 1 gives the
  // 17 digits. 1234.5 gives 12345 followed by twelve zeros, and exponent 3. The value must not be
  // negative, as a sign would shift these positions.
  std::snprintf(buffer, sizeof buffer, "%.16e", value);
  // A tie at the 17th digit rounds half to even in printf; we round up.
  char wide[64];
  std::snprintf(wide, sizeof wide, "%.17e", value);
  if (wide[19] == '5') {
    char exact[1100];
    std::snprintf(exact, sizeof exact, "%.1000e", value);
    const char* rest = exact + 20;
    bool tie = true;
    for (; *rest && *rest != 'e'; ++rest) {
      if (*rest != '0') tie = false;
    }
    if (tie) {
      // Round the 17 digits of the truncated form up.
      std::string d(wide, 1);
      d.append(wide + 2, 16);
      int exp = std::atoi(std::strchr(wide, 'e') + 1);
      int i = 16;
      while (i >= 0 && d[static_cast<std::size_t>(i)] == '9') d[static_cast<std::size_t>(i--)] = '0';
      if (i < 0) {
        d.insert(d.begin(), '1');
        d.pop_back();
        ++exp;
      } else {
        ++d[static_cast<std::size_t>(i)];
      }
      digits = d;
      exponent = exp;
      return;
    }
  }
  digits.assign(buffer, 1);
  digits.append(buffer + 2, 16);
  exponent = std::atoi(std::strchr(buffer, 'e') + 1);
}

}  // namespace

std::u16string VAZPNumberToString(double value) {
  if (std::isnan(value)) return u"NaN";
  if (std::isinf(value)) return value > 0 ? u"Infinity" : u"-Infinity";
  // Covers negative zero too, which loses its sign.
  if (value == 0) return u"0";
  std::string out;
  if (value < 0) out.push_back('-');
  double magnitude = std::fabs(value);
  // The same range in which JavaScript writes numbers without an exponent. The digits here are 17
  // significant ones less trailing zeros, not the shortest form, so 0.1 is written as
  // 0.10000000000000001.
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    std::string digits;
    int exponent = 0;
    significantDigits(magnitude, digits, exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (exponent >= 0) {
      std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
      // 1500 has digits "15" and four integer places, so two zeros are added; 12.5 has digits
      // "125" and two integer places, so the point goes after "12".
      if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
      } else {
        out.append(digits, 0, intDigits);
        out.push_back('.');
        out.append(digits, intDigits, std::string::npos);
      }
    } else {
      out += "0.";
      // Zeros between the point and the first digit: 0.0625 has digits "625" and exponent -2, so
      // one zero is written.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    // Shortest round-trip mantissa, exponent marked "e+" or "e-".
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    std::string text(buffer, end);
    std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    // to_chars pads the exponent to two digits; going through an integer removes the padding, so
    // "1e-07" becomes "1e-7".
    int exponent = std::atoi(text.c_str() + e + 1);
    out += mantissa;
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
  // The text is pure ASCII, so widening char by char gives correct UTF-16.
  return std::u16string(out.begin(), out.end());
}

bool VAZPIsWhiteSpaceOrNewline(char16_t c) {
  // Tab, the line breaks and U+0085 are control characters to ICU, so the category test below
  // would miss them. U+FEFF is a format character and does not count as white space.
  if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
  int8_t type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

double VAZPStringToNumber(std::u16string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && VAZPIsWhiteSpaceOrNewline(text[begin])) ++begin;
  while (end > begin && VAZPIsWhiteSpaceOrNewline(text[end - 1])) --end;
  std::u16string_view t = text.substr(begin, end - begin);
  // Empty or blank text is 0, not NaN.
  if (t.empty()) return 0;
  if (t == u"NaN") return std::numeric_limits<double>::quiet_NaN();
  if (t == u"Infinity") return std::numeric_limits<double>::infinity();
  if (t == u"-Infinity") return -std::numeric_limits<double>::infinity();
  // One decimal number: sign, digits, fraction, exponent; nothing else.
  std::string ascii;
  std::size_t i = 0;
  auto digitsAt = [&](std::size_t from) {
    std::size_t j = from;
    while (j < t.size() && t[j] >= u'0' && t[j] <= u'9') ++j;
    return j - from;
  };
  // The grammar is checked by hand because strtod alone would also take hexadecimal, "inf" and
  // trailing text. For "-1.5e3" the index moves past the sign, "1", ".5" and "e3" to the end, so
  // the text is accepted as -1500.
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
  std::size_t intDigits = digitsAt(i);
  i += intDigits;
  std::size_t fracDigits = 0;
  if (i < t.size() && t[i] == u'.') {
    fracDigits = digitsAt(i + 1);
    i += 1 + fracDigits;
  }
  // Digits on one side of the point are enough: "5." and ".5" are numbers, "." is NaN.
  if (intDigits + fracDigits == 0) return std::numeric_limits<double>::quiet_NaN();
  if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == u'+' || t[j] == u'-')) ++j;
    std::size_t expDigits = digitsAt(j);
    // An "e" without digits is not consumed, so "1e" stops short of the end and gives NaN.
    if (expDigits > 0) i = j + expDigits;
  }
  if (i != t.size()) return std::numeric_limits<double>::quiet_NaN();
  // By now the text is known to be ASCII, so narrowing loses nothing. An exponent too large for a
  // double gives infinity.
  ascii.assign(t.begin(), t.end());
  return std::strtod(ascii.c_str(), nullptr);
}

// ---- Conversions --------------------------------------------------------------

std::u16string VAZPToString(VAZPContext& cx, const VAZPValue& value) {
  switch (value.kind()) {
    case VAZPKind::Undefined:
      return u"undefined";
    case VAZPKind::Null:
      return u"null";
    case VAZPKind::Boolean:
      return value.booleanValue() ? u"true" : u"false";
    case VAZPKind::Number:
      return VAZPNumberToString(value.numberValue());
    case VAZPKind::String:
      return value.stringValue();
    case VAZPKind::Map:
      return VAZPMapValueToString;
    case VAZPKind::Function:
      return value.asFunction()->functionName();
    case VAZPKind::Array:
      return value.asArray()->stringValueWithSeparator(cx, u",");
    // Statements and control values, for example, have no text. The empty string is a placeholder;
    // the failure is in the context.
    default:
      cx.fail(VAZPErrorNoStringForm);
      return u"";
  }
}

double VAZPToNumber(VAZPContext& cx, const VAZPValue& value) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  switch (value.kind()) {
    case VAZPKind::Undefined:
      return nan;
    case VAZPKind::Null:
      return 0;
    case VAZPKind::Boolean:
      return value.booleanValue() ? 1 : 0;
    case VAZPKind::Number:
      return value.numberValue();
    case VAZPKind::String:
      return VAZPStringToNumber(value.stringValue());
    case VAZPKind::Map:
    case VAZPKind::Function:
      return nan;
    case VAZPKind::Array: {
      // An array counts as the number its joined text spells: "7" gives 7, an empty text 0 and
      // "1,2" NaN.
      std::u16string text = value.asArray()->stringValueWithSeparator(cx, u",");
      return cx.failed() ? nan : VAZPStringToNumber(text);
    }
    default:
      cx.fail(VAZPErrorNoNumberForm);
      return nan;
  }
}

bool VAZPToBoolean(VAZPContext& cx, const VAZPValue& value) {
  switch (value.kind()) {
    case VAZPKind::Undefined:
    case VAZPKind::Null:
      return false;
    case VAZPKind::Boolean:
      return value.booleanValue();
    case VAZPKind::Number:
      // NaN and both zeros are false. Strings go by length alone, so "0" and "false" are true, and
      // objects are true even when empty.
      return !(value.numberValue() == 0 || std::isnan(value.numberValue()));
    case VAZPKind::String:
      return !value.stringValue().empty();
    case VAZPKind::Map:
    case VAZPKind::Function:
    case VAZPKind::Array:
      return true;
    default:
      cx.fail(VAZPErrorNoBooleanForm);
      return false;
  }
}

VAZPValue VAZPApply(VAZPContext& cx, const VAZPValue& target, std::u16string_view name, VAZPArgs arguments,
                    VAZPScope* scope) {
  switch (target.kind()) {
    case VAZPKind::Undefined:
    case VAZPKind::Null:
      return cx.fail(VAZPErrorMethodOnNullOrUndefined);
    case VAZPKind::String:
      return VAZPStringMethod(cx, target.stringValue(), name, arguments, scope);
    case VAZPKind::Map:
      return target.asMap()->applyWithName(cx, name, arguments, scope);
    case VAZPKind::Function:
      return target.asFunction()->applyWithName(cx, name, arguments, scope);
    case VAZPKind::Array:
      return target.asArray()->applyWithName(cx, name, arguments, scope);
    default:
      // Numbers and booleans, among others, have toString as their one method, and its arguments
      // are not evaluated. For a kind without text VAZPToString has already recorded the error, so
      // undefined is returned without a second one.
      if (name == VAZPToStringMethodName) {
        std::u16string text = VAZPToString(cx, target);
        return cx.failed() ? VAZPValue() : VAZPValue::string(std::move(text));
      }
      return cx.fail(VAZPErrorNoSuchMethod);
  }
}

namespace {

// Compares by content. The depth guard ends the recursion for values that contain themselves, and
// anything nested deeper counts as unequal. The identity test comes first, so a self-containing
// value still equals itself.
bool isEqual(const VAZPValue& a, const VAZPValue& b, int depth) {
  if (a.isSameObject(b)) return true;
  if (a.kind() != b.kind() || depth > VAZPMaxConversionDepth) return false;
  switch (a.kind()) {
    case VAZPKind::Boolean:
      return a.booleanValue() == b.booleanValue();
    case VAZPKind::Number:
      // NaN equals NaN here, unlike in VAZPNumberEquals.
      return a.numberValue() == b.numberValue() || (std::isnan(a.numberValue()) && std::isnan(b.numberValue()));
    case VAZPKind::String:
      return a.stringValue() == b.stringValue();
    case VAZPKind::Function: {
      const std::u16string& name = a.asFunction()->functionName();
      // Distinct functions are equal when they share a name that is not empty; unnamed ones are
      // equal only to themselves.
      return !name.empty() && name == b.asFunction()->functionName();
    }
    case VAZPKind::Map: {
      const VAZPPropertyMap& pa = a.asMap()->propertyMap();
      const VAZPPropertyMap& pb = b.asMap()->propertyMap();
      // With equal sizes, finding each name of one map in the other proves the name sets are the
      // same, so no reverse pass is needed.
      if (pa.size() != pb.size()) return false;
      for (const std::u16string& name : pa.allNames()) {
        const VAZPValue* other = pb.lookup(name);
        if (!other || !isEqual(*pa.lookup(name), *other, depth + 1)) return false;
      }
      return true;
    }
    case VAZPKind::Array: {
      const VAZPValues& ea = a.asArray()->elements();
      const VAZPValues& eb = b.asArray()->elements();
      if (ea.size() != eb.size()) return false;
      for (std::size_t i = 0; i < ea.size(); ++i) {
        if (!isEqual(ea[i], eb[i], depth + 1)) return false;
      }
      return true;
    }
    case VAZPKind::Statement: {
      const VAZPStatement* sa = a.statementValue();
      const VAZPStatement* sb = b.statementValue();
      if (sa->functionName() != sb->functionName() || sa->arguments().size() != sb->arguments().size()) {
        return false;
      }
      for (std::size_t i = 0; i < sa->arguments().size(); ++i) {
        if (!isEqual(sa->arguments()[i], sb->arguments()[i], depth + 1)) return false;
      }
      return true;
    }
    case VAZPKind::Control:
      return a.asControl()->type() == b.asControl()->type() &&
             isEqual(a.asControl()->data(), b.asControl()->data(), depth + 1);
    default:
      return false;
  }
}

}  // namespace

bool VAZPIsEqualToRuntimeValue(const VAZPValue& a, const VAZPValue& b) { return isEqual(a, b, 0); }

// ---- Numeric helpers -------------------------------------------------------------

std::int32_t VAZPToInt32(double value) {
  if (!std::isfinite(value)) return 0;
  double t = std::trunc(value);
  double r = std::fmod(t, 4294967296.0);
  if (r >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (r < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Negative values wrap: -1 gives 4294967295. Positive ones keep the saturation above.
std::uint32_t VAZPToUInt32(double value) { return static_cast<std::uint32_t>(VAZPToInt32(value)); }

// NaN becomes 0 but infinities are kept, so callers can clamp them to a length.
double VAZPToInteger(double value) {
  if (std::isnan(value)) return 0;
  if (std::isinf(value) || value == 0) return value;
  return std::trunc(value);
}

std::int64_t VAZPSaturatingInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double but the largest int64 is not, hence >= here. -2^63 is itself a valid
  // result, hence < below. Casting beyond these bounds would be undefined.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

bool VAZPIsZeroOrPositiveInteger(VAZPContext& cx, const VAZPValue& value) {
  // Booleans and null are refused although they convert to numbers. Strings go through the number
  // parser, so "7", " 7 " and "1.0" pass, and so does an empty string, as 0.
  if (!value.isNumber() && !value.isString()) return false;
  double d = value.isNumber() ? value.numberValue() : VAZPStringToNumber(value.stringValue());
  (void)cx;
  return std::isfinite(d) && d >= 0 && std::trunc(d) == d;
}

bool VAZPIsNonNullObjectOrString(const VAZPValue& value) {
  return value.isArray() || value.isFunction() || value.isMap() || value.isString();
}

bool VAZPStringEquals(VAZPContext& cx, const VAZPValue& a, const VAZPValue& b) {
  if (a.isString() && b.isString()) return a.stringValue() == b.stringValue();
  std::u16string sa = VAZPToString(cx, a);
  // Tested after each conversion, so a failure on the left keeps the right side from being
  // converted; false is then a placeholder.
  if (cx.failed()) return false;
  std::u16string sb = VAZPToString(cx, b);
  if (cx.failed()) return false;
  return sa == sb;
}

bool VAZPNumberEquals(VAZPContext& cx, const VAZPValue& a, const VAZPValue& b) {
  double da = VAZPToNumber(cx, a);
  if (cx.failed()) return false;
  double db = VAZPToNumber(cx, b);
  if (cx.failed()) return false;
  return da == db;
}

// Different kinds are unequal without conversion, so 1 and "1" differ. NaN differs from itself,
// and maps, arrays and functions are equal only when they are the same object.
bool VAZPStrictEqualityCompare(VAZPContext& cx, const VAZPValue& a, const VAZPValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case VAZPKind::Number:
    case VAZPKind::Boolean:
      return VAZPNumberEquals(cx, a, b);
    case VAZPKind::String:
      return a.stringValue() == b.stringValue();
    default:
      return a.isSameObject(b);
  }
}

int VAZPCompareStrings(std::u16string_view a, std::u16string_view b) {
  auto plain = [](std::u16string_view s) {
    for (char16_t c : s) {
      // Characters below U+00C0 have no canonical decomposition, so normalizing would not change
      // such text and it can be compared directly.
      if (c >= 0xC0) return false;
    }
    return true;
  };
  auto order = [](std::u16string_view x, std::u16string_view y) {
    int c = x.compare(y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  if (plain(a) && plain(b)) return order(a, b);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  auto normalize = [&](std::u16string_view s) {
    std::u16string out(s.size() * 3 + 8, u'\0');
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = unorm2_normalize(nfd, reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()),
                                 reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &st);
    if (U_FAILURE(st)) return std::u16string(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
  };
  if (U_FAILURE(status)) return order(a, b);
  // Decomposing first makes the two spellings of an accented letter equal: U+00E9 and "e" with
  // U+0301 compare as 0. Text that fails to normalize is compared as it stands.
  return order(normalize(a), normalize(b));
}

std::string VAZPUtf8(std::u16string_view text) { return platform::fromUtf16(text); }
std::u16string VAZPUtf16(std::string_view text) { return platform::toUtf16(text); }

}  // namespace measurement
