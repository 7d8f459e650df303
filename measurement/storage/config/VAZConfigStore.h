#pragma once
// The key-value store the engine keeps small settings in.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/foundation/Value.h"

namespace measurement {

class VAZConfigStore {
 public:
  virtual ~VAZConfigStore() = default;
  virtual std::optional<platform::Value> objectForKey(std::string_view key) const = 0;
  // nullopt removes the key. False when the key or value is refused.
  virtual bool setObject(std::optional<platform::Value> value, std::string_view key) = 0;
  virtual void removeObjectForKey(std::string_view key) { setObject(std::nullopt, key); }
  virtual bool synchronize() = 0;
  // Removes every key.
  virtual void clearAllData() {}

  // Typed reads through objectForKey: the number's value, else 0 / false.
  std::int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  bool boolForKey(std::string_view key) const;
  // The object only when it has that type.
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::optional<platform::Dictionary> dictionaryForKey(std::string_view key) const;
};

}  // namespace measurement
