// The measurement tables with 100,000 raw events stored: raw events written
// one transaction each through the database (the stored-event limit applied
// before every insert, as the write path does), beside bare SQLite writing
// the same kind of row one transaction each under WAL and synchronous NORMAL
// (the floor of this machine), in the same run. Also the newest-event query
// on the full table and upload-queue reads of gzip'd bundles.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>

#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "platform/dispatch/ManualExecutor.h"
#include "bench/storage/StorageBenchSupport.h"

using namespace measurement;
using platform::Value;
namespace fs = std::filesystem;

using storage_bench::quietMonitor;
using storage_bench::TempFolder;

namespace {

// Both the size of the prefill and the first index of the timed inserts, so timed rows carry on
// where the stored ones end.
constexpr std::int64_t kStoredRows = 100000;

// The event depends on i alone, so runs are repeatable. Timestamps lie one millisecond apart: i =
// 123 gives level 23, score 6.0 (123 % 7 is 4) and time 1.7e9 + 0.123 seconds.
VAZEvent sampleEvent(std::int64_t i) {
  platform::Dictionary params{{"level", Value(static_cast<long long>(i % 50))},
                              {"score", Value(1.5 * static_cast<double>(i % 7))},
                              {"character", Value("wizard")},
                              {"screen", Value("main_menu")}};
  // The result is dereferenced unchecked, so the name, origin and parameters must stay ones that
  // initWithOrigin accepts.
  return *VAZEvent::initWithOrigin("app", false, "level_up", 1.7e9 + static_cast<double>(i) / 1000, 0,
                                   VAZRawParametersFromDictionary(params));
}

// The database with kStoredRows raw events, at its stored-event limit.
std::unique_ptr<VAZDatabase> filledDatabase(benchmark::State& state, const TempFolder& folder) {
  platform::Error error;
  VAZDatabaseOptions options;
  options.monitor = quietMonitor();
  options.remoteConfig = std::make_shared<VAZRemoteConfig>();  // stores 100,000 events
  auto db = VAZDatabase::createAtPath(folder.path / "tables.sql", nullptr, &error, options);
  if (!db) {
    state.SkipWithError(error.description.c_str());
    return nullptr;
  }
  // One transaction holds the whole fill, which spares a commit per row. The first failed insert
  // returns false and ends the loop.
  const bool filled = db->performTransaction([&] {
    for (std::int64_t i = 0; i < kStoredRows; ++i) {
      if (!db->insertRawEvent(sampleEvent(i), 0x1234567890abLL, false, &error)) return false;
    }
    return true;
  });
  if (!filled) state.SkipWithError(error.description.c_str());
  // The explicit move is needed because a conditional expression would otherwise try to copy the
  // unique_ptr. After a failed fill the database is destroyed here and callers get nullptr.
  return filled ? std::move(db) : nullptr;
}

void StoreRawEventPerTransaction(benchmark::State& state) {
  // Declared before the database, so it is destroyed after it: the files are closed before the
  // folder is removed.
  TempFolder folder("tables-bench");
  auto db = filledDatabase(state, folder);
  if (!db) return;
  platform::Error error;
  // Indexes 0 to 99,999 are already stored, so the first timed event is stamped 1.7e9 + 100
  // seconds, later than every stored one.
  std::int64_t i = kStoredRows;
  for (auto _ : state) {
    const VAZEvent event = sampleEvent(i++);
    const bool ok = db->performTransaction([&] {
      // A failed delete short-circuits the insert and makes the transaction report false. Only the
      // presence of a result is tested, so a result of zero still goes on to the insert.
      return db->deleteRawEventsOverAbsoluteLimit(&error).has_value() &&
             db->insertRawEvent(event, 0x1234567890abLL, false, &error);
    });
    if (!ok) state.SkipWithError(error.description.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StoreRawEventPerTransaction)->Unit(benchmark::kMicrosecond);

// Bare SQLite: the same table shape and a stored event's bytes, one
// transaction per row, on a table of the same size.
void SQLiteFloorPerTransaction(benchmark::State& state) {
  TempFolder folder("tables-bench");
  sqlite3* db = nullptr;
  if (sqlite3_open((folder.path / "floor.sql").c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("open failed");
    return;
  }
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  // No index is created, so each insert here updates the table alone.
  sqlite3_exec(db,
               "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp REAL NOT NULL, metadata_fingerprint INTEGER "
               "NOT NULL, data BLOB NOT NULL, is_realtime INTEGER)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // The statement names no columns, so the bindings in bindRow must follow the order of the CREATE
  // TABLE.
  sqlite3_prepare_v2(db, "INSERT INTO raw_events VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
  // Only binds. The caller steps and then resets, since SQLite refuses new bindings on a statement
  // that has been stepped but not reset.
  auto bindRow = [&](std::int64_t i) {
    // Encoded once, during the fill, so the timed loop pays nothing for it. Being static, the
    // bytes also outlive every step, as SQLITE_STATIC requires. All rows share this blob and
    // differ only in timestamp.
    static const platform::Data bytes = *sampleEvent(0).protoEvent().protoBuffer();
    sqlite3_bind_text(insert, 1, "level_up", -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 2, 1.7e9 + static_cast<double>(i) / 1000);
    sqlite3_bind_int64(insert, 3, 0x1234567890abLL);
    sqlite3_bind_blob(insert, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 5, 0);
  };
  // Without this, each of the 100,000 fill inserts would commit by itself.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (std::int64_t i = 0; i < kStoredRows; ++i) {
    bindRow(i);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  std::int64_t i = kStoredRows;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    bindRow(i++);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // unfinalized statements.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SQLiteFloorPerTransaction)->Unit(benchmark::kMicrosecond);

void LatestRawEventTime(benchmark::State& state) {
  TempFolder folder("tables-bench");
  auto db = filledDatabase(state, folder);
  if (!db) return;
  platform::Error error;
  // The loop writes nothing, so every query meets the same table, whose newest row is at 1.7e9 +
  // 99.999 seconds. DoNotOptimize keeps the unused result from being discarded.
  for (auto _ : state) benchmark::DoNotOptimize(db->queryLatestRawEventTime(&error));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LatestRawEventTime)->Unit(benchmark::kMicrosecond);

// Upload reads: 100 queued bundles of 20 events each, gzip'd, read and
// inflated in one window per iteration; items are bundles.
void QueueReadGzipBundles(benchmark::State& state) {
  TempFolder folder("tables-bench");
  platform::Error error;
  VAZDatabaseOptions options;
  options.monitor = quietMonitor();
  auto db = VAZDatabase::createAtPath(folder.path / "queue.sql", nullptr, &error, options);
  if (!db) {
    state.SkipWithError(error.description.c_str());
    return;
  }
  const double now = platform::dispatch::Clock::system()->now();
  for (int b = 0; b < 100; ++b) {
    VAZPBMeasurementBundle bundle;
    // The clock's seconds become milliseconds: 1700000000.5 is stored as 1700000000500.
    NANOSetInt64(bundle, MeasurementBundleField::kEndTimestampMillis, static_cast<std::int64_t>(now * 1000));
    NANOSetString(bundle, MeasurementBundleField::kAppId, "1:123:ios:abc");
    std::vector<VAZPBEvent> events;
    // Indexes run on across bundles, so no event repeats: bundle 0 holds events 0 to 19 and bundle
    // 99 holds 1980 to 1999.
    for (int e = 0; e < 20; ++e) events.push_back(sampleEvent(b * 20 + e).protoEvent());
    NANOSetArray(bundle, MeasurementBundleField::kEvents, events);
    if (!db->insertBundle(bundle, false, &error)) {
      state.SkipWithError(error.description.c_str());
      return;
    }
  }
  std::int64_t bundles = 0;
  for (auto _ : state) {
    // The count limit equals the number of bundles queued, so it does not itself cut the read
    // short.
    auto read = db->queryBundlesWithCountLimit(100, 10485760, &error);
    if (!read) state.SkipWithError(error.description.c_str());
    // Counts what was really returned, with a failed read adding zero: three reads of 100 bundles
    // report 300 items, not 3.
    bundles += read ? static_cast<std::int64_t>(read->size()) : 0;
  }
  state.SetItemsProcessed(bundles);
}
BENCHMARK(QueueReadGzipBundles)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
