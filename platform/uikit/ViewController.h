#pragma once
// View controllers: a lazily loaded view, the appearance and layout hooks,
// modal presentation and child controllers.
//
// Appearance observers are a process-wide hook list: every controller's
// appearance transition tells each observer, in the order they were added,
// before the controller's own hook runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/View.h"

namespace platform::uikit {

enum InterfaceOrientation : int {
  InterfaceOrientationUnknown = 0,
  InterfaceOrientationPortrait = 1,
  InterfaceOrientationPortraitUpsideDown = 2,
  InterfaceOrientationLandscapeRight = 3,
  InterfaceOrientationLandscapeLeft = 4,
};

using InterfaceOrientationMask = unsigned;
inline constexpr InterfaceOrientationMask InterfaceOrientationMaskPortrait = 1u << InterfaceOrientationPortrait;
inline constexpr InterfaceOrientationMask InterfaceOrientationMaskAllButUpsideDown =
    (1u << InterfaceOrientationPortrait) | (1u << InterfaceOrientationLandscapeLeft) |
    (1u << InterfaceOrientationLandscapeRight);

enum class ModalPresentationStyle : int {
  FullScreen = 0,
  PageSheet = 1,
  FormSheet = 2,
  CurrentContext = 3,
  Custom = 4,
  OverFullScreen = 5,
  OverCurrentContext = 6,
  Popover = 7,
  Automatic = -2,
};

class ViewController;

class AppearanceObserver {
 public:
  virtual ~AppearanceObserver() = default;
  virtual void viewControllerWillAppear(ViewController&, bool /*animated*/) {}
  virtual void viewControllerDidAppear(ViewController&, bool /*animated*/) {}
  virtual void viewControllerWillDisappear(ViewController&, bool /*animated*/) {}
  virtual void viewControllerDidDisappear(ViewController&, bool /*animated*/) {}
};

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The view, loaded on first access: loadView, then viewDidLoad.
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<View> view);
  void loadViewIfNeeded() { view(); }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  // Hooks for subclasses (the base versions do nothing; loadView makes a
  // plain view of the screen's size).
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  virtual void viewWillTransitionToSize(Size /*size*/) {}
  virtual void didReceiveMemoryWarning() {}
  virtual InterfaceOrientationMask supportedInterfaceOrientations() const { return InterfaceOrientationMaskAllButUpsideDown; }
  virtual bool shouldAutorotate() const { return true; }
  virtual void didMoveToParentViewController(ViewController* /*parent*/) {}
  virtual void willMoveToParentViewController(ViewController* /*parent*/) {}

  // Drivers: what the window and presentation call; tests may call them.
  // Appearance runs the observers, then the hook; repeated transitions to
  // the state the controller is already in are ignored.
  void beginAppearanceTransition(bool isAppearing, bool animated);
  void endAppearanceTransition();
  bool isAppearing() const { return appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared; }
  // Layout: viewWillLayoutSubviews, the view's layoutSubviews, viewDidLayoutSubviews.
  void layoutView();
  // A size change: viewWillTransitionToSize, then the view takes the size.
  void transitionToSize(Size size);

  // Modal presentation. present answers false, with a log line and without
  // calling the completion, when this controller already presents one, when
  // the controller is already presented elsewhere, or when this controller
  // is not in a window; an alert also needs a presenter to show it.
  bool present(std::shared_ptr<ViewController> controller, bool animated, std::function<void()> completion = {});
  // Dismisses the controller this one presents (and everything above it);
  // called on a presented controller that presents nothing, dismisses that
  // controller itself. The completion runs when something was dismissed.
  void dismiss(bool animated, std::function<void()> completion = {});
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
  // True while this controller appears because it is being presented (its
  // appearance observers and hooks run inside that window of time).
  bool isBeingPresented() const { return beingPresented_; }
  ModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle style) { modalPresentationStyle_ = style; }
  // The last controller of the presentation chain that starts here.
  std::shared_ptr<ViewController> topPresentedViewController();

  // Containment.
  void addChildViewController(std::shared_ptr<ViewController> child);
  void removeFromParentViewController();
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
  std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }

  // The window whose tree this controller belongs to (through its parents,
  // presenters or as a root), or nullptr.
  Window* containingWindow() const;

  // Every controller reachable from this one (itself, children, presented
  // ones), depth first; used to hand out memory warnings.
  void forEachController(const std::function<void(ViewController&)>& visit);

  static void addAppearanceObserver(std::shared_ptr<AppearanceObserver> observer);
  static void removeAppearanceObserver(const AppearanceObserver* observer);

 protected:
  // Presentation hooks of the presented controller. The base shows its
  // view over the window's views; an alert hands itself to the presenter
  // instead. prepareToBePresented answering false refuses the presentation.
  virtual bool prepareToBePresented() { return true; }
  virtual bool presentsInWindow() const { return true; }
  virtual void didGetPresented() {}
  virtual void didGetDismissed() {}

 private:
  friend class Window;
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
  void setWindow(Window* window) { window_ = window; }

  std::shared_ptr<View> view_;
  std::string title_;
  Appearance appearance_ = Appearance::Disappeared;
  bool transitionAnimated_ = false;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  ModalPresentationStyle modalPresentationStyle_ = ModalPresentationStyle::FullScreen;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::weak_ptr<ViewController> parent_;
  Window* window_ = nullptr;  // set while this is a window's root
  bool loadingView_ = false;
  bool beingPresented_ = false;
};

}  // namespace platform::uikit
