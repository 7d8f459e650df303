/*
 * Exercises deflateBytes and inflateBytes over gzip, zlib and raw framing. Most tests pack one
 * repeatable sample, then inflate the result, sometimes after damaging, cutting or extending it. A
 * result carries the bytes, the count of input left unread, a failure kind and zlib's own status
 * and message. The expectations tie these together: in the failing cases no bytes come back, and a
 * size bound turns an oversized stream into a failure instead of partial output.
 */
#include "platform/foundation/Compression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace platform {
namespace {

// The pattern repeats every 97 bytes, because 31 and 97 share no factor, so the input is the same
// on each run and compresses well.
Data sample() {
  Data input(20000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>((i * 31) % 97);
  return input;
}

CompressionResult deflated(const Data& input, int level, ZlibFraming framing) {
  return deflateBytes(input.data(), input.size(), level, framing);
}

// The default bound of SIZE_MAX leaves the output size effectively unlimited, so only tests that
// pass maxBytes can meet TooLong.
CompressionResult inflated(const Data& input, ZlibFraming framing, std::size_t maxBytes = SIZE_MAX) {
  return inflateBytes(input.data(), input.size(), framing, maxBytes);
}

TEST(Compression, EveryFramingAndLevelRoundTrips) {
  const Data input = sample();
  struct Case {
    ZlibFraming framing;
    int level;
    Data header;  // the first bytes of the stream
  };
  // The gzip rows expect the same three bytes at each level, but the second byte of a zlib header
  // changes with the level: 0x01 for 1, 0x9c for the default, 0xda for 9. Raw deflate has no
  // header, so its list is empty and the prefix comparison holds trivially.
  const Case cases[] = {
      {ZlibFraming::Gzip, -1, {0x1f, 0x8b, 0x08}}, {ZlibFraming::Gzip, 0, {0x1f, 0x8b, 0x08}},
      {ZlibFraming::Gzip, 1, {0x1f, 0x8b, 0x08}},  {ZlibFraming::Gzip, 9, {0x1f, 0x8b, 0x08}},
      {ZlibFraming::Zlib, -1, {0x78, 0x9c}},       {ZlibFraming::Zlib, 1, {0x78, 0x01}},
      {ZlibFraming::Zlib, 9, {0x78, 0xda}},        {ZlibFraming::Raw, 6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.framing)) + " level " + std::to_string(c.level));
    CompressionResult packed = deflated(input, c.level, c.framing);
    ASSERT_TRUE(packed.ok());
    EXPECT_EQ(packed.unusedInput, 0u);
    // Must be an ASSERT: the next line forms an iterator header.size() bytes in, which would run
    // past the end of a shorter stream.
    ASSERT_GE(packed.bytes.size(), c.header.size());
    EXPECT_EQ(Data(packed.bytes.begin(), packed.bytes.begin() + static_cast<long>(c.header.size())), c.header);
    CompressionResult back = inflated(packed.bytes, c.framing);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.bytes, input);
    EXPECT_EQ(back.unusedInput, 0u);
    // Detection between zlib and gzip relies on the header, which a raw stream lacks, so raw is
    // left out here.
    if (c.framing != ZlibFraming::Raw) {
      CompressionResult either = inflated(packed.bytes, ZlibFraming::ZlibOrGzip);
      ASSERT_TRUE(either.ok());
      EXPECT_EQ(either.bytes, input);
    }
  }
  // zlib's default is level 6.
  EXPECT_EQ(deflated(input, -1, ZlibFraming::Gzip).bytes, deflated(input, 6, ZlibFraming::Gzip).bytes);
}

TEST(Compression, NoInputIsAnEmptyStream) {
  CompressionResult packed = deflateBytes(nullptr, 0, -1, ZlibFraming::Gzip);
  ASSERT_TRUE(packed.ok());
  EXPECT_EQ(packed.bytes.size(), 20u);  // 10 header bytes, an empty block, CRC and length
  CompressionResult back = inflated(packed.bytes, ZlibFraming::Gzip);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back.bytes.empty());
}

TEST(Compression, LevelsOutsideZlibsRangeDoNotStart) {
  // zlib accepts -1 to 9, so -2 and 10 are the nearest values outside. The failure is Start, not
  // Stream, because setup is refused before any input is read.
  for (int level : {-2, 10, 1000}) {
    CompressionResult packed = deflated(sample(), level, ZlibFraming::Gzip);
    EXPECT_EQ(packed.failure, CompressionFailure::Start) << level;
    EXPECT_EQ(packed.zlibStatus, kZlibStreamError) << level;
    EXPECT_TRUE(packed.bytes.empty()) << level;
  }
}

TEST(Compression, BadInputSaysWhatWentWrong) {
  const Data input = sample();
  const Data gzip = deflated(input, -1, ZlibFraming::Gzip).bytes;
  const Data zlib = deflated(input, -1, ZlibFraming::Zlib).bytes;
  Data trailing = gzip;
  trailing.insert(trailing.end(), {'m', 'o', 'r', 'e'});
  Data damaged = gzip;
  // A gzip stream ends with four CRC bytes and then four length bytes, so size() - 5 is the last
  // CRC byte. The compressed data stays intact and only the final check fails.
  damaged[damaged.size() - 5] ^= 0xff;  // the CRC no longer matches
  Data twice = gzip;
  twice.insert(twice.end(), gzip.begin(), gzip.end());
  const Data zeros(4 * 1024 * 1024, 0);
  const Data bomb = deflated(zeros, 9, ZlibFraming::Gzip).bytes;
  // Proves the input is worth bounding: under 16 KiB of gzip expands to 4 MiB, more than 256 times
  // its size.
  ASSERT_LT(bomb.size(), 16u * 1024);
  struct Case {
    const char* name;
    Data input;
    ZlibFraming framing;
    std::size_t maxBytes;
    CompressionFailure failure;
    int zlibStatus;        // where failure is Stream
    std::size_t unused;    // where it succeeds
    std::size_t produced;  // where it succeeds
  };
  // Cut streams expect the buffer error, since input runs out before the end of the stream, while
  // wrong or damaged bytes expect -3, zlib's data error. Bytes after the first complete member are
  // no error but are counted as unused: 4 for "more", gzip.size() for a second member. The bound
  // is inclusive: 4194304 bytes fit a bound of 4194304, and one less gives TooLong.
  const Case cases[] = {
      {"whole", gzip, ZlibFraming::Gzip, SIZE_MAX, CompressionFailure::None, 0, 0, input.size()},
      {"trailing bytes", trailing, ZlibFraming::Gzip, SIZE_MAX, CompressionFailure::None, 0, 4, input.size()},
      {"two members: the first", twice, ZlibFraming::Gzip, SIZE_MAX, CompressionFailure::None, 0, gzip.size(),
       input.size()},
      {"cut in half", Data(gzip.begin(), gzip.begin() + static_cast<long>(gzip.size() / 2)), ZlibFraming::Gzip,
       SIZE_MAX, CompressionFailure::Stream, kZlibBufferError, 0, 0},
      {"cut before the trailer", Data(gzip.begin(), gzip.end() - 4), ZlibFraming::Gzip, SIZE_MAX,
       CompressionFailure::Stream, kZlibBufferError, 0, 0},
      {"header only", Data(gzip.begin(), gzip.begin() + 3), ZlibFraming::Gzip, SIZE_MAX, CompressionFailure::Stream,
       kZlibBufferError, 0, 0},
      {"nothing", Data{}, ZlibFraming::Gzip, SIZE_MAX, CompressionFailure::Stream, kZlibBufferError, 0, 0},
      {"damaged check", damaged, ZlibFraming::Gzip, SIZE_MAX, CompressionFailure::Stream, -3, 0, 0},
      {"not compressed", Data{'p', 'l', 'a', 'i', 'n'}, ZlibFraming::Gzip, SIZE_MAX, CompressionFailure::Stream, -3,
       0, 0},
      {"zlib read as gzip", zlib, ZlibFraming::Gzip, SIZE_MAX, CompressionFailure::Stream, -3, 0, 0},
      {"bomb within its bound", bomb, ZlibFraming::Gzip, zeros.size(), CompressionFailure::None, 0, 0, zeros.size()},
      {"bomb one byte over", bomb, ZlibFraming::Gzip, zeros.size() - 1, CompressionFailure::TooLong, 0, 0, 0},
      {"bomb far over", bomb, ZlibFraming::ZlibOrGzip, 64 * 1024, CompressionFailure::TooLong, 0, 0, 0},
      {"bomb with no room", bomb, ZlibFraming::Gzip, 0, CompressionFailure::TooLong, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompressionResult result = inflated(c.input, c.framing, c.maxBytes);
    EXPECT_EQ(result.failure, c.failure);
    if (c.failure == CompressionFailure::None) {
      EXPECT_EQ(result.bytes.size(), c.produced);
      EXPECT_EQ(result.unusedInput, c.unused);
    }
    // The status is compared only for stream failures; the zero in the TooLong rows is a filler
    // and is not checked.
    if (c.failure == CompressionFailure::Stream) {
      EXPECT_EQ(result.zlibStatus, c.zlibStatus);
    }
    if (c.zlibStatus == -3) {
      EXPECT_FALSE(result.zlibMessage.empty());  // zlib names what it found wrong
    }
    if (c.failure != CompressionFailure::None) {
      EXPECT_TRUE(result.bytes.empty());
    }
  }
}

}  // namespace
}  // namespace platform
