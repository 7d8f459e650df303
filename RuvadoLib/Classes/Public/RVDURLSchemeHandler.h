#pragma once
// Answers the web view's requests for the application's own scheme: the
// plugins get the first refusal, then the files of the bundle's web folder
// are served (the start page for any path without an extension), and the
// application's own files by their absolute path through the "/_app_file_"
// prefix. The answer is 200
// with the file, 206 with the part a "Range" header asks for (416 when it
// lies beyond the end), or 404 without a body. File bodies are streamed
// from a worker thread, never read whole.
//
// A request for www never leaves it: a path whose segments decode to a
// "/" or a NUL, or that climbs above www, and a link inside www that
// leads out of it, are refused with 404 and a log line. A "/_app_file_"
// path is served only when it resolves, links followed, to a file inside
// the data folder (the sandbox) or the bundle; anything else the user could
// read is refused the same way. The type is the one of the file served.

#include <memory>
#include <string>
#include <string_view>

#include "platform/webkit/URLSchemeHandler.h"

class RVDPlugin;
class RVDViewController;

class RVDURLSchemeHandler : public platform::webkit::URLSchemeHandler {
 public:
  static constexpr const char* kAppFilePrefix = "/_app_file_";

  explicit RVDURLSchemeHandler(std::weak_ptr<RVDViewController> viewController)
      : viewController_(std::move(viewController)) {}

  void webViewStartURLSchemeTask(platform::webkit::WebView& webView,
                                 const std::shared_ptr<platform::webkit::URLSchemeTask>& task) override;
  void webViewStopURLSchemeTask(platform::webkit::WebView& webView,
                                const std::shared_ptr<platform::webkit::URLSchemeTask>& task) override;
  // Answers a task; what webViewStartURLSchemeTask does.
  void startURLSchemeTask(const std::shared_ptr<platform::webkit::URLSchemeTask>& task);

  // "text/html" for no extension, "application/octet-stream" for one the
  // table does not know.
  static std::string getMimeType(std::string_view fileExtension);
  static bool isMediaExtension(std::string_view fileExtension);

  std::shared_ptr<RVDPlugin> schemePlugin() const { return schemePlugin_; }

 private:
  std::weak_ptr<RVDViewController> viewController_;
  std::shared_ptr<RVDPlugin> schemePlugin_;
};
