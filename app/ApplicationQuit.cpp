#include "app/ApplicationQuit.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Log.h"
#include "platform/network/CurlHttpClient.h"

void rvdFinishQueuedWork(double seconds) {
  for (const auto& queue : platform::dispatch::quitSerialQueues(seconds)) {
    platform::logf("Ruvado: quitting dropped %zu queued steps of %s", queue.droppedBlocks, queue.label.c_str());
  }
  // After the queues: a request that ends now has no queue left to answer
  // on. What it carried stays stored and goes at the next launch.
  if (std::size_t cancelled = platform::network::quitHttpClients()) {
    platform::logf("Ruvado: quitting cancelled %zu requests in flight", cancelled);
  }
}
