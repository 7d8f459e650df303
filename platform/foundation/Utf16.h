#pragma once
// Lengths and truncation of UTF-8 text measured the way the platform's
// strings measure them: in UTF-16 code units or in code points.
//
// Invalid UTF-8 never crashes these functions: each byte that does not
// start or continue a well-formed sequence counts as one code point of one
// UTF-16 unit (as if replaced by U+FFFD), and truncation keeps such bytes
// whole as well.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence (NUL is a character like any other).
bool isValidUtf8(std::string_view text);

// The code point of the well-formed sequence at byte offset `i`, moving `i`
// past it; nullopt (and `i` unchanged) where none starts there or i is at the
// end.
std::optional<char32_t> nextCodePoint(std::string_view utf8, std::size_t& i);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t codePoint);

// Code units of the text in UTF-16: 1 per code point below U+10000, 2 above.
std::size_t utf16Length(std::string_view utf8);
std::size_t codePointLength(std::string_view utf8);

// Conversions between UTF-8 and UTF-16 code units. Invalid UTF-8 bytes and
// lone surrogates become U+FFFD, so both always succeed and their output is
// always well-formed.
std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);

// The longest prefix whose UTF-16 length is at most maxUnits; never splits a
// code point (so never a surrogate pair).
std::string truncateUtf16(std::string_view utf8, std::size_t maxUnits);
// The longest prefix of at most maxCodePoints code points.
std::string truncateCodePoints(std::string_view utf8, std::size_t maxCodePoints);

}  // namespace platform
