#pragma once
// Views: a tree of rectangles with visibility, opacity and a background
// colour, shown through GTK widgets when their window is on screen.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/Geometry.h"
#include "platform/uikit/Gtk.h"

namespace platform::uikit {

class Window;
class GestureRecognizer;

enum ViewAutoresizing : unsigned {
  ViewAutoresizingNone = 0,
  ViewAutoresizingFlexibleLeftMargin = 1 << 0,
  ViewAutoresizingFlexibleWidth = 1 << 1,
  ViewAutoresizingFlexibleRightMargin = 1 << 2,
  ViewAutoresizingFlexibleTopMargin = 1 << 3,
  ViewAutoresizingFlexibleHeight = 1 << 4,
  ViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Rect frame() const { return frame_; }
  // A new frame resizes the subviews that have flexible width or height
  // when autoresizesSubviews is on.
  void setFrame(Rect frame);
  Rect bounds() const { return Rect{{}, frame_.size}; }

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);  // clamped to 0...1
  std::optional<Color> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);

  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
  bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizingMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool on) { translatesAutoresizingMask_ = on; }

  // The tree. Adding a view that has another superview moves it; adding a
  // view to itself or to one of its own subviews is refused with a log line.
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  void addSubview(const std::shared_ptr<View>& view);
  void insertSubviewAtIndex(const std::shared_ptr<View>& view, std::size_t index);
  void bringSubviewToFront(const View* view);
  void sendSubviewToBack(const View* view);
  void removeFromSuperview();
  bool isDescendantOfView(const View* view) const;
  // The window at the root of the tree, if any.
  Window* window() const;

  bool becomeFirstResponder();
  bool isFirstResponder() const;

  void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
  void removeGestureRecognizer(const GestureRecognizer* recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestureRecognizers_; }

  // Runs the changes at once (views take their final state) and calls the
  // completion with true after the duration, on a later turn of the main
  // loop. A negative duration reads as 0.
  static void animateWithDuration(double seconds, const std::function<void()>& animations,
                                  std::function<void(bool finished)> completion = {});

  // Called when the view should lay out its subviews; does nothing here.
  virtual void layoutSubviews() {}
  // Hook for subclasses: the view moved into a window (or out, nullptr).
  virtual void didMoveToWindow() {}

  // The GTK widget behind the view, made on first need (nullptr without
  // GTK). Subclasses that wrap a widget of their own override makeWidget.
  GtkWidget* widget();
  GtkWidget* existingWidget() const { return widget_; }

 protected:
  virtual GtkWidget* makeWidget();
  // Whether the subviews' widgets go into this view's widget (a view that
  // wraps a finished widget of its own answers false).
  virtual bool hostsSubviewWidgets() const { return true; }
  // Re-applies visibility, opacity and the children to the widget.
  void syncWidget();

 private:
  friend class Window;
  void detachChild(const View* child);
  void notifyMovedToWindow();
  void syncChildren();

  Rect frame_;
  bool hidden_ = false;
  double alpha_ = 1;
  std::optional<Color> backgroundColor_;
  unsigned autoresizingMask_ = ViewAutoresizingNone;
  bool autoresizesSubviews_ = true;
  bool translatesAutoresizingMask_ = true;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers_;
  GtkWidget* widget_ = nullptr;  // owned reference
  void* cssProvider_ = nullptr;
};

// A view that scrolls its content; here it keeps the scrolling options that
// callers set.
class ScrollView : public View {
 public:
  using View::View;
  static constexpr double DecelerationRateNormal = 0.998;
  static constexpr double DecelerationRateFast = 0.99;

  bool bounces() const { return bounces_; }
  void setBounces(bool on) { bounces_ = on; }
  bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
  void setAlwaysBounceVertical(bool on) { alwaysBounceVertical_ = on; }
  bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
  void setAlwaysBounceHorizontal(bool on) { alwaysBounceHorizontal_ = on; }
  double decelerationRate() const { return decelerationRate_; }
  void setDecelerationRate(double rate) { decelerationRate_ = rate; }

 private:
  bool bounces_ = true;
  bool alwaysBounceVertical_ = false;
  bool alwaysBounceHorizontal_ = false;
  double decelerationRate_ = DecelerationRateNormal;
};

// A recognizer attached to a view; its action runs with the recognizer
// when the gesture is recognised.
class GestureRecognizer {
 public:
  using Action = std::function<void(GestureRecognizer&)>;
  explicit GestureRecognizer(Action action = {}) : action_(std::move(action)) {}
  virtual ~GestureRecognizer() = default;
  View* view() const { return view_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool on) { enabled_ = on; }
  // Runs the action (what the system does when the gesture is recognised).
  void recognize();

 private:
  friend class View;
  Action action_;
  View* view_ = nullptr;
  bool enabled_ = true;
};

// A long press and its thresholds.
class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  double minimumPressDuration() const { return minimumPressDuration_; }
  void setMinimumPressDuration(double seconds) { minimumPressDuration_ = seconds; }
  double allowableMovement() const { return allowableMovement_; }
  void setAllowableMovement(double points) { allowableMovement_ = points; }

 private:
  double minimumPressDuration_ = 0.5;
  double allowableMovement_ = 10;
};

}  // namespace platform::uikit
