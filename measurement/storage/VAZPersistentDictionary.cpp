/*
 * Keeps the key-value content in memory under one mutex and lets changes reach the file in
 * batches. Reads and edits touch only content_; an edit that really changes something sets
 * hasPendingPersistence_ and queues a delayed write, which later edits join. The write copies the
 * content under the lock and does the file work outside it, so callers don't wait for the disk.
 */
#include "measurement/storage/VAZPersistentDictionary.h"

#include "measurement/storage/VAZUserDefaults.h"
#include "measurement/storage/VULUtilities.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/PropertyList.h"

namespace measurement {

using platform::Value;


std::shared_ptr<VAZPersistentDictionary> VAZPersistentDictionary::initWithFileName(
    const std::string& name, std::optional<platform::Sandbox> sandbox,
    std::shared_ptr<platform::dispatch::Executor> queue) {
  if (name.empty()) return nullptr;
  const std::filesystem::path path =
      VAZFilePathForPersistentDictionaryName(name, sandbox ? *sandbox : platform::Sandbox::current());
  if (path.empty()) return nullptr;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    VULLogError(kVULDefaultService, false, VULMessageCode(43004),
                "Cannot create subdirectories for config plist files.");
    return nullptr;
  }
  // A missing file, or one whose top level is not a dictionary, leaves the store empty instead of
  // failing the creation.
  platform::Dictionary content;
  if (std::filesystem::exists(path, ec)) {
    if (auto read = platform::plist::readFile(path); read && read->isDictionary()) content = *read->asDictionary();
  }
  if (!queue) queue = platform::dispatch::SerialQueue::create("VAZPersistentDictionary");
  return std::shared_ptr<VAZPersistentDictionary>(
      new VAZPersistentDictionary(path, std::move(content), std::move(queue)));
}

VAZPersistentDictionary::VAZPersistentDictionary(std::filesystem::path file, platform::Dictionary content,
                                                 std::shared_ptr<platform::dispatch::Executor> queue)
    : fileURL_(std::move(file)), content_(std::move(content)), queue_(std::move(queue)) {}

VAZPersistentDictionary::~VAZPersistentDictionary() {
  // The flag is read in its own scope because persistToDisk locks mutex_ again and std::mutex is
  // not recursive. A queued block can no longer lock its weak pointer by now, so the pending write
  // has to happen here.
  bool pending;
  {
    std::lock_guard lock(mutex_);
    pending = hasPendingPersistence_;
  }
  if (pending) persistToDisk();
}

std::optional<Value> VAZPersistentDictionary::objectForKey(std::string_view key) const {
  if (key.empty()) {
    VULLogWarning(kVULDefaultService, false, VULMessageCode(43001), "Cannot get object for invalid config key.");
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  auto found = content_.find(key);
  if (found == content_.end()) return std::nullopt;
  return found->second;
}

bool VAZPersistentDictionary::setObject(std::optional<Value> value, std::string_view key) {
  if (key.empty()) {
    VULLogWarning(kVULDefaultService, false, VULMessageCode(43002), "Cannot set object for invalid config key.");
    return false;
  }
  if (value && !platform::plist::isSupported(*value)) {
    VULLogWarning(kVULDefaultService, false, VULMessageCode(43003),
                  "Cannot set invalid object to config. Must be a string, number, array, dictionary, date, or data. "
                  "Value " +
                      value->description());
    return false;
  }
  std::lock_guard lock(mutex_);
  auto found = content_.find(key);
  // A missing value removes the key. Removing an absent key or storing an equal value returns
  // before anything is scheduled, so neither causes a write.
  if (!value) {
    if (found == content_.end()) return true;
    content_.erase(found);
  } else {
    if (found != content_.end() && found->second == *value) return true;
    content_.insert_or_assign(std::string(key), std::move(*value));
  }
  schedulePersistToDisk();
  return true;
}

void VAZPersistentDictionary::clearAllData() {
  std::lock_guard lock(mutex_);
  if (content_.empty()) return;
  content_.clear();
  schedulePersistToDisk();
}

bool VAZPersistentDictionary::hasPendingPersistence() const {
  std::lock_guard lock(mutex_);
  return hasPendingPersistence_;
}

void VAZPersistentDictionary::schedulePersistToDisk() {
  if (hasPendingPersistence_) return;  // this change rides on the pending write
  hasPendingPersistence_ = true;
  // The weak pointer keeps a queued write from holding the store alive. The block must not run
  // inside this call, since the caller still holds mutex_. Changes at 0.0, 0.4 and 0.9 s share one
  // write at about 1.0 s.
  std::weak_ptr<VAZPersistentDictionary> weak = weak_from_this();
  queue_->asyncAfter(1.0, [weak] {
    if (auto self = weak.lock()) self->persistToDisk();
  });
}

void VAZPersistentDictionary::persistToDisk() {
  platform::Dictionary snapshot;
  {
    // Snapshot and flag change under one lock, so an edit made during the file write finds the
    // flag false and schedules a write of its own.
    std::lock_guard lock(mutex_);
    snapshot = content_;
    hasPendingPersistence_ = false;
  }
  if (!platform::plist::writeFile(Value(std::move(snapshot)), fileURL_)) {
    VULLogError(kVULDefaultService, false, VULMessageCode(43000), "Cannot persist configs to disk");
  }
}

}  // namespace measurement
