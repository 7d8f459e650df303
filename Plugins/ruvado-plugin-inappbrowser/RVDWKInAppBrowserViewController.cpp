/*
 * Shows a web page with a toolbar, an address label and a spinner, and passes what happens in it
 * to the navigation delegate. The views are built only after a shared pointer owns the controller,
 * since they need weak and shared references to it. Navigation callbacks update the label, buttons
 * or spinner before they forward the event. Closing takes two steps: an exit flag shared by all
 * instances is set before the dismissal, and viewDidDisappear reads it to tell an exit from a
 * browser that is merely out of sight.
 */
#include "Plugins/ruvado-plugin-inappbrowser/RVDWKInAppBrowserViewController.h"

#include <cctype>
#include <cstdlib>

#include "Plugins/ruvado-plugin-inappbrowser/RVDWKInAppBrowser.h"
#include "Plugins/ruvado-plugin-inappbrowser/RVDWKInAppBrowserUIDelegate.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Log.h"

namespace uikit = platform::uikit;
namespace webkit = platform::webkit;

namespace {


uikit::Rect withHeight(uikit::Rect r, double height) {
  r.size.height = height;
  return r;
}

}  // namespace

// One flag for all instances, set by close() and presentationControllerWillDismiss() and cleared
// by viewDidDisappear() once the exit has been reported.
bool& RVDWKInAppBrowserViewController::isExiting() {
  static bool exiting = false;
  return exiting;
}

// The status bar offset that rePositionViews() last took off the web view's height. It is also
// shared by all instances, so close() sets it back to 0 for the next browser, whose web view
// starts at full height.
double& RVDWKInAppBrowserViewController::lastReducedStatusBarHeight() {
  static double height = 0;
  return height;
}

RVDWKInAppBrowserViewController::RVDWKInAppBrowserViewController(RVDInAppBrowserOptions options,
                                                                 platform::Dictionary settings)
    : browserOptions_(std::move(options)), settings_(std::move(settings)) {}

// The order matters: shared_from_this() works only once make_shared has returned, so the views
// cannot be built in the constructor, and createViews() hands webViewUIDelegate to the web view,
// so the delegate must exist first. Returns null if the web view could not be made.
std::shared_ptr<RVDWKInAppBrowserViewController> RVDWKInAppBrowserViewController::initWithBrowserOptions(
    RVDInAppBrowserOptions options, platform::Dictionary settings) {
  auto vc = std::make_shared<RVDWKInAppBrowserViewController>(std::move(options), std::move(settings));
  vc->webViewUIDelegate = std::make_shared<RVDWKInAppBrowserUIDelegate>(RVDWebViewPanels::applicationDisplayName(), vc);
  if (!vc->createViews()) return nullptr;
  return vc;
}

// The key is lowercased before the lookup, so "OverrideUserAgent" is found only if the dictionary
// stores it as "overrideuseragent".
std::optional<platform::Value> RVDWKInAppBrowserViewController::settingForKey(const std::string& key) const {
  auto it = settings_.find(platform::asciiLowercase(key));
  if (it == settings_.end()) return std::nullopt;
  return it->second;
}

// Builds the configuration, then the web view from it, then the bars around it. Returns false,
// with no bars built, when the web view cannot be made; the other methods that touch the web
// view's frame or history check for a null webView for that reason.
bool RVDWKInAppBrowserViewController::createViews() {
  const auto& o = browserOptions_;
  const uikit::Rect bounds = view()->bounds();
  // An absent position compares unequal to "top", so the toolbar goes to the bottom by default.
  const bool toolbarIsAtBottom = RVDInAppBrowserOptions::text(o.toolbarposition) != "top";
  uikit::Rect webViewBounds = withHeight(bounds, bounds.size.height - (o.location ? kFooterHeight : kToolbarHeight));

  auto userContentController = webkit::UserContentController::create();
  configuration = std::make_shared<webkit::WebViewConfiguration>(sharedPoolConfiguration());
  const auto overrideUserAgent = settingForKey("OverrideUserAgent");
  const auto appendUserAgent = settingForKey("AppendUserAgent");
  // An override replaces the whole user agent, so the appended text is used only without one. It
  // joins an existing application name with a space: "A" and "B" give "A B", while an empty name
  // gives just "B".
  if (!overrideUserAgent && appendUserAgent) {
    configuration->applicationNameForUserAgent =
        configuration->applicationNameForUserAgent.empty()
            ? appendUserAgent->stringValue()
            : configuration->applicationNameForUserAgent + " " + appendUserAgent->stringValue();
  }
  // A controller of its own keeps this browser's message handlers apart from those of other web
  // views made from the shared configuration.
  configuration->userContentController = userContentController;
  addWeakScriptMessageHandler(*userContentController, kMessageHandlerName);
  addWeakScriptMessageHandler(*userContentController, kInjectionHandlerName, kInjectionWorldName);

  configuration->allowsInlineMediaPlayback = o.allowinlinemediaplayback;
  configuration->ignoresViewportScaleLimits = o.enableviewportscale;
  configuration->mediaTypesRequiringUserActionForPlayback =
      o.mediaplaybackrequiresuseraction ? webkit::AudiovisualMediaTypeAll : webkit::AudiovisualMediaTypeNone;
  // Values other than "mobile" and "desktop" leave the default content mode in place.
  if (auto mode = settingForKey("PreferredContentMode")) {
    const std::string m = mode->stringValue();
    if (m == "mobile") configuration->defaultWebpagePreferences.preferredContentMode = webkit::ContentMode::Mobile;
    if (m == "desktop") configuration->defaultWebpagePreferences.preferredContentMode = webkit::ContentMode::Desktop;
  }

  webView = webkit::WebView::create(webViewBounds, *configuration);
  if (!webView) {
    platform::logLine("The in-app browser cannot make its web view");
    return false;
  }
  auto inspectable = settingForKey("InspectableWebview");
  // Without the setting the web view is inspectable.
  webView->setInspectable(inspectable ? inspectable->boolValue() : true);
  view()->addSubview(webView);
  view()->sendSubviewToBack(webView.get());
  webView->setNavigationDelegate(std::static_pointer_cast<RVDWKInAppBrowserViewController>(shared_from_this()));
  webView->setUIDelegate(webViewUIDelegate);
  webView->setBackgroundColor(uikit::Color::whiteColor());
  if (overrideUserAgent) webView->setCustomUserAgent(overrideUserAgent->stringValue());
  webView->setAutoresizingMask(uikit::ViewAutoresizingFlexibleWidth | uikit::ViewAutoresizingFlexibleHeight);
  webView->setAllowsLinkPreview(false);
  webView->setAllowsBackForwardNavigationGestures(false);

  spinner = std::make_shared<uikit::ActivityIndicatorView>(uikit::makeRect(
      webViewBounds.origin.x + webViewBounds.size.width / 2, webViewBounds.origin.y + webViewBounds.size.height / 2,
      20, 20));
  spinner->setAutoresizingMask(uikit::ViewAutoresizingFlexibleLeftMargin | uikit::ViewAutoresizingFlexibleRightMargin |
                               uikit::ViewAutoresizingFlexibleTopMargin | uikit::ViewAutoresizingFlexibleBottomMargin);
  // With this set, stopAnimating() also hides the spinner, so the navigation callbacks need not
  // hide it themselves.
  spinner->setHidesWhenStopped(true);
  spinner->stopAnimating();

  // The controller owns the buttons and the buttons own their actions, so the actions capture it
  // weakly; a strong capture would keep the browser alive after it is dismissed.
  std::weak_ptr<RVDWKInAppBrowserViewController> weak =
      std::static_pointer_cast<RVDWKInAppBrowserViewController>(shared_from_this());
  closeButton = uikit::BarButtonItem::withSystemItem(uikit::BarButtonSystemItem::Done, [weak] {
    if (auto self = weak.lock()) self->close();
  });
  auto flexibleSpace = uikit::BarButtonItem::withSystemItem(uikit::BarButtonSystemItem::FlexibleSpace);
  auto fixedSpace = uikit::BarButtonItem::withSystemItem(uikit::BarButtonSystemItem::FixedSpace);
  fixedSpace->setWidth(20);

  const double toolbarY = toolbarIsAtBottom ? bounds.size.height - kToolbarHeight : 0;
  toolbar = std::make_shared<uikit::Toolbar>(uikit::makeRect(0, toolbarY, bounds.size.width, kToolbarHeight));
  // A flexible top margin keeps a bottom toolbar at the lower edge when the view is resized. A top
  // toolbar keeps its fixed distance from the upper edge instead.
  toolbar->setAutoresizingMask(uikit::ViewAutoresizingFlexibleWidth |
                               (toolbarIsAtBottom ? unsigned{uikit::ViewAutoresizingFlexibleTopMargin} : 0u));
  toolbar->setBarStyle(uikit::BarStyle::Black);
  if (auto colour = RVDInAppBrowserOptions::text(o.toolbarcolor)) toolbar->setBarTintColor(colorFromHexString(*colour));
  if (!o.toolbartranslucent) toolbar->setTranslucent(false);

  // With a bottom toolbar the label starts at the upper edge of the footer area; with a top
  // toolbar it has the lower edge to itself. It is added visible whatever the location option
  // says, and showLocationBar() is what hides it.
  const double labelY = toolbarIsAtBottom ? bounds.size.height - kFooterHeight : bounds.size.height - kLocationBarHeight;
  addressLabel =
      std::make_shared<uikit::Label>(uikit::makeRect(5, labelY, bounds.size.width - 5, kLocationBarHeight));
  addressLabel->setAutoresizingMask(uikit::ViewAutoresizingFlexibleWidth | uikit::ViewAutoresizingFlexibleRightMargin |
                                    uikit::ViewAutoresizingFlexibleTopMargin);
  addressLabel->setBackgroundColor(uikit::Color::clearColor());
  addressLabel->setText("Loading...");
  addressLabel->setTextColor(uikit::Color::whiteColor());

  forwardButton = uikit::BarButtonItem::withTitle("\u25BA", uikit::BarButtonItemStyle::Plain, [weak] {
    if (auto self = weak.lock()) self->goForward();
  });
  backButton = uikit::BarButtonItem::withTitle("\u25C4", uikit::BarButtonItemStyle::Plain, [weak] {
    if (auto self = weak.lock()) self->goBack();
  });
  if (auto colour = RVDInAppBrowserOptions::text(o.navigationbuttoncolor)) {
    forwardButton->setTintColor(colorFromHexString(*colour));
    backButton->setTintColor(colorFromHexString(*colour));
  }

  // The place of the close button depends on both options: index 0 unless lefttoright is set, then
  // 1 without navigation buttons and 4 with them. setCloseButtonTitle() takes this index from its
  // caller, so a change in the order here must be matched there.
  if (o.hidenavigationbuttons) {
    if (o.lefttoright) toolbar->setItems({flexibleSpace, closeButton});
    else toolbar->setItems({closeButton, flexibleSpace});
  } else if (o.lefttoright) {
    toolbar->setItems({backButton, fixedSpace, forwardButton, flexibleSpace, closeButton});
  } else {
    toolbar->setItems({closeButton, flexibleSpace, backButton, fixedSpace, forwardButton});
  }

  view()->setBackgroundColor(uikit::Color::clearColor());
  view()->addSubview(toolbar);
  view()->addSubview(addressLabel);
  view()->addSubview(spinner);
  return true;
}

// Skips the first character, whatever it is, and reads the rest as six hex digits. "#3C88E6" gives
// 60, 136 and 230, each divided by 255, with full opacity. Text of one character or none, or
// without leading hex digits after the first character, gives black. Short forms are not expanded:
// "#FFF" is read as 0x000FFF.
uikit::Color RVDWKInAppBrowserViewController::colorFromHexString(const std::string& hex) {
  const unsigned long rgb = hex.size() > 1 ? std::strtoul(hex.c_str() + 1, nullptr, 16) : 0;
  return uikit::Color{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
}

// Replaces the button rather than renaming it, because a system Done item and a titled item are
// created differently. The new button needs its own weak close action.
void RVDWKInAppBrowserViewController::setCloseButtonTitle(const std::optional<std::string>& title,
                                                          const std::optional<std::string>& colour, std::size_t index) {
  std::weak_ptr<RVDWKInAppBrowserViewController> weak =
      std::static_pointer_cast<RVDWKInAppBrowserViewController>(shared_from_this());
  auto action = [weak] {
    if (auto self = weak.lock()) self->close();
  };
  closeButton = title ? uikit::BarButtonItem::withTitle(*title, uikit::BarButtonItemStyle::Plain, action)
                      : uikit::BarButtonItem::withSystemItem(uikit::BarButtonSystemItem::Done, action);
  closeButton->setEnabled(true);
  closeButton->setTintColor(colour ? colorFromHexString(*colour) : uikit::Color{60 / 255.0, 136 / 255.0, 230 / 255.0, 1});
  auto items = toolbar->items();
  // An index past the end leaves the toolbar's items as they were.
  if (index < items.size()) items[index] = closeButton;
  toolbar->setItems(std::move(items));
}

// Needs a non-null webView; its callers check that first.
void RVDWKInAppBrowserViewController::setWebViewFrame(uikit::Rect frame) {
  platform::logf("Setting the WebView's frame to {{%g, %g}, {%g, %g}}", frame.origin.x, frame.origin.y,
                 frame.size.width, frame.size.height);
  webView->setFrame(frame);
}

void RVDWKInAppBrowserViewController::showLocationBar(bool show) {
  // Returns when the label is already in the wanted state: hidden differs from show exactly when
  // nothing has to change.
  if (!webView || addressLabel->isHidden() != show) return;
  const uikit::Rect bounds = view()->bounds();
  uikit::Rect label = addressLabel->frame();
  if (show) {
    addressLabel->setHidden(false);
    // Leaves room for the label alone, or for label and toolbar together. The same number then
    // serves as the label's y, so the label begins where a web view starting at y 0 ends.
    const double height = bounds.size.height - (toolbar->isHidden() ? kLocationBarHeight : kFooterHeight);
    setWebViewFrame(withHeight(bounds, height));
    label.origin.y = height;
    addressLabel->setFrame(label);
  } else {
    addressLabel->setHidden(true);
    setWebViewFrame(toolbar->isHidden() ? bounds : withHeight(bounds, bounds.size.height - kToolbarHeight));
  }
}

// As in showLocationBar(), a call that changes nothing returns early. Otherwise the web view's
// frame is worked out afresh from the full bounds, so repeated calls do not add up.
void RVDWKInAppBrowserViewController::showToolBar(bool show, const std::string& position) {
  if (!webView || toolbar->isHidden() != show) return;
  uikit::Rect bounds = view()->bounds();
  uikit::Rect label = addressLabel->frame();
  const bool locationShown = !addressLabel->isHidden();
  if (show) {
    toolbar->setHidden(false);
    bounds.size.height -= locationShown ? kFooterHeight : kToolbarHeight;
    if (locationShown) {
      label.origin.y = bounds.size.height;
      addressLabel->setFrame(label);
    }
    // The height has already been reduced, so moving the frame down by the toolbar's height keeps
    // its lower edge within the view: with the label hidden it ends exactly at the bottom.
    if (position == "top") bounds.origin.y += kToolbarHeight;
    setWebViewFrame(bounds);
  } else {
    toolbar->setHidden(true);
    if (locationShown) {
      bounds.size.height -= kLocationBarHeight;
      label.origin.y = bounds.size.height;
      addressLabel->setFrame(label);
    }
    setWebViewFrame(bounds);
  }
}

// Moves the web view below the status bar. The height is derived from the current one, so the
// previous reduction is given back before the new one is taken. From 700 with an offset of 20 it
// becomes 680; a second call gives 680 - 20 + 20 = 680, and an offset of 0 then restores 700.
// Without the stored offset the view would shrink on each appearance or rotation.
void RVDWKInAppBrowserViewController::rePositionViews() {
  if (!webView) return;
  uikit::Rect frame = webView->bounds();
  const double status = getStatusBarOffset();
  frame.origin.y = status;
  frame.size.height = frame.size.height - status + lastReducedStatusBarHeight();
  lastReducedStatusBarHeight() = status;
  // A top toolbar moves down to the status bar's lower edge, and the web view starts below both.
  if (browserOptions_.toolbar && RVDInAppBrowserOptions::text(browserOptions_.toolbarposition) == "top") {
    frame.origin.y += kToolbarHeight;
    uikit::Rect bar = toolbar->frame();
    bar.origin.y = status;
    toolbar->setFrame(bar);
  }
  setWebViewFrame(frame);
}

void RVDWKInAppBrowserViewController::navigateTo(const std::string& url) {
  if (!webView) return;
  // The prefix test is case-sensitive. A file is passed as its own read-access URL, so access is
  // granted to that file and not to its folder.
  if (url.rfind("file:", 0) == 0) webView->loadFileURL(url, url);
  else webView->loadRequest(webkit::URLRequest::requestWithURL(url));
}

void RVDWKInAppBrowserViewController::goBack() {
  if (webView) webView->goBack();
}
void RVDWKInAppBrowserViewController::goForward() {
  if (webView) webView->goForward();
}

// Forgets the current URL at once but dismisses on a later turn of the main loop, so a button
// action or plugin call that gets here finishes first. The weak pointer lets the browser be
// destroyed in between.
void RVDWKInAppBrowserViewController::close() {
  currentURL.reset();
  std::weak_ptr<RVDWKInAppBrowserViewController> weak =
      std::static_pointer_cast<RVDWKInAppBrowserViewController>(shared_from_this());
  platform::dispatch::main().async([weak] {
    // Must be set before the dismissal, since viewDidDisappear() reports an exit only when it
    // finds the flag set.
    isExiting() = true;
    lastReducedStatusBarHeight() = 0;
    auto self = weak.lock();
    if (!self) return;
    // The container this browser is shown in is what was presented.
    auto container = self->parentViewController();
    // The dismissal has to come from whoever presented the container; without a container the
    // browser itself was presented.
    auto presenter = container ? container->presentingViewController() : self->presentingViewController();
    if (presenter) presenter->dismiss(true);
  });
}

void RVDWKInAppBrowserViewController::viewWillAppear(bool) { rePositionViews(); }

void RVDWKInAppBrowserViewController::viewWillTransitionToSize(uikit::Size) { rePositionViews(); }

// Disappearing without the flag, as when another screen covers the browser, is not an exit. With
// it, the delegate gets browserExit() and the flag is cleared, so a later disappearance does not
// report again.
void RVDWKInAppBrowserViewController::viewDidDisappear(bool) {
  if (!isExiting()) return;
  if (auto delegate = navigationDelegate()) {
    delegate->browserExit();
    isExiting() = false;
  }
}

// Covers a dismissal that the system starts, such as a swipe, which does not pass through close().
void RVDWKInAppBrowserViewController::presentationControllerWillDismiss() { isExiting() = true; }

bool RVDWKInAppBrowserViewController::shouldAutorotate() const {
  if (auto d = orientationDelegate_.lock()) return d->shouldAutorotate();
  return true;
}

// Without an orientation delegate only portrait is supported, even though shouldAutorotate() then
// answers true.
uikit::InterfaceOrientationMask RVDWKInAppBrowserViewController::supportedInterfaceOrientations() const {
  if (auto d = orientationDelegate_.lock()) return d->supportedInterfaceOrientations();
  return uikit::InterfaceOrientationMaskPortrait;
}

// Called when a navigation starts, finishes or fails, so the arrows follow the web view's history.
void RVDWKInAppBrowserViewController::updateButtons() {
  if (!webView) return;
  backButton->setEnabled(webView->canGoBack());
  forwardButton->setEnabled(webView->canGoForward());
}

std::shared_ptr<RVDWebViewEngineBase> RVDWKInAppBrowserViewController::sharedEngine() {
  return std::static_pointer_cast<RVDWKInAppBrowserViewController>(shared_from_this());
}

webkit::NavigationActionPolicy RVDWKInAppBrowserViewController::policyForNavigationAction(
    webkit::WebView& view, const webkit::NavigationAction& action) {
  // The two URLs are equal for a main document load, so frames with another URL do not change the
  // address. It is recorded before the delegate decides, which means a cancelled navigation is
  // recorded too.
  if (action.request.URL == action.request.mainDocumentURL) currentURL = action.request.URL;
  auto delegate = navigationDelegate();
  // With no delegate to ask, the navigation goes ahead.
  if (!delegate) return webkit::NavigationActionPolicy::Allow;
  return delegate->policyForNavigationAction(view, action);
}

void RVDWKInAppBrowserViewController::navigationDidStart(webkit::WebView& view, webkit::Navigation) {
  addressLabel->setText("Loading...");
  updateButtons();
  platform::logLine(browserOptions_.hidespinner ? "Yes" : "No");
  if (!browserOptions_.hidespinner) spinner->startAnimating();
  if (auto delegate = navigationDelegate()) delegate->didStartProvisionalNavigation(view);
}

void RVDWKInAppBrowserViewController::navigationDidFinish(webkit::WebView& view, webkit::Navigation) {
  // Shows the URL noted in policyForNavigationAction(), or nothing if close() has already cleared
  // it.
  addressLabel->setText(currentURL.value_or(""));
  updateButtons();
  spinner->stopAnimating();
  if (auto delegate = navigationDelegate()) delegate->didFinishNavigation(view);
}

void RVDWKInAppBrowserViewController::navigationDidFail(webkit::WebView&, webkit::Navigation,
                                                        const platform::Error& error, const char* phase) {
  platform::logf("webView:%s - %lld: %s", phase, static_cast<long long>(error.code), error.description.c_str());
  updateButtons();
  spinner->stopAnimating();
  addressLabel->setText("Load Error");
  // The delegate gets the controller's own webView, so that is checked as well as the delegate.
  if (auto delegate = navigationDelegate(); delegate && webView) delegate->webViewDidFailNavigation(*webView, error);
}

void RVDWKInAppBrowserViewController::userContentControllerDidReceiveScriptMessage(
    webkit::UserContentController& controller, const webkit::ScriptMessage& message) {
  // Only the two handlers registered in createViews() are forwarded; the delegate receives the
  // whole message and can tell them apart by name.
  if (message.name != kMessageHandlerName && message.name != kInjectionHandlerName) return;
  if (auto delegate = navigationDelegate()) delegate->userContentControllerDidReceiveScriptMessage(controller, message);
}
