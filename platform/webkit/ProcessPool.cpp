/*
 * Builds a WebKit context whose website data and cookies live under one sandbox, and routes
 * custom-scheme requests back to the web view that made them. The constructor settles folders,
 * data manager, context and cookie file in that order, as each needs the one before. Later
 * registerScheme adds schemes to the context, and its callback finds the WebView through the
 * widget and hands the request to startSchemeTask.
 */
#include "platform/webkit/ProcessPool.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/webkit/ErrorCodes.h"
#include "platform/webkit/WebView.h"

namespace platform::webkit {

ProcessPool::ProcessPool() : ProcessPool(Sandbox::current().root()) {}

ProcessPool::ProcessPool(const std::filesystem::path& sandboxRoot) {
  const Sandbox sandbox(sandboxRoot);
  dataDirectory_ = sandbox.library() / "WebKit";
  cacheDirectory_ = sandbox.caches() / "WebKit";
  // A failure is logged and construction goes on, so a pool can exist without its data folder.
  std::error_code ec;
  std::filesystem::create_directories(dataDirectory_, ec);
  if (ec) logf("Cannot make the website data folder %s: %s", dataDirectory_.c_str(), ec.message().c_str());
  WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", dataDirectory_.c_str(),
                   "base-cache-directory", cacheDirectory_.c_str(), nullptr));
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  // Without a file of their own cookies would live in memory only.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
  G_GNUC_END_IGNORE_DEPRECATIONS
  webkit_cookie_manager_set_persistent_storage(cookies, (dataDirectory_ / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // The context holds its own reference to the manager, so the local one can go once the cookies
  // are set up.
  g_object_unref(manager);
}

ProcessPool::~ProcessPool() {
  if (context_) g_object_unref(context_);
}

std::shared_ptr<ProcessPool> ProcessPool::defaultPool() {
  // Made on the first call and kept for the process; a later change of the current sandbox does
  // not move it.
  static std::shared_ptr<ProcessPool> pool = std::make_shared<ProcessPool>();
  return pool;
}

void ProcessPool::registerScheme(const std::string& scheme) {
  // Several views can share a pool and a scheme, and WebKit must get one registration for each.
  if (std::find(schemes_.begin(), schemes_.end(), scheme) != schemes_.end()) return;
  schemes_.push_back(scheme);
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer) {
        // The view is looked up per request, so one registration serves each view of the pool with
        // its own handlers.
        WebView* view = WebView::fromWebKitWebView(webkit_uri_scheme_request_get_web_view(request));
        if (view) {
          view->startSchemeTask(request);
          return;
        }
        GError* error = g_error_new_literal(g_quark_from_static_string(NSURLErrorDomain), URLErrorUnsupportedURL,
                                            "unsupported URL");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
      },
      nullptr, nullptr);
  // Pages of the scheme may fetch their own resources and count as secure.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace platform::webkit
