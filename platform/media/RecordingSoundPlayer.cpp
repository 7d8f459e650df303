/*
 * Notes each requested file, then either queues its completion for finishHeld() or posts it to the
 * main loop with the outcome set at that moment.
 */
#include "platform/media/RecordingSoundPlayer.h"

#include "platform/dispatch/MainLoop.h"

namespace platform::media {

void RecordingSoundPlayer::playSound(const std::filesystem::path& file, std::function<void(bool)> completion) {
  played_.push_back(file);
  if (holds_) {
    held_.push_back(std::move(completion));
    return;
  }
  if (completion) dispatch::main().async([completion = std::move(completion), ok = plays_] { completion(ok); });
}

bool RecordingSoundPlayer::finishHeld() {
  if (held_.empty()) return false;
  auto completion = std::move(held_.front());
  // Popped before the call, so that a completion may itself call finishHeld().
  held_.pop_front();
  if (completion) completion(plays_);
  return true;
}

}  // namespace platform::media
