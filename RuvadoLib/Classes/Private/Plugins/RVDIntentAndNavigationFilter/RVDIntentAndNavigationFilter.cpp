/*
 * Sorts URLs into load here, open outside or refuse, by two pattern lists read from the
 * configuration. Initialization has the view controller run its parser with this plugin as the
 * delegate: the start of the document resets the patterns, elements add to them, and the end
 * builds the lists. After that a navigation is matched against the lists, and the result and the
 * kind of navigation settle what happens to it. Before the lists exist, a URL is refused.
 */
#include "RuvadoLib/Classes/Private/Plugins/RVDIntentAndNavigationFilter/RVDIntentAndNavigationFilter.h"

#include "RuvadoLib/Classes/Public/RVDText.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Application.h"

using platform::webkit::NavigationType;
using platform::webkit::URLRequest;

void RVDIntentAndNavigationFilter::pluginInitialize() {
  auto vc = std::dynamic_pointer_cast<RVDViewController>(viewController());
  if (vc) vc->parseSettingsWithParser(*this);
}

void RVDIntentAndNavigationFilter::parserDidStartDocument(RVDXMLParser&) {
  // File URLs and the application's own scheme always load in the web view.
  allowNavigations_ = {"file://"};
  if (auto vc = std::dynamic_pointer_cast<RVDViewController>(viewController())) {
    if (const auto& scheme = vc->appScheme()) allowNavigations_.push_back(*scheme + "://");
  }
  allowIntents_.clear();
}

void RVDIntentAndNavigationFilter::parserDidStartElement(RVDXMLParser&, const std::string& elementName,
                                                         const Attributes& attributes) {
  const auto href = attributes.find("href");
  // An element without an href adds nothing, whatever its name.
  if (href == attributes.end()) return;
  if (elementName == "allow-navigation") {
    allowNavigations_.push_back(href->second);
  } else if (elementName == "allow-intent") {
    allowIntents_.push_back(href->second);
  }
}

void RVDIntentAndNavigationFilter::parserDidEndDocument(RVDXMLParser&) {
  // The lists are built from the full set of patterns here; patterns gathered by an unfinished
  // parse do not reach them.
  allowIntentsList_ = std::make_unique<RVDAllowList>(allowIntents_);
  allowNavigationsList_ = std::make_unique<RVDAllowList>(allowNavigations_);
}

void RVDIntentAndNavigationFilter::parserParseErrorOccurred(RVDXMLParser& parser, const platform::Error&) {
  // The lists stay unbuilt, so every navigation but none is refused.
  platform::logf("config.xml parse error line %ld col %ld", parser.lineNumber(), parser.columnNumber());
}

RVDNavigationFilterValue RVDIntentAndNavigationFilter::filterUrl(const std::string& url,
                                                                 const RVDAllowList* allowIntentsList,
                                                                 const RVDAllowList* navigationsAllowList) {
  // The navigation list is asked first, so a URL on both lists loads in the web view and does not
  // leave the application.
  if (navigationsAllowList && navigationsAllowList->URLIsAllowed(url, false)) {
    return RVDNavigationFilterValue::LoadInWebView;
  }
  if (allowIntentsList && allowIntentsList->URLIsAllowed(url, false)) {
    return RVDNavigationFilterValue::OpenExternally;
  }
  return RVDNavigationFilterValue::Refuse;
}

RVDNavigationFilterValue RVDIntentAndNavigationFilter::filterUrl(const std::string& url) const {
  return filterUrl(url, allowIntentsList_.get(), allowNavigationsList_.get());
}

// Tells whether a URL on the intent list may really be opened outside. A clicked link may; a
// navigation of type Other may only when it is for the main document itself, so a frame that loads
// some other URL inside a page does not launch another application. Form submissions, reloads and
// the like may not.
bool RVDIntentAndNavigationFilter::shouldOpenURLRequest(const URLRequest& request, NavigationType navigationType) {
  if (navigationType == NavigationType::LinkActivated) return true;
  if (navigationType == NavigationType::Other) return request.mainDocumentURL == request.URL;
  return false;
}

// Despite the name, true means the web view goes on with the load and false means it does not.
bool RVDIntentAndNavigationFilter::shouldOverrideLoadWithRequest(const URLRequest& request,
                                                                 NavigationType navigationType,
                                                                 RVDNavigationFilterValue filterValue) {
  switch (filterValue) {
    case RVDNavigationFilterValue::OpenExternally:
      if (shouldOpenURLRequest(request, navigationType)) {
        platform::uikit::Application::sharedApplication().openURL(request.URL, {});
      }
      // The web view drops the load whether or not the URL was opened outside.
      return false;
    case RVDNavigationFilterValue::LoadInWebView:
      return true;
    case RVDNavigationFilterValue::Refuse:
      break;
  }
  const std::string url = rvdLoggableText(request.URL);
  platform::logf("ERROR Internal navigation rejected - <allow-navigation> not set for url='%s'", url.c_str());
  // A clicked link could also have passed through the intent list, so it gets a second line naming
  // that entry.
  if (navigationType == NavigationType::LinkActivated) {
    platform::logf("ERROR External navigation rejected - <allow-intent> not set for url='%s'", url.c_str());
  }
  return false;
}

bool RVDIntentAndNavigationFilter::shouldOverrideLoadWithRequest(const URLRequest& request,
                                                                 NavigationType navigationType) {
  return shouldOverrideLoadWithRequest(request, navigationType, filterUrl(request.URL));
}
