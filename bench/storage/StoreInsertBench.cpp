// Raw-event inserts per second: the store's statements and transactions
// beside bare SQLite doing the same unit of work (a prepared insert, one
// transaction per event or per hundred events) on a table of the same shape
// as the store's raw_events (its timestamp index included) under the store's
// own journal settings, WAL and synchronous NORMAL. That is the floor: all rows in one
// transaction would be many times faster than anything that commits per
// event, and a rollback journal with a sync per commit is a different
// durability. All on event-sized rows in a temporary folder. The floor runs
// first; each store arm reports its time per row as a ratio of the floor's
// for the same rows per transaction ("x_bare", 1 is the floor's speed). A
// third bare arm leaves the index out, to show what the index costs.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>

#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/VAZMonitor.h"
#include "platform/dispatch/ManualExecutor.h"
#include "bench/storage/StorageBenchSupport.h"

using namespace measurement;
using platform::Value;
namespace fs = std::filesystem;

using storage_bench::quietMonitor;
using storage_bench::TempFolder;

namespace {

// Seconds per row of the floor, by rows per transaction.
std::map<std::int64_t, double>& floorSecondsPerRow() {
  static std::map<std::int64_t, double> seconds;
  return seconds;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void reportAgainstFloor(benchmark::State& state, std::int64_t rowsPerTransaction, double seconds) {
  const double rows = static_cast<double>(state.iterations() * rowsPerTransaction);
  state.SetItemsProcessed(state.iterations() * rowsPerTransaction);
  auto floor = floorSecondsPerRow().find(rowsPerTransaction);
  if (floor != floorSecondsPerRow().end() && rows > 0) state.counters["x_bare"] = floor->second / (seconds / rows);
}

// About the size of a stored event message with a handful of parameters.
platform::Data eventBytes(std::int64_t i) {
  platform::Data data(220);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>((k * 31 + i) & 0xff);
  return data;
}

VAZRecord eventRow(std::int64_t i) {
  return {{"name", Value("_vs")},
          {"timestamp", Value(1.7e9 + static_cast<double>(i) / 1000)},
          {"metadata_fingerprint", Value(static_cast<long long>(0x1234567890abLL))},
          {"data", Value(eventBytes(i))},
          {"is_realtime", Value(0)}};
}

// The measurement database in the folder; nullptr (the benchmark stopped
// with the reason) when it cannot open.
auto openBenchDatabase(benchmark::State& state, const TempFolder& folder, platform::Error& error) {
  auto db = VAZDatabase::createAtPath(folder.path / "bench.sql", nullptr, &error, {std::nullopt, quietMonitor()});
  if (!db) state.SkipWithError(error.description.c_str());
  return db;
}

void StorePerEventTransaction(benchmark::State& state) {
  TempFolder folder("store-bench");
  platform::Error error;
  auto db = openBenchDatabase(state, folder, error);
  if (!db) return;
  std::int64_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    VAZRecord row = eventRow(i++);
    bool ok = db->sqliteStore().performTransactionWithError(&error, [&] {
      return db->sqliteStore().upsertRecord(row, "raw_events", &error);
    });
    if (!ok) state.SkipWithError(error.description.c_str());
  }
  reportAgainstFloor(state, 1, secondsSince(start));
}

void StoreBatchOf100PerTransaction(benchmark::State& state) {
  TempFolder folder("store-bench");
  platform::Error error;
  auto db = openBenchDatabase(state, folder, error);
  if (!db) return;
  std::int64_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bool ok = db->sqliteStore().performTransactionWithError(&error, [&] {
      for (int k = 0; k < 100; ++k) {
        if (!db->sqliteStore().upsertRecord(eventRow(i++), "raw_events", &error)) return false;
      }
      return true;
    });
    if (!ok) state.SkipWithError(error.description.c_str());
  }
  reportAgainstFloor(state, 100, secondsSince(start));
}

// A bare raw_events table and its prepared insert, outside the store: the
// baselines the store is measured against.
struct BareTable {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;

  BareTable(const fs::path& file, const char* pragmas, bool timestampIndex) {
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp REAL NOT NULL, "
                 "metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL, is_realtime INTEGER);",
                 nullptr, nullptr, nullptr);
    // The store keeps this index for the newest-event query.
    if (timestampIndex) {
      sqlite3_exec(db, "CREATE INDEX raw_events_timestamp_index ON raw_events(timestamp)", nullptr, nullptr, nullptr);
    }
    sqlite3_prepare_v2(db,
                       "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
                       "VALUES (?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
  }
  ~BareTable() {
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }

  // One row, the statement reset and rebound; a failed step stops the
  // benchmark with SQLite's message.
  void insertEvent(benchmark::State& state, std::int64_t i) {
    platform::Data data = eventBytes(i);
    sqlite3_bind_text(insert, 1, "_vs", -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 2, 1.7e9 + static_cast<double>(i) / 1000);
    sqlite3_bind_int64(insert, 3, 0x1234567890abLL);
    sqlite3_bind_blob(insert, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 5, 0);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
};

// Arg rows per transaction through one prepared statement, reset and rebound
// per row, with the store's journal settings; the time per row.
double bareTransactionsOfRows(benchmark::State& state, bool timestampIndex) {
  TempFolder folder("store-bench");
  BareTable table(folder.path / "floor.sql", "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", timestampIndex);
  const std::int64_t rows = state.range(0);
  std::int64_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    sqlite3_exec(table.db, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);  // as the store's
    for (std::int64_t k = 0; k < rows; ++k) table.insertEvent(state, i++);
    if (sqlite3_exec(table.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(table.db));
    }
  }
  const double seconds = secondsSince(start);
  state.SetItemsProcessed(state.iterations() * rows);
  return state.iterations() > 0 ? seconds / static_cast<double>(state.iterations() * rows) : 0;
}

// The floor: the store's table shape, its index included.
void SqliteWalTransactionOfRows(benchmark::State& state) {
  floorSecondsPerRow()[state.range(0)] = bareTransactionsOfRows(state, true);
}

// The same without the timestamp index, against the floor.
void SqliteWalTransactionOfRowsWithoutIndex(benchmark::State& state) {
  const double perRow = bareTransactionsOfRows(state, false);
  auto floor = floorSecondsPerRow().find(state.range(0));
  if (floor != floorSecondsPerRow().end() && perRow > 0) state.counters["x_bare"] = floor->second / perRow;
}

}  // namespace

// The floor first, so that the other arms can report against it.
BENCHMARK(SqliteWalTransactionOfRows)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(StorePerEventTransaction)->Unit(benchmark::kMicrosecond);
BENCHMARK(StoreBatchOf100PerTransaction)->Unit(benchmark::kMicrosecond);
BENCHMARK(SqliteWalTransactionOfRowsWithoutIndex)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
