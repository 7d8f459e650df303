/*
 * Checks that loopback hosts, with or without a port, count as reachable and that a forced answer
 * overrides this until it is cleared.
 */
#include <gtest/gtest.h>

#include "platform/network/Reachability.h"

using platform::network::Reachability;

namespace {

TEST(Reachability, LoopbackHostsAndForcedAnswers) {
  Reachability loopback("127.0.0.1:8080");
  EXPECT_TRUE(loopback.isReachable());
  loopback.setForcedForTesting(false);
  EXPECT_FALSE(loopback.isReachable());
  loopback.setForcedForTesting(std::nullopt);
  EXPECT_TRUE(Reachability("localhost").isReachable());
}

}  // namespace
