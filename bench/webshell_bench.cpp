// Page-to-native-to-page round trips per second.
//
// BM_WholeBridge: a page loop of exec() calls to a no-op plugin through the
// whole web shell (page bridge script, script-message handler, engine,
// command queue, plugin action, command delegate, callback script, the
// page's callback starting the next call).
//
// BM_RawTransport: the same loop on bare WebKitGTK in the same process, no
// bridge at all. The page posts the same kind of message (an array of a
// fresh call id, service, action and arguments); the native handler reads
// its body and evaluates a script that starts the next trip, reading the
// evaluation's result as the bridge does.
//   Arg 1: the answer is a call carrying the trip's id and the callback's
//          other four values, so its text is new on every trip, as any
//          answer naming its call must be. This is the baseline.
//   Arg 0: the answer is the same text every trip ("next()"): a floor no
//          bridge reaches, kept to show what a new text per trip costs.
//
// BM_PageScriptOnly: the page script's exec loop answered by a bare handler,
// to tell the page's share of the cost from the native bridge's.
//   Arg 0: answered with the bridge's callback script for the posted id.
//   Arg 1: answered with the same callback call, but always the same text
//          (the id is taken from a page variable): what the page protocol
//          costs when nothing new has to be compiled.
//
// Pipelined, the same four ways: the page fires kBurst calls back to back
// and counts the answers; calls per second from the first call to the last
// answer.
//   BM_PipelinedWholeBridge: exec() calls through the whole web shell.
//   BM_PipelinedPageScriptOnly: the page script's exec() calls answered
//          by a bare handler, one callback script per call.
//   BM_PipelinedRawTransport/1: bare WebKitGTK answering each call with a
//          new text naming it (the baseline); /0: the same fixed text.
//
// Needs a display: run under xvfb-run.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"
#include "RuvadoLib/Classes/Public/RVDPluginResult.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineLoading.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/uikit/Gtk.h"

namespace {

constexpr int kTripsPerIteration = 200;
constexpr int kBurst = 5000;
constexpr double kTimeout = 60;

int noOpCalls = 0;
int burstsDone = 0;

class BenchNoOp : public RVDPlugin {
 public:
  const RVDActionTable& actionTable() const override {
    static const RVDActionTable table =
        rvdActionTable<BenchNoOp>({{"noop", &BenchNoOp::noop}, {"done", &BenchNoOp::done}});
    return table;
  }
  void done(const RVDInvokedUrlCommand&) { ++burstsDone; }
  void noop(const RVDInvokedUrlCommand& command) {
    ++noOpCalls;
    commandDelegate()->sendPluginResult(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), command.callbackId());
  }
};

const char* kBridgePage = R"(<!doctype html><html><head><script src="ruvado.js"></script><script>
var exec, ready = false;
document.addEventListener('deviceready', function () { exec = ruvado.require('ruvado/exec'); ready = true; });
function loop(k) {
  if (k <= 0) return;
  exec(function () { loop(k - 1); }, function () {}, 'NoOp', 'noop', [k, {k: 'v'}]);
}
// n calls at once; when all are answered a call without callbacks (its id
// is "INVALID") tells the native side.
function burst(n) {
  var got = 0;
  function answered() { if (++got === n) exec(null, null, 'NoOp', 'done', []); }
  for (var i = 0; i < n; i++) exec(answered, function () {}, 'NoOp', 'noop', [i, {k: 'v'}]);
}
</script></head><body></body></html>)";

// The raw page numbers its calls as the bridge does and checks that an
// answer is for the call it is waiting on.
const char* kRawPage = R"(<!doctype html><script>
var left = 0, nextId = 1000000, waiting = null, wrongAnswers = 0;
function next(id, status, message, keep, fromNative) {
  if (id !== undefined && id !== waiting) { wrongAnswers++; return; }
  if (left <= 0) return;
  left--;
  waiting = 'NoOp' + nextId++;
  window.webkit.messageHandlers.rt.postMessage([waiting, 'NoOp', 'noop', [left, {k: 'v'}]]);
}
function loop(k) { left = k; waiting = undefined; next(); }
// n calls at once; answers must come in the order of the calls. When all
// are answered the page posts "done".
var burstLeft = 0, expectId = 0;
function answer(id, status, message, keep, fromNative) {
  if (id !== undefined && id !== 'NoOp' + expectId) wrongAnswers++;
  expectId++;
  if (--burstLeft === 0) window.webkit.messageHandlers.rt.postMessage('done');
}
function burst(n) {
  burstLeft = n;
  expectId = nextId;
  for (var i = 0; i < n; i++) {
    window.webkit.messageHandlers.rt.postMessage(['NoOp' + nextId++, 'NoOp', 'noop', [i, {k: 'v'}]]);
  }
}
</script>)";

// For BM_PageScriptOnly/1: remembers the id of the call just posted. The
// handler object is held in a global: it is only a wrapper, and once
// collected the page would get a fresh one without the override.
const char* kLastIdScript = R"(
var lastCallbackId = '';
var lastIdHandler = window.webkit.messageHandlers.ruvado;
(function () {
  var post = lastIdHandler.postMessage;
  lastIdHandler.postMessage = function (command) {
    lastCallbackId = command[0];
    return post.call(lastIdHandler, command);
  };
})();
)";

std::filesystem::path makeBundle() {
  char pattern[] = "/tmp/ruvado-bench-XXXXXX";
  std::filesystem::path root = ::mkdtemp(pattern);
  std::filesystem::create_directories(root / "www");
  std::filesystem::copy_file(std::filesystem::path(RUVADO_WWW_DIR) / "ruvado.js", root / "www" / "ruvado.js");
  std::ofstream(root / "www" / "index.html") << kBridgePage;
  std::ofstream(root / "config.xml")
      << "<?xml version='1.0'?><widget><preference name='scheme' value='app'/>"
         "<preference name='MediaTypesRequiringUserActionForPlayback' value='all'/>"
         "<feature name='IntentAndNavigationFilter'><param name='ios-package' value='RVDIntentAndNavigationFilter'/>"
         "<param name='onload' value='true'/></feature>"
         "<feature name='NoOp'><param name='ios-package' value='BenchNoOp'/></feature></widget>";
  return root;
}

bool evaluateUntil(const std::shared_ptr<RVDWebViewEngineLoading>& engine, const std::string& expression) {
  return platform::dispatch::runUntil(
      [&] {
        bool done = false, value = false;
        engine->evaluateJavaScript("!!(" + expression + ")", [&](platform::Value v, std::optional<platform::Error>) {
          value = v.boolValue();
          done = true;
        });
        platform::dispatch::runUntil([&] { return done; }, kTimeout);
        return value;
      },
      kTimeout);
}

bool displayOrSkip(benchmark::State& state) {
  if (platform::uikit::ensureGtk()) return true;
  state.SkipWithError("no display");
  return false;
}

// The whole web shell on the bridge page in a temporary bundle; `engine`
// is null (and the benchmark stopped with the reason) when the page did not
// start.
class BridgeShell {
 public:
  explicit BridgeShell(benchmark::State& state) : bundle_(makeBundle()) {
    platform::Bundle::setMain(platform::Bundle(bundle_));
    platform::Sandbox::setCurrent(platform::Sandbox(bundle_ / "data"));
    RVDPluginFactory::shared().registerClass<BenchNoOp>("BenchNoOp");
    // The preference lines of a first start are not what is measured.
    previousSink_ = platform::setLogSink([](std::string_view) {});
    vc_ = RVDViewController::create();
    vc_->loadViewIfNeeded();
    engine = vc_->engine();
    if (!engine || !engine->engineWebView() || !evaluateUntil(engine, "ready")) {
      engine = nullptr;
      state.SkipWithError("the page did not start");
    }
  }
  ~BridgeShell() {
    // Let the last answer land before the page goes.
    platform::dispatch::runUntil([] { return false; }, 0.05);
    engine = nullptr;
    vc_->teardown();
    vc_.reset();
    platform::dispatch::runUntilIdle();
    platform::setLogSink(previousSink_);
    std::filesystem::remove_all(bundle_);
  }
  BridgeShell(const BridgeShell&) = delete;
  BridgeShell& operator=(const BridgeShell&) = delete;

  std::shared_ptr<RVDWebViewEngineLoading> engine;

 private:
  std::filesystem::path bundle_;
  platform::LogSink previousSink_;
  std::shared_ptr<RVDViewController> vc_;
};

void BM_WholeBridge(benchmark::State& state) {
  if (!displayOrSkip(state)) return;
  BridgeShell shell(state);
  if (!shell.engine) return;
  for (auto _ : state) {
    const int target = noOpCalls + kTripsPerIteration;
    shell.engine->evaluateJavaScript("loop(" + std::to_string(kTripsPerIteration) + ")", nullptr);
    platform::dispatch::runUntil([&] { return noOpCalls >= target; }, kTimeout);
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTripsPerIteration, benchmark::Counter::kIsRate);
}

void BM_PipelinedWholeBridge(benchmark::State& state) {
  if (!displayOrSkip(state)) return;
  BridgeShell shell(state);
  if (!shell.engine) return;
  const std::string start = "burst(" + std::to_string(kBurst) + ")";
  for (auto _ : state) {
    const int target = burstsDone + 1;
    shell.engine->evaluateJavaScript(start, nullptr);
    if (!platform::dispatch::runUntil([&] { return burstsDone >= target; }, kTimeout)) {
      state.SkipWithError("the answers did not all come");
      break;
    }
  }
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBurst, benchmark::Counter::kIsRate);
}

void dropEvaluationResult(GObject* source, GAsyncResult* r, gpointer) {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), r, nullptr);
  if (value) g_object_unref(value);
}

std::string firstElementText(JSCValue* body) {
  JSCValue* id = jsc_value_object_get_property_at_index(body, 0);
  char* idText = jsc_value_to_string(id);
  std::string out = idText ? idText : "";
  g_free(idText);
  g_object_unref(id);
  return out;
}

std::string readFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A bare WebKitGTK page whose script-message handler `handler` reads each
// message as a transport must and evaluates the answer script made from it;
// no native bridge at all. An answer of nullopt marks the message that
// ends a burst: nothing is evaluated for it. The page's `loop(n)` makes n
// round trips, its `burst(n)` n calls at once.
class BarePage {
 public:
  using Answer = std::function<std::optional<std::string>(JSCValue* body)>;

  BarePage(const char* handler, Answer answer, const std::string& html) : answer_(std::move(answer)) {
    manager_ = webkit_user_content_manager_new();
    const std::string signal = std::string("script-message-received::") + handler;
    g_signal_connect(manager_, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, BarePage* page) {
                       G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                       JSCValue* body = webkit_javascript_result_get_js_value(result);
                       G_GNUC_END_IGNORE_DEPRECATIONS
                       // A transport that carries calls reads what it was given.
                       char* json = jsc_value_to_json(body, 0);
                       benchmark::DoNotOptimize(json);
                       g_free(json);
                       const std::optional<std::string> script = page->answer_(body);
                       if (!script) {
                         ++page->bursts_;
                         return;
                       }
                       ++page->received_;
                       webkit_web_view_evaluate_javascript(page->view_, script->c_str(), -1, nullptr, nullptr,
                                                           nullptr, dropEvaluationResult, nullptr);
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(manager_, handler);
    view_ = WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager_, nullptr)));
    bool loaded = false;
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* done) {
                       if (event == WEBKIT_LOAD_FINISHED) *done = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(view_, html.c_str(), "http://localhost/");
    platform::dispatch::runUntil([&] { return loaded; }, kTimeout);
    g_signal_handlers_disconnect_by_data(view_, &loaded);
  }

  ~BarePage() {
    g_signal_handlers_disconnect_by_data(manager_, this);
    g_object_unref(view_);
    g_object_unref(manager_);
  }

  BarePage(const BarePage&) = delete;
  BarePage& operator=(const BarePage&) = delete;

  void runLoops(benchmark::State& state) {
    const std::string start = "loop(" + std::to_string(kTripsPerIteration) + ")";
    for (auto _ : state) {
      const int target = received_ + kTripsPerIteration;
      webkit_web_view_evaluate_javascript(view_, start.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      platform::dispatch::runUntil([&] { return received_ >= target; }, kTimeout);
    }
    platform::dispatch::runUntil([] { return false; }, 0.05);
    state.counters["round_trips_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kTripsPerIteration, benchmark::Counter::kIsRate);
  }

  void runBursts(benchmark::State& state) {
    const std::string start = "burst(" + std::to_string(kBurst) + ")";
    for (auto _ : state) {
      const int target = bursts_ + 1;
      webkit_web_view_evaluate_javascript(view_, start.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (!platform::dispatch::runUntil([&] { return bursts_ >= target; }, kTimeout)) {
        state.SkipWithError("the answers did not all come");
        break;
      }
    }
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBurst, benchmark::Counter::kIsRate);
  }

  // An answer that reached the wrong call would make the figures
  // meaningless: the page counts them.
  void checkAnswers(benchmark::State& state) {
    struct Check {
      bool done = false;
      int wrong = -1;
    };
    auto check = std::make_shared<Check>();
    webkit_web_view_evaluate_javascript(
        view_, "wrongAnswers", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* r, gpointer data) {
          std::unique_ptr<std::shared_ptr<Check>> out(static_cast<std::shared_ptr<Check>*>(data));
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), r, nullptr)) {
            (*out)->wrong = jsc_value_to_int32(value);
            g_object_unref(value);
          }
          (*out)->done = true;
        },
        new std::shared_ptr<Check>(check));
    platform::dispatch::runUntil([&] { return check->done; }, kTimeout);
    if (check->wrong != 0) state.SkipWithError("answers reached the wrong call");
  }

 private:
  Answer answer_;
  WebKitUserContentManager* manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int received_ = 0;
  int bursts_ = 0;
};

// The bridge page with the page script inline (the bare page has no app
// scheme to load it from), and for `fixedText` the script that keeps the
// id of the call just posted.
std::string inlineBridgePage(bool fixedText) {
  std::string page = kBridgePage;
  const std::string tag = "<script src=\"ruvado.js\"></script>";
  page.replace(page.find(tag), tag.size(),
               "<script>" + readFileText(std::filesystem::path(RUVADO_WWW_DIR) / "ruvado.js") + "</script>" +
                   (fixedText ? std::string("<script>") + kLastIdScript + "</script>" : ""));
  return page;
}

std::string bridgeCallback(const std::string& id) {
  return "ruvado.require('ruvado/exec').nativeCallback('" + id + "',1,null,0, 1)";
}

// The page half of the bridge over bare WebKitGTK: the page script and its
// exec loop as in BM_WholeBridge, answered by a handler that only reads the
// message and evaluates the callback script, with no native bridge at all.
void BM_PageScriptOnly(benchmark::State& state) {
  if (!displayOrSkip(state)) return;
  const bool freshText = state.range(0) == 0;
  BarePage bare(
      "ruvado",
      [freshText](JSCValue* body) -> std::optional<std::string> {
        return freshText ? bridgeCallback(firstElementText(body))
                         : std::string("ruvado.require('ruvado/exec').nativeCallback(lastCallbackId,1,null,0, 1)");
      },
      inlineBridgePage(!freshText));
  platform::dispatch::runUntil([] { return false; }, 0.2);  // deviceready
  bare.runLoops(state);
}

// The page script's burst answered by a bare handler, one callback script
// per call; the call that tells the end has no callbacks, and answers for
// its id are dropped, as the bridge drops them.
void BM_PipelinedPageScriptOnly(benchmark::State& state) {
  if (!displayOrSkip(state)) return;
  BarePage bare(
      "ruvado",
      [](JSCValue* body) -> std::optional<std::string> {
        const std::string id = firstElementText(body);
        if (id == "INVALID") return std::nullopt;
        return bridgeCallback(id);
      },
      inlineBridgePage(false));
  platform::dispatch::runUntil([] { return false; }, 0.2);  // deviceready
  bare.runBursts(state);
}

void BM_RawTransport(benchmark::State& state) {
  if (!displayOrSkip(state)) return;
  const bool freshText = state.range(0) != 0;
  BarePage bare(
      "rt",
      [freshText](JSCValue* body) -> std::optional<std::string> {
        return freshText ? "next('" + firstElementText(body) + "',1,null,0, 1)" : std::string("next()");
      },
      kRawPage);
  bare.runLoops(state);
  bare.checkAnswers(state);
}

void BM_PipelinedRawTransport(benchmark::State& state) {
  if (!displayOrSkip(state)) return;
  const bool freshText = state.range(0) != 0;
  BarePage bare(
      "rt",
      [freshText](JSCValue* body) -> std::optional<std::string> {
        if (jsc_value_is_string(body)) return std::nullopt;  // "done"
        return freshText ? "answer('" + firstElementText(body) + "',1,null,0, 1)" : std::string("answer()");
      },
      kRawPage);
  bare.runBursts(state);
  bare.checkAnswers(state);
}

BENCHMARK(BM_RawTransport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PageScriptOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WholeBridge)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PipelinedRawTransport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PipelinedPageScriptOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PipelinedWholeBridge)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // WebKitGTK's web process sandbox cannot start for root.
  if (::geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
