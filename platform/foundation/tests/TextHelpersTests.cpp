// The shared ASCII case folding and UTF-8 decoding that every component
// uses for names, schemes, keys and outside text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Ascii.h"
#include "platform/foundation/Utf16.h"

namespace platform {
namespace {

using namespace std::string_literals;

TEST(TextHelpers, AsciiLowercaseFoldsOnlyAsciiLetters) {
  // The texts are std::string, and the rows with a NUL use the s suffix, because a plain literal
  // would end at the NUL.
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // '@' and '[' sit just outside 'A' to 'Z', and '`' and '{' just outside 'a' to 'z'. Folding by
  // setting bit 0x20 without a range check would turn '@' into '`' and '[' into '{'.
  const Case cases[] = {
      {"empty", "", ""},
      {"letters", "HTTPS", "https"},
      {"mixed with digits and punctuation", "Content-Type: X_1.+", "content-type: x_1.+"},
      {"neighbours of the letter ranges", "@[`{", "@[`{"},
      {"the ends of the range", "AZaz", "azaz"},
      {"NUL is kept, text after it too", "A\0B"s, "a\0b"s},
      {"UTF-8 letters stay as they are", "\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},       // ÉTÉ
      {"dotted capital I is not ASCII", "\xC4\xB0I", "\xC4\xB0i"},                        // İI
      {"high bytes of other encodings", "\xC9\xDD\xFF", "\xC9\xDD\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asciiLowercase(c.text), c.expected);
  }
  // The checks run at compile time, so asciiLower has to stay usable in constant expressions.
  static_assert(asciiLower('Q') == 'q' && asciiLower('q') == 'q' && asciiLower('[') == '[');
}

TEST(TextHelpers, AsciiUppercaseAndComparisonFoldOnlyAsciiLetters) {
  struct Case {
    const char* name;
    std::string text;
    std::string upper;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"letters", "wal", "WAL"},
      {"mixed with digits and punctuation", "select 1;_x", "SELECT 1;_X"},
      {"neighbours of the letter ranges", "@[`{", "@[`{"},
      {"the ends of the range", "azAZ", "AZAZ"},
      {"NUL is kept, text after it too", "a\0b"s, "A\0B"s},
      {"UTF-8 letters stay as they are", "\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9"},  // été
      {"dotless i is not ASCII", "\xC4\xB1i", "\xC4\xB1I"},                          // ıi
      {"high bytes of other encodings", "\xE9\xFD\xFF", "\xE9\xFD\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asciiUppercase(c.text), c.upper);
    EXPECT_TRUE(asciiEqualsIgnoringCase(c.text, c.upper));
    // Here both sides are fully folded in opposite directions, so the comparison has to fold
    // whichever side needs it.
    EXPECT_TRUE(asciiEqualsIgnoringCase(asciiLowercase(c.text), c.upper));
  }
  struct Pair {
    std::string a, b;
    bool equal;
  };
  // Several unequal pairs differ only in bit 0x20: '@' and '`', '[' and '{', 0xC9 and 0xE9. They
  // catch a comparison that masks that bit for bytes that are not letters. The pair with a NUL
  // shows that comparison goes on past it.
  const Pair pairs[] = {
      {"Content-Type", "content-type", true}, {"", "", true},           {"a", "", false},
      {"abc", "abd", false},                  {"@", "`", false},        {"[", "{", false},
      {"\xC9", "\xE9", false},                {"\xC3\x89", "\xC3\xA9", false}, {"a\0b"s, "A\0B"s, true},
  };
  for (const Pair& p : pairs) EXPECT_EQ(asciiEqualsIgnoringCase(p.a, p.b), p.equal) << p.a << " / " << p.b;
  static_assert(asciiUpper('q') == 'Q' && asciiUpper('Q') == 'Q' && asciiUpper('{') == '{');
  // "wal" is a prefix of "wall", so the lengths must count as well as the shared characters.
  static_assert(asciiEqualsIgnoringCase("WAL", "wal") && !asciiEqualsIgnoringCase("wal", "wall"));
}

TEST(TextHelpers, Utf8IsDecodedOnlyWhereWellFormed) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<char32_t> codePoints;  // up to the first ill-formed sequence
    bool valid;
  };
  // The valid rows sit on the edges of each sequence length and of the surrogate gap. The overlong
  // rows would give 0, 0x7F, 0x7FF and 0xFFFF if their bits were simply joined, values that fit a
  // shorter form. In the same way ED A0 80 would give 0xD800, ED BF BF 0xDFFF, and F4 90 80 80
  // 0x110000, one past the last code point.
  const Case cases[] = {
      {"empty", "", {}, true},
      {"ASCII with NUL", "a\0b"s, {U'a', 0, U'b'}, true},
      {"smallest two-byte", "\xC2\x80", {0x80}, true},
      {"largest two-byte", "\xDF\xBF", {0x7FF}, true},
      {"smallest three-byte", "\xE0\xA0\x80", {0x800}, true},
      {"just below the surrogates", "\xED\x9F\xBF", {0xD7FF}, true},
      {"just above the surrogates", "\xEE\x80\x80", {0xE000}, true},
      {"noncharacter U+FFFF", "\xEF\xBF\xBF", {0xFFFF}, true},
      {"smallest four-byte", "\xF0\x90\x80\x80", {0x10000}, true},
      {"largest code point", "\xF4\x8F\xBF\xBF", {0x10FFFF}, true},
      {"overlong NUL", "\xC0\x80", {}, false},
      {"overlong two-byte", "\xC1\xBF", {}, false},
      {"overlong three-byte", "a\xE0\x9F\xBF", {U'a'}, false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", {}, false},
      {"high surrogate", "\xED\xA0\x80", {}, false},
      {"low surrogate", "\xED\xBF\xBF", {}, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {}, false},
      {"lead byte F5", "\xF5\x80\x80\x80", {}, false},
      {"byte FF", "x\xFF", {U'x'}, false},
      {"lone continuation", "\x80", {}, false},
      {"truncated at the end", "ok\xE2\x82", {U'o', U'k'}, false},
      {"continuation missing", "\xE2\x28\xA1", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
    std::vector<char32_t> decoded;
    // nextCodePoint moves this offset forward and returns nothing both at the end and at an
    // ill-formed sequence, so only the offset tells the two apart. For "ok\xE2\x82" two calls give
    // 'o' and 'k', and the third stops with i at 2 of 4 bytes. A decoded NUL is a present result
    // holding 0, so it does not end the loop.
    std::size_t i = 0;
    while (auto cp = nextCodePoint(c.text, i)) decoded.push_back(*cp);
    EXPECT_EQ(decoded, c.codePoints);
    // Decoding stops at the end of well-formed text, and leaves the offset
    // on the ill-formed sequence otherwise.
    if (c.valid) {
      EXPECT_EQ(i, c.text.size());
    } else {
      EXPECT_LT(i, c.text.size());
    }
  }
}

}  // namespace
}  // namespace platform
