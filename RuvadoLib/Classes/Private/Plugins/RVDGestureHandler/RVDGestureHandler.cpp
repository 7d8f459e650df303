/*
 * Installs a long-press recognizer on the web content if the settings ask for one. Initialization
 * does the whole setup: it reads the settings, makes the recognizer, tunes it and hangs it on a
 * view inside the web view's scroll view. The recognizer holds the plugin weakly, so its callback
 * does not keep the plugin alive.
 */
#include "RuvadoLib/Classes/Private/Plugins/RVDGestureHandler/RVDGestureHandler.h"

#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/View.h"

namespace uikit = platform::uikit;

namespace {
bool settingIsTrue(const platform::Dictionary& settings, std::string_view key) {
  // A missing key counts as false, the same as a key whose text does not read as true.
  auto it = settings.find(key);
  return it != settings.end() && platform::reading::boolValue(it->second.stringValue());
}
}  // namespace

void RVDGestureHandler::pluginInitialize() { applyLongPressFix(); }

void RVDGestureHandler::handleLongPressGestures(uikit::GestureRecognizer&) {}

void RVDGestureHandler::applyLongPressFix() {
  auto delegate = commandDelegate();
  const platform::Dictionary settings = delegate ? delegate->settings() : platform::Dictionary{};
  if (!settingIsTrue(settings, "suppresseslongpressgesture")) return;

  std::weak_ptr<RVDPlugin> weak = weak_from_this();
  lpgr_ = std::make_shared<uikit::LongPressGestureRecognizer>([weak](uikit::GestureRecognizer& recognizer) {
    if (auto self = std::static_pointer_cast<RVDGestureHandler>(weak.lock())) self->handleLongPressGestures(recognizer);
  });
  lpgr_->setMinimumPressDuration(0.45);
  lpgr_->setAllowableMovement(200);
  // Replaces the 0.45 set above, so with both settings on a press counts after 0.15.
  if (settingIsTrue(settings, "suppresses3dtouchgesture")) lpgr_->setMinimumPressDuration(0.15);

  auto web = webView();
  if (!web || web->subviews().empty()) {
    platform::logLine("No webview subviews found, not applying the longpress fix.");
    return;
  }
  for (const auto& subview : web->subviews()) {
    // The search ends at the first scroll view, even when that has no child to carry the
    // recognizer.
    if (dynamic_cast<uikit::ScrollView*>(subview.get())) {
      if (!subview->subviews().empty()) subview->subviews().front()->addGestureRecognizer(lpgr_);
      return;
    }
  }
}
