#include "platform/dispatch/SerialQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/MainLoop.h"

namespace platform::dispatch {

namespace {
// Counts blocks posted and blocks finished on every queue: quitting knows
// that all queues were idle at one moment when a pass over them saw each
// idle and the count did not move meanwhile.
std::atomic<std::uint64_t> activity{0};
// Set once the process's queues have been stopped: queues made afterwards
// start no thread and drop what is posted to them.
std::atomic<bool> quitted{false};
}  // namespace

// The work list shared by a serial queue's thread (one worker) and by the
// background pool (several workers). Blocks are kept by (due uptime, posting
// number), so blocks due at the same time run in posting order.
struct SerialQueue::State {
  std::string label;
  std::shared_ptr<Clock> clock;

  std::mutex mutex;
  std::condition_variable wake;
  std::map<std::pair<double, std::uint64_t>, Block> items;
  std::uint64_t nextSeq = 0;
  bool stopping = false;
  // Set by quitSerialQueues: what is posted afterwards is dropped at once.
  bool refusing = false;
  int running = 0;  // blocks running now
  int workers = 0;  // worker loops not yet returned
  std::uint64_t listenerId = 0;
  std::thread thread;  // a serial queue's worker; moved out when it stops

  State(std::string l, std::shared_ptr<Clock> c) : label(std::move(l)), clock(std::move(c)) {
    if (!clock) clock = Clock::system();
  }

  void post(double delay, Block block) {
    if (!block) return;
    delay = sanitizeDelay(delay);
    std::unique_lock<std::mutex> lock(mutex);
    if (refusing) {
      lock.unlock();
      block = nullptr;  // released outside the lock: a sync caller gets an Error
      return;
    }
    // Reading the clock under the lock keeps (due, seq) in posting order.
    items.emplace(std::make_pair(clock->uptime() + delay, nextSeq++), std::move(block));
    ++activity;
    // Notified under the lock: once it is released the worker may finish a
    // stopping queue and free this state.
    wake.notify_all();
  }

  void listen() {
    listenerId = clock->addChangeListener([this] {
      { std::lock_guard<std::mutex> lock(mutex); }
      wake.notify_all();
    });
  }

  // Runs until stopping and nothing due is left; then drops what is not due.
  void workerLoop();

  // Nothing running and nothing due (caller holds the lock).
  bool idleLocked() const { return running == 0 && (items.empty() || items.begin()->first.first > clock->uptime()); }
};

namespace {
thread_local const SerialQueue::State* tlsCurrent = nullptr;

// Longest single wait; the loop re-checks the clock after it.
constexpr double kMaxWaitSeconds = 3600;

// Every serial queue ever made and the background pool, for quitting. Kept
// in leaked storage: queues are destroyed while statics are.
struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<SerialQueue::State>> states;
};
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}
// Starts the state's threads and registers it, both under the registry's
// lock, unless the queues have been stopped: then the state refuses work.
void startUnlessQuitted(const std::shared_ptr<SerialQueue::State>& state, const std::function<void()>& start) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (quitted) {
    state->refusing = state->stopping = true;
    return;
  }
  start();
  std::erase_if(r.states, [](const auto& weak) { return weak.expired(); });
  r.states.push_back(state);
}
void markQuitted() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  quitted = true;
}
std::vector<std::shared_ptr<SerialQueue::State>> liveStates() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::shared_ptr<SerialQueue::State>> out;
  for (const auto& weak : r.states) {
    if (auto state = weak.lock()) out.push_back(std::move(state));
  }
  return out;
}
}  // namespace

void SerialQueue::State::workerLoop() {
  tlsCurrent = this;
  std::unique_lock<std::mutex> lock(mutex);
  ++workers;
  while (true) {
    if (items.empty()) {
      if (stopping) break;
      wake.wait(lock);
      continue;
    }
    auto first = items.begin();
    double remaining = first->first.first - clock->uptime();
    if (remaining <= 0) {
      Block block = std::move(first->second);
      items.erase(first);
      ++running;
      lock.unlock();
      runBlockLoggingExceptions(block, label);
      block = nullptr;  // captured state is released outside the lock
      lock.lock();
      --running;
      ++activity;
      if (refusing) wake.notify_all();  // quitting waits for the block to end
      continue;
    }
    if (stopping) break;
    // With a fake clock the change listener wakes us when time jumps; the
    // real-time wait below then only bounds how long we sleep.
    wake.wait_for(lock, std::chrono::duration<double>(std::min(remaining, kMaxWaitSeconds)));
  }
  auto dropped = std::move(items);
  items.clear();
  lock.unlock();
  dropped.clear();  // may break promises of sync callers: they get an Error
  clock->removeChangeListener(listenerId);
  tlsCurrent = nullptr;
  lock.lock();
  --workers;
  wake.notify_all();
}

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label, std::shared_ptr<Clock> clock) {
  auto state = std::make_shared<State>(std::move(label), std::move(clock));
  startUnlessQuitted(state, [&] {
    state->listen();
    state->thread = std::thread([state] { state->workerLoop(); });
  });
  return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(state)));
}

SerialQueue::SerialQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  std::thread thread = std::move(state_->thread);
  if (!thread.joinable()) return;
  if (isCurrent()) {
    thread.detach();  // the thread holds the state and finishes by itself
  } else {
    thread.join();
  }
}

const std::string& SerialQueue::label() const { return state_->label; }

void SerialQueue::async(Block block) { state_->post(0, std::move(block)); }

void SerialQueue::asyncAfter(double seconds, Block block) {
  state_->post(seconds, std::move(block));
}

bool SerialQueue::isCurrent() const { return tlsCurrent == state_.get(); }

namespace {

class BackgroundPool final : public Executor {
 public:
  BackgroundPool() : state_(std::make_shared<SerialQueue::State>("background", Clock::system())) {
    startUnlessQuitted(state_, [this] {
      unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
      for (unsigned i = 0; i < n; ++i) {
        // The pool lives for the whole process; its threads are not joined
        // (quitting waits for them to leave their loop).
        std::thread([state = state_] { state->workerLoop(); }).detach();
      }
    });
  }

  void async(Block block) override { state_->post(0, std::move(block)); }
  void asyncAfter(double seconds, Block block) override {
    state_->post(seconds, std::move(block));
  }
  bool isCurrent() const override { return tlsCurrent == state_.get(); }

 private:
  std::shared_ptr<SerialQueue::State> state_;
};

}  // namespace

Executor& background() {
  static auto* pool = new BackgroundPool();
  return *pool;
}

namespace {

// Waits on the main thread with the main loop turning (a block may be
// waiting for the main thread), elsewhere by sleeping.
void waitUntil(const std::function<bool()>& predicate, double seconds) {
  if (isMainThread()) {
    runUntil(predicate, seconds);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!predicate() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool allIdle(const std::vector<std::shared_ptr<SerialQueue::State>>& states) {
  const std::uint64_t before = activity.load();
  for (const auto& state : states) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->idleLocked()) return false;
  }
  return activity.load() == before;
}

}  // namespace

std::vector<StoppedQueue> quitSerialQueues(double seconds) {
  seconds = sanitizeDelay(seconds);
  background();  // made now if it was not, so that it is stopped with the others
  waitUntil([] { return allIdle(liveStates()); }, seconds);

  markQuitted();
  // Every queue stops taking work at once, then each is waited for: the
  // wait is that of the longest block still running, not their sum.
  struct Stopping {
    std::shared_ptr<SerialQueue::State> state;
    std::size_t due = 0;
    std::thread thread;
  };
  std::vector<Stopping> stopping;
  for (auto& state : liveStates()) {
    if (tlsCurrent == state.get()) continue;  // a queue cannot wait for itself
    std::map<std::pair<double, std::uint64_t>, Block> dropped;
    Stopping entry{state, 0, {}};
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->refusing = true;
      state->stopping = true;
      const double now = state->clock->uptime();
      for (const auto& item : state->items) {
        if (item.first.first <= now) ++entry.due;
      }
      dropped.swap(state->items);
      entry.thread = std::move(state->thread);
    }
    state->wake.notify_all();
    dropped.clear();  // outside the lock: sync callers waiting on them get an Error
    stopping.push_back(std::move(entry));
  }
  std::vector<StoppedQueue> stopped;
  for (auto& entry : stopping) {
    // The block running now ends first: a step is never cut in half.
    waitUntil([&] {
      std::lock_guard<std::mutex> lock(entry.state->mutex);
      return entry.state->workers == 0;
    }, 24 * 3600);
    if (entry.thread.joinable()) entry.thread.join();
    if (entry.due > 0) stopped.push_back({entry.state->label, entry.due});
  }
  return stopped;
}

}  // namespace platform::dispatch
