#include "platform/dispatch/MainLoop.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"

namespace platform::dispatch {
namespace {

const std::string kMainLabel = "main";

// Longest single real-time wait for the next delayed block; the timer then
// looks at the clock again.
constexpr double kMaxTimerSeconds = 3600;

// Blocks wait in one locked FIFO. Every post attaches one idle source to the
// default context, and each dispatch of such a source runs the oldest
// waiting block, so the order never depends on how GLib orders its sources,
// and a block that iterates the context itself (a nested loop) still lets
// later blocks run.
//
// Delayed blocks wait in a second list, keyed by (due uptime on the main
// clock, posting number). One GLib timer is armed for the earliest of them;
// when it fires, or when a fake clock jumps, the blocks that are due move to
// the FIFO in due order.
class MainExecutor final : public Executor {
 public:
  MainExecutor() : clock_(Clock::system()) {
    setClock(environmentClock());
    Environment::addChangeListener([this] { setClock(environmentClock()); });
  }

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
    {
      std::lock_guard<std::mutex> lock(mutex_);
      delayed_.emplace(std::make_pair(clock_->uptime() + seconds, nextSeq_++), std::move(block));
    }
    armTimer();
  }

  bool isCurrent() const override { return isMainThread(); }

  static std::shared_ptr<Clock> environmentClock() { return Environment::current().mainClock(); }

  void setClock(std::shared_ptr<Clock> clock) {
    if (!clock) clock = Clock::system();
    std::shared_ptr<Clock> old;
    std::uint64_t oldListener;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (clock == clock_) return;
      old = std::exchange(clock_, clock);
      oldListener = std::exchange(listenerId_, 0);
      // Each block keeps what it still had to wait.
      const double oldNow = old->uptime();
      const double newNow = clock->uptime();
      std::map<std::pair<double, std::uint64_t>, Block> moved;
      for (auto& [key, block] : delayed_) {
        moved.emplace(std::make_pair(newNow + (key.first - oldNow), key.second), std::move(block));
      }
      delayed_ = std::move(moved);
    }
    // Outside our lock: a clock holds its listener lock while it calls us.
    old->removeChangeListener(oldListener);
    std::uint64_t id = clock->addChangeListener([this] { wake(); });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (clock_ == clock) {
        listenerId_ = id;
        id = 0;
      }
    }
    if (id != 0) clock->removeChangeListener(id);  // replaced meanwhile
    wake();
  }

  std::shared_ptr<Clock> clock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_;
  }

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

  // Called from any thread (a clock's listener): looks at the delayed
  // blocks on the main thread soon. Takes no lock of ours.
  void wake() {
    if (wakePending_.exchange(true)) return;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer self) -> gboolean {
          auto* executor = static_cast<MainExecutor*>(self);
          executor->wakePending_ = false;
          executor->releaseDue();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

  // Moves the due blocks to the FIFO, then arms the timer for the rest.
  void releaseDue() {
    std::vector<Block> due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const double now = clock_->uptime();
      while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
        due.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
      }
    }
    for (Block& block : due) async(std::move(block));
    armTimer();
  }

  // (Re)arms the one GLib timer for the earliest delayed block, in real
  // time. A clock that reports its jumps (a fake clock) needs none: its
  // listener wakes the loop, and real time must not make its blocks due.
  void armTimer() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (timer_) {
      g_source_destroy(timer_);
      g_source_unref(timer_);
      timer_ = nullptr;
    }
    if (delayed_.empty() || listenerId_ != 0) return;
    const double remaining = std::clamp(delayed_.begin()->first.first - clock_->uptime(), 0.0, kMaxTimerSeconds);
    timer_ = g_timeout_source_new(static_cast<guint>(std::ceil(remaining * 1000)));
    g_source_set_priority(timer_, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        timer_,
        [](gpointer self) -> gboolean {
          static_cast<MainExecutor*>(self)->releaseDue();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer_, g_main_context_default());
  }

  mutable std::mutex mutex_;
  std::deque<Block> queue_;
  std::map<std::pair<double, std::uint64_t>, Block> delayed_;
  std::uint64_t nextSeq_ = 0;
  std::shared_ptr<Clock> clock_;
  std::uint64_t listenerId_ = 0;
  GSource* timer_ = nullptr;  // our reference; destroyed when re-armed
  std::atomic<bool> wakePending_{false};
};

MainExecutor& mainExecutor() {
  // Never destroyed: sources attached to the context point at it.
  static auto* executor = new MainExecutor();
  return *executor;
}

}  // namespace

Executor& main() { return mainExecutor(); }

std::shared_ptr<Clock> mainClock() { return mainExecutor().clock(); }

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
