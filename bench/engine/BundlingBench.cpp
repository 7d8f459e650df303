// Bundling: stored raw events turned into gzip'd upload bundles by the
// engine (events per second), beside the plain read of the same rows with
// bare SQLite in the same run (the floor of touching every row once). The
// bundling run reports its rate as a ratio to that floor ("x_read").

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/ScriptedHttpClient.h"
#include "platform/security/Keychain.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Value;

namespace {

// Measures how fast stored raw events become queued bundles, against a bare SQLite scan of the
// same kind of rows. Each benchmark builds its own Engine, which starts the whole measurement
// stack on manual queues, and fills the raw-event table with storeRound(). The scan leaves its
// rate in a global for the bundling benchmark, so it has to run first. Bundling empties the table,
// so every iteration stores a new round before the clock starts and clears the queue after it
// stops. An Engine sets process-wide state, so two must not exist at once.
constexpr int kEventsPerRound = 10000;
constexpr const char* kAppID = "1:1234567890:ios:0a1b2c3d4e5f";

// Stays zero if the plain read was not run, and x_read is then left out.
std::atomic<double> readRate{0};  // rows per second of the plain read

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Fixed answers, so that the engine's identity does not depend on the machine: a consent status is
// present with the value 0, tracking limits are reported as unavailable, and there is no device
// ID.
class NoAdvertisingIdentity : public VAZIdentitySupport {
 public:
  bool hasAppDataConsentStatus() const override { return true; }
  std::uint64_t appDataConsentStatus() const override { return 0; }
  bool hasLimitedAdTracking() const override { return false; }
  bool limitedAdTracking() const override { return false; }
  std::optional<std::string> resettableDeviceID() const override { return std::nullopt; }
};

// A started engine in a temporary sandbox, on manual queues, without a
// network (nothing is uploaded while the bundles are made).
struct Engine {
  // Builds the parts in order of dependence: sandbox and app folder, monitor, persisted config,
  // identity, then the dependencies of the measurement centre. The environment must be set before
  // startWithAppID(), which starts from it. If start-up fails, measurement stays null, and the
  // benchmarks test for that.
  Engine() {
    VAZConsentSettingsUtil::clearAllSettings();
    platform::Sandbox::setCurrent(temp.sandbox());
    // The folder must exist before the property list is written into it, and the list before the
    // bundle is made from the folder.
    std::filesystem::create_directories(temp.path() / "App.app");
    std::filesystem::create_directories(temp.path() / "Library" / "Preferences");
    platform::plist::writeFile(Value(platform::Dictionary{{"CFBundleIdentifier", Value("com.example.bench")},
                                                          {"CFBundleShortVersionString", Value("1.0")}}),
                               temp.path() / "App.app" / "Info.plist");
    const platform::Bundle bundle(temp.path() / "App.app");

    VAZMonitor::Dependencies monitorDependencies;
    monitorDependencies.queue = background;
    monitorDependencies.clock = clock;
    monitor = VAZMonitor::create(101700, std::move(monitorDependencies));

    VAZPersistedConfig::Dependencies persistedDependencies;
    persistedDependencies.sandbox = temp.sandbox();
    persistedDependencies.queue = background;
    persistedDependencies.monitor = monitor;
    persistedDependencies.standardDefaults = std::make_shared<VAZUserDefaults>("bench.standard", temp.sandbox());
    persisted = VAZPersistedConfig::initWithSuiteName(VAZMeasurementSuiteName, persistedDependencies);

    VAZIdentity::Dependencies identityDependencies;
    identityDependencies.identitySupport = std::make_shared<NoAdvertisingIdentity>();
    identityDependencies.clock = clock;
    identityDependencies.queue = background;
    identityDependencies.monitor = monitor;
    identityDependencies.bundle = bundle;
    identityDependencies.sandbox = temp.sandbox();
    identity = VAZIdentity::initWithPersistedConfig(persisted, identityDependencies);

    keychain = std::make_unique<VAZKeychainWrapper>(std::make_shared<platform::security::Keychain>(
        platform::security::Keychain::defaultFileForSandboxRoot(temp.path())));
    auto network = std::make_shared<VULNetwork>("127.0.0.1", std::make_shared<platform::network::ScriptedHttpClient>());
    // With the network forced unreachable, the finished bundles stay in the queue table, where
    // their size is read after each round.
    network->reachability().setForcedForTesting(false);

    VAZMeasurement::Dependencies centre;
    centre.sandbox = temp.sandbox();
    centre.bundle = bundle;
    centre.persistedConfig = persisted;
    centre.network = network;
    centre.scheduler = std::make_shared<VAZScheduler>("bench.worker", worker, monitor);
    // The alarm shares the worker executor, so a due timer waits for pump(), which the timed
    // rounds do not call.
    centre.alarm = std::make_shared<VAZAlarm>(worker, VAZMeasurementTimerName, clock, monitor);
    centre.clock = clock;
    centre.monitor = monitor;
    centre.identity = identity;
    centre.callbackQueue = background;
    centre.mainQueue = background;
    // This and the keychain are handed over as plain pointers to what Engine owns, so both must
    // outlive the measurement centre.
    centre.notificationCenter = &notifications;
    centre.keychain = keychain.get();

    VAZAnalytics::Environment environment;
    environment.serialQueue = serial;
    environment.clock = clock;
    environment.suite = std::make_shared<VAZUserDefaults>(VAZAnalyticsSuiteName, temp.sandbox());
    // Captures its own shared reference, not this, so the identity lives as long as the
    // environment holds the function.
    environment.identity = [id = identity] { return id; };
    environment.completionQueue = background;
    environment.centreDependencies = std::move(centre);
    VAZAnalytics::setEnvironment(std::move(environment));
    VAZAnalytics::startWithAppID(kAppID, VAZDazErezuzirureOriginZidediri, std::nullopt);
    // Start-up work is only queued until now; the shared instance is fetched after it has run.
    pump();
    measurement = VAZMeasurement::sharedInstance();
    // Bundle what start-up stored, so the rounds see only their own events.
    std::thread([this] {
      // A call that returns true has made a bundle, so this repeats until nothing is left to
      // bundle. The join makes the constructor wait for it.
      while (measurement && measurement->bundleRawEvents()) {
      }
    }).join();
  }
  // Gives up its own reference first, then resets the analytics, then runs whatever that left on
  // the queues while the executors and the sandbox still exist. The members go afterwards, in
  // reverse order.
  ~Engine() {
    measurement.reset();
    VAZAnalytics::resetForTesting();
    pump();
    platform::UserDefaults::resetSharedSuites();
  }

  // Work on one queue can add work to another, so the three are run in turn until a whole pass
  // finds nothing. The order within the sum is not fixed by the language and does not matter,
  // since another pass follows. The limit of 1,000 passes keeps work that requeues itself from
  // hanging the benchmark.
  void pump() {
    for (int round = 0; round < 1000; ++round) {
      std::size_t ran = serial->runUntilIdle() + worker->runUntilIdle() + background->runUntilIdle();
      if (ran == 0) return;
    }
  }

  // kEventsPerRound app events of one metadata record within one hour, as
  // the write path stores them.
  bool storeRound() {
    VAZDatabase* db = measurement->database();
    VAZPBMeasurementBundle metadata = measurement->createRawEventMetadataWithUserAttributes({});
    const double base = clock->now();
    // All 10,000 rows go into one transaction. The first insert that fails ends the round with
    // false, and the caller then skips the benchmark.
    return db->performTransaction([&] {
      platform::Error error;
      if (!db->insertIfNotExistsRawEventMetadata(metadata, &error)) return false;
      // Computed from the serialised metadata and written into every event row, tying the events
      // to the one metadata record stored above.
      const std::int64_t fingerprint = vaz_64LSBMD5(metadata.protoBuffer().value_or(platform::Data{}));
      for (int i = 0; i < kEventsPerRound; ++i) {
        VAZRawParameters parameters{{"level", VAZParameterObject(Value(i % 50))},
                                    {"character", VAZParameterObject(Value("wizard"))},
                                    {"score", VAZParameterObject(Value(1234.5))}};
        // Events lie 10 ms apart, so the last, i = 9999, is 99.99 seconds after the first.
        auto event = VAZEvent::initWithOrigin("app", false, "level_up", base + i * 0.01, 0, parameters);
        if (!db->insertRawEvent(event, fingerprint, false, &error)) return false;
      }
      return true;
    });
  }

  // Declared first and so destroyed last, after everything that keeps files in it. The clock
  // likewise comes before the executors, whose initialisers use it.
  platform::testing::TempSandbox temp;
  std::shared_ptr<platform::dispatch::FakeClock> clock =
      std::make_shared<platform::dispatch::FakeClock>(1'750'000'000.0, 5000.0);
  std::shared_ptr<platform::dispatch::ManualExecutor> worker =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "worker");
  std::shared_ptr<platform::dispatch::ManualExecutor> serial =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "serial");
  std::shared_ptr<platform::dispatch::ManualExecutor> background =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "background");
  platform::NotificationCenter notifications;
  std::shared_ptr<VAZMonitor> monitor;
  std::shared_ptr<VAZPersistedConfig> persisted;
  std::shared_ptr<VAZIdentity> identity;
  std::unique_ptr<VAZKeychainWrapper> keychain;
  std::shared_ptr<VAZMeasurement> measurement;
};

// The floor: every stored row read once, columns and all, with bare SQLite.
void ReadStoredRowsPlainly(benchmark::State& state) {
  Engine engine;
  if (!engine.measurement || !engine.storeRound()) {
    state.SkipWithError("engine did not start");
    return;
  }
  sqlite3* db = nullptr;
  const auto path = VAZFilePathForDatabaseName(VAZDatabaseFileName, engine.temp.sandbox());
  // A second, read-only connection beside the engine's own. It sees the round because storeRound()
  // has already committed it.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the database");
    return;
  }
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid, name, timestamp, metadata_fingerprint, data FROM raw_events ORDER BY rowid",
                     -1, &select, nullptr);
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      ++rows;
      // The sum has no meaning of its own; it makes SQLite fetch the columns and, with
      // DoNotOptimize, keeps the compiler from dropping the reads.
      bytes += sqlite3_column_int64(select, 0) + sqlite3_column_bytes(select, 1) + sqlite3_column_bytes(select, 4);
      benchmark::DoNotOptimize(sqlite3_column_blob(select, 4));
      benchmark::DoNotOptimize(sqlite3_column_double(select, 2));
    }
    // Rewinds the statement, so the next iteration reads the same rows again. rows counts them
    // every time, which matches the time taken over the whole loop.
    sqlite3_reset(select);
  }
  const double rate = static_cast<double>(rows) / seconds(start);
  readRate = rate;
  state.SetItemsProcessed(rows);
  state.counters["events_per_s"] = rate;
  benchmark::DoNotOptimize(bytes);
  sqlite3_finalize(select);
  sqlite3_close(db);
}
// Registered before BundleStoredEvents so that readRate is set when that one reads it.
BENCHMARK(ReadStoredRowsPlainly)->Unit(benchmark::kMillisecond);

// Stored events through bundling: the window, rejection and caps, aggregates,
// the bundle's metadata, gzip and the queue row, one transaction per bundle.
void BundleStoredEvents(benchmark::State& state) {
  Engine engine;
  if (!engine.measurement) {
    state.SkipWithError("engine did not start");
    return;
  }
  std::int64_t events = 0;
  std::int64_t queuedBytes = 0;  // the gzip'd bundles as stored
  double spent = 0;
  for (auto _ : state) {
    // Storing comes before the clock starts, so its cost stays out of the rate.
    if (!engine.storeRound()) {
      state.SkipWithError("events could not be stored");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    int bundles = 0;
    // Off the main thread, as the worker queue runs it.
    std::thread([&] {
      while (engine.measurement->bundleRawEvents()) ++bundles;
    }).join();
    const double elapsed = seconds(start);
    spent += elapsed;
    state.SetIterationTime(elapsed);
    events += kEventsPerRound;
    platform::Error error;
    // Leftover rows would make the rate too high, since it counts all 10,000 events of the round.
    // The count of bundles catches a table that is empty although nothing was bundled.
    if (!*engine.measurement->database()->isRawEventsTableEmpty(&error) || bundles == 0) {
      state.SkipWithError("bundling left raw events behind");
      return;
    }
    // Read after the timing has ended and before the rows are deleted below; as the queue is
    // cleared each round, the sum covers this round alone.
    auto queued = engine.measurement->database()->sqliteStore().recordsForQuery(
        "SELECT sum(length(data)) AS bytes FROM queue", {}, &error);
    if (queued && !queued->empty() && queued->front().count("bytes")) {
      queuedBytes += queued->front().at("bytes").integerValue();
    }
    // Keep the queue from growing without bound across rounds.
    engine.measurement->database()->sqliteStore().deleteRecordsFromTableWithName("queue", "1", {}, &error);
  }
  const double rate = static_cast<double>(events) / spent;
  state.SetItemsProcessed(events);
  state.counters["events_per_s"] = rate;
  // At 200,000 events per second against 1,000,000 rows read, this is 0.2.
  if (readRate > 0) state.counters["x_read"] = rate / readRate;
  if (events > 0) state.counters["queue_bytes_per_event"] = static_cast<double>(queuedBytes) / events;
}
// Manual time makes the library use the values given to SetIterationTime(), leaving out the
// storing, the checks and the clearing of the queue.
BENCHMARK(BundleStoredEvents)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
