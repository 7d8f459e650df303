#pragma once
// One request for a URL of a scheme that a URLSchemeHandler serves. The
// handler answers with didReceiveResponse, then didReceiveData (any number
// of times), then didFinish; or with didReceiveResponse and then
// didFinishWithFile for a body read from a file; or with didFailWithError
// at any point. Calls out of that order, or after the task ended or was
// stopped, are refused with a log line (false) and change nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/webkit/URLRequest.h"
#include "platform/webkit/URLResponse.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GInputStream GInputStream;

namespace platform::webkit {

class WebView;

class URLSchemeTask {
 public:
  virtual ~URLSchemeTask();
  URLSchemeTask(const URLSchemeTask&) = delete;
  URLSchemeTask& operator=(const URLSchemeTask&) = delete;

  const URLRequest& request() const { return request_; }
  bool didReceiveResponse(const URLResponse& response);
  bool didReceiveData(const Data& data);
  bool didReceiveData(std::string_view bytes);
  bool didFinish();
  // Ends the answer with the bytes [offset, offset + length) of the file
  // open at fd as its body. They are read in chunks on a worker thread
  // while the web view takes them, so a large file is never held in
  // memory. The task owns fd from this call on, refused or not.
  bool didFinishWithFile(int fd, std::uint64_t offset, std::uint64_t length);
  bool didFailWithError(const Error& error);
  bool isFinished() const { return ended_; }
  bool isStopped() const { return stopped_; }

 protected:
  // A task no web view is waiting for: what it is answered with goes to
  // the deliver functions, which a scripted task of a test overrides.
  explicit URLSchemeTask(URLRequest description);
  // The answer, once it is complete; by default handed to WebKit.
  virtual void deliver(const URLResponse& response, std::string body);
  virtual void deliverFile(const URLResponse& response, int fd, std::uint64_t offset, std::uint64_t length);
  virtual void deliverError(const Error& error);

 private:
  friend class WebView;
  URLSchemeTask(WebKitURISchemeRequest* request, URLRequest description);
  bool usable(const char* operation) const;
  void finishNative(const URLResponse& response, GInputStream* stream, std::int64_t length);

  WebKitURISchemeRequest* native_ = nullptr;
  URLRequest request_;
  std::optional<URLResponse> response_;
  std::string body_;
  bool ended_ = false;
  bool stopped_ = false;
};

}  // namespace platform::webkit
