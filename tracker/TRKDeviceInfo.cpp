/*
 * Gathers the device facts from uname, sysfs and the locale environment into one snapshot that
 * callers share as a const pointer. The first request after start-up or after a provider change
 * runs the provider, or the system reader if none is set, and later requests return the same
 * object. One mutex guards both the provider and the snapshot.
 */
#include "tracker/TRKDeviceInfo.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace tracker {
namespace {

// "en_US.UTF-8@euro" -> language "en", region "US"; "C" and "POSIX" give none.
struct LocaleName {
  std::string language;
  std::string region;
};

// The encoding or modifier is cut before the "C" test, so "C.UTF-8" also gives none.
std::optional<LocaleName> parseLocale(std::string text) {
  if (auto cut = text.find_first_of(".@"); cut != std::string::npos) text.resize(cut);
  if (text.empty() || text == "C" || text == "POSIX") return std::nullopt;
  LocaleName name;
  if (auto sep = text.find_first_of("_-"); sep != std::string::npos) {
    name.language = text.substr(0, sep);
    name.region = text.substr(sep + 1);
  } else {
    name.language = text;
  }
  return name;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Follows the POSIX precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG. A variable set
// to an empty string counts as unset.
std::string messagesLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = environment(name);
    if (!value.empty()) return value;
  }
  return {};
}

std::string firstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// The preferred mode of the first connected display ("1920x1080").
std::optional<TRKScreen> connectedDisplay() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/sys/class/drm", ec);
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    if (firstLine(entry.path() / "status") != "connected") continue;
    std::string mode = firstLine(entry.path() / "modes");
    auto x = mode.find('x');
    // A connected display with no readable mode is passed over, so a later one can still supply
    // the size.
    if (x == std::string::npos) continue;
    double width = std::atof(mode.substr(0, x).c_str());
    double height = std::atof(mode.substr(x + 1).c_str());
    if (width <= 0 || height <= 0) continue;
    return TRKScreen{width, height, std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

struct ProviderState {
  std::mutex mutex;
  std::function<TRKDeviceInfo()> provider;
  std::shared_ptr<const TRKDeviceInfo> current;
};

ProviderState& state() {
  static ProviderState s;
  return s;
}

}  // namespace

TRKDeviceInfo TRKDeviceInfo::readFromSystem() {
  TRKDeviceInfo info;
  struct utsname name {};
  if (::uname(&name) == 0) {
    info.machine = name.machine;
    info.systemName = name.sysname;
    info.systemVersion = name.release;
  }
  info.model = firstLine("/sys/class/dmi/id/product_name");
  if (info.model.empty()) info.model = info.systemName.empty() ? "Linux" : info.systemName;

  // LANGUAGE is a colon-separated priority list, while the country comes from the messages locale
  // alone. With LANGUAGE "de_DE:fr" and LANG "en_US.UTF-8", the languages are "de-DE" and "fr" but
  // the country is "US".
  std::string languages = environment("LANGUAGE");
  std::size_t start = 0;
  while (!languages.empty()) {
    std::size_t end = languages.find(':', start);
    if (auto locale = parseLocale(languages.substr(start, end - start))) {
      info.preferredLanguages.push_back(locale->region.empty() ? locale->language
                                                               : locale->language + "-" + locale->region);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  auto locale = parseLocale(messagesLocale());
  if (info.preferredLanguages.empty() && locale) {
    info.preferredLanguages.push_back(locale->region.empty() ? locale->language
                                                             : locale->language + "-" + locale->region);
  }
  if (locale && !locale->region.empty()) info.countryCode = locale->region;
  info.screen = connectedDisplay();
  return info;
}

std::shared_ptr<const TRKDeviceInfo> TRKDeviceInfo::current() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.current) {
    // The provider runs with the mutex held, so it must not call current() or setProvider(), which
    // would lock the same non-recursive mutex again.
    s.current = std::make_shared<const TRKDeviceInfo>(s.provider ? s.provider() : readFromSystem());
  }
  return s.current;
}

void TRKDeviceInfo::setProvider(std::function<TRKDeviceInfo()> provider) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.provider = std::move(provider);
  // Drops only the cached reference; callers holding the earlier snapshot keep it alive and
  // unchanged.
  s.current.reset();
}

}  // namespace tracker
