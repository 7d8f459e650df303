/*
 * Checks the small building blocks that the measurement storage code rests on: judging and parsing
 * decimal text, hashing, URL query strings, UTF-32 conversion, install and device facts, and a
 * dictionary shared between threads. Most tests feed a fixed input and compare the result with a
 * value worked out by hand. The install and device tests change real state instead, namely files
 * in a temporary folder and environment variables, and read it back through the helpers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZInstallEnvironment.h"
#include "measurement/storage/VULUtilities.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/foundation/PropertyList.h"
#include "platform/security/Digest.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Value;

namespace {

TEST(Numeric, ValidStrings) {
  // The accepted form is an optional sign, digits and at most one point, with a digit on at least
  // one side of it. Exponents, commas and leading spaces are refused.
  const std::pair<const char*, bool> cases[] = {
      {"12", true},  {"-3.", true}, {".5", true},  {"+0.25", true}, {"007", true},
      {"1e5", false}, {"1,5", false}, {"", false},  {".", false},     {"+", false},
      {" 1", false},  {"1.2.3", false}, {"--1", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(VAZIsValidNumericString(text), valid) << text;
}

// Values of this length once overflowed the stack of the matcher.
TEST(Numeric, VeryLongStringsAreJudgedNotFatal) {
  test::LocatorMonitor rec;
  const std::string digits(200000, '7');
  const std::string zeros(200000, '0');
  EXPECT_TRUE(VAZIsValidNumericString(digits));
  EXPECT_TRUE(VAZIsValidNumericString("-." + digits));
  EXPECT_FALSE(VAZIsValidNumericString(digits + "x"));
  // The second point is the last character, so the answer is known only after all 400,002
  // characters have been read.
  EXPECT_FALSE(VAZIsValidNumericString(digits + "." + digits + "."));
  // Too many significant digits for the decimal type: refused, not crashed.
  EXPECT_FALSE(VAZParseNumericValueFromString(digits).has_value());
  // Leading zeros carry no digits of their own.
  auto decimal = VAZParseNumericValueFromString(zeros + "1.5");
  // The input has 200,003 characters but only two significant digits, so the limit on precision
  // must not count the leading zeros.
  ASSERT_TRUE(decimal.has_value());
  EXPECT_EQ(decimal->stringValue(), "1.5");
}

TEST(Numeric, PreciseDecimals) {
  test::LocatorMonitor rec;
  // The text that comes back is normalised: no plus sign, no trailing zeros or bare point, and a
  // zero before a leading point.
  const struct {
    const char* input;
    const char* text;  // nullptr: refused
  } cases[] = {
      {"-.5", "-0.5"},
      {"1.50", "1.5"},
      {"+.25", "0.25"},
      {"-3.", "-3"},
      {"0.000", "0"},
      {"100", "100"},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
      // 39 significant digits: the decimal type keeps 38, so precision is lost.
      {"123456789012345678901234567890123456789", nullptr},
      {"1e5", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto decimal = VAZParseNumericValueFromString(c.input);
    if (c.text) {
      ASSERT_TRUE(decimal.has_value()) << c.input;
      EXPECT_EQ(decimal->stringValue(), c.text);
    } else {
      EXPECT_FALSE(decimal.has_value()) << c.input;
    }
  }
  EXPECT_DOUBLE_EQ(VAZParseNumericValueFromString("-.5")->doubleValue(), -0.5);
}

// Ordering is exact: values a double cannot tell apart still order.
TEST(Numeric, DecimalsOrderExactly) {
  test::LocatorMonitor rec;
  // 9007199254740993 is 2^53 + 1, which a double rounds to 9007199254740992. The pairs 2 and 15,
  // and 0.2 and 0.15, would come out wrong if digits were compared as text.
  const struct {
    const char* a;
    const char* b;
    int order;  // -1: a < b, 0: equal, 1: a > b
  } cases[] = {
      {"0", "-0", 0},
      {"1.50", "1.5", 0},
      {".5", "0.50", 0},
      {"-1", "0", -1},
      {"0", "0.0001", -1},
      {"2", "15", -1},
      {"0.2", "0.15", 1},
      {"100", "99.999", 1},
      {"-100", "-99.999", -1},
      {"-0.15", "-0.2", 1},
      {"9007199254740993", "9007199254740992", 1},
      {"0.30000000000000000000000000000000000001", "0.3", 1},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345677", 1},
  };
  for (const auto& c : cases) {
    auto a = VAZParseNumericValueFromString(c.a);
    auto b = VAZParseNumericValueFromString(c.b);
    ASSERT_TRUE(a.has_value()) << c.a;
    ASSERT_TRUE(b.has_value()) << c.b;
    const auto order = *a <=> *b;
    const int got = order < 0 ? -1 : (order > 0 ? 1 : 0);
    EXPECT_EQ(got, c.order) << c.a << " vs " << c.b;
    // Swapping the operands must negate the result, so a comparison that is right in one direction
    // only fails here.
    const auto reverse = *b <=> *a;
    EXPECT_EQ(reverse < 0 ? -1 : (reverse > 0 ? 1 : 0), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(Numeric, RandomInt64AndItsFailure) {
  test::LocatorMonitor rec;
  EXPECT_NE(VAZNumericUtil::randomInt64(), VAZNumericUtil::randomInt64());
  // Created after the two successful draws, so the simulated failure touches only the last call,
  // which reports it as 0.
  platform::testing::ScopedEnvironment env;
  env.setRandomFails(true);
  EXPECT_EQ(VAZNumericUtil::randomInt64(), 0);
}

TEST(Hashing, Md5AndFingerprints) {
  EXPECT_EQ(vaz_MD5String(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(vaz_MD5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // A lone 0xff byte is not valid UTF-8, and such text gets no digest at all.
  EXPECT_EQ(vaz_MD5String("\xff"), std::nullopt);
  // Last 8 digest bytes, big-endian: e9 80 09 98 ec f8 42 7e and d6 96 3f 7d 28 e1 7f 72.
  EXPECT_EQ(vaz_64LSBMD5(""), static_cast<std::int64_t>(0xe9800998ecf8427eULL));
  EXPECT_EQ(vaz_64LSBMD5("abc"), static_cast<std::int64_t>(0xd6963f7d28e17f72ULL));
  EXPECT_EQ(vaz_64LSBMD5(platform::Data{'a', 'b', 'c'}), vaz_64LSBMD5("abc"));
  // Input shorter than eight bytes is read whole as one big-endian number: 1, 2, 3 gives 66051.
  EXPECT_EQ(vaz_64LeastSignificantBits({1, 2, 3}), 1 * 65536 + 2 * 256 + 3);
  // Of the bytes 0 to 15 only the last eight, 08 to 0f, may appear in the result.
  platform::Data sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(vaz_64LeastSignificantBits(sixteen), 0x08090a0b0c0d0e0fLL);
  EXPECT_EQ(vaz_64LeastSignificantBits({}), 0);
}

TEST(QueryStrings, BuildAndParse) {
  using Pairs = std::vector<std::pair<std::string, Value>>;
  // A list of pairs keeps its order in the output, which a dictionary need not do.
  EXPECT_EQ(vaz_queryString(Pairs{{"app_instance_id", Value("ABC")}, {"platform", Value("ios")},
                             {"runtime_version", Value(0)}, {"rud_version", Value(101700)}}),
            "app_instance_id=ABC&platform=ios&runtime_version=0&rud_version=101700");
  // A value cannot add pairs of its own.
  EXPECT_EQ(vaz_queryString(Pairs{{"a", Value("x&y=z+1 2")}}), "a=x%26y%3Dz%2B1%202");
  EXPECT_EQ(vaz_queryString(platform::Dictionary{}), "");

  // The first of two equal keys wins, and a key without "=" gets an empty value. The gap in "&&"
  // adds no entry, or "=e" would find the empty key taken. A bad escape such as %zz leaves an
  // empty value.
  auto parsed = vaz_dictionaryWithHttpArgumentsString("a=1&a=2&b&&c=x%20y+z&d=%zz&=e");
  EXPECT_EQ(parsed.at("a"), Value("1"));
  EXPECT_EQ(parsed.at("b"), Value(""));
  EXPECT_EQ(parsed.at("c"), Value("x y z"));
  EXPECT_EQ(parsed.at("d"), Value(""));
  EXPECT_EQ(parsed.at(""), Value("e"));
  EXPECT_EQ(vaz_stringByUnescapingFromURLArgument("%4"), std::nullopt);
}

TEST(CodePoints, LengthAndBytes) {
  EXPECT_EQ(vaz_UTF32Length("\xF0\x9F\x98\x80"), 1u);  // one emoji, two UTF-16 units
  EXPECT_EQ(vaz_UTF32Length("h\xC3\xA9llo"), 5u);
  std::vector<std::uint8_t> bytes;
  // The limit of 10 bytes has room for two code points of four bytes; the third would need 12 and
  // is dropped whole. U+1F600 is written little-endian as 00 F6 01 00. The literal is split before
  // "b" because b is a hex digit and would extend the escape.
  ASSERT_TRUE(vaz_getUTF32Bytes("a\xF0\x9F\x98\x80" "b", bytes, 10));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 0, 0, 0, 0x00, 0xF6, 0x01, 0x00}));
  EXPECT_FALSE(vaz_getUTF32Bytes("\xC3", bytes, 10));
  // Ill-formed sequences have no code point to write.
  EXPECT_FALSE(vaz_getUTF32Bytes("\xC0\x80", bytes, 10));      // overlong NUL
  EXPECT_FALSE(vaz_getUTF32Bytes("\xED\xA0\x80", bytes, 10));  // a surrogate
}

TEST(InstallEnvironment, ReceiptAndStoreInstall) {
  platform::testing::TempSandbox temp;
  {
    platform::Bundle bundle(temp.path());
    // The location is given although no receipt exists on disk yet.
    EXPECT_EQ(VAZAEU::appStoreRURL(bundle), temp.path() / "StoreKit" / "receipt");
    EXPECT_FALSE(VAZAEU::isASRS(bundle));
    EXPECT_FALSE(VAZAEU::isFAS(bundle));  // not encrypted, no SC_Info
  }
  std::filesystem::create_directories(temp.path() / "StoreKit");
  std::ofstream(temp.path() / "StoreKit" / "sandboxReceipt") << "r";
  {
    platform::Bundle bundle(temp.path());
    EXPECT_TRUE(VAZAEU::isASRS(bundle));
    EXPECT_FALSE(VAZAEU::isFAS(bundle));
  }
  auto info = platform::plist::write(Value(platform::Dictionary{
      {"ZidediriAppStoreReceiptURLCheckEnabled", Value(false)}}));
  std::ofstream(temp.path() / "Info.plist") << *info;
  platform::Bundle bundle(temp.path());
  // The sandbox receipt is still on disk, but with the check switched off in Info.plist there is
  // no location to judge by.
  EXPECT_EQ(VAZAEU::appStoreRURL(bundle), std::nullopt);
  EXPECT_FALSE(VAZAEU::isASRS(bundle));
  EXPECT_FALSE(VAZAEU::isAEX(bundle));
  // Share.appex is never created, so the path alone decides.
  EXPECT_TRUE(VAZAEU::isAEX(platform::Bundle(temp.path() / "Share.appex")));
}

TEST(InstallEnvironment, DeviceFields) {
  auto& info = VAZEnvironmentInfo::sharedInstance();
  EXPECT_FALSE(info.deviceModel().empty());
  EXPECT_FALSE(info.deviceOSVersion().empty());
  const char* oldTz = std::getenv("TZ");
  // Copied because a later setenv may invalidate the pointer that getenv returned.
  std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "<-0330>+03:30", 1);
  // POSIX counts offsets west of Greenwich as positive, so +03:30 means 3.5 hours behind UTC: -210
  // minutes.
  EXPECT_EQ(info.timeZoneOffsetMinutes(), -210);
  ::setenv("TZ", "UTC", 1);
  EXPECT_EQ(info.timeZoneOffsetMinutes(), 0);
  if (oldTz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::setenv("LANGUAGE", "de_CH:en", 1);
  // The first entry of the list is used, in lower case and with a hyphen for the underscore.
  EXPECT_EQ(info.userDefaultLanguage(), "de-ch");
  ::unsetenv("LANGUAGE");
}

}  // namespace

#include <thread>

namespace {

TEST(MutableDictionary, ConcurrentWritersAndReaders) {
  VULMutableDictionary dictionary;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&dictionary, t] {
      // Each thread writes only keys with its own prefix, while all of them read k0_1, so reads
      // and writes overlap.
      for (int i = 0; i < 500; ++i) {
        dictionary.setObject(Value(i), "k" + std::to_string(t) + "_" + std::to_string(i % 50));
        (void)dictionary.objectForKey("k0_1");
        if (i % 7 == 0) dictionary.removeObjectForKey("k" + std::to_string(t) + "_" + std::to_string(i % 50));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // There are 4 times 50 distinct keys. In the last round, i from 450 to 499, seven values divide
  // by 7 and remove their key, so 43 per thread and 172 in all should remain.
  EXPECT_LE(dictionary.count(), 200u);
  dictionary.setObject(Value("v"), "x");
  EXPECT_EQ(dictionary.objectForKey("x"), Value("v"));
  EXPECT_EQ(VULAppEnvironmentUtil::isFromAppStore(), VAZAEU::isFAS());
}

}  // namespace
