/*
 * Drives controllers through view loading, appearance, layout, modal presentation and containment.
 * Presenters and parents own the controllers below them and are reached back through weak links,
 * which containingWindow follows up to a root that has its window set. Appearance is a four-state
 * machine: begin opens a transition and end settles it, each telling the process-wide observers
 * before the controller's own hook. present and dismiss are built on these pairs, and their order
 * decides what the hooks can see.
 */
#include "platform/uikit/ViewController.h"

#include <algorithm>
#include <mutex>
#include <typeinfo>

#include "platform/foundation/Log.h"
#include "platform/uikit/Window.h"

namespace platform::uikit {

namespace {

std::vector<std::shared_ptr<AppearanceObserver>>& observers() {
  // Created on first use, so an observer can be registered even during static initialisation.
  static std::vector<std::shared_ptr<AppearanceObserver>> list;
  return list;
}

std::string describe(const ViewController& c) {
  return format("<%s %p>", typeid(c).name(), static_cast<const void*>(&c));
}

}  // namespace

ViewController::ViewController() = default;
ViewController::~ViewController() = default;

std::shared_ptr<View> ViewController::view() {
  // The flag stops recursion: a loadView that calls view() gets the current pointer, possibly
  // null, instead of starting another load.
  if (!view_ && !loadingView_) {
    loadingView_ = true;
    loadView();
    // Covers an override of loadView that sets no view.
    if (!view_) view_ = std::make_shared<View>(Screen::mainScreen().bounds());
    loadingView_ = false;
    viewDidLoad();
  }
  return view_;
}

// A view set before the first access counts as loaded, so loadView and viewDidLoad don't run for
// it.
void ViewController::setView(std::shared_ptr<View> view) { view_ = std::move(view); }

void ViewController::loadView() { view_ = std::make_shared<View>(Screen::mainScreen().bounds()); }

void ViewController::addAppearanceObserver(std::shared_ptr<AppearanceObserver> observer) {
  // Duplicates are kept, so an observer added twice is told twice; removal takes out both entries.
  if (observer) observers().push_back(std::move(observer));
}

void ViewController::removeAppearanceObserver(const AppearanceObserver* observer) {
  auto& list = observers();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& o) { return o.get() == observer; }), list.end());
}

void ViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
  // Appearing and Appeared count as the same side, so a second begin in that direction is ignored,
  // while one in the opposite direction turns an unfinished transition round.
  if (isAppearing == this->isAppearing()) return;
  view();  // a controller appears with its view loaded
  transitionAnimated_ = animated;
  // Set before the callbacks, so isAppearing() already gives the new direction inside them.
  appearance_ = isAppearing ? Appearance::Appearing : Appearance::Disappearing;
  // The copy also keeps observers alive: one removed during the loop is still told this time.
  auto list = observers();  // observers may change the list
  for (auto& o : list) {
    if (isAppearing)
      o->viewControllerWillAppear(*this, animated);
    else
      o->viewControllerWillDisappear(*this, animated);
  }
  if (isAppearing)
    viewWillAppear(animated);
  else
    viewWillDisappear(animated);
}

void ViewController::endAppearanceTransition() {
  // Without an open transition there is nothing to settle, which makes end harmless after a begin
  // that was ignored.
  if (appearance_ != Appearance::Appearing && appearance_ != Appearance::Disappearing) return;
  bool appearing = appearance_ == Appearance::Appearing;
  appearance_ = appearing ? Appearance::Appeared : Appearance::Disappeared;
  auto list = observers();
  for (auto& o : list) {
    if (appearing)
      o->viewControllerDidAppear(*this, transitionAnimated_);
    else
      o->viewControllerDidDisappear(*this, transitionAnimated_);
  }
  if (appearing)
    viewDidAppear(transitionAnimated_);
  else
    viewDidDisappear(transitionAnimated_);
}

void ViewController::layoutView() {
  // Holding the pointer keeps this view alive even if a hook replaces it.
  auto v = view();
  viewWillLayoutSubviews();
  v->layoutSubviews();
  viewDidLayoutSubviews();
}

void ViewController::transitionToSize(Size size) {
  auto v = view();
  // The hook runs while the view still has its old size; the origin is kept throughout.
  viewWillTransitionToSize(size);
  Rect f = v->frame();
  f.size = size;
  v->setFrame(f);
  layoutView();
}

Window* ViewController::containingWindow() const {
  const ViewController* c = this;
  // The presenter is tried before the parent. A child of a presented controller climbs to its
  // parent, then to the presenter, then to the root. The limit ends the walk should the links form
  // a loop.
  for (int guard = 0; c && guard < 1000; ++guard) {
    if (c->window_) return c->window_;
    if (auto p = c->presenting_.lock())
      c = p.get();
    else if (auto parent = c->parent_.lock())
      c = parent.get();
    else
      break;
  }
  return nullptr;
}

std::shared_ptr<ViewController> ViewController::topPresentedViewController() {
  auto top = shared_from_this();
  while (top->presented_) top = top->presented_;
  return top;
}

static bool coversPresenter(ModalPresentationStyle style) {
  // With the other styles the presenter stays visible, so it gets no appearance callbacks.
  return style == ModalPresentationStyle::FullScreen || style == ModalPresentationStyle::CurrentContext;
}

bool ViewController::present(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion) {
  if (!controller) return false;
  // A controller with window_ set is a window's root and can't be presented as well.
  if (controller.get() == this || controller->presenting_.lock() || controller->window_) {
    logf("Application tried to present %s, which is already presented or shown", describe(*controller).c_str());
    return false;
  }
  if (presented_) {
    logf("Attempt to present %s on %s which is already presenting %s", describe(*controller).c_str(),
         describe(*this).c_str(), describe(*presented_).c_str());
    return false;
  }
  if (!containingWindow()) {
    logf("Attempt to present %s on %s whose view is not in the window hierarchy", describe(*controller).c_str(),
         describe(*this).c_str());
    return false;
  }
  // Asked last, after the other checks have passed and before any link is changed, so a refusal
  // leaves nothing to undo.
  if (!controller->prepareToBePresented()) return false;
  presented_ = controller;
  // Linked before the view is loaded, so the new controller can already find its window in
  // viewDidLoad.
  controller->presenting_ = weak_from_this();
  if (controller->presentsInWindow()) {
    Window* window = containingWindow();
    auto v = controller->view();
    v->setFrame(window->bounds());
    v->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    window->addSubview(v);
  }
  bool covers = coversPresenter(controller->modalPresentationStyle());
  // The presenter's transition encloses the other one: presenter will disappear, controller will
  // appear, controller did appear, presenter did disappear.
  if (covers) beginAppearanceTransition(false, animated);
  controller->beingPresented_ = true;
  controller->beginAppearanceTransition(true, animated);
  controller->endAppearanceTransition();
  controller->beingPresented_ = false;
  if (covers) endAppearanceTransition();
  if (completion) completion();
  controller->didGetPresented();
  return true;
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
  std::shared_ptr<ViewController> base = shared_from_this();
  if (!presented_) {
    // If A presents B and B presents C, dismissing on A removes C and B, on B only C, and on C
    // itself also only C, with B as the base.
    base = presenting_.lock();
    if (!base) return;  // nothing to dismiss
  }
  // Take down the chain from the top to the first controller above base.
  std::vector<std::shared_ptr<ViewController>> chain;
  for (auto c = base->presented_; c; c = c->presented_) chain.push_back(c);
  bool covers = false;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto& c = *it;
    auto presenter = c->presenting_.lock();
    c->beginAppearanceTransition(false, animated);
    // Drops the presenter's ownership; the chain vector keeps the controller alive for the
    // remaining steps.
    if (presenter) presenter->presented_.reset();
    // Checking isViewLoaded avoids loading a view just to remove it.
    if (c->presentsInWindow() && c->isViewLoaded()) c->view()->removeFromSuperview();
    // Will-disappear hooks still see the presenter, did-disappear hooks no longer do.
    c->presenting_.reset();
    c->didGetDismissed();
    c->endAppearanceTransition();
    // Overwritten on each round, so the value left is that of the controller directly above base.
    covers = coversPresenter(c->modalPresentationStyle());
  }
  // Only base comes back. With A, B and C all full screen, dismissing on A makes C disappear and A
  // appear, while B, already covered, gets no callbacks.
  if (covers && !base->isAppearing() && base->containingWindow()) {
    base->beginAppearanceTransition(true, animated);
    base->endAppearanceTransition();
  }
  if (completion) completion();
}

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
  if (!child || child.get() == this) return;
  if (child->parent_.lock().get() == this) return;
  // A child has one parent at a time, so it leaves the old one before hearing about the new.
  child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  child->parent_ = weak_from_this();
  children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
  auto parent = parent_.lock();
  if (!parent) return;
  // The parent's list may hold the last reference, and the hook below still needs this object.
  auto self = shared_from_this();
  auto& list = parent->children_;
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
  parent_.reset();
  didMoveToParentViewController(nullptr);
}

void ViewController::forEachController(const std::function<void(ViewController&)>& visit) {
  auto self = shared_from_this();
  visit(*this);
  // Copied after the visit, so children added by it are included and later changes can't upset the
  // loop.
  auto children = children_;
  for (auto& c : children) c->forEachController(visit);
  if (auto p = presented_) p->forEachController(visit);
}

}  // namespace platform::uikit
