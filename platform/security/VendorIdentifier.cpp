/*
 * Makes random UUID text, parses such text back to bytes, and keeps one identifier per sandbox in
 * a file. The parser doubles as the check on the stored identifier: text it refuses is replaced by
 * a new UUID.
 */
#include "platform/security/VendorIdentifier.h"

#include <fstream>
#include <mutex>

#include "platform/foundation/Files.h"
#include "platform/foundation/Hex.h"
#include "platform/security/Digest.h"

namespace platform::security {

namespace fs = std::filesystem;

std::optional<std::string> randomUUIDString() {
  std::array<std::uint8_t, 16> bytes = {};
  if (!randomBytes(bytes.data(), bytes.size())) return std::nullopt;
  return uuidString(bytes, HexCase::Upper);
}

std::optional<Data> uuidBytes(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Data out;
  out.reserve(16);
  for (std::size_t i = 0; i < text.size();) {
    // The groups between these offsets have even lengths, so reading pairs lands exactly on each
    // dash and i + 1 stays within the 36 characters.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexDigitValue(text[i]);
    const int low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::optional<std::string> identifierForVendor(const Sandbox& sandbox) {
  // One lock covers the read, the making and the write, so two threads on first use cannot end up
  // with different identifiers.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const fs::path file = sandbox.library() / "IdentifierForVendor";
  std::string text;
  if (std::ifstream in(file); in && std::getline(in, text) && uuidBytes(text)) return text;
  auto made = randomUUIDString();
  if (!made) return std::nullopt;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // An identifier that could not be stored is not handed out, since the next call would make
  // another.
  if (!writeFileAtomically(file, *made + "\n")) return std::nullopt;
  return made;
}

}  // namespace platform::security
