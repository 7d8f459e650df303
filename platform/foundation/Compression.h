#pragma once
// Deflate and inflate over zlib, the one place that drives a z_stream. The
// callers keep their own rules (which levels they accept, what a failure is
// called, whether bytes after the stream are an error); these two functions
// say exactly what zlib did so that each caller can decide.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

enum class ZlibFraming {
  Zlib,        // zlib header and Adler-32 trailer (RFC 1950)
  Gzip,        // gzip header and CRC-32 trailer (RFC 1952)
  Raw,         // bare deflate blocks (RFC 1951)
  ZlibOrGzip,  // inflating only: the header says which of the first two
};

enum class CompressionFailure {
  None,
  Start,    // zlib refused the parameters (a level outside -1...9, say)
  Stream,   // damaged or truncated input, or zlib gave up mid-stream
  TooLong,  // inflating would have produced more than the caller's bound
};

// The fastest level, the one for data that is written often and read seldom.
inline constexpr int kZlibBestSpeed = 1;

// zlib's own status for a refused start, as a caller that fakes one reports it.
inline constexpr int kZlibStreamError = -2;
// zlib's status for a stream whose input ended before the stream did.
inline constexpr int kZlibBufferError = -5;

struct CompressionResult {
  Data bytes;  // what was produced; complete only when ok()
  CompressionFailure failure = CompressionFailure::None;
  int zlibStatus = 0;        // zlib's status where the failure is Start or Stream
  std::string zlibMessage;   // zlib's own words for it, where it gave any
  std::size_t unusedInput = 0;  // bytes after the end of the stream

  bool ok() const { return failure == CompressionFailure::None; }
};

// Compresses all of the input at a zlib level (-1 is zlib's default, 0
// stores, 1...9 trade speed for size; anything else fails to start). No
// input is a valid empty stream.
CompressionResult deflateBytes(const void* bytes, std::size_t length, int level, ZlibFraming framing);

// Inflates one stream. Inflation stops with TooLong as soon as the output
// would pass maxBytes, so that a small answer cannot become gigabytes in
// memory. Input that ends before the stream does is a Stream failure with
// kZlibBufferError; bytes after its end are counted in unusedInput.
CompressionResult inflateBytes(const void* bytes, std::size_t length, ZlibFraming framing,
                               std::size_t maxBytes = SIZE_MAX);

}  // namespace platform
