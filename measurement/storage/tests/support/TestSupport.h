#pragma once
// Small fixtures shared by the storage tests.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "measurement/storage/VAZConfigStore.h"

namespace measurement::test {

// A config store kept in memory; counts synchronize calls.
class MemoryConfigStore : public VAZConfigStore {
 public:
  std::optional<platform::Value> objectForKey(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  bool setObject(std::optional<platform::Value> value, std::string_view key) override {
    if (key.empty()) return false;
    std::lock_guard lock(mutex_);
    if (value) values_[std::string(key)] = *value;
    else values_.erase(std::string(key));
    return true;
  }
  bool synchronize() override {
    std::lock_guard lock(mutex_);
    ++synchronizeCount_;
    return true;
  }
  int synchronizeCount() const {
    std::lock_guard lock(mutex_);
    return synchronizeCount_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, platform::Value> values_;
  int synchronizeCount_ = 0;
};

}  // namespace measurement::test
