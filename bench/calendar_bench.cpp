// The calendar store and the calendar plugin's search against libical
// parsing the same calendar file alone, measured in the same run.
//
// BM_CalendarFindByText: a text search (title and location) over a
// calendar of 10,000 events, as the page's find action runs it.
// BM_CalendarListRecurringMonth: one month of a calendar of 1,000
// recurring series, every occurrence worked out.
// Each reports its time per call, libical's time to parse the calendar's
// file, and the ratio of the two ("x_libical_parse").

#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Plugins/ruvado-plugin-calendar/Calendar.h"
#include "platform/eventkit/EventStore.h"
#include "platform/eventkit/IcsCodec.h"
#include "platform/foundation/Files.h"
#include "platform/testing/TempSandbox.h"

namespace ek = platform::eventkit;

namespace {

constexpr double kMonday = 1767571200;  // 2026-01-05 00:00:00 UTC
constexpr double kDay = 86400;

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A folder with one calendar file of the given events, opened as a store.
struct Fixture {
  platform::testing::TempSandbox sandbox;
  std::string text;
  std::shared_ptr<ek::EventStore> store;

  explicit Fixture(const std::vector<ek::Series>& series) {
    const auto folder = sandbox.path() / "Calendars";
    std::filesystem::create_directories(folder);
    ek::Calendar calendar{"bench", "Bench", 0, std::nullopt, "local"};
    text = ek::writeIcs(calendar, series);
    (void)platform::writeFileAtomically(folder / "bench.ics", text);
    store = ek::EventStore::open(folder);
  }
};

std::vector<ek::Series> plainEvents(int count) {
  static const char* words[] = {"Standup", "Lunch", "Review", "Café", "Dentist", "Call", "Planning", "Gym"};
  std::vector<ek::Series> out;
  for (int i = 0; i < count; ++i) {
    ek::Event e;
    e.identifier = "event-" + std::to_string(i);
    e.calendarIdentifier = "bench";
    e.title = std::string(words[i % 8]) + " " + std::to_string(i);
    e.location = i % 3 == 0 ? "Room " + std::to_string(i % 40) : "Main Street";
    e.notes = "Notes for event " + std::to_string(i);
    e.startDate = kMonday + (i % 365) * kDay + (i % 10) * 3600;
    e.endDate = e.startDate + 1800;
    e.alarmOffsets = {-900};
    out.push_back(ek::Series{e, {}, {}});
  }
  return out;
}

std::vector<ek::Series> recurringEvents(int count) {
  std::vector<ek::Series> out = plainEvents(count);
  for (int i = 0; i < count; ++i) {
    auto& e = out[static_cast<std::size_t>(i)].master;
    e.startDate = kMonday - (i % 200) * kDay + (i % 10) * 3600;
    e.endDate = e.startDate + 1800;
    e.rule = ek::RecurrenceRule{i % 2 ? ek::Frequency::Daily : ek::Frequency::Weekly, 1 + i % 3, std::nullopt, 0};
  }
  return out;
}

double parseWithLibical(const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  icalcomponent* root = icalparser_parse_string(text.c_str());
  benchmark::DoNotOptimize(root);
  icalcomponent_free(root);
  return seconds(start);
}

void report(benchmark::State& state, double work, double baseline) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_per_call"] = work / n * 1000;
  state.counters["libical_parse_ms"] = baseline / n * 1000;
  if (baseline > 0) state.counters["x_libical_parse"] = work / baseline;
}

void BM_CalendarFindByText(benchmark::State& state) {
  Fixture fixture(plainEvents(10000));
  auto plugin = std::make_shared<Calendar>();
  plugin->setEventStore(fixture.store);
  const auto calendars = fixture.store->calendars();
  const platform::Value title("CAFÉ"), location("room");
  double work = 0, baseline = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    found = plugin->findEKEventsWithTitle(&title, &location, nullptr, kMonday, kMonday + 400 * kDay, calendars).size();
    work += seconds(start);
    baseline += parseWithLibical(fixture.text);
  }
  state.counters["found"] = static_cast<double>(found);
  report(state, work, baseline);
}
BENCHMARK(BM_CalendarFindByText)->Unit(benchmark::kMillisecond);

void BM_CalendarListRecurringMonth(benchmark::State& state) {
  Fixture fixture(recurringEvents(1000));
  double work = 0, baseline = 0;
  std::size_t listed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    listed = fixture.store->events(kMonday + 30 * kDay, kMonday + 61 * kDay).size();
    work += seconds(start);
    baseline += parseWithLibical(fixture.text);
  }
  state.counters["occurrences"] = static_cast<double>(listed);
  report(state, work, baseline);
}
BENCHMARK(BM_CalendarListRecurringMonth)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
