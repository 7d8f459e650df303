// Conversion values end to end: an engine whose server config switches them
// on uploads, asks the measurement service (the loopback override of the
// measurement host) for the install's values, applies them through the
// store's ad network, and the "_skan" event that reports them reaches the
// service in a later upload, decoded with the project's message model.
#include <gtest/gtest.h>

#include <mutex>

#include "measurement/engine/tests/support/EngineHarness.h"
#include "platform/storekit/RecordingAdNetwork.h"

using namespace measurement;
using namespace measurement::test;

namespace {

std::optional<std::int64_t> int64Parameter(const VAZPBEvent& event, const std::string& name) {
  for (const auto& param : NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
    if (NANOGetString(param, EventParamField::kName) == name) return NANOGetInt64(param, EventParamField::kIntValue);
  }
  return std::nullopt;
}

TEST(ConversionValueEndToEnd, AnUploadLeadsToValuesFromTheServiceAppliedAndReportedInTheNextUpload) {
  EngineHarness engine;
  auto adNetwork = std::make_shared<platform::storekit::RecordingAdNetwork>(engine.main);
  engine.adNetwork = adNetwork;
  engine.config = serverConfig({{"measurement.skan.update_conversion_value_enabled", "1"}});

  std::mutex mutex;
  std::vector<platform::testing::RecordedRequest> fetches;
  std::int64_t answeredEventTime = 0;
  double lastUploadTime = 0;
  double fetchTime = 0;
  engine.setHandler([&](const platform::testing::RecordedRequest& request) {
    if (request.path != "/skan") {
      if (request.path == "/a") {
        std::lock_guard lock(mutex);
        lastUploadTime = engine.clock->now();
      }
      return engine.defaultAnswer(request);
    }
    const auto nowMillis = static_cast<std::int64_t>(engine.clock->now() * 1000);
    VAZPBSkAdNetworkConversionValueResponse response;
    NANOSetInt32(response, SkAdNetworkConversionValueResponseField::kStatus, 1);
    NANOSetString(response, SkAdNetworkConversionValueResponseField::kLabel, "model-7");
    NANOSetInt32(response, SkAdNetworkConversionValueResponseField::kFineValue, 42);
    NANOSetInt32(response, SkAdNetworkConversionValueResponseField::kCoarseValue, 2);
    NANOSetBool(response, SkAdNetworkConversionValueResponseField::kLockWindow, false);
    NANOSetInt64(response, SkAdNetworkConversionValueResponseField::kResultTimeMillis, nowMillis + 3'600'000);
    NANOSetInt64(response, SkAdNetworkConversionValueResponseField::kEvaluationEventTimeMillis, nowMillis);
    std::lock_guard lock(mutex);
    fetches.push_back(request);
    answeredEventTime = nowMillis;
    fetchTime = engine.clock->now();
    // The loopback server compresses it on the way when it can, since the
    // request accepts gzip.
    return EngineHarness::Answer{200, {{"Content-Type", "application/x-protobuf"}}, bytesOf(response), 0};
  });
  engine.start();
  EXPECT_EQ(adNetwork->registrationCount(), 1u);  // the first open registered the app
  engine.logEvent("level_up");

  auto fetchCount = [&] {
    std::lock_guard lock(mutex);
    return fetches.size();
  };
  double spent = 0;
  while (fetchCount() == 0 && spent < 4000) {
    engine.advance(1);
    spent += 1;
  }
  ASSERT_EQ(fetchCount(), 1u);
  engine.settleNetwork();

  // The fetch came inside the first postback window, 20 s after the upload
  // that left nothing to send.
  ASSERT_FALSE(engine.uploads().empty());
  EXPECT_EQ(fetchTime - lastUploadTime, 20.0);
  const platform::testing::RecordedRequest fetch = fetches.front();
  EXPECT_EQ(fetch.method, "POST");
  EXPECT_EQ(fetch.header("Accept-Encoding"), "gzip");
  auto request = VAZPBSkAdNetworkConversionValueRequest::initWithBuffer(std::string_view(fetch.body));
  ASSERT_TRUE(request);
  EXPECT_EQ(NANOGetInt64(*request, SkAdNetworkConversionValueRequestField::kLibraryVersion), VAZIdentity::dazErezuzirureLibraryVersion());
  EXPECT_EQ(NANOGetString(*request, SkAdNetworkConversionValueRequestField::kAppId), kBundleIdentifier);
  EXPECT_EQ(NANOGetString(*request, SkAdNetworkConversionValueRequestField::kAppInstanceId), engine.identity->appInstanceID());
  EXPECT_EQ(NANOGetString(*request, SkAdNetworkConversionValueRequestField::kSkanVersion), "4.0");
  EXPECT_EQ(NANOGetInt64(*request, SkAdNetworkConversionValueRequestField::kEvaluationEventTimeMillis), 0);
  EXPECT_EQ(NANOGetInt64(*request, SkAdNetworkConversionValueRequestField::kLastUploadedEventTimestampMillis), engine.persisted->lastUploadedEventTimestampMillis());
  EXPECT_NE(NANOGetInt64(*request, SkAdNetworkConversionValueRequestField::kLastUploadedEventTimestampMillis), 0);

  const auto updates = adNetwork->updates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].fineValue, 42);
  EXPECT_EQ(updates[0].coarseValue, platform::storekit::CoarseConversionValue::Medium);
  EXPECT_FALSE(updates[0].lockWindow);
  EXPECT_EQ(engine.persisted->SKANEvaluationEventTimeMillis(), answeredEventTime);

  // "_skan" travels with the next upload.
  std::optional<VAZPBEvent> skan;
  spent = 0;
  while (!skan && spent < 8000) {
    engine.advance(10, 10);
    spent += 10;
    for (const auto& bundle : engine.uploadedBundles()) {
      auto found = eventsNamed(bundle, "_skan");
      if (!found.empty()) skan = found.front();
    }
  }
  ASSERT_TRUE(skan);
  EXPECT_EQ(stringParameter(*skan, "_skanm"), "model-7");
  EXPECT_EQ(int64Parameter(*skan, "_skanf"), 42);
  EXPECT_EQ(int64Parameter(*skan, "_skanc"), 2);
  EXPECT_EQ(int64Parameter(*skan, "_skanl"), 0);
  EXPECT_EQ(int64Parameter(*skan, "_skane"), answeredEventTime);
}

}  // namespace
