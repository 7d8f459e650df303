#include <gtest/gtest.h>

#include "platform/network/ReachabilityMonitor.h"

namespace net = platform::network;

namespace {

TEST(ModemTechnology, MostAdvancedTechnologyWins) {
  struct Row {
    std::uint32_t bits;
    std::optional<std::string> technology;
  } rows[] = {
      {0, std::nullopt},
      {1u << 0, std::nullopt},  // an analogue line only
      {1u << 1, net::CTRadioAccessTechnologyGPRS},
      {(1u << 3) | (1u << 4), net::CTRadioAccessTechnologyEdge},
      {1u << 5, net::CTRadioAccessTechnologyWCDMA},
      {(1u << 5) | (1u << 8), net::CTRadioAccessTechnologyHSDPA},
      {1u << 7, net::CTRadioAccessTechnologyHSUPA},
      {1u << 10, net::CTRadioAccessTechnologyCDMA1x},
      {(1u << 10) | (1u << 12), net::CTRadioAccessTechnologyCDMAEVDORevA},
      {(1u << 5) | (1u << 14), net::CTRadioAccessTechnologyLTE},
      {1u << 17, net::CTRadioAccessTechnologyLTE},
      {(1u << 14) | (1u << 15), net::CTRadioAccessTechnologyNR},
  };
  for (const auto& row : rows)
    EXPECT_EQ(net::radioAccessTechnologyForModemBits(row.bits), row.technology) << std::hex << row.bits;
}

TEST(SystemReachability, ReadsTheRouteAndStartsAndStopsWithoutABus) {
  auto monitor = net::makeReachabilityMonitor();
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->flags().has_value());
  EXPECT_TRUE(monitor->startNotifier([] {}));
  monitor->stopNotifier();
}

}  // namespace
