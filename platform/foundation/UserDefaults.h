#pragma once
// Persistent key-value settings. A suite is stored as an XML property list
// at <sandbox>/Library/Preferences/<name>.plist; every caller asking for the
// same (sandbox root, name) shares one object, whose domain is guarded by a
// lock. Changes are held in memory until synchronize() writes them; changes
// still pending when the object goes away (the last reference dropped, or
// the process exiting normally) are written then.
//
// Another process may write the same suite (the application and a helper
// tool on one data folder). synchronize() therefore holds the Preferences
// folder's lock (FolderLock), reads the file again, puts the keys this
// object changed over what it finds, writes that atomically and takes the
// other process's keys into memory. Temporary files of a write that was
// killed half-way are removed when the suite is next opened.
//
// A file that exists but cannot be read as a dictionary is never
// overwritten: it is moved aside to "<name>.plist.unreadable" (logged) and
// the suite starts empty; when it cannot be moved, the suite does not write.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Value.h"

namespace platform {

class UserDefaults {
 public:
  // The shared suite; the file is read on first use.
  static std::shared_ptr<UserDefaults> suite(const Sandbox& sandbox, std::string_view name);
  // The current sandbox's suite named after Bundle::main()'s identifier, or
  // "standard" when the bundle has none.
  static std::shared_ptr<UserDefaults> standard();
  // Forgets the process-wide suite cache, so the next suite() reads the file
  // again (a fresh process, for tests). Objects already handed out live on.
  static void resetSharedSuites();

  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }

  std::optional<Value> objectForKey(std::string_view key) const;
  // nullopt removes the key. An empty key or a value a property list cannot
  // hold (null, or a container holding one) is refused: logged, false.
  bool setObject(std::optional<Value> value, std::string_view key);
  void removeObjectForKey(std::string_view key);

  // Typed reads apply the system's reading rules; absent keys read nullopt,
  // false, 0 and 0.0. stringForKey answers strings and numbers only.
  std::optional<std::string> stringForKey(std::string_view key) const;
  bool boolForKey(std::string_view key) const;
  std::int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;

  Dictionary dictionaryRepresentation() const;

  // Forgets every key of the suite and deletes its file, pending changes
  // included; a fresh process finds the suite empty.
  void removePersistentDomain();

  // Writes the domain atomically when it has changes; false (logged) when
  // the write fails, and the changes stay pending for the next try.
  bool synchronize();

  UserDefaults(std::filesystem::path path, std::string name);  // use suite()
  ~UserDefaults();

 private:
  void load();
  // Moves an unreadable file aside (logged); false when it cannot be moved.
  bool moveAside(const std::string& reason);

  std::filesystem::path path_;
  std::string name_;
  mutable std::mutex mutex_;   // guards the fields below
  Dictionary domain_;
  std::uint64_t generation_ = 0;         // bumped by every change
  std::uint64_t savedGeneration_ = 0;    // the generation on disk
  // The keys changed and not yet written, with the generation of their last change.
  std::map<std::string, std::uint64_t, std::less<>> changedKeys_;
  bool replaceOnDisk_ = false;           // the next write replaces the file, merging nothing
  bool writable_ = true;                 // false: an unreadable file must be kept
  std::mutex writeMutex_;                // one synchronize() at a time, in order
};

}  // namespace platform
