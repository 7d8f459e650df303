#include "RuvadoLib/Classes/Public/RVDURLSchemeHandler.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginHooks.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Url.h"

namespace webkit = platform::webkit;

namespace {

void removeAll(std::string& text, std::string_view part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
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
  for (const auto& [extension, type] : kTypes) {
    if (lower == extension) return type;
  }
  return "application/octet-stream";
}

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
  const std::string folder = vc ? vc->wwwFolderName() : "www";
  const std::filesystem::path www = platform::Bundle::main().root() / folder;

  const std::string& requestURL = task->request().URL;
  auto url = platform::URL::parse(requestURL);
  const std::string path = url ? url->path() : std::string();
  const std::string scheme = url ? url->scheme() : std::string();
  const std::string extension = url ? url->pathExtension() : std::string();

  if (vc) {
    const auto plugins = vc->pluginObjects();
    for (const auto& [className, plugin] : plugins) {
      schemePlugin_ = plugin;
      auto* hook = dynamic_cast<RVDSchemeTaskOverriding*>(plugin.get());
      if (hook && hook->overrideSchemeTask(task)) return;
    }
  }

  std::filesystem::path file = www;
  const auto appScheme = vc ? vc->appScheme() : std::nullopt;
  if (url && appScheme && platform::asciiLowercase(scheme) == platform::asciiLowercase(*appScheme)) {
    if (path.rfind(kAppFilePrefix, 0) == 0) {
      std::string devicePath = path;
      removeAll(devicePath, kAppFilePrefix);
      file = devicePath;
    } else if (path.empty() || extension.empty()) {
      file = www / vc->startPage().value_or("index.html");
    } else {
      file = www / std::filesystem::path(path).relative_path();
    }
  }

  std::optional<std::string> data;
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) {
    if (auto read = platform::readFile(file)) data = std::move(*read);
  }
  const int status = data ? 200 : 404;
  const std::string mimeType = getMimeType(extension);

  webkit::URLResponse response =
      (data && isMediaExtension(extension))
          ? webkit::URLResponse::plain(requestURL, mimeType, static_cast<std::int64_t>(data->size()))
          : webkit::URLResponse::http(requestURL, status, {{"Content-Type", mimeType}, {"Cache-Control", "no-cache"}});
  task->didReceiveResponse(response);
  if (data && !data->empty()) task->didReceiveData(*data);
  task->didFinish();
}

void RVDURLSchemeHandler::webViewStopURLSchemeTask(webkit::WebView&, const std::shared_ptr<webkit::URLSchemeTask>& task) {
  if (auto* hook = dynamic_cast<RVDSchemeTaskStopping*>(schemePlugin_.get())) hook->stopSchemeTask(task);
}
