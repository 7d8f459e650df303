#pragma once
// What a web view is made with: the process pool, the website data store,
// preferences, the user-content controller (script-message handlers and
// user scripts) and the URL-scheme handlers.

#include <map>
#include <memory>
#include <string>

#include "platform/webkit/Preferences.h"
#include "platform/webkit/ProcessPool.h"
#include "platform/webkit/URLSchemeHandler.h"
#include "platform/webkit/UserContentController.h"
#include "platform/webkit/WebsiteDataStore.h"

namespace platform::webkit {

class WebView;

enum AudiovisualMediaTypes : unsigned {
  AudiovisualMediaTypeNone = 0,
  AudiovisualMediaTypeAudio = 1 << 0,
  AudiovisualMediaTypeVideo = 1 << 1,
  AudiovisualMediaTypeAll = ~0u,
};

enum class ContentMode { Recommended = 0, Mobile = 1, Desktop = 2 };

struct WebpagePreferences {
  ContentMode preferredContentMode = ContentMode::Recommended;
};

class WebViewConfiguration {
 public:
  std::shared_ptr<ProcessPool> processPool;                     // null: the default pool
  std::shared_ptr<Preferences> preferences = std::make_shared<Preferences>();
  std::shared_ptr<UserContentController> userContentController;  // null: a new, empty one
  std::shared_ptr<WebsiteDataStore> websiteDataStore;            // null: the default store
  bool allowsInlineMediaPlayback = false;
  // Recorded for the pages that ask for it; WebKitGTK keeps no viewport limits to lift.
  bool ignoresViewportScaleLimits = false;
  unsigned mediaTypesRequiringUserActionForPlayback = AudiovisualMediaTypeAll;
  bool suppressesIncrementalRendering = false;
  bool allowsAirPlayForMediaPlayback = true;
  std::string applicationNameForUserAgent;
  WebpagePreferences defaultWebpagePreferences;
  bool limitsNavigationsToAppBoundDomains = false;

  // Registers the handler for a scheme (compared in lower case). A scheme
  // the web view handles itself (see WebView::handlesURLScheme), an empty
  // or malformed one, or one that already has a handler is refused with a
  // log line (false).
  bool setURLSchemeHandler(std::shared_ptr<URLSchemeHandler> handler, const std::string& scheme);
  std::shared_ptr<URLSchemeHandler> urlSchemeHandlerForURLScheme(const std::string& scheme) const;
  const std::map<std::string, std::shared_ptr<URLSchemeHandler>>& urlSchemeHandlers() const { return schemeHandlers_; }

 private:
  friend class WebView;
  std::map<std::string, std::shared_ptr<URLSchemeHandler>> schemeHandlers_;
  WebView* relatedView_ = nullptr;  // set for the configuration of a new window
};

}  // namespace platform::webkit
