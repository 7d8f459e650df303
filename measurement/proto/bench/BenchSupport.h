#pragma once
// The benchmark batch: 100 bundles of 50 events with 8 parameters each, built
// with the runtime once and shared by the three implementations as bytes.

#include <cstdint>
#include <vector>

namespace protobench {

const std::vector<std::uint8_t>& batchBytes();

}  // namespace protobench
