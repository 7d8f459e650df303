#pragma once
// An advisory lock (flock) on a folder, held while the object lives. The
// writers of a file in the folder that must not interleave with another
// process's (a read, merge and atomic write of a settings file) hold it
// around that work, so while it is held no write is half-way, and a
// temporary file of an atomic write found then was left by an interrupted
// writer. The folder's inode never changes, unlike a file replaced by
// rename, so every process locks the same thing.
//
// flock locks belong to an open file description: two FolderLocks on one
// folder exclude each other within a process as well. Never take a second
// one on the same folder while holding the first.

#include <filesystem>

#include "platform/foundation/Error.h"

namespace platform {

class FolderLock {
 public:
  // Waits until the lock is granted; an Error (kFileErrorDomain) when the
  // folder cannot be opened or locked.
  static Result<FolderLock> acquire(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
