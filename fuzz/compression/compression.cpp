// Compressed bodies as the network and the upload queue bring them: the
// first byte picks the framing, the rest is inflated under a bound. What
// inflates stays within the bound and deflates to a stream that inflates
// back to the same bytes.

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/Compression.h"

RUVADO_FUZZ_TARGET(compression) {
  if (size == 0) return 0;
  constexpr std::size_t kBound = 1 << 20;
  const platform::ZlibFraming framings[] = {platform::ZlibFraming::Zlib, platform::ZlibFraming::Gzip,
                                            platform::ZlibFraming::Raw, platform::ZlibFraming::ZlibOrGzip};
  const platform::ZlibFraming framing = framings[data[0] % 4];
  auto inflated = platform::inflateBytes(data + 1, size - 1, framing, kBound);
  if (!inflated.ok()) {
    ruvado_fuzz::check(inflated.failure != platform::CompressionFailure::Start, "inflation always starts");
    return 0;
  }
  ruvado_fuzz::check(inflated.bytes.size() <= kBound, "inflation stays within its bound");
  ruvado_fuzz::check(inflated.unusedInput <= size - 1, "unused input is part of the input");
  const platform::ZlibFraming again =
      framing == platform::ZlibFraming::ZlibOrGzip ? platform::ZlibFraming::Gzip : framing;
  auto deflated = platform::deflateBytes(inflated.bytes.data(), inflated.bytes.size(), 6, again);
  ruvado_fuzz::check(deflated.ok(), "inflated bytes deflate");
  auto back = platform::inflateBytes(deflated.bytes.data(), deflated.bytes.size(), again, kBound);
  ruvado_fuzz::check(back.ok() && back.bytes == inflated.bytes, "deflated bytes inflate back the same");
  ruvado_fuzz::check(back.unusedInput == 0, "a deflated stream is used up");
  return 0;
}
