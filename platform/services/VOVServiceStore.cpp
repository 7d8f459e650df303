/*
 * Keeps no copy of the document in memory: each read parses the file again and each change
 * rewrites all of it. The state carried between calls is writable_, which load() may switch off
 * and save() obeys. The boolean helpers are built on those two, so they follow the same rules.
 */
#include "platform/services/VOVServiceStore.h"

#include <system_error>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

namespace services {

namespace fs = std::filesystem;

VOVServiceStore::VOVServiceStore(fs::path folder, std::string fileName) : path_(folder / fileName) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) platform::logf("[Zidediri] Cannot make the folder %s: %s", folder.c_str(), ec.message().c_str());
}

platform::Dictionary VOVServiceStore::load() const {
  std::error_code ec;
  if (!fs::exists(path_, ec)) return {};
  auto bytes = platform::readFile(path_);
  if (!bytes) {
    platform::logf("[Zidediri] Cannot read %s: %s", path_.c_str(), bytes.error().description.c_str());
    return {};
  }
  auto value = platform::json::parse(*bytes);
  if (value && value->isDictionary()) return *value->asDictionary();
  auto aside = path_;
  aside += ".unreadable";
  // The error_code overload reports failure instead of throwing and clears ec on success, which
  // the next line relies on.
  fs::rename(path_, aside, ec);
  // From here on, each save through this object returns false, so the file left in place is not
  // overwritten.
  if (ec) writable_ = false;
  // The temporary failure text lives until the end of this whole call, so its c_str() stays valid
  // while logging.
  platform::logf("[Zidediri] %s is not a stored document; moved aside to %s%s", path_.c_str(), aside.c_str(),
                 ec ? (" (failed: " + ec.message() + ")").c_str() : "");
  return {};
}

bool VOVServiceStore::save(const platform::Dictionary& document) const {
  if (!writable_) {
    platform::logf("[Zidediri] %s is kept as it is: it could not be moved aside", path_.c_str());
    return false;
  }
  auto text = platform::json::write(platform::Value(document));
  if (!text) {
    platform::logf("[Zidediri] Cannot encode %s: %s", path_.c_str(), text.error().description.c_str());
    return false;
  }
  // The file is readable and writable by its owner alone.
  auto written = platform::writeFileAtomically(path_, *text, fs::perms::owner_read | fs::perms::owner_write);
  if (!written) {
    platform::logf("[Zidediri] Cannot write %s: %s", path_.c_str(), written.error().description.c_str());
    return false;
  }
  return true;
}

std::optional<bool> VOVServiceStore::boolForKey(std::string_view key) const {
  const platform::Dictionary document = load();
  auto it = document.find(key);
  if (it == document.end() || !it->second.isBool()) return std::nullopt;
  return it->second.boolValue();
}

bool VOVServiceStore::setBool(bool value, std::string_view key) const {
  // Loading first keeps the other members, and also sets writable_ before save() tests it.
  platform::Dictionary document = load();
  document[std::string(key)] = value;
  return save(document);
}

void VOVServiceStore::remove() const {
  std::error_code ec;
  fs::remove(path_, ec);
}

}  // namespace services
