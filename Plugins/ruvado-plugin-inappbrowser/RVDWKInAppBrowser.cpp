/*
 * Opens urls for the page in the main web view, in the system or in a browser of its own, which is
 * presented in a separate window. open() stores the callback id, and the navigation methods report
 * through it until browserExit() sends the last event and takes the browser down. A null
 * inAppBrowserViewController means that the browser is closed, and the commands check it first.
 * Injected code is answered under its own command's id, which waits in pendingInjections_. Work
 * put off to a later turn holds the plugin weakly and checks again that the browser is still
 * there.
 */
#include "Plugins/ruvado-plugin-inappbrowser/RVDWKInAppBrowser.h"

#include <algorithm>
#include <cctype>

#include "Plugins/ruvado-plugin-inappbrowser/RVDInAppBrowserNavigationController.h"
#include "Plugins/ruvado-plugin-inappbrowser/RVDWKInAppBrowserViewController.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineBase.h"
#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "RuvadoLib/Classes/Public/RVDViewControllerHost.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineLoading.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "platform/webkit/ErrorCodes.h"
#include "platform/webkit/HTTPCookieStore.h"
#include "platform/webkit/WebsiteDataStore.h"

namespace uikit = platform::uikit;
namespace webkit = platform::webkit;
using platform::Dictionary;
using platform::Value;

namespace {

// Weak, so that this static does not keep the plugin alive after its owner has let it go.
std::weak_ptr<RVDWKInAppBrowser>& instance() {
  static std::weak_ptr<RVDWKInAppBrowser> plugin;
  return plugin;
}


// "%@" of a wrapper takes the callback id; "%%@" becomes the "%@" that
// later takes the source.
std::string formatWrapper(const std::string& wrapper, const std::string& value) {
  std::string out;
  // With the value 7, "f(%%@, '%@')" becomes "f(%@, '7')". A value put in is not scanned again in
  // the same pass.
  for (std::size_t i = 0; i < wrapper.size(); ++i) {
    if (wrapper.compare(i, 3, "%%@") == 0) {
      out += "%@";
      // Steps over the whole mark; otherwise its second percent sign would start a "%@" and take
      // the value.
      i += 2;
    } else if (wrapper.compare(i, 2, "%@") == 0) {
      out += value;
      i += 1;
    } else {
      out += wrapper[i];
    }
  }
  return out;
}

// Compared with the part of a url before the colon; policyForNavigationAction() hands such links
// to the system instead of loading them.
const char* const kSystemSchemes[] = {"itms-appss", "itms-apps", "tel", "sms", "mailto", "geo"};

}  // namespace

const RVDActionTable& RVDWKInAppBrowser::actionTable() const {
  static const RVDActionTable table = rvdActionTable<RVDWKInAppBrowser>({
      {"open", &RVDWKInAppBrowser::open},
      {"close", &RVDWKInAppBrowser::close},
      {"show", &RVDWKInAppBrowser::show},
      {"hide", &RVDWKInAppBrowser::hide},
      {"loadAfterBeforeload", &RVDWKInAppBrowser::loadAfterBeforeload},
      {"injectScriptCode", &RVDWKInAppBrowser::injectScriptCode},
      {"injectScriptFile", &RVDWKInAppBrowser::injectScriptFile},
      {"injectStyleCode", &RVDWKInAppBrowser::injectStyleCode},
      {"injectStyleFile", &RVDWKInAppBrowser::injectStyleFile},
  });
  return table;
}

// Null before a plugin has been initialized and after it has gone.
std::shared_ptr<RVDWKInAppBrowser> RVDWKInAppBrowser::getInstance() { return instance().lock(); }

void RVDWKInAppBrowser::pluginInitialize() {
  // shared_from_this() works only once a shared pointer owns the object, so this cannot move into
  // a constructor.
  instance() = std::static_pointer_cast<RVDWKInAppBrowser>(shared_from_this());
  beforeload_.clear();
  waitForBeforeload_ = false;
}

// Takes the same way as the page's own close command, with a command made up here that has no
// callback id.
void RVDWKInAppBrowser::onReset() { close(RVDInvokedUrlCommand({}, std::nullopt, "InAppBrowser", "close")); }

// Decides by the host alone and overrides the caller's target in open(). A text that does not
// parse is no system url.
bool RVDWKInAppBrowser::isSystemUrl(const std::string& url) {
  auto parsed = platform::URL::parse(url);
  return parsed && parsed->host() == kRVDStorefrontHost;
}

// Without a callback id the event is dropped. keep leaves the callback usable for further events;
// browserExit() passes false with the last one.
void RVDWKInAppBrowser::sendEvent(Dictionary event, RVDCommandStatus status, bool keep) {
  if (!callbackId_) return;
  RVDPluginResult result(status, Value(std::move(event)));
  result.setKeepCallback(keep);
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, callbackId_);
}

void RVDWKInAppBrowser::open(const RVDInvokedUrlCommand& command) {
  // The url and the target must be texts; the option text counts as empty
  // when it is anything else.
  const auto url = command.argument(0).string();
  const std::string target = command.argument(1).string().value_or("_self");
  const std::string options =
      command.argumentAtIndex(2, Value(""), RVDArgumentClass::String).value_or(Value("")).stringValue();
  // Events go to the latest open(): the id replaces an earlier one even if the browser is still up
  // from that call.
  callbackId_ = command.callbackId();
  auto delegate = commandDelegate();
  if (!delegate) return;

  if (!url) {
    RVDPluginResult result = RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR,
                                                                              "incorrect number of arguments");
    result.setKeepCallback(true);
    delegate->sendPluginResult(result, command.callbackId());
    return;
  }

  // Relative to the main page.
  std::optional<platform::URL> absolute = platform::URL::parse(*url);
  if (auto loading = std::dynamic_pointer_cast<RVDWebViewEngineLoading>(webViewEngine())) {
    if (auto base = loading->URL(); base && !base->empty())
      if (auto baseURL = platform::URL::parse(*base)) absolute = baseURL->resolve(*url);
  }
  // Without a base a relative url stays relative and is refused here. With a main page at
  // /www/index.html, "help.html" would have become /www/help.html.
  if (!absolute || absolute->isRelative()) {
    platform::logf("IAB.open() cannot open \"%s\", which is no URL", url->c_str());
    RVDPluginResult result = RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, "invalid url");
    result.setKeepCallback(true);
    delegate->sendPluginResult(result, command.callbackId());
    return;
  }
  const std::string absoluteURL = absolute->absoluteString();
  const std::string where = isSystemUrl(absoluteURL) ? "_system" : target;
  // Any target but these two, "_blank" for instance, means the in-app browser.
  if (where == "_self") openInRuvadoWebView(absoluteURL);
  else if (where == "_system") openInSystem(absoluteURL);
  else openInInAppBrowser(absoluteURL, options);

  // Says that the url was handed on, not that it has loaded. The callback is kept because events
  // such as loadstart and exit come through it later.
  RVDPluginResult result = RVDPluginResult::resultWithStatus(RVDCommandStatus_OK);
  result.setKeepCallback(true);
  delegate->sendPluginResult(result, command.callbackId());
}

void RVDWKInAppBrowser::openInRuvadoWebView(const std::string& url) {
  if (auto loading = std::dynamic_pointer_cast<RVDWebViewEngineLoading>(webViewEngine()))
    loading->loadRequest(webkit::URLRequest::requestWithURL(url));
}

void RVDWKInAppBrowser::openInSystem(const std::string& url) {
  // The url is copied into the handler, which may run after this call has returned. If the system
  // cannot open it, a notification offers the url to the rest of the app.
  uikit::Application::sharedApplication().openURL(url, {}, [url](bool success) {
    if (success) return;
    Dictionary info{{"url", Value(url)}};
    platform::NotificationCenter::defaultCenter().postNotification(RVDPluginHandleOpenURLNotification, nullptr,
                                                                   Value(std::move(info)));
  });
}

// A browser that is still open is used again: the options given at its creation stay as they were,
// while the bars, the styles and the beforeload mode are set anew on each call.
void RVDWKInAppBrowser::openInInAppBrowser(const std::string& url, const std::string& optionText) {
  RVDInAppBrowserOptions options = RVDInAppBrowserOptions::parseOptions(optionText);
  auto pool = RVDWebViewProcessPoolFactory::sharedFactory().sharedProcessPool();

  // The first navigation waits for every clearing asked for, so that the
  // old cookies never reach the new page and a late clearing never deletes
  // what the new page sets.
  std::weak_ptr<RVDWKInAppBrowser> weak = std::static_pointer_cast<RVDWKInAppBrowser>(shared_from_this());
  // Starts at 1 for the set-up below, so that a clearing that ends at once cannot start the
  // navigation too early. With cleardata and clearcache it reaches 3 and the third finishOne()
  // navigates.
  auto pending = std::make_shared<int>(1);
  // Empty until the set-up is done. It is shared through a pointer so that the copies of finishOne
  // already handed out see the function assigned later.
  auto navigate = std::make_shared<std::function<void()>>();
  auto finishOne = [pending, navigate] {
    if (--*pending == 0 && *navigate) (*navigate)();
  };
  if (options.cleardata) {
    ++*pending;
    webkit::WebsiteDataStore::defaultDataStore()->removeDataOfTypes(webkit::WebsiteDataTypeAll, 0, pool, [finishOne] {
      platform::logLine("Removed all WKWebView data");
      finishOne();
    });
  }
  if (options.clearcache || options.clearsessioncache) {
    // clearcache deletes all cookies and wins when both options are given; clearsessioncache alone
    // spares those that are not for the session.
    const bool all = options.clearcache;
    ++*pending;
    auto store = std::make_shared<webkit::HTTPCookieStore>(pool);
    store->getAllCookies([store, all, finishOne](std::vector<webkit::HTTPCookie> cookies) {
      // Counts from 1 like pending: with no cookie to delete the final done() still reports the
      // end, and deletions that finish during the loop cannot report it before all have been
      // started.
      auto left = std::make_shared<std::size_t>(1);
      auto done = [left, finishOne] {
        if (--*left == 0) finishOne();
      };
      for (const auto& cookie : cookies) {
        if (!all && !cookie.sessionOnly) continue;
        ++*left;
        store->deleteCookie(cookie, done);
      }
      done();
    });
  }

  // The controller is built once and kept until browserExit(), so these steps are skipped when it
  // is already there.
  if (!inAppBrowserViewController) {
    auto delegate = commandDelegate();
    inAppBrowserViewController = RVDWKInAppBrowserViewController::initWithBrowserOptions(
        options, delegate ? delegate->settings() : Dictionary{});
    if (!inAppBrowserViewController) return;
    inAppBrowserViewController->setNavigationDelegate(weak);
    if (auto root = std::dynamic_pointer_cast<RVDScreenOrientationDelegate>(viewController()))
      inAppBrowserViewController->setOrientationDelegate(root);
  }
  auto browser = inAppBrowserViewController;
  browser->showLocationBar(options.location);
  browser->showToolBar(options.toolbar, RVDInAppBrowserOptions::text(options.toolbarposition).value_or(""));
  const auto caption = RVDInAppBrowserOptions::text(options.closebuttoncaption);
  const auto colour = RVDInAppBrowserOptions::text(options.closebuttoncolor);
  // Either one is enough to replace the button. A caption the option reader turned into a number,
  // such as "5", is no text and counts as absent.
  if (caption || colour) {
    // The button's place in the toolbar: first by default, and with lefttoright behind the other
    // items, of which there are fewer when the navigation buttons are hidden.
    const std::size_t index = !options.lefttoright ? 0 : options.hidenavigationbuttons ? 1 : 4;
    browser->setCloseButtonTitle(caption, colour, index);
  }
  // Compared in lower case, so "PageSheet" works as well; a missing or unknown name gives full
  // screen.
  const std::string presentation = platform::asciiLowercase(RVDInAppBrowserOptions::text(options.presentationstyle).value_or(""));
  browser->setModalPresentationStyle(presentation == "pagesheet"   ? uikit::ModalPresentationStyle::PageSheet
                                     : presentation == "formsheet" ? uikit::ModalPresentationStyle::FormSheet
                                                                   : uikit::ModalPresentationStyle::FullScreen);
  const std::string transition = platform::asciiLowercase(RVDInAppBrowserOptions::text(options.transitionstyle).value_or(""));
  browser->modalTransitionStyle = transition == "fliphorizontal"  ? RVDModalTransitionStyle::FlipHorizontal
                                  : transition == "crossdissolve" ? RVDModalTransitionStyle::CrossDissolve
                                                                  : RVDModalTransitionStyle::CoverVertical;
  if (options.disallowoverscroll && browser->webView) browser->webView->scrollView().setBounces(false);

  // A yes, no or number the reader made of the mode counts as "yes".
  beforeload_ = options.beforeload && !options.beforeload->isString() ? "yes"
                                                                        : RVDInAppBrowserOptions::text(options.beforeload).value_or("");
  // Set before the first navigation, so that with a beforeload mode even the first url is offered
  // to the page before it loads.
  waitForBeforeload_ = !beforeload_.empty();

  *navigate = [weak, url] {
    auto self = weak.lock();
    if (self && self->inAppBrowserViewController) self->inAppBrowserViewController->navigateTo(url);
  };
  // Gives back the set-up's own count and navigates at once if no clearing is under way. It has to
  // follow the assignment above, as an empty function would be skipped, and the beforeload fields,
  // which the navigation policy reads.
  finishOne();
  // A hidden browser still loads its page; the show command presents it later.
  if (!options.hidden) showWithNoAnimate(false);
}

void RVDWKInAppBrowser::show(const RVDInvokedUrlCommand&) { showWithNoAnimate(false); }

// Wraps the browser in a new navigation container and presents it from the browser's own window on
// the next turn of the main loop. open() uses it as well as the show command.
void RVDWKInAppBrowser::showWithNoAnimate(bool noAnimate) {
  if (!inAppBrowserViewController) {
    platform::logLine("Tried to show IAB after it was closed.");
    return;
  }
  auto browser = inAppBrowserViewController;
  auto nav = std::make_shared<RVDInAppBrowserNavigationController>(browser);
  nav->setOrientationDelegate(browser);
  nav->setNavigationBarHidden(true);
  nav->setModalPresentationStyle(browser->modalPresentationStyle());
  nav->setPresentationControllerDelegate(browser);
  std::weak_ptr<RVDWKInAppBrowser> weak = std::static_pointer_cast<RVDWKInAppBrowser>(shared_from_this());
  platform::dispatch::main().async([weak, nav, noAnimate] {
    auto self = weak.lock();
    // The browser may have been closed between the call and this turn.
    if (!self || !self->inAppBrowserViewController) return;
    // A window still there is used again; hide() and browserExit() drop it, so the next showing
    // makes a new one with its close handler.
    if (!self->tmpWindow) {
      self->tmpWindow = std::make_shared<uikit::Window>(uikit::Screen::mainScreen().bounds());
      // Closing the browser's window is the user dismissing the browser;
      // it runs on the next turn, outside the window's own event.
      std::weak_ptr<RVDInAppBrowserNavigationController> weakNav = nav;
      self->tmpWindow->setCloseHandler([weakNav] {
        platform::dispatch::main().async([weakNav] {
          if (auto n = weakNav.lock()) n->dismissByUser();
        });
      });
    }
    // An empty controller that does nothing but present the container.
    self->tmpWindow->setRootViewController(std::make_shared<uikit::ViewController>());
    self->tmpWindow->makeKeyAndVisible();
    self->tmpWindow->rootViewController()->present(nav, !noAnimate);
  });
}

// Takes the browser off the screen but keeps its controller and page, so that show can bring them
// back.
void RVDWKInAppBrowser::hide(const RVDInvokedUrlCommand&) {
  // Looked up before the window is dropped and then held by the block below, since the presenting
  // controller belongs to that window and would otherwise be gone before it could dismiss.
  std::shared_ptr<uikit::ViewController> presenter;
  if (inAppBrowserViewController)
    if (auto container = inAppBrowserViewController->parentViewController())
      presenter = container->presentingViewController();
  tmpWindow.reset();
  if (!inAppBrowserViewController) {
    platform::logLine("Tried to hide IAB after it was closed.");
    return;
  }
  std::weak_ptr<RVDWKInAppBrowser> weak = std::static_pointer_cast<RVDWKInAppBrowser>(shared_from_this());
  platform::dispatch::main().async([weak, presenter] {
    auto self = weak.lock();
    if (self && self->inAppBrowserViewController && presenter) presenter->dismiss(true);
  });
}

// Only asks the controller to close; the plugin's state is cleared in browserExit(). A second call
// after that finds no controller and just logs.
void RVDWKInAppBrowser::close(const RVDInvokedUrlCommand&) {
  if (!inAppBrowserViewController) {
    platform::logLine("IAB.close() called but it was already closed.");
    return;
  }
  inAppBrowserViewController->close();
}

// The page's reply to a beforeload event, giving the url to load, which may differ from the one it
// was asked about. Without a beforeload mode it logs the surprise and loads the url all the same.
void RVDWKInAppBrowser::loadAfterBeforeload(const RVDInvokedUrlCommand& command) {
  if (beforeload_.empty()) platform::logLine("unexpected loadAfterBeforeload called without feature beforeload=get|post");
  if (!inAppBrowserViewController) {
    platform::logLine("Tried to invoke loadAfterBeforeload on IAB after it was closed.");
    return;
  }
  const auto url = command.argument(0).string();
  if (!url) {
    platform::logLine("loadAfterBeforeload called with nil argument, ignoring.");
    return;
  }
  // Lets the navigation started on the next line through the policy instead of offering it to the
  // page again; the policy then sets the flag for the one after it.
  waitForBeforeload_ = false;
  inAppBrowserViewController->navigateTo(*url);
}

// With beforeload "yes" a link is first cancelled and reported as beforeload. The page calls
// loadAfterBeforeload(), which clears waitForBeforeload_, so the url passes this time, is reported
// as loadstart and sets the flag again for the next link.
webkit::NavigationActionPolicy RVDWKInAppBrowser::policyForNavigationAction(webkit::WebView& webView,
                                                                            const webkit::NavigationAction& action) {
  const std::string& url = action.request.URL;
  // A load inside a frame has a url other than its main document's; it is neither held for the
  // page nor reported as loadstart.
  const bool topLevel = url == action.request.mainDocumentURL;
  const std::string& method = action.request.HTTPMethod;
  bool hold = false;
  bool start = true;
  std::optional<std::string> errorMessage;
  // hold stays false in this mode: the navigation is reported as an error but goes on.
  if (beforeload_ == "post") {
    errorMessage = "beforeload doesn't yet support POST requests";
  } else if (topLevel) {
    // In "get" mode a form sent by POST is not held, as the page could repeat it only as a plain
    // url.
    hold = beforeload_ == "yes" || (beforeload_ == "get" && method == "GET");
  }
  if (waitForBeforeload_ && hold) {
    sendEvent({{"type", Value("beforeload")}, {"url", Value(url)}});
    return webkit::NavigationActionPolicy::Cancel;
  }
  if (errorMessage) {
    platform::logLine(*errorMessage);
    sendEvent({{"type", Value("loaderror")}, {"url", Value(url)}, {"code", Value("-1")}, {"message", Value(*errorMessage)}},
              RVDCommandStatus_ERROR);
  }
  // "tel:123" gives "tel". Without a colon find() returns npos, and the minimum turns that into
  // the whole text.
  const std::string scheme = url.substr(0, std::min(url.find(':'), url.size()));
  if (std::find(std::begin(kSystemSchemes), std::end(kSystemSchemes), scheme) != std::end(kSystemSchemes)) {
    // The browser stays on its page while the system takes the link, and no loadstart is sent for
    // it.
    webView.stopLoading();
    openInSystem(url);
    start = false;
  } else if (callbackId_ && topLevel) {
    sendEvent({{"type", Value("loadstart")}, {"url", Value(url)}});
  }
  // Must come after the check above: set earlier, it would hold back the very navigation the page
  // has just approved.
  if (hold) waitForBeforeload_ = true;
  if (!start) return webkit::NavigationActionPolicy::Cancel;
  if (action.targetFrame) return webkit::NavigationActionPolicy::Allow;
  // A new window opens in this same browser.
  webView.loadRequest(action.request);
  return webkit::NavigationActionPolicy::Cancel;
}

void RVDWKInAppBrowser::didStartProvisionalNavigation(webkit::WebView&) {
  platform::logLine("didStartProvisionalNavigation");
}

// Prefers what the web view reports and falls back on currentURL while the view has none; empty
// when the browser is closed.
std::string RVDWKInAppBrowser::browserURL() const {
  if (!inAppBrowserViewController) return "";
  if (auto& view = inAppBrowserViewController->webView; view && !view->URL().empty()) return view->URL();
  return inAppBrowserViewController->currentURL.value_or("");
}

void RVDWKInAppBrowser::didFinishNavigation(webkit::WebView&) {
  sendEvent({{"type", Value("loadstop")}, {"url", Value(browserURL())}});
}

// The url sent is the one the browser stands at, which need not be the one that failed.
void RVDWKInAppBrowser::webViewDidFailNavigation(webkit::WebView&, const platform::Error& error) {
  sendEvent({{"type", Value("loaderror")},
             {"url", Value(browserURL())},
             {"code", Value(error.code)},
             {"message", Value(error.description)}},
            RVDCommandStatus_ERROR);
}

// Two kinds of message arrive here. A dictionary is the answer to an injection and counts only
// under the injection handler's name; a string is a message of the browser's page and has to hold
// a JSON array or object.
void RVDWKInAppBrowser::userContentControllerDidReceiveScriptMessage(webkit::UserContentController&,
                                                                     const webkit::ScriptMessage& message) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  if (message.body.isDictionary()) {
    const Value* id = message.body.find("id");
    const std::string text = id && id->isString() ? *id->asString() : std::string("(none)");
    // Only our own helper answers injections; the page posting an answer
    // of its own is ignored.
    if (message.name != RVDWKInAppBrowserViewController::kInjectionHandlerName) {
      platform::logf("Ignored a message to ruvado_iab for callback id %s: the page cannot answer an injection",
                     text.c_str());
      return;
    }
    if (!id || !id->isString()) {
      platform::logf("Ignored a message to ruvado_iab for callback id %s: no injection is waiting for it", text.c_str());
      return;
    }
    RVDPluginResult result;
    const Value* d = message.body.find("d");
    // The load handlers call the helper with the id alone, so a finished load has no value and is
    // answered with an empty array.
    if (!d || d->isNull()) {
      result = RVDPluginResult::resultWithStatusMessageAsArray(RVDCommandStatus_OK, {});
    } else {
      // A value has to be JSON text with an array at the top; anything else is answered as a JSON
      // error, so the waiting callback still gets its reply.
      auto decoded = d->isString() ? platform::json::parse(*d->asString()) : platform::Result<Value>(platform::Error{});
      if (decoded && decoded.value().isArray()) result = RVDPluginResult(RVDCommandStatus_OK, decoded.value());
      else result = RVDPluginResult::resultWithStatus(RVDCommandStatus_JSON_EXCEPTION);
    }
    answerInjection(text, result);
    return;
  }
  if (message.name != RVDWKInAppBrowserViewController::kMessageHandlerName) return;
  if (!callbackId_ || !message.body.isString()) return;
  auto decoded = platform::json::parse(*message.body.asString());
  // '{"a":1}' is passed on as the data of a message event, while a bare number or text is dropped.
  if (!decoded || !(decoded.value().isArray() || decoded.value().isDictionary())) return;
  sendEvent({{"type", Value("message")}, {"data", decoded.value()}});
}

void RVDWKInAppBrowser::answerInjection(const std::string& id, const RVDPluginResult& result) {
  auto delegate = commandDelegate();
  // Only the answer an injection of ours waits for, and only once.
  if (!delegate || pendingInjections_.erase(id) == 0) {
    platform::logf("Ignored a message to ruvado_iab for callback id %s: no injection is waiting for it", id.c_str());
    return;
  }
  delegate->sendPluginResult(result, id);
}

// The single place where the browser is taken down. The exit event goes out first, while the
// callback id still exists; after that sendEvent() has no id and drops whatever arrives late.
void RVDWKInAppBrowser::browserExit() {
  if (callbackId_) {
    sendEvent({{"type", Value("exit")}}, RVDCommandStatus_OK, false);
    callbackId_.reset();
  }
  // Injections still waiting get no answer; a late one is refused by answerInjection().
  pendingInjections_.clear();
  // A local owner keeps the controller alive through the steps below.
  if (auto browser = inAppBrowserViewController) {
    // The handlers are removed by name while the configuration can still be reached through the
    // controller.
    if (browser->configuration && browser->configuration->userContentController) {
      browser->configuration->userContentController->removeScriptMessageHandlerForName(
          RVDWKInAppBrowserViewController::kMessageHandlerName);
      browser->configuration->userContentController->removeScriptMessageHandlerForName(
          RVDWKInAppBrowserViewController::kInjectionHandlerName);
    }
    browser->configuration.reset();
    if (browser->webView) {
      // Loading stops and the delegates are cleared before the view is released, so that it does
      // not report to objects being taken down.
      browser->webView->stopLoading();
      browser->webView->removeFromSuperview();
      browser->webView->setUIDelegate({});
      browser->webView->setNavigationDelegate({});
      browser->webView.reset();
    }
    browser->setNavigationDelegate({});
  }
  // From here on the other commands see the browser as closed, and the next open() builds a new
  // one.
  inAppBrowserViewController.reset();
  tmpWindow.reset();
}

// For code nobody waits for: the value or the error is only logged. The script is copied into the
// handler because it may run after the caller's string is gone.
void RVDWKInAppBrowser::evaluateJavaScript(const std::string& script) {
  if (!inAppBrowserViewController || !inAppBrowserViewController->webView) return;
  inAppBrowserViewController->webView->evaluateJavaScript(
      script, [script](Value result, std::optional<platform::Error> error) {
        if (error) platform::logf("evaluateJavaScript error : %s : %s", error->description.c_str(), script.c_str());
        else if (!result.isNull()) platform::logf("%s", result.description().c_str());
      });
}

namespace {

// The helper that answers injections, defined in the browser's own script
// world, where the page cannot reach it; fixed there once defined.
constexpr const char* kInjectionHelper =
    "(function(w){if(!Object.getOwnPropertyDescriptor(w,'_rvdMessageHandler')){"
    "Object.defineProperty(w,'_rvdMessageHandler',{value:function(id,d){"
    "w.webkit.messageHandlers.ruvado_iab_injection.postMessage({d:d, id:id});},"
    "writable:false,configurable:false,enumerable:false});}})(window)";

// The source as a JSON string literal; nullopt when it has none.
std::optional<std::string> stringLiteral(const std::string& source) {
  // The text is written as a one-element array and the outer brackets are cut off, so the writer
  // does the quoting and escaping: the source a"b is written as ["a\"b"] and leaves "a\"b".
  auto literal = platform::json::write(Value(platform::Array{Value(source)}));
  if (!literal || literal.value().size() < 2) return std::nullopt;
  return literal.value().substr(1, literal.value().size() - 2);
}

}  // namespace

// Without a wrapper the source itself is run as code; with one it becomes a string literal inside
// the wrapper. A source that cannot be written as JSON injects nothing.
void RVDWKInAppBrowser::injectDeferredObject(const std::string& source, const std::optional<std::string>& wrapper) {
  if (!wrapper) {
    evaluateJavaScript(source);
    return;
  }
  if (auto literal = stringLiteral(source)) evaluateJavaScript(formatWrapper(*wrapper, *literal));
}

// Chooses between a script that reports back and one that does not. withCallback may be null only
// when the command has no usable callback id, as in the call from injectScriptCode().
void RVDWKInAppBrowser::inject(const RVDInvokedUrlCommand& command, const char* withCallback,
                               const char* withoutCallback) {
  const std::string source = command.argument(0).string().value_or("");
  const auto& id = command.callbackId();
  // The id "INVALID" is treated like a missing one: nobody waits for an answer.
  if (id && *id != "INVALID") {
    if (!inAppBrowserViewController || !inAppBrowserViewController->webView) return;
    auto literal = stringLiteral(source);
    if (!literal) return;
    // Entered before the script runs, so that its answer is recognised, and after the checks
    // above, so that an injection that cannot start leaves no id waiting.
    pendingInjections_.insert(*id);
    // The element is made and watched from the browser's own world; only a
    // load the browser itself reports (not one the page dispatches) answers.
    auto& webView = *inAppBrowserViewController->webView;
    // Sent before each injection, because a newly loaded page has a new window without the helper;
    // where it exists already, the script leaves it alone.
    webView.evaluateJavaScriptInWorld(kInjectionHelper, RVDWKInAppBrowserViewController::kInjectionWorldName);
    // The inner pass puts in the id and turns "%%@" into "%@", and the outer one fills in the
    // source. For the id X7 and the source a.js, "c.src = %%@; f('%@')" becomes "c.src = %@;
    // f('X7')" and then c.src = "a.js"; f('X7'). As the source goes in last, a "%@" inside it is
    // left as it is.
    const std::string script = formatWrapper(formatWrapper(withCallback, *id), *literal);
    // The value of this evaluation is not used: the answer comes later as a message, once the
    // element has loaded.
    webView.evaluateJavaScriptInWorld(
        script, RVDWKInAppBrowserViewController::kInjectionWorldName,
        [script](Value, std::optional<platform::Error> error) {
          if (error) platform::logf("evaluateJavaScript error : %s : %s", error->description.c_str(), script.c_str());
        });
  } else {
    injectDeferredObject(source, withoutCallback ? std::optional<std::string>(withoutCallback) : std::nullopt);
  }
}

void RVDWKInAppBrowser::injectScriptCode(const RVDInvokedUrlCommand& command) {
  const std::string source = command.argument(0).string().value_or("");
  const auto& id = command.callbackId();
  // Nobody waits for the value, so the source runs unwrapped and its outcome is only logged.
  if (!id || *id == "INVALID") {
    inject(command, nullptr, nullptr);
    return;
  }
  // The code runs as a script of the page, where its globals are, and its
  // value comes back from the evaluation itself: nothing the page defines
  // (a helper, eval, JSON) stands between the code and its answer.
  if (!inAppBrowserViewController || !inAppBrowserViewController->webView) return;
  // If the browser closes before the evaluation ends, browserExit() empties this set and the late
  // value is refused.
  pendingInjections_.insert(*id);
  std::weak_ptr<RVDWKInAppBrowser> weak = std::static_pointer_cast<RVDWKInAppBrowser>(shared_from_this());
  inAppBrowserViewController->webView->evaluateJavaScript(
      source, [weak, id = *id, source](Value result, std::optional<platform::Error> error) {
        auto self = weak.lock();
        if (!self) return;
        // This one error code means that the code ran but its value cannot be handed over, so it
        // is answered with null; other errors count as thrown.
        if (error && error->code != platform::webkit::WKErrorJavaScriptResultTypeIsUnsupported) {
          // The code threw: it has no value to answer with.
          platform::logf("evaluateJavaScript error : %s : %s", error->description.c_str(), source.c_str());
          self->pendingInjections_.erase(id);
          return;
        }
        // A value without a JSON form (a function, a symbol) is null in the
        // answer, as JSON would have it.
        self->answerInjection(id, RVDPluginResult(RVDCommandStatus_OK, Value(platform::Array{error ? Value() : result})));
      });
}

// The id stands in quotes in the wrapper because it is put in as it is, while the source brings
// its own quotes from the JSON literal. The wrapper without a callback is formatted once, so there
// "%@" takes the source.
void RVDWKInAppBrowser::injectScriptFile(const RVDInvokedUrlCommand& command) {
  inject(command,
         "(function(d) { var c = d.createElement('script'); c.src = %%@; c.onload = function(e) { "
         "if (e.isTrusted) _rvdMessageHandler('%@'); }; d.body.appendChild(c); })(document)",
         "(function(d) { var c = d.createElement('script'); c.src = %@; d.body.appendChild(c); })(document)");
}

// The style text is given as a literal and set as the element's content; the element's load event
// then serves as the sign that it has been applied.
void RVDWKInAppBrowser::injectStyleCode(const RVDInvokedUrlCommand& command) {
  inject(command,
         "(function(d) { var c = d.createElement('style'); c.innerHTML = %%@; c.onload = function(e) { "
         "if (e.isTrusted) _rvdMessageHandler('%@'); }; d.body.appendChild(c); })(document)",
         "(function(d) { var c = d.createElement('style'); c.innerHTML = %@; d.body.appendChild(c); })(document)");
}

// Works with a link element, whose load event comes once the style sheet has arrived; adding it to
// the body is what starts the loading.
void RVDWKInAppBrowser::injectStyleFile(const RVDInvokedUrlCommand& command) {
  inject(command,
         "(function(d) { var c = d.createElement('link'); c.rel='stylesheet'; c.type='text/css'; c.href = %%@; "
         "c.onload = function(e) { if (e.isTrusted) _rvdMessageHandler('%@'); }; d.body.appendChild(c); })(document)",
         "(function(d) { var c = d.createElement('link'); c.rel='stylesheet', c.type='text/css'; c.href = %@; "
         "d.body.appendChild(c); })(document)");
}
