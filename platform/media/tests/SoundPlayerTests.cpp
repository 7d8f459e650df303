/*
 * Runs the GStreamer player against real files in a scratch directory. For each row, play() starts
 * the sound and turns the main loop until the completion stores an outcome; the test then compares
 * it with the row's and expects a log line for a failure. The bell test passes if ringing returns
 * without crashing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "platform/dispatch/MainLoop.h"
#include "platform/media/SoundPlayer.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"

namespace {

// A short, silent 16-bit mono WAV file.
void writeSilence(const std::filesystem::path& path) {
  // 400 samples at 8000 per second last 50 ms and take 800 bytes.
  const std::uint32_t rate = 8000, samples = 400, dataBytes = samples * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk, 8 for
  // the data chunk's header, plus the samples, here 836.
  u32(36 + dataBytes);
  out << "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out << "data";
  u32(dataBytes);
  for (std::uint32_t i = 0; i < samples; ++i) u16(0);
}

// Plays and waits; the outcome, or nullopt when the completion never came.
std::optional<bool> play(const std::filesystem::path& file) {
  std::optional<bool> outcome;
  platform::media::makeGStreamerSoundPlayer()->playSound(file, [&](bool played) { outcome = played; });
  EXPECT_FALSE(outcome) << "the completion runs on a later turn";
  platform::dispatch::runUntil([&] { return outcome.has_value(); }, 15);
  return outcome;
}

TEST(GStreamerSoundPlayer, EverySoundEndsWithAnOutcome) {
  platform::testing::TempSandbox scratch;
  const auto sound = scratch.path() / "beep.wav";
  writeSilence(sound);
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // played.
  std::ofstream(scratch.path() / "noise.wav") << "not a sound";
  struct Row {
    const char* name;
    std::filesystem::path file;
    std::optional<bool> outcome;  // nullopt: either, depending on the audio output
  } rows[] = {
      {"a sound", sound, std::nullopt},
      {"a missing file", scratch.path() / "missing.wav", false},
      {"a file that is no sound", scratch.path() / "noise.wav", false},
  };
  for (const auto& row : rows) {
    platform::testing::LogCapture log;
    auto outcome = play(row.file);
    ASSERT_TRUE(outcome.has_value()) << row.name;
    if (row.outcome) {
      EXPECT_EQ(*outcome, *row.outcome) << row.name;
    }
    if (!*outcome) {
      EXPECT_FALSE(log.lines().empty()) << row.name << ": a failure is logged";
    }
  }
}

TEST(GStreamerSoundPlayer, TheBellRingsWithOrWithoutADisplay) {
  platform::media::makeGStreamerSoundPlayer()->ringBell();
}

}  // namespace
