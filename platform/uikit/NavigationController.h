#pragma once
// A container that shows one root view controller (no pushing: the
// browser needs only the container) and passes appearance on to it.
//
// It also carries the dismissal state of a presented sheet: a delegate that
// hears when the user, not the application, is dismissing it (on Linux: the
// user closes the window it is shown in).

#include <memory>

#include "platform/uikit/ViewController.h"

namespace platform::uikit {

class AdaptivePresentationControllerDelegate {
 public:
  virtual ~AdaptivePresentationControllerDelegate() = default;
  virtual void presentationControllerWillDismiss() {}
};

class NavigationController : public ViewController {
 public:
  explicit NavigationController(std::shared_ptr<ViewController> root);

  std::shared_ptr<ViewController> topViewController() const { return root_; }
  bool isNavigationBarHidden() const { return navigationBarHidden_; }
  void setNavigationBarHidden(bool hidden) { navigationBarHidden_ = hidden; }

  void setPresentationControllerDelegate(std::weak_ptr<AdaptivePresentationControllerDelegate> delegate) {
    presentationDelegate_ = std::move(delegate);
  }
  std::shared_ptr<AdaptivePresentationControllerDelegate> presentationControllerDelegate() const {
    return presentationDelegate_.lock();
  }
  // The user dismisses the presented container: the delegate hears it,
  // then the container is dismissed, animated.
  void dismissByUser();

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  std::shared_ptr<ViewController> root_;
  bool navigationBarHidden_ = false;
  std::weak_ptr<AdaptivePresentationControllerDelegate> presentationDelegate_;
};

}  // namespace platform::uikit
