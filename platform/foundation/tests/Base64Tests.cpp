/*
 * Checks base64Encode and base64Decode against known pairs, by round trips over every byte value,
 * and with malformed text that must be refused. Decoding answers an optional, empty on refusal.
 * The expectations keep it strict: standard alphabet, full padding, no white space.
 */
#include "platform/foundation/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(base64Encode(std::string_view(c.plain)), c.encoded);
    EXPECT_EQ(base64Encode(bytes(c.plain)), c.encoded);
    auto decoded = base64Decode(c.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes(c.plain));
  }
}

TEST(Base64, EveryByteValueRoundTripsWithBothExtraAlphabetCharacters) {
  Data all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  std::string text = base64Encode(all);
  // Both characters must occur: byte 249 opens a three-byte group and its top six bits are 62,
  // '+', while byte 255 stands alone in the last group, which encodes as "/w==".
  EXPECT_NE(text.find('+'), std::string::npos);
  EXPECT_NE(text.find('/'), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);  // no line breaks, however long
  // Lengths 0 to 256 cover each remainder modulo 3, so endings with no, one and two padding
  // characters are all decoded.
  for (std::size_t n = 0; n <= all.size(); ++n) {
    Data prefix(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    auto back = base64Decode(base64Encode(prefix));
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(*back, prefix) << n;
  }
}

TEST(Base64, StrictDecodeRejects) {
  const char* bad[] = {
      "Zg",         // unpadded
      "Zg=",        // short padding
      "Zm9",        // length not a multiple of 4
      "Zm9vY",      //
      "Zg==\n",     // line break
      "Zm9v\nYmFy",
      " Zm9v",      // white space
      "Zm 9v",
      "Zm9v YmFy",
      "Zm9v-_==",   // URL alphabet
      "Zm9v*mFy",
      "=Zm9",       // padding first
      "Zg==Zg==",   // padding in the middle
      "Z===",       // three padding characters
      "====",
      "Zm=v",
      "Zm9v\xc3\xa9==",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64Decode(text).has_value());
  }
  // The explicit length keeps the NUL byte in the input; as a plain C string it would end at "Zm9"
  // and be refused for its length instead.
  EXPECT_FALSE(base64Decode(std::string_view("Zm9\0", 4)).has_value());
}

}  // namespace
}  // namespace platform
