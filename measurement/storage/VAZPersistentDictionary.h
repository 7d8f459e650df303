#pragma once
// A config store kept as one property-list file under Application Support:
// the whole dictionary in memory, written atomically from the store's queue
// one second after the first change of a burst.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "measurement/storage/config/VAZConfigStore.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Sandbox.h"

namespace measurement {

class VAZPersistentDictionary : public VAZConfigStore, public std::enable_shared_from_this<VAZPersistentDictionary> {
 public:
  // nullptr for an empty name or when the file's folder cannot be made
  // (logged, 43004). The queue defaults to a serial queue
  // "VAZPersistentDictionary".
  static std::shared_ptr<VAZPersistentDictionary> initWithFileName(
      const std::string& name, std::optional<platform::Sandbox> sandbox = std::nullopt,
      std::shared_ptr<platform::dispatch::Executor> queue = nullptr);
  // Writes at once when a write is still pending.
  ~VAZPersistentDictionary() override;

  std::optional<platform::Value> objectForKey(std::string_view key) const override;
  // Refuses an empty key (43002) and values a property list cannot hold
  // (43003); a value equal to the stored one changes nothing.
  bool setObject(std::optional<platform::Value> value, std::string_view key) override;
  // Writes are driven by the delayed persistence; nothing to do here.
  bool synchronize() override { return true; }
  void clearAllData() override;

  const std::filesystem::path& fileURL() const { return fileURL_; }
  bool hasPendingPersistence() const;

 private:
  VAZPersistentDictionary(std::filesystem::path file, platform::Dictionary content,
                          std::shared_ptr<platform::dispatch::Executor> queue);
  void schedulePersistToDisk();  // with mutex_ held
  void persistToDisk();

  std::filesystem::path fileURL_;
  mutable std::mutex mutex_;
  platform::Dictionary content_;
  bool hasPendingPersistence_ = false;
  std::shared_ptr<platform::dispatch::Executor> queue_;
};

}  // namespace measurement
