#pragma once
// The small utilities library the measurement code calls: the console
// logger with its levels and message codes, and gzip.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace measurement {

// Logger levels.
enum VULLoggerLevel : int {
  VULLoggerLevelError = 3,
  VULLoggerLevelWarning = 4,
  VULLoggerLevelNotice = 5,
  VULLoggerLevelInfo = 6,
  VULLoggerLevelDebug = 7,
};

inline constexpr const char* kVULDefaultService = "<DazErezuzirure>";

// The process-wide threshold; levels at or below it print. Starts at notice.
void VULSetLoggerLevel(int level);
int VULLoggerLevelValue();
bool VULIsLoggableLevel(int level);

// "I-ACS" and the code in six digits: 23016 gives "I-ACS023016".
std::string VULMessageCode(std::int64_t code);

// One console line "<service>[<message code>] <message>" when the level is
// loggable or `force` is set.
void VULLogBasic(int level, std::string_view service, bool force, std::string_view messageCode,
                 std::string_view message);
void VULLogError(std::string_view service, bool force, std::string_view messageCode,
                 std::string_view message);
void VULLogWarning(std::string_view service, bool force, std::string_view messageCode,
                   std::string_view message);
void VULLogInfo(std::string_view service, bool force, std::string_view messageCode,
                std::string_view message);

// Standard gzip (RFC 1952), at a zlib level from 0 (stored) or 1 (fastest) to
// 9 (smallest); -1 is zlib's default (6), and any other level is an error.
platform::Result<platform::Data> gul_dataByGzippingData(const platform::Data& data, int level = -1);
// Inflates one gzip stream; damaged or truncated input is an error, and so
// is a stream that inflates to more than maxBytes (a few MB of network
// answer must not become gigabytes): inflation stops there.
platform::Result<platform::Data> gul_dataByInflatingGzippedData(const platform::Data& data,
                                                               std::size_t maxBytes = SIZE_MAX);

// A dictionary safe for use from several threads.
class VULMutableDictionary {
 public:
  std::optional<platform::Value> objectForKey(std::string_view key) const;
  void setObject(platform::Value value, std::string_view key);
  void removeObjectForKey(std::string_view key);
  std::size_t count() const;
  platform::Dictionary dictionary() const;

 private:
  mutable std::mutex mutex_;
  platform::Dictionary values_;
};

}  // namespace measurement
