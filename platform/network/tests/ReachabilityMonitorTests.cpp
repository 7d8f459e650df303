/*
 * Checks how the kind of mobile link is worked out, from modem bit masks and from a directory tree
 * shaped like sysfs. Both are table-driven, and the tree is written into a temporary folder, so
 * those results do not depend on the machine's hardware. The last test uses the real monitor of
 * the running system and therefore asserts only that it answers and starts.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/network/ReachabilityMonitor.h"
#include "platform/testing/TempSandbox.h"

namespace net = platform::network;

namespace {

// Several bits may be set at once, and the best technology among them is reported. Bits 5 and 8
// together give HSDPA, not WCDMA. Bit 17 gives LTE while bit 15 beside bit 14 gives NR, so a
// higher bit is not always a newer technology.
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

// The result has three states: nullopt when no link counts as up, true when only modems are up,
// false once another kind is up as well. Loopback does not count, as the first row shows.
TEST(SysfsLinks, ModemsOnlyMakeACellularLink) {
  struct Link {
    const char* name;
    const char* operstate;
    const char* uevent;
  };
  struct Row {
    const char* name;
    std::vector<Link> links;
    std::optional<bool> cellular;
  } rows[] = {
      {"nothing up", {{"lo", "unknown", ""}, {"eth0", "down", "INTERFACE=eth0\n"}}, std::nullopt},
      {"wired", {{"lo", "unknown", ""}, {"eth0", "up", "INTERFACE=eth0\n"}}, false},
      {"modem by name", {{"wwan0", "up", "INTERFACE=wwan0\n"}}, true},
      {"modem by type", {{"usb0", "up", "DEVTYPE=wwan\nINTERFACE=usb0\n"}}, true},
      {"modem and Wi-Fi", {{"wwan0", "up", ""}, {"wlan0", "up", "DEVTYPE=wlan\n"}}, false},
      {"modem down, Wi-Fi up", {{"wwan0", "down", ""}, {"wlan0", "up", "DEVTYPE=wlan\n"}}, false},
  };
  platform::testing::TempSandbox scratch;
  for (const auto& row : rows) {
    // Each row gets its own root, so links written for one row cannot leak into the next.
    const auto root = scratch.path() / row.name;
    for (const auto& link : row.links) {
      std::filesystem::create_directories(root / link.name);
      std::ofstream(root / link.name / "operstate") << link.operstate << "\n";
      std::ofstream(root / link.name / "uevent") << link.uevent;
    }
    EXPECT_EQ(net::cellularLinkFromSysfs(root), row.cellular) << row.name;
  }
  // A missing directory reads like a machine without links and is not a failure.
  EXPECT_EQ(net::cellularLinkFromSysfs(scratch.path() / "missing"), std::nullopt);
}

TEST(SystemReachability, ReadsTheRouteAndStartsAndStopsWithoutABus) {
  auto monitor = net::makeReachabilityMonitor();
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->flags().has_value());
  EXPECT_TRUE(monitor->startNotifier([] {}));
  monitor->stopNotifier();
}

}  // namespace
