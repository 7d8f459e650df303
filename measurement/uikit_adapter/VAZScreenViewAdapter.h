#pragma once
// The screen-view reporter's walk through the toolkit's view controllers:
// their class names, what the key window shows, and the appearance hooks of
// the view-controller base. The engine observes the application through
// names and interfaces only; the application (and a test that shows view
// controllers) installs this walk once, before or after the engine starts.

#include <memory>
#include <string>

#include "measurement/engine/screen/VAZViewControllerWalk.h"

namespace measurement {

class VAZScreenViewAdapter : public VAZViewControllerWalk {
 public:
  // Gives the screen-view reporter this walk, once per process.
  static void install();

  std::weak_ptr<ViewController> weakReferenceTo(const ViewController& viewController) const override;
  std::string classNameOfViewController(const ViewController& viewController) const override;
  bool shouldSetAsDefaultScreenClass(ViewController& viewController, const Window* keyWindow) const override;
  std::shared_ptr<ViewController> rootViewControllerOfWindow(const Window& window) const override;
  std::shared_ptr<ViewController> currentViewControllerInStack(Stack& stack, const ScreenOf& screenOf) const override;
  void observeAppearances(AppearanceHandler didAppear, AppearanceHandler didDisappear) override;
};

}  // namespace measurement
