#include "tracker/TRKCompressionUtil.h"

#include <zlib.h>

#include <atomic>
#include <cstdint>

#include "platform/foundation/Log.h"

namespace tracker {
namespace {

std::atomic<bool> failForTesting{false};
constexpr std::size_t kWindow = 1024;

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
  if (level != -1) level = level < 1 ? 1 : (level > 9 ? 9 : level);
  const int windowBits = mode == kZlib ? 15 : (mode == kGzip ? 31 : -15);
  z_stream stream{};
  int status = failForTesting ? Z_STREAM_ERROR : deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    platform::logf("Failed to init for deflate w/ level %d, error %d", level, status);
    return std::nullopt;
  }
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  stream.avail_in = static_cast<uInt>(length);
  platform::Data output;
  output.reserve(length / 4);
  unsigned char window[kWindow];
  do {
    stream.next_out = window;
    stream.avail_out = kWindow;
    status = ::deflate(&stream, Z_FINISH);
    if (status != Z_OK && status != Z_STREAM_END) {
      platform::logf("Error trying to deflate some of the payload, error %d", status);
      deflateEnd(&stream);
      return std::nullopt;
    }
    output.insert(output.end(), window, window + (kWindow - stream.avail_out));
  } while (status == Z_OK);
  if (stream.avail_in != 0) platform::logf("finished deflate w/o using all input, %u bytes left", stream.avail_in);
  deflateEnd(&stream);
  return output;
}

std::optional<platform::Data> TRKCompressionUtil::inflate(const void* bytes, std::size_t length, bool isRawData) {
  if (!acceptable(bytes, length)) return std::nullopt;
  z_stream stream{};
  int status = inflateInit2(&stream, isRawData ? -15 : 47);
  if (status != Z_OK) {
    platform::logf("Failed to init for inflate, error %d", status);
    return std::nullopt;
  }
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  stream.avail_in = static_cast<uInt>(length);
  platform::Data output;
  output.reserve(length * 4);
  unsigned char window[kWindow];
  do {
    stream.next_out = window;
    stream.avail_out = kWindow;
    status = ::inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) {
      // A truncated stream runs out of input: zlib reports that as no progress.
      platform::logf("Error trying to inflate some of the payload, error %d: %s", status,
                     stream.msg ? stream.msg : "");
      inflateEnd(&stream);
      return std::nullopt;
    }
    output.insert(output.end(), window, window + (kWindow - stream.avail_out));
  } while (status == Z_OK);
  if (stream.avail_in != 0) {
    platform::logf("tfinished inflate w/o using all input, %u bytes left", stream.avail_in);
    inflateEnd(&stream);
    return std::nullopt;
  }
  inflateEnd(&stream);
  return output;
}

}  // namespace tracker
