#pragma once
// One JSON document of a local service kept in its folder of the data
// folder: read whole, written whole and atomically. A file that exists but
// is not a JSON object is moved aside ("<name>.unreadable", logged), never
// written over, and the service starts from nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace services {

class VOVServiceStore {
 public:
  // The folder is made when missing (failures are logged).
  VOVServiceStore(std::filesystem::path folder, std::string fileName);

  const std::filesystem::path& path() const { return path_; }

  // The stored object; an empty dictionary when there is none yet.
  platform::Dictionary load() const;
  // Writes the object atomically; false (logged) when it cannot.
  bool save(const platform::Dictionary& document) const;
  void remove() const;

  // One boolean member of the document (a switch): absent unless stored
  // as a boolean; setting it keeps the other members.
  std::optional<bool> boolForKey(std::string_view key) const;
  bool setBool(bool value, std::string_view key) const;

 private:
  std::filesystem::path path_;
  // Off while an unreadable file could not be moved aside.
  mutable bool writable_ = true;
};

}  // namespace services
