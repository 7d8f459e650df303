// Faults of the upload and config machinery that once stopped uploads for
// good: config answers taken half-way, sends that never start, and bundles
// that could not be made.

#include <gtest/gtest.h>

#include <atomic>

#include "measurement/engine/tests/support/EngineHarness.h"
#include "platform/network/ScriptedHttpClient.h"

using namespace measurement;
using namespace measurement::test;

namespace {

platform::Data dataOf(const std::string& bytes) { return platform::Data(bytes.begin(), bytes.end()); }

// Adds one audience, with nothing but its id 42, to the given settings, so a single body tests
// both how settings are taken and how audiences are stored.
VAZPBMeasurementConfig configWithAudience(const std::vector<std::pair<std::string, std::string>>& settings) {
  VAZPBMeasurementConfig config = serverConfig(settings);
  VAZPBAudience audience;
  NANOSetInt32(audience, AudienceField::kAudienceId, 42);
  NANOSetArray(config, MeasurementConfigField::kAudiences, std::vector<VAZPBAudience>{audience});
  return config;
}

TEST(ConfigAnswerFaults, AnAnswerThatCannotBeTakenIsAFailedFetch) {
  struct Case {
    const char* what;
    std::string body;
    bool failAudiences;
    std::uint64_t streamBytes = 0;  // a body made while it is sent, in place of `body`
  } cases[] = {
      // Stopped once past the limit, never read whole.
      {"a gigabyte", "", false, 1024ull * 1024 * 1024},
      {"a body that never ends", "", false, platform::testing::ScriptedResponse::kEndless},
      {"a body that does not decode", std::string("\x0f\x0f\x0f\x0f", 4), false},
      {"the config of another app", bytesOf(serverConfig({{"measurement.upload.max_events_per_bundle", "2"}},
                                                         "1:999:ios:ffff")),
       false},
      {"audiences that cannot be stored",
       bytesOf(configWithAudience({{"measurement.upload.max_events_per_bundle", "2"}})), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own engine, so a tag, a failure time or a setting found below can come
    // only from this case's answers.
    EngineHarness engine;
    std::atomic<int> fetches{0};
    const std::string good = bytesOf(serverConfig({{"measurement.upload.max_events_per_bundle", "3"}}));
    engine.setHandler([&](const platform::testing::RecordedRequest& request) {
      // Only a GET counts as a config fetch. Anything else is an upload and is accepted at once,
      // so it never uses up the bad answer.
      if (request.method != "GET") return EngineHarness::Answer{204, {}, "", 0};
      // The post-increment gives the bad answer to the first fetch alone. Later fetches get a
      // limit of 3, which differs from the 2 in the decodable bad bodies and from the 1000 in
      // force without a config, so the value read later tells which answer was applied.
      if (fetches++ == 0) {
        // The bad answer has status 200 and carries both validators. An engine that stored them
        // before it had taken the whole body would be caught by the checks below.
        EngineHarness::Answer bad{200, {{"ETag", "\"bad\""}, {"Last-Modified", "Mon, 14 Dec 2026 00:00:00 GMT"}},
                                  c.body, 0};
        bad.streamBytes = c.streamBytes;
        return bad;
      }
      return EngineHarness::Answer{200, {{"ETag", "\"good\""}}, good, 0};
    });
    engine.start();
    std::atomic<int> audiencesAsked{0};
    // The handler's return value says whether the audiences were stored. With failAudiences set,
    // the first call sees 0 and returns false; a later call sees at least 1 and returns true.
    engine.centre()->setAudienceConfigHandler([&](const std::vector<VAZPBAudience>&, const VAZAudienceLimits&) {
      // Only the first (bad) answer's audiences fail.
      return audiencesAsked++ > 0 || !c.failAudiences;
    });
    engine.logEvent("level_up");
    ASSERT_TRUE(engine.advanceUntilRequests(1, 120));
    engine.settleNetwork();

    // Nothing of the answer was kept: no validators, no config time, no
    // settings, no stored config; the attempt counts as failed.
    auto centre = engine.centre();
    EXPECT_EQ(engine.persisted->configServerETag(), std::nullopt);
    EXPECT_EQ(engine.persisted->configServerLastModifiedString(), std::nullopt);
    EXPECT_TRUE(centre->remoteConfigInstance()->isExpired());
    // The default of 1000 must still hold. In the last two cases the body decodes and holds 2, so
    // reading 2 here would mean that settings were applied before the answer was accepted as a
    // whole.
    EXPECT_EQ(centre->remoteConfigInstance()->uploadMaxEventsPerBundle(), 1000);
    platform::Error error;
    EXPECT_FALSE(centre->database()->queryMeasurementConfigWithError(&error));
    EXPECT_NE(engine.persisted->lastFailedUploadTimestamp(), 0);
    // Only the last case gets as far as offering its audiences. The others must be turned down
    // earlier, so their count stays 0.
    EXPECT_EQ(audiencesAsked.load(), c.failAudiences ? 1 : 0);
    EXPECT_EQ(engine.server.requestCount(), 1u);  // no upload on a failed fetch

    // The next fetch asks for the whole config again and gets it.
    ASSERT_TRUE(engine.advanceUntilRequests(3, 4000, 5));
    engine.settleNetwork();
    auto requests = engine.requests();
    // The three requests are the failed fetch at index 0, the repeated fetch at 1 and the upload
    // at 2. The upload has to wait for the fetch that succeeds.
    ASSERT_TRUE(requests[1].isConfigFetch());
    // A validator left over from the bad answer would let a server reply 304 with no body, and the
    // engine would go on without a config it never took.
    EXPECT_EQ(requests[1].raw.header("If-None-Match"), "");
    EXPECT_EQ(requests[1].raw.header("If-Modified-Since"), "");
    EXPECT_TRUE(requests[2].isUpload());
    EXPECT_EQ(engine.persisted->configServerETag(), "\"good\"");
    EXPECT_EQ(centre->remoteConfigInstance()->uploadMaxEventsPerBundle(), 3);
    EXPECT_FALSE(centre->remoteConfigInstance()->isExpired());
  }
}

// The opposite of the failing cases: one answer is taken whole, so its audiences, tag and settings
// must all arrive. Without this test, an engine that never kept validators would pass the one
// above.
TEST(ConfigAnswerFaults, TheValidatorsOfAGoodAnswerAreKept) {
  EngineHarness engine;
  engine.config = configWithAudience({{"measurement.upload.max_events_per_bundle", "2"}});
  engine.start();
  std::vector<VAZPBAudience> stored;
  engine.centre()->setAudienceConfigHandler([&](const std::vector<VAZPBAudience>& audiences, const VAZAudienceLimits&) {
    stored = audiences;
    return true;
  });
  engine.logEvent("level_up");
  ASSERT_TRUE(engine.advanceUntilRequests(2, 120));
  engine.settleNetwork();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(NANOGetInt32(stored[0], AudienceField::kAudienceId), 42);
  EXPECT_EQ(engine.persisted->configServerETag(), "\"v1\"");
  EXPECT_EQ(engine.centre()->remoteConfigInstance()->uploadMaxEventsPerBundle(), 2);
  // The settings keep the config without its audiences.
  platform::Error error;
  auto kept = engine.centre()->database()->queryMeasurementConfigWithError(&error);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(NANOGetArray<VAZPBAudience>(*kept, MeasurementConfigField::kAudiences)->empty());
}

// Refuses to start requests of one method while told to; everything else
// goes to the script.
class RefusingClient : public platform::network::HttpClient {
 public:
  // A refused send returns an empty string, never calls the completion and leaves no record in the
  // script. The caller can learn of the failure from the return value alone, and script.requests()
  // lists only requests that started.
  std::string send(platform::network::HttpRequest request, std::shared_ptr<platform::dispatch::Executor> queue,
                   platform::network::HttpCompletion completion) override {
    // An empty refusedMethod matches every request; otherwise only the named method is refused.
    // Clearing `refuse` is enough to let everything through again, whatever method is still set.
    if (refuse.load() && (refusedMethod.empty() || request.method == refusedMethod)) {
      ++refused;
      return {};
    }
    return script.send(std::move(request), std::move(queue), std::move(completion));
  }
  std::size_t inFlightCount() const override { return script.inFlightCount(); }

  platform::network::ScriptedHttpClient script;
  std::atomic<bool> refuse{false};
  std::string refusedMethod;
  std::atomic<int> refused{0};
};

// A service that answers the config and then takes uploads, behind a client
// that refuses to start requests of `method` ("" refuses all); the engine
// has stored an event and reached its first attempt.
struct RefusedStart {
  explicit RefusedStart(const std::string& method) : client(std::make_shared<RefusingClient>()) {
    // The config answer is queued once and the 204 covers whatever follows. A refused fetch does
    // not reach the script, so the queued config is still there for the retry.
    client->script.enqueue({200, {}, dataOf(bytesOf(serverConfig({}))), std::nullopt, 0});
    client->script.setDefault({204, {}, {}, std::nullopt, 0});
    // Both settings are made before the engine exists. refusedMethod is a plain string, so it must
    // not be changed while a send could be reading it.
    client->refuse = true;
    client->refusedMethod = method;
    engine = std::make_unique<EngineHarness>(client);
    engine->start();
    engine->logEvent("level_up");
    // An upload is due 15 seconds after the latest event, so 30 seconds are enough to reach the
    // first attempt.
    engine->advance(30);
  }
  // The client is declared before the engine, so the engine is destroyed first, while the client
  // it was given is still held here.
  std::shared_ptr<RefusingClient> client;
  std::unique_ptr<EngineHarness> engine;
};

TEST(SendFaults, AConfigFetchThatCannotStartIsAFailedAttempt) {
  RefusedStart refused("");
  auto& client = refused.client;
  auto& engine = *refused.engine;
  auto centre = engine.centre();
  ASSERT_GE(client->refused.load(), 1);
  // No completion will ever arrive for a send that did not start. A pending mark left set would
  // therefore block every later attempt, so the failed start itself has to clear it.
  EXPECT_FALSE(centre->isNetworkRequestPending());
  EXPECT_TRUE(centre->isNetworkReadyForRequest());
  EXPECT_NE(engine.persisted->lastFailedUploadTimestamp(), 0);

  // Once requests start again, the retry schedule brings the fetch and the upload.
  client->refuse = false;
  // The first retry comes 1800 seconds after the time the upload was first due and the second 5400
  // after it, so 2000 seconds take in the first one only.
  engine.advance(2000, 5);
  engine.settleNetwork();
  auto requests = client->script.requests();
  ASSERT_GE(requests.size(), 2u);
  // Refused sends are not recorded, so the first entry is the fetch made by the retry, followed by
  // the upload it allowed.
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].method, "POST");
  platform::Error error;
  // Events first become queued bundles, and these are removed once their upload is accepted. Both
  // tables must be empty to show that nothing got stuck on the way.
  EXPECT_TRUE(*centre->database()->isQueuedBundleTableEmpty(&error));
  EXPECT_TRUE(*centre->database()->isRawEventsTableEmpty(&error));
}

// The config fetch gets through here and only the POST is refused, so bundles are already made and
// queued when the send fails. They must survive it and be free for the next attempt.
TEST(SendFaults, AnUploadThatCannotStartIsAFailedAttempt) {
  RefusedStart refused("POST");
  auto& client = refused.client;
  auto& engine = *refused.engine;
  auto centre = engine.centre();
  ASSERT_GE(client->refused.load(), 1);
  EXPECT_FALSE(centre->isNetworkRequestPending());
  // The ids of the refused upload have to be released by the failure path too, as no completion
  // comes to do it.
  EXPECT_TRUE(centre->uploadingBundleIDs().empty());
  EXPECT_NE(engine.persisted->lastFailedUploadTimestamp(), 0);
  platform::Error error;
  auto queued = centre->database()->queryBundlesWithCountLimit(100, 1 << 20, &error);
  ASSERT_TRUE(queued);
  ASSERT_FALSE(queued->empty());
  for (const auto& row : *queued) EXPECT_EQ(NANOGetInt32(row.bundle, MeasurementBundleField::kUploadRetryCount), 1);  // counted as an attempt

  client->refuse = false;
  engine.advance(2000, 5);
  engine.settleNetwork();
  std::vector<platform::network::HttpRequest> posts;
  for (auto& request : client->script.requests()) {
    if (request.method == "POST") posts.push_back(request);
  }
  ASSERT_EQ(posts.size(), 1u);
  auto batch = VAZPBMeasurementBatch::initWithBuffer(posts[0].body);
  ASSERT_TRUE(batch);
  // A missing array becomes an empty one, so the assertion below reports it instead of an empty
  // optional being read.
  const auto sent = NANOGetArray<VAZPBMeasurementBundle>(*batch, MeasurementBatchField::kBundles).value_or(std::vector<VAZPBMeasurementBundle>{});
  ASSERT_FALSE(sent.empty());
  // The body carries the 1 counted for the refused send. The send that finally starts does not add
  // itself to the count it carries.
  for (const auto& bundle : sent) EXPECT_EQ(NANOGetInt32(bundle, MeasurementBundleField::kUploadRetryCount), 1);
  EXPECT_TRUE(*centre->database()->isQueuedBundleTableEmpty(&error));
}

// A limit of zero must still let one item through each time, or events would stay in the tables
// for good. So each bundle holds one event and each upload one bundle.
TEST(BundlingFaults, ABatchSizeOfZeroStillMovesEveryEvent) {
  EngineHarness engine;
  engine.config = serverConfig({{"measurement.upload.max_batch_size", "0"}});
  engine.start();
  for (int i = 0; i < 4; ++i) engine.logEvent("level_up", {{"level", platform::Value(i)}});
  engine.advance(3 * 3600, 10);
  engine.settleNetwork();
  std::size_t levelUps = 0;
  for (const auto& bundle : engine.uploadedBundles()) {
    EXPECT_EQ(eventNames(bundle).size(), 1u);
    // Events the engine logs itself get bundles too, so only level_up is summed. Four bundles with
    // one each give 4; a smaller sum means a lost event, a larger one an event sent twice.
    levelUps += eventsNamed(bundle, "level_up").size();
  }
  EXPECT_EQ(levelUps, 4u);
  for (const auto& upload : engine.uploads()) EXPECT_EQ(upload.bundles().size(), 1u);
  platform::Error error;
  EXPECT_TRUE(*engine.centre()->database()->isRawEventsTableEmpty(&error));
  EXPECT_TRUE(*engine.centre()->database()->isQueuedBundleTableEmpty(&error));
}

}  // namespace
