#include "platform/foundation/Hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/foundation/Json.h"
#include "platform/foundation/Url.h"

namespace platform {
namespace {

// The bytes every case spells: each nibble value 0-15 appears, and the top
// bit is set in both halves so a sign slip shows.
const Data kBytes = {0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0x9f};

TEST(Hex, SpellsEveryByteInTheAskedCase) {
  struct Case {
    const char* user;
    HexCase letters;
    const char* text;
  };
  const Case cases[] = {
      // digests (md5, sha), the audience rows, the vendor proof
      {"digest text", HexCase::Lower, "000123456789abcdeffe9f"},
      // the tag manager's base16 encoding
      {"base16", HexCase::Upper, "000123456789ABCDEFFE9F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hexString(kBytes, c.letters), c.text) << c.user;
    EXPECT_EQ(hexString(kBytes.data(), kBytes.size(), c.letters), c.text) << c.user;
    std::string out = "<";
    appendHex(out, kBytes.data(), kBytes.size(), c.letters);
    EXPECT_EQ(out, std::string("<") + c.text) << c.user;
  }
  EXPECT_EQ(hexString(kBytes), "000123456789abcdeffe9f");  // lower by default
  EXPECT_EQ(hexString(Data{}), "");
  EXPECT_EQ(hexString(nullptr, 0, HexCase::Upper), "");
}

TEST(Hex, ReadsDigitsOfEitherCaseAndNothingElse) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    int expected = -1;
    if (ch >= '0' && ch <= '9') expected = ch - '0';
    if (ch >= 'a' && ch <= 'f') expected = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') expected = ch - 'A' + 10;
    EXPECT_EQ(hexDigitValue(ch), expected) << c;
  }
  struct Case {
    const char* text;
    std::optional<Data> bytes;
  };
  const Case cases[] = {
      {"000123456789abcdeffe9f", kBytes},
      {"000123456789ABCDEFFE9F", kBytes},
      {"aBcD", Data{0xab, 0xcd}},
      {"", Data{}},
      {"abc", std::nullopt},    // odd length
      {"0g", std::nullopt},     // not a digit
      {"0x12", std::nullopt},   // no prefix
      {"12 34", std::nullopt},  // no separators
      {"\xef\xbc\x91\xef\xbc\x92", std::nullopt},  // full-width digits
  };
  for (const Case& c : cases) EXPECT_EQ(dataFromHex(c.text), c.bytes) << c.text;
}

TEST(Hex, TheEscapesBuiltOnItKeepTheirCase) {
  // Percent escapes are upper case, JSON's \u escapes and data descriptions
  // lower case, exactly as each wrote them before sharing the digits.
  EXPECT_EQ(percentEncode(std::string("a \x1f\xab\xef/", 6), CharacterSet::urlQueryAllowed()),
            "a%20%1F%AB%EF/");
  auto json = json::write(Value(std::string("\x1f\x0b", 2)), {});
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json.value(), "\"\\u001f\\u000b\"");
  EXPECT_EQ(Value(Data{0x00, 0xab, 0xef, 0x9f}).description(), "<00abef9f>");
}

TEST(Hex, UUIDsAreStampedVersionFourAndSpelledAsAsked) {
  std::array<std::uint8_t, 16> random;
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(0xf0 + i * 0x13);
  struct Case {
    const char* user;
    HexCase letters;
    UUIDDashes dashes;
    const char* text;
  };
  // Byte 6 keeps its low nibble under a 4, byte 8 its low six bits under
  // binary 10.
  const Case cases[] = {
      // the vendor identifier, the store's nonces, the analytics identifiers
      {"upper dashed", HexCase::Upper, UUIDDashes::Dashed, "F0031629-3C4F-4275-889B-AEC1D4E7FA0D"},
      // the analytics app instance id
      {"upper plain", HexCase::Upper, UUIDDashes::Plain, "F00316293C4F4275889BAEC1D4E7FA0D"},
      // the hit tracker's client id
      {"lower dashed", HexCase::Lower, UUIDDashes::Dashed, "f0031629-3c4f-4275-889b-aec1d4e7fa0d"},
  };
  for (const Case& c : cases) EXPECT_EQ(uuidString(random, c.letters, c.dashes), c.text) << c.user;
  // All-ones and all-zeros bytes show the stamp alone.
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xff);
  EXPECT_EQ(uuidString(ones, HexCase::Lower), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuidString({}, HexCase::Lower), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace platform
