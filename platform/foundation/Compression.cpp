/*
 * Runs a whole buffer through zlib in a single call, compressing or inflating it. Both directions
 * share the input feeding, the mapping from framing to window bits and the building of failures.
 * Each starts a stream, loops until zlib reports its end or an error, and ends the stream on every
 * path after a successful start. A failure carries no partial output.
 */
#include "platform/foundation/Compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace platform {
namespace {

// The header repeats these values as plain numbers and does not include zlib.h; a mismatch stops
// the build here.
static_assert(kZlibBestSpeed == Z_BEST_SPEED);
static_assert(kZlibStreamError == Z_STREAM_ERROR);
static_assert(kZlibBufferError == Z_BUF_ERROR);

constexpr std::size_t kWindow = 16384;

// 15 is the 32 KiB window; zlib reads the framing from the same number: 16 more means gzip, 32
// more detects the header, negative means no header or trailer.
int windowBits(ZlibFraming framing) {
  switch (framing) {
    case ZlibFraming::Zlib: return 15;
    case ZlibFraming::Gzip: return 15 + 16;
    case ZlibFraming::Raw: return -15;
    case ZlibFraming::ZlibOrGzip: return 15 + 32;
  }
  return 15;
}

// zlib counts input in uInt; a larger buffer is handed over in parts.
void feed(z_stream& stream, const unsigned char*& next, std::size_t& left) {
  // Refills only once zlib has used up the previous part; replacing next_in earlier would drop
  // unread bytes.
  if (stream.avail_in != 0 || left == 0) return;
  const std::size_t part = std::min<std::size_t>(left, UINT_MAX);
  stream.next_in = const_cast<Bytef*>(next);
  stream.avail_in = static_cast<uInt>(part);
  next += part;
  left -= part;
}

CompressionResult failed(CompressionFailure failure, int status, const z_stream& stream) {
  CompressionResult result;
  result.failure = failure;
  result.zlibStatus = status;
  if (stream.msg != nullptr) result.zlibMessage = stream.msg;
  return result;
}

}  // namespace

CompressionResult deflateBytes(const void* bytes, std::size_t length, int level, ZlibFraming framing) {
  z_stream stream{};
  int status = deflateInit2(&stream, level, Z_DEFLATED, windowBits(framing), 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) return failed(CompressionFailure::Start, status, stream);
  const auto* next = static_cast<const unsigned char*>(bytes);
  std::size_t left = length;
  CompressionResult result;
  // The bound fits the whole stream in one go for any input zlib can take at once.
  const std::size_t bound = length <= UINT_MAX ? deflateBound(&stream, static_cast<uLong>(length)) : kWindow;
  result.bytes.resize(bound);
  std::size_t produced = 0;
  do {
    feed(stream, next, left);
    // Without free room deflate could make no progress and the loop would not end.
    if (produced == result.bytes.size()) result.bytes.resize(result.bytes.size() + kWindow);
    const std::size_t room = std::min<std::size_t>(result.bytes.size() - produced, UINT_MAX);
    stream.next_out = result.bytes.data() + produced;
    stream.avail_out = static_cast<uInt>(room);
    // Z_FINISH may be given only when the last part has been handed over, and is then repeated
    // until Z_STREAM_END.
    status = ::deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    produced += room - stream.avail_out;
    // Z_BUF_ERROR here just means no progress in this call; the next turn brings more input or
    // room.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      CompressionResult failure = failed(CompressionFailure::Stream, status, stream);
      deflateEnd(&stream);
      return failure;
    }
  } while (status != Z_STREAM_END);
  result.bytes.resize(produced);
  result.unusedInput = stream.avail_in + left;
  deflateEnd(&stream);
  return result;
}

CompressionResult inflateBytes(const void* bytes, std::size_t length, ZlibFraming framing, std::size_t maxBytes) {
  z_stream stream{};
  int status = inflateInit2(&stream, windowBits(framing));
  if (status != Z_OK) return failed(CompressionFailure::Start, status, stream);
  const auto* next = static_cast<const unsigned char*>(bytes);
  std::size_t left = length;
  CompressionResult result;
  unsigned char window[kWindow];
  do {
    feed(stream, next, left);
    stream.next_out = window;
    stream.avail_out = sizeof window;
    status = ::inflate(&stream, Z_NO_FLUSH);
    // Damaged data, a needed preset dictionary and empty input leave here and become a Stream
    // failure below.
    if (status != Z_OK && status != Z_STREAM_END) break;
    const std::size_t produced = sizeof window - stream.avail_out;
    // Compares with the room left, so nothing overflows even at SIZE_MAX. With a bound of 10 and 8
    // bytes held, 2 more pass and 3 fail.
    if (produced > maxBytes - result.bytes.size()) {
      CompressionResult failure = failed(CompressionFailure::TooLong, status, stream);
      inflateEnd(&stream);
      return failure;
    }
    result.bytes.insert(result.bytes.end(), window, window + produced);
    // zlib stops short of the window only when it has run out of input.
    if (status == Z_OK && stream.avail_in == 0 && left == 0 && stream.avail_out != 0) status = Z_BUF_ERROR;
  } while (status == Z_OK);
  if (status != Z_STREAM_END) {
    CompressionResult failure = failed(CompressionFailure::Stream, status, stream);
    inflateEnd(&stream);
    return failure;
  }
  // Adds what zlib was given but did not read to what was never handed over.
  result.unusedInput = stream.avail_in + left;
  inflateEnd(&stream);
  return result;
}

}  // namespace platform
