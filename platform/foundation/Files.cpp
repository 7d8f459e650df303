/*
 * Reads whole files into memory and replaces files through a temporary neighbour. A write runs in
 * a fixed order: choose the mode, create the neighbour, fill it, set its mode, flush, close,
 * rename. Once the neighbour exists, a failure up to the rename goes through one lambda that
 * closes and deletes it. The stale-file sweep recognises leftovers by the suffix and length the
 * writer puts in its name pattern, so the two must change together.
 */
#include "platform/foundation/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

Error fileError(int code, std::string_view what, const std::filesystem::path& path) {
  return Error{kFileErrorDomain, code,
               std::string(what) + " " + path.string() + ": " + std::strerror(code), {}};
}

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

constexpr std::string_view kTemporarySuffix = ".tmp.";
constexpr std::size_t kTemporaryUniqueLength = 6;  // mkstemp's "XXXXXX"

}  // namespace

Result<std::string> readFile(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fileError(errno, "cannot open", path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fileError(errno, "cannot inspect", path);
  // Opening a directory read-only succeeds, so it has to be refused here, before the first read.
  if (S_ISDIR(st.st_mode)) return fileError(EISDIR, "cannot read", path);

  std::string bytes;
  // The size is only a hint for the allocation. The loop below reads until end of file, so a file
  // that grows meanwhile or reports size 0 is still read to its end.
  if (S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError(errno, "cannot read", path);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                 std::optional<std::filesystem::perms> permissions) {
  if (path.empty() || !path.has_filename()) return fileError(EINVAL, "cannot write", path);

  mode_t mode = 0644;
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return fileError(EISDIR, "cannot write", path);
  if (permissions) {
    mode = static_cast<mode_t>(*permissions) & 07777;
  } else if (exists) {
    // Drops the file-type bits and keeps the mode: 0100644 becomes 0644.
    mode = existing.st_mode & 07777;
  }

  // The temporary file lives beside the target so that the rename stays on
  // one file system and replaces the target in one step. mkstemp creates it
  // 0600, so it is never readable by others before its mode is set.
  std::string pattern = path.string() + std::string(kTemporarySuffix) + "XXXXXX";
  // mkostemp overwrites the six X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return fileError(errno, "cannot create a temporary file for", path);
  const std::string tempPath(name.data());

  // Callers pass errno as an argument, so its value is taken before close and unlink can change
  // it.
  auto fail = [&](int code, std::string_view what) -> Result<void> {
    fd.reset();
    ::unlink(tempPath.c_str());
    return fileError(code, what, path);
  };

  std::size_t done = 0;
  // write may accept fewer bytes than offered; done marks where the next call resumes.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, "cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), mode) != 0) return fail(errno, "cannot set the mode of");
  // Contents and mode must reach the disk before the rename, or a crash could leave the target's
  // name on incomplete data.
  if (::fsync(fd.get()) != 0) return fail(errno, "cannot flush");
  // Ownership is given up first, so neither fail nor the destructor closes the same descriptor
  // number again.
  if (::close(fd.release()) != 0) return fail(errno, "cannot close");
  if (::rename(tempPath.c_str(), path.c_str()) != 0) return fail(errno, "cannot replace");

  // Make the rename itself durable; a failure here does not undo the write.
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

std::size_t removeStaleTemporaryFiles(const std::filesystem::path& path) {
  if (!path.has_filename()) return 0;
  const std::string prefix = path.filename().string() + std::string(kTemporarySuffix);
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For a.json the prefix a.json.tmp. has 11 characters, so only names of 17 characters match
    // and a.json.tmp.Xy12Ab.bak is kept.
    if (name.size() == prefix.size() + kTemporaryUniqueLength && name.compare(0, prefix.size(), prefix) == 0 &&
        it->is_regular_file(ec)) {
      stale.push_back(it->path());
    }
  }
  std::size_t removed = 0;
  // Deletion waits until the scan is over, so the folder is not changed under its own iterator.
  for (const auto& file : stale) {
    if (std::filesystem::remove(file, ec)) ++removed;
  }
  return removed;
}

}  // namespace platform
