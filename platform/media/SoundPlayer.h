#pragma once
// Short sounds: plays a sound file once and says when it has finished, and
// rings the display's bell. The application's player plays through
// GStreamer; tests install a RecordingSoundPlayer.

#include <filesystem>
#include <functional>
#include <memory>

namespace platform::media {

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;

  // Main thread. Plays the file once; completion(played) runs on the main
  // thread when the sound has ended (true) or could not be played (false:
  // a missing or unreadable file, no audio output).
  virtual void playSound(const std::filesystem::path& file, std::function<void(bool played)> completion) = 0;
  // Main thread. Rings the display's bell (nothing without a display).
  virtual void ringBell() = 0;

  // The environment's player, else the process's GStreamer player.
  static std::shared_ptr<SoundPlayer> current();
};

// Plays through a GStreamer playbin on the main loop; the bell is GDK's.
std::shared_ptr<SoundPlayer> makeGStreamerSoundPlayer();

}  // namespace platform::media
