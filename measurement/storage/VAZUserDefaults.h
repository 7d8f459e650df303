#pragma once
// Settings persisted in user-defaults suites, the engine's file places under
// Library and Application Support, the file helpers, and the keychain
// wrapper for the few strings the engine keeps there.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "measurement/storage/config/VAZConfigStore.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"

namespace measurement {

class VAZUserDefaults : public VAZConfigStore {
 public:
  // A store on the suite `suiteName` of the sandbox (the current sandbox when
  // none is given); an empty name means the app's own preferences.
  explicit VAZUserDefaults(std::string suiteName = {},
                           std::optional<platform::Sandbox> sandbox = std::nullopt);

  // The one store of the app's own preferences; it never touches the app's
  // preferences file for backup exclusion.
  static std::shared_ptr<VAZUserDefaults> standardUserDefaults();

  const std::string& suiteName() const { return suiteName_; }

  std::optional<platform::Value> objectForKey(std::string_view key) const override;
  bool setObject(std::optional<platform::Value> value, std::string_view key) override;
  void removeObjectForKey(std::string_view key) override;
  bool synchronize() override;

  float floatForKey(std::string_view key) const { return static_cast<float>(doubleForKey(key)); }
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::optional<platform::Array> arrayForKey(std::string_view key) const;
  std::optional<platform::Dictionary> dictionaryForKey(std::string_view key) const;
  void setInteger(std::int64_t value, std::string_view key) { setObject(platform::Value(static_cast<long long>(value)), key); }
  void setFloat(float value, std::string_view key) { setObject(platform::Value(value), key); }
  void setDouble(double value, std::string_view key) { setObject(platform::Value(value), key); }
  void setBool(bool value, std::string_view key) { setObject(platform::Value(value), key); }

  // Removes every key of the store and writes the empty domain.
  void clearAllData();

  // Which preferences backend is in use. Both keep the suite's property-list
  // file on this platform; the switch is kept for the callers that set it.
  bool useCFPreferencesLibrary() const;
  void setUseCFPreferencesLibrary(bool use);
  // The Info.plist switch "UseCFPreferencesLibrary" (absent means YES).
  static bool userPreferenceEnabled();

  bool isPreferenceFileExcluded() const;

 private:
  std::string suiteName_;
  platform::Sandbox sandbox_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  bool useCFPreferencesLibrary_;
  mutable std::mutex lock_;
  bool isPreferenceFileExcluded_ = false;
};

// Paths; each answers an empty path for an empty name.
std::filesystem::path VAZFilePathForPreferencesName(const std::string& name,
                                                    const platform::Sandbox& sandbox = platform::Sandbox::current());
std::filesystem::path VAZFilePathForDatabaseName(const std::string& name,
                                                 const platform::Sandbox& sandbox = platform::Sandbox::current());
std::filesystem::path VAZFilePathForPersistentDictionaryName(
    const std::string& name, const platform::Sandbox& sandbox = platform::Sandbox::current());

// The file must exist; on this platform backups honour no per-file flag, so
// existence is all that is checked.
bool VAZExcludeFilePathFromBackup(const std::filesystem::path& path, platform::Error* error);
bool VAZDeleteFile(const std::filesystem::path& path, platform::Error* error);
bool VAZMoveFileIfExists(const std::filesystem::path& source, const std::filesystem::path& destination,
                         bool overwrite);
bool VAZMigrateUserDefaultsToPersistentDictionary(const std::string& suiteName,
                                                  const platform::Sandbox& sandbox = platform::Sandbox::current());
bool VAZMigratePersistentDictionaryToUserDefaults(const std::string& suiteName,
                                                  const platform::Sandbox& sandbox = platform::Sandbox::current());

// Strings kept as generic-password items: service = app id, account and
// generic attribute = identifier.
class VAZKeychainWrapper {
 public:
  explicit VAZKeychainWrapper(std::shared_ptr<platform::security::Keychain> keychain);
  // The keychain file of the current sandbox.
  static VAZKeychainWrapper& shared();

  // False for a value that is not a non-empty string, or for an empty
  // identifier or app id; the keychain is then not touched.
  bool upsertKeychainValue(const platform::Value& value, const std::string& identifier,
                           const std::string& appID);
  std::optional<std::string> keychainValueWithIdentifier(const std::string& identifier,
                                                         const std::string& appID) const;
  void deleteKeychainValueWithIdentifier(const std::string& identifier, const std::string& appID);

 private:
  std::shared_ptr<platform::security::Keychain> keychain_;
};

// The app's service configuration file "ZaruroVuvivez-Udev.plist".
class VAZInfoPlistFileUtil {
 public:
  static std::optional<std::filesystem::path> vevuzoServiceInfoPlistPath(
      const platform::Bundle& bundle = platform::Bundle::main());
  static std::optional<platform::Dictionary> dictionaryFromVevuzoServiceInfoPlist(
      const platform::Bundle& bundle = platform::Bundle::main());
};

}  // namespace measurement
