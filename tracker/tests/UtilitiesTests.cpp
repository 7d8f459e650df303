// Hit and string utilities, the exception parser, usage codes and the logger.

#include <gtest/gtest.h>

#include <climits>

#include "platform/foundation/Utf16.h"
#include "platform/testing/LogCapture.h"
#include "tracker/TRKExceptionParser.h"
#include "tracker/TRKHitUtil.h"
#include "tracker/TRKLogger.h"
#include "tracker/TRKStringUtil.h"
#include "tracker/TRKUsageTracker.h"
#include "tracker/TRKUtil.h"

using namespace tracker;
using platform::Value;

// Runs the stateless helpers over small tables of inputs and expected texts: the hash, user agent,
// number formats, percent encoding, query decoding and stack frame parsing. The remaining tests
// touch state shared by the whole process: the device provider, the shared logger, the usage
// sequence and the environment variables. Those that swap the provider or the logger set them back
// at the end, and the usage test empties the sequence before it starts. Random queries come from a
// fixed seed, so a failing one can be reproduced.
TEST(TRKHitUtil, SamplingHash) {
  struct Case {
    const char* text;
    std::uint32_t hash;
  } cases[] = {
      {"", 1},
      {"abc", 37651568},
      // A combining accent joins its base letter: only the base's unit counts.
      {"e\xCC\x81", TRKHitUtil::gaHash("e")},
      {"xe\xCC\x81", TRKHitUtil::gaHash("xe")},
  };
  for (const auto& c : cases) EXPECT_EQ(TRKHitUtil::gaHash(c.text), c.hash) << c.text;
  // The same letters in another order must give another hash, so a plain sum of the characters
  // would not do.
  EXPECT_NE(TRKHitUtil::gaHash("abc"), TRKHitUtil::gaHash("acb"));
}

// A language that already has a region keeps it, even when the country differs: de-ch with us
// stays de-ch. An empty country counts as none, so fr gets no trailing hyphen.
TEST(TRKHitUtil, UserAgentAddsTheCountryOnlyToALanguageWithoutRegion) {
  struct Case {
    const char* language;
    std::optional<std::string> country;
    // Only the end of the user agent. The fixed part before it is added in the comparison below.
    const char* expected;
  } cases[] = {
      {"en-us", std::string("us"), "en-us"},  // never en-us-us
      {"en", std::string("us"), "en-us"},
      {"en", std::nullopt, "en"},  // never en-(null)
      {"de-ch", std::string("us"), "de-ch"},
      {"fr", std::string(""), "fr"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TRKHitUtil::userAgentStringWithProduct("VevuzoAnalytics", "3.21", "iPhone", "iOS", "17.2", c.language,
                                                     c.country),
              std::string("VevuzoAnalytics/3.21 (iPhone; U; CPU iOS 17.2 like Mac OS X; ") + c.expected + ")");
  }
}

TEST(TRKHitUtil, DeviceFactsComeFromTheProvider) {
  TRKDeviceInfo::setProvider([] {
    TRKDeviceInfo info;
    info.model = "PC";
    info.machine = "aarch64";
    info.systemName = "Linux";
    info.systemVersion = "6.1.0";
    // The first language is used, in lower case. It already has a region, so the country code is
    // not added again.
    info.preferredLanguages = {"de-CH", "en"};
    info.countryCode = "CH";
    // Size in points first, then the native size in pixels. The native size is used when it is
    // known.
    info.screen = TRKScreen{390, 844, 1170, 2532};
    return info;
  });
  EXPECT_EQ(TRKHitUtil::userAgentString(), "VevuzoAnalytics/3.21 (PC; U; CPU Linux 6.1.0 like Mac OS X; de-ch)");
  EXPECT_EQ(TRKHitUtil::deviceModelVersion(), "aarch64");
  EXPECT_EQ(TRKHitUtil::systemScreenResolution(), "1170x2532");
  EXPECT_EQ(TRKHitUtil::systemLanguageFromLanguages({}), "en");
  // An empty record, as from a machine without a screen: resolution and country are then missing,
  // not zero or empty text.
  TRKDeviceInfo::setProvider([] { return TRKDeviceInfo{}; });
  EXPECT_EQ(TRKHitUtil::systemScreenResolution(), std::nullopt);
  EXPECT_EQ(TRKHitUtil::systemCountry(), std::nullopt);
  // Removes the provider, so later tests do not see this made-up device.
  TRKDeviceInfo::setProvider(nullptr);
}

// Native sizes are given for portrait. When the point size is wider than high, as in 844 by 390,
// the two are swapped to match. Without native sizes the point sizes are cut to whole numbers, so
// 320.7 gives 320 and not 321.
TEST(TRKHitUtil, ScreenResolution) {
  struct Case {
    TRKScreen screen;
    const char* expected;
  } cases[] = {
      {{390, 844, 1170, 2532}, "1170x2532"},
      {{844, 390, 1170, 2532}, "2532x1170"},  // held in landscape: native sizes swapped
      {{320.7, 480.9, std::nullopt, std::nullopt}, "320x480"},
  };
  for (const auto& c : cases) EXPECT_EQ(TRKHitUtil::screenResolution(c.screen), c.expected);
}

TEST(TRKHitUtil, IdentifiersAndElapsedTime) {
  const std::string id = TRKHitUtil::generateClientId();
  ASSERT_EQ(id.size(), 36u);
  // The version digit of a random UUID, just after the second hyphen.
  EXPECT_EQ(id[14], '4');
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
  EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_NE(id, TRKHitUtil::generateClientId());
  EXPECT_EQ(TRKHitUtil::hashIdfa("a", "b"), "d8160c9b3dc20d4e931aeb4f45262155");  // MD5 of "a:b"
  // Part milliseconds are cut towards zero: 1.9999 gives 1, and the same span backwards gives -1,
  // not -2.
  EXPECT_EQ(TRKHitUtil::millisecondsElapsedFrom({100.0}, {100.0019999}), 1);
  EXPECT_EQ(TRKHitUtil::millisecondsElapsedFrom({100.0019999}, {100.0}), -1);
}

// One unit is 1000000 micros. For 12500000 the whole part is 12 and the rest 500000, whose
// trailing zeros are dropped to give 12.5. Leading zeros of the rest must stay, as in 1.000001. A
// whole part of zero is left out, so 250000 becomes .25, but a plain 0 is still written.
TEST(TRKStringUtil, CurrencyMicros) {
  struct Case {
    std::int64_t micros;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-3000000, "-3"},
      {12500000, "12.5"},
      {250000, ".25"},
      {-250000, "-.25"},
      {1000001, "1.000001"},
      {INT64_MIN, "-9223372036854.775808"},  // the magnitude does not overflow
      {INT64_MAX, "9223372036854.775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(TRKStringUtil::currencyMicrosString(c.micros), c.text) << c.micros;
}

TEST(TRKStringUtil, NumbersAndText) {
  // The second argument is the largest number of decimals, not a fixed one: trailing zeros are
  // dropped.
  EXPECT_EQ(TRKStringUtil::decimalString(1.5, 3), "1.5");
  EXPECT_EQ(TRKStringUtil::decimalString(2.0, 3), "2");
  // Zeros are dropped only after a decimal point, otherwise 120 would shrink to 12.
  EXPECT_EQ(TRKStringUtil::decimalString(120, 0), "120");
  EXPECT_EQ(TRKStringUtil::intString(-7), "-7");
  EXPECT_EQ(TRKStringUtil::uintString(UINT64_MAX), "18446744073709551615");
  // Splits at the first question mark and keeps later ones as part of the query.
  EXPECT_EQ(TRKStringUtil::urlParams("http://x/?a=1?b"), "a=1?b");
  EXPECT_EQ(TRKStringUtil::urlParams("http://x/?"), "");
  EXPECT_EQ(TRKStringUtil::urlParams("no query"), "");
  EXPECT_EQ(TRKStringUtil::trim("  main \n"), "main");
  // Removes a single ampersand, even if more follow.
  EXPECT_EQ(TRKStringUtil::stripLeadingAmpersand("&&t"), "&t");
}

TEST(TRKStringUtil, PercentEncodingSet) {
  // A space becomes a plus, so a real plus has to be sent as %2B to survive decoding. The
  // apostrophe is left as it is.
  EXPECT_EQ(TRKStringUtil::percentEncode("a b+c&d'e"), "a+b%2Bc%26d'e");
  EXPECT_EQ(TRKStringUtil::percentEncode(":/?#[]@!$&()*+,;=%"),
            "%3A%2F%3F%23%5B%5D%40%21%24%26%28%29%2A%2B%2C%3B%3D%25");
  EXPECT_EQ(TRKStringUtil::percentEncode("-._~AZaz09"), "-._~AZaz09");
  // Text outside ASCII is encoded byte by byte from its UTF-8 form.
  EXPECT_EQ(TRKStringUtil::percentEncode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(TRKStringUtil::percentDecode("a+b%2Bc"), "a b+c");
  // One malformed escape makes the whole result missing instead of giving back half-decoded text.
  EXPECT_EQ(TRKStringUtil::percentDecode("%zz"), std::nullopt);
}

TEST(TRKStringUtil, QueryDecoding) {
  // A key without an equals sign gets an empty value, the last of two equal keys wins, and names
  // are decoded like values. The pair with %FF is dropped because that byte is not valid UTF-8,
  // while an empty key is kept.
  auto decoded = TRKStringUtil::decodeParametersFromQuery("x&y=1&y=2&a%20b=c+d&bad=%FF&=e");
  EXPECT_EQ(decoded, (platform::Dictionary{{"x", Value("")}, {"y", Value("2")}, {"a b", Value("c d")}, {"", Value("e")}}));
  EXPECT_EQ(TRKStringUtil::decodeParametersFromUrl("http://h/p?utm_source=n"),
            (platform::Dictionary{{"utm_source", Value("n")}}));
  // A URL without a query gives an empty dictionary, and text that is no URL gives no dictionary
  // at all. Callers can tell the two apart.
  EXPECT_EQ(TRKStringUtil::decodeParametersFromUrl("http://h/p"), platform::Dictionary{});
  EXPECT_EQ(TRKStringUtil::decodeParametersFromUrl("not a url"), std::nullopt);
}

TEST(TRKUtil, ValuesAndErrors) {
  EXPECT_EQ(TRKUtil::valueForNumber(Value(3)), Value("3"));
  EXPECT_EQ(TRKUtil::valueForNumber(Value(2.5)), Value("2.5"));
  EXPECT_EQ(TRKUtil::valueForNumber(Value(true)), Value("1"));
  // Text that looks like a number is still not a number. The result is then a null Value, as it is
  // for missing input.
  EXPECT_TRUE(TRKUtil::valueForNumber(Value("3")).isNull());
  EXPECT_TRUE(TRKUtil::valueForNumber(std::nullopt).isNull());
  EXPECT_TRUE(TRKUtil::valueForString(std::nullopt).isNull());
  EXPECT_EQ(TRKUtil::descriptionFromError(platform::Error{"D", 5, "broken", {}}), "D 5: broken");
  EXPECT_EQ(TRKUtil::descriptionFromError(std::nullopt), std::nullopt);
}

// A frame holds an index, an image, an address, the symbol and an offset. The symbol may contain
// spaces, so it runs up to the " + " before the offset, or to the end if there is none. The frame
// of +[NSException raise:format:] gives no symbol, nor does a line that stops after the address.
TEST(TRKExceptionParser, StackFrameSymbols) {
  struct Case {
    const char* line;
    std::optional<std::string> symbol;
  } cases[] = {
      {"4   CoreFoundation  0x0001 -[NSObject(NSObject) doesNotRecognizeSelector:] + 44",
       "-[NSObject(NSObject) doesNotRecognizeSelector:]"},
      {"1   CoreFoundation  0x0001 __exceptionPreprocess + 164", "__exceptionPreprocess"},
      {"2   libobjc  0x0001 +[NSException raise:format:] + 10", std::nullopt},
      {"3 app 0x1", std::nullopt},
      {"3 app 0x1 main", "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(TRKExceptionParser::symbolFromStackFrame(c.line), c.symbol) << c.line;
}

TEST(TRKExceptionParser, DescriptionIsCutToTheLimit) {
  TRKException exception{"NSRangeException", "out of range",
                         {"0 a 0x1 skipped + 1", "1 a 0x1 skipped + 1", "2 a 0x1 first + 1", "3 a 0x1", "4 a 0x1 second + 2"}};
  // A limit of 0 means no cut. The first two frames are left out, and the one without a symbol is
  // passed over. The reason "out of range" is not part of the description.
  EXPECT_EQ(TRKExceptionParser::exceptionDescription(exception, 0), "NSRangeException\nTrace:\nfirst\nsecond");
  exception.callStackSymbols.resize(2);
  // With only the two skipped frames left there is nothing to list, so the "Trace:" line goes too.
  EXPECT_EQ(TRKExceptionParser::exceptionDescription(exception, 0), "NSRangeException");

  TRKException longTrace{"E", "", {"0", "1"}};
  // Forty symbols of at least 15 characters come to 600 or more, well past the limit of 150.
  for (int i = 0; i < 40; ++i) longTrace.callStackSymbols.push_back("9 img 0x1 symbol_number_" + std::to_string(i) + " + 1");
  EXPECT_EQ(TRKExceptionParser::exceptionDescription(longTrace, 150).size(), 150u);
  TRKException longName{std::string(200, 'N'), "", {}};
  EXPECT_EQ(TRKUtil::descriptionFromException(longName), std::string(150, 'N'));
}

TEST(TRKExceptionParser, CurrentExceptionCarriesTypeReasonAndStack) {
  std::optional<TRKException> caught;
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    // Works only inside a catch block, where an exception is being handled. The last check of this
    // test shows it is empty afterwards.
    caught = TRKException::current();
  }
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->name, "std::runtime_error");
  EXPECT_EQ(caught->reason, "boom");
  // The description skips two frames, so a third is needed for it to show any trace.
  EXPECT_GE(caught->callStackSymbols.size(), 3u);
  EXPECT_EQ(TRKException::current(), std::nullopt);
}

TEST(TRKUsageTracker, CodesInCallOrder) {
  // Empties whatever earlier tests recorded. A second read then gives an empty text, without even
  // the leading dot.
  TRKUsageTracker::getUsageSequence();
  EXPECT_EQ(TRKUsageTracker::getUsageSequence(), "");
  for (const char* operation : {"trackerWithName:trackingId:", "createScreenView", "send:", "send:", "notInTable",
                                "createAppView", "removeTrackerByName:"}) {
    TRKUsageTracker::trackAction(operation);
  }
  // Seven operations give six codes: the name not in the table is passed over in silence, and the
  // repeated send is recorded twice.
  EXPECT_EQ(TRKUsageTracker::getUsageSequence(), ".n9LL-7");
  EXPECT_EQ(TRKUsageTracker::getUsageSequence(), "");
}

TEST(TRKDefaultLogger, LevelGatesLinesAndPrefixNamesTheSource) {
  platform::testing::LogCapture capture;
  auto logger = std::make_shared<TRKDefaultLogger>();
  TRKLogging::setSharedLogger(logger);
  // Only messages at error level pass now, so the first three macros leave no line.
  logger->setLogLevel(kTRKLogLevelError);
  TRK_VERBOSE("v");
  TRK_INFO("i");
  TRK_WARNING("w");
  TRK_ERROR("e %d", 1);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].rfind("ERROR: VevuzoAnalytics 3.21 ", 0), 0u);
  // The bracket is followed directly by the file name, so the folders in the path have been
  // removed.
  EXPECT_NE(capture.lines()[0].find("(UtilitiesTests.cpp:"), std::string::npos);
  // The last six characters are the end of the source position and the formatted message.
  EXPECT_EQ(capture.lines()[0].substr(capture.lines()[0].size() - 6), "): e 1");
  logger->setLogLevel(kTRKLogLevelVerbose);
  TRK_VERBOSE("v");
  EXPECT_TRUE(capture.contains("VERBOSE: "));
  TRKLogging::setSharedLogger(std::make_shared<TRKDefaultLogger>());
}

TEST(TRKStringUtil, ScrambledQueriesDecodeWithoutInvalidText) {
  // Mixes separators, escapes with and without valid hex digits, and bytes that are not valid
  // UTF-8 on their own, to reach the decoder's odd paths.
  const std::string alphabet = "a=&%+2Fz\xC3\xFF?";
  std::uint32_t seed = 7;
  for (int round = 0; round < 3000; ++round) {
    std::string query;
    seed = seed * 1103515245 + 12345;
    // Takes the upper bits because the low bits of such a generator repeat after a few steps.
    // Lengths run from 0 to 23.
    const std::size_t length = (seed >> 16) % 24;
    for (std::size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      query.push_back(alphabet[(seed >> 16) % alphabet.size()]);
    }
    for (const auto& [key, value] : TRKStringUtil::decodeParametersFromQuery(query)) {
      EXPECT_TRUE(platform::isValidUtf8(key)) << query;
      EXPECT_TRUE(platform::isValidUtf8(*value.asString())) << query;
    }
  }
}

TEST(TRKDeviceInfo, DefaultProviderReadsThisMachine) {
  // An empty LANGUAGE counts as not set, so the languages come from LC_ALL. There the encoding is
  // cut off and the underscore becomes a hyphen.
  setenv("LANGUAGE", "", 1);
  setenv("LC_ALL", "de_CH.UTF-8", 1);
  TRKDeviceInfo info = TRKDeviceInfo::readFromSystem();
  EXPECT_EQ(info.systemName, "Linux");
  EXPECT_FALSE(info.systemVersion.empty());
  EXPECT_FALSE(info.machine.empty());
  EXPECT_FALSE(info.model.empty());
  EXPECT_EQ(info.preferredLanguages, (std::vector<std::string>{"de-CH"}));
  EXPECT_EQ(info.countryCode, "CH");
  // A colon-separated list in order of preference. It is used even though LC_ALL is "C", where
  // gettext would ignore it.
  setenv("LANGUAGE", "fr_FR:en", 1);
  setenv("LC_ALL", "C", 1);
  info = TRKDeviceInfo::readFromSystem();
  EXPECT_EQ(info.preferredLanguages, (std::vector<std::string>{"fr-FR", "en"}));
  // The country follows LC_ALL, which names none here. The region in fr-FR is not used for it.
  EXPECT_EQ(info.countryCode, std::nullopt);
}
