/*
 * Chooses the ad network callers get: the environment's replacement if there is one, else a
 * recorder made on first use and kept for the process.
 */
#include "platform/storekit/AdNetwork.h"

#include <mutex>

#include "platform/foundation/Environment.h"
#include "platform/storekit/RecordingAdNetwork.h"

namespace platform::storekit {

namespace {

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<AdNetwork>& sharedSlot() {
  static std::shared_ptr<AdNetwork> adNetwork;
  return adNetwork;
}

}  // namespace

std::shared_ptr<AdNetwork> AdNetwork::shared() {
  if (auto replaced = Environment::current().adNetwork()) return replaced;
  // Keeps two first callers from each making a recorder.
  std::lock_guard lock(sharedMutex());
  if (!sharedSlot()) sharedSlot() = std::make_shared<RecordingAdNetwork>();
  return sharedSlot();
}

}  // namespace platform::storekit
