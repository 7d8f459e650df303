/*
 * Keeps the table of custom URL-scheme handlers that a web view is configured with. Registration
 * lower-cases the scheme, checks it and stores the handler under that form; lookup lower-cases its
 * argument too, so "App" finds the handler registered as "app".
 */
#include "platform/webkit/WebViewConfiguration.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Ascii.h"
#include "platform/foundation/Log.h"
#include "platform/webkit/WebView.h"

namespace platform::webkit {

namespace {

// A letter must come first, then letters, digits, '+', '-' or '.': "x-custom.v2" passes, "1app"
// and "my app" do not. The unsigned char conversions matter because the cctype functions are
// undefined for negative values.
bool validScheme(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

bool WebViewConfiguration::setURLSchemeHandler(std::shared_ptr<URLSchemeHandler> handler, const std::string& scheme) {
  std::string s = asciiLowercase(scheme);
  if (!handler || !validScheme(s)) {
    logf("WebViewConfiguration: '%s' is not a valid URL scheme for a handler", scheme.c_str());
    return false;
  }
  if (WebView::handlesURLScheme(s)) {
    logf("WebViewConfiguration: '%s' is a URL scheme that WebKit handles natively", scheme.c_str());
    return false;
  }
  if (schemeHandlers_.count(s)) {
    logf("WebViewConfiguration: URL scheme '%s' already has a registered URL scheme handler", scheme.c_str());
    return false;
  }
  schemeHandlers_[s] = std::move(handler);
  return true;
}

std::shared_ptr<URLSchemeHandler> WebViewConfiguration::urlSchemeHandlerForURLScheme(const std::string& scheme) const {
  auto it = schemeHandlers_.find(asciiLowercase(scheme));
  return it == schemeHandlers_.end() ? nullptr : it->second;
}

}  // namespace platform::webkit
