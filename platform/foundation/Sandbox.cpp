/*
 * Locates the folders a process writes to and the resources it reads, and holds the process-wide
 * instance of each. Sandbox::current() and Bundle::main() ask the current Environment, whose
 * accessors here return the newest registry entry, or build a default when nothing has been set. A
 * Sandbox creates its folder tree on construction, while a Bundle leaves the disk alone until a
 * resource or its info dictionary is asked for. That dictionary is loaded once into a block shared
 * by copies of the bundle, and the identity accessors trigger the load before they read from it.
 */
#include "platform/foundation/Sandbox.h"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Every sandbox and bundle ever made current stays alive, so a reference
// handed out by current() or main() never dangles; there are a handful per
// process at most.
template <class T>
class Registry {
 public:
  // The default is built under the lock, so two first callers cannot each make one. makeDefault
  // must therefore not come back to the same registry: the mutex is not recursive.
  const T& current(T (*makeDefault)()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (all_.empty()) all_.push_back(makeDefault());
    return all_.back();
  }
  void set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    all_.push_back(std::move(value));
  }

 private:
  std::mutex mutex_;
  std::deque<T> all_;  // deque: push_back keeps references valid
};

Registry<Sandbox>& sandboxes() {
  // Allocated once and not deleted, so code that runs during static destruction can still use it.
  static auto* registry = new Registry<Sandbox>();
  return *registry;
}

Registry<Bundle>& bundles() {
  static auto* registry = new Registry<Bundle>();
  return *registry;
}

Sandbox defaultSandbox() {
  // A variable that is set but empty counts as unset and falls through to the next choice.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return Sandbox(fs::path(data) / "ruvado");
  if (const char* home = std::getenv("HOME"); home && *home) {
    return Sandbox(fs::path(home) / ".local" / "share" / "ruvado");
  }
  return Sandbox(fs::temp_directory_path() / "ruvado");
}

Bundle defaultBundle() {
  std::error_code ec;
  // On Linux this link names the running executable. With the error_code overload, a failed read
  // leads to the current folder instead of an exception.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return Bundle(fs::current_path(ec));
  return Bundle(exe.parent_path());
}

// A relative path that stays inside the folder it is joined to.
bool staysInside(const fs::path& relative) {
  // An empty path passes, which lets callers leave out the directory. Parts are compared whole:
  // "a..b" is accepted, while "x/../y" is refused even though it would end up inside.
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

// Each folder has its own error code, so one failure does not keep the others from being tried,
// and the object is constructed either way.
Sandbox::Sandbox(fs::path root) : root_(std::move(root)) {
  for (const fs::path& dir : {library(), applicationSupport(), preferences(), caches(), documents(), tmp()}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) logf("Sandbox: cannot create %s: %s", dir.c_str(), ec.message().c_str());
  }
}

fs::path Sandbox::library() const { return root_ / "Library"; }
fs::path Sandbox::applicationSupport() const { return library() / "Application Support"; }
fs::path Sandbox::preferences() const { return library() / "Preferences"; }
fs::path Sandbox::caches() const { return library() / "Caches"; }
fs::path Sandbox::documents() const { return root_ / "Documents"; }
fs::path Sandbox::tmp() const { return root_ / "tmp"; }

const Sandbox& Sandbox::current() { return Environment::current().sandbox(); }

const Sandbox& Environment::sandbox() const { return sandboxes().current(&defaultSandbox); }

void Sandbox::setCurrent(Sandbox sandbox) { sandboxes().set(std::move(sandbox)); }

// Lives on the heap because a once_flag can be neither copied nor moved, while bundles can. The
// other fields are written inside call_once, so readers that have passed it need no lock.
struct Bundle::Info {
  std::once_flag once;
  Value dictionary;
  BundleIdentitySource identifierSource = BundleIdentitySource::None;
  BundleIdentitySource versionSource = BundleIdentitySource::None;
};

namespace {

bool hasText(const Dictionary& dictionary, const char* key) {
  auto it = dictionary.find(key);
  return it != dictionary.end() && it->second.isString() && !it->second.asString()->empty();
}

// Fills `key` from the manifest when the Info.plist gives no text for it;
// answers where the value now comes from.
BundleIdentitySource complete(Dictionary& dictionary, const char* key, const std::string& fallback) {
  if (hasText(dictionary, key)) return BundleIdentitySource::InfoPlist;
  if (fallback.empty()) return BundleIdentitySource::None;
  // insert_or_assign, because the key may be present with an empty or non-text value that a plain
  // insert would keep.
  dictionary.insert_or_assign(key, Value(fallback));
  return BundleIdentitySource::Manifest;
}

}  // namespace

Bundle::Bundle(fs::path root) : Bundle(std::move(root), BundleManifest{}) {}

Bundle::Bundle(fs::path root, BundleManifest manifest)
    : root_(std::move(root)), manifest_(std::move(manifest)), info_(std::make_shared<Info>()) {}

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                std::string_view directory) const {
  if (name.empty()) return std::nullopt;
  std::string file(name);
  if (!type.empty()) {
    file += '.';
    file += type;
  }
  const fs::path relative = fs::path(directory) / file;
  // Checked before the join with root_, since joining an absolute path would discard root_
  // altogether.
  if (!staysInside(fs::path(directory)) || !staysInside(fs::path(file))) return std::nullopt;
  const fs::path full = root_ / relative;
  std::error_code ec;
  if (!fs::exists(full, ec)) return std::nullopt;
  return full;
}

const Value& Bundle::infoDictionary() const {
  if (!info_) {  // a moved-from bundle
    static const Value empty{Dictionary{}};
    return empty;
  }
  // The first copy to ask loads for all that share info_. If the load throws, the flag stays unset
  // and the next call tries again.
  std::call_once(info_->once, [this] {
    Dictionary dictionary;
    const fs::path path = root_ / "Info.plist";
    std::error_code ec;
    if (fs::exists(path, ec)) {
      auto read = plist::readFile(path);  // a failure is logged by the reader
      if (read && read->isDictionary()) {
        dictionary = std::move(*read->asDictionary());
      } else if (read) {
        logf("Bundle: %s is not a dictionary; using an empty one", path.c_str());
      }
    }
    info_->identifierSource = complete(dictionary, "CFBundleIdentifier", manifest_.identifier);
    info_->versionSource = complete(dictionary, "CFBundleShortVersionString", manifest_.version);
    // The build number follows the version when the Info.plist has none.
    complete(dictionary, "CFBundleVersion", manifest_.version);
    info_->dictionary = Value(std::move(dictionary));
  });
  return info_->dictionary;
}

BundleIdentitySource Bundle::identifierSource() const {
  if (!info_) return BundleIdentitySource::None;
  // Called for its side effect: before the load the source would still read None.
  infoDictionary();
  return info_->identifierSource;
}

BundleIdentitySource Bundle::versionSource() const {
  if (!info_) return BundleIdentitySource::None;
  infoDictionary();
  return info_->versionSource;
}

std::string Bundle::shortVersion() const {
  const Value* version = objectForInfoDictionaryKey("CFBundleShortVersionString");
  // The type still needs checking: a non-text value stays in the dictionary when the manifest has
  // no version to replace it.
  return version && version->isString() ? *version->asString() : std::string();
}

const Value* Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  return infoDictionary().find(key);
}

std::string Bundle::bundleIdentifier() const {
  const Value* id = objectForInfoDictionaryKey("CFBundleIdentifier");
  return id && id->isString() ? *id->asString() : std::string();
}

const Bundle& Bundle::main() { return Environment::current().mainBundle(); }

const Bundle& Environment::mainBundle() const { return bundles().current(&defaultBundle); }

// Later main() calls see the new bundle; references obtained earlier keep naming the old one.
void Bundle::setMain(Bundle bundle) { bundles().set(std::move(bundle)); }

}  // namespace platform
