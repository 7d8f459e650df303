/*
 * Tests the experiment code from the fetch schedule to the flags that the settings read. A fetched
 * snapshot is first held as pending, and its flags come into force only when a client activates
 * it; the database keeps the same states in separate tables. The fixture's objects share one
 * manual queue and its clock, so a test decides when queued work runs and how much time has
 * passed. Some tests hand snapshots straight to the manager, while others fetch them over HTTP
 * from a loopback server and must wait in real time for the answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "measurement/storage/VULNetwork.h"
#include "measurement/storage/VULUtilities.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/experiments/VAZEDatabase.h"
#include "measurement/storage/experiments/VAZEManager.h"
#include "measurement/storage/experiments/VAZETaskManager.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/network/CurlHttpClient.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Error;
using platform::Value;

namespace {

constexpr const char* kSDK = "daz_erezuzirure";

// Dereferences the result unchecked, so the name and value must be ones that VAZEFlagWithName
// accepts.
VAZPBFlag flag(const std::string& name, long long value) { return *VAZEFlagWithName(name, Value(value)); }

// Each pair is an experiment ID and a flag. ID 0 marks a launched flag, which belongs to no
// experiment; the tests below rely on that. An ID or a flag name may appear more than once.
VAZPBSnapshot snapshotProto(const std::string& sdk, const std::vector<std::pair<std::int32_t, VAZPBFlag>>& flags) {
  VAZESnapshot snapshot(sdk, 0);
  for (const auto& [id, f] : flags) snapshot.addFlags({f}, id);
  return snapshot.proto();
}

// The server bodies are gzip data around the encoded message, the form in which the task manager
// expects a 200 answer.
std::string gzipOf(const VAZPBExperimentResponse& response) {
  auto zipped = gul_dataByGzippingData(*response.protoBuffer());
  return std::string(zipped->begin(), zipped->end());
}

class Experiments : public ::testing::Test {
 protected:
  // The dependencies must be filled in before create, and the manager needs the finished task
  // manager. The clock comes from the queue, so advancing the queue also moves the time that the
  // schedule sees.
  Experiments() {
    VAZETaskManager::Dependencies deps;
    deps.queue = queue;
    deps.clock = queue->clock();
    deps.httpClient = http;
    deps.persistedStorage = storage;
    deps.databasePath = temp.path() / VAZEDatabaseFileName;
    deps.monitor = rec.monitor;
    deps.appFacts = [] { return VAZEExperimentRequestBuilder::AppFacts{"en-us", "com.example.app", false}; };
    deps.diversionKey = [] { return std::string("ABCDE"); };
    taskManager = VAZETaskManager::create(deps);
    manager = VAZEManager::initWithTaskManager(taskManager, queue->clock(), rec.monitor);
  }
  // The variable belongs to the whole process. Clearing it here also covers tests that a failed
  // ASSERT ends early, so no later test talks to a server that is gone.
  ~Experiments() override { unsetenv(kVAZMeasurementHostEnvironmentVariable); }

  double now() const { return queue->clock()->now(); }
  double stored(const char* key) const { return storage->doubleForKey(key); }
  // Runs the queue until the network answer has been handled (real I/O).
  bool pumpUntil(const std::function<bool()>& done) {
    // Gives up after 500 rounds of 10 ms, about five seconds. The sleep lets the network deliver,
    // and the handling of the answer then needs another run of the queue.
    for (int i = 0; i < 500 && !done(); ++i) {
      queue->runUntilIdle();
      if (done()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  platform::testing::TempSandbox temp;
  test::LocatorMonitor rec;
  // Declared before the two managers, so it is ready for the constructor body and is released by
  // the fixture after them.
  std::shared_ptr<platform::dispatch::ManualExecutor> queue = std::make_shared<platform::dispatch::ManualExecutor>();
  std::shared_ptr<platform::network::HttpClient> http = std::make_shared<platform::network::CurlHttpClient>();
  std::shared_ptr<test::MemoryConfigStore> storage = std::make_shared<test::MemoryConfigStore>();
  std::shared_ptr<VAZETaskManager> taskManager;
  std::shared_ptr<VAZEManager> manager;
};

TEST_F(Experiments, FetchScheduleAndRetries) {
  const double start = now();
  // First start ever: ten seconds after start.
  EXPECT_EQ(taskManager->fetchTimeFromLastSuccessfulTimestamp(0, 0), start + 10);
  struct Case {
    const char* what;
    double success, failure, expected;
  };
  // A success is followed by the next fetch 14400 seconds later, so t is start + 7200. The retry
  // rows then wait 1800, 3600, 7200, 14400, 28800 and 57600 seconds, each twice the one before and
  // 113400 in all. A failure at t + 113400 has used up the retries, and 0 means that no fetch is
  // planned. In the last row a success 7200 seconds ahead is mirrored to 7200 seconds ago, which
  // is s again.
  const double s = start - 7200;  // a success two hours ago
  const double t = s + 14400;
  const Case cases[] = {
      {"success, no failure", s, 0, t},
      {"first retry", s, t, t + 1800},
      {"second", s, t + 1800, t + 5400},
      {"third", s, t + 5400, t + 12600},
      {"fourth", s, t + 12600, t + 27000},
      {"fifth", s, t + 27000, t + 55800},
      {"sixth", s, t + 55800, t + 113400},
      {"exhausted", s, t + 113400, 0},
      {"no success ever: from creation", 0, start, start + 1800},
      {"a success in the future counts as in the past", start + 7200, 0, s + 14400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(taskManager->fetchTimeFromLastSuccessfulTimestamp(c.success, c.failure), c.expected) << c.what;
  }
  // A new process whose last success is two hours old waits for it.
  VAZETaskManager::Dependencies deps;
  // Working out a time needs only the clock, the queue and the store, so the HTTP client and
  // database path are left unset.
  deps.clock = queue->clock();
  deps.queue = queue;
  deps.persistedStorage = storage;
  auto fresh = VAZETaskManager::create(deps);
  EXPECT_EQ(fresh->fetchTimeFromLastSuccessfulTimestamp(s, 0), t);
}

TEST_F(Experiments, OverloadBacksOffTwelveHoursAndExhaustionStops) {
  // (Answers arrive when no fetch is pending: the one that ran is done.)
  for (int status : {429, 503}) {
    // Cleared on each round, so that 429 and 503 must each write the timestamp themselves.
    storage->removeObjectForKey(VAZExperimentFetchBackoffTimestamp);
    taskManager->handleFetchingExperimentsResponse(status, std::nullopt, std::nullopt);
    EXPECT_EQ(stored(VAZExperimentFetchFailureTimestamp), now());
    EXPECT_EQ(stored(VAZExperimentFetchBackoffTimestamp), now());
    // 43200 seconds are twelve hours. The backoff is a lower bound, so a later time is also
    // accepted.
    EXPECT_GE(*taskManager->scheduledFetchTimestamp(), now() + 43200) << status;
  }
  // Failures past the sixth retry stop the schedule.
  storage->removeObjectForKey(VAZExperimentFetchBackoffTimestamp);
  // Builds the exhausted case of the schedule test: the regular fetch was due at now - 113400, and
  // the failure at now lies exactly 113400 seconds after it.
  storage->setObject(Value(now() - 14400 - 113400), VAZExperimentFetchSuccessTimestamp);
  storage->setObject(Value(now()), VAZExperimentFetchFailureTimestamp);
  taskManager->scheduleFetchingExperimentsOnWorkerQueue();
  // The success time goes, so the next process counts from its own start.
  EXPECT_FALSE(storage->objectForKey(VAZExperimentFetchSuccessTimestamp));
}

TEST_F(Experiments, FlagsInTheirLookupOrderAndActivation) {
  auto client = manager->registerSDKProperty({kSDK, 101700, "1:1:ios:a", "", {}, nullptr},
                                             {{"a", Value(0)}, {"b", Value(0)}, {"c", Value(0)}});
  ASSERT_TRUE(client);
  EXPECT_EQ(client->valueForFlag("a"), Value(0));  // the registered default, not "no value"
  EXPECT_FALSE(client->valueForFlag("unknown"));
  Error error;
  // False with an error code of 0 means there was nothing to do, so a caller must look at the code
  // to tell this from a failure.
  EXPECT_FALSE(client->activateLatestSnapshot(&error));  // nothing pending
  EXPECT_EQ(error.code, 0);

  // Flag "b" comes twice, as a launched flag with 1 and in experiment 7 with 2, to show which one
  // wins. "c" is absent and must keep its default.
  auto fetched = VAZESnapshot::initWithProtobuf(
      snapshotProto(kSDK, {{0, flag("a", 1)}, {0, flag("b", 1)}, {7, flag("b", 2)}, {3, flag("x", 5)}}), now());
  manager->taskManagerDidFinishFetching({*fetched}, {});
  ASSERT_TRUE(manager->pendingSnapshot(kSDK));
  EXPECT_EQ(client->valueForFlag("b"), Value(0));  // pending flags are not in force
  ASSERT_TRUE(client->activateLatestSnapshot(&error));
  EXPECT_FALSE(manager->pendingSnapshot(kSDK));
  EXPECT_EQ(client->valueForFlag("b"), Value(2));  // activated wins over launched
  EXPECT_EQ(client->valueForFlag("a"), Value(1));  // launched wins over the default
  EXPECT_EQ(client->valueForFlag("c"), Value(0));
  // The IDs come out in ascending order although 7 was added first, and the 0 of the launched
  // flags is not among them.
  EXPECT_EQ(manager->experimentIDs(), (std::vector<std::int64_t>{3, 7}));
  EXPECT_EQ(manager->activatedSnapshotStatusOfSDKName(kSDK), 0);
  // One second more than the three days (259200 seconds) after which a snapshot is stale.
  queue->clock()->advance(259201);
  EXPECT_TRUE(client->hasStaleSnapshot());

  // Only launched flags: an empty activated snapshot, flags from the launched one.
  manager->taskManagerDidFinishFetching(
      {*VAZESnapshot::initWithProtobuf(snapshotProto(kSDK, {{0, flag("c", 9)}}), now())}, {});
  ASSERT_TRUE(client->activateLatestSnapshot(&error));
  EXPECT_TRUE(manager->activatedSnapshot(kSDK)->experimentsByExperimentID().empty());
  EXPECT_EQ(client->valueForFlag("c"), Value(9));
  // A new activation replaces the old flags as a whole. "b" was 2 and is not in the new snapshot,
  // so it falls back to its default and not to an earlier value.
  EXPECT_EQ(client->valueForFlag("b"), Value(0));
}

TEST_F(Experiments, DatabaseActivationAndStartCleanUp) {
  auto db = VAZEDatabase::initWithPath(temp.path() / "e.sql", queue->clock(), rec.monitor);
  ASSERT_TRUE(db);
  Error error;
  // Read once, so that the two rows below lie exactly on either side of the limit.
  const double t = now();
  // An activated row exactly three days old goes at start; a newer one stays.
  ASSERT_TRUE(db->upsertSnapshot(snapshotProto("old", {{5, flag("f", 1)}}), VAZEActivatedSnapshotTable, t - 259200,
                                 std::nullopt, &error));
  ASSERT_TRUE(db->upsertSnapshot(snapshotProto("new", {{5, flag("f", 1)}}), VAZEActivatedSnapshotTable, t - 259199,
                                 std::nullopt, &error));
  // Pending: one automatic, one for its client, one unreadable.
  ASSERT_TRUE(db->upsertSnapshot(snapshotProto("auto", {{0, flag("l", 1)}, {4, flag("f", 2)}}),
                                 VAZEPendingSnapshotTable, t - 60, false, &error));
  ASSERT_TRUE(
      db->upsertSnapshot(snapshotProto("manual", {{4, flag("f", 2)}}), VAZEPendingSnapshotTable, t - 60, true, &error));
  // Goes to the store directly, because upsertSnapshot takes a proper message and these two bytes
  // do not decode as one.
  ASSERT_TRUE(db->store()->upsertRecord({{"sdk_name", Value("broken")},
                                         {"snapshotProto", Value(platform::Data{0xff, 0xff})},
                                         {"timestamp", Value(t)},
                                         {"manually_activated", Value(0)}},
                                        VAZEPendingSnapshotTable, &error));
  // Stale rows go first, then the automatic ones are activated; the && skips the second step when
  // the first fails.
  ASSERT_TRUE(db->performTransaction([&] {
    return db->deleteStaleActivatedSnapshots(&error) && db->activatePendingSnapshotsAutomatically(&error);
  })) << error.description;
  auto names = [](const std::optional<std::vector<VAZESnapshot>>& list) {
    std::vector<std::string> out;
    for (const auto& s : list.value_or(std::vector<VAZESnapshot>{})) out.push_back(s.SDKName());
    return out;
  };
  // "auto" has a launched flag and one in experiment 4, so it appears in both lists and has left
  // the pending table. "manual" waits for its client, and "broken" turns up nowhere.
  EXPECT_EQ(names(db->fetchAllActivatedSnapshots(&error)), (std::vector<std::string>{"new", "auto"}));
  EXPECT_EQ(names(db->fetchAllLaunchedSnapshots(&error)), (std::vector<std::string>{"auto"}));
  EXPECT_EQ(names(db->fetchAllPendingSnapshots(&error)), (std::vector<std::string>{"manual"}));
  // Activation keeps t - 60 and does not stamp the current time, so the three days count from the
  // fetch.
  EXPECT_EQ(db->fetchAllActivatedSnapshots(&error)->back().timestamp, t - 60);  // its own fetch time
  EXPECT_TRUE(rec.hasCode(810008));

  // A pending row stored after the activation time survives its delete.
  auto later = VAZESnapshot::initWithProtobuf(snapshotProto("manual", {{4, flag("f", 3)}}), t + 10);
  // Stands for a fetch that lands while an activation is being recorded: the row carries t + 10,
  // the activation t. A delete by name alone would lose the newer snapshot.
  ASSERT_TRUE(db->upsertPendingExperimentSnapshots({*later}, &error));
  ASSERT_TRUE(db->activateSnapshot(*later, t, &error));
  EXPECT_EQ(names(db->fetchAllPendingSnapshots(&error)), (std::vector<std::string>{"manual"}));
}

TEST_F(Experiments, StartFetchPendingActivateAgainstTheLoopbackServer) {
  platform::testing::LoopbackHttpServer server;
  // Must be set before the first fetch, which would otherwise go to another host.
  setenv(kVAZMeasurementHostEnvironmentVariable, server.url().c_str(), 1);
  auto client = manager->registerSDKProperty({kSDK, 101700, "1:1:ios:a", "", {}, nullptr}, {{"f", Value(0)}});

  VAZPBExperimentResponse response;
  NANOSetArray(response, ExperimentResponseField::kSnapshots, std::vector<VAZPBSnapshot>{snapshotProto(kSDK, {{11, flag("f", 4)}})});
  server.enqueue({200, {{"Content-Type", "application/x-protobuf"}}, gzipOf(response), 0});

  taskManager->startTaskManager();
  // The start does its work on the queue, so nothing is scheduled until the queue runs. With no
  // success stored, the first fetch is due after ten seconds, which advance(10) then reaches.
  queue->runUntilIdle();
  EXPECT_EQ(*taskManager->scheduledFetchTimestamp(), now() + 10);
  queue->advance(10);
  ASSERT_TRUE(pumpUntil([&] { return manager->pendingSnapshot(kSDK).has_value(); }));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/sdk-exp");
  auto request = VAZPBExperimentRequest::initWithBuffer(requests[0].body);
  ASSERT_TRUE(request);
  auto clients = NANOGetArray<VAZPBClientProperty>(*request, ExperimentRequestField::kClientProperties);
  ASSERT_EQ(clients->size(), 1u);
  // The ID sent is the diversion key, a hyphen and the SDK name, so each SDK gets its own ID from
  // the one key.
  EXPECT_EQ(NANOGetString(clients->front(), ClientPropertyField::kDiversionId), std::string("ABCDE-") + kSDK);
  EXPECT_EQ(stored(VAZExperimentFetchSuccessTimestamp), now());
  EXPECT_EQ(*taskManager->scheduledFetchTimestamp(), now() + 14400);

  Error error;
  // The flag has its new value at once, but the database learns of it through the queue, hence the
  // run before the last check.
  ASSERT_TRUE(client->activateLatestSnapshot(&error));
  EXPECT_EQ(client->valueForFlag("f"), Value(4));
  queue->runUntilIdle();  // the database records the activation
  EXPECT_EQ(taskManager->database()->fetchAllActivatedSnapshots(&error)->size(), 1u);
}

TEST_F(Experiments, AnswersThatAreNotASuccess) {
  platform::testing::LoopbackHttpServer server;
  setenv(kVAZMeasurementHostEnvironmentVariable, server.url().c_str(), 1);
  VAZPBExperimentResponse empty;
  struct Case {
    const char* what;
    platform::testing::ScriptedResponse answer;
    bool success;
    bool backoff;
  } cases[] = {
      {"204 without a body", {204, {}, "", 0}, true, false},
      {"200 with a gzip'd empty response", {200, {}, gzipOf(empty), 0}, true, false},
      {"200 that does not inflate", {200, {}, "not gzip at all", 0}, false, false},
      {"200 whose inflated bytes do not decode", {200, {}, gzipOf(empty) + "", 0}, true, false},
      {"429", {429, {}, "", 0}, false, true},
      {"503", {503, {}, "", 0}, false, true},
      {"500", {500, {}, "", 0}, false, false},
  };
  // The decode case needs bytes that inflate but are no message.
  auto garbage = gul_dataByGzippingData(platform::Data{0xff, 0xff, 0xff});
  // Patches the fourth row by its index, so a row inserted before it would move the target. The
  // three bytes inflate well but are no message, so the expected success is turned off too.
  cases[3].answer.body = std::string(garbage->begin(), garbage->end());
  cases[3].success = false;
  for (const Case& c : cases) {
    // All three timestamps go before each case, since the checks below read which of them the
    // answer has written.
    storage->removeObjectForKey(VAZExperimentFetchSuccessTimestamp);
    storage->removeObjectForKey(VAZExperimentFetchFailureTimestamp);
    storage->removeObjectForKey(VAZExperimentFetchBackoffTimestamp);
    server.enqueue(c.answer);
    const std::size_t before = server.requestCount();
    taskManager->fetchExperiments();
    // Waits for both the new request and a timestamp, because the server counts a request before
    // its answer has been handled.
    ASSERT_TRUE(pumpUntil([&] {
      return server.requestCount() > before && (storage->objectForKey(VAZExperimentFetchSuccessTimestamp) ||
                                                storage->objectForKey(VAZExperimentFetchFailureTimestamp));
    })) << c.what;
    EXPECT_EQ(storage->objectForKey(VAZExperimentFetchSuccessTimestamp).has_value(), c.success) << c.what;
    // An answer writes either the success or the failure time, not both. Of the failures, only 429
    // and 503 add a backoff; a 500 or an unreadable body is an ordinary failure.
    EXPECT_EQ(storage->objectForKey(VAZExperimentFetchFailureTimestamp).has_value(), !c.success) << c.what;
    EXPECT_EQ(storage->objectForKey(VAZExperimentFetchBackoffTimestamp).has_value(), c.backoff) << c.what;
  }
}

TEST_F(Experiments, SettingsSwitchesFollowTheActivatedSnapshot) {
  Error error;
  // The config gets a raw pointer to this database, so db is declared first and outlives it.
  auto db = VAZDatabase::create(VAZDatabaseFileName, nullptr, &error, {temp.sandbox(), rec.monitor, queue->clock()});
  VAZRemoteConfig::Dependencies deps;
  deps.monitor = rec.monitor;
  deps.clock = queue->clock();
  deps.experimentManager = manager;
  // The manager asks this function whether to fetch, which is why
  // taskManagerShouldFetchExperiments is false further down.
  deps.shouldFetchExperiments = [] { return false; };
  auto config = VAZRemoteConfig::create("1:1:ios:a", db.get(), std::nullopt, deps);
  ASSERT_TRUE(config->experimentClient());
  // The registered defaults answer 0, so the settings no longer decide.
  ASSERT_TRUE(config->updateMeasurementConfig([] {
    VAZPBMeasurementConfig c;
    NANOSetString(c, MeasurementConfigField::kAppId, "1:1:ios:a");
    VAZPBSetting s;
    NANOSetString(s, SettingField::kName, "measurement.network.background_session_enabled");
    NANOSetString(s, SettingField::kValue, "1");
    NANOSetArray(c, MeasurementConfigField::kSettings, std::vector<VAZPBSetting>{s});
    return c;
  }()));
  // The setting says "1", but the registered flag answers 0 and comes first.
  EXPECT_FALSE(config->isNetworkBackgroundSessionEnabled());
  EXPECT_FALSE(manager->taskManagerShouldFetchExperiments());

  manager->taskManagerDidFinishFetching(
      {*VAZESnapshot::initWithProtobuf(
          snapshotProto(VAZExperimentSDKName,
                        {{2, flag("network_background_session_enabled", 1)}, {2, flag("gcs_g2_enabled", 1)}}),
          now())},
      {});
  EXPECT_FALSE(config->activateNewSnapshot());  // not announced yet
  // Announcing the snapshot only allows the activation; the flag keeps its old value until
  // activateNewSnapshot has run.
  config->clientDidReceiveNewSnapshot(*config->experimentClient());
  EXPECT_FALSE(config->consentSignalsG2Enabled());
  ASSERT_TRUE(config->activateNewSnapshot());
  EXPECT_TRUE(config->isNetworkBackgroundSessionEnabled());
  EXPECT_TRUE(config->consentSignalsG2Enabled());
  EXPECT_EQ(config->experimentIDs(), (std::vector<std::int64_t>{2}));
  // One announcement is good for one activation, so a second call finds nothing new.
  EXPECT_FALSE(config->activateNewSnapshot());
  config->reset();
  EXPECT_FALSE(config->consentSignalsG2Enabled());
}

TEST(ExperimentResponses, SnapshotsAndErrors) {
  test::LocatorMonitor rec;
  VAZPBExperimentResponse response;
  std::vector<VAZPBSdkResponse> sdks;
  // Status 0 is no error, 1 to 3 become -2 to -4, and an unknown value such as 9 becomes -1. That
  // makes four errors from five responses.
  for (int status : {0, 1, 2, 3, 9}) {
    VAZPBSdkResponse sdk;
    NANOSetString(sdk, SdkResponseField::kSdkName, "sdk" + std::to_string(status));
    NANOSetInt32(sdk, SdkResponseField::kStatus, status);
    NANOSetMessage(sdk, SdkResponseField::kSnapshot, snapshotProto("inner", {{1, flag("f", status)}}));
    sdks.push_back(sdk);
  }
  NANOSetArray(response, ExperimentResponseField::kSdkResponses, sdks);
  auto snapshots = VAZETaskManager::experimentSnapshotsFromExperimentResponse(response, 5);
  // A snapshot is made for each response, even those with an error status, so callers have to look
  // at the errors separately.
  ASSERT_EQ(snapshots.size(), 5u);
  EXPECT_EQ(snapshots[2].SDKName(), "sdk2");  // named after the SDK response
  auto errors = VAZETaskManager::errorsFromExperimentResponse(response);
  EXPECT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors.at("sdk1").code, -2);
  EXPECT_EQ(errors.at("sdk2").code, -3);
  EXPECT_EQ(errors.at("sdk3").code, -4);
  EXPECT_EQ(errors.at("sdk9").code, -1);
}

}  // namespace
