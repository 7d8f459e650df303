#include "platform/dispatch/MainLoop.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/foundation/Log.h"

namespace platform::dispatch {
namespace {

const std::string kMainLabel = "main";

// Blocks wait in one locked FIFO. Every post attaches one idle source to the
// default context, and each dispatch of such a source runs the oldest
// waiting block, so the order never depends on how GLib orders its sources,
// and a block that iterates the context itself (a nested loop) still lets
// later blocks run.
class MainExecutor final : public Executor {
 public:
  void async(Block block) override {
    if (!block) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(block));
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainExecutor::runOldest, this, nullptr);
    g_source_attach(source, g_main_context_default());  // wakes the loop
    g_source_unref(source);
  }

  void asyncAfter(double seconds, Block block) override {
    if (!block) return;
    seconds = sanitizeDelay(seconds);
    if (seconds == 0) {
      async(std::move(block));
      return;
    }
    // GLib counts in milliseconds (guint); longer delays are capped at
    // about 24 days, which for a process's main loop means "not soon".
    double ms = std::ceil(seconds * 1000);
    guint interval = ms > G_MAXINT32 ? static_cast<guint>(G_MAXINT32) : static_cast<guint>(ms);
    GSource* source = g_timeout_source_new(interval);
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          runBlockLoggingExceptions(*static_cast<Block*>(data), kMainLabel);
          return G_SOURCE_REMOVE;
        },
        new Block(std::move(block)), [](gpointer data) { delete static_cast<Block*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

  bool isCurrent() const override { return isMainThread(); }

 private:
  static gboolean runOldest(gpointer self) {
    auto* executor = static_cast<MainExecutor*>(self);
    Block block;
    {
      std::lock_guard<std::mutex> lock(executor->mutex_);
      if (executor->queue_.empty()) return G_SOURCE_REMOVE;
      block = std::move(executor->queue_.front());
      executor->queue_.pop_front();
    }
    runBlockLoggingExceptions(block, kMainLabel);
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::deque<Block> queue_;
};

}  // namespace

Executor& main() {
  // Never destroyed: sources attached to the context point at it.
  static auto* executor = new MainExecutor();
  return *executor;
}

bool isMainThread() {
  // On Linux the initial thread's id is the process id. This needs no
  // recording at start-up and cannot be fooled by a static initialiser that
  // happens to run first on another thread.
  // A thread is the main thread or not for its whole life, so each thread
  // asks once: callers on hot paths (every bridge result) ask per call.
  static thread_local const bool isMain = static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
  return isMain;
}

void runOnMainSync(Block block) {
  if (!block) return;
  if (isMainThread()) {
    runBlockLoggingExceptions(block, kMainLabel);
    return;
  }
  Result<void> result = main().sync(std::move(block));
  if (!result.ok()) {
    logf("exception in block on %s: %s", kMainLabel.c_str(), result.error().description.c_str());
  }
}

bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
  if (!isMainThread()) {
    logLine("runUntil: refused off the main thread");
    return false;
  }
  if (!predicate) {
    logLine("runUntil: no predicate");
    return false;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(sanitizeDelay(timeoutSeconds)));
  GMainContext* context = g_main_context_default();
  // A short periodic tick keeps the loop from sleeping past a predicate
  // that another thread makes true, and past the deadline.
  GSource* tick = g_timeout_source_new(5);
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr,
                        nullptr);
  g_source_attach(tick, context);
  bool held = false;
  while (true) {
    if (predicate()) {
      held = true;
      break;
    }
    if (Clock::now() >= deadline) break;
    g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return held;
}

void runUntilIdle() {
  if (!isMainThread()) {
    logLine("runUntilIdle: refused off the main thread");
    return;
  }
  GMainContext* context = g_main_context_default();
  while (g_main_context_iteration(context, FALSE)) {
  }
}

}  // namespace platform::dispatch
