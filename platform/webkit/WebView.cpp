/*
 * Wraps a WebKitGTK web view as a uikit view and turns its signals into delegate calls. create()
 * makes the object and setUp() builds the widget from the configuration and connects the Signals
 * functions. A load call reserves a number in pendingAPILoad_, which the load-started signal moves
 * to current_, so delegates and callers speak of the same navigation. A timer, the loadFailed_ and
 * timedOut_ flags and the list of scheme tasks belong to the running load. Decisions and dialogs
 * can be answered later through shared objects that fall back to a refusal.
 */
#include "platform/webkit/WebView.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Utf16.h"
#include "platform/webkit/JSCValueConversion.h"

namespace platform::webkit {

namespace {

// Ties the widget to its WebView: setUp stores the pointer under this key, the destructor clears
// it and fromWebKitWebView reads it.
constexpr const char* kObjectKey = "platform-webkit-webview";

// WebKit takes these as C strings: besides being well-formed, the text
// must hold no NUL.
bool isValidUtf8(const std::string& s) { return platform::isValidUtf8(s) && s.find('\0') == std::string::npos; }

// WebKitGTK's errors in the terms the delegates use.
Error errorFromGError(const GError* e) {
  // Taken before the null test so that even a missing error, or one without a message, yields a
  // text.
  std::string message = e && e->message ? e->message : "unknown error";
  if (!e) return Error{NSURLErrorDomain, URLErrorUnknown, message, {}};
  // An error code has meaning only within its domain, so the domain is settled before the code. A
  // refused connection in G_IO_ERROR, for example, becomes URLErrorCannotConnectToHost, -1004.
  // Codes not listed fall to the general error of their group.
  if (e->domain == WEBKIT_NETWORK_ERROR) {
    switch (e->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return Error{NSURLErrorDomain, URLErrorCancelled, message, {}};
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        return Error{NSURLErrorDomain, URLErrorUnsupportedURL, message, {}};
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        return Error{NSURLErrorDomain, URLErrorFileDoesNotExist, message, {}};
      case WEBKIT_NETWORK_ERROR_TRANSPORT:
        return Error{NSURLErrorDomain, URLErrorNetworkConnectionLost, message, {}};
      default:
        return Error{NSURLErrorDomain, URLErrorUnknown, message, {}};
    }
  }
  if (e->domain == WEBKIT_POLICY_ERROR) {
    switch (e->code) {
      case WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE:
        return Error{WebKitErrorDomain, WebKitErrorCannotShowMIMEType, message, {}};
      case WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI:
        return Error{WebKitErrorDomain, WebKitErrorCannotShowURL, message, {}};
      case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE:
        return Error{WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange, message, {}};
      case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT:
        return Error{WebKitErrorDomain, WebKitErrorCannotUseRestrictedPort, message, {}};
      default:
        return Error{WebKitErrorDomain, WebKitErrorPolicyFailed, message, {}};
    }
  }
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_CANCELLED:
        return Error{NSURLErrorDomain, URLErrorCancelled, message, {}};
      case G_IO_ERROR_TIMED_OUT:
        return Error{NSURLErrorDomain, URLErrorTimedOut, message, {}};
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return Error{NSURLErrorDomain, URLErrorCannotConnectToHost, message, {}};
      default:
        return Error{NSURLErrorDomain, URLErrorUnknown, message, {}};
    }
  }
  if (e->domain == G_RESOLVER_ERROR) return Error{NSURLErrorDomain, URLErrorCannotFindHost, message, {}};
  // Errors of our own scheme handlers keep their domain and code.
  return Error{g_quark_to_string(e->domain), e->code, message, {}};
}

NavigationType navigationType(WebKitNavigationType t) {
  switch (t) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationType::FormResubmitted;
    default:
      return NavigationType::Other;
  }
}

URLRequest requestFrom(WebKitURIRequest* r) {
  URLRequest out;
  // A null request gives the defaults: an empty URL, GET and 60 seconds.
  if (!r) return out;
  const char* uri = webkit_uri_request_get_uri(r);
  out.URL = uri ? uri : "";
  const char* method = webkit_uri_request_get_http_method(r);
  if (method) out.HTTPMethod = method;
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(r)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    // The map holds one value per name, so a repeated header keeps its last value: "X-A: 1"
    // followed by "X-A: 2" leaves "2".
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) out.allHTTPHeaderFields[name] = value;
  }
  out.mainDocumentURL = out.URL;
  return out;
}

NavigationAction actionFrom(WebKitNavigationAction* a, bool newWindow) {
  NavigationAction out;
  out.request = requestFrom(webkit_navigation_action_get_request(a));
  out.navigationType = navigationType(webkit_navigation_action_get_navigation_type(a));
  out.userGesture = webkit_navigation_action_is_user_gesture(a);
  // Delegates recognise a request for a new window by the missing target frame.
  if (!newWindow) out.targetFrame = FrameInfo{true, out.request};
  return out;
}

// The answer to one navigation decision: exactly once, and a cancel when
// the delegate drops it unanswered.
struct PolicyAnswer {
  // Holds a counted reference, because the delegate may answer long after the signal that brought
  // the decision has returned.
  WebKitPolicyDecision* decision;
  bool answered = false;
  explicit PolicyAnswer(WebKitPolicyDecision* d) : decision(WEBKIT_POLICY_DECISION(g_object_ref(d))) {}
  // Runs when the last copy of the delegate's callback is gone. Without the fallback here a
  // forgotten callback would leave the navigation waiting for good.
  ~PolicyAnswer() {
    if (!answered) {
      logLine("WebView: a navigation decision handler was dropped without an answer; the navigation is cancelled");
      webkit_policy_decision_ignore(decision);
    }
    g_object_unref(decision);
  }
  void answer(NavigationActionPolicy policy) {
    if (answered) {
      logLine("WebView: a navigation decision handler was called more than once; later answers are ignored");
      return;
    }
    // Set before WebKit is called, so an answer that arrives during that call is already refused.
    answered = true;
    if (policy == NavigationActionPolicy::Allow)
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
  }
};

// The answer to one script dialog, given once. Answered while the signal is
// being emitted, WebKit closes the dialog itself on return; otherwise the
// dialog is kept (referenced) and closed when the answer comes. Dropped
// unanswered, it answers as Cancel would.
struct DialogAnswer {
  WebKitScriptDialog* dialog;
  bool answered = false;
  // True once goAsync has taken a reference. It decides both whether finish closes the dialog and
  // whether the destructor releases it.
  bool async = false;
  explicit DialogAnswer(WebKitScriptDialog* d) : dialog(d) {}
  // The fallback answer comes first, since finish still uses the dialog that the last line may
  // release.
  ~DialogAnswer() {
    if (!answered) {
      answered = true;
      finish(false, std::nullopt);
    }
    if (async) webkit_script_dialog_unref(dialog);
  }
  void goAsync() {
    // An answered dialog needs no keeping, and a second call would take a reference that the
    // destructor does not give back.
    if (answered || async) return;
    async = true;
    webkit_script_dialog_ref(dialog);
  }
  // Claims the right to answer. The completions call finish only when this returns true, which is
  // what keeps a second answer away from a dialog that may already be closed.
  bool begin() {
    if (answered) {
      logLine("WebView: a JavaScript dialog completion was called more than once; later answers are ignored");
      return false;
    }
    answered = true;
    return true;
  }
  void finish(bool confirmed, const std::optional<std::string>& text) {
    // The dialog's own type decides which value is stored, so callers can pass both. An alert has
    // no value to store and is merely closed when it was kept.
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Without a text the prompt answers null to the page.
        if (text) webkit_script_dialog_prompt_set_text(dialog, text->c_str());
        break;
      default:
        break;
    }
    if (async) webkit_script_dialog_close(dialog);
  }
};

}  // namespace

// The handlers WebKit calls, nested in WebView to reach its private members. Each gets the raw
// WebView pointer given at connection. Those that call a delegate first take a shared_ptr to the
// view, because the delegate may release the last other owner and the handler could otherwise go
// on with a destroyed object.
struct WebView::Signals {
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               WebView* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default
    auto delegate = self->navigationDelegate();
    if (!delegate) return FALSE;  // allowed
    auto keep = self->shared_from_this();
    WebKitNavigationAction* a =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    NavigationAction action = actionFrom(a, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
    // The callback shares ownership of the answer, so copies made by the delegate refer to one
    // decision, and dropping the last copy triggers the cancel.
    auto answer = std::make_shared<PolicyAnswer>(decision);
    delegate->webViewDecidePolicyForNavigationAction(
        *self, action, [answer](NavigationActionPolicy policy) { answer->answer(policy); });
    // TRUE tells WebKit the decision is taken care of, now or later; FALSE would let the default
    // apply at once.
    return TRUE;
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, WebView* self) {
    auto keep = self->shared_from_this();
    auto delegate = self->navigationDelegate();
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        // A load begun through this class already has its number. One begun by the page, such as a
        // clicked link, gets the next number here.
        if (self->pendingAPILoad_) {
          self->current_ = self->pendingAPILoad_;
          self->pendingAPILoad_ = {};
        } else {
          self->current_ = Navigation{self->nextNavigation_++};
        }
        // Both flags describe one load, so the marks of the last load must not reach this one.
        self->loadFailed_ = false;
        self->timedOut_ = false;
        if (delegate) delegate->webViewDidStartProvisionalNavigation(*self, self->current_);
        break;
      case WEBKIT_LOAD_COMMITTED:
        // The timeout covers the wait for the first content; once the page is committed it may
        // take as long as it needs.
        self->cancelTimeout();
        if (delegate) delegate->webViewDidCommitNavigation(*self, self->current_);
        break;
      case WEBKIT_LOAD_FINISHED:
        self->cancelTimeout();
        // WebKit reports the end of a failed load as finished too. The flag keeps the delegate
        // from hearing of success after a failure.
        if (!self->loadFailed_ && delegate) delegate->webViewDidFinishNavigation(*self, self->current_);
        break;
      default:
        break;
    }
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, const char*, GError* gerror, WebView* self) {
    auto keep = self->shared_from_this();
    Error error = errorFromGError(gerror);
    // The timer ends a load by stopping it, which WebKit reports as cancelled. timedOut_ tells
    // this from a real cancel: -999 is turned into -1001, while a stop through stopLoading stays
    // -999.
    if (self->timedOut_ && error.domain == NSURLErrorDomain && error.code == URLErrorCancelled)
      error = Error{NSURLErrorDomain, URLErrorTimedOut, "The request timed out.", {}};
    self->cancelTimeout();
    self->loadFailed_ = true;
    Navigation navigation = self->current_;
    // Without this the failure would be reported under the number of the previous load, and the
    // next load a page starts would wrongly take the reserved one.
    if (self->pendingAPILoad_) {  // failed before it started
      navigation = self->pendingAPILoad_;
      self->pendingAPILoad_ = {};
    }
    if (auto delegate = self->navigationDelegate()) {
      // Before the commit the old page is still in place, so the failure counts as provisional;
      // afterwards the new page has begun to replace it.
      if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED)
        delegate->webViewDidFailProvisionalNavigation(*self, navigation, error);
      else
        delegate->webViewDidFailNavigation(*self, navigation, error);
    }
    return TRUE;  // no built-in error page: the delegate decides what to show
  }

  static gboolean tlsFailed(WebKitWebView*, const char*, GTlsCertificate*, GTlsCertificateFlags, WebView* self) {
    auto keep = self->shared_from_this();
    self->cancelTimeout();
    // Marks the load for loadChanged, so a finished signal that follows is not passed on as
    // success.
    self->loadFailed_ = true;
    if (auto delegate = self->navigationDelegate())
      delegate->webViewDidFailProvisionalNavigation(
          *self, self->current_,
          Error{NSURLErrorDomain, URLErrorServerCertificateUntrusted, "The certificate for this server is invalid.", {}});
    // Counts the failure as handled, so that it is not reported again through load-failed.
    return TRUE;
  }

  static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, WebView* self) {
    auto keep = self->shared_from_this();
    logf("WebView: the web content process ended (%s)",
         reason == WEBKIT_WEB_PROCESS_CRASHED                ? "crashed"
         : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                              : "terminated");
    // The load the timer was watching died with the process.
    self->cancelTimeout();
    if (auto delegate = self->navigationDelegate()) delegate->webViewWebContentProcessDidTerminate(*self);
  }

  static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, WebView* self) {
    auto keep = self->shared_from_this();
    // Shared between this function and the completion given to the delegate. How many owners
    // remain after the switch tells whether an answer can still come.
    auto answer = std::make_shared<DialogAnswer>(dialog);
    auto delegate = self->uiDelegate();
    std::string message = webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
    FrameInfo frame{true, URLRequest::requestWithURL(self->URL())};
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT: {
        // Each completion asks begin() first, so a delegate that calls it twice gets a log line
        // and the dialog keeps its first answer. Without a delegate the completion runs at once,
        // and the page does not hang.
        auto done = [answer] {
          if (answer->begin()) answer->finish(false, std::nullopt);
        };
        if (delegate)
          delegate->webViewRunJavaScriptAlertPanelWithMessage(*self, message, frame, done);
        else
          done();
        break;
      }
      case WEBKIT_SCRIPT_DIALOG_CONFIRM: {
        auto done = [answer](bool ok) {
          if (answer->begin()) answer->finish(ok, std::nullopt);
        };
        if (delegate)
          delegate->webViewRunJavaScriptConfirmPanelWithMessage(*self, message, frame, done);
        else
          done(false);
        break;
      }
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        const char* def = webkit_script_dialog_prompt_get_default_text(dialog);
        // Keeps a missing default apart from an empty one.
        std::optional<std::string> defaultText;
        if (def) defaultText = def;
        auto done = [answer](std::optional<std::string> text) {
          // No text means Cancel, and the page receives null; an empty text is a real answer and
          // arrives as "".
          if (answer->begin()) answer->finish(text.has_value(), text);
        };
        if (delegate)
          delegate->webViewRunJavaScriptTextInputPanelWithPrompt(*self, message, defaultText, frame, done);
        else
          done(std::nullopt);
        break;
      }
      default:  // leaving a page is never held up
        if (answer->begin()) answer->finish(true, std::nullopt);
        break;
    }
    // Still unanswered: whoever holds the completion answers later; if
    // nobody holds it, it is answered now as Cancel.
    if (!answer->answered && answer.use_count() > 1) answer->goAsync();
    return TRUE;
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* a, WebView* self) {
    auto keep = self->shared_from_this();
    auto delegate = self->uiDelegate();
    if (!delegate) return nullptr;
    // A copy, so what the delegate changes for the new window leaves this view's configuration
    // alone. It shares the process pool, preferences and content controller through their
    // pointers.
    WebViewConfiguration configuration = self->configuration_;
    configuration.relatedView_ = self;
    WindowFeatures features;
    WebKitWindowProperties* props = webkit_web_view_get_window_properties(self->view_);
    if (props) {
      GdkRectangle g{};
      webkit_window_properties_get_geometry(props, &g);
      // A size of 0 means the page asked for none, so the field stays unset instead of asking for
      // an empty window.
      if (g.width > 0) features.width = g.width;
      if (g.height > 0) features.height = g.height;
      features.menuBarVisibility = webkit_window_properties_get_menubar_visible(props);
      features.statusBarVisibility = webkit_window_properties_get_statusbar_visible(props);
      features.toolbarsVisibility = webkit_window_properties_get_toolbar_visible(props);
      features.allowsResizing = webkit_window_properties_get_resizable(props);
    }
    auto created = delegate->webViewCreateWebViewWithConfiguration(*self, configuration, actionFrom(a, true), features);
    if (!created) return nullptr;
    // setUp copies relatedView_ into createdFor_, so equality shows that the new view was made
    // with the configuration passed above. A view made otherwise is not related to this one and is
    // refused.
    if (created->createdFor_ != self) {
      logLine("WebView: the web view for a new window must be made with the configuration WebKit supplied");
      return nullptr;
    }
    return GTK_WIDGET(g_object_ref(created->view_));  // WebKit takes a reference
  }

  static void close(WebKitWebView*, WebView* self) {
    auto keep = self->shared_from_this();
    if (auto delegate = self->uiDelegate()) delegate->webViewDidClose(*self);
  }
};

bool WebView::handlesURLScheme(const std::string& scheme) {
  static const char* const kSchemes[] = {"about", "blob", "data", "file", "ftp", "http", "https", "javascript", "ws", "wss"};
  // Scheme names ignore case, so "HTTPS" matches "https". The list holds lower case throughout,
  // and an addition must too.
  const std::string s = asciiLowercase(scheme);
  return std::any_of(std::begin(kSchemes), std::end(kSchemes), [&](const char* k) { return s == k; });
}

WebView::WebView(uikit::Rect frame, WebViewConfiguration configuration)
    : uikit::View(frame), configuration_(std::move(configuration)) {}

// Two steps are needed: the signal handlers that setUp connects call shared_from_this, which works
// only once a shared_ptr owns the view. A null result means there is no display or the set-up
// failed.
std::shared_ptr<WebView> WebView::create(uikit::Rect frame, WebViewConfiguration configuration) {
  if (!uikit::ensureGtk()) {
    logLine("WebView: cannot make a web view without a display");
    return nullptr;
  }
  std::shared_ptr<WebView> view(new WebView(frame, std::move(configuration)));
  if (!view->setUp()) return nullptr;
  return view;
}

bool WebView::setUp() {
  auto& c = configuration_;
  // Gaps in the configuration are filled first, so the code below and the destructor can use these
  // four without a test. The filled values stay in configuration_ and pass to windows opened from
  // this view.
  if (!c.processPool) c.processPool = ProcessPool::defaultPool();
  if (!c.preferences) c.preferences = std::make_shared<Preferences>();
  if (!c.userContentController) c.userContentController = UserContentController::create();
  if (!c.websiteDataStore) c.websiteDataStore = WebsiteDataStore::defaultDataStore();
  // Registered before the view exists, so that its first load can already use them. The pool
  // ignores a scheme it knows.
  for (const auto& [scheme, handler] : c.schemeHandlers_) c.processPool->registerScheme(scheme);

  WebKitSettings* settings = webkit_settings_new();
  // Before the view is built, so the preferences hold from its first page. Preferences keeps the
  // bare pointer, which the destructor takes back through detach.
  c.preferences->attach(settings);
  // WebKit has one switch for all media: a mask with just the audio bit, 1, requires a gesture for
  // video as well.
  webkit_settings_set_media_playback_requires_user_gesture(settings,
                                                          c.mediaTypesRequiringUserActionForPlayback != 0);
  webkit_settings_set_media_playback_allows_inline(settings, c.allowsInlineMediaPlayback);
  if (!c.applicationNameForUserAgent.empty())
    webkit_settings_set_user_agent_with_application_details(settings, c.applicationNameForUserAgent.c_str(), nullptr);

  GObject* object;
  // A window opened by a page is made related to its opener, which ties it to the opener's web
  // process and context. Other views take theirs from the pool and the data store.
  if (c.relatedView_) {
    object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", c.relatedView_->view_, "settings", settings,
                                   nullptr));
  } else {
    object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", c.processPool->context(),
                                   "user-content-manager", c.userContentController->manager(), "settings", settings,
                                   "is-ephemeral", !c.websiteDataStore->isPersistent(), nullptr));
  }
  // The view now holds the settings, which keeps the pointer given to Preferences valid as long as
  // the view lives.
  g_object_unref(settings);
  createdFor_ = c.relatedView_;
  // The pointer is not counted. Left in place it could outlive the opener and reach later copies
  // of this configuration.
  c.relatedView_ = nullptr;  // only meaningful while the window is being made
  // A new widget has a floating reference; sinking it makes this object an owner, which the
  // destructor's unref matches.
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(object));
  g_object_set_data(G_OBJECT(view_), kObjectKey, this);
  c.userContentController->attach(this);

  // All handlers are connected with this as their data, which lets the destructor remove them in
  // one call.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(Signals::tlsFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::processTerminated), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(Signals::scriptDialog), this);
  g_signal_connect(view_, "create", G_CALLBACK(Signals::create), this);
  g_signal_connect(view_, "close", G_CALLBACK(Signals::close), this);

  // The page sits in a scroll view whose first subview is the content.
  scrollView_ = std::make_shared<uikit::ScrollView>(bounds());
  scrollView_->setAutoresizingMask(uikit::ViewAutoresizingFlexibleWidth | uikit::ViewAutoresizingFlexibleHeight);
  auto content = std::make_shared<uikit::View>(bounds());
  // Both views start with the bounds of this one and follow its size through their flexible masks.
  content->setAutoresizingMask(uikit::ViewAutoresizingFlexibleWidth | uikit::ViewAutoresizingFlexibleHeight);
  scrollView_->addSubview(content);
  addSubview(scrollView_);
  return true;
}

// Undoes setUp while the members are still intact. The timer goes first because its callback holds
// a raw pointer to this view. Scheme tasks are stopped while configuration_ can still find their
// handlers.
WebView::~WebView() {
  cancelTimeout();
  stopSchemeTasks();
  if (configuration_.userContentController) configuration_.userContentController->detach(this);
  // The settings are reached through the view, so this must come before the view is released.
  if (view_ && configuration_.preferences) configuration_.preferences->detach(webkit_web_view_get_settings(view_));
  if (view_) {
    // Disconnected before the load is stopped: a handler run now would call shared_from_this on an
    // object without owners, which throws.
    g_signal_handlers_disconnect_by_data(view_, this);
    // The widget may have other owners and live on; a request from it then finds no WebView
    // instead of a dangling pointer.
    g_object_set_data(G_OBJECT(view_), kObjectKey, nullptr);
    webkit_web_view_stop_loading(view_);
    g_object_unref(view_);
  }
}

// Null for a null widget, for one not made by this class and for one whose WebView is gone.
WebView* WebView::fromWebKitWebView(WebKitWebView* view) {
  if (!view) return nullptr;
  return static_cast<WebView*>(g_object_get_data(G_OBJECT(view), kObjectKey));
}

GtkWidget* WebView::makeWidget() { return GTK_WIDGET(view_); }

// Must run before the WebKit call that starts the load, so that the started signal finds the
// reserved number. It also ends the timer of the previous load, which would otherwise stop the new
// one.
Navigation WebView::beginNavigation() {
  cancelTimeout();
  timedOut_ = false;
  pendingAPILoad_ = Navigation{nextNavigation_++};
  return pendingAPILoad_;
}

void WebView::startTimeout(double seconds) {
  cancelTimeout();
  // Written this way round so that NaN, like 0 and negative values, means no timeout.
  if (!(seconds > 0)) return;
  // 60 seconds become 60000 ms. The cap of 4.0e9 ms, about 46 days, fits in a 32-bit guint; a
  // larger double would make the cast undefined.
  auto ms = static_cast<guint>(std::min(seconds * 1000.0, 4.0e9));
  timeoutSource_ = g_timeout_add(ms, +[](gpointer data) -> gboolean {
    auto* self = static_cast<WebView*>(data);
    // GLib removes the source when this returns, so the number must be forgotten now or
    // cancelTimeout would try to remove it again.
    self->timeoutSource_ = 0;
    if (!webkit_web_view_is_loading(self->view_)) return G_SOURCE_REMOVE;  // e.g. a cancelled navigation
    // Set before the stop, since loadFailed reads it to report a timeout in place of a cancel.
    self->timedOut_ = true;
    webkit_web_view_stop_loading(self->view_);
    self->stopSchemeTasks();
    return G_SOURCE_REMOVE;
  }, this);
}

void WebView::cancelTimeout() {
  if (timeoutSource_) g_source_remove(timeoutSource_);
  timeoutSource_ = 0;
}

// Reports a load that was refused before it reached WebKit. Going through the main loop lets the
// caller return first, as with a real failure, and the weak pointer lets the view disappear in
// between.
void WebView::failLater(Navigation navigation, Error error) {
  std::weak_ptr<uikit::View> weak = weak_from_this();
  dispatch::main().async([weak, navigation, error] {
    auto v = std::static_pointer_cast<WebView>(weak.lock());
    if (!v) return;
    if (auto delegate = v->navigationDelegate()) delegate->webViewDidFailProvisionalNavigation(*v, navigation, error);
  });
}

Navigation WebView::loadRequest(const URLRequest& request) {
  // WebKit takes the URL as a C string, so bad UTF-8 or an embedded NUL is caught here along with
  // an unparsable URL.
  if (request.URL.empty() || !isValidUtf8(request.URL) ||
      !g_uri_is_valid(request.URL.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr)) {
    // The failure gets a number of its own, while the caller gets 0, since no load was started.
    // pendingAPILoad_ and a running load are left as they were.
    Navigation n{nextNavigation_++};
    logf("WebView: cannot load the malformed URL '%s'", request.URL.c_str());
    failLater(n, Error{NSURLErrorDomain, URLErrorBadURL, "bad URL", request.URL});
    return Navigation{};
  }
  Navigation n = beginNavigation();
  WebKitURIRequest* r = webkit_uri_request_new(request.URL.c_str());
  // Replacing rather than appending leaves one value per name, the one from the request.
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(r))
    for (const auto& [name, value] : request.allHTTPHeaderFields)
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_web_view_load_request(view_, r);
  g_object_unref(r);
  // Comes after beginNavigation, which would cancel it. loadChanged or loadFailed ends the timer
  // in the usual course.
  startTimeout(request.timeoutInterval);
  return n;
}

Navigation WebView::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) {
  Navigation n = beginNavigation();
  // An empty base URL counts as none. No timer is started, since the text is already here.
  webkit_web_view_load_html(view_, html.c_str(), baseURL && !baseURL->empty() ? baseURL->c_str() : nullptr);
  return n;
}

Navigation WebView::loadFileURL(const std::string& fileURL, const std::string& /*readAccessURL*/) {
  // The prefix is compared exactly, in lower case. What passes still goes through the URL check of
  // loadRequest.
  if (fileURL.rfind("file:", 0) != 0) {
    Navigation n{nextNavigation_++};
    failLater(n, Error{NSURLErrorDomain, URLErrorUnsupportedURL, "not a file URL", fileURL});
    return Navigation{};
  }
  return loadRequest(URLRequest::requestWithURL(fileURL));
}

Navigation WebView::reload() {
  Navigation n = beginNavigation();
  webkit_web_view_reload(view_);
  return n;
}

void WebView::stopLoading() {
  cancelTimeout();
  // The cancel is reported through loadFailed. Tasks are stopped separately because their handlers
  // must be told as well.
  webkit_web_view_stop_loading(view_);
  stopSchemeTasks();
}

Navigation WebView::goBack() {
  // Tested before a number is reserved; otherwise it would stay pending with no load to claim it
  // and be given to the next load the page starts.
  if (!canGoBack()) return Navigation{};
  Navigation n = beginNavigation();
  webkit_web_view_go_back(view_);
  return n;
}

Navigation WebView::goForward() {
  if (!canGoForward()) return Navigation{};
  Navigation n = beginNavigation();
  webkit_web_view_go_forward(view_);
  return n;
}

bool WebView::canGoBack() const { return webkit_web_view_can_go_back(view_); }
bool WebView::canGoForward() const { return webkit_web_view_can_go_forward(view_); }

std::string WebView::URL() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

std::optional<std::string> WebView::title() const {
  const char* t = webkit_web_view_get_title(view_);
  // No title and an empty title are different answers, unlike in URL(), where a missing address
  // becomes "".
  if (!t) return std::nullopt;
  return std::string(t);
}

void WebView::evaluateJavaScript(const std::string& script, EvaluateCompletion completion) {
  evaluateJavaScriptInWorld(script, "", std::move(completion));
}

// Runs a script in the named world, or in the page's own when the name is empty. The completion is
// called later, from the main loop, even when the script is refused here, so callers can rely on
// it not running inside this call.
void WebView::evaluateJavaScriptInWorld(const std::string& script, const std::string& worldName,
                                        EvaluateCompletion completion) {
  const char* world = worldName.empty() ? nullptr : worldName.c_str();
  if (!isValidUtf8(script)) {
    if (completion)
      dispatch::main().async([completion] {
        completion(Value(), Error{WKErrorDomain, WKErrorJavaScriptExceptionOccurred, "script is not valid UTF-8", {}});
      });
    return;
  }
  if (!completion) {  // nobody waits for the result: skip reading it back
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), world, nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  // The completion moves to the heap because WebKit's C callback can carry one pointer; the
  // callback takes it back into a unique_ptr, which frees it on each path.
  auto* box = new EvaluateCompletion(std::move(completion));
  webkit_web_view_evaluate_javascript(
      view_, script.data(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<EvaluateCompletion> done(static_cast<EvaluateCompletion*>(data));
        GError* gerror = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &gerror);
        Value out;
        std::optional<Error> error;
        if (!value) {
          std::string message = gerror && gerror->message ? gerror->message : "JavaScript evaluation failed";
          // An exception in the script gives 4, a result that cannot be returned gives 5, and an
          // error outside the JavaScript domain, such as a lost page, gives 3.
          std::int64_t code = WKErrorJavaScriptExceptionOccurred;
          if (gerror && gerror->domain == WEBKIT_JAVASCRIPT_ERROR &&
              gerror->code == WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT)
            code = WKErrorJavaScriptResultTypeIsUnsupported;
          else if (gerror && gerror->domain != WEBKIT_JAVASCRIPT_ERROR)
            code = WKErrorWebViewInvalidated;
          error = Error{WKErrorDomain, code, message, {}};
        } else {
          // The script can succeed and its result still have no counterpart in Value; the
          // conversion's own error is then passed on and out stays empty.
          Result<Value> converted = detail::valueFromJSC(value);
          if (converted)
            out = std::move(converted.value());
          else
            error = converted.error();
          g_object_unref(value);
        }
        if (gerror) g_error_free(gerror);
        if (*done) (*done)(std::move(out), std::move(error));
      },
      box);
}

void WebView::setCustomUserAgent(std::optional<std::string> userAgent) {
  customUserAgent_ = std::move(userAgent);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // The custom text wins over the application name, and that over WebKit's default. An empty
  // custom text counts as none, so clearing it brings back what setUp had chosen.
  if (customUserAgent_ && !customUserAgent_->empty()) {
    webkit_settings_set_user_agent(settings, customUserAgent_->c_str());
  } else if (!configuration_.applicationNameForUserAgent.empty()) {
    webkit_settings_set_user_agent_with_application_details(
        settings, configuration_.applicationNameForUserAgent.c_str(), nullptr);
  } else {
    webkit_settings_set_user_agent(settings, nullptr);
  }
}

void WebView::setAllowsBackForwardNavigationGestures(bool on) {
  backForwardGestures_ = on;
  webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view_), on);
}

void WebView::setInspectable(bool on) {
  inspectable_ = on;
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), on);
}

void WebView::showInspector() { webkit_web_inspector_show(webkit_web_view_get_inspector(view_)); }

// The end of the process comes back through processTerminated, which tells the delegate just as
// after a crash.
void WebView::terminateWebContentProcess() { webkit_web_view_terminate_web_process(view_); }

// Called by the pool's scheme callback. It describes the request, wraps it in a task and gives
// that to the handler configured for the scheme in this view. A scheme the pool knows from another
// view may have no handler here, and then the request fails at once.
void WebView::startSchemeTask(WebKitURISchemeRequest* request) {
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  auto handler = configuration_.urlSchemeHandlerForURLScheme(scheme ? scheme : "");
  if (!handler) {
    GError* error = g_error_new_literal(g_quark_from_static_string(NSURLErrorDomain), URLErrorUnsupportedURL,
                                        "unsupported URL");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  URLRequest description;
  description.URL = webkit_uri_scheme_request_get_uri(request);
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) description.HTTPMethod = method;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) description.allHTTPHeaderFields[name] = value;
  }
  // The request does not name its document, so the address the view shows now is used.
  description.mainDocumentURL = URL();
  std::shared_ptr<URLSchemeTask> task(new URLSchemeTask(request, std::move(description)));
  // Tasks that were answered or dropped are cleared out here, so the list does not grow with each
  // request.
  schemeTasks_.erase(std::remove_if(schemeTasks_.begin(), schemeTasks_.end(),
                                    [](const auto& w) {
                                      auto t = w.lock();
                                      return !t || t->isFinished();
                                    }),
                     schemeTasks_.end());
  // The list holds weak pointers so that the handler decides how long a task lives; a strong one
  // would keep a dropped task from failing its request.
  schemeTasks_.push_back(task);
  auto keep = shared_from_this();
  handler->webViewStartURLSchemeTask(*this, task);
}

void WebView::stopSchemeTasks() {
  // The handlers called below may start or stop loads, which changes schemeTasks_; the loop
  // therefore runs over a list of its own.
  auto tasks = std::move(schemeTasks_);
  schemeTasks_.clear();
  for (auto& weak : tasks) {
    auto task = weak.lock();
    if (!task || task->isFinished()) continue;
    // Both flags are set before anything else is called: an answer the handler still gives is
    // refused, and the task's destructor does not finish the request a second time.
    task->stopped_ = true;
    task->ended_ = true;
    GError* error = g_error_new_literal(g_quark_from_static_string(NSURLErrorDomain), URLErrorCancelled, "cancelled");
    webkit_uri_scheme_request_finish_error(task->native_, error);
    g_error_free(error);
    std::string scheme = task->request().URL.substr(0, task->request().URL.find(':'));
    if (auto handler = configuration_.urlSchemeHandlerForURLScheme(scheme))
      handler->webViewStopURLSchemeTask(*this, task);
  }
}

}  // namespace platform::webkit
