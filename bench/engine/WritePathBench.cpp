// The engine's write path in events per second: an event logged through
// validation (a new VAZEvent from plain parameters), the filter chain,
// daily caps, aggregates, the metadata fingerprint and the raw-event row,
// one database transaction per event, on the centre's worker queue. Beside
// it, in the same run, the floor: bare SQLite inserting event-sized rows
// one transaction per row with the store's journal settings (WAL,
// synchronous NORMAL). Both with an empty table, with 100,000 and with
// 1,000,000 rows already stored, on disk; and both again in a data folder
// on a tmpfs (/dev/shm), where syncing is free and what is left is the work
// per event, empty and with 100,000 rows. Each reports "x_floor", how many
// times its time per event is the floor's of the same size and medium in
// the same run (1 is the floor itself). Arguments: rows stored, tmpfs.
// The 1,000,000-row arm builds databases of about 250 MB each in the
// temporary folder; they are deleted when the arm ends.
//
// The work runs in blocks of 100 events on a real worker thread, as the
// engine runs it; the identity has its own queue as in the application.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "bench/storage/StorageBenchSupport.h"
#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "platform/security/Keychain.h"

using namespace measurement;
using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;

namespace {

constexpr int kBlock = 100;
// Floor rates (events per second) measured first, by rows stored and
// medium.
std::map<std::pair<std::int64_t, bool>, double>& floorRates() {
  static std::map<std::pair<std::int64_t, bool>, double> rates;
  return rates;
}

std::filesystem::path baseFolder(bool tmpfs) {
  return tmpfs ? fs::path("/dev/shm") : fs::temp_directory_path();
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rows", "tmpfs"});
  for (std::int64_t rows : {std::int64_t{0}, std::int64_t{100000}, std::int64_t{1000000}}) b->Args({rows, 0});
  for (std::int64_t rows : {std::int64_t{0}, std::int64_t{100000}}) b->Args({rows, 1});
}

class MemoryStore : public VAZConfigStore {
 public:
  std::optional<Value> objectForKey(std::string_view key) const override {
    auto it = values_.find(std::string(key));
    return it == values_.end() ? std::nullopt : std::optional<Value>(it->second);
  }
  bool setObject(std::optional<Value> value, std::string_view key) override {
    if (value) {
      values_[std::string(key)] = *value;
    } else {
      values_.erase(std::string(key));
    }
    return true;
  }
  bool synchronize() override { return true; }

 private:
  std::map<std::string, Value> values_;
};

// Caps raised out of the way: the benchmark writes more events than one
// day allows, and the stored-event limit would turn every insert into an
// insert and a deletion.
class BenchSettings : public VAZRemoteConfig {
 public:
  std::int32_t maxEventsPerDay() const override { return 1000000000; }
  std::int32_t maxPublicEventsPerDay() const override { return 1000000000; }
  std::int32_t maxEventsStored() const override { return 1000000000; }
};

// About the size of a stored event with a handful of parameters.
platform::Data eventBytes(std::int64_t i) {
  platform::Data data(160);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>((k * 31 + i) & 0xff);
  return data;
}

void prefillRawEvents(sqlite3* db, std::int64_t rows, std::int64_t fingerprint) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
                     "VALUES (?, ?, ?, ?, 0)",
                     -1, &insert, nullptr);
  for (std::int64_t i = 0; i < rows; ++i) {
    platform::Data data = eventBytes(i);
    sqlite3_bind_text(insert, 1, "level_up", -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 2, 1.7e9 + static_cast<double>(i) / 1000);
    sqlite3_bind_int64(insert, 3, fingerprint);
    sqlite3_bind_blob(insert, 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// ---- the floor

void SqliteFloorOneTransactionPerRow(benchmark::State& state) {
  const std::int64_t prefill = state.range(0);
  const bool tmpfs = state.range(1) != 0;
  storage_bench::TempFolder folder("engine-floor", baseFolder(tmpfs));
  sqlite3* db = nullptr;
  sqlite3_open((folder.path / "floor.sql").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp REAL NOT NULL, "
               "metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL, is_realtime INTEGER);",
               nullptr, nullptr, nullptr);
  prefillRawEvents(db, prefill, 42);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
                     "VALUES (?, ?, ?, ?, ?)",
                     -1, &insert, nullptr);
  std::int64_t i = 0;
  std::int64_t events = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    for (int k = 0; k < kBlock; ++k, ++i) {
      platform::Data data = eventBytes(i);
      sqlite3_exec(db, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
      sqlite3_bind_text(insert, 1, "level_up", -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 2, 1.7e9 + static_cast<double>(i) / 1000);
      sqlite3_bind_int64(insert, 3, 42);
      sqlite3_bind_blob(insert, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 5, 0);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_reset(insert);
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError(sqlite3_errmsg(db));
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    events += kBlock;
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(events);
  if (seconds > 0) floorRates()[{prefill, tmpfs}] = static_cast<double>(events) / seconds;
  state.counters["x_floor"] = 1;
}
BENCHMARK(SqliteFloorOneTransactionPerRow)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the engine

struct Engine {
  explicit Engine(bool tmpfs) : folder("engine-bench", baseFolder(tmpfs)) {}
  storage_bench::TempFolder folder;
  platform::Sandbox sandbox{folder.path};
  std::shared_ptr<platform::dispatch::SerialQueue> worker = platform::dispatch::SerialQueue::create("bench.worker");
  std::shared_ptr<platform::dispatch::ManualExecutor> manual = std::make_shared<platform::dispatch::ManualExecutor>();
  std::shared_ptr<VAZMonitor> monitor = storage_bench::quietMonitor();
  std::unique_ptr<VAZKeychainWrapper> keychain;
  std::shared_ptr<VAZMeasurement> centre;

  bool open() {
    platform::Sandbox::setCurrent(sandbox);
    Dictionary info{{"CFBundleIdentifier", Value("com.example.bench")}, {"CFBundleShortVersionString", Value("1.0")}};
    platform::plist::writeFile(Value(info), folder.path / "Info.plist");
    VAZMeasurementLocator::setMonitorForTesting(monitor);
    VAZAnalytics::Environment environment;
    environment.serialQueue = manual;
    environment.suite = std::make_shared<MemoryStore>();
    VAZAnalytics::setEnvironment(std::move(environment));

    VAZPersistedConfig::Dependencies persistedDeps;
    persistedDeps.sandbox = sandbox;
    persistedDeps.queue = manual;
    persistedDeps.monitor = monitor;
    persistedDeps.standardDefaults = std::make_shared<MemoryStore>();
    persistedDeps.remoteConfig = [] { return VAZRemoteConfig::defaultInstance(); };
    auto persisted = VAZPersistedConfig::initWithSuiteName(VAZMeasurementSuiteName, persistedDeps);
    if (!persisted) return false;
    keychain = std::make_unique<VAZKeychainWrapper>(std::make_shared<platform::security::Keychain>(
        platform::security::Keychain::defaultFileForSandboxRoot(folder.path)));

    VAZMeasurement::Dependencies deps;
    deps.sandbox = sandbox;
    deps.bundle = platform::Bundle(folder.path);
    deps.persistedConfig = persisted;
    deps.network = std::make_shared<VULNetwork>("127.0.0.1");
    deps.scheduler = std::make_shared<VAZScheduler>("bench.worker", worker, monitor);
    // Uploads stay out of the measurement: the upload timer runs on a queue
    // nobody pumps.
    deps.alarm = std::make_shared<VAZAlarm>(manual, VAZMeasurementTimerName, nullptr, monitor);
    deps.monitor = monitor;
    deps.callbackQueue = manual;
    deps.mainQueue = manual;
    deps.keychain = keychain.get();
    auto settings = std::make_shared<BenchSettings>();
    deps.remoteConfigFactory = [settings](const std::string&, VAZDatabase*) { return settings; };
    centre = VAZMeasurement::initWithDatabaseName(deps, "1:1234567890:ios:abcdef0123456789", true, false, std::nullopt);
    // The database takes its limits from the process's measurement
    // instance, as in the application: without it the stored-event limit
    // would be the default one.
    VAZMeasurementLocator::setSharedInstance(centre);
    // The start-up runs on the worker; wait for it.
    bool ready = false;
    (void)worker->sync([&] { ready = centre->didInitializeComponents(); });
    return ready;
  }
  ~Engine() {
    if (centre) (void)worker->sync([] {});
    VAZMeasurementLocator::resetSharedInstanceForTesting();
    centre.reset();
    VAZAnalytics::resetForTesting();
    VAZMeasurementLocator::setMonitorForTesting(nullptr);
  }
};

void EngineWritePathOneTransactionPerEvent(benchmark::State& state) {
  const std::int64_t prefill = state.range(0);
  const bool tmpfs = state.range(1) != 0;
  Engine engine(tmpfs);
  if (!engine.open()) {
    state.SkipWithError("engine did not start");
    return;
  }
  std::optional<std::int64_t> fingerprint;
  (void)engine.worker->sync([&] {
    platform::Error error;
    fingerprint = engine.centre->database()->nextMetadataFingerprintToProcess(&error);
  });
  prefillRawEvents(engine.centre->database()->sqliteStore().sqliteHandle(), prefill, fingerprint.value_or(42));
  // The rows went into the file behind the database's back.
  (void)engine.worker->sync([&] { engine.centre->database()->forgetCachedRows(); });

  const Dictionary parameters{{"level", Value(7)}, {"character", Value("knight")}, {"score", Value(2.5)},
                              {"zone", Value("north")}};
  std::int64_t events = 0;
  double seconds = 0;
  double now = 1.7e9;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    (void)engine.worker->sync([&] {
      for (int k = 0; k < kBlock; ++k) {
        auto event = VAZEvent::initWithOrigin("app", true, "level_up", now, 0,
                                              VAZRawParametersFromDictionary(parameters));
        now += 0.001;
        if (event) engine.centre->handleEventOnWorkerQueue(*event);
      }
    });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    events += kBlock;
  }
  state.SetItemsProcessed(events);
  const double rate = seconds > 0 ? static_cast<double>(events) / seconds : 0;
  auto floor = floorRates().find({prefill, tmpfs});
  if (floor != floorRates().end() && rate > 0) state.counters["x_floor"] = floor->second / rate;
}
BENCHMARK(EngineWritePathOneTransactionPerEvent)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
