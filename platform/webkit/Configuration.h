#pragma once
// What a web view is made with: the process pool, the website data store,
// preferences, the user-content controller (script-message handlers and
// user scripts) and the URL-scheme handlers.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/webkit/Types.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitSettings WebKitSettings;

namespace platform::webkit {

class UserContentController;
class URLSchemeHandler;

// The web content processes and network state shared by the web views made
// with it (a WebKitWebContext). Pools made with the constructor are
// independent; defaultPool() is the process-wide one.
class ProcessPool {
 public:
  ProcessPool();
  ~ProcessPool();
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;
  static std::shared_ptr<ProcessPool> defaultPool();

  WebKitWebContext* context() const { return context_; }
  // Makes sure requests for the scheme reach the URL-scheme handler of the
  // web view that makes them (done by the web view).
  void registerScheme(const std::string& scheme);

 private:
  explicit ProcessPool(WebKitWebContext* context);
  WebKitWebContext* context_ = nullptr;
  std::vector<std::string> schemes_;
};

enum WebsiteDataTypes : unsigned {
  WebsiteDataTypeMemoryCache = 1 << 0,
  WebsiteDataTypeDiskCache = 1 << 1,
  WebsiteDataTypeCookies = 1 << 2,
  WebsiteDataTypeLocalStorage = 1 << 3,
  WebsiteDataTypeSessionStorage = 1 << 4,
  WebsiteDataTypeIndexedDBDatabases = 1 << 5,
  WebsiteDataTypeAll = ~0u,
};

class WebsiteDataStore {
 public:
  static std::shared_ptr<WebsiteDataStore> defaultDataStore();
  static std::shared_ptr<WebsiteDataStore> nonPersistentDataStore();
  bool isPersistent() const { return persistent_; }
  // Removes the data of the types modified since the date (seconds since
  // 1970; 0 removes everything) from the pool's store; the completion runs
  // on a later turn of the main loop.
  void removeDataOfTypes(unsigned types, double modifiedSince, const std::shared_ptr<ProcessPool>& pool,
                         std::function<void()> completion);

 private:
  explicit WebsiteDataStore(bool persistent) : persistent_(persistent) {}
  bool persistent_;
};

// Preferences apply at once to every web view made with them.
class Preferences {
 public:
  Preferences() = default;
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  double minimumFontSize() const { return minimumFontSize_; }
  void setMinimumFontSize(double points);  // negative values read as 0
  bool javaScriptEnabled() const { return javaScriptEnabled_; }
  void setJavaScriptEnabled(bool on);
  bool javaScriptCanOpenWindowsAutomatically() const { return openWindows_; }
  void setJavaScriptCanOpenWindowsAutomatically(bool on);

  // The settings object of a web view made with these preferences.
  void attach(WebKitSettings* settings);
  void detach(WebKitSettings* settings);

 private:
  void apply(WebKitSettings* settings) const;
  double minimumFontSize_ = 0;
  bool javaScriptEnabled_ = true;
  bool openWindows_ = false;
  std::vector<WebKitSettings*> settings_;
};

class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;
  virtual void userContentControllerDidReceiveScriptMessage(UserContentController& controller,
                                                            const ScriptMessage& message) = 0;
};

// Script-message handlers and user scripts. A page posts to a handler with
// window.webkit.messageHandlers.<name>.postMessage(body).
class UserContentController : public std::enable_shared_from_this<UserContentController> {
 public:
  static std::shared_ptr<UserContentController> create();
  ~UserContentController();
  UserContentController(const UserContentController&) = delete;
  UserContentController& operator=(const UserContentController&) = delete;

  // Holds the handler strongly. A name that already has a handler is
  // refused with a log line (false).
  bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, const std::string& name);
  void removeScriptMessageHandlerForName(const std::string& name);
  void removeAllScriptMessageHandlers();
  bool hasScriptMessageHandler(const std::string& name) const { return handlers_.count(name) != 0; }

  void addUserScript(UserScript script);
  void removeAllUserScripts();
  const std::vector<UserScript>& userScripts() const { return scripts_; }

  WebKitUserContentManager* manager() const { return manager_; }
  // The web views that use this controller (for the message's sender).
  void attach(WebView* view);
  void detach(WebView* view);

 private:
  UserContentController();
  void deliver(const std::string& name, Value body);

  WebKitUserContentManager* manager_ = nullptr;
  std::map<std::string, std::shared_ptr<ScriptMessageHandler>> handlers_;
  std::map<std::string, unsigned long> signalIds_;
  std::vector<UserScript> scripts_;
  std::vector<WebView*> views_;
};

// One request for a URL of a scheme that a URLSchemeHandler serves. The
// handler answers with didReceiveResponse, then didReceiveData (any number
// of times), then didFinish; or with didFailWithError at any point. Calls
// out of that order, or after the task ended or was stopped, are refused
// with a log line (false) and change nothing.
class URLSchemeTask {
 public:
  ~URLSchemeTask();
  URLSchemeTask(const URLSchemeTask&) = delete;
  URLSchemeTask& operator=(const URLSchemeTask&) = delete;

  const URLRequest& request() const { return request_; }
  bool didReceiveResponse(const URLResponse& response);
  bool didReceiveData(const Data& data);
  bool didReceiveData(std::string_view bytes);
  bool didFinish();
  bool didFailWithError(const Error& error);
  bool isFinished() const { return ended_; }
  bool isStopped() const { return stopped_; }

 private:
  friend class WebView;
  URLSchemeTask(WebKitURISchemeRequest* request, URLRequest description);
  bool usable(const char* operation) const;

  WebKitURISchemeRequest* native_ = nullptr;
  URLRequest request_;
  std::optional<URLResponse> response_;
  std::string body_;
  bool ended_ = false;
  bool stopped_ = false;
};

class URLSchemeHandler {
 public:
  virtual ~URLSchemeHandler() = default;
  virtual void webViewStartURLSchemeTask(WebView& webView, const std::shared_ptr<URLSchemeTask>& task) = 0;
  // The web view no longer wants the answer (it stopped loading or went
  // away); later answers to the task are refused.
  virtual void webViewStopURLSchemeTask(WebView& /*webView*/, const std::shared_ptr<URLSchemeTask>& /*task*/) {}
};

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
