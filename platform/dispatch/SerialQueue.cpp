#include "platform/dispatch/SerialQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::dispatch {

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
  std::uint64_t listenerId = 0;
  std::thread thread;  // a serial queue's worker; moved out when it stops

  State(std::string l, std::shared_ptr<Clock> c) : label(std::move(l)), clock(std::move(c)) {
    if (!clock) clock = Clock::system();
  }

  void post(double delay, Block block) {
    if (!block) return;
    delay = sanitizeDelay(delay);
    std::lock_guard<std::mutex> lock(mutex);
    // Reading the clock under the lock keeps (due, seq) in posting order.
    items.emplace(std::make_pair(clock->uptime() + delay, nextSeq++), std::move(block));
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
};

namespace {
thread_local const SerialQueue::State* tlsCurrent = nullptr;

// Longest single wait; the loop re-checks the clock after it.
constexpr double kMaxWaitSeconds = 3600;
}  // namespace

void SerialQueue::State::workerLoop() {
  tlsCurrent = this;
  std::unique_lock<std::mutex> lock(mutex);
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
      lock.unlock();
      runBlockLoggingExceptions(block, label);
      block = nullptr;  // captured state is released outside the lock
      lock.lock();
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
}

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label, std::shared_ptr<Clock> clock) {
  auto state = std::make_shared<State>(std::move(label), std::move(clock));
  state->listen();
  state->thread = std::thread([state] { state->workerLoop(); });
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
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i) {
      // The pool lives for the whole process; its threads are never joined.
      std::thread([state = state_] { state->workerLoop(); }).detach();
    }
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

}  // namespace platform::dispatch
