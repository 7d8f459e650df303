/*
 * Turns one request of the web view into one file answer. A task is first offered to the plugins;
 * if none takes it, the URL is mapped to a candidate file and a list of folders that file must lie
 * in, and openFile checks the place and opens it. From then on the open descriptor, not the path,
 * decides size and answer, and byteRange picks between a whole, a partial and an unsatisfiable
 * reply. A refusal and a missing file end in the same 404; a non-empty refusal text is what adds
 * the log line.
 */
#include "RuvadoLib/Classes/Public/RVDURLSchemeHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDText.h"

#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginHooks.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Url.h"

namespace fs = std::filesystem;
namespace webkit = platform::webkit;

namespace {

void removeAll(std::string& text, std::string_view part) {
  // The search goes on from the place of the cut, since the text behind the removed part has moved
  // up to there.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

// The extension without its dot, the form getMimeType and isMediaExtension compare with: "a/b.JS"
// gives "JS", a name without an extension gives an empty string.
std::string fileExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  return extension.empty() ? extension : extension.substr(1);
}

// The request path as a path relative to www: each segment decoded on its
// own and "." and ".." resolved. nullopt, with the reason, for a segment
// that does not decode or decodes to a "/" (WebKit saw one segment where
// the file system would see several), and for a path that climbs out.
std::optional<fs::path> pathInsideWww(std::string_view encodedPath, std::string& reason) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The bound is inclusive so that an empty path, or the end after a trailing slash, still yields
  // one empty segment, which is skipped below. The last round sets start to size + 1 and so ends
  // the loop.
  while (start <= encodedPath.size()) {
    std::size_t end = encodedPath.find('/', start);
    if (end == std::string_view::npos) end = encodedPath.size();
    const std::string_view encoded = encodedPath.substr(start, end - start);
    start = end + 1;
    // Decoding comes after the split, so an encoded slash cannot pass as a separator and is caught
    // by the check below. An encoded ".." is decoded here too and is treated like a plain one.
    auto segment = platform::percentDecode(encoded);
    if (!segment) {
      reason = "a path segment that does not decode";
      return std::nullopt;
    }
    if (segment->find('/') != std::string::npos) {
      reason = "an encoded \"/\" inside a path segment";
      return std::nullopt;
    }
    if (segment->find('\0') != std::string::npos) {
      reason = "a NUL in the path";
      return std::nullopt;
    }
    if (segment->empty() || *segment == ".") continue;
    if (*segment == "..") {
      if (segments.empty()) {
        reason = "a path that leaves the web folder";
        return std::nullopt;
      }
      segments.pop_back();
      continue;
    }
    segments.push_back(std::move(*segment));
  }
  fs::path relative;
  // Appending an absolute path with /= would replace what came before it; the segments hold no
  // slash, so they can only extend the path.
  for (const auto& segment : segments) relative /= segment;
  return relative;
}

// An open regular file and its size; fd -1 when there is none.
struct OpenFile {
  int fd = -1;
  std::uint64_t size = 0;
  OpenFile() = default;
  // The source is left with -1, so the descriptor has one owner and is closed once.
  OpenFile(OpenFile&& other) noexcept : fd(std::exchange(other.fd, -1)), size(other.size) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    // The swap hands a descriptor held before to the other object, whose destructor closes it.
    std::swap(fd, other.fd);
    size = other.size;
    return *this;
  }
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  // Gives the descriptor away: the caller must see to closing it, as the destructor then finds -1.
  int release() { return std::exchange(fd, -1); }
};

// Opens the file for reading. With folders, the file must resolve (links
// followed) to a place inside one of them, else it is refused with the
// reason.
OpenFile openFile(const fs::path& file, const std::vector<fs::path>& folders, std::string_view outside,
                  std::string& reason) {
  OpenFile opened;
  std::error_code ec;
  fs::path target = file;
  if (!folders.empty()) {
    // Resolving links first means the comparison below sees the real place of the file. A missing
    // file fails here with the reason left empty, so it is not logged as a refusal.
    target = fs::canonical(file, ec);
    if (ec) return opened;  // missing
    const bool inside = std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
      std::error_code rootError;
      const fs::path root = fs::canonical(folder, rootError);
      if (rootError) return false;
      // Comparing path elements rather than text keeps a sibling with a longer name out: for the
      // root /b/www, the target /b/www/js/a.js gives "js/a.js" and passes, while /b/www2/a.js
      // gives "../www2/a.js" and does not.
      const fs::path relative = target.lexically_relative(root);
      return !relative.empty() && *relative.begin() != "..";
    });
    if (!inside) {
      reason = outside;
      return opened;
    }
  }
  // Opens the resolved path, the one that was checked, not the name asked for.
  opened.fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened.fd < 0) return opened;
  struct stat st {};
  // Opening a folder for reading can succeed, so the type is tested on the descriptor itself. A
  // target equal to the root, which passes the folder test as ".", is turned away here.
  if (::fstat(opened.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(opened.release());
    return opened;
  }
  opened.size = static_cast<std::uint64_t>(st.st_size);
  return opened;
}

// Field names are compared without regard to case, as HTTP requires. An absent field gives an
// empty string, which byteRange answers with Whole.
std::string headerField(const webkit::URLRequest& request, std::string_view name) {
  for (const auto& [field, value] : request.allHTTPHeaderFields) {
    if (platform::asciiLowercase(field) == platform::asciiLowercase(name)) return value;
  }
  return {};
}

// Returns a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  // from_chars takes no leading space or sign for an unsigned value and reports overflow, and the
  // end test rejects trailing characters, so "12a" and "-5" both give nullopt.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A part of the file as offset and length; byteRange fills it in only when it returns Partial.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};
enum class RangeKind { Whole, Partial, Unsatisfiable };

// Reads a "Range" header of one byte range ("bytes=first-last",
// "bytes=first-", "bytes=-suffix"). A header that is absent, malformed or
// asks for several ranges is ignored: the whole file is the answer.
RangeKind byteRange(std::string_view header, std::uint64_t size, ByteRange& range) {
  header = trimmed(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || platform::asciiLowercase(header.substr(0, kUnit.size())) != kUnit) return RangeKind::Whole;
  const std::string_view spec = trimmed(header.substr(kUnit.size()));
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return RangeKind::Whole;
  const std::string_view firstText = trimmed(spec.substr(0, dash));
  const std::string_view lastText = trimmed(spec.substr(dash + 1));
  if (firstText.empty()) {
    const auto suffix = decimal(lastText);
    if (!suffix) return RangeKind::Whole;
    // The last zero bytes, or a suffix of an empty file, name no byte at all.
    if (*suffix == 0 || size == 0) return RangeKind::Unsatisfiable;
    // A suffix longer than the file means the whole file, still as Partial. With size 1000,
    // "bytes=-100" gives first 900 and length 100, and "bytes=-5000" gives first 0 and length
    // 1000.
    range.length = std::min(*suffix, size);
    range.first = size - range.length;
    return RangeKind::Partial;
  }
  const auto first = decimal(firstText);
  if (!first) return RangeKind::Whole;
  // The test for 0 keeps size - 1 from wrapping round; an empty file is then unsatisfiable for any
  // first byte.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    const auto asked = decimal(lastText);
    if (!asked || *asked < *first) return RangeKind::Whole;
    // An end beyond the file is pulled back to its last byte: with size 1000, "bytes=200-499"
    // gives length 300 and "bytes=900-4999" gives length 100.
    last = std::min(*asked, last);
  }
  if (*first >= size) return RangeKind::Unsatisfiable;
  range.first = *first;
  // Cannot wrap: first is below size here, and last is at least first.
  range.length = last - *first + 1;
  return RangeKind::Partial;
}

}  // namespace

std::string RVDURLSchemeHandler::getMimeType(std::string_view fileExtension) {
  if (fileExtension.empty()) return "text/html";
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html"},          {"htm", "text/html"},
      {"css", "text/css"},            {"js", "text/javascript"},
      {"mjs", "text/javascript"},     {"json", "application/json"},
      {"map", "application/json"},    {"xml", "application/xml"},
      {"txt", "text/plain"},          {"csv", "text/csv"},
      {"svg", "image/svg+xml"},       {"png", "image/png"},
      {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},           {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"}, {"bmp", "image/bmp"},
      {"woff", "font/woff"},          {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},            {"otf", "font/otf"},
      {"wasm", "application/wasm"},   {"pdf", "application/pdf"},
      {"zip", "application/zip"},     {"m4v", "video/x-m4v"},
      {"mov", "video/quicktime"},     {"mp4", "video/mp4"},
      {"webm", "video/webm"},         {"aac", "audio/aac"},
      {"ac3", "audio/ac3"},           {"aiff", "audio/aiff"},
      {"au", "audio/basic"},          {"flac", "audio/flac"},
      {"m4a", "audio/mp4"},           {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},           {"ogg", "audio/ogg"},
  };
  const std::string lower = platform::asciiLowercase(fileExtension);
  // The table holds lower-case extensions without the dot, so a new entry must be written that way
  // to be found.
  for (const auto& [extension, type] : kTypes) {
    if (lower == extension) return type;
  }
  return "application/octet-stream";
}

// Decides the form of a whole-file answer: a plain response for the extensions listed here, an
// HTTP one with headers for others.
bool RVDURLSchemeHandler::isMediaExtension(std::string_view fileExtension) {
  static constexpr std::array<std::string_view, 11> kMedia = {"m4v", "mov", "mp4", "aac", "ac3", "aiff",
                                                              "au",  "flac", "m4a", "mp3", "wav"};
  const std::string lower = platform::asciiLowercase(fileExtension);
  return std::find(kMedia.begin(), kMedia.end(), lower) != kMedia.end();
}

void RVDURLSchemeHandler::webViewStartURLSchemeTask(webkit::WebView&, const std::shared_ptr<webkit::URLSchemeTask>& task) {
  startURLSchemeTask(task);
}

void RVDURLSchemeHandler::startURLSchemeTask(const std::shared_ptr<webkit::URLSchemeTask>& task) {
  if (!task) return;
  auto vc = viewController_.lock();
  // Without a view controller there is no application scheme either, so the request ends in 404.
  const std::string folder = vc ? vc->wwwFolderName() : "www";
  const fs::path www = platform::Bundle::main().root() / folder;

  const std::string& requestURL = task->request().URL;
  auto url = platform::URL::parse(requestURL);
  const std::string path = url ? url->path() : std::string();
  const std::string scheme = url ? url->scheme() : std::string();
  const std::string extension = url ? url->pathExtension() : std::string();

  if (vc) {
    // The loop runs over its own constant, so a plugin created while a hook runs cannot disturb
    // it.
    const auto plugins = vc->pluginObjects();
    for (const auto& [className, plugin] : plugins) {
      // Set before the hook runs, so that a stop for a task this plugin takes reaches the same
      // plugin.
      schemePlugin_ = plugin;
      auto* hook = dynamic_cast<RVDSchemeTaskOverriding*>(plugin.get());
      if (hook && hook->overrideSchemeTask(task)) return;
    }
  }

  // The file to serve, by the name it was asked for; none gives 404.
  std::optional<fs::path> file;
  // The file must resolve, links followed, to a place inside one of these.
  std::vector<fs::path> folders = {www};
  std::string_view outside = "a link that leads out of the web folder";
  std::string refusal;
  const auto appScheme = vc ? vc->appScheme() : std::nullopt;
  if (url && appScheme && platform::asciiLowercase(scheme) == platform::asciiLowercase(*appScheme)) {
    if (path.find('\0') != std::string::npos) {
      // The name would end at the NUL while the text after it chose the type.
      refusal = "a NUL in the path";
    } else if (path.rfind(kAppFilePrefix, 0) == 0) {
      // What remains after the prefix is the absolute path: "/_app_file_/x/y.png" becomes
      // "/x/y.png".
      std::string devicePath = path;
      removeAll(devicePath, kAppFilePrefix);
      file = devicePath;
      // A device file, but only one of the application's own: its data
      // folder and its bundle, never the rest of what the user can read.
      folders = {platform::Sandbox::current().root(), platform::Bundle::main().root()};
      outside = "a file outside the application's data folder and bundle";
    } else if (path.empty() || extension.empty()) {
      // A path without an extension is taken as a route of the page, not as a file.
      file = www / vc->startPage().value_or("index.html");
    } else if (auto relative = pathInsideWww(url->encodedPath(), refusal)) {
      file = www / *relative;
    }
  }

  OpenFile opened;
  if (file) {
    opened = openFile(*file, folders, outside, refusal);
  }
  if (!refusal.empty()) {
    platform::logf("RVDURLSchemeHandler: refused %s: %s", rvdLoggableText(requestURL).c_str(), refusal.c_str());
  }
  if (opened.fd < 0) {
    // A missing file still gets the type its name implies.
    task->didReceiveResponse(webkit::URLResponse::http(
        requestURL, 404, {{"Content-Type", getMimeType(extension)}, {"Cache-Control", "no-cache"}}));
    task->didFinish();
    return;
  }

  // The type is the one of the file served, never of the text of the URL.
  const std::string servedExtension = fileExtension(*file);
  // For a route such as "/settings" this is the type of the start page that is sent in its place.
  const std::string mimeType = getMimeType(servedExtension);
  std::map<std::string, std::string> headers = {{"Content-Type", mimeType}, {"Cache-Control", "no-cache"}};
  ByteRange range;
  switch (byteRange(headerField(task->request(), "Range"), opened.size, range)) {
    case RangeKind::Partial:
      // Both ends are inclusive, hence the - 1: first 200 and length 300 of 1000 bytes read "bytes
      // 200-499/1000".
      headers["Content-Range"] = "bytes " + std::to_string(range.first) + "-" +
                                 std::to_string(range.first + range.length - 1) + "/" + std::to_string(opened.size);
      headers["Accept-Ranges"] = "bytes";
      task->didReceiveResponse(webkit::URLResponse::http(requestURL, 206, std::move(headers)));
      // release passes the descriptor to the task; keeping it in opened would close it on return,
      // while the body is still to be sent.
      task->didFinishWithFile(opened.release(), range.first, range.length);
      return;
    case RangeKind::Unsatisfiable:
      // The form for "no such range" carries just the size, so the client can ask again within it.
      headers["Content-Range"] = "bytes */" + std::to_string(opened.size);
      task->didReceiveResponse(webkit::URLResponse::http(requestURL, 416, std::move(headers)));
      task->didFinish();
      return;
    case RangeKind::Whole:
      break;
  }
  // The plain response carries type and length but none of the headers collected above. A media
  // request with a usable range has already been answered with 206.
  task->didReceiveResponse(isMediaExtension(servedExtension)
                               ? webkit::URLResponse::plain(requestURL, mimeType, static_cast<std::int64_t>(opened.size))
                               : webkit::URLResponse::http(requestURL, 200, std::move(headers)));
  task->didFinishWithFile(opened.release(), 0, opened.size);
}

void RVDURLSchemeHandler::webViewStopURLSchemeTask(webkit::WebView&, const std::shared_ptr<webkit::URLSchemeTask>& task) {
  // With no plugin remembered, or one without the stopping hook, the cast gives null and nothing
  // is done.
  if (auto* hook = dynamic_cast<RVDSchemeTaskStopping*>(schemePlugin_.get())) hook->stopSchemeTask(task);
}
