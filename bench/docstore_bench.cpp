// The local Docstore beside plain SQLite doing the same work in the same
// run: writing documents one by one (each its own transaction), and a
// filtered, ordered, limited query over 10,000 and 100,000 documents (plain
// SQLite filters and sorts JSON text with json_extract). Each Docstore
// benchmark reports its speed as a ratio to its baseline of the same size
// ("x_sqlite").

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/services/docstore/VOVDocstore.h"
#include "platform/testing/TempSandbox.h"

using platform::Dictionary;
using services::VOVDocstore;

namespace {

// Times the same generated people going through a document store and through hand-written SQL, as
// dictionaries on one side and JSON text on the other. The write benchmarks start from empty
// databases of their own, while the query benchmarks share a pair that filled() builds once and
// keeps. Each plain benchmark leaves its mean time in a global that its Docstore counterpart
// divides by, so the plain one has to run first. Docstore work waits on a manual executor, which
// is why runUntilIdle() sits inside the timed stretches.
constexpr int kDocuments = 10000;
// Mean seconds per write; zero means the plain benchmark has not run, and the ratio is then left
// out.
std::atomic<double> sqliteWriteSeconds{0};
std::map<int, double> sqliteQuerySeconds;  // by number of documents

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Has to describe the same person as personJson() for every i, or the two sides would store and
// match different data.
Dictionary person(int i) {
  return {{"name", "person " + std::to_string(i)}, {"age", i % 100}, {"team", i % 2 ? "red" : "blue"}};
}

// For i = 7 this gives {"age":7,"name":"person 7","team":"red"}. The values are digits and plain
// letters, so nothing needs escaping.
std::string personJson(int i) {
  return "{\"age\":" + std::to_string(i % 100) + ",\"name\":\"person " + std::to_string(i) + "\",\"team\":\"" +
         (i % 2 ? "red" : "blue") + "\"}";
}

// The IF NOT EXISTS clauses let the same file be opened again: filled() creates and fills it, and
// PlainSqliteQuery later reopens it with its rows intact. The caller closes the handle.
sqlite3* openPlain(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE IF NOT EXISTS documents (path TEXT PRIMARY KEY, collection TEXT, data TEXT);"
               "CREATE INDEX IF NOT EXISTS by_collection ON documents (collection);",
               nullptr, nullptr, nullptr);
  return db;
}

// Member order matters: the executor is built from the clock, and the docstore from the sandbox,
// clock and executor. Destruction runs in reverse, so this reference to the docstore goes before
// the things it was built with.
struct Store {
  platform::testing::TempSandbox sandbox;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::shared_ptr<platform::dispatch::ManualExecutor> executor =
      std::make_shared<platform::dispatch::ManualExecutor>(clock);
  std::shared_ptr<VOVDocstore> docstore = VOVDocstore::create({sandbox.path() / "docstore.sqlite", clock, executor});
};

// Both stores filled once per run with the same people, one pair of stores
// per number of documents.
Store& filled(int documents) {
  static std::map<int, std::unique_ptr<Store>> stores;
  auto& slot = stores[documents];
  // The benchmark library may call a benchmark function several times while it settles on an
  // iteration count; later calls get the databases already filled.
  if (slot) return *slot;
  slot = std::make_unique<Store>();
  Store& store = *slot;
  auto people = store.docstore->collectionWithPath("people");
  for (int i = 0; i < documents; ++i) people->documentWithPath("p" + std::to_string(i))->setData(person(i), {});
  // The writes above are queued on the manual executor; this carries them out before a query can
  // look for them.
  store.executor->runUntilIdle();
  sqlite3* db = openPlain(store.sandbox.path() / "plain.sqlite");
  // One transaction around all the inserts keeps the filling quick. It is not timed, so it need
  // not resemble the write benchmarks.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO documents VALUES (?, 'people', ?)", -1, &insert, nullptr);
  for (int i = 0; i < documents; ++i) {
    auto path = "people/p" + std::to_string(i);
    auto json = personJson(i);
    sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, json.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return store;
}

void PlainSqliteWrites(benchmark::State& state) {
  platform::testing::TempSandbox sandbox;
  sqlite3* db = openPlain(sandbox.path() / "writes.sqlite");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO documents VALUES (?, 'people', ?)", -1, &insert, nullptr);
  int i = 0;
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // Paths repeat after kDocuments writes: i = 10003 writes people/p3 again, now with the name
    // "person 10003". Long runs therefore replace rows and the table stops growing at 10,000.
    auto path = "people/p" + std::to_string(i % kDocuments);
    auto json = personJson(i++);
    // Takes the write lock at once, and with the COMMIT below makes each document its own
    // transaction.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, json.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    total += seconds(start);
  }
  // A later call with more iterations overwrites this, so the last run's mean is the one compared.
  sqliteWriteSeconds = total / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

void DocstoreWrites(benchmark::State& state) {
  Store store;
  auto people = store.docstore->collectionWithPath("people");
  int i = 0;
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    people->documentWithPath("p" + std::to_string(i % kDocuments))->setData(person(i), {});
    ++i;
    // Runs the queued write within the timed stretch; without it only the call to setData would be
    // measured and work would pile up.
    store.executor->runUntilIdle();
    total += seconds(start);
  }
  double mean = total / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  // Above 1 the Docstore is faster: 20 µs for SQLite against 40 µs here gives 0.5.
  if (sqliteWriteSeconds > 0) state.counters["x_sqlite"] = sqliteWriteSeconds / mean;
}

// The filter matches a quarter of the documents; the limit keeps 100.
void PlainSqliteQuery(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  auto& store = filled(documents);
  sqlite3* db = openPlain(store.sandbox.path() / "plain.sqlite");
  sqlite3_stmt* query = nullptr;
  // Red people have an odd i, so the matching ages are 51, 53 and so on to 99: 25 in every 100
  // people, or 2,500 of 10,000. Many share an age, and the path settles their order.
  sqlite3_prepare_v2(db,
                     "SELECT path, data FROM documents WHERE collection = 'people'"
                     " AND json_extract(data, '$.team') = 'red' AND json_extract(data, '$.age') >= 50"
                     " ORDER BY json_extract(data, '$.age') DESC, path DESC LIMIT 100",
                     -1, &query, nullptr);
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int rows = 0;
    while (sqlite3_step(query) == SQLITE_ROW) ++rows;
    sqlite3_reset(query);
    // Both query benchmarks check for exactly 100 rows, so a speed is not reported for a query
    // that found too little.
    if (rows != 100) state.SkipWithError("wrong plain result");
    total += seconds(start);
  }
  sqliteQuerySeconds[documents] = total / static_cast<double>(state.iterations());
  sqlite3_finalize(query);
  sqlite3_close(db);
}

void DocstoreQuery(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  auto& store = filled(documents);
  auto query = store.docstore->collectionWithPath("people")
                   ->queryWhereFieldIsEqualTo("team", "red")
                   ->queryWhereFieldIsGreaterThanOrEqualTo("age", 50)
                   ->queryOrderedByField("age", true)
                   ->queryLimitedTo(100);
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::size_t count = 0;
    // The completion writes to a local by reference, so it has to run before count is read;
    // runUntilIdle() sees to that. A null snapshot counts as 0 and fails the check below.
    query->getDocumentsWithCompletion([&](auto snapshot, auto) { count = snapshot ? snapshot->count() : 0; });
    store.executor->runUntilIdle();
    if (count != 100) state.SkipWithError("wrong Docstore result");
    total += seconds(start);
  }
  double mean = total / static_cast<double>(state.iterations());
  // Looking up a size whose baseline did not run inserts a zero, which skips the counter instead
  // of dividing by it.
  if (sqliteQuerySeconds[documents] > 0) state.counters["x_sqlite"] = sqliteQuerySeconds[documents] / mean;
}

}  // namespace

// Benchmarks run in the order they are registered, so each baseline stands before the Docstore
// benchmark that reads its result, size by size.
BENCHMARK(PlainSqliteWrites)->Unit(benchmark::kMicrosecond);
BENCHMARK(DocstoreWrites)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainSqliteQuery)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(DocstoreQuery)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainSqliteQuery)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(DocstoreQuery)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
