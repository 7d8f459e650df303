#pragma once
// What hits say about the device, and the identifiers and hashes they carry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "tracker/TRKDeviceInfo.h"

namespace tracker {

class TRKHitUtil {
 public:
  TRKHitUtil() = delete;

  // The user agent of this device (product, version and the device facts).
  static std::string userAgentString();
  // "<product>/<version> (<model>; U; CPU <system> <version> like Mac OS X;
  // <language>)", where the language gets "-<country>" only when a country
  // is given and the language carries no region of its own.
  static std::string userAgentStringWithProduct(std::string_view product, std::string_view version,
                                                std::string_view deviceModel, std::string_view systemName,
                                                std::string_view systemVersion, std::string_view systemLanguage,
                                                const std::optional<std::string>& systemCountry);
  static std::string systemLanguage();
  // The first entry in lower case; "en" for none.
  static std::string systemLanguageFromLanguages(const std::vector<std::string>& languages);
  static std::optional<std::string> systemCountry();
  static std::optional<std::string> systemCountryFromLocale(const std::optional<std::string>& region);
  static std::string deviceModelVersion();
  // "<width>x<height>" of the main screen; none without a display.
  static std::optional<std::string> systemScreenResolution();
  static std::string screenResolution(const TRKScreen& screen);
  static std::string systemScreenColorDepth() { return "24-bit"; }
  // Whole milliseconds from the first date to the second, truncated toward zero.
  static std::int64_t millisecondsElapsedFrom(platform::Date from, platform::Date to);
  // The hash used for sampling; 1 for an empty string.
  static std::uint32_t gaHash(std::string_view text);
  // A random version-4 UUID in lower case.
  static std::string generateClientId();
  // MD5 of "<idfa>:<clientId>" as lower-case hex.
  static std::string hashIdfa(std::string_view idfa, std::string_view clientId);
};

}  // namespace tracker
