// A plugin's own resources: the folder "<className>.bundle" in the main
// bundle, with its string table (Localizable.strings, in the text form
//   "key" = "value";
// with C comments) and its images.

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"

namespace fs = std::filesystem;

namespace {

// The class name has to form a single folder name, so an empty one, one with a slash, "." and ".."
// give nullopt before the disk is touched. "Device" gives "<main bundle>/Device.bundle".
std::optional<fs::path> pluginBundle(const std::string& className) {
  if (className.empty() || className.find('/') != std::string::npos || className == "." || className == "..") {
    return std::nullopt;
  }
  fs::path folder = platform::Bundle::main().root() / (className + ".bundle");
  std::error_code ec;
  // With an error_code the check reports a failure as false instead of throwing, so a folder that
  // cannot be examined counts as absent.
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

// Skips white space and comments; false at the end of the text.
bool skipSpace(const std::string& t, std::size_t& i) {
  while (i < t.size()) {
    if (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r') {
      ++i;
    } else if (t.compare(i, 2, "/*") == 0) {
      const std::size_t end = t.find("*/", i + 2);
      i = end == std::string::npos ? t.size() : end + 2;
    } else if (t.compare(i, 2, "//") == 0) {
      const std::size_t end = t.find('\n', i);
      i = end == std::string::npos ? t.size() : end + 1;
    } else {
      return true;
    }
  }
  return false;
}

// Reads one quoted string that must start exactly at i and leaves i just behind the closing quote.
// On false, out may hold the part read so far, so callers use it only after true.
bool quoted(const std::string& t, std::size_t& i, std::string& out) {
  if (i >= t.size() || t[i] != '"') return false;
  out.clear();
  for (++i; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') {
      ++i;
      return true;
    }
    // An escaped character is taken here, before the quote test can see it, so \" adds a quote
    // instead of ending the string. Apart from n, t and r, the character after the backslash
    // stands for itself.
    if (c == '\\' && i + 1 < t.size()) {
      c = t[++i];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: out += c; break;
      }
    } else {
      out += c;
    }
  }
  return false;
}

// The entries of a strings file; parsing stops (logged) at the first entry
// it cannot read, keeping the ones before it.
std::map<std::string, std::string> readStrings(const fs::path& file) {
  std::map<std::string, std::string> table;
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string t = buffer.str();
  std::size_t i = 0;
  std::string key, value;
  // One pass reads one entry. A true skipSpace() guarantees i < t.size(), which is what makes each
  // t[i] below a valid read.
  while (skipSpace(t, i)) {
    if (!quoted(t, i, key) || !skipSpace(t, i) || t[i] != '=') break;
    ++i;
    if (!skipSpace(t, i) || !quoted(t, i, value) || !skipSpace(t, i) || t[i] != ';') break;
    ++i;
    // When a key occurs twice, the later entry wins.
    table[key] = value;
  }
  // After the last complete entry i equals t.size(), so a normal end logs nothing. The logged
  // offset is where reading stopped, which can be inside the entry.
  if (i < t.size() && skipSpace(t, i)) {
    platform::logf("Malformed strings file %s near offset %zu", file.c_str(), i);
  }
  return table;
}

// Language folders to try, most preferred first.
std::vector<std::string> languageFolders() {
  std::vector<std::string> folders;
  // The first variable that is set and not empty decides alone; the break at the end keeps the
  // later ones from being read. "de_AT.UTF-8" is cut to "de_AT" and gives "de_AT.lproj", then
  // "de.lproj", ahead of the fixed fallbacks.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string language(value);
    language = language.substr(0, language.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") break;
    folders.push_back(language + ".lproj");
    const std::size_t underscore = language.find('_');
    if (underscore != std::string::npos) folders.push_back(language.substr(0, underscore) + ".lproj");
    break;
  }
  folders.push_back("Base.lproj");
  folders.push_back("en.lproj");
  folders.push_back("");
  return folders;
}

}  // namespace

std::optional<std::string> RVDPlugin::pluginLocalizedString(std::string_view key) const {
  auto bundle = pluginBundle(className());
  if (!bundle) return std::nullopt;
  // A table without the key does not end the search, so a text missing from "de_AT.lproj" can
  // still come from "de.lproj" or "Base.lproj". The files are read again on each call; nothing is
  // cached.
  for (const std::string& folder : languageFolders()) {
    const fs::path file = *bundle / folder / "Localizable.strings";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    auto table = readStrings(file);
    auto it = table.find(std::string(key));
    if (it != table.end()) return it->second;
  }
  return std::string(key);
}

std::optional<fs::path> RVDPlugin::pluginImageResource(std::string_view name) const {
  auto bundle = pluginBundle(className());
  if (!bundle || name.empty()) return std::nullopt;
  const fs::path relative(name);
  // Joining an absolute path with operator/ would discard the bundle folder, so it is refused
  // first.
  if (relative.is_absolute()) return std::nullopt;
  // Compares whole path components: "a/../b" is refused, while a file called "a..b.png" is
  // allowed.
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  fs::path file = *bundle / relative;
  if (fs::is_regular_file(file, ec)) return file;
  // The exact name has been tried already, so "icon" finds a file "icon" before "icon.png".
  // "icon.jpg" is never retried.
  if (!relative.has_extension()) {
    file += ".png";
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}
