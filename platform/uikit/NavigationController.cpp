/*
 * Wraps one root controller: loadView adopts it and makes its view fill the container's. The
 * appearance callbacks are then relayed, each "will" beginning a transition on the root that the
 * matching "did" ends, so they must come in pairs. A null root leaves an empty container.
 */
#include "platform/uikit/NavigationController.h"

#include "platform/uikit/Window.h"

namespace platform::uikit {

NavigationController::NavigationController(std::shared_ptr<ViewController> root) : root_(std::move(root)) {}

void NavigationController::loadView() {
  ViewController::loadView();
  if (!root_) return;
  // The child is adopted here, when there is a shared owner to point back to.
  if (root_->parentViewController().get() != this) addChildViewController(root_);
  auto rootView = root_->view();
  // Filled once here; the flexible mask lets the root follow later size changes.
  rootView->setFrame(view()->bounds());
  rootView->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
  view()->addSubview(rootView);
}

void NavigationController::dismissByUser() {
  // Told first, while the container is still presented.
  if (auto delegate = presentationControllerDelegate()) delegate->presentationControllerWillDismiss();
  dismiss(true);
}

void NavigationController::viewWillAppear(bool animated) {
  if (root_) root_->beginAppearanceTransition(true, animated);
}
void NavigationController::viewDidAppear(bool) {
  if (root_) root_->endAppearanceTransition();
}
void NavigationController::viewWillDisappear(bool animated) {
  if (root_) root_->beginAppearanceTransition(false, animated);
}
void NavigationController::viewDidDisappear(bool) {
  if (root_) root_->endAppearanceTransition();
}

}  // namespace platform::uikit
