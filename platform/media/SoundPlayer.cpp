/*
 * Plays sound files through a GStreamer playbin, rings the display's bell, and hands out one
 * shared player unless the Environment supplies another. Each started sound is a heap-allocated
 * Playback that ends at the first of four events: end of stream, a pipeline error, the time limit
 * or a failed start. All four go through finish(), which frees everything and posts the outcome to
 * the main loop. Failures before that point post false without creating a Playback.
 */
#include "platform/media/SoundPlayer.h"

#include <gdk/gdk.h>
#include <gst/gst.h>

#include <mutex>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace platform::media {

namespace {

// A sound that neither ends nor fails in this time (a stuck audio server)
// counts as not played, so that whoever waits for it goes on.
constexpr guint kPlaybackLimitMs = 10000;

std::mutex& currentMutex() {
  static std::mutex mutex;
  return mutex;
}
// Read and assign this only while holding currentMutex().
std::shared_ptr<SoundPlayer>& currentPlayer() {
  static std::shared_ptr<SoundPlayer> player;
  return player;
}

// One playback: the pipeline, its bus watch and its time limit, freed when
// it finishes.
struct Playback {
  GstElement* pipeline = nullptr;
  guint busWatch = 0;
  guint limit = 0;
  std::function<void(bool)> completion;

  // Deletes the object, so callers must not touch it afterwards. A source that calls this from its
  // own callback zeroes its id first and ends by returning G_SOURCE_REMOVE; the other source is
  // removed here, before the delete, so it cannot fire on freed memory.
  void finish(bool played) {
    if (limit) g_source_remove(limit);
    if (busWatch) g_source_remove(busWatch);
    // GStreamer requires an element to be in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // Moved to a local because the member dies with the object on the next line.
    auto done = std::move(completion);
    delete this;
    // Always on a later turn: a caller that plays again from its completion
    // must not recurse.
    if (done) dispatch::main().async([done = std::move(done), played] { done(played); });
  }
};

gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* playback = static_cast<Playback*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      playback->busWatch = 0;  // removed by returning G_SOURCE_REMOVE
      playback->finish(true);
      return G_SOURCE_REMOVE;
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      logf("SoundPlayer: the sound could not be played: %s", error ? error->message : "unknown error");
      if (error) g_error_free(error);
      playback->busWatch = 0;
      playback->finish(false);
      return G_SOURCE_REMOVE;
    }
    default:
      return G_SOURCE_CONTINUE;
  }
}

class GStreamerSoundPlayer final : public SoundPlayer {
 public:
  void playSound(const std::filesystem::path& file, std::function<void(bool)> completion) override {
    // Moves the completion out of the parameter, so it can serve one failure only, and none once
    // the Playback has taken the completion over.
    auto fail = [&completion] {
      if (completion) dispatch::main().async([completion = std::move(completion)] { completion(false); });
    };
    std::error_code ec;
    // With ec the check does not throw; a path that cannot be examined counts as missing.
    if (!std::filesystem::is_regular_file(file, ec)) {
      logf("SoundPlayer: no sound file at %s", file.string().c_str());
      return fail();
    }
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      logf("SoundPlayer: GStreamer cannot start: %s", error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return fail();
    }
    GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
    if (!pipeline) {
      logLine("SoundPlayer: GStreamer has no playbin");
      return fail();
    }
    // A file URL needs an absolute path, so a relative one is resolved against the working
    // directory first.
    g_object_set(pipeline, "uri", URL::fileURL(std::filesystem::absolute(file)).absoluteString().c_str(), nullptr);
    auto* playback = new Playback{pipeline, 0, 0, std::move(completion)};
    GstBus* bus = gst_element_get_bus(pipeline);
    playback->busWatch = gst_bus_add_watch(bus, onBusMessage, playback);
    // The pipeline holds its own reference to the bus, so this one can go.
    gst_object_unref(bus);
    playback->limit = g_timeout_add(kPlaybackLimitMs, [](gpointer data) -> gboolean {
      auto* p = static_cast<Playback*>(data);
      logLine("SoundPlayer: the sound did not finish in time");
      p->limit = 0;
      p->finish(false);
      return G_SOURCE_REMOVE;
    }, playback);
    // Only an immediate failure shows here. A start that is still in progress is not one, and its
    // later errors arrive on the bus.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      logLine("SoundPlayer: the sound could not start");
      playback->finish(false);
    }
  }

  void ringBell() override {
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
  }
};

}  // namespace

std::shared_ptr<SoundPlayer> makeGStreamerSoundPlayer() { return std::make_shared<GStreamerSoundPlayer>(); }

std::shared_ptr<SoundPlayer> SoundPlayer::current() {
  // Asked on every call and not cached, so a replacement takes effect even after the default
  // player has been made.
  if (auto replaced = Environment::current().soundPlayer()) return replaced;
  std::lock_guard lock(currentMutex());
  if (!currentPlayer()) currentPlayer() = makeGStreamerSoundPlayer();
  return currentPlayer();
}

}  // namespace platform::media
