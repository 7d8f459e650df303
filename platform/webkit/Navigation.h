#pragma once
// Identifies one load; 0 means none was started.

#include <cstdint>

namespace platform::webkit {

struct Navigation {
  std::uint64_t identifier = 0;
  explicit operator bool() const { return identifier != 0; }
  friend bool operator==(const Navigation&, const Navigation&) = default;
};

}  // namespace platform::webkit
