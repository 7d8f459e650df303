// Decoders of outside input get every truncation of a good input and a run
// of random bytes; each must answer (a value or an error), never crash, and
// what they answer must be right: the whole input reads back, a cut one never
// yields a half-read value.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/VULUtilities.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/security/Keychain.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Data;
using platform::Value;

namespace {

Data randomBytes(std::mt19937& random, std::size_t length) {
  Data out(length);
  for (auto& b : out) b = static_cast<std::uint8_t>(random() & 0xff);
  return out;
}

TEST(Truncation, GzipInflation) {
  Data input;
  for (int i = 0; i < 3000; ++i) input.push_back(static_cast<std::uint8_t>((i * 7) % 251));
  const Data zipped = *gul_dataByGzippingData(input);
  auto whole = gul_dataByInflatingGzippedData(zipped);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, input);
  for (std::size_t n = 0; n < zipped.size(); ++n) {
    EXPECT_FALSE(gul_dataByInflatingGzippedData(Data(zipped.begin(), zipped.begin() + static_cast<long>(n))).ok()) << n;
  }
  // Noise carries no gzip header: never inflated into something.
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    Data noise = randomBytes(random, 1 + random() % 64);
    if (noise.size() >= 2 && noise[0] == 0x1f && noise[1] == 0x8b) continue;
    EXPECT_FALSE(gul_dataByInflatingGzippedData(noise).ok()) << i;
  }
}

TEST(Truncation, StoredEvents) {
  test::LocatorMonitor rec;
  auto event = VAZEvent::initWithOrigin(
      "app", false, "purchase", 1700000000.5, 1600000000.25,
      VAZRawParametersFromDictionary({{"value", Value(9.5)}, {"currency", Value("EUR")}, {"n", Value(-3)},
                                      {"items", Value(platform::Array{Value(platform::Dictionary{{"item_id", Value("a")}})})}}));
  ASSERT_TRUE(event);
  const Data bytes = VAZNSDataFromEvent(*event);
  auto whole = VAZEventFromNSData(Value(bytes), nullptr);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->name(), "purchase");
  EXPECT_EQ(whole->origin(), "app");
  EXPECT_EQ(whole->timestamp(), 1700000000.5);
  EXPECT_EQ(whole->previousTimestamp(), 1600000000.25);
  // Stored events keep their flat parameters; nested lists are not read back.
  VAZParameters flat = event->parameters();
  ASSERT_EQ(flat.erase("items"), 1u);
  EXPECT_EQ(whole->parameters(), flat);

  // A cut event may lose whole fields, never read half of one: what it
  // still has is the original's.
  int decoded = 0;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto read = VAZEventFromNSData(Value(Data(bytes.begin(), bytes.begin() + static_cast<long>(n))), nullptr);
    if (!read) continue;
    ++decoded;
    EXPECT_TRUE(read->name().empty() || read->name() == "purchase") << n << ": " << read->name();
    EXPECT_EQ(read->origin(), "app") << n;
    for (const auto& [key, value] : read->parameters()) {
      auto original = event->parameters().find(key);
      ASSERT_NE(original, event->parameters().end()) << n << ": " << key;
      EXPECT_EQ(value, original->second) << n << ": " << key;
    }
  }
  EXPECT_GT(decoded, 0) << "no cut fell between whole fields: the loop checked nothing";

  // Whatever noise decodes to is an event of its own: it stores and reads
  // back unchanged.
  std::mt19937 random(11);
  for (int i = 0; i < 300; ++i) {
    auto read = VAZEventFromNSData(Value(randomBytes(random, random() % 80)), nullptr);
    if (!read) continue;
    const Data again = VAZNSDataFromEvent(*read);
    auto back = VAZEventFromNSData(Value(again), nullptr);
    ASSERT_TRUE(back) << i;
    EXPECT_EQ(VAZNSDataFromEvent(*back), again) << i;
  }
}

TEST(Truncation, KeychainFile) {
  platform::testing::TempSandbox temp;
  const auto file = platform::security::Keychain::defaultFileForSandboxRoot(temp.path());
  {
    platform::security::Keychain keychain(file);
    ASSERT_TRUE(keychain.add({"app", "_pfo", "_pfo", Data{'1', '2'}}).ok());
    ASSERT_TRUE(keychain.add({"app", "other", "other", Data{'x'}}).ok());
  }
  std::string whole;
  {
    std::ifstream in(file, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  {
    platform::security::Keychain keychain(file);
    auto item = keychain.copyMatching("app", "other");
    ASSERT_TRUE(item.ok());
    EXPECT_EQ(item->data, Data{'x'});
  }
  for (std::size_t n = 0; n < whole.size(); ++n) {
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, n); }
    platform::security::Keychain keychain(file);
    auto item = keychain.copyMatching("app", "other");
    EXPECT_FALSE(item.ok()) << n;  // the second item is cut: never a half-read value
  }
}

TEST(Truncation, QueryStringsAndNumbers) {
  test::LocatorMonitor rec;
  std::mt19937 random(5);
  const std::string alphabet = "ab=&%+2F0z.-+ ";
  for (int i = 0; i < 500; ++i) {
    std::string text;
    const std::size_t length = random() % 24;
    for (std::size_t k = 0; k < length; ++k) text.push_back(alphabet[random() % alphabet.size()]);
    // What the query decoder reads, the query writer writes back to the
    // same pairs.
    const platform::Dictionary pairs = vaz_dictionaryWithHttpArgumentsString(text);
    EXPECT_EQ(vaz_dictionaryWithHttpArgumentsString(vaz_queryString(pairs)), pairs) << text;
  }
  // Numbers: short texts of number characters, where every well-formed one
  // fits the decimal type; the decimal then has the value the text spells.
  const std::string digits = "+-.0123456789";
  int numbers = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const std::size_t length = 1 + random() % 12;
    for (std::size_t k = 0; k < length; ++k) text.push_back(digits[random() % digits.size()]);
    auto decimal = VAZParseNumericValueFromString(text);
    ASSERT_EQ(decimal.has_value(), VAZIsValidNumericString(text)) << text;
    if (!decimal) continue;
    ++numbers;
    const double expected = std::strtod(text.c_str(), nullptr);
    EXPECT_NEAR(decimal->doubleValue(), expected, std::abs(expected) * 1e-12) << text;
  }
  EXPECT_GT(numbers, 100);
}

}  // namespace
