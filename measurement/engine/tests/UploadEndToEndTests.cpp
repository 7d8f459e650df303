// The engine from logEvent to the measurement service, in a temporary
// sandbox on a fake clock, against a loopback server.

#include <gtest/gtest.h>

#include <algorithm>

#include "measurement/engine/tests/support/EngineHarness.h"

using namespace measurement;
using namespace measurement::test;

namespace {

TEST(UploadEndToEnd, FirstLaunchFetchesTheConfigThenUploadsTheBundle) {
  EngineHarness engine;
  engine.config = serverConfig({});
  engine.start();
  engine.postLifecycle(VAZApplicationDidBecomeActiveNotification());
  engine.logEvent("level_up", {{"level", platform::Value(7)}});

  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  auto requests = engine.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(requests[0].isConfigFetch()) << requests[0].raw.method << " " << requests[0].raw.path;
  EXPECT_EQ(requests[0].raw.path, std::string("/config/app/") + kEngineAppID);
  EXPECT_NE(requests[0].raw.query.find("platform=ios"), std::string::npos);
  EXPECT_NE(requests[0].raw.query.find("runtime_version=0"), std::string::npos);
  EXPECT_EQ(requests[0].raw.header("If-None-Match"), "");
  ASSERT_TRUE(requests[1].isUpload()) << requests[1].raw.method << " " << requests[1].raw.path;
  EXPECT_EQ(requests[1].raw.header("Content-Type"), "application/x-protobuf");
  ASSERT_TRUE(requests[1].batch) << "the upload body is not a batch message";

  auto bundles = engine.uploadedBundles();
  ASSERT_FALSE(bundles.empty());
  std::vector<std::string> names;
  for (const auto& bundle : bundles) {
    for (auto& name : eventNames(bundle)) names.push_back(name);
  }
  for (const char* expected : {"_f", "_s", "_e", "level_up"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  const VAZPBMeasurementBundle& first = bundles.front();
  EXPECT_EQ(NANOGetInt32(first, 0), 1);
  EXPECT_EQ(NANOGetString(first, 14), kBundleIdentifier);
  EXPECT_EQ(NANOGetString(first, 26), kEngineAppID);
  EXPECT_EQ(NANOGetInt32(first, 24), 1);  // the first bundle's index
  EXPECT_FALSE(NANOHasField(first, 6));   // no previous bundle
  EXPECT_FALSE(NANOHasField(first, 7));
  EXPECT_GT(NANOGetInt64(first, 4), 0);
  EXPECT_GE(NANOGetInt64(first, 5), NANOGetInt64(first, 4));
  EXPECT_GE(NANOGetInt64(first, 3), NANOGetInt64(first, 5));  // uploaded after its last event
  EXPECT_TRUE(NANOHasField(first, 22));  // app instance id
  EXPECT_EQ(NANOGetString(first, 22)->size(), 32u);
  EXPECT_TRUE(NANOHasField(first, 40));  // consent signals
  EXPECT_TRUE(userAttribute(first, "_fot").has_value());
  // Uploaded bundles leave the queue.
  platform::Error error;
  EXPECT_TRUE(*engine.centre()->database()->isQueuedBundleTableEmpty(&error));
}

}  // namespace
