#pragma once
// One request for a URL of a scheme that a URLSchemeHandler serves. The
// handler answers with didReceiveResponse, then didReceiveData (any number
// of times), then didFinish; or with didFailWithError at any point. Calls
// out of that order, or after the task ended or was stopped, are refused
// with a log line (false) and change nothing.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/webkit/URLRequest.h"
#include "platform/webkit/URLResponse.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace platform::webkit {

class WebView;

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

}  // namespace platform::webkit
