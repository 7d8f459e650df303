/*
 * Checks how UTF-8 text is validated, measured, cut and converted in terms of UTF-16 units and
 * code points. Rows of hand-counted inputs go through several functions together, so validity,
 * lengths and cuts have to agree on the same string. Malformed text is counted rather than
 * refused: a byte that forms no valid sequence is one unit and converts to one U+FFFD. The tests
 * share just the constant sample characters, so their order does not matter.
 */
#include "platform/foundation/Utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// U+1F600 (4 bytes, a surrogate pair in UTF-16), U+00E9 (2 bytes), U+20AC (3 bytes).
const std::string kGrin = "\xf0\x9f\x98\x80";
const std::string kEAcute = "\xc3\xa9";
const std::string kEuro = "\xe2\x82\xac";

TEST(Utf16, LengthsOfValidText) {
  struct Case {
    std::string text;
    std::size_t units;
    std::size_t codePoints;
  };
  // The two counts part ways only above U+FFFF: "a" + kGrin + "b" + kGrin is 1 + 2 + 1 + 2 = 6
  // units but 4 code points.
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {kEAcute, 1, 1},
      {kEuro, 1, 1},
      {kGrin, 2, 1},
      {"a" + kGrin + "b" + kGrin, 6, 4},
      {kEAcute + kEuro + kGrin, 4, 3},
      {"e\xcc\x81", 2, 2},  // e + combining acute: two code points
      {std::string("a\0b", 3), 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(isValidUtf8(c.text));
    EXPECT_EQ(utf16Length(c.text), c.units);
    EXPECT_EQ(codePointLength(c.text), c.codePoints);
  }
}

TEST(Utf16, TruncationNeverSplitsASurrogatePairOrACodePoint) {
  const std::string text = "ab" + kGrin + kEAcute + kGrin;  // units: a b [2] e [2] = 7
  struct Case {
    std::size_t maxUnits;
    std::string expected;
  };
  // The characters take 1, 1, 2, 1 and 2 units, so cuts can fall at 0, 1, 2, 4, 5 and 7. A limit
  // of 3 or 6 drops back to the boundary below it.
  const Case cases[] = {
      {0, ""},
      {1, "a"},
      {2, "ab"},
      {3, "ab"},  // half of the emoji would be a lone surrogate
      {4, "ab" + kGrin},
      {5, "ab" + kGrin + kEAcute},
      {6, "ab" + kGrin + kEAcute},
      {7, text},
      {100, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxUnits);
    std::string cut = truncateUtf16(text, c.maxUnits);
    EXPECT_EQ(cut, c.expected);
    EXPECT_TRUE(isValidUtf8(cut));
    EXPECT_LE(utf16Length(cut), c.maxUnits);
  }
}

TEST(Utf16, TruncationByCodePoints) {
  const std::string text = kEuro + "x" + kGrin + kEAcute;
  EXPECT_EQ(truncateCodePoints(text, 0), "");
  EXPECT_EQ(truncateCodePoints(text, 1), kEuro);
  // Three code points are four UTF-16 units here, because the emoji counts once.
  EXPECT_EQ(truncateCodePoints(text, 3), kEuro + "x" + kGrin);
  EXPECT_EQ(truncateCodePoints(text, 4), text);
  EXPECT_EQ(truncateCodePoints(text, 9), text);
}

TEST(Utf16, InvalidUtf8IsDetectedAndMeasuredWithoutOverrunning) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t units;  // one per byte that does not form a valid sequence
  };
  // The literal "\xff" "a" is split because a hex escape swallows the hex digits that follow it,
  // and 'a' is one.
  const Case cases[] = {
      {"lone continuation", "\x80", 1},
      {"truncated 2-byte", "a\xc3", 2},
      {"truncated 4-byte at the end", "\xf0\x9f\x98", 3},
      {"overlong slash", "\xc0\xaf", 2},
      {"overlong 3-byte", "\xe0\x80\xaf", 3},
      {"UTF-8 encoded surrogate", "\xed\xa0\x80", 3},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 4},
      {"invalid lead byte", "\xff" "a", 2},
      {"lead byte then ASCII", "\xe2(x", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(isValidUtf8(c.text));
    EXPECT_EQ(utf16Length(c.text), c.units);
    EXPECT_EQ(codePointLength(c.text), c.units);
    // Going one past the byte count tries limits of zero, inside a broken sequence and beyond the
    // end.
    for (std::size_t n = 0; n <= c.text.size() + 1; ++n) {
      EXPECT_LE(truncateUtf16(c.text, n).size(), c.text.size());
      EXPECT_LE(truncateCodePoints(c.text, n).size(), c.text.size());
    }
  }
  EXPECT_TRUE(isValidUtf8("\xf4\x8f\xbf\xbf"));  // U+10FFFF itself
  EXPECT_TRUE(isValidUtf8("\xee\x80\x80"));      // U+E000, just past the surrogates
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(Utf16Conversion, RoundTripsAndReplacesWhatIsNotText) {
  const std::string text = "a" + kEAcute + kEuro + kGrin + std::string("\0z", 2);
  std::u16string units = toUtf16(text);
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(units, (std::u16string{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0, u'z'}));
  EXPECT_EQ(units.size(), utf16Length(text));
  EXPECT_EQ(fromUtf16(units), text);

  struct Case {
    const char* name;
    std::u16string units;
    std::string expected;
  };
  const std::string replacement = "\xef\xbf\xbd";
  // An unpaired surrogate must not consume its neighbour: after 0xD83D the 'q' is still there.
  const Case cases[] = {
      {"lone high surrogate", {u'x', 0xD83D}, "x" + replacement},
      {"lone low surrogate", {0xDE00, u'y'}, replacement + "y"},
      {"reversed pair", {0xDE00, 0xD83D}, replacement + replacement},
      {"high then letter", {0xD83D, u'q'}, replacement + "q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = fromUtf16(c.units);
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(isValidUtf8(out));
  }
  // The cut-off sequence gives two replacements, one per byte, which matches how the lengths count
  // it.
  EXPECT_EQ(toUtf16("a\xff" "b\xe2\x82"), (std::u16string{u'a', 0xFFFD, u'b', 0xFFFD, 0xFFFD}));
}

}  // namespace
}  // namespace platform
