/*
 * Stores keychain items in a single file: a magic header, then five length-prefixed fields per
 * item. Each public operation rejects an empty service or account, takes the mutex, loads the
 * whole list and searches it by service and account; one that changes something then saves the
 * whole list again. Nothing is cached between calls. load and save do not lock, so they must be
 * called with the mutex held.
 */
#include "platform/security/Keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform::security {
namespace {

// save writes this first and load refuses a file that does not start with it, so changing it makes
// existing files unreadable.
constexpr std::string_view kMagic = "RVKC1\n";

Error keychainError(std::int64_t code, std::string description) {
  return Error{kKeychainErrorDomain, code, std::move(description), {}};
}

// Writes the length as four bytes, lowest first, whatever the host's byte order, then the raw
// bytes: "app" becomes 03 00 00 00 61 70 70.
void putField(std::string& out, std::string_view field) {
  std::uint32_t n = static_cast<std::uint32_t>(field.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  out.append(field);
}

// Reverses putField and moves the view past what it read. False when fewer than four length bytes
// remain or the length exceeds the rest; the length may already be consumed by then, so the caller
// must give up on the whole input.
bool getField(std::string_view& in, std::string& field) {
  if (in.size() < 4) return false;
  std::uint32_t n = 0;
  // The step through unsigned char keeps a byte of 0x80 or above from sign-extending into the
  // higher bits.
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  if (in.size() < n) return false;
  field.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

}  // namespace

Keychain::Keychain(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path Keychain::defaultFileForSandboxRoot(const std::filesystem::path& root) {
  return root / "Library" / "Keychains" / "keychain.items";
}

Result<std::vector<KeychainItem>> Keychain::load() const {
  std::error_code ec;
  // A file that does not exist yet counts as an empty keychain, which gives the first add a list
  // to extend.
  if (!std::filesystem::exists(file_, ec)) return std::vector<KeychainItem>{};
  std::ifstream stream(file_, std::ios::binary);
  if (!stream) return keychainError(kKeychainIO, "Cannot read the keychain file " + file_.string());
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  std::string_view in(bytes);
  // substr stops at the end of the input, so a file shorter than the magic simply fails the
  // comparison.
  if (in.substr(0, kMagic.size()) != kMagic) {
    return keychainError(kKeychainDecode, "The keychain file is damaged: " + file_.string());
  }
  in.remove_prefix(kMagic.size());
  std::vector<KeychainItem> items;
  while (!in.empty()) {
    KeychainItem item;
    std::string data;
    // Fields carry no names, so this order must match save exactly. One incomplete item fails the
    // whole load, and the changing operations return that error before they save, which leaves a
    // damaged file as it was.
    if (!getField(in, item.service) || !getField(in, item.account) || !getField(in, item.generic) ||
        !getField(in, data) || !getField(in, item.accessibility)) {
      return keychainError(kKeychainDecode, "The keychain file is damaged: " + file_.string());
    }
    item.data.assign(data.begin(), data.end());
    items.push_back(std::move(item));
  }
  return items;
}

Result<void> Keychain::save(const std::vector<KeychainItem>& items) const {
  std::string out(kMagic);
  for (const KeychainItem& item : items) {
    putField(out, item.service);
    putField(out, item.account);
    putField(out, item.generic);
    putField(out, std::string_view(reinterpret_cast<const char*>(item.data.data()), item.data.size()));
    putField(out, item.accessibility);
  }
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return keychainError(kKeychainIO, "Cannot create the keychain folder: " + ec.message());
  // The temporary file sits beside the real one, so the rename stays within one directory and can
  // replace the old file in a single step.
  std::filesystem::path temp = file_;
  temp += ".tmp";
  // The mode passed to open counts only when the file is created and is reduced by the umask; the
  // fchmod that follows sets it exactly, also on a leftover temporary file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return keychainError(kKeychainIO, std::string("Cannot write the keychain: ") + std::strerror(errno));
  ::fchmod(fd, 0600);
  const char* p = out.data();
  std::size_t left = out.size();
  // write may accept only part of the buffer, so the loop advances by the count it returns and
  // repeats a call that a signal interrupted.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close and unlink may change errno, so the cause is kept before the cleanup.
      int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return keychainError(kKeychainIO, std::string("Cannot write the keychain: ") + std::strerror(saved));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The bytes must reach the disk before the rename; otherwise a crash could leave the real name
  // on incomplete contents.
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(temp.c_str(), file_.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    return keychainError(kKeychainIO, std::string("Cannot replace the keychain file: ") + std::strerror(saved));
  }
  return {};
}

Result<KeychainItem> Keychain::copyMatching(std::string_view service, std::string_view account) const {
  if (service.empty() || account.empty()) return keychainError(kKeychainParam, "Empty service or account");
  std::lock_guard lock(mutex_);
  auto items = load();
  if (!items) return items.error();
  for (const KeychainItem& item : *items) {
    if (item.service == service && item.account == account) return item;
  }
  return keychainError(kKeychainItemNotFound, "The item could not be found in the keychain");
}

Result<void> Keychain::add(const KeychainItem& item) {
  if (item.service.empty() || item.account.empty()) return keychainError(kKeychainParam, "Empty service or account");
  std::lock_guard lock(mutex_);
  auto items = load();
  if (!items) return items.error();
  for (const KeychainItem& existing : *items) {
    // Only service and account identify an item; a different generic, data or accessibility does
    // not make it a new one.
    if (existing.service == item.service && existing.account == item.account) {
      return keychainError(kKeychainDuplicateItem, "The item already exists in the keychain");
    }
  }
  items->push_back(item);
  return save(*items);
}

Result<void> Keychain::updateData(std::string_view service, std::string_view account, const Data& data) {
  if (service.empty() || account.empty()) return keychainError(kKeychainParam, "Empty service or account");
  std::lock_guard lock(mutex_);
  auto items = load();
  if (!items) return items.error();
  for (KeychainItem& existing : *items) {
    if (existing.service == service && existing.account == account) {
      // The item keeps its generic, its accessibility and its place in the list.
      existing.data = data;
      return save(*items);
    }
  }
  return keychainError(kKeychainItemNotFound, "The item could not be found in the keychain");
}

Result<void> Keychain::remove(std::string_view service, std::string_view account) {
  if (service.empty() || account.empty()) return keychainError(kKeychainParam, "Empty service or account");
  std::lock_guard lock(mutex_);
  auto items = load();
  if (!items) return items.error();
  for (auto it = items->begin(); it != items->end(); ++it) {
    if (it->service == service && it->account == account) {
      // Erasing invalidates the iterator, so the loop must not continue after it. One match is
      // enough because add admits no duplicates.
      items->erase(it);
      return save(*items);
    }
  }
  return keychainError(kKeychainItemNotFound, "The item could not be found in the keychain");
}

}  // namespace platform::security
