/*
 * Turns the device facts held by TRKDeviceInfo into the strings that hits carry, and computes the
 * times, ids and hashes that go with them. The methods that read the current device mostly pass
 * its facts to a counterpart that takes them as arguments, so the formatting rules live in the
 * counterparts and depend on their input alone. No state is kept between calls, so a changed
 * device setting shows up as soon as TRKDeviceInfo::current() reports it.
 */
#include "tracker/TRKHitUtil.h"

#include <unicode/ubrk.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cmath>

#include "platform/foundation/Ascii.h"
#include "platform/foundation/Hex.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Utf16.h"
#include "platform/security/Digest.h"
#include "tracker/TRKFields.h"

namespace tracker {
std::string TRKHitUtil::userAgentString() {
  auto info = TRKDeviceInfo::current();
  return userAgentStringWithProduct(kTRKProduct, kTRKVersion, info->model, info->systemName, info->systemVersion,
                                    systemLanguage(), systemCountry());
}

std::string TRKHitUtil::userAgentStringWithProduct(std::string_view product, std::string_view version,
                                                   std::string_view deviceModel, std::string_view systemName,
                                                   std::string_view systemVersion, std::string_view systemLanguage,
                                                   const std::optional<std::string>& systemCountry) {
  std::string language(systemLanguage);
  // A language that already has a hyphen is left alone: "en" with country "us" becomes "en-us",
  // while "en-gb" stays "en-gb".
  if (systemCountry && !systemCountry->empty() && language.find('-') == std::string::npos) {
    language += "-" + *systemCountry;
  }
  std::string agent;
  agent.append(product).append("/").append(version).append(" (").append(deviceModel).append("; U; CPU ");
  agent.append(systemName).append(" ").append(systemVersion).append(" like Mac OS X; ").append(language).append(")");
  return agent;
}

std::string TRKHitUtil::systemLanguage() { return systemLanguageFromLanguages(TRKDeviceInfo::current()->preferredLanguages); }

std::string TRKHitUtil::systemLanguageFromLanguages(const std::vector<std::string>& languages) {
  if (languages.empty()) return "en";
  // Only the first entry counts. {"en-US", "fr"} gives "en-us", whose hyphen later keeps
  // userAgentStringWithProduct from adding a country.
  return platform::asciiLowercase(languages.front());
}

std::optional<std::string> TRKHitUtil::systemCountry() {
  return systemCountryFromLocale(TRKDeviceInfo::current()->countryCode);
}

std::optional<std::string> TRKHitUtil::systemCountryFromLocale(const std::optional<std::string>& region) {
  // An absent region and an empty one both come back as no value, so callers have one case to
  // handle.
  if (!region || region->empty()) return std::nullopt;
  return platform::asciiLowercase(*region);
}

std::string TRKHitUtil::deviceModelVersion() { return TRKDeviceInfo::current()->machine; }

std::optional<std::string> TRKHitUtil::systemScreenResolution() {
  auto info = TRKDeviceInfo::current();
  if (!info->screen) return std::nullopt;
  return screenResolution(*info->screen);
}

std::string TRKHitUtil::screenResolution(const TRKScreen& screen) {
  double width = screen.boundsWidth;
  double height = screen.boundsHeight;
  // The native size replaces the bounds only when both halves are known, so the two sources are
  // never mixed. It is taken as portrait: bounds of 1024 by 768 with a native 1536 by 2048 are
  // swapped to "2048x1536".
  if (screen.nativeWidth && screen.nativeHeight) {
    width = *screen.nativeWidth;
    height = *screen.nativeHeight;
    if (screen.boundsWidth > screen.boundsHeight) std::swap(width, height);  // held in landscape
  }
  return platform::format("%dx%d", static_cast<int>(width), static_cast<int>(height));
}

std::int64_t TRKHitUtil::millisecondsElapsedFrom(platform::Date from, platform::Date to) {
  // 1.2345 seconds give 1234. The result is negative when the second date is the earlier one,
  // which callers must expect.
  return static_cast<std::int64_t>(std::trunc((to.secondsSince1970 - from.secondsSince1970) * 1000.0));
}

std::uint32_t TRKHitUtil::gaHash(std::string_view text) {
  if (text.empty()) return 1;
  // The hash runs over UTF-16 code units, not UTF-8 bytes, so the text is converted before it is
  // split into characters.
  std::u16string units = platform::toUtf16(text);
  if (units.empty()) return 1;
  // The first code unit of every user-perceived character, last to first.
  std::vector<char16_t> firsts;
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(units.data()),
                                     static_cast<int32_t>(units.size()), &status);
  if (U_SUCCESS(status) && breaks) {
    // The last boundary equals the text length and starts no character, so the loop stops before
    // indexing there. An "e" followed by a combining accent adds just the "e".
    for (int32_t at = ubrk_first(breaks); at != UBRK_DONE && at < static_cast<int32_t>(units.size());
         at = ubrk_next(breaks)) {
      firsts.push_back(units[static_cast<std::size_t>(at)]);
    }
  } else {
    firsts.assign(units.begin(), units.end());
  }
  if (breaks) ubrk_close(breaks);
  std::uint32_t h = 0;
  for (auto it = firsts.rbegin(); it != firsts.rend(); ++it) {
    const std::uint32_t c = *it;
    // The mask keeps 22 bits, so the shifted part fits in 28 and the sum cannot overflow 32 bits.
    // For "a" (97) the result is 97 + 97 * 16384 = 1589345.
    h = ((h & 0x3FFFFF) << 6) + c + (c << 14);
    // Folds bits 21 to 27 back into the lowest seven. For "a" they are all zero, so 1589345 is
    // also the final hash.
    h = h ^ ((h >> 21) & 0x7F);
  }
  return h;
}

std::string TRKHitUtil::generateClientId() {
  std::array<std::uint8_t, 16> bytes;
  if (!platform::security::randomBytes(bytes.data(), bytes.size())) {
    // The secure generator failed: fall back to a weaker source rather than
    // hand out a fixed id that would merge every such client.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(std::rand() & 0xff);
  }
  return platform::uuidString(bytes, platform::HexCase::Lower);
}

std::string TRKHitUtil::hashIdfa(std::string_view idfa, std::string_view clientId) {
  std::string text;
  // The client id is part of the digested text, so one idfa gives different hashes for different
  // clients. Changing the separator or the order would change every hash.
  text.append(idfa).append(":").append(clientId);
  return platform::hexString(platform::security::md5(text));
}

}  // namespace tracker
