/*
 * Tests the regular expression wrapper, whose error names are those of ICU. compile() and
 * firstMatch() each return either a result or an error carrying the domain given at compile time.
 * A compiled expression is reused after matches and after failures.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "measurement/storage/VAZRegularExpression.h"

using namespace measurement;

namespace {

using Match = std::optional<std::pair<std::size_t, std::size_t>>;

// An expected match is a start and a length. The result has two layers: the outer one is false on
// an error, the inner one is empty when nothing matched, so "B+" without case folding succeeds
// with an empty match.
TEST(RegularExpression, MatchesAnywhereInUtf16Units) {
  const struct {
    std::u16string pattern;
    bool caseInsensitive;
    std::u16string text;
    Match expected;
  } cases[] = {
      {u"b+", false, u"abbbc", std::pair<std::size_t, std::size_t>(1, 3)},
      {u"B+", false, u"abbbc", std::nullopt},
      {u"B+", true, u"abbbc", std::pair<std::size_t, std::size_t>(1, 3)},
      {u"é", true, u"CAFÉ", std::pair<std::size_t, std::size_t>(3, 1)},
      // Offsets count UTF-16 units: the emoji takes two.
      {u"x", false, u"😀x", std::pair<std::size_t, std::size_t>(2, 1)},
      {u"^$", false, u"", std::pair<std::size_t, std::size_t>(0, 0)},
  };
  for (const auto& c : cases) {
    auto regex = VAZRegularExpression::compile(c.pattern, c.caseInsensitive);
    ASSERT_TRUE(regex);
    auto match = regex->firstMatch(c.text);
    ASSERT_TRUE(match);
    EXPECT_EQ(*match, c.expected);
    // The expression can be used again.
    auto again = regex->firstMatch(c.text);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, c.expected);
  }
}

TEST(RegularExpression, ErrorsCarryTheCallersDomain) {
  auto broken = VAZRegularExpression::compile(u"(a", false, "test.domain");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().domain, "test.domain");
  EXPECT_EQ(broken.error().description, "U_REGEX_MISMATCHED_PAREN");
  auto defaulted = VAZRegularExpression::compile(u"[a");
  ASSERT_FALSE(defaulted);
  EXPECT_EQ(defaulted.error().domain, VAZRegularExpressionErrorDomain);

  // Each "a" can match through either branch, so 40 of them before a "b" allow about 2^40 ways to
  // fail. The last argument limits the time spent.
  auto runaway = VAZRegularExpression::compile(u"(a|a)*$", false, "test.domain", 10);
  ASSERT_TRUE(runaway);
  const auto start = std::chrono::steady_clock::now();
  auto timedOut = runaway->firstMatch(std::u16string(40, u'a') + u"b");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().domain, "test.domain");
  EXPECT_EQ(timedOut.error().description, "U_REGEX_TIME_OUT");
  // With 300000 characters the backtracking stack runs out first, so a different error is
  // reported.
  auto deep = runaway->firstMatch(std::u16string(300000, u'a') + u"b");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().description, "U_REGEX_STACK_OVERFLOW");
  // After the failures the expression still answers.
  auto fine = runaway->firstMatch(u"aaa");
  ASSERT_TRUE(fine);
  EXPECT_TRUE(fine->has_value());
}

}  // namespace
