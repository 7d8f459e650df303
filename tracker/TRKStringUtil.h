#pragma once
// Number formatting and URL query text for hits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace tracker {

class TRKStringUtil {
 public:
  TRKStringUtil() = delete;

  // The text after the first "?"; "" when there is none or nothing follows.
  static std::string urlParams(std::string_view text);
  // Without leading and trailing white space and line breaks.
  static std::string trim(std::string_view text);
  static std::string intString(std::int64_t value);
  static std::string uintString(std::uint64_t value);
  // "%.*f" with trailing zeros (and a bare ".") removed: 1.500 -> "1.5".
  static std::string decimalString(double value, int decimals);
  // Millionths as a decimal amount: 12500000 -> "12.5", -250000 -> "-.25".
  static std::string currencyMicrosString(std::int64_t micros);
  // Letters, digits, "-._~'" and the space stay; other bytes become "%XX";
  // then spaces become "+".
  static std::string percentEncode(std::string_view text);
  // "+" to space, then the escapes; none when they do not decode as UTF-8.
  static std::optional<std::string> percentDecode(std::string_view text);
  // Items split at "&", each at its first "="; both sides decoded; a repeated
  // key keeps its last value. An item that does not decode is skipped.
  static platform::Dictionary decodeParametersFromQuery(std::string_view query);
  // The decoded query of the text taken as a URL; none when it is not a URL.
  static std::optional<platform::Dictionary> decodeParametersFromUrl(std::string_view text);
  static std::string stripLeadingAmpersand(std::string_view text);
};

}  // namespace tracker
