#pragma once
// A serial queue: one thread of its own, blocks run one at a time in FIFO
// order, delayed blocks by the queue's clock. An exception thrown by a block
// is caught and logged, and the next block runs.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Executor.h"

namespace platform::dispatch {

class SerialQueue : public Executor {
 public:
  static std::shared_ptr<SerialQueue> create(std::string label,
                                             std::shared_ptr<Clock> clock = Clock::system());
  // Runs the blocks already due, then stops the thread; delayed blocks not
  // yet due are dropped (a sync waiting on one gets an Error). Safe to run
  // on the queue itself (the last reference dropped inside a block).
  ~SerialQueue() override;

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const;

  void async(Block block) override;
  void asyncAfter(double seconds, Block block) override;
  bool isCurrent() const override;

  struct State;

 private:
  explicit SerialQueue(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The global background executor: a small pool of threads (2 to 4). Blocks
// start in FIFO order but may run concurrently.
Executor& background();

// A queue that quitting stopped with blocks still due.
struct StoppedQueue {
  std::string label;
  std::size_t droppedBlocks = 0;
};

// The end of the process's queues, before its statics are destroyed. Gives
// every serial queue and the background pool up to `seconds` to run the
// blocks that are due (and those these post) until all are idle at once;
// on the main thread the main loop turns meanwhile. Then stops each one
// between two blocks: the block running goes to its end, the blocks left
// are dropped, the threads end (joined), and blocks posted afterwards are
// dropped at once (a sync gets an Error). Delayed blocks not yet due are
// dropped uncounted, and queues made afterwards never start. Answers the
// queues that dropped due blocks.
std::vector<StoppedQueue> quitSerialQueues(double seconds);

}  // namespace platform::dispatch
