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
  auto byte = [&](std::size_t k) -> unsigned {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x100u;
  };
  auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  const Step invalid{1, 1, false};
  unsigned b0 = byte(0);
  if (b0 < 0x80) return {1, 1, true};
  if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? Step{2, 1, true} : invalid;
  if (in(b0, 0xE0, 0xEF)) {
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? Step{3, 1, true} : invalid;
  }
  if (in(b0, 0xF0, 0xF4)) {
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF)
               ? Step{4, 2, true}
               : invalid;
  }
  return invalid;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Step s = next(text, i);
    if (!s.valid) return false;
    i += s.bytes;
  }
  return true;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    Step s = next(utf8, i);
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
