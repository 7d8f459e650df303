/*
 * Supplies the storage code with exact decimal numbers, hash values, query string coding, UTF-32
 * conversion and notification names. A numeric string is checked against the grammar, reduced to a
 * sign, digits and a power of ten, and then compared with its own text to catch lost precision.
 * The 64-bit hashes take the tail of an MD5 digest. The functions keep no state between calls;
 * those that can fail mostly report it by an empty optional, and the numeric ones also log it.
 */
#include "measurement/storage/VAZHelpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "measurement/storage/VAZMeasurementLocator.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Utf16.h"
#include "platform/security/Digest.h"

namespace measurement {
namespace {

// Bounds for the digits and the power of ten that a parsed decimal may have; the parser rounds to
// the first and refuses values outside the other two.
constexpr std::size_t kMaxDecimalDigits = 38;
constexpr int kMinDecimalExponent = -128;
constexpr int kMaxDecimalExponent = 127;

}  // namespace

// ---- decimals ----------------------------------------------------------------

VAZDecimalNumber::VAZDecimalNumber(bool negative, std::string digits, int exponent)
    : negative_(negative), digits_(std::move(digits)), exponent_(exponent) {
  // Empty digits mean zero. Clearing sign and exponent gives zero a single form, so "-0" and
  // "0.00" end up alike. The constructor does not strip zeros from other digits; the caller must,
  // since the comparison relies on it.
  if (digits_.empty()) {
    negative_ = false;
    exponent_ = 0;
  }
}

std::string VAZDecimalNumber::stringValue() const {
  if (digits_.empty()) return "0";
  std::string text;
  const int length = static_cast<int>(digits_.size());
  // The value is digits times ten to the exponent, which gives three layouts. Digits "15" with
  // exponent 2 print as "1500".
  if (exponent_ >= 0) {
    text = digits_ + std::string(static_cast<std::size_t>(exponent_), '0');
  } else if (-exponent_ < length) {
    // The point falls inside the digits: "1234" with exponent -2 gives "12.34".
    text = digits_.substr(0, static_cast<std::size_t>(length + exponent_)) + "." +
           digits_.substr(static_cast<std::size_t>(length + exponent_));
  } else {
    // The point falls before all digits, so zeros fill the gap: "5" with exponent -3 needs 3 - 1 =
    // 2 of them and gives "0.005".
    text = "0." + std::string(static_cast<std::size_t>(-exponent_ - length), '0') + digits_;
  }
  return negative_ ? "-" + text : text;
}

std::strong_ordering operator<=>(const VAZDecimalNumber& a, const VAZDecimalNumber& b) {
  // The sign is taken from the digits first, so zero counts as 0 and ranks between negative and
  // positive numbers.
  const int signA = a.digits_.empty() ? 0 : (a.negative_ ? -1 : 1);
  const int signB = b.digits_.empty() ? 0 : (b.negative_ ? -1 : 1);
  if (signA != signB || signA == 0) return signA <=> signB;
  // Same sign, both non-zero: compare the magnitudes, then flip for negatives.
  // The leading digit's power of ten decides first; at equal powers the
  // digits compare as text (neither has trailing zeros).
  const int leadA = static_cast<int>(a.digits_.size()) + a.exponent_;
  const int leadB = static_cast<int>(b.digits_.size()) + b.exponent_;
  // For 12 ("12", exponent 0) and 50 ("5", exponent 1) both leads are 2, so the text decides, and
  // "12" sorts before "5". A shorter prefix sorts first, which is right too: 12 is less than 12.3.
  std::strong_ordering magnitude = leadA <=> leadB;
  if (magnitude == 0) magnitude = a.digits_.compare(b.digits_) <=> 0;
  // Comparing 0 with the ordering reverses it, so that -50 ranks below -12.
  return signA > 0 ? magnitude : 0 <=> magnitude;
}

double VAZDecimalNumber::doubleValue() const { return std::strtod(stringValue().c_str(), nullptr); }

// The grammar of "^[+-]?(([0-9]+\.?)|([0-9]*\.[0-9]+))$": an optional sign,
// then digits with at most one point and at least one digit. Matched by hand
// in one pass: the library's regular expressions recurse once per character
// and overflow the stack on long inputs (a server value of 100000 digits).
bool VAZIsValidNumericString(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digit = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // The final test refuses input without a digit, such as "", "+" or ".", while "5." and ".5"
  // pass. Exponent notation such as "1e5" has already failed at the letter.
  return digit;
}

// Gives a decimal only if the text fits the grammar, its power of ten is in range and its digits
// are found again in the input. For "-012.50" the digits start as "01250" with exponent -2 and
// become "125" with exponent -1, which prints as "-12.5".
std::optional<VAZDecimalNumber> VAZParseNumericValueFromString(std::string_view text) {
  if (!VAZIsValidNumericString(text)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 26001, "String value does not represent a numeric value. Value",
                           VAZLogContext(std::string(text)));
    return std::nullopt;
  }
  std::string_view rest = text;
  bool negative = false;
  // Reading the first character needs no length check, as the grammar has already refused empty
  // text.
  if (rest.front() == '+' || rest.front() == '-') {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  const std::size_t point = rest.find('.');
  std::string whole(rest.substr(0, point));
  // Without a point the fraction is empty and the exponent starts at 0.
  std::string fraction(point == std::string_view::npos ? std::string_view() : rest.substr(point + 1));
  std::string digits = whole + fraction;
  int exponent = -static_cast<int>(fraction.size());
  // Drop leading and trailing zeros of the significand.
  std::size_t first = digits.find_first_not_of('0');
  // Only zeros were given, so the digits become empty, the form that the constructor treats as
  // zero.
  if (first == std::string::npos) {
    digits.clear();
  } else {
    digits.erase(0, first);
    // Each zero removed at the end raises the exponent by one, which keeps the value: "1500"
    // becomes "15" with exponent 2.
    while (!digits.empty() && digits.back() == '0') {
      digits.pop_back();
      ++exponent;
    }
  }
  // Keep 38 significant digits, rounding half up, as the decimal type does.
  if (digits.size() > kMaxDecimalDigits) {
    // The first digit to be dropped decides the rounding, so it must be read before the resize.
    // Every dropped digit adds one to the exponent: 40 digits cut to 38 add 2.
    const bool roundUp = digits[kMaxDecimalDigits] >= '5';
    exponent += static_cast<int>(digits.size() - kMaxDecimalDigits);
    digits.resize(kMaxDecimalDigits);
    if (roundUp) {
      int i = static_cast<int>(digits.size()) - 1;
      while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
      // All 38 digits were nines and are now zeros, so the carry needs a new leading 1. That makes
      // 39 digits for a moment; the loop below strips the zeros again and leaves "1".
      if (i < 0) digits.insert(digits.begin(), '1');
      else ++digits[static_cast<std::size_t>(i)];
    }
    while (!digits.empty() && digits.back() == '0') {
      digits.pop_back();
      ++exponent;
    }
  }
  // The range applies after zeros are stripped: a 1 followed by 127 zeros passes, one followed by
  // 128 does not. Zero is exempt because its exponent has no meaning.
  if (!digits.empty() && (exponent < kMinDecimalExponent || exponent > kMaxDecimalExponent)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 26002,
                           "Unable to create a NSDecimalNumber from string value. Value",
                           VAZLogContext(std::string(text)));
    return std::nullopt;
  }
  VAZDecimalNumber decimal(negative, digits, exponent);

  std::string adjusted(text);
  // stringValue writes a 0 before a leading point, so ".5" must become "0.5" here or the search
  // below would refuse it. The grammar allows one point, so replacing every point changes just
  // that one.
  if (adjusted.rfind("+.", 0) == 0 || adjusted.rfind("-.", 0) == 0 || adjusted.rfind(".", 0) == 0) {
    std::string replaced;
    for (char c : adjusted) {
      if (c == '.') replaced += "0.";
      else replaced.push_back(c);
    }
    adjusted = replaced;
  }
  std::string own = decimal.stringValue();
  // The sign is left out of the search, since zeros may stand between it and the digits: "-012.5"
  // contains "12.5" but not "-12.5".
  if (decimal.isNegative()) own.erase(0, 1);
  // A search within the text rather than equality lets extra zeros at either end pass. If rounding
  // turned a kept 3 into a 4, the result no longer occurs in the input and is refused.
  if (adjusted.find(own) == std::string::npos) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 26003,
                           "Unable to create a NSDecimalNumber from string value: loss of precision. Value",
                           VAZLogContext(adjusted));
    return std::nullopt;
  }
  return decimal;
}

// Covers the whole 64-bit range, negatives included. A failure yields 0, which is also a possible
// random value, so callers cannot tell the two apart by the result.
std::int64_t VAZNumericUtil::randomInt64() {
  std::int64_t value = 0;
  if (!platform::security::randomBytes(&value, sizeof value)) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 26004, "Unable to generate random integer",
                           VAZLogContext(std::string(std::strerror(errno))));
    return 0;
  }
  return value;
}

// ---- hashing ---------------------------------------------------------------

platform::Data vaz_MD5Data(const platform::Data& data) { return platform::security::md5(data); }

// Reads the last eight bytes with the most significant first: the bytes 01 02 give 258. Shorter
// data is used whole and empty data gives 0. The shifting is done unsigned, so a high top bit
// simply makes the result negative.
std::int64_t vaz_64LeastSignificantBits(const platform::Data& data) {
  const std::size_t start = data.size() > 8 ? data.size() - 8 : 0;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < data.size(); ++i) value = (value << 8) | data[i];
  return static_cast<std::int64_t>(value);
}

std::int64_t vaz_64LSBMD5(const platform::Data& data) { return vaz_64LeastSignificantBits(vaz_MD5Data(data)); }

// Hashes the bytes as they are, without the UTF-8 check that vaz_MD5String makes.
std::int64_t vaz_64LSBMD5(std::string_view utf8) {
  return vaz_64LeastSignificantBits(platform::security::md5(utf8));
}

std::optional<std::string> vaz_MD5String(std::string_view utf8) {
  if (!platform::isValidUtf8(utf8)) return std::nullopt;
  return platform::hexString(platform::security::md5(utf8));
}

// ---- query strings -----------------------------------------------------------

std::string vaz_queryString(const std::vector<std::pair<std::string, platform::Value>>& pairs) {
  const platform::CharacterSet allowed = platform::CharacterSet::urlQueryValueAllowed();
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Every pair adds at least "=", so the text is non-empty after the first one, even if that
    // pair had an empty key.
    if (!out.empty()) out += "&";
    // Kinds other than strings and numbers fall back to their description.
    const std::string text = value.isString() || value.isNumber() ? value.stringValue() : value.description();
    out += platform::percentEncode(key, allowed) + "=" + platform::percentEncode(text, allowed);
  }
  return out;
}

// The pairs follow the dictionary's iteration order; use the vector overload when the order
// matters.
std::string vaz_queryString(const platform::Dictionary& dictionary) {
  return vaz_queryString(std::vector<std::pair<std::string, platform::Value>>(dictionary.begin(), dictionary.end()));
}

std::optional<std::string> vaz_stringByUnescapingFromURLArgument(std::string_view text) {
  std::string plus(text);
  // Pluses must become spaces before percent decoding, or a decoded "%2B" would turn into a space
  // too: "a+b%2Bc" has to give "a b+c".
  for (char& c : plus) {
    if (c == '+') c = ' ';
  }
  return platform::percentDecode(plus);
}

platform::Dictionary vaz_dictionaryWithHttpArgumentsString(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The last piece sets start to one past the size, which ends the loop. Empty pieces, as in
  // "a=1&&b=2", are skipped.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  platform::Dictionary out;
  // Applied last to first, so the first occurrence of a key wins.
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    std::string_view piece = *it;
    // Only the first "=" separates, so "a=b=c" gives key "a" and value "b=c". A piece without one
    // is all key, with an empty value.
    const std::size_t equals = piece.find('=');
    std::string_view key = piece.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    // A key or value that cannot be decoded is stored as empty text rather than dropped, so
    // several such keys share one entry.
    out[vaz_stringByUnescapingFromURLArgument(key).value_or("")] =
        platform::Value(vaz_stringByUnescapingFromURLArgument(value).value_or(""));
  }
  return out;
}

// ---- code points -----------------------------------------------------------

std::size_t vaz_UTF32Length(std::string_view utf8) { return platform::codePointLength(utf8); }

// Writes four bytes for each code point, lowest byte first, so "A" becomes 41 00 00 00 in
// hexadecimal. A limit of 10 holds two whole code points, as none is split. Hitting the limit
// still returns true, so success does not mean that the text fitted.
bool vaz_getUTF32Bytes(std::string_view utf8, std::vector<std::uint8_t>& buffer, std::size_t maxBytes) {
  buffer.clear();
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::optional<char32_t> cp = platform::nextCodePoint(utf8, i);
    // Bytes written before the malformed sequence stay in the buffer, so callers must ignore its
    // contents after a false result.
    if (!cp) return false;
    if (buffer.size() + 4 > maxBytes) break;
    for (int k = 0; k < 4; ++k) buffer.push_back(static_cast<std::uint8_t>((*cp >> (8 * k)) & 0xff));
  }
  return true;
}

// ---- notifications -----------------------------------------------------------

const char* VAZApplicationDidBecomeActiveNotification() { return "UIApplicationDidBecomeActiveNotification"; }
// The names are plain text, so no UIKit symbol has to be linked. They must match the system's
// spelling exactly, or an observer would never be called.
const char* VAZApplicationDidFinishLaunchingNotification() { return "UIApplicationDidFinishLaunchingNotification"; }
const char* VAZApplicationWillResignActiveNotification() { return "UIApplicationWillResignActiveNotification"; }
// Posted by a window, not by the application, so an observer that filters on the application
// object would miss it.
const char* VAZApplicationWindowDidResignKeyNotification() { return "UIWindowDidResignKeyNotification"; }
const char* VAZApplicationWillEnterForegroundNotification() { return "UIApplicationWillEnterForegroundNotification"; }
const char* VAZApplicationDidEnterBackgroundNotification() { return "UIApplicationDidEnterBackgroundNotification"; }

}  // namespace measurement
