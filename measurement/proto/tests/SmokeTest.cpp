/*
 * Checks that a default-built event links and has message info.
 */
#include <gtest/gtest.h>
#include "measurement/proto/VAZPBMessages.h"
TEST(Smoke, Builds) { VAZPBEvent e; EXPECT_TRUE(e.messageInfo()); }
