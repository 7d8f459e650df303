/*
 * Groups error codes as three pairs, a domain string and the enum of codes that belong to it, so
 * an error carries both and a number has meaning only beside its domain.
 */
#pragma once
// The error domains and codes the web view reports.

#include <cstdint>

namespace platform::webkit {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
// The enums are unscoped over a signed 64-bit type, so a code converts to std::int64_t without a
// cast, negative values included.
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
// JSCValueConversion.cpp pairs WKErrorDomain with code 5 for results it cannot convert.
enum WKError : std::int64_t {
  WKErrorUnknown = 1,
  WKErrorWebContentProcessTerminated = 2,
  WKErrorWebViewInvalidated = 3,
  WKErrorJavaScriptExceptionOccurred = 4,
  WKErrorJavaScriptResultTypeIsUnsupported = 5,
};

}  // namespace platform::webkit
