/*
 * Checks the validators for names, values and array parameters with two tables of cases, one loop
 * per table. A row holds the input or a closure around it and the failure expected, 0 meaning
 * valid; a name row adds the code of the message that must be logged. Messages reach the test
 * through LocatorMonitor, which is the process monitor while it lives, so it has to be created
 * before the first validator runs. The row's rule text is printed with a failed check to tell
 * which case broke.
 */
#include <gtest/gtest.h>

#include "measurement/storage/VAZDataTypeValidator.h"
#include "measurement/storage/tests/support/TestSupport.h"

using namespace measurement;
using platform::Value;
using V = VAZDataTypeValidator;

namespace {

std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// One code point in four UTF-8 bytes: 40 repeats make 160 bytes and 80 UTF-16 units but 40 code
// points, so a limit of 40 lets them pass only if code points are counted.
const std::string kEmojiLetter = "\xF0\x9D\x90\x80";  // U+1D400, a letter outside the BMP: 2 UTF-16 units

// The failure alone does not tell causes apart: 4 goes with 13006 to 13010, depending on the
// reserved name or prefix that was hit. That is why a row also states the message code.
struct NameCase {
  const char* rule;
  std::function<bool(const VAZAnyObject&, V::Failure*)> check;
  VAZAnyObject input;
  std::int64_t failure;
  std::int64_t messageCode;  // 0: no message
};

TEST(Validator, NamesAtAndBeyondTheirLimitsInCodePoints) {
  test::LocatorMonitor rec;
  // The lambdas give six validators one signature, so a single loop can run them all.
  const auto publicEvent = [](const VAZAnyObject& o, V::Failure* f) { return V::isValidPublicEventName(o, f); };
  const auto internalEvent = [](const VAZAnyObject& o, V::Failure* f) { return V::isValidInternalEventName(o, f); };
  const auto publicParam = [](const VAZAnyObject& o, V::Failure* f) { return V::isValidPublicEventParameterName(o, f); };
  const auto internalParam = [](const VAZAnyObject& o, V::Failure* f) { return V::isValidInternalEventParameterName(o, f); };
  const auto publicUser = [](const VAZAnyObject& o, V::Failure* f) { return V::isValidPublicUserAttributeName(o, f); };
  const auto forwarded = [](const VAZAnyObject& o, V::Failure* f) { return V::isValidForwardedEventOrigin(o, f); };
  // Neighbouring rows stand on both sides of a rule: 40 and 41 characters for event names, 24 and
  // 25 for user attributes. "1abc" and "ga_x" fail as public names but pass as internal ones.
  // "+tagm" fails as empty because nothing precedes the suffix, and plain "app" is the one refusal
  // here that logs no message.
  const std::vector<NameCase> cases = {
      {"40 letters", publicEvent, Value(repeat("a", 40)), 0, 0},
      {"41 letters", publicEvent, Value(repeat("a", 41)), 2, 13000},
      {"40 astral letters", publicEvent, Value(repeat(kEmojiLetter, 40)), 0, 0},
      {"41 astral letters", publicEvent, Value(repeat(kEmojiLetter, 41)), 2, 13000},
      {"screen_view", publicEvent, Value("screen_view"), 0, 0},
      {"ad_impression allowed", publicEvent, Value("ad_impression"), 0, 0},
      {"first_open reserved", publicEvent, Value("first_open"), 4, 13006},
      {"reserved prefix", publicEvent, Value("zidediri_x"), 4, 13007},
      {"digit first", publicEvent, Value("1abc"), 3, 13003},
      {"digit first internal", internalEvent, Value("1abc"), 0, 0},
      {"dash", internalEvent, Value("a-b"), 3, 13002},
      {"empty", publicEvent, Value(""), 1, 13001},
      {"nil", publicEvent, VAZAnyObject{}, 1, 13001},
      {"not a string", publicEvent, Value(5), 5, 13000},
      {"combining mark", internalEvent, Value("e\xCC\x81"), 3, 13002},
      {"ga_x public param", publicParam, Value("ga_x"), 4, 13008},
      {"ga_x internal param", internalParam, Value("ga_x"), 0, 0},
      {"user property 24", publicUser, Value(repeat("u", 24)), 0, 0},
      {"user property 25", publicUser, Value(repeat("u", 25)), 2, 13000},
      {"user_id reserved", publicUser, Value("user_id"), 4, 13009},
      {"vevuzo_ prefix", publicUser, Value("vevuzo_x"), 4, 13010},
      {"app+tagm", forwarded, Value("app+tagm"), 0, 0},
      {"app not forwarded", forwarded, Value("app"), 6, 0},
      {"bare suffix", forwarded, Value("+tagm"), 1, 13001},
  };
  for (const NameCase& c : cases) {
    // Runs the queue before forgetting the lines, so a message still waiting from the previous row
    // cannot be counted for this one.
    rec.clear();
    // No row expects -1, so a validator that leaves the failure unwritten is caught, also on
    // success, where it has to write 0.
    V::Failure failure = -1;
    EXPECT_EQ(c.check(c.input, &failure), c.failure == 0) << c.rule;
    EXPECT_EQ(failure, c.failure) << c.rule;
    // Messages are queued; codes() runs the queue before it reads them. Comparing the whole list
    // below also rejects a second message for the same input.
    auto codes = rec.codes();
    if (c.messageCode == 0) {
      EXPECT_TRUE(codes.empty()) << c.rule;
    } else {
      EXPECT_EQ(codes, std::vector<std::int64_t>{c.messageCode}) << c.rule;
      EXPECT_EQ(rec.logger->lines()[0].level, VAZMonitorLevel::Error) << c.rule;
    }
  }
}

TEST(Validator, ValuesAtAndBeyondTheirLimits) {
  test::LocatorMonitor rec;
  // The input sits inside the closure because these validators take different arguments: some also
  // need an attribute name, others an event name, a parameter name and a count.
  struct ValueCase {
    const char* rule;
    bool valid;
    std::int64_t failure;
    std::function<bool(V::Failure*)> check;
  };
  // Lengths are tried at the limit and one beyond: 100 for public values, 256 for internal ones,
  // 36 for user values. The limit can depend on the attribute, as "_id" takes 256 where "_fot"
  // refuses 37. Event and user values must come wrapped by VAZValue and a bare Value gives failure
  // 5; screen values are the reverse. Lower-case "usd" is a valid currency, while a digit or a
  // fourth letter gives 9.
  const std::vector<ValueCase> cases = {
      {"public 100", true, 0, [](V::Failure* f) { return V::isValidPublicEventParameterValue(VAZValue(repeat("v", 100)), f); }},
      {"public 101", false, 2, [](V::Failure* f) { return V::isValidPublicEventParameterValue(VAZValue(repeat("v", 101)), f); }},
      {"public empty", true, 0, [](V::Failure* f) { return V::isValidPublicEventParameterValue(VAZValue(std::string()), f); }},
      {"internal 256", true, 0, [](V::Failure* f) { return V::isValidInternalEventParameterValue(VAZValue(repeat("v", 256)), f); }},
      {"internal 257", false, 2, [](V::Failure* f) { return V::isValidInternalEventParameterValue(VAZValue(repeat("v", 257)), f); }},
      {"plain string", false, 5, [](V::Failure* f) { return V::isValidPublicEventParameterValue(Value("x"), f); }},
      {"number", true, 0, [](V::Failure* f) { return V::isValidPublicEventParameterValue(VAZValue(1.5), f); }},
      {"user value 36", true, 0, [](V::Failure* f) { return V::isValidPublicUserAttributeValue(VAZValue(repeat("é", 36)), f); }},
      {"user value 37", false, 2, [](V::Failure* f) { return V::isValidPublicUserAttributeValue(VAZValue(repeat("v", 37)), f); }},
      {"user value empty", false, 1, [](V::Failure* f) { return V::isValidPublicUserAttributeValue(VAZValue(std::string()), f); }},
      {"_id 256", true, 0, [](V::Failure* f) { return V::isValidInternalUserAttributeValue(VAZValue(repeat("i", 256)), "_id", f); }},
      {"_fot 37", false, 2, [](V::Failure* f) { return V::isValidInternalUserAttributeValue(VAZValue(repeat("i", 37)), "_fot", f); }},
      {"screen 100", true, 0, [](V::Failure* f) { return V::isValidScreenParameterValue(Value(repeat("s", 100)), f); }},
      {"screen typed", false, 5, [](V::Failure* f) { return V::isValidScreenParameterValue(VAZValue(std::string("s")), f); }},
      {"numeric", true, 0, [](V::Failure* f) { return V::isValidNumericValue(VAZValue(std::int64_t{3}), f); }},
      {"not numeric", false, 8, [](V::Failure* f) { return V::isValidNumericValue(VAZValue(std::string("3")), f); }},
      {"usd", true, 0, [](V::Failure* f) { return V::isValidCurrencyCode(VAZValue(std::string("usd")), f); }},
      {"US1", false, 9, [](V::Failure* f) { return V::isValidCurrencyCode(VAZValue(std::string("US1")), f); }},
      {"EURO", false, 9, [](V::Failure* f) { return V::isValidCurrencyCode(VAZValue(std::string("EURO")), f); }},
      {"200 items", true, 0, [](V::Failure* f) { return V::isValidArrayParamForEvent("purchase", "items", 200, false, f); }},
      {"201 items", false, 12, [](V::Failure* f) { return V::isValidArrayParamForEvent("purchase", "items", 201, false, f); }},
      {"not ecommerce", false, 10, [](V::Failure* f) { return V::isValidArrayParamForEvent("my_event", "items", 1, false, f); }},
      {"not items", false, 11, [](V::Failure* f) { return V::isValidArrayParamForEvent("purchase", "things", 1, false, f); }},
      {"nested", false, 13, [](V::Failure* f) { return V::isValidArrayParamForEvent("purchase", "items", 1, true, f); }},
      {"item not dictionary", false, 14, [](V::Failure* f) { return V::isValidArrayParamItem(Value(3), f); }},
  };
  for (const ValueCase& c : cases) {
    // Starts at a value outside the table for the same reason as in the name loop.
    V::Failure failure = -1;
    EXPECT_EQ(c.check(&failure), c.valid) << c.rule;
    EXPECT_EQ(failure, c.failure) << c.rule;
  }
  // An empty user property value fails silently; an empty event name does not.
  rec.clear();
  // Passing a null failure pointer is allowed; the caller then learns the outcome from the return
  // value alone.
  V::isValidPublicUserAttributeValue(VAZValue(std::string()), nullptr);
  EXPECT_TRUE(rec.codes().empty());
  V::isValidInternalEventName(Value(""), nullptr);
  // Nothing is cleared between the two calls, so exactly one code also confirms that the first
  // call stayed silent.
  EXPECT_EQ(rec.codes(), std::vector<std::int64_t>{13001});
}

}  // namespace
