#pragma once
// A synchronous step on a component's serial queue that may be reached from
// that same queue (a reporter calling back into itself): there it runs in
// place, elsewhere the caller waits for it.

#include <functional>

#include "platform/dispatch/Executor.h"

namespace measurement {

inline void VAZRunSyncOnQueue(platform::dispatch::Executor& queue, const std::function<void()>& block) {
  if (queue.isCurrent()) {
    block();
    return;
  }
  // The queue refuses only a block posted from itself, handled above.
  (void)queue.sync(block);
}

}  // namespace measurement
