#include "platform/foundation/UserDefaults.h"

#include <cstdlib>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/foundation/FolderLock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// A suite name becomes a file name: it must not name a folder or leave
// Library/Preferences.
bool isValidSuiteName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

struct SuiteCache {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<UserDefaults>> suites;
};

void synchronizeAtExit();

SuiteCache& cache() {
  // Never destroyed, so that suites can still be written by the exit
  // handler whatever the order of static destruction.
  static SuiteCache* instance = [] {
    auto* created = new SuiteCache();
    std::atexit(&synchronizeAtExit);
    return created;
  }();
  return *instance;
}

void synchronizeAtExit() {
  std::vector<std::shared_ptr<UserDefaults>> suites;
  {
    std::lock_guard<std::mutex> lock(cache().mutex);
    for (const auto& [key, suite] : cache().suites) suites.push_back(suite);
  }
  for (const auto& suite : suites) suite->synchronize();
}

// One spelling per folder, so that "data", "./data/" and a symbolic link to
// it share their suites.
std::string normalRoot(const fs::path& root) {
  std::error_code ec;
  fs::path normal = fs::weakly_canonical(root, ec);
  if (ec) normal = root.lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::suite(const Sandbox& sandbox, std::string_view name) {
  SuiteCache& shared = cache();
  std::lock_guard<std::mutex> lock(shared.mutex);
  auto key = std::make_pair(normalRoot(sandbox.root()), std::string(name));
  auto it = shared.suites.find(key);
  if (it != shared.suites.end()) return it->second;

  std::shared_ptr<UserDefaults> suite;
  if (isValidSuiteName(name)) {
    suite = std::make_shared<UserDefaults>(sandbox.preferences() / (std::string(name) + ".plist"),
                                           std::string(name));
  } else {
    // Still a working object, so callers need no special case; it only
    // never reaches a file.
    logf("UserDefaults: invalid suite name \"%s\"; its values will not be saved",
         std::string(name).c_str());
    suite = std::make_shared<UserDefaults>(fs::path(), std::string(name));
  }
  suite->load();
  shared.suites.emplace(std::move(key), suite);
  return suite;
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  std::string name = Bundle::main().bundleIdentifier();
  if (!isValidSuiteName(name)) name = "standard";
  return suite(Sandbox::current(), name);
}

void UserDefaults::resetSharedSuites() {
  std::map<std::pair<std::string, std::string>, std::shared_ptr<UserDefaults>> dropped;
  {
    std::lock_guard<std::mutex> lock(cache().mutex);
    dropped.swap(cache().suites);
  }
  // Released here, outside the lock: the last reference writes pending changes.
}

UserDefaults::UserDefaults(fs::path path, std::string name) : path_(std::move(path)), name_(std::move(name)) {
  if (path_.empty()) writable_ = false;
}

UserDefaults::~UserDefaults() {
  bool pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending = writable_ && generation_ != savedGeneration_;
  }
  if (pending) synchronize();
}

void UserDefaults::load() {
  if (path_.empty()) return;
  std::error_code ec;
  // Under the folder's lock no write of this suite is under way, so any
  // temporary file of one is left over from a writer that was killed.
  auto folderLock = FolderLock::acquire(path_.parent_path());
  if (folderLock) removeStaleTemporaryFiles(path_);
  if (!fs::exists(fs::symlink_status(path_, ec))) return;  // a new suite

  auto read = plist::readFile(path_);
  if (read && read->isDictionary()) {
    std::lock_guard<std::mutex> lock(mutex_);
    domain_ = std::move(*read->asDictionary());
    return;
  }
  if (!moveAside(read ? "not a dictionary" : read.error().description)) {
    std::lock_guard<std::mutex> lock(mutex_);
    writable_ = false;
  }
}

bool UserDefaults::moveAside(const std::string& reason) {
  // Keep the bytes: someone may want them back, and a later synchronize()
  // must not replace them with an empty suite.
  std::error_code ec;
  fs::path aside = path_;
  aside += ".unreadable";
  for (int i = 1; fs::exists(fs::symlink_status(aside, ec)) && i < 100; ++i) {
    aside = path_;
    aside += ".unreadable." + std::to_string(i);
  }
  fs::rename(path_, aside, ec);
  if (ec) {
    logf("UserDefaults: suite \"%s\" cannot be read (%s) nor moved aside (%s); it will not be saved",
         name_.c_str(), reason.c_str(), ec.message().c_str());
    return false;
  }
  logf("UserDefaults: suite \"%s\" cannot be read (%s); moved it to %s and started empty", name_.c_str(),
       reason.c_str(), aside.c_str());
  return true;
}

std::optional<Value> UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = domain_.find(key);
  if (it == domain_.end()) return std::nullopt;
  return it->second;
}

bool UserDefaults::setObject(std::optional<Value> value, std::string_view key) {
  if (key.empty()) {
    logLine("UserDefaults: cannot set an object for an empty key");
    return false;
  }
  if (value && !plist::isSupported(*value)) {
    logf("UserDefaults: cannot store %s for key \"%s\": a property list cannot hold it",
         plist::escapedText(value->description()).c_str(), plist::escapedText(key).c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (value) {
    auto it = domain_.find(key);
    if (it != domain_.end()) {
      it->second = std::move(*value);
    } else {
      domain_.emplace(std::string(key), std::move(*value));
    }
  } else {
    auto it = domain_.find(key);
    if (it == domain_.end()) return true;
    domain_.erase(it);
  }
  ++generation_;
  auto changed = changedKeys_.find(key);
  if (changed != changedKeys_.end()) {
    changed->second = generation_;
  } else {
    changedKeys_.emplace(std::string(key), generation_);
  }
  return true;
}

void UserDefaults::removeObjectForKey(std::string_view key) { setObject(std::nullopt, key); }

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  if (value->isString()) return *value->asString();
  if (value->isNumber()) return value->stringValue();
  return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value && value->boolValue();
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? value->integerValue() : 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? value->doubleValue() : 0.0;
}

Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return domain_;
}

void UserDefaults::removePersistentDomain() {
  std::lock_guard<std::mutex> writing(writeMutex_);
  std::optional<FolderLock> folderLock;
  if (!path_.empty()) {
    if (auto locked = FolderLock::acquire(path_.parent_path())) folderLock.emplace(std::move(*locked));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  domain_.clear();
  changedKeys_.clear();
  ++generation_;
  if (!writable_) return;
  std::error_code ec;
  fs::remove(path_, ec);
  if (ec) {
    // The file stays; the empty suite is written over it on synchronize().
    logf("UserDefaults: cannot delete %s: %s", path_.c_str(), ec.message().c_str());
    replaceOnDisk_ = true;
    return;
  }
  savedGeneration_ = generation_;
}

bool UserDefaults::synchronize() {
  // Held across snapshot and write, so that two synchronize() calls cannot
  // put an older snapshot on disk after a newer one.
  std::lock_guard<std::mutex> writing(writeMutex_);
  Dictionary snapshot;
  std::map<std::string, std::uint64_t, std::less<>> changed;
  std::uint64_t generation;
  bool replace;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation_ == savedGeneration_) return true;
    if (!writable_) {
      logf("UserDefaults: suite \"%s\" is not saved", name_.c_str());
      return false;
    }
    snapshot = domain_;
    changed = changedKeys_;
    generation = generation_;
    replace = replaceOnDisk_;
  }
  auto fail = [&](const std::string& reason) {
    logf("UserDefaults: cannot synchronize suite \"%s\": %s", name_.c_str(), reason.c_str());
    return false;
  };
  // A lost Preferences folder is made again, but not a whole sandbox that
  // has been removed (a finished test's, for one).
  std::error_code ec;
  fs::create_directory(path_.parent_path(), ec);
  // No other process writes the suite until this one is done.
  auto folderLock = FolderLock::acquire(path_.parent_path());
  if (!folderLock) return fail(folderLock.error().description);

  // What is on disk now, another process's changes included, with this
  // object's changes put over it.
  Dictionary merged;
  if (replace) {
    merged = snapshot;
  } else {
    if (fs::exists(fs::symlink_status(path_, ec))) {
      auto read = plist::readFile(path_);
      if (read && read->isDictionary()) {
        merged = std::move(*read->asDictionary());
      } else if (!moveAside(read ? "not a dictionary" : read.error().description)) {
        return fail("its file cannot be read nor moved aside");
      }
    }
    for (const auto& [key, at] : changed) {
      auto mine = snapshot.find(key);
      if (mine != snapshot.end()) {
        merged[key] = mine->second;
      } else {
        merged.erase(key);
      }
    }
  }
  auto written = plist::writeFile(Value(merged), path_);
  if (!written) return fail(written.error().description);

  // Take in what the other writers left, except the keys changed here
  // while the file was written: those are still to be written.
  std::lock_guard<std::mutex> lock(mutex_);
  auto changedSince = [&](const std::string& key) {
    auto it = changedKeys_.find(key);
    return it != changedKeys_.end() && it->second > generation;
  };
  for (auto it = domain_.begin(); it != domain_.end();) {
    if (!merged.count(it->first) && !changedSince(it->first)) {
      it = domain_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, value] : merged) {
    if (!changedSince(key)) domain_[key] = std::move(value);
  }
  for (auto it = changedKeys_.begin(); it != changedKeys_.end();) {
    it = it->second <= generation ? changedKeys_.erase(it) : std::next(it);
  }
  if (replace) replaceOnDisk_ = false;
  savedGeneration_ = generation;
  return true;
}

}  // namespace platform
