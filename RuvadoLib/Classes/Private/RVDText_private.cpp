/*
 * Lower-cases pure ASCII text directly and hands text with a byte of 0x80 or above to ICU.
 */
#include "RuvadoLib/Classes/Private/RVDText_private.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/foundation/Ascii.h"

std::string rvdLowercase(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return platform::asciiLowercase(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language settings.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}
