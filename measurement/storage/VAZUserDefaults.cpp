/*
 * Reads and writes settings in a user-defaults suite, works out where the engine's files live,
 * moves a suite between its preferences file and a dictionary file, and keeps strings in the
 * keychain. Typed reads share one key check and then narrow the result without converting it.
 * Synchronizing writes the suite and then takes the backup-exclusion step for its file. The two
 * migrations build on the path functions and the move helper, and differ in which file wins when
 * both exist.
 */
#include "measurement/storage/VAZUserDefaults.h"

#include <system_error>

#include "measurement/storage/VAZError.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VULUtilities.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace measurement {
namespace {

namespace fs = std::filesystem;
using platform::Value;

void warn(std::int64_t code, const std::string& text) {
  VULLogWarning(kVULDefaultService, false, VULMessageCode(code), text);
}

// Null and any type not listed are refused. The check looks at the outer type; elements inside an
// array or dictionary are not inspected.
bool isStorable(const Value& value) {
  switch (value.type()) {
    case Value::Type::String:
    case Value::Type::Bool:
    case Value::Type::Int:
    case Value::Type::UInt:
    case Value::Type::Double:
    case Value::Type::Array:
    case Value::Type::Dictionary:
    case Value::Type::Date:
    case Value::Type::Data:
      return true;
    default:
      return false;
  }
}

// With an empty name the sandbox plays no part: the result is the standard store.
std::shared_ptr<platform::UserDefaults> defaultsFor(const std::string& suiteName, const platform::Sandbox& sandbox) {
  if (suiteName.empty()) return platform::UserDefaults::standard();
  return platform::UserDefaults::suite(sandbox, suiteName);
}

}  // namespace

// ---- VAZUserDefaults -------------------------------------------------------

bool VAZUserDefaults::userPreferenceEnabled() {
  // Read once per process and then fixed. An absent entry, or one that is not a number such as a
  // string, gives true; a number 0 gives false.
  static const bool enabled = [] {
    const Value* v = platform::Bundle::main().objectForInfoDictionaryKey("UseCFPreferencesLibrary");
    return v && v->isNumber() ? v->boolValue() : true;
  }();
  return enabled;
}

// Members initialise in their declared order, and defaults_ is built from suiteName_ and sandbox_,
// so those two must stay declared before it.
VAZUserDefaults::VAZUserDefaults(std::string suiteName, std::optional<platform::Sandbox> sandbox)
    : suiteName_(std::move(suiteName)),
      sandbox_(sandbox ? std::move(*sandbox) : platform::Sandbox::current()),
      defaults_(defaultsFor(suiteName_, sandbox_)),
      useCFPreferencesLibrary_(userPreferenceEnabled()) {}

std::shared_ptr<VAZUserDefaults> VAZUserDefaults::standardUserDefaults() {
  // Setting the flag up front makes synchronize skip the backup step for this store. A static
  // initialiser runs once even with several threads, so the flag can be set without the lock
  // before the store is shared.
  static const std::shared_ptr<VAZUserDefaults> standard = [] {
    auto store = std::make_shared<VAZUserDefaults>();
    store->isPreferenceFileExcluded_ = true;
    return store;
  }();
  return standard;
}

std::optional<Value> VAZUserDefaults::objectForKey(std::string_view key) const {
  if (key.empty()) {
    warn(41001, "Cannot get object for invalid user default key.");
    return std::nullopt;
  }
  return defaults_->objectForKey(key);
}

bool VAZUserDefaults::setObject(std::optional<Value> value, std::string_view key) {
  if (key.empty()) {
    warn(41002, "Cannot set object for invalid user default key.");
    return false;
  }
  // An absent value skips the type check and is handed on as it is, whereas a Value holding null
  // is refused below with 41003.
  if (!value) return defaults_->setObject(std::nullopt, key);
  if (!isStorable(*value)) {
    warn(41003, "Cannot set invalid object to user defaults. Must be a string or number or an array. Value " +
                    value->description());
    return false;
  }
  return defaults_->setObject(std::move(value), key);
}

void VAZUserDefaults::removeObjectForKey(std::string_view key) {
  if (key.empty()) {
    warn(41002, "Cannot set object for invalid user default key.");
    return;
  }
  defaults_->removeObjectForKey(key);
}

// No conversion takes place: a stored number 5 gives an empty optional, not the text "5". The
// array and dictionary getters work the same way, and all three leave the empty-key check to
// objectForKey.
std::optional<std::string> VAZUserDefaults::stringForKey(std::string_view key) const {
  auto v = objectForKey(key);
  if (v && v->isString()) return *v->asString();
  return std::nullopt;
}

std::optional<platform::Array> VAZUserDefaults::arrayForKey(std::string_view key) const {
  auto v = objectForKey(key);
  if (v && v->isArray()) return *v->asArray();
  return std::nullopt;
}

std::optional<platform::Dictionary> VAZUserDefaults::dictionaryForKey(std::string_view key) const {
  auto v = objectForKey(key);
  if (v && v->isDictionary()) return *v->asDictionary();
  return std::nullopt;
}

// Calls the suite directly rather than this class's synchronize, so it neither takes the backup
// step nor logs 41004.
void VAZUserDefaults::clearAllData() {
  for (const auto& [key, value] : defaults_->dictionaryRepresentation()) defaults_->removeObjectForKey(key);
  defaults_->synchronize();
}

bool VAZUserDefaults::useCFPreferencesLibrary() const {
  std::lock_guard lock(lock_);
  return useCFPreferencesLibrary_;
}

void VAZUserDefaults::setUseCFPreferencesLibrary(bool use) {
  std::lock_guard lock(lock_);
  useCFPreferencesLibrary_ = use;
}

bool VAZUserDefaults::isPreferenceFileExcluded() const {
  std::lock_guard lock(lock_);
  return isPreferenceFileExcluded_;
}

bool VAZUserDefaults::synchronize() {
  // Written before the lock is taken: lock_ guards the two flags, not the suite.
  const bool written = defaults_->synchronize();
  if (!written) {
    VULLogError(kVULDefaultService, false, VULMessageCode(41004), "Cannot synchronize user defaults to disk");
  }
  std::lock_guard lock(lock_);
  // The flag is set on success alone, so a file that does not exist yet or a failed exclusion is
  // tried again at the next call. The returned value reports the write, not this step.
  if (!isPreferenceFileExcluded_) {
    const fs::path file = defaults_->path();
    std::error_code ec;
    if (!file.empty() && fs::exists(file, ec)) {
      platform::Error error;
      if (VAZExcludeFilePathFromBackup(file, &error)) {
        isPreferenceFileExcluded_ = true;
      } else {
        warn(41000, "Failed to exclude preferences file from backup. Error code " + error.description);
      }
    }
  }
  return written;
}

// ---- paths and files -------------------------------------------------------

fs::path VAZFilePathForPreferencesName(const std::string& name, const platform::Sandbox& sandbox) {
  if (name.empty()) return {};
  const fs::path library = sandbox.library();
  if (library.empty()) {
    VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::ErrorSilent, 19000,
                                                   "NSSearchPath for Library directory is empty");
    return {};
  }
  return library / "Preferences" / (name + ".plist");
}

// The name is appended as given, with no extension added, and the directories are not created
// here; the move helper creates them when needed.
fs::path VAZFilePathForDatabaseName(const std::string& name, const platform::Sandbox& sandbox) {
  if (name.empty()) return {};
  const fs::path support = sandbox.applicationSupport();
  if (support.empty()) {
    VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::ErrorSilent, 19001,
                                                   "NSSearchPath for ApplicationSupport directory is empty");
    return {};
  }
  return support / "Vevuzo" / "Measurement" / name;
}

fs::path VAZFilePathForPersistentDictionaryName(const std::string& name, const platform::Sandbox& sandbox) {
  if (name.empty()) return {};
  fs::path path = VAZFilePathForDatabaseName(name, sandbox);
  if (path.empty()) return {};
  // Appends rather than replaces, and looks at the part from the last dot. Example: "a.plist"
  // stays as it is, while "a.b" has the extension ".b" and becomes "a.b.plist".
  if (path.extension() != ".plist") path += ".plist";
  return path;
}

bool VAZExcludeFilePathFromBackup(const fs::path& path, platform::Error* error) {
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "No file to exclude from backup at " + path.string());
    return false;
  }
  return true;
}

bool VAZDeleteFile(const fs::path& path, platform::Error* error) {
  if (path.empty()) {
    VAZSetError(error, VAZErrorCodeInvalidArgument, "Received empty path for deleting file");
    return false;
  }
  std::error_code ec;
  // remove answers false without an error code when nothing is there, so deleting a missing file
  // is a failure here, reported as "no such file".
  if (!fs::remove(path, ec) || ec) {
    VAZSetError(error, VAZErrorCodeInvalidArgument,
                "Failed to delete file " + path.string() + ": " + (ec ? ec.message() : "no such file"));
    return false;
  }
  return true;
}

bool VAZMoveFileIfExists(const fs::path& source, const fs::path& destination, bool overwrite) {
  if (source.empty() || destination.empty()) return false;
  std::error_code ec;
  // A missing source counts as done, so a migration can be repeated after its file has already
  // moved.
  if (!fs::exists(source, ec)) return true;
  if (fs::is_directory(source, ec)) return false;
  if (fs::exists(destination, ec)) {
    if (fs::is_directory(destination, ec)) return false;
    // Without overwrite the destination wins: the source is deleted and the move counts as done,
    // so one file remains.
    if (!overwrite) return fs::remove(source, ec) && !ec;
    if (!fs::remove(destination, ec) || ec) return false;
  }
  // A rename fails when the target's parent directory is missing, as it can be on first use.
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return false;
  // A rename does not copy between file systems; such a move sets ec and answers false.
  fs::rename(source, destination, ec);
  return !ec;
}

bool VAZMigrateUserDefaultsToPersistentDictionary(const std::string& suiteName, const platform::Sandbox& sandbox) {
  if (suiteName.empty()) return false;
  // Passing false lets an existing dictionary file win over the preferences file. The answer is
  // also true when there was no preferences file to move.
  const bool moved = VAZMoveFileIfExists(VAZFilePathForPreferencesName(suiteName, sandbox),
                                         VAZFilePathForPersistentDictionaryName(suiteName, sandbox), false);
  if (moved) {
    // The suite's domain now lives in the dictionary file; forget it here.
    auto suite = platform::UserDefaults::suite(sandbox, suiteName);
    for (const auto& [key, value] : suite->dictionaryRepresentation()) suite->removeObjectForKey(key);
  }
  return moved;
}

bool VAZMigratePersistentDictionaryToUserDefaults(const std::string& suiteName, const platform::Sandbox& sandbox) {
  if (suiteName.empty()) return false;
  const fs::path dictionaryPath = VAZFilePathForPersistentDictionaryName(suiteName, sandbox);
  std::optional<platform::Dictionary> dictionary;
  std::error_code ec;
  // Read before the move, which takes the file away from this path.
  if (fs::exists(dictionaryPath, ec)) {
    auto read = platform::plist::readFile(dictionaryPath);
    if (read && read->isDictionary()) dictionary = *read->asDictionary();
  }
  // Overwrite is true here, so the dictionary file replaces an existing preferences file, the
  // reverse of the other migration.
  const bool moved = VAZMoveFileIfExists(dictionaryPath, VAZFilePathForPreferencesName(suiteName, sandbox), true);
  if (dictionary) {
    auto suite = platform::UserDefaults::suite(sandbox, suiteName);
    // The suite object may still hold keys from before the move, so replacing the file is not
    // enough. Old keys go first so that none mixes with the dictionary's entries, and the result
    // is then written out.
    for (const auto& [key, value] : suite->dictionaryRepresentation()) suite->removeObjectForKey(key);
    for (const auto& [key, value] : *dictionary) suite->setObject(value, key);
    suite->synchronize();
  }
  return moved;
}

// ---- keychain --------------------------------------------------------------

VAZKeychainWrapper::VAZKeychainWrapper(std::shared_ptr<platform::security::Keychain> keychain)
    : keychain_(std::move(keychain)) {}

// Built on first use and kept for the rest of the process, so the keychain file follows the
// sandbox that is current at that first call.
VAZKeychainWrapper& VAZKeychainWrapper::shared() {
  static VAZKeychainWrapper wrapper(std::make_shared<platform::security::Keychain>(
      platform::security::Keychain::defaultFileForSandboxRoot(platform::Sandbox::current().root())));
  return wrapper;
}

bool VAZKeychainWrapper::upsertKeychainValue(const Value& value, const std::string& identifier,
                                             const std::string& appID) {
  const std::string* text = value.asString();
  if (!text || text->empty() || identifier.empty() || appID.empty()) return false;
  // Stored as the string's raw bytes without a terminator; the read rebuilds the string from the
  // same bytes.
  platform::Data data(text->begin(), text->end());
  // Looks up the stored string to choose the call: a non-empty one gets its data updated,
  // otherwise a whole item is added.
  auto current = keychainValueWithIdentifier(identifier, appID);
  if (current && !current->empty()) return keychain_->updateData(appID, identifier, data).ok();
  platform::security::KeychainItem item{appID, identifier, identifier, std::move(data),
                                        platform::security::kKeychainAccessibleAlwaysThisDeviceOnly};
  return keychain_->add(item).ok();
}

std::optional<std::string> VAZKeychainWrapper::keychainValueWithIdentifier(const std::string& identifier,
                                                                           const std::string& appID) const {
  if (identifier.empty() || appID.empty()) return std::nullopt;
  auto item = keychain_->copyMatching(appID, identifier);
  // An item with no data reads as absent, so callers get the same answer for both.
  if (!item || item->data.empty()) return std::nullopt;
  return std::string(item->data.begin(), item->data.end());
}

// The result of the removal is discarded, so the caller does not learn whether it succeeded.
void VAZKeychainWrapper::deleteKeychainValueWithIdentifier(const std::string& identifier, const std::string& appID) {
  if (identifier.empty() || appID.empty()) return;
  (void)keychain_->remove(appID, identifier);
}

// ---- service configuration file -------------------------------------------

std::optional<fs::path> VAZInfoPlistFileUtil::vevuzoServiceInfoPlistPath(const platform::Bundle& bundle) {
  return bundle.pathForResource("ZaruroVuvivez-Udev", "plist");
}

// A missing file, a property list that cannot be read and a root that is not a dictionary all give
// an empty optional, so callers cannot tell them apart.
std::optional<platform::Dictionary> VAZInfoPlistFileUtil::dictionaryFromVevuzoServiceInfoPlist(
    const platform::Bundle& bundle) {
  auto path = vevuzoServiceInfoPlistPath(bundle);
  if (!path) return std::nullopt;
  auto value = platform::plist::readFile(*path);
  if (!value || !value->isDictionary()) return std::nullopt;
  return *value->asDictionary();
}

}  // namespace measurement
