#pragma once
// Captures log lines for the lifetime of the object (all threads) and
// restores the previous sink at the end. Captures nest in LIFO order.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Log.h"

namespace platform::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view substring) const;
  // How many lines contain the substring.
  std::size_t count(std::string_view substring) const;
  void clear();

 private:
  struct Store;
  std::shared_ptr<Store> store_;
  LogSink previous_;
};

}  // namespace platform::testing
