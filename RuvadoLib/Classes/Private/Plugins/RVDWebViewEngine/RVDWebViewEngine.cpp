/*
 * Makes the web view from the settings, loads pages into it and answers its callbacks.
 * Initialization first settles how local files are served, by file URL or through a custom scheme,
 * and then builds the configuration, the web view and its delegates. From then on load requests
 * are rewritten to suit that choice, navigations are put to the plugins, and script messages go to
 * the command queue or the log. The URLs and the navigation remembered at load time let the later
 * policy and failure callbacks recognise the engine's own loads.
 */
#include "RuvadoLib/Classes/Private/Plugins/RVDWebViewEngine/RVDWebViewEngine.h"

#include <filesystem>

#include "RuvadoLib/Classes/Private/Plugins/RVDWebViewEngine/RVDWebViewUIDelegate.h"
#include "RuvadoLib/Classes/Private/RVDJSON_private.h"
#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "RuvadoLib/Classes/Public/RVDCommandQueue.h"
#include "RuvadoLib/Classes/Public/RVDInvokedUrlCommand.h"
#include "RuvadoLib/Classes/Public/RVDPluginHooks.h"
#include "RuvadoLib/Classes/Public/RVDText.h"
#include "RuvadoLib/Classes/Public/RVDURLSchemeHandler.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "RuvadoLib/Classes/Public/RuvadoPreferences.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Url.h"
#include "platform/uikit/Application.h"

namespace webkit = platform::webkit;
using platform::Value;

namespace {

// Copies each console message, uncaught error and unhandled rejection of a
// page to the native side, as [kind, text]; the console still prints.
constexpr const char* kConsoleScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.ruvado_console;
  if (!handler || window.__ruvadoConsoleCopied) return;
  window.__ruvadoConsoleCopied = true;
  function text(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return String(value);
    try { var json = JSON.stringify(value); return json === undefined ? String(value) : json; }
    catch (e) { return String(value); }
  }
  function post(kind, message) { try { handler.postMessage([kind, message]); } catch (e) {} }
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (kind) {
    var original = console[kind];
    console[kind] = function () {
      post(kind, Array.prototype.map.call(arguments, text).join(' '));
      if (typeof original === 'function') return original.apply(console, arguments);
    };
  });
  window.addEventListener('error', function (event) {
    post('error-event', text(event.message || event.error) + ' at ' + (event.filename || '?') + ':' +
         (event.lineno || 0) + ':' + (event.colno || 0));
  });
  window.addEventListener('unhandledrejection', function (event) {
    post('error-event', 'unhandled rejection: ' + text(event.reason));
  });
})();)JS";

// Text that does not parse as a URL counts as not being a file URL.
bool isFileURLText(const std::string& url) {
  auto parsed = platform::URL::parse(url);
  return parsed && parsed->isFileURL();
}

// The URL without its query and fragment, for comparing pages.
std::string withoutQuery(const std::string& url) {
  const std::size_t cut = url.find_first_of("?#");
  return cut == std::string::npos ? url : url.substr(0, cut);
}

}  // namespace

// --- Engine -----------------------------------------------------------------

RVDWebViewEngine::RVDWebViewEngine() = default;

RVDWebViewEngine::~RVDWebViewEngine() {
  // engineWebView hands out shared ownership, so the web view can outlive the engine; its
  // delegates are cleared so that it does not call back into an engine that is gone.
  if (webView_) {
    webView_->setNavigationDelegate({});
    webView_->setUIDelegate({});
  }
}

std::shared_ptr<RVDWebViewEngine> RVDWebViewEngine::self() {
  // The engine must already be owned by a shared_ptr when this is called, so it is of no use in
  // the constructor.
  return std::static_pointer_cast<RVDWebViewEngine>(shared_from_this());
}

bool RVDWebViewEngine::initWithFrame(platform::uikit::Rect frame,
                                     std::shared_ptr<webkit::WebViewConfiguration> configuration) {
  // The web view itself is made in pluginInitialize, once the preferences
  // are known; until then the engine has none.
  frame_ = frame;
  // Kept as the base that createConfigurationFromSettings copies; when it is null, that method
  // starts from the shared pool configuration.
  configuration_ = std::move(configuration);
  return true;
}

std::shared_ptr<platform::uikit::View> RVDWebViewEngine::engineWebView() const { return webView_; }

const RVDActionTable& RVDWebViewEngine::actionTable() const {
  static const RVDActionTable table = rvdActionTable<RVDWebViewEngine>(
      {{"allowsBackForwardNavigationGestures", &RVDWebViewEngine::allowsBackForwardNavigationGestures}});
  return table;
}

void RVDWebViewEngine::allowsBackForwardNavigationGestures(const RVDInvokedUrlCommand& command) {
  bool on = false;
  // Without a usable value the gestures are turned off, not left as they were.
  if (auto value = command.argumentAtIndex(0, std::nullopt, RVDArgumentClass::Number)) on = value->boolValue();
  if (webView_) webView_->setAllowsBackForwardNavigationGestures(on);
}

// Works on a copy of the base configuration and lays the settings over it; with null settings the
// base comes back unchanged. The result has to be complete before the web view is created, because
// a web view takes its own copy of the configuration at that point.
webkit::WebViewConfiguration RVDWebViewEngine::createConfigurationFromSettings(const platform::Dictionary* settings) {
  webkit::WebViewConfiguration configuration;
  if (configuration_) {
    configuration = *configuration_;
  } else {
    configuration = sharedPoolConfiguration();
  }
  if (!settings) return configuration;

  configuration.allowsInlineMediaPlayback = ruvadoBoolSettingForKey(*settings, "AllowInlineMediaPlayback", false);

  const Value* media = ruvadoSettingForKey(*settings, "MediaTypesRequiringUserActionForPlayback");
  const std::string mediaText = media ? media->stringValue() : std::string();
  // An absent setting ends in the last branch together with unknown words, so all media types then
  // wait for a user action.
  if (media && mediaText == "none") {
    configuration.mediaTypesRequiringUserActionForPlayback = webkit::AudiovisualMediaTypeNone;
  } else if (media && mediaText == "audio") {
    configuration.mediaTypesRequiringUserActionForPlayback = webkit::AudiovisualMediaTypeAudio;
  } else if (media && mediaText == "video") {
    configuration.mediaTypesRequiringUserActionForPlayback = webkit::AudiovisualMediaTypeVideo;
  } else if (media && mediaText == "all") {
    configuration.mediaTypesRequiringUserActionForPlayback = webkit::AudiovisualMediaTypeAll;
  } else {
    platform::logLine(
        "Invalid \"MediaTypesRequiringUserActionForPlayback\" was detected. Fallback to default value of \"all\" "
        "types.");
    configuration.mediaTypesRequiringUserActionForPlayback = webkit::AudiovisualMediaTypeAll;
  }

  configuration.suppressesIncrementalRendering =
      ruvadoBoolSettingForKey(*settings, "SuppressesIncrementalRendering", false);
  bool airPlay = ruvadoBoolSettingForKey(*settings, "MediaPlaybackAllowsAirPlay", true);
  // The newer-style key wins when both are present: MediaPlaybackAllowsAirPlay true with
  // AllowsAirPlayForMediaPlayback false gives false.
  if (ruvadoSettingForKey(*settings, "AllowsAirPlayForMediaPlayback")) {
    airPlay = ruvadoBoolSettingForKey(*settings, "AllowsAirPlayForMediaPlayback", true);
  }
  configuration.allowsAirPlayForMediaPlayback = airPlay;

  const Value* overrideAgent = ruvadoSettingForKey(*settings, "OverrideUserAgent");
  const Value* appendAgent = ruvadoSettingForKey(*settings, "AppendUserAgent");
  std::string applicationName = configuration.applicationNameForUserAgent;
  // An override makes the appended text pointless, so the text is added only without one;
  // pluginInitialize puts the override on the web view itself. The name "App" with the appended
  // text "Extra" becomes "App Extra".
  if (!overrideAgent && appendAgent) {
    applicationName = platform::format("%s %s", applicationName.c_str(), appendAgent->stringValue().c_str());
  }
  configuration.applicationNameForUserAgent = applicationName;

  if (const Value* mode = ruvadoSettingForKey(*settings, "PreferredContentMode")) {
    const std::string text = mode->stringValue();
    // Other words leave the content mode of the base configuration in place.
    if (text == "mobile") configuration.defaultWebpagePreferences.preferredContentMode = webkit::ContentMode::Mobile;
    if (text == "desktop") configuration.defaultWebpagePreferences.preferredContentMode = webkit::ContentMode::Desktop;
  }
  configuration.limitsNavigationsToAppBoundDomains =
      ruvadoBoolSettingForKey(*settings, "LimitsNavigationsToAppBoundDomains", false);
  return configuration;
}

// Applies the settings that can still change on a living web view. It runs at initialization and
// again from updateWithInfo. A key missing from the dictionary is set to its default and not left
// alone: a dictionary that holds only MinimumFontSize also turns the back and forward gestures off
// and link previews on. Overscroll differs, since it is only ever switched off here.
void RVDWebViewEngine::updateSettings(const platform::Dictionary& settings) {
  if (!webView_) return;
  if (auto preferences = webView_->configuration().preferences) {
    preferences->setMinimumFontSize(ruvadoFloatSettingForKey(settings, "MinimumFontSize", 0.0));
  }
  if (ruvadoBoolSettingForKey(settings, "DisallowOverscroll", false)) {
    auto& scroll = webView_->scrollView();
    scroll.setBounces(false);
    scroll.setAlwaysBounceVertical(false);
    scroll.setAlwaysBounceHorizontal(false);
  }
  const Value* speed = ruvadoSettingForKey(settings, "WKWebViewDecelerationSpeed");
  webView_->scrollView().setDecelerationRate(speed && speed->stringValue() == "fast"
                                                 ? platform::uikit::ScrollView::DecelerationRateFast
                                                 : platform::uikit::ScrollView::DecelerationRateNormal);
  webView_->setAllowsBackForwardNavigationGestures(
      ruvadoBoolSettingForKey(settings, "AllowBackForwardNavigationGestures", false));
  webView_->setAllowsLinkPreview(ruvadoBoolSettingForKey(settings, "Allow3DTouchLinkPreview", true));
}

void RVDWebViewEngine::chooseServingMode() {
  auto delegate = commandDelegate();
  const platform::Dictionary settings = delegate ? delegate->settings() : platform::Dictionary{};
  const Value* scheme = ruvadoSettingForKey(settings, "scheme");
  isFileScheme_ = !scheme || scheme->stringValue() == "file";
  if (isFileScheme_) {
    assetsURL_.reset();
    return;
  }
  std::string chosen = scheme->stringValue();
  // A scheme the web view serves itself cannot have a handler of ours.
  if (webkit::WebView::handlesURLScheme(chosen)) chosen = "app";
  // The view controller is told the final scheme, after any replacement, because pluginInitialize
  // and the navigation filter read it from there.
  if (auto vc = std::dynamic_pointer_cast<RVDViewController>(viewController())) vc->setAppScheme(chosen);
  const Value* hostname = ruvadoSettingForKey(settings, "hostname");
  const std::string host = hostname ? hostname->stringValue() : "localhost";
  assetsURL_ = platform::format("%s://%s", chosen.c_str(), host.c_str());
}

void RVDWebViewEngine::pluginInitialize() {
  // Has to come first: the scripts, the scheme handler and later loads depend on the mode chosen
  // here.
  chooseServingMode();
  auto delegate = commandDelegate();
  const platform::Dictionary settings = delegate ? delegate->settings() : platform::Dictionary{};
  auto vc = std::dynamic_pointer_cast<RVDViewController>(viewController());

  uiDelegate_ = std::make_shared<RVDWebViewUIDelegate>(RVDWebViewPanels::applicationDisplayName());
  uiDelegate_->setAllowNewWindows(ruvadoBoolSettingForKey(settings, "AllowNewWindows", false));

  auto me = self();
  auto userContentController = webkit::UserContentController::create();
  addWeakScriptMessageHandler(*userContentController, "ruvado");
  const RVDWebViewDeveloperOptions developer = developerOptions();
  // Handler and script are added as a pair, because the script returns at once when it finds no
  // handler under its name.
  if (developer.logPageConsole) {
    addWeakScriptMessageHandler(*userContentController, kConsoleHandlerName);
    userContentController->addUserScript(
        webkit::UserScript{kConsoleScript, webkit::UserScript::InjectionTime::AtDocumentStart, true});
  }
  // Injected at document start, so the value is there before the page's own scripts run. File
  // serving has no assets URL and sets nothing.
  if (assetsURL_) {
    userContentController->addUserScript(webkit::UserScript{
        platform::format("window.RVD_ASSETS_URL = '%s';", assetsURL_->c_str()),
        webkit::UserScript::InjectionTime::AtDocumentStart, true});
  }

  webkit::WebViewConfiguration configuration = createConfigurationFromSettings(&settings);
  configuration.userContentController = userContentController;
  // The scheme handler must be on the configuration before the web view is created; WebKit does
  // not take new ones afterwards.
  if (!isFileScheme_ && vc && vc->appScheme()) {
    schemeHandler_ = std::make_shared<RVDURLSchemeHandler>(vc);
    configuration.setURLSchemeHandler(schemeHandler_, *vc->appScheme());
  }

  webView_ = webkit::WebView::create(frame_, std::move(configuration));
  // webView_ stays null after a failure, and the loading and script methods test for that before
  // they use it.
  if (!webView_) {
    platform::logLine("RVDWebViewEngine: no web view could be made; the page cannot be shown");
    return;
  }
  webView_->setUIDelegate(uiDelegate_);
  // The developer option wins: with inspect on, the web view is inspectable even if
  // InspectableWebview is false.
  webView_->setInspectable(developer.inspect || ruvadoBoolSettingForKey(settings, "InspectableWebview", true));
  if (developer.inspect) webView_->showInspector();
  if (const Value* agent = ruvadoSettingForKey(settings, "OverrideUserAgent")) {
    webView_->setCustomUserAgent(agent->stringValue());
  }
  // Set before any load is started, so that the first navigation already passes through
  // policyForNavigationAction.
  webView_->setNavigationDelegate(std::static_pointer_cast<webkit::NavigationDelegate>(me));
  updateSettings(settings);

  platform::logf("%s", "RVDWebViewEngine will reload WKWebView if required on resume");
  // The observer holds the engine weakly; a strong capture would keep the engine alive for as long
  // as the observer is registered.
  std::weak_ptr<RVDWebViewEngine> weak = me;
  engineObservers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
      platform::uikit::UIApplicationWillEnterForegroundNotification, nullptr,
      [weak](const platform::Notification&) {
        if (auto engine = weak.lock()) engine->onAppWillEnterForeground();
      }));
  platform::logLine("Using WKWebView");
}

// --- Loading ----------------------------------------------------------------

bool RVDWebViewEngine::canLoadRequest(const webkit::URLRequest&) const {
  // File URLs load with read access to their folder; every web view here
  // can do that.
  return true;
}

std::optional<std::string> RVDWebViewEngine::schemeURLForFileURL(const std::string& fileURL) const {
  auto url = platform::URL::parse(fileURL);
  if (!url || !url->isFileURL() || !assetsURL_) return std::nullopt;
  auto vc = std::dynamic_pointer_cast<RVDViewController>(viewController());
  auto delegate = commandDelegate();

  // Normalized as text, without a look at the disk, so that "www/./a.html" and "www/a.html"
  // compare as equal.
  const std::filesystem::path requested = url->filePath().lexically_normal();
  std::string target;
  // The start page is always addressed by its name under the assets URL.
  std::optional<std::string> startPath;
  const std::string startPage = vc && vc->startPage() ? *vc->startPage() : "index.html";
  // Only the path of the start page is looked up, so a start page such as "index.html?x=1" still
  // matches its file, while the address built below keeps the query.
  if (auto start = platform::URL::parse(startPage); start && delegate) startPath = delegate->pathForResource(start->path());
  if (startPath && std::filesystem::path(*startPath).lexically_normal() == requested) {
    target = *assetsURL_ + "/" + startPage;
  } else {
    // Other files inside the web folder keep their place relative to it;
    // files elsewhere go through the handler's device-file prefix.
    const std::string folder = vc ? vc->wwwFolderName() : "www";
    const std::filesystem::path www = (platform::Bundle::main().root() / folder).lexically_normal();
    const std::filesystem::path relative = requested.lexically_relative(www);
    // A relative path that starts with ".." leads out of the web folder, and "." is the folder
    // itself; both take the device-file prefix, as does a path that has no relative form.
    const bool inside = !relative.empty() && *relative.begin() != ".." && relative != ".";
    const std::string path = inside ? "/" + relative.generic_string() : "/_app_file_" + requested.generic_string();
    // Encoding keeps a "?" or "#" in a file name from being read as the start of a query or
    // fragment.
    target = *assetsURL_ + platform::percentEncode(path, platform::CharacterSet::urlPathAllowed());
  }
  auto result = platform::URL::parse(target);
  if (!result) return std::nullopt;
  // The query has to be put back before the fragment: resolving a "?" reference drops the fragment
  // of its base, while resolving a "#" reference keeps the query.
  if (url->query()) {
    if (auto withQuery = result->resolve("?" + *url->query())) result = withQuery;
  }
  if (url->fragment()) {
    if (auto withFragment = result->resolve("#" + *url->fragment())) result = withFragment;
  }
  return result->absoluteString();
}

// Takes one of three ways. A file URL under file serving loads directly, a file URL under a custom
// scheme is rewritten first, and anything else loads as given, including a file URL that could not
// be rewritten. lastNavigationURL_ receives the address really loaded, which navigationDidFail
// compares with the error page.
webkit::Navigation RVDWebViewEngine::loadRequest(const webkit::URLRequest& request) {
  if (!webView_) return {};
  if (isFileURLText(request.URL)) {
    if (isFileScheme_) {
      auto url = platform::URL::parse(request.URL);
      auto folder = url->resolve(".");
      lastNavigationURL_ = request.URL;
      return webView_->loadFileURL(request.URL, folder ? folder->absoluteString() : request.URL);
    }
    if (auto rewritten = schemeURLForFileURL(request.URL)) {
      lastNavigationURL_ = *rewritten;
      return webView_->loadRequest(webkit::URLRequest::requestWithURL(*rewritten));
    }
  }
  lastNavigationURL_ = request.URL;
  return webView_->loadRequest(request);
}

webkit::Navigation RVDWebViewEngine::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) {
  if (!webView_) return {};
  // Remembered before the load starts, so that policyForNavigationAction can recognise it and let
  // it pass. Without a base URL the navigation shows up as "about:blank".
  pendingHTMLLoadURL_ = baseURL.value_or("about:blank");
  return webView_->loadHTMLString(html, baseURL);
}

std::optional<std::string> RVDWebViewEngine::URL() const {
  if (!webView_) return std::nullopt;
  std::string url = webView_->URL();
  // An empty text means there is no current page, which callers see as nullopt.
  if (url.empty()) return std::nullopt;
  return url;
}

void RVDWebViewEngine::evaluateJavaScript(std::string script, EvaluateCompletion completion) {
  if (!webView_) {
    if (completion) {
      // The failure is reported from a later turn of the main loop, so the completion does not run
      // inside the caller's own call.
      platform::dispatch::main().async([completion = std::move(completion)] {
        completion(Value(), platform::Error{webkit::WKErrorDomain, webkit::WKErrorWebViewInvalidated,
                                            "there is no web view", {}});
      });
    }
    return;
  }
  if (!completion) {
    webView_->evaluateJavaScript(script);
    return;
  }
  webView_->evaluateJavaScript(script, [completion = std::move(completion)](Value result,
                                                                            std::optional<platform::Error> error) {
    completion(std::move(result), std::move(error));
  });
}

// Each part of the info is optional, and an absent part leaves the present state as it is.
void RVDWebViewEngine::updateWithInfo(const RVDWebViewEngineInfo& info) {
  if (!webView_) return;
  if (info.scriptMessageHandlers) {
    auto controller = webView_->configuration().userContentController;
    for (const auto& [name, handler] : *info.scriptMessageHandlers) {
      if (handler && controller) controller->addScriptMessageHandler(handler, name);
    }
  }
  // A delegate given here takes the engine's place, so the web view then no longer calls the
  // engine's own navigation methods, the plugin check among them.
  if (info.navigationDelegate) webView_->setNavigationDelegate(info.navigationDelegate);
  if (info.uiDelegate) webView_->setUIDelegate(info.uiDelegate);
  if (info.webViewPreferences) {
    if (const platform::Dictionary* preferences = info.webViewPreferences->asDictionary()) updateSettings(*preferences);
  }
}

// --- Bridge messages --------------------------------------------------------

void RVDWebViewEngine::userContentControllerDidReceiveScriptMessage(webkit::UserContentController&,
                                                                    const webkit::ScriptMessage& message) {
  if (message.name == kConsoleHandlerName) {
    logPageConsoleMessage(message.body);
    return;
  }
  if (message.name != "ruvado") return;
  auto vc = viewController();
  auto queue = vc ? vc->commandQueue() : nullptr;
  // A call whose arguments hold a "__proto__" key comes as JSON text (a
  // posted object would have lost that key to its prototype).
  std::optional<platform::Value> parsed;
  // When the text does not parse, parsed stays empty and the text itself goes on as the body.
  if (const std::string* text = message.body.asString()) parsed = rvd_JSONObject(*text);
  const platform::Value& body = parsed ? *parsed : message.body;
  auto command = RVDInvokedUrlCommand::commandFromJson(body);
  // A body that makes no command is still answered through the queue, and then counts as not
  // executed and is logged below.
  if (!command && queue) queue->answerMalformedCommand(body);
  // The tests run from left to right, so the queue is used only when both it and the command
  // exist.
  const bool executed = command && queue && queue->execute(*command);
  if (!executed) {
    platform::logf("FAILED pluginJSON = %s", RVDCommandQueue::loggableCommandText(message.body).c_str());
  }
}

void RVDWebViewEngine::logPageConsoleMessage(const Value& body) {
  const platform::Array* parts = body.asArray();
  // The console script posts exactly two strings; a body of another shape is dropped without a
  // line.
  if (!parts || parts->size() != 2 || !(*parts)[0].isString() || !(*parts)[1].isString()) return;
  const std::string& kind = *(*parts)[0].asString();
  // The page writes what it likes: the line is cut like every page text.
  const std::string text = rvdLoggableText(*(*parts)[1].asString());
  if (kind == "error-event") {
    platform::logLine(platform::LogLevel::Error, "Page error: " + text);
    return;
  }
  platform::LogLevel level = platform::LogLevel::Info;
  if (kind == "error") level = platform::LogLevel::Error;
  if (kind == "warn") level = platform::LogLevel::Warning;
  if (kind == "debug") level = platform::LogLevel::Debug;
  // An unknown kind is written as "log" at Info level, so the page's own word does not get into
  // the prefix. The pair "warn" and "low" gives "Page console.warn: low" at Warning level.
  const std::string known = (kind == "log" || kind == "info" || kind == "warn" || kind == "error" || kind == "debug")
                                ? kind
                                : std::string("log");
  platform::logLine(level, "Page console." + known + ": " + text);
}

// --- Navigation -------------------------------------------------------------

bool RVDWebViewEngine::defaultResourcePolicyForURL(const std::string& url) { return isFileURLText(url); }

// Decides whether a navigation may go ahead. The engine's own HTML passes first; then the plugins
// that implement the hook are asked, and all of them must agree; if there is none, the default
// policy decides. An action without a target frame, such as one for a new window, is treated as a
// main-frame one.
webkit::NavigationActionPolicy RVDWebViewEngine::policyForNavigationAction(webkit::WebView&,
                                                                           const webkit::NavigationAction& action) {
  // HTML the engine shows itself (the missing-start-page text, the page
  // emptied at teardown) is no navigation of the page's and is not for
  // the plugins to refuse.
  const bool mainFrame = !action.targetFrame || action.targetFrame->mainFrame;
  if (mainFrame && pendingHTMLLoadURL_ && action.request.URL == *pendingHTMLLoadURL_) {
    // The pass is good for one navigation; a later one to the same URL goes through the plugins
    // again.
    pendingHTMLLoadURL_.reset();
    return webkit::NavigationActionPolicy::Allow;
  }
  bool anyAsked = false;
  bool allowed = false;
  if (auto vc = std::dynamic_pointer_cast<RVDViewController>(viewController())) {
    // A copy: a plugin may add plugins while it answers.
    const auto plugins = vc->pluginObjects();
    for (const auto& [className, plugin] : plugins) {
      auto* hook = dynamic_cast<RVDNavigationOverriding*>(plugin.get());
      if (!hook) continue;
      anyAsked = true;
      allowed = hook->shouldOverrideLoadWithRequest(action.request, action.navigationType);
      // One refusal is final, and the plugins after it are not asked.
      if (!allowed) break;
    }
  }
  if (!anyAsked) {
    // With no plugin to ask, only file URLs load. Other URLs are announced by the notification
    // that RVDHandleOpenURL listens for, and the load is cancelled.
    allowed = defaultResourcePolicyForURL(action.request.URL);
    if (!allowed) {
      platform::NotificationCenter::defaultCenter().postNotification(
          RVDPluginHandleOpenURLNotification, nullptr,
          Value(platform::Dictionary{{"url", Value(action.request.URL)}}));
    }
  }
  // Frames inside the page leave this alone, as navigationDidFail takes it for the address of the
  // page as a whole.
  if (allowed && mainFrame) lastNavigationURL_ = action.request.URL;
  return allowed ? webkit::NavigationActionPolicy::Allow : webkit::NavigationActionPolicy::Cancel;
}

void RVDWebViewEngine::navigationDidStart(webkit::WebView& webView, webkit::Navigation) {
  // Posted at the start of a load, with the web view as the sender, so that listeners can drop
  // what belonged to the page before.
  platform::NotificationCenter::defaultCenter().postNotification(
      RVDPluginResetNotification, static_cast<const platform::uikit::View*>(&webView));
}

void RVDWebViewEngine::navigationDidFinish(webkit::WebView& webView, webkit::Navigation) {
  // RVDHandleOpenURL waits for this one and then delivers a URL it has been holding.
  platform::NotificationCenter::defaultCenter().postNotification(
      RVDPageDidLoadNotification, static_cast<const platform::uikit::View*>(&webView));
}

// Logs the failure and, if the view controller names an error page, loads that page with the
// message in its query. Cancelled loads stop after the log line, and so does a failure of the
// error page itself.
void RVDWebViewEngine::navigationDidFail(webkit::WebView& webView, webkit::Navigation navigation,
                                         const platform::Error& error, const char*) {
  const std::string message = platform::format("Failed to load webpage with error: %s", error.description.c_str());
  platform::logLine(message);
  // A cancelled load (a new navigation replaced it, or a decision refused
  // it) is not a failure to show.
  if (error.domain == webkit::NSURLErrorDomain && error.code == webkit::URLErrorCancelled) return;
  auto vc = std::dynamic_pointer_cast<RVDViewController>(viewController());
  const auto errorURL = vc ? vc->errorURL() : std::nullopt;
  if (!errorURL) return;
  // The error page itself failing must not load itself again and again.
  // The navigation is recognised by its identity, since WebKit reports the
  // URL in its own normal form ("http://h" as "http://h/", upper-case
  // schemes and hosts lowered, dot segments removed), and by its URL when
  // the page went there by itself.
  if (navigation && navigation == errorPageNavigation_ && &webView == errorPageWebView_) return;
  if (withoutQuery(lastNavigationURL_) == withoutQuery(*errorURL)) return;
  auto base = platform::URL::parse(*errorURL);
  // Encoded so that spaces and a "#" in the message stay inside the query; a space becomes "%20".
  const std::string query =
      "?error=" + platform::percentEncode(message, platform::CharacterSet::urlFragmentAllowed());
  auto page = base ? base->resolve(query) : std::nullopt;
  if (!page) return;
  const std::string absolute = page->absoluteString();
  platform::logLine(absolute);
  // Stored before the load is started, so the comparison by URL already holds for whatever this
  // load reports.
  lastNavigationURL_ = absolute;
  errorPageWebView_ = &webView;
  // Kept together with the web view so that a failure is taken for the error page's own only when
  // both match.
  errorPageNavigation_ = webView.loadRequest(webkit::URLRequest::requestWithURL(absolute));
}

// The view stays blank once its content process has ended; a reload brings the page back in a new
// one.
void RVDWebViewEngine::webViewWebContentProcessDidTerminate(webkit::WebView& webView) { webView.reload(); }

// --- Reloading --------------------------------------------------------------

bool RVDWebViewEngine::shouldReloadWebView(const std::optional<std::string>& location,
                                           const std::optional<std::string>& title) {
  const bool reload = !title || (location && *location == "about:blank");
  platform::logf("%s", "RVDWebViewEngine shouldReloadWebView::");
  // The page chose its title and location: they are logged cut.
  platform::logf("RVDWebViewEngine shouldReloadWebView title: %s", title ? rvdLoggableText(*title).c_str() : "(null)");
  platform::logf("RVDWebViewEngine shouldReloadWebView location: %s",
                 location ? rvdLoggableText(*location).c_str() : "(null)");
  platform::logf("RVDWebViewEngine shouldReloadWebView reload: %u", reload ? 1u : 0u);
  return reload;
}

bool RVDWebViewEngine::shouldReloadWebView() {
  // Without a web view there is nothing to reload, so the answer is false and nothing is logged.
  if (!webView_) return false;
  return shouldReloadWebView(URL(), webView_->title());
}

// Called by the observer that pluginInitialize registers. A page that is still there is left
// alone, so it keeps its state when the application returns to the foreground.
void RVDWebViewEngine::onAppWillEnterForeground() {
  if (shouldReloadWebView()) {
    platform::logf("%s", "RVDWebViewEngine reloading!");
    if (webView_) webView_->reload();
  }
}
