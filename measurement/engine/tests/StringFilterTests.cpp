/*
 * Runs string filters built from table rows through the validity check and the evaluator, and
 * compares the answer and the logged codes with what each row expects. An evaluation ends in true,
 * false or no answer, and the tests keep the last two apart: a filter that can't be judged gives
 * none and logs why, while a plain mismatch gives false in silence. A LocatorMonitor collects the
 * codes, so it has to exist before the call it watches. The later tests cover Unicode case folding
 * and the limits on regular expression matching.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "measurement/engine/audience/VAZAudienceStringFilter.h"
#include "measurement/engine/tests/support/AudienceMessages.h"
#include "measurement/storage/tests/support/TestSupport.h"

using namespace measurement;
using namespace measurement::test;

namespace {

// A missing match type (9000) and a type of 0 (9001) are told apart, and a type above the known
// ones is still valid as long as it has an expression. An empty expression counts as present, so
// the row with "" passes where the row with no expression logs 9002.
TEST(AudienceStringFilter, ValidityAndItsMessages) {
  const struct {
    const char* name;
    StringFilterFields fields;
    bool valid;
    std::vector<std::int64_t> codes;
  } cases[] = {
      {"no match type", {.expression = "a"}, false, {9000}},
      {"match type 0", {.type = 0, .expression = "a"}, false, {9001}},
      {"in list without a list", {.type = kInList, .expression = "a"}, false, {9003}},
      {"in list", {.type = kInList, .list = {"a"}}, true, {}},
      {"begins with, no expression", {.type = kBegins, .list = {"a"}}, false, {9002}},
      {"contains an empty expression", {.type = kContains, .expression = ""}, true, {}},
      {"regular expression", {.type = kRegex, .expression = "b+"}, true, {}},
      {"broken regular expression", {.type = kRegex, .expression = "(a"}, false, {9004}},
      {"match type above the known ones", {.type = 7, .expression = "a"}, true, {}},
      {"match type above the known ones, no expression", {.type = 9}, false, {9002}},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so that codes logged for one row can't turn up in the comparison of
    // the next.
    LocatorMonitor rec;
    EXPECT_EQ(VAZAudienceIsValidStringFilter(stringFilter(c.fields)), c.valid) << c.name;
    EXPECT_EQ(rec.codes(), c.codes) << c.name;
  }
}

// The caller gets the expression that validation compiled. The pattern "B+" finds the lower-case
// run at indexes 1 to 3 of "abbbc", which shows that the missing case flag already went into the
// compilation.
TEST(AudienceStringFilter, TheCompiledExpressionIsHandedBack) {
  LocatorMonitor rec;
  std::optional<VAZRegularExpression> compiled;
  ASSERT_TRUE(VAZAudienceInternalIsValidStringFilter(stringFilter({.type = kRegex, .expression = "B+"}), &compiled));
  ASSERT_TRUE(compiled.has_value());
  auto match = compiled->firstMatch(u"abbbc");
  // The search result is nested: the outer value must be there, and then the inner one, before the
  // double dereference below may read the position.
  ASSERT_TRUE(match);
  ASSERT_TRUE(match->has_value());
  EXPECT_EQ(**match, (std::pair<std::size_t, std::size_t>(1, 3)));
  // Other match types compile nothing.
  std::optional<VAZRegularExpression> none;
  // The same text "B+" is valid here as plain text, and the optional passed in stays empty.
  EXPECT_TRUE(VAZAudienceInternalIsValidStringFilter(stringFilter({.type = kExact, .expression = "B+"}), &none));
  EXPECT_FALSE(none.has_value());
}

// Every match type with and without case sensitivity. Without the flag (or
// with it false) case is ignored.
TEST(AudienceStringFilter, MatchTypesAndCaseRules) {
  // One monitor watches the whole table, because no row is expected to log anything.
  LocatorMonitor rec;
  // An expression longer than the value is a plain false, as with "abcdefg" against "abcdef".
  // Regular expressions search anywhere unless anchored: "b+" finds the run at index 1 of "abbbc",
  // while "^b+" fails because index 0 holds an "a".
  const struct {
    std::int32_t type;
    const char* expression;
    std::optional<bool> caseSensitive;
    const char* value;
    bool expected;
  } cases[] = {
      {kBegins, "Abc", std::nullopt, "abcdef", true},
      {kBegins, "Abc", false, "abcdef", true},
      {kBegins, "Abc", true, "abcdef", false},
      {kBegins, "abc", true, "abcdef", true},
      {kBegins, "bcd", std::nullopt, "abcdef", false},
      {kBegins, "abcdefg", std::nullopt, "abcdef", false},
      {kEnds, "DEF", std::nullopt, "abcdef", true},
      {kEnds, "DEF", true, "abcdef", false},
      {kEnds, "def", true, "abcdef", true},
      {kEnds, "cde", std::nullopt, "abcdef", false},
      {kEnds, "xabcdef", std::nullopt, "abcdef", false},
      {kContains, "CD", std::nullopt, "abcdef", true},
      {kContains, "CD", true, "abcdef", false},
      {kContains, "cd", true, "abcdef", true},
      {kContains, "ce", std::nullopt, "abcdef", false},
      {kExact, "ABCDEF", std::nullopt, "abcdef", true},
      {kExact, "ABCDEF", true, "abcdef", false},
      {kExact, "abcdef", true, "abcdef", true},
      {kExact, "abcde", std::nullopt, "abcdef", false},
      {kExact, "abcdefg", std::nullopt, "abcdef", false},
      {kRegex, "b+", std::nullopt, "abbbc", true},
      {kRegex, "^b+", std::nullopt, "abbbc", false},
      {kRegex, "B+", std::nullopt, "abbbc", true},
      {kRegex, "B+", true, "abbbc", false},
      {kRegex, "^[a-c]+$", true, "abbbc", true},
      {kRegex, "é", std::nullopt, "CAFÉ", true},
      // An empty expression is found nowhere.
      {kBegins, "", std::nullopt, "abc", false},
      {kBegins, "", true, "abc", false},
      {kEnds, "", std::nullopt, "abc", false},
      {kEnds, "", true, "", false},
      {kContains, "", std::nullopt, "abc", false},
      {kContains, "", true, "abc", false},
      {kExact, "", true, "", true},
      {kExact, "", std::nullopt, "", true},
      {kExact, "", std::nullopt, "a", false},
      // Types above the known ones never match.
      {7, "abc", std::nullopt, "abc", false},
      {42, "abc", true, "abc", false},
  };
  for (const auto& c : cases) {
    auto f = stringFilter({.type = c.type, .expression = c.expression, .caseSensitive = c.caseSensitive});
    EXPECT_EQ(judgement(VAZAudienceEvaluateStringFilterWithString(f, std::string_view(c.value))),
              judgement(c.expected))
        << "'" << c.value << "' against " << VAZAudienceMessageDescription(f);
  }
  // Even the unknown types 7 and 42 and the empty expressions are judged false without a message,
  // so a caller can't learn from the log that such a filter never matches.
  EXPECT_TRUE(rec.codes().empty());
}

// An entry must equal the whole value: "ab" matches neither "a" nor "b", and an empty value
// matches only when the list holds an empty entry. "Straße" and "STRASSE" stay different although
// both fold to "strasse", having six and seven characters.
TEST(AudienceStringFilter, InLists) {
  LocatorMonitor rec;
  const struct {
    std::vector<std::string> list;
    std::optional<bool> caseSensitive;
    const char* value;
    bool expected;
  } cases[] = {
      {{"a", "b"}, std::nullopt, "B", true},
      {{"a", "b"}, true, "B", false},
      {{"a", "b"}, true, "b", true},
      {{"a", "b"}, std::nullopt, "ab", false},
      {{"a", "b"}, std::nullopt, "", false},
      {{"a", ""}, std::nullopt, "", true},
      {{"Straße"}, std::nullopt, "STRASSE", false},
  };
  for (const auto& c : cases) {
    // No expression is set, since an in-list filter is judged from its list alone.
    auto f = stringFilter({.type = kInList, .caseSensitive = c.caseSensitive, .list = c.list});
    EXPECT_EQ(judgement(VAZAudienceEvaluateStringFilterWithString(f, std::string_view(c.value))),
              judgement(c.expected))
        << "'" << c.value << "' against " << VAZAudienceMessageDescription(f);
  }
}

// Ignoring case goes by Unicode case folding, and a match must cover whole
// characters of the value: the "ss" folded out of "ß" is not a match of "s".
TEST(AudienceStringFilter, CaseFoldingBeyondAscii) {
  LocatorMonitor rec;
  // "straße" folds to "strasse", so "STRASS" ends on a character boundary, while "STRAS" would
  // stop halfway through the "ß" and is refused. For the suffix row, "SS" and "aß" are both two
  // characters long, so the suffix would have to start at the "a". In the last row the emoji must
  // be kept whole when the start of the suffix is counted back.
  const struct {
    std::int32_t type;
    const char* expression;
    const char* value;
    bool expected;
  } cases[] = {
      {kExact, "ÉCOLE", "école", true},
      {kExact, "ΣΟΦΙΑ", "σοφια", true},
      {kBegins, "ÉC", "école", true},
      {kEnds, "LE", "école", true},
      {kContains, "COL", "école", true},
      {kBegins, "STRASS", "straße", true},
      {kBegins, "STRAS", "straße", false},
      {kBegins, "STRA", "straße", true},
      {kContains, "s", "ß", false},
      {kContains, "SS", "aßb", true},
      {kContains, "ß", "ASSB", true},
      // Equal lengths are asked of an exact match: "straße" has six
      // characters, "STRASSE" seven.
      {kExact, "STRASSE", "straße", false},
      // A value that only begins with the folded expression is no exact match.
      {kExact, "ss", "ßx", false},
      // The suffix must start where a suffix as long as the expression does.
      {kEnds, "SS", "aß", false},
      {kEnds, "😀A", "x😀a", true},
  };
  for (const auto& c : cases) {
    // The case flag is left unset, so every row here is compared with case ignored.
    auto f = stringFilter({.type = c.type, .expression = c.expression});
    EXPECT_EQ(judgement(VAZAudienceEvaluateStringFilterWithString(f, std::string_view(c.value))),
              judgement(c.expected))
        << "'" << c.value << "' against " << VAZAudienceMessageDescription(f);
  }
}

// An invalid filter logs two codes, first the reason found by validation and then 9006 from the
// evaluation. A valid filter without a value logs 9005 alone.
TEST(AudienceStringFilter, NoneAnswers) {
  const struct {
    const char* name;
    StringFilterFields fields;
    std::optional<std::string_view> value;
    std::vector<std::int64_t> codes;
  } cases[] = {
      {"no string", {.type = kExact, .expression = "a"}, std::nullopt, {9005}},
      {"no match type", {.expression = "a"}, "a", {9000, 9006}},
      {"empty list", {.type = kInList}, "a", {9003, 9006}},
      {"broken pattern", {.type = kRegex, .expression = "[a"}, "a", {9004, 9006}},
  };
  for (const auto& c : cases) {
    LocatorMonitor rec;
    // The comparison is with nullopt, so an answer of false would fail here.
    EXPECT_EQ(VAZAudienceEvaluateStringFilterWithString(stringFilter(c.fields), c.value), std::nullopt) << c.name;
    EXPECT_EQ(rec.codes(), c.codes) << c.name;
  }
}

// Patterns that would backtrack without end stop at the engine's limits: the
// filter gives no result, logged, and the call returns promptly.
TEST(AudienceStringFilter, RunawayPatternsStopAtTheLimits) {
  // In "(a|a)*$" each "a" can be taken in two ways, so 40 of them give about 2^40 paths, and the
  // final "b" keeps the "$" from ending the search early. The third value is long rather than just
  // ambiguous, to reach the other limit.
  const struct {
    const char* name;
    const char* pattern;
    std::string value;
  } cases[] = {
      {"time limit", "(a|a)*$", std::string(40, 'a') + "b"},
      {"time limit, nested", "(a+)+$", std::string(40, 'a') + "!"},
      {"stack limit", "(a|a)*$", std::string(300000, 'a') + "b"},
  };
  for (const auto& c : cases) {
    LocatorMonitor rec;
    auto f = stringFilter({.type = kRegex, .expression = c.pattern});
    // A steady clock is used because a change of the system time must not affect the measured
    // span, which covers compiling as well as matching.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VAZAudienceEvaluateStringFilterWithString(f, std::string_view(c.value)), std::nullopt) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
    // The filter itself is valid, so 9009 comes alone, without the 9006 that follows a failed
    // validation.
    EXPECT_EQ(rec.codes(), std::vector<std::int64_t>{9009}) << c.name;
    // The same filter still judges ordinary values.
    EXPECT_EQ(VAZAudienceEvaluateStringFilterWithString(f, std::string_view("aaa")), true) << c.name;
  }
}

// The limits leave room for sound patterns on the longest values an event
// parameter holds.
TEST(AudienceStringFilter, SoundPatternsOnLongValuesStillAnswer) {
  LocatorMonitor rec;
  std::string value;
  // 128 rounds of two characters make a value of 256.
  for (int i = 0; i < 128; ++i) value += "xy";
  // "(yx){100}" needs 200 characters and fits from index 1. The last pattern takes the whole value
  // as one "x", 127 times "yx" and a closing "y". "(x|y)*z" has to give up from each start, as
  // there is no "z", and must still answer false rather than none.
  const struct {
    const char* pattern;
    bool expected;
  } cases[] = {
      {"(x|y)*z", false},
      {"^(xy)+$", true},
      {"^[xy]*$", true},
      {".*checkout.*", false},
      {"(yx){100}", true},
      {"^x(yx)*y?$", true},
  };
  for (const auto& c : cases) {
    auto f = stringFilter({.type = kRegex, .expression = c.pattern});
    EXPECT_EQ(judgement(VAZAudienceEvaluateStringFilterWithString(f, std::string_view(value))),
              judgement(c.expected))
        << c.pattern;
  }
  // A pattern stopped by a limit would have logged 9009, so an empty list shows that none came
  // that far.
  EXPECT_TRUE(rec.codes().empty());
}

}  // namespace
