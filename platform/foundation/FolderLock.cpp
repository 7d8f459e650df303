/*
 * Takes an exclusive flock through a folder's descriptor and ties the lock to the object owning
 * that descriptor: a move hands it on, destruction closes it and so releases the lock.
 */
#include "platform/foundation/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/foundation/Files.h"

namespace platform {

Result<FolderLock> FolderLock::acquire(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    const int code = errno;
    return Error{kFileErrorDomain, code, "cannot open the folder " + folder.string() + ": " + std::strerror(code), {}};
  }
  int rc;
  do {
    // Blocks until granted; a signal can interrupt the wait, which is then started again.
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int code = errno;
    ::close(fd);
    return Error{kFileErrorDomain, code, "cannot lock the folder " + folder.string() + ": " + std::strerror(code), {}};
  }
  return FolderLock(fd);
}

// The source keeps -1, so its destructor closes nothing and the lock has one owner.
FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
