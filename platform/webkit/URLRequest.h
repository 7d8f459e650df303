#pragma once
// A request the web view loads or asks its delegates and handlers about.

#include <map>
#include <string>
#include <utility>

namespace platform::webkit {

enum class URLRequestCachePolicy {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,
  ReturnCacheDataElseLoad = 2,
  ReturnCacheDataDontLoad = 3,
};

struct URLRequest {
  std::string URL;  // absolute URL text
  URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy;
  double timeoutInterval = 60;  // seconds
  std::string HTTPMethod = "GET";
  std::map<std::string, std::string> allHTTPHeaderFields;
  // The URL of the top-level document the request belongs to; for a
  // navigation of the main frame it is the request's own URL.
  std::string mainDocumentURL;

  static URLRequest requestWithURL(std::string url) {
    URLRequest r;
    r.URL = std::move(url);
    return r;
  }
  static URLRequest requestWithURL(std::string url, URLRequestCachePolicy policy, double timeout) {
    URLRequest r;
    r.URL = std::move(url);
    r.cachePolicy = policy;
    r.timeoutInterval = timeout;
    return r;
  }
};

}  // namespace platform::webkit
