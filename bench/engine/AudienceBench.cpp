// Audience evaluation: one bundled event judged against 100 and 1,000 stored
// audiences of mixed filters (parameter numbers and strings, a pattern,
// counts, dynamic, sequence and session-scoped ones) in bundling passes of
// 100 events, the results written back with each pass, in events per second
// and milliseconds per event; beside storing the same event's raw-event row
// alone (one transaction per event, the store of the write path) in the same
// run. Each audience arm reports its rate as a ratio to that ("x_write"), and
// the 1,000-audience arm its time per event as a multiple of the
// 100-audience arm's ("x_100_audiences": 10 is linear).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "measurement/engine/audience/VAZAudience.h"
#include "measurement/engine/tests/support/AudienceMessages.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using namespace measurement::test;
using platform::Value;

namespace {

constexpr int kEventsPerRound = 2000;
constexpr int kEventsPerPass = 100;
std::atomic<double> writeRate{0};
std::atomic<double> hundredAudiencesRate{0};

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

VAZEvent levelUp(double timestamp, int level) {
  VAZRawParameters parameters{{"level", VAZParameterObject(Value(level))},
                              {"character", VAZParameterObject(Value("wizard"))},
                              {"score", VAZParameterObject(Value(1234.5))}};
  return *VAZEvent::initWithOrigin("app", false, "level_up", timestamp, 0, parameters);
}

// Audience i: two filters on level_up of a kind chosen by i.
std::vector<VAZPBAudience> mixedAudiences(int count) {
  std::vector<VAZPBAudience> out;
  for (int i = 0; i < count; ++i) {
    std::vector<EventFilterFields> events;
    const std::string threshold = std::to_string(i % 50);
    events.push_back({.id = 0,
                      .eventName = "level_up",
                      .parameters = {FilterFields{.number = NumberFilterFields{.type = kGreater, .value = threshold},
                                                  .parameterName = "level"}}});
    switch (i % 4) {
      case 0:
        events.push_back({.id = 1,
                          .eventName = "level_up",
                          .parameters = {FilterFields{.string = StringFilterFields{.type = kExact, .expression = "wizard"},
                                                      .parameterName = "character"}}});
        break;
      case 1:
        events.push_back({.id = 1,
                          .eventName = "level_up",
                          .parameters = {FilterFields{.string = StringFilterFields{.type = kRegex, .expression = "wi.*d"},
                                                      .parameterName = "character"}}});
        break;
      case 2:
        events.push_back({.id = 1, .eventName = "level_up", .count = NumberFilterFields{.type = kGreater, .value = "3"}});
        break;
      default:
        events.push_back({.id = 1, .eventName = "level_up", .sessionScoped = true});
        break;
    }
    VAZPBAudience audience = test::audience({.id = i + 1, .events = events});
    // Every third audience's first filter is dynamic, every fifth's sequence.
    auto filters = NANOGetArray<VAZPBEventFilter>(audience, AudienceField::kEventFilters).value_or(std::vector<VAZPBEventFilter>{});
    if (i % 3 == 0) NANOSetBool(filters[0], EventFilterField::kDynamic, true);
    if (i % 5 == 0) NANOSetBool(filters[0], EventFilterField::kSequence, true);
    NANOSetArray(audience, AudienceField::kEventFilters, filters);
    out.push_back(std::move(audience));
  }
  return out;
}

struct Store {
  Store() {
    platform::Error error;
    database = VAZDatabase::create(VAZDatabaseFileName, nullptr, &error, {temp.sandbox(), nullptr});
  }
  platform::testing::TempSandbox temp;
  std::unique_ptr<VAZDatabase> database;
};

void StoreRawEventRows(benchmark::State& state) {
  Store store;
  if (!store.database) {
    state.SkipWithError("no database");
    return;
  }
  std::int64_t events = 0;
  double spent = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEventsPerRound; ++i) {
      VAZEvent event = levelUp(1'750'000'000.0 + i, i % 60);
      store.database->performTransaction([&] {
        platform::Error error;
        return store.database->insertRawEvent(event, 42, false, &error);
      });
    }
    const double elapsed = seconds(start);
    spent += elapsed;
    state.SetIterationTime(elapsed);
    events += kEventsPerRound;
    platform::Error error;
    store.database->deleteRawEventsWithMaxRowID(std::numeric_limits<std::int64_t>::max(), &error);
  }
  const double rate = static_cast<double>(events) / spent;
  writeRate = rate;
  state.SetItemsProcessed(events);
  state.counters["events_per_s"] = rate;
}
BENCHMARK(StoreRawEventRows)->UseManualTime()->Unit(benchmark::kMillisecond);

void EvaluateAudiences(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  // About as long a round for every arm as 100 audiences take for 2,000
  // events, and never fewer than five passes.
  const int eventsPerRound = std::max(5 * kEventsPerPass, kEventsPerRound * 100 / count);
  Store store;
  auto audience = VAZAudience::initWithDatabase(store.database.get());
  std::vector<VAZPBAudience> audiences = mixedAudiences(count);
  // The limits of a server config that allows this many audiences.
  const VAZAudienceLimits limits{count, 100, 10};
  platform::Error error;
  if (!audience || !audience->updateAudiences(audiences, limits) ||
      store.database->allAudienceIDs(&error).value_or(std::vector<std::int64_t>{}).size() !=
          static_cast<std::size_t>(count)) {
    state.SkipWithError("audiences could not be stored");
    return;
  }
  std::int64_t events = 0;
  double spent = 0;
  // Event times move on from round to round as those of later bundles do
  // (times going back would have every dynamic and sequence match logged).
  double now = 1'750'000'000.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // One pass per bundle of 100 events, in one transaction as bundling runs.
    for (int first = 0; first < eventsPerRound; first += kEventsPerPass) {
      VAZAudienceTimestampsCache pass;
      store.database->performTransaction([&] {
        for (int i = first; i < first + kEventsPerPass; ++i) {
          now += 1;
          VAZEvent event = levelUp(now, i % 60);
          auto aggregates = VAZEventAggregates::initWithName("level_up", i + 1, i - first + 1, i + 1, event.timestamp());
          if (!audience->evaluateFiltersForEvent(event, &*aggregates, &pass)) return false;
        }
        return true;
      });
    }
    const double elapsed = seconds(start);
    spent += elapsed;
    state.SetIterationTime(elapsed);
    events += eventsPerRound;
  }
  const double rate = static_cast<double>(events) / spent;
  state.SetItemsProcessed(events);
  state.counters["events_per_s"] = rate;
  state.counters["ms_per_event"] = 1000.0 / rate;
  if (writeRate > 0) state.counters["x_write"] = rate / writeRate;
  if (count == 100) hundredAudiencesRate = rate;
  if (count != 100 && hundredAudiencesRate > 0) state.counters["x_100_audiences"] = hundredAudiencesRate / rate;
}
BENCHMARK(EvaluateAudiences)->ArgName("audiences")->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The monitor's queue is still writing the evaluations' warnings; let it
  // finish before the process tears down the libraries it uses.
  if (auto monitor = VAZMeasurementLocator::monitor()) monitor->flush();
  return 0;
}
