#pragma once
// Swallows long presses on the web content when the preference
// SuppressesLongPressGesture is on.

#include "RuvadoLib/Classes/Private/RVDPrivate.h"

#include <memory>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"

namespace platform::uikit {
class LongPressGestureRecognizer;
class GestureRecognizer;
}  // namespace platform::uikit

class RVDGestureHandler : public RVDPlugin {
 public:
  void pluginInitialize() override;
  void applyLongPressFix();
  // The recognizer's action: nothing, so the press is consumed.
  void handleLongPressGestures(platform::uikit::GestureRecognizer& recognizer);
  std::shared_ptr<platform::uikit::LongPressGestureRecognizer> lpgr() const { return lpgr_; }

 private:
  std::shared_ptr<platform::uikit::LongPressGestureRecognizer> lpgr_;
};
