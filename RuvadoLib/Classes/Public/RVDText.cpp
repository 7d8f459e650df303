#include "RuvadoLib/Classes/Public/RVDText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/foundation/Ascii.h"
#include "platform/foundation/Utf16.h"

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
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string rvdLoggableText(std::string_view text) {
  // Every unit takes at least one byte: a short text needs no counting.
  if (text.size() <= kRVDLoggedTextLength) return std::string(text);
  // Only a bounded prefix is ever measured, however long the text is.
  const std::string_view head = text.substr(0, 4 * (kRVDLoggedTextLength + 1));
  std::string cut = platform::truncateUtf16(head, kRVDLoggedTextLength);
  if (cut.size() == text.size()) return cut;  // it fitted whole
  return cut + "[...]";
}
