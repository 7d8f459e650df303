/*
 * Converts, measures, cuts and checks text by walking it one code point at a time. The functions
 * that read UTF-8 share next(), which judges the sequence at an offset and tells how many bytes to
 * move on. A step takes at least one byte, even on invalid input, so their loops end. decode()
 * does no checking and runs only after next() has reported a valid step. Nothing is kept between
 * calls.
 */
#include "platform/foundation/Utf16.h"

#include <cstdint>

namespace platform {
namespace {

struct Step {
  std::size_t bytes;   // bytes taken from the text (1 for an invalid byte)
  std::size_t units;   // UTF-16 code units of that code point
  bool valid;
};

// One code point at `i` (which is < text.size()), following the table of
// well-formed UTF-8 byte sequences: no overlong forms, no surrogates, nothing
// above U+10FFFF.
Step next(std::string_view text, std::size_t i) {
  // Past the end this answers 0x100, which lies outside every range tested below, so a sequence
  // cut off by the end of the text comes out invalid without separate length checks.
  auto byte = [&](std::size_t k) -> unsigned {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x100u;
  };
  auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  const Step invalid{1, 1, false};
  unsigned b0 = byte(0);
  if (b0 < 0x80) return {1, 1, true};
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of code points below
  // U+0080.
  if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? Step{2, 1, true} : invalid;
  if (in(b0, 0xE0, 0xEF)) {
    // E0 80 80 would be an overlong form, so after E0 the second byte starts at A0. ED A0 80 would
    // be the surrogate U+D800, so after ED it stops at 9F.
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? Step{3, 1, true} : invalid;
  }
  if (in(b0, 0xF0, 0xF4)) {
    // F0 needs a second byte from 90 up to reach U+10000; F4 90 would already be U+110000.
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF)
               ? Step{4, 2, true}
               : invalid;
  }
  return invalid;
}

// The code point of a valid step starting at `i`.
char32_t decode(std::string_view text, std::size_t i, std::size_t bytes) {
  // The cast through unsigned char keeps bytes from 0x80 up from being sign-extended where char is
  // signed.
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (bytes) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Takes c unchecked, so fromUtf16() replaces lone surrogates before calling. U+20AC, for example,
// becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for the whole result: no step yields more UTF-16 units than it takes bytes.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    Step s = next(utf8, i);
    char32_t c = s.valid ? decode(utf8, i, s.bytes) : kReplacement;
    if (c >= 0x10000) {
      c -= 0x10000;
      // U+1F600 leaves 0xF600 after the subtraction; its upper ten bits give D83D and its lower
      // ten DE00.
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += s.bytes;
  }
  return out;
}

std::string fromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      // Skips the low half just used; the loop's own increment skips the high half.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;  // a lone surrogate
    }
    appendUtf8(out, c);
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Step s = next(text, i);
    if (!s.valid) return false;
    i += s.bytes;
  }
  return true;
}

std::optional<char32_t> nextCodePoint(std::string_view utf8, std::size_t& i) {
  if (i >= utf8.size()) return std::nullopt;
  Step s = next(utf8, i);
  if (!s.valid) return std::nullopt;
  char32_t c = decode(utf8, i, s.bytes);
  i += s.bytes;
  return c;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    Step s = next(utf8, i);
    // An invalid byte counts one unit, just as toUtf16() writes one U+FFFD for it, so the two
    // agree on length.
    units += s.units;
    i += s.bytes;
  }
  return units;
}

std::size_t codePointLength(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++count) i += next(utf8, i).bytes;
  return count;
}

std::string truncateUtf16(std::string_view utf8, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    Step s = next(utf8, i);
    // Tested before adding, so the total stays within maxUnits: an "a" followed by U+1F600 with a
    // limit of 2 keeps only the "a", since 1 + 2 is too many.
    if (units + s.units > maxUnits) break;
    units += s.units;
    i += s.bytes;
  }
  return std::string(utf8.substr(0, i));
}

std::string truncateCodePoints(std::string_view utf8, std::size_t maxCodePoints) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < utf8.size() && count < maxCodePoints; ++count) {
    i += next(utf8, i).bytes;
  }
  return std::string(utf8.substr(0, i));
}

}  // namespace platform
