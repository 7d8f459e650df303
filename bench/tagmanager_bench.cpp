// The tag manager: events through a loaded container of twenty (and of two
// hundred) tags and triggers (container queue, runtime, instructions, hit store),
// beside the floor of the same work: the same runtime script's emitEvent
// called directly in JavaScriptCore over the same container, with do-nothing
// instructions written in JavaScript. The container runs report their rate
// as a ratio to that floor for the same container ("x_floor").

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/foundation/Json.h"
#include "platform/jsc/Context.h"
#include "platform/testing/TempSandbox.h"
#include "zizerovuvu/TAGContainer.h"
#include "zizerovuvu/TAGCustomFunction.h"
#include "zizerovuvu/tests/support/TagManagerTestSupport.h"

using namespace zizerovuvu;
using platform::Dictionary;
using platform::Value;

namespace {

std::map<std::int64_t, double> floorRate;  // events per second, by number of tags

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Triggers "t0".."t<n-1>" on the events "e0".."e<n-1>" with a numeric
// condition, and n tags: pixels, measurement events and custom functions,
// with templated parameters. One trigger fires per event whatever n is.
std::string container(int kTags) {
  Dictionary triggers;
  platform::Array tags;
  for (int i = 0; i < kTags; ++i) {
    const std::string n = std::to_string(i);
    triggers["t" + n] = Value(Dictionary{
        {"event", Value("e" + n)},
        {"conditions", Value(platform::Array{Value(Dictionary{
                           {"variable", Value("value")}, {"operator", Value("greaterThanOrEqual")}, {"value", Value(0)}})})}});
    Dictionary tag{{"firingTriggers", Value(platform::Array{Value("t" + n)})},
                   {"blockingTriggers", Value(platform::Array{Value("t" + std::to_string((i + 7) % kTags))})}};
    if (i % 4 == 0) {
      tag["type"] = Value("pixel");
      tag["url"] = Value("https://px.test/p" + n);
      tag["parameters"] = Value(Dictionary{{"ev", Value("{{_event}}")}, {"v", Value("{{value}}")}, {"s", Value("{{site}}")}});
    } else if (i % 4 == 1) {
      tag["type"] = Value("customFunction");
      tag["className"] = Value("BenchNoop");
      tag["parameters"] = Value(Dictionary{{"v", Value("{{value}}")}});
    } else {
      tag["type"] = Value("measurementEvent");
      tag["eventName"] = Value("derived_" + n);
      tag["parameters"] = Value(Dictionary{{"v", Value("{{value}}")}, {"site", Value("{{site}}")}});
    }
    tags.push_back(Value(std::move(tag)));
  }
  Dictionary document{
      {"variables", Value(Dictionary{{"value", Value(Dictionary{{"type", Value("eventParameter")}, {"key", Value("value")}})},
                                     {"site", Value(Dictionary{{"type", Value("constant")}, {"value", Value("bench-{{_event}}")}})}})},
      {"triggers", Value(std::move(triggers))},
      {"tags", Value(std::move(tags))}};
  return *platform::json::write(Value(std::move(document)));
}

std::string runtimeScript() {
  return *TAGRuntime::runtimeScript(platform::Bundle(RUVADO_APP_BUNDLE_DIR));
}

// An engine that takes the measurement events and keeps nothing.
struct QuietEngine : TAGAnalyticsEngine {
  void setLogEventInterceptor(Interceptor) override {}
  std::uint64_t addLogEventListener(Listener) override { return 1; }
  void logEventWithOrigin(const std::string&, bool, const std::string&, const std::optional<Dictionary>&, double, bool,
                          bool) override {}
  void userAttributeWithName(const std::string&, UserAttributeCallback callback) override { callback(std::nullopt); }
};

struct BenchNoop : TAGCustomFunction {
  std::optional<Value> executeWithParameters(const Dictionary&) override { return std::nullopt; }
};

// The floor: the runtime script alone, instructions that do nothing.
void ScriptEmitEventInJavaScriptCore(benchmark::State& state) {
  const int kTags = static_cast<int>(state.range(0));
  platform::jsc::Context context;
  const std::string setup = "var runtime = " + runtimeScript() +
                            "\nvar stub = {containerId: 'BENCH'};"
                            "['log','arbitraryPixel','queueRequest','sendMeasurement','classicAnalytics',"
                            "'customFunctionCall','userProperty','encode','hashcode','encrypt'].forEach(function (n) {"
                            "  stub[n] = function () { return undefined; }; });"
                            "runtime.initializeRuntime(stub, " +
                            container(kTags) + ");";
  if (!context.evaluate(setup)) state.SkipWithError("the runtime script did not start");
  auto emit = context.evaluateRaw("(function (n, p, t) { return runtime.emitEvent(n, p, t); })");
  std::int64_t i = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int n = static_cast<int>(i++ % kTags);
    auto result = context.callValue(*emit, {Value("e" + std::to_string(n)), Value(Dictionary{{"value", Value(n)}}),
                                            Value(1.7e12)});
    benchmark::DoNotOptimize(result);
  }
  const double rate = static_cast<double>(i) / seconds(start);
  floorRate[kTags] = rate;
  state.counters["events_per_s"] = rate;
}

// Events through a ready container: the container queue, the runtime and
// its instructions, and the hit store's writes for the pixels. Queues and
// store share the benchmark's thread and a clock that stands still, so the
// pixel hits are committed in full groups (kTAGHitCommitBatchLimit hits a
// transaction). With `sparse` the clock passes the commit delay after every
// event, as when events come further apart than the delay: each pixel hit
// is then committed in its own transaction.
void runEventsThroughAContainer(benchmark::State& state, bool sparse) {
  const int kTags = static_cast<int>(state.range(0));
  TAGCustomFunction::registerClass("BenchNoop", [] { return std::make_unique<BenchNoop>(); });
  fixtures::Harness h;
  h.environment.analytics = std::make_shared<QuietEngine>();
  h.writeBundleFile("ZizErovuvuResources.bundle/TAGRuntime.js.dat", runtimeScript());
  auto store = TAGHitStore::create(h.queue, h.sandbox.sandbox().library(), h.clock, &h.center);
  auto container = std::make_shared<TAGContainer>("BENCH", store, nullptr, h.environment);
  container->handleLoadOfContainerData(::container(kTags), std::nullopt);
  h.queue->runUntilIdle();
  if (container->loadState() != TAGContainer::kReady) state.SkipWithError("the container did not load");
  std::int64_t i = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int n = static_cast<int>(i++ % kTags);
    container->processEvent(
        TAGPendingEvent("e" + std::to_string(n), "app+tagm", Dictionary{{"value", Value(n)}}, 1.7e9, false));
    if (sparse) {
      h.queue->advance(kTAGHitCommitDelay);
    } else {
      h.queue->runUntilIdle();
    }
  }
  const double rate = static_cast<double>(i) / seconds(start);
  state.counters["events_per_s"] = rate;
  if (floorRate[kTags] > 0) state.counters["x_floor"] = rate / floorRate[kTags];
  TAGCustomFunction::unregisterClass("BenchNoop");
}

void EventsThroughAContainer(benchmark::State& state) { runEventsThroughAContainer(state, false); }
void EventsThroughAContainerOneCommitPerPixel(benchmark::State& state) { runEventsThroughAContainer(state, true); }

}  // namespace

BENCHMARK(ScriptEmitEventInJavaScriptCore)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(EventsThroughAContainer)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(EventsThroughAContainerOneCommitPerPixel)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScriptEmitEventInJavaScriptCore)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(EventsThroughAContainer)->Arg(200)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
