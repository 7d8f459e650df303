// Decoders of outside input get every truncation of a good input and a run
// of random bytes; each must answer (a value or an error), never crash.

#include <gtest/gtest.h>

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
  for (std::size_t n = 0; n < zipped.size(); ++n) {
    EXPECT_FALSE(gul_dataByInflatingGzippedData(Data(zipped.begin(), zipped.begin() + static_cast<long>(n))).ok()) << n;
  }
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) (void)gul_dataByInflatingGzippedData(randomBytes(random, 1 + random() % 64));
}

TEST(Truncation, StoredEvents) {
  test::LocatorMonitor rec;
  auto event = VAZEvent::initWithOrigin(
      "app", false, "purchase", 1700000000.5, 1600000000.25,
      VAZRawParametersFromDictionary({{"value", Value(9.5)}, {"currency", Value("EUR")}, {"n", Value(-3)},
                                      {"items", Value(platform::Array{Value(platform::Dictionary{{"item_id", Value("a")}})})}}));
  ASSERT_TRUE(event);
  const Data bytes = VAZNSDataFromEvent(*event);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    platform::Error error;
    auto read = VAZEventFromNSData(Value(Data(bytes.begin(), bytes.begin() + static_cast<long>(n))), &error);
    if (!read) {
      EXPECT_EQ(error.code, 2) << n;
    }
  }
  std::mt19937 random(11);
  for (int i = 0; i < 300; ++i) {
    platform::Error error;
    Data noise = randomBytes(random, random() % 80);
    if (!VAZEventFromNSData(Value(noise), &error)) {
      EXPECT_EQ(error.code, 2);
    }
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
    (void)vaz_dictionaryWithHttpArgumentsString(text);
    if (auto decimal = VAZParseNumericValueFromString(text)) {
      EXPECT_TRUE(VAZIsValidNumericString(text)) << text;
    }
  }
}

}  // namespace
