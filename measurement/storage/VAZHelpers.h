#pragma once
// Small helpers shared by the engine: precise decimals from numeric strings,
// secure random integers, MD5 fingerprints, URL query strings, code-point
// lengths and the application notification names.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace measurement {

// Whether a call that reports through an Error* said that it failed.
inline bool VAZFailed(const platform::Error& error) { return error.code != 0 || !error.description.empty(); }

// A decimal number as parsed from text: at most 38 significant digits.
class VAZDecimalNumber {
 public:
  VAZDecimalNumber(bool negative, std::string digits, int exponent);
  // Plain decimal text without exponent or superfluous zeros: "0.5", "-3", "1.5".
  std::string stringValue() const;
  double doubleValue() const;
  bool isNegative() const { return negative_; }
  friend bool operator==(const VAZDecimalNumber&, const VAZDecimalNumber&) = default;
  // Exact order of the values (no rounding through doubles).
  friend std::strong_ordering operator<=>(const VAZDecimalNumber& a, const VAZDecimalNumber& b);

 private:
  bool negative_;
  std::string digits_;  // significant digits without leading or trailing zeros; "" for zero
  int exponent_;        // value = digits * 10^exponent
};

bool VAZIsValidNumericString(std::string_view text);
std::optional<VAZDecimalNumber> VAZParseNumericValueFromString(std::string_view text);

class VAZNumericUtil {
 public:
  // 8 secure random bytes; 0 (logged, 26004) when the generator fails.
  static std::int64_t randomInt64();
};

platform::Data vaz_MD5Data(const platform::Data& data);
// The last 8 bytes (all, when fewer) read as a big-endian int64; 0 for none.
std::int64_t vaz_64LeastSignificantBits(const platform::Data& data);
std::int64_t vaz_64LSBMD5(const platform::Data& data);
std::int64_t vaz_64LSBMD5(std::string_view utf8);
// 32 lower-case hex digits; nullopt for text that is not valid UTF-8.
std::optional<std::string> vaz_MD5String(std::string_view utf8);

// "key=value" pairs joined with "&" in the given order; keys and values are
// the values' texts, percent-encoded so that neither can break the pair
// structure ("&", "=" and "+" inside them are escaped).
std::string vaz_queryString(const std::vector<std::pair<std::string, platform::Value>>& pairs);
std::string vaz_queryString(const platform::Dictionary& dictionary);
// Splits at "&": a piece without "=" is a key with an empty value; the first
// occurrence of a key wins; parts that fail to unescape become "".
platform::Dictionary vaz_dictionaryWithHttpArgumentsString(std::string_view text);
// "+" becomes a blank, then percent-decoding; nullopt for malformed escapes.
std::optional<std::string> vaz_stringByUnescapingFromURLArgument(std::string_view text);

// Unicode code points of UTF-8 text.
std::size_t vaz_UTF32Length(std::string_view utf8);
// The text as UTF-32 little-endian, whole code points only, at most maxBytes
// bytes; false for text that is not valid UTF-8.
bool vaz_getUTF32Bytes(std::string_view utf8, std::vector<std::uint8_t>& buffer, std::size_t maxBytes);

// The application notifications the engine observes.
const char* VAZApplicationDidBecomeActiveNotification();
const char* VAZApplicationDidFinishLaunchingNotification();
const char* VAZApplicationWillResignActiveNotification();
const char* VAZApplicationWindowDidResignKeyNotification();
const char* VAZApplicationWillEnterForegroundNotification();
const char* VAZApplicationDidEnterBackgroundNotification();

}  // namespace measurement
