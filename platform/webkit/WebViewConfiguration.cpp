#include "platform/webkit/WebViewConfiguration.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Log.h"
#include "platform/webkit/WebView.h"

namespace platform::webkit {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool validScheme(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

bool WebViewConfiguration::setURLSchemeHandler(std::shared_ptr<URLSchemeHandler> handler, const std::string& scheme) {
  std::string s = lower(scheme);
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
  auto it = schemeHandlers_.find(lower(scheme));
  return it == schemeHandlers_.end() ? nullptr : it->second;
}

}  // namespace platform::webkit
