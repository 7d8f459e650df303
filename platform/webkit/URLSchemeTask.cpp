/*
 * Collects a handler's answer to one scheme request and hands it to WebKit once it is complete.
 * Each public call first passes usable(), then checks its place in the order response, data,
 * finish. Body bytes gather in body_ until didFinish, while a file answer goes out as a stream.
 * Both end in finishNative, and errors in deliverError. The flag ended_ is set before delivery, so
 * a request is finished once, by an answer, an error, a stop from the web view or the destructor.
 */
#include "platform/webkit/URLSchemeTask.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Log.h"
#include "platform/webkit/ErrorCodes.h"
#include "platform/webkit/FileRangeInputStream.h"

namespace platform::webkit {

URLSchemeTask::URLSchemeTask(WebKitURISchemeRequest* request, URLRequest description)
    : native_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), request_(std::move(description)) {}

URLSchemeTask::URLSchemeTask(URLRequest description) : request_(std::move(description)) {}

URLSchemeTask::~URLSchemeTask() {
  if (!native_) return;
  if (!ended_) {
    // Nobody will answer any more: fail the request rather than leave the
    // page waiting for it.
    GError* error = g_error_new_literal(g_quark_from_static_string(NSURLErrorDomain), URLErrorCancelled,
                                        "The URL scheme handler dropped the request without answering it");
    webkit_uri_scheme_request_finish_error(native_, error);
    g_error_free(error);
  }
  g_object_unref(native_);
}

// The thread is checked first because the flags have no lock. stopped_ comes before ended_ since
// stopping a task sets both, and the log should name the stop.
bool URLSchemeTask::usable(const char* operation) const {
  if (!dispatch::isMainThread()) {
    logf("URLSchemeTask: %s must be called on the main thread", operation);
    return false;
  }
  if (stopped_) {
    logf("URLSchemeTask: %s after the task was stopped is ignored", operation);
    return false;
  }
  if (ended_) {
    logf("URLSchemeTask: %s after the task has finished is ignored", operation);
    return false;
  }
  return true;
}

bool URLSchemeTask::didReceiveResponse(const URLResponse& response) {
  if (!usable("didReceiveResponse")) return false;
  if (response_) {
    logLine("URLSchemeTask: didReceiveResponse called twice; the second response is ignored");
    return false;
  }
  response_ = response;
  return true;
}

bool URLSchemeTask::didReceiveData(std::string_view bytes) {
  if (!usable("didReceiveData")) return false;
  if (!response_) {
    logLine("URLSchemeTask: didReceiveData called before didReceiveResponse is ignored");
    return false;
  }
  body_.append(bytes);
  return true;
}

bool URLSchemeTask::didReceiveData(const Data& data) {
  return didReceiveData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool URLSchemeTask::didFinish() {
  if (!usable("didFinish")) return false;
  if (!response_) {
    logLine("URLSchemeTask: didFinish called before didReceiveResponse; the request fails");
    // ended_ must still be false here, or didFailWithError would refuse the call and the page
    // would go on waiting.
    return didFailWithError(Error{NSURLErrorDomain, URLErrorUnknown, "no response was given", {}});
  }
  ended_ = true;
  deliver(*response_, std::move(body_));
  body_.clear();
  return true;
}

bool URLSchemeTask::didFinishWithFile(int fd, std::uint64_t offset, std::uint64_t length) {
  if (!usable("didFinishWithFile")) {
    // The descriptor belongs to the task even when the call is refused, so each refusing path
    // closes it.
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (!response_ || !body_.empty()) {
    if (fd >= 0) ::close(fd);
    logLine("URLSchemeTask: didFinishWithFile needs a response and no data before it; the request fails");
    didFailWithError(Error{NSURLErrorDomain, URLErrorUnknown, "the answer was given out of order", {}});
    return false;
  }
  // From here deliverFile is responsible for fd.
  ended_ = true;
  deliverFile(*response_, fd, offset, length);
  return true;
}

bool URLSchemeTask::didFailWithError(const Error& error) {
  if (!usable("didFailWithError")) return false;
  ended_ = true;
  deliverError(error);
  return true;
}

void URLSchemeTask::deliver(const URLResponse& response, std::string body) {
  if (!native_) return;
  // The body moves to the heap and GBytes points into it without another copy. The callback
  // deletes the string when the last reference to the bytes goes, which may be long after this
  // call.
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer text) { delete static_cast<std::string*>(text); }, held);
  const auto size = static_cast<std::int64_t>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream keeps its own reference to the bytes; the size had to be read before this one is
  // dropped.
  g_bytes_unref(bytes);
  finishNative(response, stream, size);
}

void URLSchemeTask::deliverFile(const URLResponse& response, int fd, std::uint64_t offset, std::uint64_t length) {
  if (!native_) {
    if (fd >= 0) ::close(fd);
    return;
  }
  finishNative(response, newFileRangeInputStream(fd, offset, length), static_cast<std::int64_t>(length));
}

void URLSchemeTask::deliverError(const Error& error) {
  if (!native_) return;
  std::string domain = error.domain.empty() ? NSURLErrorDomain : error.domain;
  // g_quark_from_string copies the text, which it must, as domain is a local string.
  GError* e = g_error_new_literal(g_quark_from_string(domain.c_str()), static_cast<gint>(error.code),
                                  error.description.c_str());
  webkit_uri_scheme_request_finish_error(native_, e);
  g_error_free(e);
}

void URLSchemeTask::finishNative(const URLResponse& response, GInputStream* stream, std::int64_t length) {
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
  // MIME type "text/html" with encoding "utf-8" becomes "text/html; charset=utf-8". An encoding
  // without a MIME type is not sent.
  std::string contentType = response.MIMEType;
  if (!contentType.empty() && !response.textEncodingName.empty())
    contentType += "; charset=" + response.textEncodingName;
  if (!contentType.empty()) webkit_uri_scheme_response_set_content_type(answer, contentType.c_str());
  // A plain response has no status code, so its header fields, if set, are not passed on.
  if (response.statusCode) {
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(*response.statusCode), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.allHeaderFields)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(native_, answer);
  // The request keeps what it needs of the answer, and the answer of the stream; these drop the
  // local references.
  g_object_unref(answer);
  g_object_unref(stream);
}

}  // namespace platform::webkit
