/*
 * Keeps the change block and runs it inside change(), on the calling thread, after the new flags
 * are stored.
 */
#include "platform/network/ScriptedReachabilityMonitor.h"

namespace platform::network {

bool ScriptedReachabilityMonitor::startNotifier(ChangeBlock changed) {
  if (notifierFails_) return false;
  changed_ = std::move(changed);
  return true;
}

void ScriptedReachabilityMonitor::change(std::optional<ReachabilityFlags> flags) {
  flags_ = flags;
  // The copy keeps the block alive if it stops or restarts the notifier while running.
  if (auto block = changed_) block();
}

}  // namespace platform::network
