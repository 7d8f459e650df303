#pragma once
// A web request that a tag queued, as the hit store keeps it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zizerovuvu {

struct TAGHit {
  std::int32_t ID = 0;  // row id; 0 while not stored
  std::string method = "GET";
  std::optional<std::map<std::string, std::string>> headers;
  std::string URL;
  std::optional<std::string> body;
  double hitTime = 0;  // seconds since 1970
  std::optional<double> firstDispatchTime;
  std::optional<double> lastDispatchTime;
  std::int32_t retryCount = 0;
  std::optional<std::string> uniqueId;
};

}  // namespace zizerovuvu
