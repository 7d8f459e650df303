/*
 * Drives a recording ad network through conversion-value updates and compares what it logged with
 * what it answered. Completions go to a manual executor, so the test decides when they run; the
 * log and the answers are then matched by index. The second test covers the process-wide instance
 * and its temporary replacement through a scoped environment.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/storekit/RecordingAdNetwork.h"
#include "platform/testing/ScopedEnvironment.h"

namespace platform::storekit {
namespace {

TEST(RecordingAdNetworkTest, RecordsEveryCallAndCompletesOnItsQueueWithTheOutcome) {
  auto queue = std::make_shared<dispatch::ManualExecutor>();
  auto network = std::make_shared<RecordingAdNetwork>(queue);
  network->registerAppForAdNetworkAttribution();
  EXPECT_EQ(network->registrationCount(), 1u);

  // Scripted before the loop, so the first call uses it up although its value 12 is acceptable;
  // the next call must succeed again.
  network->failNextUpdate(Error{kAdNetworkErrorDomain, AdNetworkErrorUnknown, "unknown", {}});
  struct Call {
    std::int64_t fine;
    CoarseConversionValue coarse;
    bool lock;
    std::optional<std::int64_t> expectedCode;
  };
  // 0 and 63 are accepted while -1 and 64 are refused, so both sides of each bound are tried.
  const Call calls[] = {
      {12, CoarseConversionValue::High, true, AdNetworkErrorUnknown},  // the scripted failure
      {63, CoarseConversionValue::Medium, false, std::nullopt},
      {0, CoarseConversionValue::Low, false, std::nullopt},
      {64, CoarseConversionValue::Low, false, AdNetworkErrorInvalidConversionValue},
      {-1, CoarseConversionValue::Low, false, AdNetworkErrorInvalidConversionValue},
  };
  std::vector<std::optional<Error>> answers;
  for (const Call& call : calls) {
    network->updatePostbackConversionValue(call.fine, call.coarse, call.lock,
                                           [&answers](std::optional<Error> error) { answers.push_back(error); });
  }
  EXPECT_TRUE(answers.empty());  // completions wait for their queue
  queue->runUntilIdle();
  ASSERT_EQ(answers.size(), std::size(calls));
  const auto updates = network->updates();
  // Failed and refused calls are logged as well: five calls give five updates.
  ASSERT_EQ(updates.size(), std::size(calls));
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(updates[i].fineValue, calls[i].fine) << i;
    EXPECT_EQ(updates[i].coarseValue, calls[i].coarse) << i;
    EXPECT_EQ(updates[i].lockWindow, calls[i].lock) << i;
    // Presence is compared first, because the block below is skipped when either side has no error
    // and would let such a mismatch pass.
    EXPECT_EQ(answers[i].has_value(), calls[i].expectedCode.has_value()) << i;
    if (answers[i] && calls[i].expectedCode) {
      EXPECT_EQ(answers[i]->domain, kAdNetworkErrorDomain) << i;
      EXPECT_EQ(answers[i]->code, *calls[i].expectedCode) << i;
      EXPECT_EQ(updates[i].error->code, *calls[i].expectedCode) << i;
    }
  }
}

TEST(RecordingAdNetworkTest, TheProcessDefaultRecordsUntilReplaced) {
  auto original = AdNetwork::shared();
  ASSERT_TRUE(original);
  EXPECT_TRUE(std::dynamic_pointer_cast<RecordingAdNetwork>(original));
  EXPECT_EQ(AdNetwork::shared(), original);
  auto replacement = std::make_shared<RecordingAdNetwork>();
  {
    // The replacement lasts as long as env does; the closing brace brings the original back.
    platform::testing::ScopedEnvironment env;
    env.setAdNetwork(replacement);
    EXPECT_EQ(AdNetwork::shared(), replacement);
  }
  EXPECT_EQ(AdNetwork::shared(), original);
}

}  // namespace
}  // namespace platform::storekit
