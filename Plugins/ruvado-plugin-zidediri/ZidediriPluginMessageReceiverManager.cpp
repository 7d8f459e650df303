/*
 * Keeps one mutex-guarded list of receivers and offers each message to a snapshot of it, merging
 * the replies into one.
 */
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginMessageReceiverManager.h"

#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginMessageReceiver.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<ZidediriPluginMessageReceiver>> receivers;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void ZidediriPluginMessageReceiverManager::registerReceiver(std::shared_ptr<ZidediriPluginMessageReceiver> receiver) {
  if (!receiver) return;
  std::lock_guard lock(registry().mutex);
  registry().receivers.push_back(std::move(receiver));
}

bool ZidediriPluginMessageReceiverManager::sendNotification(const platform::Dictionary& message) {
  // The copy lets receivers run without the lock; one that registers another from its handler
  // would otherwise deadlock, and the newcomer misses this message.
  std::vector<std::shared_ptr<ZidediriPluginMessageReceiver>> receivers;
  {
    std::lock_guard lock(registry().mutex);
    receivers = registry().receivers;
  }
  bool handled = false;
  // The call stands left of || because a true on that side would skip the remaining receivers.
  for (const auto& receiver : receivers) handled = receiver->sendNotification(message) || handled;
  return handled;
}

void ZidediriPluginMessageReceiverManager::resetForTesting() {
  std::lock_guard lock(registry().mutex);
  registry().receivers.clear();
}
