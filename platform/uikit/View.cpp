/*
 * Keeps a tree of views and mirrors it into GTK widgets that are built lazily from the top down.
 * Parents own their children, while the links upward are weak, and the window is found by walking
 * up to the root. Setters store their state first and then push it to the widget if there is one,
 * so a view can be fully configured before GTK is involved. Changes to the tree go through
 * detachChild and syncChildren, which keep the widget order equal to the subview order.
 */
#include "platform/uikit/View.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Window.h"

namespace platform::uikit {

View::View(Rect frame) : frame_(frame) {}

View::~View() {
  // Recognizers are shared and may live on, so their raw back pointers are cleared here.
  for (auto& r : gestureRecognizers_) r->view_ = nullptr;
  if (Window* w = window(); w && w->firstResponder() == this) w->setFirstResponder(nullptr);
  if (cssProvider_) g_object_unref(cssProvider_);
  if (widget_) {
    // Leaving the parent drops the container's reference; the unref after it gives up the view's
    // own.
    if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_container_remove(GTK_CONTAINER(parent), widget_);
    g_object_unref(widget_);
  }
}

void View::setFrame(Rect frame) {
  Size old = frame_.size;
  frame_ = frame;
  // Moving without resizing leaves the subviews alone, since their frames are relative to this
  // view.
  if (!autoresizesSubviews_ || old == frame.size) return;
  double dw = frame.size.width - old.width;
  double dh = frame.size.height - old.height;
  for (auto& child : subviews_) {
    Rect f = child->frame();
    // A flexible dimension takes the whole change: if the parent goes from 100 to 160 wide, a
    // flexible child of 80 becomes 140. Siblings don't share the difference, and the margin flags
    // have no effect here.
    if (child->autoresizingMask() & ViewAutoresizingFlexibleWidth) f.size.width += dw;
    if (child->autoresizingMask() & ViewAutoresizingFlexibleHeight) f.size.height += dh;
    if (!(f == child->frame())) child->setFrame(f);
  }
}

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  syncWidget();
}

void View::setAlpha(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  syncWidget();
}

void View::setBackgroundColor(std::optional<Color> color) {
  backgroundColor_ = color;
  syncWidget();
}

bool View::isDescendantOfView(const View* view) const {
  // Starts at this view, so a view counts as its own descendant; insertSubviewAtIndex relies on
  // that to refuse adding a view to itself.
  for (const View* v = this; v; v = v->superview_.lock().get())
    if (v == view) return true;
  return false;
}

Window* View::window() const {
  const View* root = this;
  while (auto parent = root->superview_.lock()) root = parent.get();
  // Null when the topmost view isn't a window, as in a tree that hasn't been attached yet.
  return dynamic_cast<Window*>(const_cast<View*>(root));
}

void View::detachChild(const View* child) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == child; });
  if (it == subviews_.end()) return;
  // The list may hold the last owner, so this copy keeps the child alive for the steps after the
  // erase.
  std::shared_ptr<View> keep = *it;
  subviews_.erase(it);
  keep->superview_.reset();
  if (keep->widget_) {
    if (GtkWidget* parent = gtk_widget_get_parent(keep->widget_))
      gtk_container_remove(GTK_CONTAINER(parent), keep->widget_);
  }
}

void View::addSubview(const std::shared_ptr<View>& view) { insertSubviewAtIndex(view, subviews_.size()); }

void View::insertSubviewAtIndex(const std::shared_ptr<View>& view, std::size_t index) {
  if (!view) return;
  if (isDescendantOfView(view.get())) {
    logLine("View: refusing to add a view to itself or to one of its own subviews");
    return;
  }
  // Read before detaching, because afterwards the path to the old window is gone.
  Window* oldWindow = view->window();
  if (auto old = view->superview_.lock()) old->detachChild(view.get());
  // Clamped after the detach, which may have shortened this very list: moving one of three
  // children to index 3 leaves two, so it goes in at 2.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  view->superview_ = weak_from_this();
  syncChildren();
  // Moving within one window sends no notification.
  if (view->window() != oldWindow) view->notifyMovedToWindow();
}

void View::bringSubviewToFront(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  // Later subviews are drawn on top: bringing B forward in A B C D gives A C D B, with the others
  // keeping their order.
  std::rotate(it, it + 1, subviews_.end());
  syncChildren();
}

void View::sendSubviewToBack(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  std::rotate(subviews_.begin(), it, it + 1);
  syncChildren();
}

void View::removeFromSuperview() {
  auto parent = superview_.lock();
  if (!parent) return;
  Window* oldWindow = window();
  // Must come before the detach, while the responder can still be traced up through this view to
  // the window.
  if (oldWindow && oldWindow->firstResponder() && oldWindow->firstResponder()->isDescendantOfView(this))
    oldWindow->setFirstResponder(nullptr);
  auto self = shared_from_this();  // keep alive through the notification
  parent->detachChild(this);
  if (oldWindow) notifyMovedToWindow();
}

void View::notifyMovedToWindow() {
  // Parents hear of the move before their subviews.
  didMoveToWindow();
  for (auto& child : subviews_) child->notifyMovedToWindow();
}

bool View::becomeFirstResponder() {
  Window* w = window();
  // Only the view's own hidden flag counts here, not that of its ancestors.
  if (!w || hidden_) return false;
  w->setFirstResponder(this);
  if (widget_) gtk_widget_grab_focus(widget_);
  return true;
}

bool View::isFirstResponder() const {
  Window* w = window();
  return w && w->firstResponder() == this;
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
  if (!recognizer) return;
  // A recognizer belongs to one view at a time. Removal from the old view clears view_, so the
  // next check stops only a repeated add to this view; the by-value pointer keeps the recognizer
  // alive in between.
  if (recognizer->view_ && recognizer->view_ != this) recognizer->view_->removeGestureRecognizer(recognizer.get());
  if (recognizer->view_ == this) return;
  recognizer->view_ = this;
  gestureRecognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
  auto it = std::find_if(gestureRecognizers_.begin(), gestureRecognizers_.end(),
                         [&](const auto& r) { return r.get() == recognizer; });
  if (it == gestureRecognizers_.end()) return;
  (*it)->view_ = nullptr;
  // The back pointer is cleared first because this erase may destroy the recognizer.
  gestureRecognizers_.erase(it);
}

void View::animateWithDuration(double seconds, const std::function<void()>& animations,
                               std::function<void(bool)> completion) {
  if (animations) animations();
  if (!completion) return;
  // Even with a zero duration the completion is queued and doesn't run inside this call. The
  // comparison also turns NaN into 0.
  dispatch::main().asyncAfter(seconds > 0 ? seconds : 0, [completion] { completion(true); });
}

void GestureRecognizer::recognize() {
  if (enabled_ && action_) action_(*this);
}

// ---- GTK

GtkWidget* View::makeWidget() { return gtk_overlay_new(); }

// Returns the existing widget or builds it together with those of its subviews, as syncChildren
// calls widget() on each child. A failed attempt stores nothing, so the next call tries again.
GtkWidget* View::widget() {
  if (widget_) return widget_;
  if (!ensureGtk()) return nullptr;
  GtkWidget* w = makeWidget();
  if (!w) return nullptr;
  // Sinking the floating reference makes the view an owner, so the widget survives being taken out
  // of a container. widget_ has to be set before the two sync calls, which return at once without
  // it.
  widget_ = GTK_WIDGET(g_object_ref_sink(w));
  syncWidget();
  syncChildren();
  return widget_;
}

void View::syncWidget() {
  if (!widget_) return;
  // A fully transparent view is out of the way of input as well, as on a
  // phone (a faded-out cover must not swallow the clicks meant for what is
  // below it).
  gtk_widget_set_visible(widget_, !hidden_ && alpha_ > 0.01);
  gtk_widget_set_opacity(widget_, alpha_);
  if (backgroundColor_) {
    // The provider is made once and then reloaded, so a new colour replaces the old rule instead
    // of piling up. It is attached to this widget's own style context, so the * selector doesn't
    // reach child widgets.
    if (!cssProvider_) {
      cssProvider_ = gtk_css_provider_new();
      gtk_style_context_add_provider(gtk_widget_get_style_context(widget_), GTK_STYLE_PROVIDER(cssProvider_),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    const Color& c = *backgroundColor_;
    // Channels are scaled to 0...255 and truncated: 0.5 gives 127.
    std::string css = format("* { background-color: rgba(%d,%d,%d,%.3f); }", static_cast<int>(c.red * 255),
                             static_cast<int>(c.green * 255), static_cast<int>(c.blue * 255), c.alpha);
    gtk_css_provider_load_from_data(GTK_CSS_PROVIDER(cssProvider_), css.c_str(), -1, nullptr);
  }
}

void View::syncChildren() {
  if (!widget_ || !GTK_IS_CONTAINER(widget_) || !hostsSubviewWidgets()) return;
  // Take every child widget out and put them back in order: the first
  // subview is the overlay's main child, later ones are stacked above it.
  for (auto& child : subviews_)
    if (child->widget_ && gtk_widget_get_parent(child->widget_))
      gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(child->widget_)), child->widget_);
  // Cleared only once a child has produced a widget, so a child without one doesn't use up the
  // main slot.
  bool first = true;
  for (auto& child : subviews_) {
    GtkWidget* w = child->widget();
    if (!w) continue;
    // A container that is a plain GtkBin has room for one child, so further widgets are left out
    // there.
    if (GTK_IS_OVERLAY(widget_) && !first)
      gtk_overlay_add_overlay(GTK_OVERLAY(widget_), w);
    else if (!GTK_IS_BIN(widget_) || !gtk_bin_get_child(GTK_BIN(widget_)))
      gtk_container_add(GTK_CONTAINER(widget_), w);
    first = false;
  }
}

}  // namespace platform::uikit
