#pragma once
// Generic-password items kept in one file readable only by the user (0600).
// Every operation reads the file afresh and writes it back atomically (temp
// file, then rename), so items survive a restart and a crash in the middle
// of a write leaves the previous contents.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::security {

inline constexpr const char* kKeychainErrorDomain = "KeychainErrorDomain";
// Status codes of keychain errors.
inline constexpr std::int64_t kKeychainItemNotFound = -25300;
inline constexpr std::int64_t kKeychainDuplicateItem = -25299;
inline constexpr std::int64_t kKeychainParam = -50;
inline constexpr std::int64_t kKeychainIO = -36;
inline constexpr std::int64_t kKeychainDecode = -26275;

// Accessibility of the only kind this layer offers: always readable, never
// migrated to another device.
inline constexpr const char* kKeychainAccessibleAlwaysThisDeviceOnly = "AlwaysThisDeviceOnly";

struct KeychainItem {
  std::string service;
  std::string account;
  std::string generic;
  Data data;
  std::string accessibility = kKeychainAccessibleAlwaysThisDeviceOnly;
  friend bool operator==(const KeychainItem&, const KeychainItem&) = default;
};

class Keychain {
 public:
  // The file that holds the items; its folder is created on the first write.
  explicit Keychain(std::filesystem::path file);

  // The conventional keychain file of a sandbox root.
  static std::filesystem::path defaultFileForSandboxRoot(const std::filesystem::path& root);

  const std::filesystem::path& file() const { return file_; }

  // The item of (service, account); kKeychainItemNotFound when absent.
  Result<KeychainItem> copyMatching(std::string_view service, std::string_view account) const;
  // Adds an item; kKeychainDuplicateItem when (service, account) exists,
  // kKeychainParam when service or account is empty.
  Result<void> add(const KeychainItem& item);
  // Replaces the data of an existing item.
  Result<void> updateData(std::string_view service, std::string_view account, const Data& data);
  // Removes an item; kKeychainItemNotFound when absent.
  Result<void> remove(std::string_view service, std::string_view account);

 private:
  Result<std::vector<KeychainItem>> load() const;
  Result<void> save(const std::vector<KeychainItem>& items) const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

}  // namespace platform::security
