#pragma once
// Requests, responses, navigation actions, errors and the other small
// values that pass between the web view and its delegates.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::webkit {

class WebView;

// Error domains and codes the web view reports.
inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
enum URLError : std::int64_t {
  URLErrorUnknown = -1,
  URLErrorCancelled = -999,
  URLErrorBadURL = -1000,
  URLErrorTimedOut = -1001,
  URLErrorUnsupportedURL = -1002,
  URLErrorCannotFindHost = -1003,
  URLErrorCannotConnectToHost = -1004,
  URLErrorNetworkConnectionLost = -1005,
  URLErrorResourceUnavailable = -1008,
  URLErrorNotConnectedToInternet = -1009,
  URLErrorFileDoesNotExist = -1100,
  URLErrorServerCertificateUntrusted = -1202,
};
inline constexpr const char* WebKitErrorDomain = "WebKitErrorDomain";
enum WebKitError : std::int64_t {
  WebKitErrorCannotShowMIMEType = 100,
  WebKitErrorCannotShowURL = 101,
  WebKitErrorFrameLoadInterruptedByPolicyChange = 102,
  WebKitErrorCannotUseRestrictedPort = 103,
  WebKitErrorPolicyFailed = 199,
};
inline constexpr const char* WKErrorDomain = "WKErrorDomain";
enum WKError : std::int64_t {
  WKErrorUnknown = 1,
  WKErrorWebContentProcessTerminated = 2,
  WKErrorWebViewInvalidated = 3,
  WKErrorJavaScriptExceptionOccurred = 4,
  WKErrorJavaScriptResultTypeIsUnsupported = 5,
};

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

// A response to a URL-scheme task. An HTTP response has a status code and
// header fields; a plain one has neither and carries the expected length.
struct URLResponse {
  std::string URL;
  std::string MIMEType;
  std::int64_t expectedContentLength = -1;
  std::string textEncodingName;
  std::optional<int> statusCode;  // set for HTTP responses
  std::map<std::string, std::string> allHeaderFields;

  static URLResponse plain(std::string url, std::string mimeType, std::int64_t expectedContentLength,
                           std::string textEncodingName = {});
  // The MIME type is taken from "Content-Type" (without parameters).
  static URLResponse http(std::string url, int statusCode, std::map<std::string, std::string> headerFields);
};

enum class NavigationType : int {
  LinkActivated = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = -1,
};

enum class NavigationActionPolicy { Cancel = 0, Allow = 1 };

struct FrameInfo {
  bool mainFrame = true;
  URLRequest request;
};

struct NavigationAction {
  URLRequest request;
  NavigationType navigationType = NavigationType::Other;
  // Absent when the navigation asks for a new window.
  std::optional<FrameInfo> targetFrame;
  bool userGesture = false;
};

struct WindowFeatures {
  std::optional<double> x, y, width, height;
  std::optional<bool> menuBarVisibility, statusBarVisibility, toolbarsVisibility, allowsResizing;
};

// Identifies one load; 0 means none was started.
struct Navigation {
  std::uint64_t identifier = 0;
  explicit operator bool() const { return identifier != 0; }
  friend bool operator==(const Navigation&, const Navigation&) = default;
};

struct UserScript {
  enum class InjectionTime { AtDocumentStart = 0, AtDocumentEnd = 1 };
  std::string source;
  InjectionTime injectionTime = InjectionTime::AtDocumentEnd;
  bool forMainFrameOnly = true;
};

struct ScriptMessage {
  std::string name;
  Value body;
  WebView* webView = nullptr;  // the sending web view, when known
};

enum AudiovisualMediaTypes : unsigned {
  AudiovisualMediaTypeNone = 0,
  AudiovisualMediaTypeAudio = 1 << 0,
  AudiovisualMediaTypeVideo = 1 << 1,
  AudiovisualMediaTypeAll = ~0u,
};

enum class ContentMode { Recommended = 0, Mobile = 1, Desktop = 2 };

}  // namespace platform::webkit
