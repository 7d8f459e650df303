#include "platform/webkit/ProcessPool.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "platform/webkit/ErrorCodes.h"
#include "platform/webkit/WebView.h"

namespace platform::webkit {

ProcessPool::ProcessPool() : context_(webkit_web_context_new()) {}

ProcessPool::ProcessPool(WebKitWebContext* context) : context_(WEBKIT_WEB_CONTEXT(g_object_ref(context))) {}

ProcessPool::~ProcessPool() {
  if (context_) g_object_unref(context_);
}

std::shared_ptr<ProcessPool> ProcessPool::defaultPool() {
  static std::shared_ptr<ProcessPool> pool(new ProcessPool(webkit_web_context_get_default()));
  return pool;
}

void ProcessPool::registerScheme(const std::string& scheme) {
  if (std::find(schemes_.begin(), schemes_.end(), scheme) != schemes_.end()) return;
  schemes_.push_back(scheme);
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer) {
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
