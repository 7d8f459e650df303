/*
 * Checks the UUID parser, the random UUIDs and the stored vendor identifier, the last in temporary
 * sandboxes. Simulated generator failure is switched on late in a test, after the calls that need
 * working randomness.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/Ascii.h"
#include "platform/security/Digest.h"
#include "platform/security/VendorIdentifier.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"

namespace platform::security {
namespace {

TEST(VendorIdentifierTest, UUIDTextGivesItsSixteenBytesOnlyInTheDashedForm) {
  const Data expected = {0x6F, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x4F, 0x60,
                         0x81, 0x72, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8};
  EXPECT_EQ(uuidBytes("6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8"), expected);
  EXPECT_EQ(uuidBytes("6f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8"), expected);
  // The last three texts have the right 36 characters and so get past the length check: they fail
  // on the underscore at offset 23, on the final G, and on the early dash at offset 7, which is
  // read as a hex digit.
  const char* refused[] = {
      "",
      "6F1A2B3C4D5E4F60817293A4B5C6D7E8",
      "6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E",
      "6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8F",
      "6F1A2B3C-4D5E-4F60-8172_93A4B5C6D7E8",
      "6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7EG",
      "6F1A2B3-C4D5E-4F60-8172-93A4B5C6D7E8",
  };
  for (const char* text : refused) EXPECT_EQ(uuidBytes(text), std::nullopt) << text;
}

TEST(VendorIdentifierTest, RandomUUIDsAreVersionFourAndFailWithTheGenerator) {
  const auto first = randomUUIDString();
  const auto second = randomUUIDString();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  const auto bytes = uuidBytes(*first);
  ASSERT_TRUE(bytes);
  // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the variant,
  // binary 10, hence 0x80 under the mask 0xC0.
  EXPECT_EQ((*bytes)[6] >> 4, 4);
  EXPECT_EQ((*bytes)[8] & 0xC0, 0x80);
  EXPECT_EQ(*first, platform::asciiUppercase(*first));
  platform::testing::ScopedEnvironment env;
  env.setRandomFails(true);
  EXPECT_EQ(randomUUIDString(), std::nullopt);
}

TEST(VendorIdentifierTest, OneIdentifierPerDataFolderKeptAcrossRunsAndRemadeWhenUnreadable) {
  platform::testing::TempSandbox one;
  platform::testing::TempSandbox other;
  const auto first = identifierForVendor(one.sandbox());
  ASSERT_TRUE(first);
  EXPECT_EQ(identifierForVendor(one.sandbox()), first);
  // A new Sandbox object on the same path gives the same answer, so the identifier depends on the
  // folder and not on the object.
  EXPECT_EQ(identifierForVendor(Sandbox(one.path())), first);
  EXPECT_NE(identifierForVendor(other.sandbox()), first);

  // uuidBytes refuses this text, which sends the next call down the path that makes and stores a
  // new identifier.
  std::ofstream(one.sandbox().library() / "IdentifierForVendor", std::ios::trunc) << "garbage\n";
  const auto remade = identifierForVendor(one.sandbox());
  ASSERT_TRUE(remade);
  EXPECT_TRUE(uuidBytes(*remade));
  EXPECT_EQ(identifierForVendor(one.sandbox()), remade);

  // This sandbox has no stored identifier, so the call must turn to the generator; the first one
  // would still answer from its file.
  platform::testing::TempSandbox fresh;
  platform::testing::ScopedEnvironment env;
  env.setRandomFails(true);
  EXPECT_EQ(identifierForVendor(fresh.sandbox()), std::nullopt);
}

}  // namespace
}  // namespace platform::security
