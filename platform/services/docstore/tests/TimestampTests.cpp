// Dates split into a timestamp's seconds and nanoseconds, including dates a
// damaged or forged document holds: beyond what 64-bit seconds can count
// they give the zero timestamp, as non-finite ones do.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/services/docstore/VOVTimestamp.h"

namespace {

using services::VOVTimestamp;

TEST(Timestamp, DatesSplitIntoSecondsAndNanosecondsOrZeroWhenTheyCannot) {
  struct Case {
    const char* name;
    double seconds;
    VOVTimestamp expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"whole seconds", 1'700'000'000, VOVTimestamp(1'700'000'000, 0)},
      {"a fraction", 1'700'000'005.5, VOVTimestamp(1'700'000'005, 500'000'000)},
      {"a fraction rounding up to the next second", 2.9999999, VOVTimestamp(3, 0)},
      {"before 1970", -1.25, VOVTimestamp(-2, 750'000'000)},
      {"the epoch", 0, VOVTimestamp(0, 0)},
      {"the last double below 2^63", std::nextafter(9223372036854775808.0, 0.0),
       VOVTimestamp(9223372036854774784, 0)},
      {"-2^63", -9223372036854775808.0, VOVTimestamp(std::numeric_limits<std::int64_t>::min(), 0)},
      {"2^63", 9223372036854775808.0, VOVTimestamp()},
      {"below -2^63", -9.3e18, VOVTimestamp()},
      {"far beyond", 9.06708e+271, VOVTimestamp()},
      {"far before", -9.06708e+271, VOVTimestamp()},
      {"infinity", inf, VOVTimestamp()},
      {"minus infinity", -inf, VOVTimestamp()},
      {"not a number", std::nan(""), VOVTimestamp()},
  };
  for (const Case& c : cases) {
    const VOVTimestamp t = VOVTimestamp::timestampWithDate(platform::Date{c.seconds});
    EXPECT_EQ(t.seconds(), c.expected.seconds()) << c.name;
    EXPECT_EQ(t.nanoseconds(), c.expected.nanoseconds()) << c.name;
  }
}

}  // namespace
