#pragma once
// zlib compression of request bodies: gzip, zlib or raw deflate framing, and
// inflating (zlib or gzip detected, or raw). Each operation answers new
// bytes or none; messages go to the plain system log.

#include <cstddef>
#include <optional>

#include "platform/foundation/Value.h"

namespace tracker {

class TRKCompressionUtil {
 public:
  TRKCompressionUtil() = delete;

  enum Mode { kZlib = 0, kGzip = 1, kRaw = 2 };

  static std::optional<platform::Data> gzip(const platform::Data& data, int level = -1);
  static std::optional<platform::Data> deflate(const platform::Data& data, int level = -1);
  static std::optional<platform::Data> rawDeflate(const platform::Data& data, int level = -1);
  static std::optional<platform::Data> inflate(const platform::Data& data);
  static std::optional<platform::Data> rawInflate(const platform::Data& data);

  // Level -1 is zlib's default; others are clamped to 1...9. None for no
  // bytes or more than 4 GiB.
  static std::optional<platform::Data> compress(const void* bytes, std::size_t length, int level, Mode mode);
  static std::optional<platform::Data> inflate(const void* bytes, std::size_t length, bool isRawData);

  // Makes every compression fail, for tests of what callers do then.
  static void setFailureForTesting(bool fail);
};

}  // namespace tracker
