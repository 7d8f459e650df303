// The instructions a container script calls, on their native side:
// encoding, hashing, encryption, queued requests and pixels, logging, user
// properties, custom functions, measurement events and analytics tags.

#include <gtest/gtest.h>

#include "platform/testing/LogCapture.h"
#include "zizerovuvu/TAGJSExportedInstructions.h"
#include "zizerovuvu/TAGLogger.h"
#include "zizerovuvu/tests/support/TagManagerTestSupport.h"

using namespace zizerovuvu;
using platform::Dictionary;
using platform::Value;

namespace {

// Calls the script-facing instructions on a real instance wired to a hit store and a test harness,
// then checks what comes back: a return value, captured log text, stored hits, or events recorded
// by the harness's analytics object. The fixture builds the store first, hands it to the
// instructions and drains the queue, so tests start with set-up work done. Most instructions are
// checked through tables of rows, each row run under a fresh log capture. A null value stands for
// an argument the script leaves out. Instructions that send events also need a current event to be
// set beforehand.
const Value kNull;

// Shared set-up for the tests. The harness is declared before the store and the instructions, so
// it is constructed before them and destroyed after them; both are built from its queue, clock and
// environment.
struct ExportedInstructionsTest : ::testing::Test {
  ExportedInstructionsTest() {
    store = TAGHitStore::create(h.queue, h.sandbox.sandbox().library(), h.clock, &h.center);
    instructions = std::make_unique<TAGJSExportedInstructions>("TAGM-1", store, h.environment);
    // Runs whatever creating the store put on the queue, so that a test's own log capture and hit
    // counts do not pick up set-up work.
    h.queue->runUntilIdle();
  }
  // The log level is global to the process and some tests raise or lower it. Putting it back to 1
  // keeps one test's level from deciding what the next one prints.
  ~ExportedInstructionsTest() override { TAGLogger::setLogLevel(1); }
  std::vector<TAGHit> hits() { return fixtures::storedHits(h, *store); }
  // Puts the instructions inside an event, which the measurement and analytics instructions
  // require. The origin "app+tagm" and the time 1234.5 are unusual enough to be recognised when
  // the measurement test reads them back.
  void withEvent() {
    instructions->setCurrentEvent(TAGPendingEvent("purchase", "app+tagm", Dictionary{{"value", Value(3)}}, 1234.5, true));
  }

  fixtures::Harness h;
  std::shared_ptr<TAGHitStore> store;
  std::unique_ptr<TAGJSExportedInstructions> instructions;
};

TEST_F(ExportedInstructionsTest, Encode) {
  // One encode call and its outcome. A null input format is read as text and a null output format
  // gives base16, as the first row shows: "hi" becomes 6869. An empty expected string goes with a
  // refused call or a null value.
  struct Case {
    Value value, input, output;
    bool noPadding;
    std::string expected;
    const char* error;
  };
  const Case cases[] = {
      {Value("hi"), kNull, kNull, false, "6869", nullptr},
      {Value("é"), Value("text"), Value("base16"), false, "C3A9", nullptr},
      {Value("hello"), Value("text"), Value("base64"), false, "aGVsbG8=", nullptr},
      {Value("hello"), Value("text"), Value("base64"), true, "aGVsbG8", nullptr},
      {Value("???"), Value("text"), Value("base64url"), false, "Pz8_", nullptr},
      {Value("6869"), Value("base16"), Value("base64"), false, "aGk=", nullptr},
      {Value("aGk="), Value("base64"), Value("base16"), false, "6869", nullptr},
      {Value("Pz8_"), Value("base64url"), Value("base64"), false, "Pz8/", nullptr},
      {Value("aGk"), Value("base64url"), Value("base16"), false, "61476B", nullptr},
      {Value("ABC"), Value("base16"), Value("base64"), false, "", "Invalid base16 encoding. String length must be a multiple of 2."},
      {Value("ZZ"), Value("base16"), kNull, false, "", "Invalid base16 encoding. String contains invalid characters."},
      {Value("x"), Value("rot13"), kNull, false, "", "Unsupported encode string input format: rot13"},
      {Value("x"), kNull, Value("base32"), false, "", "Unsupported encode string output format: base32"},
      {kNull, kNull, kNull, false, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.description() + " " + c.input.description() + " -> " + c.output.description());
    // A new capture per row keeps a message logged by an earlier row from satisfying this one.
    platform::testing::LogCapture log;
    EXPECT_EQ(instructions->encode(c.value, c.input, c.output, c.noPadding), c.expected);
    // Rows without an error text check the result alone; they do not require the log to be empty.
    if (c.error) {
      EXPECT_TRUE(log.contains(c.error));
    }
  }
}

TEST_F(ExportedInstructionsTest, Hashcode) {
  // One hash call. The digest is expected in upper-case hex, and an empty string when the
  // algorithm or the input type is refused or the value is null.
  struct Case {
    Value value, algorithm, input;
    std::string expected;
    const char* error;
  };
  // The first two rows pin the defaults: "abc" with nulls gives the same digest as the bytes
  // 616263 with MD5 named outright. Algorithm names are case-sensitive, so "sha-256" is refused
  // where "SHA-256" works. The input may be text or base16, but not base64, which encode does
  // accept.
  const Case cases[] = {
      {Value("abc"), kNull, kNull, "900150983CD24FB0D6963F7D28E17F72", nullptr},
      {Value("616263"), Value("MD5"), Value("base16"), "900150983CD24FB0D6963F7D28E17F72", nullptr},
      {Value("abc"), Value("SHA-1"), Value("text"), "A9993E364706816ABA3E25717850C26C9CD0D89D", nullptr},
      {Value("abc"), Value("SHA-256"), kNull, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", nullptr},
      {Value("abc"), Value("SHA-512"), kNull,
       "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E"
       "2A9AC94FA54CA49F",
       nullptr},
      {Value("abc"), Value("sha-256"), kNull, "", "Invalid hashcode algorithm: sha-256"},
      {Value("abc"), kNull, Value("base64"), "", "Invalid hashcode input type: base64"},
      {kNull, kNull, kNull, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algorithm.description());
    platform::testing::LogCapture log;
    EXPECT_EQ(instructions->hashcode(c.value, c.algorithm, c.input), c.expected);
    if (c.error) {
      EXPECT_TRUE(log.contains(c.error));
    }
  }
  // A 384-bit digest is 48 bytes, hence 96 hex digits; the length is what this line checks.
  EXPECT_EQ(instructions->hashcode(Value("abc"), Value("SHA-384"), kNull).size(), 96u);
}

TEST_F(ExportedInstructionsTest, Encrypt) {
  // One encrypt call. The spec has the form algorithm/mode, optionally followed by a padding name;
  // the mode may be left out, as the RC4 row does, and a null spec falls back to a default.
  struct Case {
    const char* plaintext;
    const char* key;
    Value iv;
    Value spec;
    std::string expected;  // "*16" : any 16 hex digits
    const char* error;
  };
  // Plaintext lengths matter because nothing pads them: the block modes get exactly 16 bytes for
  // AES and 8 for the other block ciphers. "any length" has 10 bytes and CTR accepts it, giving 20
  // hex digits. Among the refusals, a short or absent iv in CBC gives -4300, a ten-byte AES key
  // -4310, and DES in CTR mode -4305. Unknown algorithm and mode names are caught by name, with
  // their own messages instead of a status.
  const Case cases[] = {
      {"exactly16bytes!!", "0123456789abcdef", kNull, Value("AES/ECB"), "BF24A1D62EA995FAB0141297665C9E22", nullptr},
      {"exactly16bytes!!", "0123456789abcdef", Value("fedcba9876543210"), kNull, "783F8623D38F9F0075F828A9CDE51E12",
       nullptr},
      {"Plaintext", "Key", kNull, Value("RC4"), "BBF316E8D940AF0AD3", nullptr},
      {"8bytes!!", "deskey!!", kNull, Value("DES/ECB"), "A3C75A9D9EA01DAD", nullptr},
      {"8bytes!!", "blowfishkey", kNull, Value("Blowfish/ECB"), "*16", nullptr},
      {"8bytes!!", "rc2key", Value("12345678"), Value("RC2/CBC"), "*16", nullptr},
      {"8bytes!!", "0123456789abcdefghijklmn", kNull, Value("DESede/ECB"), "*16", nullptr},
      {"any length", "0123456789abcdef", Value("fedcba9876543210"), Value("AES/CTR"), "*20", nullptr},
      // Refused set-ups.
      {"exactly16bytes!!", "0123456789abcdef", Value("short"), Value("AES/CBC"), "",
       "Setting up encryption failed with status: -4300"},
      {"exactly16bytes!!", "0123456789abcdef", kNull, Value("AES/CBC"), "",
       "Setting up encryption failed with status: -4300"},
      {"exactly16bytes!!", "tenbytes!!", kNull, Value("AES/ECB"), "", "Setting up encryption failed with status: -4310"},
      {"8bytes!!", "deskey!!", Value("12345678"), Value("DES/CTR"), "", "Setting up encryption failed with status: -4305"},
      {"x", "k", kNull, Value("Twofish/CBC"), "", "Unsupported encryption algorithm: Twofish"},
      {"x", "0123456789abcdef", kNull, Value("AES/GCM"), "", "Unsupported cipher mode: GCM"},
      // A padding scheme is ignored: a partial block still fails.
      {"fifteen bytes!!", "0123456789abcdef", Value("fedcba9876543210"), Value("AES/CBC/PKCS5Padding"), "",
       "Encryption failed with status: -4303"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.description() + " key " + c.key);
    platform::testing::LogCapture log;
    std::string result = instructions->encrypt(Value(c.plaintext), Value(c.key), c.iv, c.spec);
    // A leading "*" asks for a length instead of exact text: "*16" is cut to "16", parsed, and
    // compared with the size of the result. Refused rows expect an empty string and so take the
    // exact branch.
    if (c.expected.rfind("*", 0) == 0) {
      EXPECT_EQ(result.size(), std::stoul(c.expected.substr(1)));
    } else {
      EXPECT_EQ(result, c.expected);
    }
    if (c.error) {
      // On failure the last captured line is printed to show what was logged instead; the empty
      // check is needed because back() on an empty list is undefined.
      EXPECT_TRUE(log.contains(c.error)) << (log.lines().empty() ? "" : log.lines().back());
    }
  }
}

TEST_F(ExportedInstructionsTest, PixelsJoinEscapedParametersAndQueueAGet) {
  // Parameters arrive as a list of dictionaries and are appended in list order. Names and values
  // are both escaped, so "a&b" with "x=y" turns into a%26b=x%3Dy and cannot be read as two
  // parameters. The number 3 is written as plain digits.
  platform::Array parameters{Value(Dictionary{{"ev", Value("buy now")}, {"v", Value(3)}}),
                             Value(Dictionary{{"a&b", Value("x=y")}})};
  instructions->arbitraryPixel(Value("https://px.test/p"), Value(parameters), Value("u-1"));
  // This URL already has a query, so the parameter is joined with "&" and not with a second "?".
  instructions->arbitraryPixel(Value("https://px.test/q?z=1"), Value(platform::Array{Value(Dictionary{{"k", Value("v")}})}),
                               kNull);
  // An element that is not a dictionary adds no parameters, and the pixel is still queued with its
  // URL unchanged.
  instructions->arbitraryPixel(Value("https://px.test/r"), Value(platform::Array{Value("notadict")}), kNull);
  auto stored = hits();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].URL, "https://px.test/p?ev=buy%20now&v=3&a%26b=x%3Dy");
  EXPECT_EQ(stored[0].method, "GET");
  EXPECT_EQ(stored[0].uniqueId, "u-1");
  EXPECT_EQ(stored[1].URL, "https://px.test/q?z=1&k=v");
  EXPECT_FALSE(stored[1].uniqueId);
  EXPECT_EQ(stored[2].URL, "https://px.test/r");
}

TEST_F(ExportedInstructionsTest, QueueRequest) {
  // One request and the message it should log. A message does not always mean refusal: an
  // unsupported header value is reported and left out while the request itself is still queued.
  struct Case {
    const char* name;
    Value request;
    const char* error;  // nullptr: queued
  };
  // Methods are matched in upper case, so "post" is refused. POST and PUT need a body; HEAD does
  // not, but keeps one when given.
  const Case cases[] = {
      {"plain GET", Value(Dictionary{{"url", Value("https://r.test/1")}}), nullptr},
      {"POST with body, headers and id",
       Value(Dictionary{{"url", Value("https://r.test/2")},
                        {"method", Value("POST")},
                        {"body", Value("a=1")},
                        {"uniqueId", Value("id-2")},
                        {"headers", Value(Dictionary{{"X-A", Value("1")}, {"X-B", Value(2)}})}}),
       "queueRequest instruction: unsupported type supplied as header value"},
      {"HEAD keeps a body", Value(Dictionary{{"url", Value("https://r.test/3")}, {"method", Value("HEAD")}, {"body", Value("b")}}),
       nullptr},
      {"no url", Value(Dictionary{{"method", Value("GET")}}), "queueRequest instruction requires a url."},
      {"lower-case method", Value(Dictionary{{"url", Value("https://r.test/x")}, {"method", Value("post")}}),
       "queueRequest instruction does not support http method: post"},
      {"PUT without body", Value(Dictionary{{"url", Value("https://r.test/x")}, {"method", Value("PUT")}}),
       "queueRequest instructions using POST or PUT methods must supply a body."},
      {"not a dictionary", Value("https://r.test/x"), "queueRequest instruction requires a dictionary."},
  };
  std::size_t queued = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::LogCapture log;
    instructions->queueRequest(c.request);
    auto stored = hits();
    // Counts the rows that should have reached the store: those without an error, plus the one
    // whose message mentions a header. The count goes 1, 2, 3 over the first three rows and stays
    // at 3 for the four refused ones. A new error row whose text contains "header" would be
    // counted as queued too.
    if (!c.error || std::string(c.error).find("header") != std::string::npos) ++queued;
    EXPECT_EQ(stored.size(), queued);
    if (c.error) {
      EXPECT_TRUE(log.contains(c.error));
    }
  }
  auto stored = hits();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1].method, "POST");
  EXPECT_EQ(stored[1].body, "a=1");
  EXPECT_EQ(stored[1].uniqueId, "id-2");
  // X-B carried the number 2 rather than a string, so X-A alone is stored.
  EXPECT_EQ(*stored[1].headers, (std::map<std::string, std::string>{{"X-A", "1"}}));
  EXPECT_EQ(stored[2].method, "HEAD");
  EXPECT_EQ(stored[2].body, "b");
}

TEST_F(ExportedInstructionsTest, LogLevels) {
  // Verbose lines print at level 4 alone, and the "v" row needs them.
  TAGLogger::setLogLevel(4);
  struct Case {
    const char* level;
    const char* line;
  };
  // Levels are the single letters e, w, i and v. Other input, even the full word "error", is
  // turned into an error line that quotes the bad level and carries the script's message after a
  // line break.
  const Case cases[] = {
      {"e", "VevuzoZizErovuvu error: message"},
      {"w", "VevuzoZizErovuvu warning: message"},
      {"i", "VevuzoZizErovuvu info: message"},
      {"v", "VevuzoZizErovuvu verbose: message"},
      {"d", "VevuzoZizErovuvu error: logMessage passed invalid logging level: d\noriginal log message: message"},
      {"error", "VevuzoZizErovuvu error: logMessage passed invalid logging level: error"},
  };
  for (const Case& c : cases) {
    platform::testing::LogCapture log;
    instructions->log(Value(c.level), Value("message"));
    // An assertion, because the next line indexes the first entry. A refused level also yields
    // exactly one entry, with the line break inside it.
    ASSERT_EQ(log.lines().size(), 1u) << c.level;
    // Position 0 makes this a prefix match, which lets the last row give just the start of its
    // longer line.
    EXPECT_EQ(log.lines()[0].rfind(c.line, 0), 0u) << log.lines()[0];
  }
}

TEST_F(ExportedInstructionsTest, LoggerLevelsDecideWhatPrints) {
  struct Case {
    int level;
    std::vector<std::string> printed;
  };
  // Levels are cumulative: each step adds one kind of line to those below it, and errors still
  // print at 0.
  const Case cases[] = {
      {0, {"error"}},
      {1, {"error", "warning"}},
      {2, {"error", "warning", "info"}},
      {3, {"error", "warning", "info", "debug"}},
      {4, {"error", "warning", "info", "debug", "verbose"}},
  };
  for (const Case& c : cases) {
    TAGLogger::setLogLevel(c.level);
    platform::testing::LogCapture log;
    TAGLogger::error("x");
    TAGLogger::warning("x");
    TAGLogger::info("x");
    TAGLogger::debug("x");
    TAGLogger::verbose("x");
    std::vector<std::string> printed;
    // Cuts out the word between the product prefix and the colon. The prefix is 16 letters and a
    // space, so the word starts at 17; in an info line the colon is at 21, and 21 - 17 leaves the
    // four letters "info".
    for (const auto& line : log.lines()) printed.push_back(line.substr(17, line.find(':') - 17));
    EXPECT_EQ(printed, c.printed) << c.level;
  }
}

TEST_F(ExportedInstructionsTest, UserProperties) {
  // One property for each kind of value the lookup can meet. Strings, integers and doubles are
  // converted for the script; the array has no converted form.
  h.analytics->userProperties.emplace("tier", measurement::VAZValue(std::string("gold")));
  h.analytics->userProperties.emplace("visits", measurement::VAZValue(std::int64_t{7}));
  h.analytics->userProperties.emplace("score", measurement::VAZValue(2.5));
  h.analytics->userProperties.emplace("items", measurement::VAZValue(measurement::VAZValueArray{}));
  EXPECT_EQ(instructions->userProperty(Value("tier"), Value("free")), Value("gold"));
  EXPECT_EQ(instructions->userProperty(Value("visits"), kNull), Value(7));
  EXPECT_EQ(instructions->userProperty(Value("score"), kNull), Value(2.5));
  // The default is used just when the property is not set. A property that exists but cannot be
  // converted, like "items", gives no value even though a default was passed.
  EXPECT_EQ(instructions->userProperty(Value("never-set"), Value("free")), Value("free"));
  EXPECT_EQ(instructions->userProperty(Value("never-set"), kNull), std::nullopt);
  EXPECT_EQ(instructions->userProperty(Value("items"), Value("free")), std::nullopt);
  // The read counter shows that an empty name is turned away before analytics is asked at all.
  const int reads = h.analytics->userPropertyReads;
  EXPECT_EQ(instructions->userProperty(Value(""), Value("free")), std::nullopt);
  EXPECT_EQ(h.analytics->userPropertyReads, reads);

  // From here analytics no longer answers, so this part has to come after the lookups above. The
  // timeout is shortened to keep the test quick, and running into it gives no value, not the
  // default.
  h.analytics->answerUserProperties = false;
  instructions->setUserPropertyTimeout(0.05);
  platform::testing::LogCapture log;
  EXPECT_EQ(instructions->userProperty(Value("tier"), Value("free")), std::nullopt);
  EXPECT_TRUE(log.contains("Timeout fetching Zidediri Analytics user property."));
}

// A custom function that returns twice its "n" parameter, or 0 without one. It counts its
// constructions so that the test can tell a reused instance from a new one.
struct Doubler : TAGCustomFunction {
  static inline int made = 0;
  Doubler() { ++made; }
  std::optional<Value> executeWithParameters(const Dictionary& parameters) override {
    auto it = parameters.find("n");
    return Value(it == parameters.end() ? 0.0 : it->second.doubleValue() * 2);
  }
};

TEST_F(ExportedInstructionsTest, CustomFunctionsAreMadeOnceAndMissingOnesLookedUpOnce) {
  TAGCustomFunction::registerClass("Doubler", [] { return std::make_unique<Doubler>(); });
  int lookups = 0;
  // A factory that yields nothing and counts how often it is asked. It holds a reference to the
  // local counter, so it must be unregistered before the test returns.
  TAGCustomFunction::registerClass("Nothing", [&] {
    ++lookups;
    return std::unique_ptr<TAGCustomFunction>();
  });
  Doubler::made = 0;
  EXPECT_EQ(instructions->customFunctionCall(Value("Doubler"), Value(Dictionary{{"n", Value(4)}})), Value(8.0));
  // An argument that is not a dictionary does not stop the call: the function runs without "n" and
  // returns 0.
  EXPECT_EQ(instructions->customFunctionCall(Value("Doubler"), Value("not a dictionary")), Value(0.0));
  EXPECT_EQ(Doubler::made, 1);
  EXPECT_EQ(instructions->customFunctionCall(Value("Nothing"), kNull), std::nullopt);
  EXPECT_EQ(instructions->customFunctionCall(Value("Nothing"), kNull), std::nullopt);
  // Two calls led to one lookup, so an empty outcome is remembered just as a created instance is.
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(instructions->customFunctionCall(Value("NoSuchClass"), kNull), std::nullopt);
  platform::testing::LogCapture log;
  EXPECT_EQ(instructions->customFunctionCall(kNull, kNull), std::nullopt);
  EXPECT_TRUE(log.contains("No class name supplied for custom variable or tag."));
  // The registry outlives the fixture; leaving these entries in it would expose them to later
  // tests.
  TAGCustomFunction::unregisterClass("Doubler");
  TAGCustomFunction::unregisterClass("Nothing");
}

TEST_F(ExportedInstructionsTest, MeasurementEventsCarryTheCurrentEventsOriginAndTime) {
  platform::testing::LogCapture log;
  // Outside an event there is no origin or time to pass on, so the call logs a message and sends
  // nothing.
  instructions->sendMeasurement(Value("outside"), kNull);
  EXPECT_TRUE(h.analytics->loggedEvents().empty());
  EXPECT_TRUE(log.contains("sendMeasurement instruction called while no event is handled"));

  withEvent();
  instructions->sendMeasurement(Value("derived"), Value(Dictionary{{"k", Value("v")}}));
  // Parameters that are neither null nor a dictionary drop the event, which is why one event is
  // expected below, not two.
  instructions->sendMeasurement(Value("bad"), Value("params"));
  auto logged = h.analytics->loggedEvents();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].origin, "app+tagm");
  EXPECT_EQ(logged[0].name, "derived");
  EXPECT_EQ(logged[0].parameters, (Dictionary{{"k", Value("v")}}));
  // The time is that of the event being handled, not the moment of the call.
  EXPECT_DOUBLE_EQ(logged[0].timestamp, 1234.5);
  EXPECT_TRUE(logged[0].isPublic);
  EXPECT_TRUE(logged[0].ignoreEnabled);
  EXPECT_TRUE(logged[0].ignoreInterceptor);
}

TEST_F(ExportedInstructionsTest, AnalyticsTagsOutsideAnEventOrWithoutATrackerOnlyLog) {
  platform::testing::LogCapture log;
  instructions->classicAnalytics(Value(Dictionary{{"&t", Value("event")}}), true, false, kNull, kNull, false, false,
                                 kNull, false);
  EXPECT_TRUE(log.contains("classicAnalytics instruction called while no event is handled"));
  withEvent();
  // The same call with an event set passes the first check and stops at the next one, opening a
  // tracker.
  instructions->classicAnalytics(Value(Dictionary{{"&t", Value("event")}}), true, false, kNull, kNull, false, false,
                                 kNull, false);
  EXPECT_TRUE(log.contains("ClassicAnalytics tag could not open a tracker"));
}

TEST_F(ExportedInstructionsTest, InformationPropertiesAndDeviceFacts) {
  h.writeBundleFile("Info.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>CFBundleIdentifier</key><string>com.example.demo</string>"
                    "<key>CFBundleName</key><string>Demo</string>"
                    "<key>CFBundleShortVersionString</key><string>2.1</string></dict></plist>");
  h.environment.bundle = platform::Bundle(h.bundleRoot);
  // The fixture's instructions were built before this property list was written, so a second
  // instance is made once the file exists and the environment's bundle points at it.
  TAGJSExportedInstructions fresh("TAGM-7", store, h.environment);
  auto properties = fresh.informationProperties();
  EXPECT_EQ(properties.at("applicationId"), Value("com.example.demo"));
  EXPECT_EQ(properties.at("applicationName"), Value("Demo"));
  EXPECT_EQ(properties.at("applicationVersion"), Value("2.1"));
  EXPECT_EQ(properties.at("applicationVersionName"), Value("2.1"));
  EXPECT_EQ(properties.at("runtimeVersion"), Value(105914828));
  EXPECT_EQ(properties.at("containerId"), Value("TAGM-7"));
  EXPECT_FALSE(properties.count("carrier"));
  // These values depend on the machine, so their type is all that is checked. An absent key makes
  // at() throw, which also fails the test.
  for (const char* key : {"deviceName", "osVersion", "sdkVersion", "vendorIdentifier", "language", "locale"}) {
    EXPECT_TRUE(properties.at(key).isString()) << key;
  }
  EXPECT_FALSE(fresh.advertiserTrackingEnabled());
  EXPECT_EQ(fresh.adwordsClickReferrer(Value("c"), kNull), "");
  EXPECT_NE(fresh.resolution().find('x'), std::string::npos);
}

}  // namespace
