// Commands through the plugin bridge (command queue, registry, plugin
// action, command delegate, callback script) against the work no bridge can
// avoid: parsing the batch's JSON and formatting each callback script.
//
// BM_BridgeOverhead runs both on the same batch, interleaved, and reports
// their per-command cost and the ratio bridge / (parse + format).
// BM_BridgeSingleMessages sends the commands one by one; their answers wait
// for the delegate's next turn of the main loop and go out together.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "RuvadoLib/Classes/Private/RVDCommandDelegateImpl.h"
#include "RuvadoLib/Classes/Public/RVDCommandQueue.h"
#include "RuvadoLib/Classes/Public/RVDInvokedUrlCommand.h"
#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"
#include "RuvadoLib/Classes/Public/RVDViewControllerHost.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineProtocol.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Json.h"

namespace {

constexpr int kBatchSize = 64;

// Takes the callback scripts and drops them, as a page that has nothing
// more to send would.
class CountingEngine : public RVDWebViewEngineProtocol {
 public:
  void evaluateJavaScript(std::string script, EvaluateCompletion) override {
    bytes += script.size();
    // One script may carry the answers of several commands.
    for (std::size_t at = script.find(kCallback); at != std::string::npos; at = script.find(kCallback, at + 1)) {
      ++answered;
    }
  }
  std::shared_ptr<platform::uikit::View> engineWebView() const override { return nullptr; }
  static constexpr const char* kCallback = "nativeCallback(";
  std::size_t answered = 0;
  std::size_t bytes = 0;
};

class NoOpPlugin : public RVDPlugin {
 public:
  const RVDActionTable& actionTable() const override {
    static const RVDActionTable table = rvdActionTable<NoOpPlugin>({{"noop", &NoOpPlugin::noop}});
    return table;
  }
  void noop(const RVDInvokedUrlCommand& command) {
    commandDelegate()->sendPluginResult(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "ok"),
                                        command.callbackId());
  }
};

class Host : public RVDViewControllerHost {
 public:
  std::shared_ptr<RVDWebViewEngineProtocol> webViewEngine() const override { return engine; }
  std::shared_ptr<RVDCommandQueue> commandQueue() const override { return queue; }
  std::shared_ptr<RVDCommandDelegate> commandDelegate() const override { return delegate; }
  std::shared_ptr<RVDPlugin> getCommandInstance(std::string_view name) override {
    return registry->getCommandInstance(name);
  }
  const platform::Dictionary& settings() const override { return settingsDictionary; }
  std::string wwwFolderName() const override { return "www"; }

  std::shared_ptr<CountingEngine> engine = std::make_shared<CountingEngine>();
  std::shared_ptr<RVDCommandQueue> queue;
  std::shared_ptr<RVDCommandDelegateImpl> delegate;
  std::unique_ptr<RVDPluginRegistry> registry;
  platform::Dictionary settingsDictionary;
};

struct Bridge {
  RVDPluginFactory factory;
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::string batch;

  Bridge() {
    factory.registerClass<NoOpPlugin>("NoOpPlugin");
    host->queue = std::make_shared<RVDCommandQueue>(host);
    host->delegate = std::make_shared<RVDCommandDelegateImpl>(host);
    host->registry = std::make_unique<RVDPluginRegistry>(host, factory);
    host->registry->setPluginsMap({{"noop", "NoOpPlugin"}});
    batch = "[";
    for (int i = 0; i < kBatchSize; ++i) {
      batch += (i ? "," : "") + std::string("[\"NoOp") + std::to_string(i) + "\",\"NoOp\",\"noop\",[\"arg\"," +
               std::to_string(i) + "]]";
    }
    batch += "]";
    messages = platform::json::parse(batch).value();
  }
  platform::Value messages;

  // One batch through the queue and delegate, every answer evaluated.
  void run() {
    const std::size_t target = host->engine->answered + kBatchSize;
    host->queue->enqueueCommandBatch(batch);
    host->queue->executePending();
    while (host->engine->answered < target) platform::dispatch::runUntilIdle();  // a slice ran over
  }

  // The commands as single messages, the way the page posts them: each runs
  // at once and its answer waits for the delegate's next turn of the main
  // loop, where the answers go out together.
  void runSingleMessages() {
    const std::size_t target = host->engine->answered + kBatchSize;
    for (const platform::Value& json : *messages.asArray()) {
      host->queue->execute(*RVDInvokedUrlCommand::commandFromJson(json));
    }
    while (host->engine->answered < target) platform::dispatch::runUntilIdle();
  }

  // The same batch parsed, each command read and its callback formatted.
  std::size_t parseAndFormat() const {
    std::size_t bytes = 0;
    auto parsed = platform::json::parse(batch);
    for (const platform::Value& json : *parsed->asArray()) {
      auto command = RVDInvokedUrlCommand::commandFromJson(json);
      auto result = RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "ok");
      bytes += RVDCommandDelegateImpl::callbackScript(result, *command->callbackId()).size();
    }
    return bytes;
  }
};

void BM_BridgeDispatchAndAnswer(benchmark::State& state) {
  Bridge bridge;
  for (auto _ : state) bridge.run();
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_BridgeDispatchAndAnswer);

void BM_BridgeSingleMessages(benchmark::State& state) {
  Bridge bridge;
  for (auto _ : state) bridge.runSingleMessages();
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_BridgeSingleMessages);

void BM_ParseAndFormatOnly(benchmark::State& state) {
  Bridge bridge;
  for (auto _ : state) benchmark::DoNotOptimize(bridge.parseAndFormat());
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_ParseAndFormatOnly);

void BM_BridgeOverhead(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Bridge bridge;
  Clock::duration bridgeTime{}, baselineTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    bridge.run();
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(bridge.parseAndFormat());
    auto t2 = Clock::now();
    bridgeTime += t1 - t0;
    baselineTime += t2 - t1;
  }
  const double commands = static_cast<double>(state.iterations()) * kBatchSize;
  const double bridgeNs = std::chrono::duration<double, std::nano>(bridgeTime).count() / commands;
  const double baselineNs = std::chrono::duration<double, std::nano>(baselineTime).count() / commands;
  state.counters["bridge_ns_per_cmd"] = bridgeNs;
  state.counters["parse_format_ns_per_cmd"] = baselineNs;
  state.counters["ratio"] = baselineNs > 0 ? bridgeNs / baselineNs : 0;
}
BENCHMARK(BM_BridgeOverhead);

}  // namespace

BENCHMARK_MAIN();
