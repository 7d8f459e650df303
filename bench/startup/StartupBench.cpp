// Cold start of the real application: from launching build/app/ruvado-app on
// the demo bundle to the page's deviceready, which the demo page reports
// through the Console plugin ("Demo page ready at ..."). Needs a running X
// server: run under xvfb-run.
//
// BM_ApplicationStart: the application. Beside the total, the log lines it
// prints anyway give the breakdown: the banner (process start, libraries,
// GTK set-up), "Using WKWebView" (config.xml read, web view made), the
// plugins' start-up timer, and the page's line.
// BM_BareWebKitStart: the baseline in the same run: this program started
// again as a bare WebKitGTK window that loads a page posting one message
// when its document has loaded, with no bridge, plugins or settings.
//
// Each launch uses the same data folder, after one launch that is not
// measured: the start of an installed application, not its first start.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTimeoutSeconds = 30;
constexpr const char* kBareFlag = "--bare-webkit-page";
std::string selfPath;

// The moments (ms after launch) at which lines containing each marker came.
struct Launch {
  bool ready = false;
  std::map<std::string, double> at;
};

// Starts the program with its output on a pipe, reads it until a line
// holds `readyMarker` (or the timeout), then stops it with SIGTERM.
Launch launch(const std::vector<std::string>& argv, const std::vector<std::string>& markers,
              const std::string& readyMarker) {
  Launch out;
  int fds[2];
  if (::pipe(fds) != 0) return out;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  FILE* in = ::fdopen(fds[0], "r");
  char* line = nullptr;
  size_t capacity = 0;
  while (in && ::getline(&line, &capacity, in) > 0) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (const auto& marker : markers) {
      if (!out.at.count(marker) && std::strstr(line, marker.c_str())) out.at[marker] = ms;
    }
    if (std::strstr(line, readyMarker.c_str())) {
      out.ready = true;
      break;
    }
    if (ms > kTimeoutSeconds * 1000) break;
  }
  std::free(line);
  ::kill(pid, SIGTERM);
  // Drain what it writes while quitting, so it never blocks on the pipe.
  char sink[4096];
  while (in && std::fread(sink, 1, sizeof sink, in) > 0) {
  }
  if (in) std::fclose(in);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

struct Marker {
  const char* text;
  const char* counter;
};

const std::vector<Marker> kAppMarkers = {
    {"is starting.", "banner_ms"},
    {"Using WKWebView", "webview_made_ms"},
    {"[RVDTimer][TotalPluginStartup]", "plugins_started_ms"},
    {"Demo page ready at", "deviceready_ms"},
};

void BM_ApplicationStart(benchmark::State& state) {
  char pattern[] = "/tmp/ruvado-startup-XXXXXX";
  const fs::path data = ::mkdtemp(pattern);
  const std::vector<std::string> argv = {RUVADO_APP_PATH, "--bundle", RUVADO_BUNDLE_DIR, "--data", data.string()};
  std::vector<std::string> markers;
  for (const auto& m : kAppMarkers) markers.push_back(m.text);
  if (!launch(argv, markers, "Demo page ready at").ready) {
    state.SkipWithError("the application's page did not become ready");
    fs::remove_all(data);
    return;
  }
  std::map<std::string, double> sums;
  for (auto _ : state) {
    const Launch run = launch(argv, markers, "Demo page ready at");
    if (!run.ready) {
      state.SkipWithError("the application's page did not become ready");
      break;
    }
    for (const auto& m : kAppMarkers) sums[m.counter] += run.at.count(m.text) ? run.at.at(m.text) : 0;
    state.SetIterationTime(run.at.at("Demo page ready at") / 1000);
  }
  for (const auto& [name, sum] : sums) {
    state.counters[name] = benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
  }
  fs::remove_all(data);
}

void BM_BareWebKitStart(benchmark::State& state) {
  const std::vector<std::string> argv = {selfPath, kBareFlag};
  for (auto _ : state) {
    const Launch run = launch(argv, {"page ready"}, "page ready");
    if (!run.ready) {
      state.SkipWithError("the bare page did not become ready");
      break;
    }
    state.SetIterationTime(run.at.at("page ready") / 1000);
  }
}

BENCHMARK(BM_BareWebKitStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplicationStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The bare WebKitGTK window: prints "page ready" when its page has posted
// its message, then runs until it is stopped.
int runBarePage(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::ready",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     std::printf("page ready\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "ready");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><p>bare</p><script>document.addEventListener('DOMContentLoaded', "
                            "function () { window.webkit.messageHandlers.ready.postMessage(1); });</script>",
                            "http://localhost/");
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // WebKitGTK's web process sandbox cannot start for root.
  if (::geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
  if (argc > 1 && std::strcmp(argv[1], kBareFlag) == 0) return runBarePage(argc, argv);
  selfPath = fs::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
