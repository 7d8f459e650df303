#pragma once
// What the storage benchmarks share: a temporary folder for their database
// files and a monitor whose lines go nowhere.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "measurement/storage/VAZMonitor.h"
#include "platform/dispatch/ManualExecutor.h"

namespace storage_bench {

struct TempFolder {
  // Under the system's temporary folder, or under `base` (a tmpfs such as
  // /dev/shm, where syncing costs nothing).
  explicit TempFolder(const char* prefix, const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

inline std::shared_ptr<measurement::VAZMonitor> quietMonitor() {
  measurement::VAZMonitor::Dependencies deps;
  deps.queue = std::make_shared<platform::dispatch::ManualExecutor>();
  return measurement::VAZMonitor::create(101700, std::move(deps));
}

}  // namespace storage_bench
