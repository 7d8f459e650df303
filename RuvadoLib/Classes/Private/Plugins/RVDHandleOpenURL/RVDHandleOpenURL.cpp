/*
 * Holds the URL the application was opened with until a page has loaded, then runs a script that
 * hands it over. Two notifications drive this and may come in either order: one brings the URL,
 * the other tells that a page finished loading. Both handlers share url_ and pageLoaded_, and
 * whichever comes second makes the delivery. Delivery clears url_, so a later page load does not
 * send the same URL again.
 */
#include "RuvadoLib/Classes/Private/Plugins/RVDHandleOpenURL/RVDHandleOpenURL.h"

#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineProtocol.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

void RVDHandleOpenURL::pluginInitialize() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The observers capture a weak pointer, so being registered does not keep the plugin alive;
  // after its end they do nothing.
  std::weak_ptr<RVDPlugin> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<RVDHandleOpenURL>(weak.lock()); };
  openURLObservers_.push_back(center.addObserver(RVDPluginHandleOpenURLNotification, nullptr,
                                                 [self](const platform::Notification& n) {
                                                   if (auto me = self()) me->applicationLaunchedWithUrl(n);
                                                 }));
  openURLObservers_.push_back(center.addObserver(RVDPageDidLoadNotification, nullptr,
                                                 [self](const platform::Notification& n) {
                                                   if (auto me = self()) me->applicationPageDidLoad(n);
                                                 }));
}

void RVDHandleOpenURL::applicationLaunchedWithUrl(const platform::Notification& notification) {
  const platform::Value* url = notification.userInfo.find("url");
  if (!url || !url->isString()) return;
  // One URL is kept at a time: a second one that arrives before the first page load replaces the
  // first.
  url_ = *url->asString();
  if (pageLoaded_) {
    processOpenUrl(*url_, true);
    url_.reset();
  }
}

void RVDHandleOpenURL::applicationPageDidLoad(const platform::Notification&) {
  // Stays true from here on, so URLs that arrive later go out at once.
  pageLoaded_ = true;
  if (url_) {
    processOpenUrl(*url_, true);
    url_.reset();
  }
}

std::optional<std::string> RVDHandleOpenURL::openURLScript(const std::string& url) {
  // The URL as a JSON string literal: quotes, backslashes and line breaks
  // in it cannot end the literal early.
  auto literal = platform::json::quote(url);
  if (!literal) return std::nullopt;
  return "document.addEventListener('deviceready',function(){if (typeof handleOpenURL === 'function') { "
         "handleOpenURL(" +
         *literal + ");}});";
}

void RVDHandleOpenURL::processOpenUrl(const std::string& url, bool) {
  std::weak_ptr<RVDPlugin> weak = weak_from_this();
  auto plugin = weak.lock();
  if (!plugin) return;
  auto script = openURLScript(url);
  if (!script) {
    platform::logLine("RVDHandleOpenURL: a URL that is not valid text is not handed to the page");
    return;
  }
  if (auto engine = plugin->webViewEngine()) engine->evaluateJavaScript(*script, nullptr);
}
