// A small measurement program for the crash tests: it opens a bundle and a
// data folder as the application does, starts analytics through the
// Zidediri configuration, and then writes a stream of events while it asks
// the engine to upload every few milliseconds, until the test kills it.
//
//   ruvado_crash_child BUNDLE DATA FIRST COUNT
//
// It logs the events "crash_probe" {index: FIRST ... FIRST+COUNT-1}, one
// every millisecond or so, and prints "committed <index>" once the engine's
// worker has finished the write of that event (the worker runs one step at a
// time, in order, so a step queued behind the write runs after it). With
// COUNT 0 it only uploads, until nothing is left to upload, then prints
// "drained" and exits.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/ApplicationIdentity.h"
#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/facade/VOVAnalytics.h"
#include "measurement/engine/facade/VOVAnalyticsConnector.h"
#include "platform/foundation/Sandbox.h"
#include "platform/services/VOVApp.h"

namespace {

// Straight to the file: a killed process leaves no buffered line behind.
void say(const std::string& line) {
  const std::string text = line + "\n";
  const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
  (void)written;
}

std::shared_ptr<measurement::VAZMeasurement> engine() {
  for (int i = 0; i < 5000; ++i) {
    if (auto centre = measurement::VAZMeasurement::sharedInstance()) return centre;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s BUNDLE DATA FIRST COUNT\n", argv[0]);
    return 2;
  }
  platform::Bundle::setMain(rvdOpenApplicationBundle(std::filesystem::absolute(argv[1])));
  platform::Sandbox::setCurrent(platform::Sandbox(std::filesystem::absolute(argv[2])));
  const long first = std::strtol(argv[3], nullptr, 10);
  const long count = std::strtol(argv[4], nullptr, 10);

  if (!rvdBundleCanStartMeasurement(platform::Bundle::main())) return 3;
  measurement::VOVAnalyticsConnector::load();
  services::VOVApp::configure();
  const auto centre = engine();
  if (!centre) return 4;
  say("started");

  std::atomic<bool> drained{false};
  std::thread uploader([&] {
    while (!drained) {
      centre->scheduleOnWorkerQueue("crash-child-upload", [&](measurement::VAZMeasurement& m) {
        m.uploadData();
        if (count > 0) return;
        platform::Error error;
        measurement::VAZDatabase* db = m.database();
        if (db && db->isRawEventsTableEmpty(&error).value_or(false) &&
            db->isQueuedBundleTableEmpty(&error).value_or(false)) {
          drained = true;
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  for (long i = first; i < first + count; ++i) {
    measurement::VOVAnalytics::logEventWithName("crash_probe", platform::Dictionary{{"index", platform::Value(i)}});
    // Behind the event on the analytics queue, then behind its write on the
    // worker.
    measurement::VAZAnalytics::queueOperationWithBlock([centre, i] {
      centre->scheduleOnWorkerQueue("crash-child-committed",
                                    [i](measurement::VAZMeasurement&) { say("committed " + std::to_string(i)); });
    });
    std::this_thread::sleep_for(std::chrono::microseconds(700));
  }
  if (count > 0) {
    // Written all: wait for the kill, uploading meanwhile.
    say("written");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  uploader.join();
  say("drained");
  std::fflush(stdout);
  std::_Exit(EXIT_SUCCESS);
}
