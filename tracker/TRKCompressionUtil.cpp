/*
 * Packs bytes with zlib and unpacks them again for callers that hold them in memory. The named
 * wrappers pick a framing and pass on to compress or the pointer form of inflate, which check the
 * length, run the platform call and turn its failure into a log line and an empty result. The one
 * piece of shared state is a test switch that makes compress fail.
 */
#include "tracker/TRKCompressionUtil.h"

#include <atomic>
#include <cstdint>

#include "platform/foundation/Compression.h"
#include "platform/foundation/Log.h"

namespace tracker {
namespace {

// Atomic, so a test may flip it while another thread compresses.
std::atomic<bool> failForTesting{false};

// The length must fit in 32 bits: 4294967295 bytes pass, one more does not.
bool acceptable(const void* bytes, std::size_t length) {
  return bytes != nullptr && length != 0 && length <= 0xFFFFFFFFull;
}

}  // namespace

void TRKCompressionUtil::setFailureForTesting(bool fail) { failForTesting = fail; }

std::optional<platform::Data> TRKCompressionUtil::gzip(const platform::Data& data, int level) {
  return compress(data.data(), data.size(), level, kGzip);
}
std::optional<platform::Data> TRKCompressionUtil::deflate(const platform::Data& data, int level) {
  return compress(data.data(), data.size(), level, kZlib);
}
std::optional<platform::Data> TRKCompressionUtil::rawDeflate(const platform::Data& data, int level) {
  return compress(data.data(), data.size(), level, kRaw);
}
std::optional<platform::Data> TRKCompressionUtil::inflate(const platform::Data& data) {
  return inflate(data.data(), data.size(), false);
}
std::optional<platform::Data> TRKCompressionUtil::rawInflate(const platform::Data& data) {
  return inflate(data.data(), data.size(), true);
}

std::optional<platform::Data> TRKCompressionUtil::compress(const void* bytes, std::size_t length, int level,
                                                           Mode mode) {
  if (!acceptable(bytes, length)) return std::nullopt;
  // Level 0 becomes 1 and 12 becomes 9, so a caller cannot ask for zlib's store-only level 0.
  if (level != -1) level = level < 1 ? 1 : (level > 9 ? 9 : level);
  // Comes after the input check, so empty input still answers none without this log line.
  if (failForTesting) {
    platform::logf("Failed to init for deflate w/ level %d, error %d", level, platform::kZlibStreamError);
    return std::nullopt;
  }
  const auto framing =
      mode == kZlib ? platform::ZlibFraming::Zlib : (mode == kGzip ? platform::ZlibFraming::Gzip : platform::ZlibFraming::Raw);
  platform::CompressionResult packed = platform::deflateBytes(bytes, length, level, framing);
  if (packed.failure == platform::CompressionFailure::Start) {
    platform::logf("Failed to init for deflate w/ level %d, error %d", level, packed.zlibStatus);
    return std::nullopt;
  }
  if (!packed.ok()) {
    platform::logf("Error trying to deflate some of the payload, error %d", packed.zlibStatus);
    return std::nullopt;
  }
  // Leftover input is only logged here and the packed bytes are still returned, whereas inflate
  // rejects its result in that case.
  if (packed.unusedInput != 0) {
    platform::logf("finished deflate w/o using all input, %u bytes left", static_cast<unsigned>(packed.unusedInput));
  }
  // The explicit move is needed because bytes is a member of a local, which a plain return would
  // copy.
  return std::move(packed.bytes);
}

std::optional<platform::Data> TRKCompressionUtil::inflate(const void* bytes, std::size_t length, bool isRawData) {
  if (!acceptable(bytes, length)) return std::nullopt;
  platform::CompressionResult unpacked =
      platform::inflateBytes(bytes, length, isRawData ? platform::ZlibFraming::Raw : platform::ZlibFraming::ZlibOrGzip);
  if (unpacked.failure == platform::CompressionFailure::Start) {
    platform::logf("Failed to init for inflate, error %d", unpacked.zlibStatus);
    return std::nullopt;
  }
  if (!unpacked.ok()) {
    // A truncated stream runs out of input: zlib reports that as no progress.
    platform::logf("Error trying to inflate some of the payload, error %d: %s", unpacked.zlibStatus,
                   unpacked.zlibMessage.c_str());
    return std::nullopt;
  }
  // Input left over after the stream ended makes the whole result invalid, so a caller never gets
  // bytes that stand for just part of what it passed in.
  if (unpacked.unusedInput != 0) {
    platform::logf("tfinished inflate w/o using all input, %u bytes left", static_cast<unsigned>(unpacked.unusedInput));
    return std::nullopt;
  }
  return std::move(unpacked.bytes);
}

}  // namespace tracker
