/*
 * Provides levelled console logging, gzip packing and unpacking, and a dictionary guarded by a
 * mutex. The level helpers all end in VULLogBasic, which checks one process-wide atomic threshold
 * unless forced and prints a single line. The gzip functions turn the platform's failure kinds
 * into errors of one domain with distinct codes. The dictionary's methods hold its lock for their
 * whole body and return values rather than references, so nothing guarded leaves the lock.
 */
#include "measurement/storage/VULUtilities.h"

#include <atomic>

#include "platform/foundation/Compression.h"
#include "platform/foundation/Log.h"

namespace measurement {
namespace {

std::atomic<int> gLoggerLevel{VULLoggerLevelNotice};

const char* levelName(int level) {
  switch (level) {
    case VULLoggerLevelError: return "E";
    case VULLoggerLevelWarning: return "W";
    case VULLoggerLevelNotice: return "N";
    case VULLoggerLevelInfo: return "I";
    // Debug, and also a number outside the enum, prints as "D".
    default: return "D";
  }
}

constexpr const char* kGzipDomain = "VULGzipErrorDomain";

}  // namespace

void VULSetLoggerLevel(int level) {
  // Clamped before the store, so other threads never read a level outside 3 to 7: 0 becomes 3 and
  // 9 becomes 7.
  if (level < VULLoggerLevelError) level = VULLoggerLevelError;
  if (level > VULLoggerLevelDebug) level = VULLoggerLevelDebug;
  gLoggerLevel.store(level);
}

int VULLoggerLevelValue() { return gLoggerLevel.load(); }

// Lower numbers are more severe: at the starting threshold 5, an error (3) prints and info (6)
// does not.
bool VULIsLoggableLevel(int level) { return level <= gLoggerLevel.load(); }

// Six is a minimum width: 1234567 keeps all its seven digits. The cast matches the %ld specifier,
// as std::int64_t is not long on every platform.
std::string VULMessageCode(std::int64_t code) { return platform::format("I-ACS%06ld", static_cast<long>(code)); }

void VULLogBasic(int level, std::string_view service, bool force, std::string_view messageCode,
                 std::string_view message) {
  if (!force && !VULIsLoggableLevel(level)) return;
  std::string line;
  // The spare 8 covers the five characters added around the parts, so the line is built in one
  // allocation.
  line.reserve(service.size() + messageCode.size() + message.size() + 8);
  line += levelName(level);
  line += ' ';
  line += service;
  line += '[';
  line += messageCode;
  line += "] ";
  line += message;
  platform::logLine(line);
}

void VULLogError(std::string_view service, bool force, std::string_view code, std::string_view message) {
  VULLogBasic(VULLoggerLevelError, service, force, code, message);
}
void VULLogWarning(std::string_view service, bool force, std::string_view code, std::string_view message) {
  VULLogBasic(VULLoggerLevelWarning, service, force, code, message);
}
void VULLogInfo(std::string_view service, bool force, std::string_view code, std::string_view message) {
  VULLogBasic(VULLoggerLevelInfo, service, force, code, message);
}

platform::Result<platform::Data> gul_dataByGzippingData(const platform::Data& data, int level) {
  platform::CompressionResult zipped = platform::deflateBytes(data.data(), data.size(), level, platform::ZlibFraming::Gzip);
  // Start has its own code, 1; other failures share code 2.
  if (zipped.failure == platform::CompressionFailure::Start) {
    return platform::Error{kGzipDomain, 1, "Failed to start gzip compression", {}};
  }
  if (!zipped.ok()) return platform::Error{kGzipDomain, 2, "Failed to gzip data", {}};
  return std::move(zipped.bytes);
}

platform::Result<platform::Data> gul_dataByInflatingGzippedData(const platform::Data& data, std::size_t maxBytes) {
  // Empty input gets its own code, 3, so it can be told from a damaged stream, code 4.
  if (data.empty()) return platform::Error{kGzipDomain, 3, "No gzip data to inflate", {}};
  platform::CompressionResult inflated =
      platform::inflateBytes(data.data(), data.size(), platform::ZlibFraming::Gzip, maxBytes);
  switch (inflated.failure) {
    case platform::CompressionFailure::None: return std::move(inflated.bytes);
    case platform::CompressionFailure::Start:
      return platform::Error{kGzipDomain, 1, "Failed to start gzip inflation", {}};
    case platform::CompressionFailure::TooLong:
      return platform::Error{kGzipDomain, 5, "Inflated data is longer than " + std::to_string(maxBytes) + " bytes", {}};
    // Leaves the switch for the damaged-data error below.
    case platform::CompressionFailure::Stream: break;
  }
  return platform::Error{kGzipDomain, 4, "Damaged or truncated gzip data", {}};
}

std::optional<platform::Value> VULMutableDictionary::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // The value is copied out while the lock is held; a reference could dangle once another thread
  // removes the key.
  return it->second;
}

void VULMutableDictionary::setObject(platform::Value value, std::string_view key) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
}

void VULMutableDictionary::removeObjectForKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  // Looked up first because erasing directly by string_view needs a newer standard library than
  // find does. A missing key is no error.
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

std::size_t VULMutableDictionary::count() const {
  std::lock_guard lock(mutex_);
  // Only a snapshot: another thread may add or remove a key before the caller uses it.
  return values_.size();
}

platform::Dictionary VULMutableDictionary::dictionary() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so callers can iterate without the lock and do not see later changes.
  return values_;
}

}  // namespace measurement
