#include "platform/testing/LogCapture.h"

#include <mutex>
#include <utility>

namespace platform::testing {

// Shared with the installed sink so that a sink outliving its capture (one
// restored out of order) still writes into live storage.
struct LogCapture::Store {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : store_(std::make_shared<Store>()) {
  previous_ = setLogSink([store = store_](std::string_view line) {
    std::lock_guard<std::mutex> lock(store->mutex);
    store->lines.emplace_back(line);
  });
}

LogCapture::~LogCapture() { setLogSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(store_->mutex);
  return store_->lines;
}

bool LogCapture::contains(std::string_view substring) const { return count(substring) > 0; }

std::size_t LogCapture::count(std::string_view substring) const {
  std::lock_guard<std::mutex> lock(store_->mutex);
  std::size_t n = 0;
  for (const auto& line : store_->lines) {
    if (line.find(substring) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(store_->mutex);
  store_->lines.clear();
}

}  // namespace platform::testing
