/*
 * Turns numbers into short decimal text and query strings into dictionaries and back into encoded
 * pieces. The functions keep no state between calls apart from one constant character set.
 * Decoding a URL runs from decodeParametersFromUrl through decodeParametersFromQuery to
 * percentDecode, which undoes percentEncode.
 */
#include "tracker/TRKStringUtil.h"

#include <cinttypes>
#include <cstdio>

#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace tracker {
namespace {

// Takes an unsigned char, so bytes above 127 do not arrive as negative values.
bool isTrimmed(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Later question marks are kept: "a?b?c" gives "b?c".
std::string TRKStringUtil::urlParams(std::string_view text) {
  auto mark = text.find('?');
  if (mark == std::string_view::npos) return {};
  return std::string(text.substr(mark + 1));
}

// Each helper returns the byte length of one white-space character at its end of the text, or 0 to
// stop the loop. The UTF-8 next-line character, C2 85, is removed too.
std::string TRKStringUtil::trim(std::string_view text) {
  // Unicode line and paragraph separators and the no-break space count as
  // white space too.
  auto leadingSpace = [](std::string_view s) -> std::size_t {
    if (s.empty()) return 0;
    if (isTrimmed(static_cast<unsigned char>(s[0]))) return 1;
    if (s.size() >= 2 && s.substr(0, 2) == "\xC2\xA0") return 2;
    if (s.size() >= 2 && s.substr(0, 2) == "\xC2\x85") return 2;
    if (s.size() >= 3 && (s.substr(0, 3) == "\xE2\x80\xA8" || s.substr(0, 3) == "\xE2\x80\xA9")) return 3;
    return 0;
  };
  auto trailingSpace = [](std::string_view s) -> std::size_t {
    if (s.empty()) return 0;
    if (isTrimmed(static_cast<unsigned char>(s.back()))) return 1;
    // The whole sequence must match: "à" is C3 A0 and would be cut in half by a test of the last
    // byte alone.
    if (s.size() >= 2 && (s.substr(s.size() - 2) == "\xC2\xA0" || s.substr(s.size() - 2) == "\xC2\x85")) return 2;
    if (s.size() >= 3 && (s.substr(s.size() - 3) == "\xE2\x80\xA8" || s.substr(s.size() - 3) == "\xE2\x80\xA9"))
      return 3;
    return 0;
  };
  while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (std::size_t n = trailingSpace(text)) text.remove_suffix(n);
  return std::string(text);
}

std::string TRKStringUtil::intString(std::int64_t value) { return platform::format("%" PRId64, value); }

std::string TRKStringUtil::uintString(std::uint64_t value) { return platform::format("%" PRIu64, value); }

std::string TRKStringUtil::decimalString(double value, int decimals) {
  decimals = decimals < 0 ? 0 : (decimals > 30 ? 30 : decimals);  // a huge count would only print noise
  std::string text = platform::format("%.*f", decimals, value);
  // Without a point the zeros are significant: 100 with 0 decimals must stay "100". With 3
  // decimals, 2 goes from "2.000" to "2." and then "2".
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string TRKStringUtil::currencyMicrosString(std::int64_t micros) {
  // The magnitude is unsigned, so the most negative amount has one too.
  const std::uint64_t magnitude =
      micros < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
  const std::uint64_t whole = magnitude / 1000000;
  const unsigned fraction = static_cast<unsigned>(magnitude % 1000000);
  const char* sign = micros < 0 ? "-" : "";
  // Whole amounts need no point: -3000000 gives "-3" and 0 gives "0".
  if (fraction == 0) return platform::format("%s%" PRIu64, sign, whole);
  // Padding to six digits keeps the leading zeros: 1050000 leaves the fraction 50000, which
  // becomes "050000" and then "05", so the result is "1.05" and not "1.5".
  std::string digits = platform::format("%06u", fraction);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (magnitude >= 1000000) return platform::format("%s%" PRIu64 ".%s", sign, whole, digits.c_str());
  return platform::format("%s.%s", sign, digits.c_str());
}

std::string TRKStringUtil::percentEncode(std::string_view text) {
  // A literal "+" is not in the set, so it becomes "%2B" and cannot be confused with an encoded
  // space: "a b+c" gives "a+b%2Bc".
  static const platform::CharacterSet allowed = platform::CharacterSet::allowing(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~' ");
  std::string encoded = platform::percentEncode(text, allowed);
  for (char& c : encoded) {
    if (c == ' ') c = '+';
  }
  return encoded;
}

std::optional<std::string> TRKStringUtil::percentDecode(std::string_view text) {
  std::string spaced(text);
  // Must come before the escapes are decoded; afterwards a "+" that came from "%2B" would turn
  // into a space.
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return platform::percentDecode(spaced);
}

// Splits before decoding, so an escaped "&" or "=" stays inside its name or value. An item without
// "=" gets an empty value: "a=1&b&a=2" gives a as "2" and b as "".
platform::Dictionary TRKStringUtil::decodeParametersFromQuery(std::string_view query) {
  platform::Dictionary result;
  std::size_t start = 0;
  while (true) {
    std::size_t end = query.find('&', start);
    std::string_view item = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view rawKey = item;
    std::string_view rawValue;
    if (auto equals = item.find('='); equals != std::string_view::npos) {
      rawKey = item.substr(0, equals);
      rawValue = item.substr(equals + 1);
    }
    auto key = percentDecode(rawKey);
    auto value = percentDecode(rawValue);
    if (key && value) result[*key] = platform::Value(std::move(*value));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return result;
}

std::optional<platform::Dictionary> TRKStringUtil::decodeParametersFromUrl(std::string_view text) {
  auto url = platform::URL::parse(text);
  if (!url) return std::nullopt;
  // Handled here because the splitter would treat an empty query as one empty item.
  if (!url->query() || url->query()->empty()) return platform::Dictionary{};
  return decodeParametersFromQuery(*url->query());
}

// Removes one "&" at most: "&&cd" gives "&cd".
std::string TRKStringUtil::stripLeadingAmpersand(std::string_view text) {
  if (!text.empty() && text.front() == '&') text.remove_prefix(1);
  return std::string(text);
}

}  // namespace tracker
