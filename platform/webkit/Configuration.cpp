/*
 * Puts web view configuration on top of WebKitGTK: process pools, website data, preferences,
 * script messages and custom URL schemes. A request for a registered scheme goes from the web
 * context to the view that made it, which starts a task for it. The task is then answered in a
 * fixed order: the response, any number of data chunks, and a finish or a failure. The body is
 * buffered and handed to WebKit in one piece at the end. Preferences and content controllers keep
 * lists of what is attached to them, so attach and detach calls must be paired. GObject references
 * are counted by hand and released in the destructors.
 */
#include "platform/webkit/Configuration.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Log.h"
#include "platform/webkit/JSCValueConversion.h"
#include "platform/webkit/WebView.h"

namespace platform::webkit {

namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 would give where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Accepts a letter followed by letters, digits, '+', '-' or '.'. So "app+v1" passes, while "1app",
// "my_app" and the empty string fail.
bool validScheme(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

// ---- URLResponse

URLResponse URLResponse::plain(std::string url, std::string mimeType, std::int64_t expectedContentLength,
                               std::string textEncodingName) {
  URLResponse r;
  r.URL = std::move(url);
  r.MIMEType = std::move(mimeType);
  r.expectedContentLength = expectedContentLength;
  r.textEncodingName = std::move(textEncodingName);
  return r;
}

URLResponse URLResponse::http(std::string url, int statusCode, std::map<std::string, std::string> headerFields) {
  URLResponse r;
  r.URL = std::move(url);
  r.statusCode = statusCode;
  for (const auto& [name, value] : headerFields) {
    // Header names are matched without regard to case, but the map keeps the caller's spelling.
    if (lower(name) != "content-type") continue;
    // Without a ';' find returns npos and substr keeps the whole value. For "text/html ;
    // charset=utf-8" the cut leaves "text/html " and the loop below trims the space.
    std::string type = value.substr(0, value.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    r.MIMEType = type;
    // Searches a lowercase copy but cuts from the original. Lowercasing works byte by byte, so
    // positions agree, and "text/html; Charset=UTF-8" gives "UTF-8". The 8 is the length of
    // "charset=".
    auto charset = lower(value).find("charset=");
    if (charset != std::string::npos) r.textEncodingName = value.substr(charset + 8);
  }
  // Moved after the loop, which still reads the map.
  r.allHeaderFields = std::move(headerFields);
  return r;
}

// ---- ProcessPool

ProcessPool::ProcessPool() : context_(webkit_web_context_new()) {}

// Takes its own reference to a context owned elsewhere, so the unref in the destructor balances
// here just as it does for the context created by the default constructor.
ProcessPool::ProcessPool(WebKitWebContext* context) : context_(WEBKIT_WEB_CONTEXT(g_object_ref(context))) {}

ProcessPool::~ProcessPool() {
  if (context_) g_object_unref(context_);
}

std::shared_ptr<ProcessPool> ProcessPool::defaultPool() {
  static std::shared_ptr<ProcessPool> pool(new ProcessPool(webkit_web_context_get_default()));
  return pool;
}

void ProcessPool::registerScheme(const std::string& scheme) {
  // A scheme is registered once per pool. The spelling is compared exactly, so case matters here.
  if (std::find(schemes_.begin(), schemes_.end(), scheme) != schemes_.end()) return;
  schemes_.push_back(scheme);
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer) {
        // The callback captures nothing, as a C function pointer requires, and finds the view
        // through the request. One registration therefore serves all the views of this context.
        WebView* view = WebView::fromWebKitWebView(webkit_uri_scheme_request_get_web_view(request));
        if (view) {
          view->startSchemeTask(request);
          return;
        }
        // With no wrapper for the view there is nobody to answer, so the request is failed at
        // once; otherwise the page would go on waiting.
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

// ---- WebsiteDataStore

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::defaultDataStore() {
  static std::shared_ptr<WebsiteDataStore> store(new WebsiteDataStore(true));
  return store;
}

// Every call returns a separate store, whereas defaultDataStore hands out one shared instance.
std::shared_ptr<WebsiteDataStore> WebsiteDataStore::nonPersistentDataStore() {
  return std::shared_ptr<WebsiteDataStore>(new WebsiteDataStore(false));
}

// Works asynchronously: the call returns before the data is gone, and the completion runs from
// WebKit's callback, after a failure as well as a success. A null pool means the default one.
void WebsiteDataStore::removeDataOfTypes(unsigned types, double modifiedSince, const std::shared_ptr<ProcessPool>& pool,
                                         std::function<void()> completion) {
  auto p = pool ? pool : ProcessPool::defaultPool();
  unsigned gtkTypes = 0;
  if (types & WebsiteDataTypeMemoryCache) gtkTypes |= WEBKIT_WEBSITE_DATA_MEMORY_CACHE;
  if (types & WebsiteDataTypeDiskCache) gtkTypes |= WEBKIT_WEBSITE_DATA_DISK_CACHE;
  if (types & WebsiteDataTypeCookies) gtkTypes |= WEBKIT_WEBSITE_DATA_COOKIES;
  if (types & WebsiteDataTypeLocalStorage) gtkTypes |= WEBKIT_WEBSITE_DATA_LOCAL_STORAGE;
  if (types & WebsiteDataTypeSessionStorage) gtkTypes |= WEBKIT_WEBSITE_DATA_SESSION_STORAGE;
  if (types & WebsiteDataTypeIndexedDBDatabases) gtkTypes |= WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES;
  GTimeSpan span = 0;
  // The caller gives a point in time in seconds since the epoch, while WebKit wants a span back
  // from now in microseconds. A time one minute ago becomes 60,000,000. Zero or a negative time
  // leaves the span at 0, which WebKit takes as no time limit.
  if (modifiedSince > 0) {
    double now = static_cast<double>(g_get_real_time()) / G_USEC_PER_SEC;
    span = static_cast<GTimeSpan>(std::max(0.0, now - modifiedSince) * G_USEC_PER_SEC);
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(p->context());
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto* box = new std::function<void()>(std::move(completion));
  // The completion travels through the C API as a raw pointer to a heap copy. The callback puts it
  // straight into a unique_ptr, so it is freed whichever way the clearing ends.
  webkit_website_data_manager_clear(
      manager, static_cast<WebKitWebsiteDataTypes>(gtkTypes), span, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
          logf("Removing website data failed: %s", error ? error->message : "unknown error");
          if (error) g_error_free(error);
        }
        // Calling an empty std::function throws, so a caller that passed no completion is checked
        // for here.
        if (*done) (*done)();
      },
      box);
}

// ---- Preferences

Preferences::~Preferences() {
  for (WebKitSettings* s : settings_) g_object_unref(s);
}

// Writes all the preferences every time, so the setters and attach can share it and an attached
// settings object does not end up with part of the values.
void Preferences::apply(WebKitSettings* s) const {
  webkit_settings_set_minimum_font_size(s, static_cast<guint32>(minimumFontSize_));
  webkit_settings_set_enable_javascript(s, javaScriptEnabled_);
  webkit_settings_set_javascript_can_open_windows_automatically(s, openWindows_);
}

void Preferences::setMinimumFontSize(double points) {
  // Zero, negative and NaN values turn into 0, and the cap of 1000 keeps the later cast to guint32
  // in range. So -5 gives 0, 5000 gives 1000, and 12.7 is stored as it is but reaches WebKit as
  // 12.
  minimumFontSize_ = points > 0 ? std::min(points, 1000.0) : 0;
  for (WebKitSettings* s : settings_) apply(s);
}

void Preferences::setJavaScriptEnabled(bool on) {
  javaScriptEnabled_ = on;
  for (WebKitSettings* s : settings_) apply(s);
}

void Preferences::setJavaScriptCanOpenWindowsAutomatically(bool on) {
  openWindows_ = on;
  for (WebKitSettings* s : settings_) apply(s);
}

// Holds a reference until detach or destruction, and applies the current values at once, so
// settings attached late match those attached earlier. Attaching twice adds two entries, and each
// detach removes one.
void Preferences::attach(WebKitSettings* s) {
  settings_.push_back(WEBKIT_SETTINGS(g_object_ref(s)));
  apply(s);
}

void Preferences::detach(WebKitSettings* s) {
  auto it = std::find(settings_.begin(), settings_.end(), s);
  if (it == settings_.end()) return;
  settings_.erase(it);
  g_object_unref(s);
}

// ---- UserContentController

UserContentController::UserContentController() : manager_(webkit_user_content_manager_new()) {}

std::shared_ptr<UserContentController> UserContentController::create() {
  return std::shared_ptr<UserContentController>(new UserContentController());
}

// The signal closures hold a raw pointer to this object, and the manager can outlive it through
// references held elsewhere. The handlers are therefore disconnected before the manager is
// released.
UserContentController::~UserContentController() {
  for (auto& [name, id] : signalIds_) {
    g_signal_handler_disconnect(manager_, id);
    webkit_user_content_manager_unregister_script_message_handler(manager_, name.c_str());
  }
  g_object_unref(manager_);
}

// Returns false and changes nothing when the handler is null, the name is empty or already taken,
// or WebKit refuses the name. An existing handler is not replaced.
bool UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                    const std::string& name) {
  if (!handler || name.empty()) {
    logLine("UserContentController: a script-message handler needs a handler and a name");
    return false;
  }
  if (handlers_.count(name)) {
    logf("UserContentController: a script-message handler named '%s' already exists", name.c_str());
    return false;
  }
  // Data for the C callback. The signal connection owns it: the destroy function passed on
  // connecting deletes it once the handler is disconnected, which also covers the refusal path.
  struct Closure {
    UserContentController* self;
    std::string name;
  };
  auto* closure = new Closure{this, name};
  // The part after "::" is the signal detail, which limits this connection to messages posted
  // under this name.
  std::string signal = "script-message-received::" + name;
  // Connected before the name is registered, so no message can arrive while nobody is listening.
  gulong id = g_signal_connect_data(
      manager_, signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, Closure* c) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        G_GNUC_END_IGNORE_DEPRECATIONS
        Result<Value> body = detail::valueFromJSC(value);
        // A body that cannot be converted is logged and dropped; the handler is not called with a
        // placeholder.
        if (!body) {
          logf("Script message to '%s' dropped: %s", c->name.c_str(), body.error().description.c_str());
          return;
        }
        c->self->deliver(c->name, std::move(body.value()));
      }),
      closure, [](gpointer data, GClosure*) { delete static_cast<Closure*>(data); }, GConnectFlags(0));
  if (!webkit_user_content_manager_register_script_message_handler(manager_, name.c_str())) {
    g_signal_handler_disconnect(manager_, id);
    logf("UserContentController: WebKit refused the script-message handler '%s'", name.c_str());
    return false;
  }
  // Both maps are filled after WebKit has accepted the name, so they hold the same names and a
  // refused one leaves no trace.
  handlers_[name] = std::move(handler);
  signalIds_[name] = id;
  return true;
}

void UserContentController::deliver(const std::string& name, Value body) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return;
  auto handler = it->second;  // stays alive even if removed during delivery
  // The handler may release the last outside reference to this controller while it runs; this one
  // keeps *this valid until the call returns.
  auto self = shared_from_this();
  // The signal does not say which view the message came from. With exactly one view attached it
  // must be that one; with none or several the message carries null.
  ScriptMessage message{name, std::move(body), views_.size() == 1 ? views_.front() : nullptr};
  handler->userContentControllerDidReceiveScriptMessage(*this, message);
}

void UserContentController::removeScriptMessageHandlerForName(const std::string& name) {
  auto id = signalIds_.find(name);
  if (id == signalIds_.end()) return;
  webkit_user_content_manager_unregister_script_message_handler(manager_, name.c_str());
  g_signal_handler_disconnect(manager_, id->second);
  signalIds_.erase(id);
  handlers_.erase(name);
}

void UserContentController::removeAllScriptMessageHandlers() {
  while (!signalIds_.empty()) removeScriptMessageHandlerForName(signalIds_.begin()->first);
}

// WebKit gets its own script object and the description is kept in scripts_. It is moved there
// last, because the source text is read first. The two null lists put no limit on which URLs the
// script runs for.
void UserContentController::addUserScript(UserScript script) {
  WebKitUserScript* s = webkit_user_script_new(
      script.source.c_str(),
      script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      script.injectionTime == UserScript::InjectionTime::AtDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                          : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, s);
  webkit_user_script_unref(s);
  scripts_.push_back(std::move(script));
}

void UserContentController::removeAllUserScripts() {
  webkit_user_content_manager_remove_all_scripts(manager_);
  scripts_.clear();
}

// Stores a plain pointer without ownership, so a view must call detach before it is destroyed.
void UserContentController::attach(WebView* view) { views_.push_back(view); }

void UserContentController::detach(WebView* view) { views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end()); }

// ---- WebViewConfiguration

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

// Lowercases its argument to match how schemes are stored, and returns null when no handler is
// set.
std::shared_ptr<URLSchemeHandler> WebViewConfiguration::urlSchemeHandlerForURLScheme(const std::string& scheme) const {
  auto it = schemeHandlers_.find(lower(scheme));
  return it == schemeHandlers_.end() ? nullptr : it->second;
}

// ---- URLSchemeTask

URLSchemeTask::URLSchemeTask(WebKitURISchemeRequest* request, URLRequest description)
    : native_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), request_(std::move(description)) {}

URLSchemeTask::~URLSchemeTask() {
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

// Shared gate for the calls that answer a task. The thread is checked first, so the state flags
// are not read from another thread, where they could be changing.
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
  // Just stored for now. Status, headers and content type go to WebKit in didFinish, together with
  // the body and its full length.
  response_ = response;
  return true;
}

bool URLSchemeTask::didReceiveData(std::string_view bytes) {
  if (!usable("didReceiveData")) return false;
  if (!response_) {
    logLine("URLSchemeTask: didReceiveData called before didReceiveResponse is ignored");
    return false;
  }
  // Chunks are joined in the order they arrive: "ab" and then "cd" are sent as one four-byte body.
  body_.append(bytes);
  return true;
}

bool URLSchemeTask::didReceiveData(const Data& data) {
  // Wraps the bytes without copying them; the append in the other overload makes the copy.
  return didReceiveData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool URLSchemeTask::didFinish() {
  if (!usable("didFinish")) return false;
  if (!response_) {
    logLine("URLSchemeTask: didFinish called before didReceiveResponse; the request fails");
    // Has to come before ended_ is set, because didFailWithError runs the same check and would
    // refuse a task that has already ended. The result is true when the request was ended, even
    // though it ended as a failure.
    return didFailWithError(Error{NSURLErrorDomain, URLErrorUnknown, "no response was given", {}});
  }
  // Set before WebKit is called, so neither a call made back into the task nor the destructor can
  // finish the request a second time.
  ended_ = true;
  auto size = static_cast<gsize>(body_.size());
  // g_bytes_new copies the body, so clearing body_ below does not affect what WebKit still has to
  // read.
  GBytes* bytes = g_bytes_new(body_.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string contentType = response_->MIMEType;
  // "text/html" with "utf-8" becomes "text/html; charset=utf-8". An encoding without a MIME type
  // is not sent, since a charset means nothing on its own.
  if (!contentType.empty() && !response_->textEncodingName.empty())
    contentType += "; charset=" + response_->textEncodingName;
  if (!contentType.empty()) webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  // Responses made by URLResponse::plain set no status, so they skip this block and go out without
  // status or headers.
  if (response_->statusCode) {
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(*response_->statusCode), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response_->allHeaderFields)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(native_, response);
  // WebKit takes its own references to what it still needs, so those made here are released right
  // after the hand-over.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  body_.clear();
  return true;
}

bool URLSchemeTask::didFailWithError(const Error& error) {
  if (!usable("didFailWithError")) return false;
  // As in didFinish, the flag goes up before WebKit is called. Data received so far is not sent;
  // the page sees just the error.
  ended_ = true;
  std::string domain = error.domain.empty() ? NSURLErrorDomain : error.domain;
  // The domain is a local string, so this uses the quark function that copies its text; the static
  // variant used elsewhere would keep a pointer to it.
  GError* e = g_error_new_literal(g_quark_from_string(domain.c_str()), static_cast<gint>(error.code),
                                  error.description.c_str());
  webkit_uri_scheme_request_finish_error(native_, e);
  g_error_free(e);
  return true;
}

}  // namespace platform::webkit
