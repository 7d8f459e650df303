#pragma once
// The benchmark batch: 100 bundles of 50 events with 8 parameters each, built
// with the runtime once and shared by the three implementations as bytes.

#include <cstdint>
#include <vector>

namespace protobench {

// Every case runs this long before it is measured: the first passes over
// the batch pay for page faults and a cold allocator; without a warm-up the
// encode ratios swung by a factor of ten from one run to the next.
inline constexpr double kWarmUpSeconds = 0.5;

const std::vector<std::uint8_t>& batchBytes();

}  // namespace protobench
