#pragma once
// A sound player for tests: records every sound and bell, and finishes each
// sound on a later turn of the main loop with the scripted outcome.

#include <deque>
#include <filesystem>
#include <vector>

#include "platform/media/SoundPlayer.h"

namespace platform::media {

class RecordingSoundPlayer : public SoundPlayer {
 public:
  void playSound(const std::filesystem::path& file, std::function<void(bool)> completion) override;
  void ringBell() override { ++bells_; }

  // false: every sound fails to play (as without an audio output).
  void setPlays(bool plays) { plays_ = plays; }
  // true: sounds keep playing until finishHeld() ends the oldest one.
  void setHolds(bool holds) { holds_ = holds; }
  // Ends the oldest held sound with the scripted outcome; false when none
  // is held.
  bool finishHeld();
  const std::vector<std::filesystem::path>& played() const { return played_; }
  int bells() const { return bells_; }

 private:
  bool plays_ = true;
  bool holds_ = false;
  std::deque<std::function<void(bool)>> held_;
  std::vector<std::filesystem::path> played_;
  int bells_ = 0;
};

}  // namespace platform::media
