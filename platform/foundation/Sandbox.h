#pragma once
// The application's folders (Sandbox) and its read-only resources (Bundle).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {

class Sandbox {
 public:
  // Creates Library/, Library/Application Support/, Library/Preferences/,
  // Library/Caches/, Documents/ and tmp/ below root (failures are logged).
  explicit Sandbox(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path library() const;
  std::filesystem::path applicationSupport() const;
  std::filesystem::path preferences() const;
  std::filesystem::path caches() const;
  std::filesystem::path documents() const;
  std::filesystem::path tmp() const;

  // The process-wide sandbox. Until setCurrent() it is rooted at
  // $XDG_DATA_HOME/ruvado (else ~/.local/share/ruvado). The reference stays
  // valid after a later setCurrent().
  static const Sandbox& current();
  static void setCurrent(Sandbox sandbox);

 private:
  std::filesystem::path root_;
};

// What the application's manifest (config.xml's widget element) says of
// its identity; empty texts say nothing.
struct BundleManifest {
  std::string identifier;
  std::string version;
};

// Where a bundle's identifier or version was found.
enum class BundleIdentitySource { InfoPlist, Manifest, None };

class Bundle {
 public:
  explicit Bundle(std::filesystem::path root);
  // A bundle whose identifier and version fall back on the manifest's where
  // Info.plist has none (absent, not a text, or empty): the info dictionary
  // then carries "CFBundleIdentifier", and "CFBundleShortVersionString" and
  // "CFBundleVersion", from the manifest.
  Bundle(std::filesystem::path root, BundleManifest manifest);

  const std::filesystem::path& root() const { return root_; }

  // root/[directory/]name[.type] when it exists (a file or a folder, such
  // as "www"); name may hold folders ("x.bundle/beep"). Names that would
  // leave the bundle ("..", absolute paths) and an empty name find nothing.
  std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                       std::string_view directory = {}) const;

  // root/Info.plist, read once; an empty dictionary when it is missing or
  // malformed (logged), completed from the manifest (see above).
  const Value& infoDictionary() const;
  const Value* objectForInfoDictionaryKey(std::string_view key) const;
  // CFBundleIdentifier of the info dictionary, or "" when absent.
  std::string bundleIdentifier() const;
  // "CFBundleShortVersionString" of the info dictionary, or "" when absent.
  std::string shortVersion() const;
  BundleIdentitySource identifierSource() const;
  BundleIdentitySource versionSource() const;

  // The process-wide bundle. Until setMain() it is rooted at the folder of
  // the executable. The reference stays valid after a later setMain().
  static const Bundle& main();
  static void setMain(Bundle bundle);

 private:
  std::filesystem::path root_;
  BundleManifest manifest_;
  struct Info;  // the info dictionary, loaded once, shared by copies
  std::shared_ptr<Info> info_;
};

}  // namespace platform
