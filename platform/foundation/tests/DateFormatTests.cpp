/*
 * Tests two directions of date conversion: seconds since 1970 to local text, and ISO 8601 text to
 * seconds. Formatting depends on the TZ environment variable, so each of those tests holds a
 * ScopedTimeZone while it formats. Parsing takes its zone from the text and needs no such guard.
 * Out-of-range times format as empty text, and malformed dates parse to an empty optional.
 */
#include "platform/foundation/DateFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

// Sets TZ for the test and restores it after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid after the variable changes.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", tz, 1);
  }
  ~ScopedTimeZone() {
    // An unset TZ and an empty one can mean different zones, so a variable that was absent is
    // removed again, not set to "".
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> previous_;
};

TEST(DateFormat, LocalDateTimeInTheProcessTimeZone) {
  ScopedTimeZone utc("UTC");
  struct Case {
    double seconds;
    const char* expected;
  };
  // The -0.5 row shows that cutting goes downward: it becomes second -1, 23:59:59 of the day
  // before, where truncation toward zero would give midnight.
  const Case cases[] = {
      {0, "1970-01-01 00:00:00"},
      {1700000000.9, "2023-11-14 22:13:20"},  // fractions are cut, not rounded
      {-0.5, "1969-12-31 23:59:59"},
      {951782400, "2000-02-29 00:00:00"},
      {-62135596800.0, "0001-01-01 00:00:00"},
      {253402300799.0, "9999-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatLocalDateTime(c.seconds), c.expected);
  }
}

TEST(DateFormat, FollowsTheTimeZone) {
  {
    // POSIX TZ offsets count westward, so "JST-9" is nine hours ahead of UTC. The inner block
    // restores TZ before the next zone is set.
    ScopedTimeZone tokyo("JST-9");
    EXPECT_EQ(formatLocalDateTime(0), "1970-01-01 09:00:00");
  }
  ScopedTimeZone newYork("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(formatLocalDateTime(0), "1969-12-31 19:00:00");
  // The instant is midnight UTC on 1 July 2023. Daylight time is four hours behind, giving 20:00;
  // standard time would give 19:00.
  EXPECT_EQ(formatLocalDateTime(1688169600), "2023-06-30 20:00:00");  // daylight time
}

// The last two values lie one second outside years 1 to 9999, whose end points are accepted above.
TEST(DateFormat, UnrepresentableTimesGiveEmptyText) {
  ScopedTimeZone utc("UTC");
  EXPECT_EQ(formatLocalDateTime(NAN), "");
  EXPECT_EQ(formatLocalDateTime(INFINITY), "");
  EXPECT_EQ(formatLocalDateTime(-INFINITY), "");
  EXPECT_EQ(formatLocalDateTime(1e300), "");
  EXPECT_EQ(formatLocalDateTime(253402300800.0), "");
  EXPECT_EQ(formatLocalDateTime(-62135596801.0), "");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(Iso8601, ParsesReceiptDates) {
  struct Case {
    const char* text;
    double seconds;
  };
  // An offset is subtracted to reach UTC: 07:13:20 at +09:00 is 22:13:20 the day before. It may be
  // written with or without the colon.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2023-11-14T22:13:20Z", 1700000000},
      {"2023-11-15T07:13:20+09:00", 1700000000},
      {"2023-11-14T14:13:20-0800", 1700000000},
      {"2000-02-29T00:00:00Z", 951782400},
      {"1969-12-31T23:59:59Z", -1},
      {"0001-01-01T00:00:00Z", -62135596800.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseIso8601DateTime(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.seconds);
  }
}

TEST(Iso8601, RejectsWhatDoesNotMatch) {
  // 1900 is refused as a leap year although 2000 is accepted above, since a century year must
  // divide by 400. Second 60 is refused too, so leap seconds do not parse.
  const char* bad[] = {
      "",
      "2023-11-14T22:13:20",     // no zone
      "2023-11-14 22:13:20Z",    // no 'T'
      "2023-11-14T22:13Z",
      "2023-13-01T00:00:00Z",
      "2023-00-01T00:00:00Z",
      "2023-02-29T00:00:00Z",    // not a leap year
      "1900-02-29T00:00:00Z",
      "2023-04-31T00:00:00Z",
      "2023-11-14T24:00:00Z",
      "2023-11-14T22:60:00Z",
      "2023-11-14T22:13:60Z",
      "2023-11-14T22:13:20+9:00",
      "2023-11-14T22:13:20+09:0",
      "2023-11-14T22:13:20+09-00",
      "2023-11-14T22:13:20+25:00",
      "2023-11-14T22:13:20Zjunk",
      "2023-11-14T22:13:20.5Z",
      "20x3-11-14T22:13:20Z",
      "+023-11-14T22:13:20Z",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseIso8601DateTime(text).has_value());
  }
}

}  // namespace
}  // namespace platform
