// A small application for the quit tests: it opens a bundle and a data
// folder as the application does, starts analytics through the Zidediri
// configuration, logs a burst of events and quits at once through the
// application's quit path.
//
//   ruvado_quit_child BUNDLE DATA COUNT
//
// Before quitting it prints "quit-start <monotonic ns>" on stdout, and after
// the quit path "engine-threads <n>": the threads besides the main one that
// carry the program's own name (every std::thread does; GLib's own threads
// name themselves).

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/ApplicationIdentity.h"
#include "app/ApplicationQuit.h"
#include "measurement/engine/facade/VOVAnalytics.h"
#include "measurement/engine/facade/VOVAnalyticsConnector.h"
#include "platform/foundation/Sandbox.h"
#include "platform/services/VOVApp.h"

namespace {

std::string threadName(const std::filesystem::path& task) {
  std::ifstream in(task / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

int threadsNamedLikeMain() {
  const std::string self = std::to_string(::getpid());
  const std::string mainName = threadName(std::filesystem::path("/proc/self/task") / self);
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    if (threadName(task.path()) == mainName) ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BUNDLE DATA COUNT\n", argv[0]);
    return 2;
  }
  platform::Bundle::setMain(rvdOpenApplicationBundle(std::filesystem::absolute(argv[1])));
  platform::Sandbox::setCurrent(platform::Sandbox(std::filesystem::absolute(argv[2])));
  const long count = std::strtol(argv[3], nullptr, 10);

  if (rvdBundleCanStartMeasurement(platform::Bundle::main())) measurement::VOVAnalyticsConnector::load();
  services::VOVApp::configure();
  for (long i = 0; i < count; ++i) {
    measurement::VOVAnalytics::logEventWithName("burst", platform::Dictionary{{"index", platform::Value(i)}});
  }

  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("quit-start %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
  rvdFinishQueuedWork();
  // A thread that was just joined can still be listed for a moment while
  // the kernel releases it.
  int threads = threadsNamedLikeMain();
  for (int i = 0; threads > 0 && i < 50; ++i) {
    ::usleep(10000);
    threads = threadsNamedLikeMain();
  }
  std::printf("engine-threads %d\n", threads);
  std::fflush(stdout);
  return EXIT_SUCCESS;
}
