#include "measurement/storage/VULUtilities.h"

#include <zlib.h>

#include <atomic>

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
    default: return "D";
  }
}

constexpr const char* kGzipDomain = "VULGzipErrorDomain";

}  // namespace

void VULSetLoggerLevel(int level) {
  if (level < VULLoggerLevelError) level = VULLoggerLevelError;
  if (level > VULLoggerLevelDebug) level = VULLoggerLevelDebug;
  gLoggerLevel.store(level);
}

int VULLoggerLevelValue() { return gLoggerLevel.load(); }

bool VULIsLoggableLevel(int level) { return level <= gLoggerLevel.load(); }

std::string VULMessageCode(std::int64_t code) { return platform::format("I-ACS%06ld", static_cast<long>(code)); }

void VULLogBasic(int level, std::string_view service, bool force, std::string_view messageCode,
                 std::string_view message) {
  if (!force && !VULIsLoggableLevel(level)) return;
  std::string line;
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
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return platform::Error{kGzipDomain, 1, "Failed to start gzip compression", {}};
  }
  platform::Data out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return platform::Error{kGzipDomain, 2, "Failed to gzip data", {}};
  out.resize(stream.total_out);
  return out;
}

platform::Result<platform::Data> gul_dataByInflatingGzippedData(const platform::Data& data, std::size_t maxBytes) {
  if (data.empty()) return platform::Error{kGzipDomain, 3, "No gzip data to inflate", {}};
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) {
    return platform::Error{kGzipDomain, 1, "Failed to start gzip inflation", {}};
  }
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  platform::Data out;
  unsigned char buffer[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const std::size_t produced = sizeof buffer - stream.avail_out;
    if (produced > maxBytes - out.size()) {
      inflateEnd(&stream);
      return platform::Error{kGzipDomain, 5, "Inflated data is longer than " + std::to_string(maxBytes) + " bytes", {}};
    }
    out.insert(out.end(), buffer, buffer + produced);
    if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      rc = Z_BUF_ERROR;  // input ended before the stream did
      break;
    }
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) return platform::Error{kGzipDomain, 4, "Damaged or truncated gzip data", {}};
  return out;
}

std::optional<platform::Value> VULMutableDictionary::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void VULMutableDictionary::setObject(platform::Value value, std::string_view key) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
}

void VULMutableDictionary::removeObjectForKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

std::size_t VULMutableDictionary::count() const {
  std::lock_guard lock(mutex_);
  return values_.size();
}

platform::Dictionary VULMutableDictionary::dictionary() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace measurement
