// Page-to-native-to-page round trips: the page posts a script message, the
// native side answers with evaluateJavaScript, whose script posts the next
// message. Each iteration is one chain of kTripsPerIteration trips that ends
// by itself, so the figure is round trips, one after the other. Measured
// over raw WebKitGTK and over our WebView layer in the same run, so that
// the layer's own cost shows. Needs a display: run under xvfb-run.

#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/dispatch/MainLoop.h"
#include "platform/uikit/Gtk.h"
#include "platform/webkit/WebView.h"

namespace {

constexpr int kTripsPerIteration = 200;

// start(k) posts the first of k messages; each answer "tick()" posts the
// next until k have gone.
const char* kPage =
    "<!doctype html><script>var n = 0, left = 0; function tick() { if (left <= 0) return; left--; n++; "
    "window.webkit.messageHandlers.rt.postMessage(['cb', 'Service', 'action', [n, {k: 'v'}]]); }"
    "function start(k) { left = k; tick(); }</script>";
const std::string kStart = "start(" + std::to_string(kTripsPerIteration) + ")";

struct RawState {
  int received = 0;
  WebKitWebView* view = nullptr;
};

void BM_RawWebKitGTK(benchmark::State& state) {
  if (!platform::uikit::ensureGtk()) {
    state.SkipWithError("no display");
    return;
  }
  RawState s;
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::rt",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, RawState* st) {
                     G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                     JSCValue* v = webkit_javascript_result_get_js_value(result);
                     G_GNUC_END_IGNORE_DEPRECATIONS
                     char* json = jsc_value_to_json(v, 0);  // the body must be read, as a bridge would
                     g_free(json);
                     ++st->received;
                     webkit_web_view_evaluate_javascript(st->view, "tick()", -1, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr);
                   }),
                   &s);
  webkit_user_content_manager_register_script_message_handler(manager, "rt");
  s.view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr)));
  bool loaded = false;
  g_signal_connect(s.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, bool* done) {
                     if (e == WEBKIT_LOAD_FINISHED) *done = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(s.view, kPage, "app://localhost/");
  platform::dispatch::runUntil([&] { return loaded; }, 20);
  for (auto _ : state) {
    int target = s.received + kTripsPerIteration;
    webkit_web_view_evaluate_javascript(s.view, kStart.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    platform::dispatch::runUntil([&] { return s.received >= target; }, 60);
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTripsPerIteration, benchmark::Counter::kIsRate);
  g_signal_handlers_disconnect_by_data(manager, &s);
  g_object_unref(s.view);
  g_object_unref(manager);
}

struct Echo : platform::webkit::ScriptMessageHandler {
  int received = 0;
  std::weak_ptr<platform::webkit::WebView> view;
  void userContentControllerDidReceiveScriptMessage(platform::webkit::UserContentController&,
                                                    const platform::webkit::ScriptMessage& m) override {
    benchmark::DoNotOptimize(m.body.size());
    ++received;
    if (auto v = view.lock()) v->evaluateJavaScript("tick()");
  }
};

void BM_PlatformWebView(benchmark::State& state) {
  using namespace platform::webkit;
  if (!platform::uikit::ensureGtk()) {
    state.SkipWithError("no display");
    return;
  }
  auto echo = std::make_shared<Echo>();
  WebViewConfiguration configuration;
  configuration.userContentController = UserContentController::create();
  configuration.userContentController->addScriptMessageHandler(echo, "rt");
  auto view = WebView::create(platform::uikit::makeRect(0, 0, 400, 600), configuration);
  echo->view = view;
  struct Loaded : NavigationDelegate {
    bool done = false;
    void webViewDidFinishNavigation(WebView&, Navigation) override { done = true; }
  };
  auto loaded = std::make_shared<Loaded>();
  view->setNavigationDelegate(loaded);
  view->loadHTMLString(kPage, std::string("app://localhost/"));
  platform::dispatch::runUntil([&] { return loaded->done; }, 20);
  for (auto _ : state) {
    int target = echo->received + kTripsPerIteration;
    view->evaluateJavaScript(kStart);
    platform::dispatch::runUntil([&] { return echo->received >= target; }, 60);
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTripsPerIteration, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RawWebKitGTK)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlatformWebView)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
