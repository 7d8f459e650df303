// The hit tracker: hits sent through a tracker until stored, and stored hits
// dispatched as gzip batches to a loopback server, each beside SQLite's
// plain insert with one transaction per row (WAL, synchronous NORMAL) into a
// table of the hit store's shape (its timestamp index included), the floor a
// store that commits every hit can reach on this machine. The tracker runs
// report their rate as a ratio to that floor ("x_floor"); so does the same
// insert without the index.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/CurlHttpClient.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/TempSandbox.h"
#include "tracker/TRK.h"
#include "tracker/TRKDictionaryBuilder.h"
#include "tracker/TRKTrackerImpl.h"
#include "tracker/tests/support/TrackerTestSupport.h"

using namespace tracker;
using platform::Value;
namespace fs = std::filesystem;

namespace {

std::atomic<double> floorRate{0};  // rows per second, from the floor run

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void reportAgainstFloor(benchmark::State& state, double itemsPerSecond) {
  state.counters["items_per_s"] = itemsPerSecond;
  if (floorRate > 0) state.counters["x_floor"] = itemsPerSecond / floorRate;
}

// A hit-sized row per transaction into a table of the hit store's shape,
// with or without its timestamp index; the rows per second. `keep` > 0:
// the table starts with that many rows and each transaction also deletes
// the oldest, as the hit store does once it holds its limit.
double bareInsertsOneTransactionPerRow(benchmark::State& state, bool timestampIndex, std::int64_t keep = 0) {
  platform::testing::TempSandbox sandbox;
  sqlite3* db = nullptr;
  sqlite3_open((sandbox.path() / "floor.sql").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE hits (id INTEGER PRIMARY KEY, timestamp REAL, parameters BLOB)", nullptr, nullptr,
               nullptr);
  // The hit store keeps this index to hand out the oldest hits first.
  if (timestampIndex) sqlite3_exec(db, "CREATE INDEX hits_timestamp ON hits (timestamp)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO hits (timestamp, parameters) VALUES (?, ?)", -1, &insert, nullptr);
  sqlite3_stmt* trim = nullptr;
  sqlite3_prepare_v2(db, "DELETE FROM hits WHERE id IN (SELECT id FROM hits ORDER BY timestamp ASC, id ASC LIMIT 1)",
                     -1, &trim, nullptr);
  const std::string blob(420, 'p');  // about one stored screen view
  std::int64_t i = 0;
  auto insertRow = [&] {
    sqlite3_bind_double(insert, 1, 1.7e9 + static_cast<double>(i++));
    sqlite3_bind_blob(insert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  };
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  while (i < keep) insertRow();
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    insertRow();
    if (keep > 0) {
      if (sqlite3_step(trim) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_reset(trim);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  const double rate = static_cast<double>(state.iterations()) / seconds(start);
  state.counters["items_per_s"] = rate;
  sqlite3_finalize(trim);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return rate;
}

// The floor: the hit store's table, its index included.
void SqliteInsertOneTransactionPerRow(benchmark::State& state) { floorRate = bareInsertsOneTransactionPerRow(state, true); }
BENCHMARK(SqliteInsertOneTransactionPerRow)->Unit(benchmark::kMicrosecond);

// The same table without the index, against the floor.
void SqliteInsertOneTransactionPerRowWithoutIndex(benchmark::State& state) {
  reportAgainstFloor(state, bareInsertsOneTransactionPerRow(state, false));
}
BENCHMARK(SqliteInsertOneTransactionPerRowWithoutIndex)->Unit(benchmark::kMicrosecond);

// The same table held at the hit store's limit of 2000 rows: every
// transaction also deletes the oldest row, against the floor.
void SqliteInsertOneTransactionPerRowAtLimit(benchmark::State& state) {
  reportAgainstFloor(state, bareInsertsOneTransactionPerRow(state, true, 2000));
}
BENCHMARK(SqliteInsertOneTransactionPerRowAtLimit)->Unit(benchmark::kMicrosecond);

struct TrackerSetup {
  TrackerSetup() {
    TRKDeviceInfo::setProvider([] { return tracker::testing::fixedDevice(); });
    environment.clock = clock;
    environment.thread = executor;
    environment.httpClient = std::make_shared<platform::network::CurlHttpClient>();
    environment.libraryDirectory = sandbox.sandbox().library();
    environment.userDefaults = platform::UserDefaults::suite(sandbox.sandbox(), "bench");
    environment.notificationCenter = &center;
    environment.reachabilityApi = reachability.api();  // never reports: the host counts as reachable
    facade = TRK::create(environment);
    facade->setDispatchInterval(0);
    executor->runUntilIdle();
  }

  platform::testing::TempSandbox sandbox;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::shared_ptr<platform::dispatch::ManualExecutor> executor =
      std::make_shared<platform::dispatch::ManualExecutor>(clock, "TRKThread");
  platform::NotificationCenter center;
  tracker::testing::FakeReachability reachability;
  TRKEnvironment environment;
  std::shared_ptr<TRK> facade;
};

// send() to the hit stored and saved: build, sample, number, store, commit,
// for bursts of the given number of hits (the tracker thread runs after each
// burst; a burst of 1 commits every hit on its own). The fake clock moves 2 s
// per hit so the rate limiter lets every hit in. The store soon holds its
// limit of 2000 hits, and from then on every save also deletes the oldest.
void sendToStoredHit(benchmark::State& state, std::uint64_t maxHitCount) {
  TrackerSetup setup;
  setup.facade->dispatcher()->dataStore()->setMaxHitCount(maxHitCount);
  auto tracker = setup.facade->trackerWithTrackingId("UA-12345-1");
  const platform::Dictionary hit =
      TRKDictionaryBuilder::createScreenView().set("Home", std::string("&cd")).build();
  const std::int64_t burst = state.range(0);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::int64_t i = 0; i < burst; ++i) {
      tracker->send(hit);
      setup.clock->advance(2.0);
    }
    setup.executor->runUntilIdle();
  }
  state.SetItemsProcessed(state.iterations() * burst);
  const double rate = static_cast<double>(state.iterations() * burst) / seconds(start);
  reportAgainstFloor(state, rate);
  if (setup.facade->dispatcher()->dataStore()->hitCount() <= 0) state.SkipWithError("no hit stored");
}
void TrackerSendToStoredHit(benchmark::State& state) { sendToStoredHit(state, 2000); }
BENCHMARK(TrackerSendToStoredHit)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

// The same with a limit the run never reaches, so no save deletes a hit.
void TrackerSendToStoredHitBelowLimit(benchmark::State& state) { sendToStoredHit(state, 100'000'000); }
BENCHMARK(TrackerSendToStoredHitBelowLimit)->Arg(1)->Unit(benchmark::kMicrosecond);

// Stored hits drained as gzip batches of 20 to the loopback server.
void TrackerDispatchGzipBatches(benchmark::State& state) {
  TrackerSetup setup;
  platform::testing::LoopbackHttpServer server;
  server.setHandler([](const platform::testing::RecordedRequest&) { return platform::testing::ScriptedResponse{}; });
  auto dispatcher = setup.facade->dispatcher();
  dispatcher->httpsBatchURL = server.url() + "/batch";
  dispatcher->httpsURL = server.url() + "/collect";
  auto store = dispatcher->dataStore();
  const std::int64_t perRound = state.range(0);
  double busy = 0;
  std::int64_t sent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::int64_t i = 0; i < perRound; ++i) {
      dispatcher->queueDispatch({{"&t", Value("screenview")},
                                 {"&cd", Value("Screen " + std::to_string(i))},
                                 {"&cid", Value("35009a79-1a05-49d7-b876-2b884d0f825b")},
                                 {"&tid", Value("UA-12345-1")},
                                 {"&ul", Value("en-us")},
                                 {"&sr", Value("1920x1080")}});
    }
    setup.executor->runUntilIdle();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    dispatcher->dispatch();
    while (store->hitCount() > 0) {
      if (setup.executor->runUntilIdle() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      if (seconds(start) > 30) {
        state.SkipWithError("dispatch did not drain");
        return;
      }
    }
    busy += seconds(start);
    sent += perRound;
  }
  reportAgainstFloor(state, static_cast<double>(sent) / busy);
}
BENCHMARK(TrackerDispatchGzipBatches)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
