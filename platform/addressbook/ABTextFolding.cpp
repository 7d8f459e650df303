/*
 * Folds UTF-8 text through ICU strings and compares the UTF-8 bytes of the results. Both searches
 * put text and needle through the same folding before a plain substring find, so the needle has no
 * pattern characters. One of them strips marks before folding case, the other folds case alone.
 */
#include "platform/addressbook/ABTextFolding.h"

#include <unicode/datefmt.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace platform::addressbook {

namespace {

icu::UnicodeString withoutMarks(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // Without a normalizer the text keeps its marks, so a search still ignores case.
  if (U_FAILURE(status)) return text;
  icu::UnicodeString decomposed = nfd->normalize(text, status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    // "Å" decomposes to "A" plus U+030A, and that ring is what gets dropped here.
    if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
    // One or two UTF-16 units, so a surrogate pair is read as one character.
    i += U16_LENGTH(c);
  }
  return out;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::string foldForSearch(std::string_view text) {
  icu::UnicodeString folded = withoutMarks(fromUtf8(text));
  folded.foldCase();
  return utf8(folded);
}

bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view needle) {
  return foldForSearch(text).find(foldForSearch(needle)) != std::string::npos;
}

// Nothing is normalized here: a precomposed "é" does not match "e" followed by a combining accent.
bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  icu::UnicodeString t = fromUtf8(text), n = fromUtf8(needle);
  t.foldCase();
  n.foldCase();
  return utf8(t).find(utf8(n)) != std::string::npos;
}

std::string longDateDescription(double secondsSince1970) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kFull, icu::DateFormat::kFull, icu::Locale::getDefault()));
  if (!format) return {};
  icu::UnicodeString out;
  // ICU counts dates in milliseconds.
  format->format(secondsSince1970 * 1000.0, out);
  return utf8(out);
}

}  // namespace platform::addressbook
