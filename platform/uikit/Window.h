#pragma once
// The screen and windows. A window is the root of a view tree and shows the
// view of its root view controller; with GTK windows enabled it is a real
// top-level GTK window.

#include <functional>
#include <memory>
#include <string>

#include "platform/uikit/View.h"

typedef struct _GtkWindow GtkWindow;

namespace platform::uikit {

class ViewController;

class Screen {
 public:
  static Screen& mainScreen();
  Rect bounds() const { return bounds_; }
  void setBounds(Rect bounds) { bounds_ = bounds; }  // tests and the application

 private:
  Rect bounds_ = makeRect(0, 0, 414, 896);
};

class Window : public View {
 public:
  explicit Window(Rect frame = Screen::mainScreen().bounds());
  ~Window() override;

  std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
  // Puts the controller's view into the window (the previous root's view is
  // taken out); when the window is visible the new root appears.
  void setRootViewController(std::shared_ptr<ViewController> controller);

  // Makes this the application's key window and shows it; the root view
  // controller's view loads and appears.
  void makeKeyAndVisible();
  bool isVisible() const { return visible_; }

  // The top-level GTK window (nullptr when headless).
  GtkWindow* gtkWindow() const { return gtkWindow_; }
  // What the desktop shows of the window: its title (also its accessible
  // name), whether the user may resize it, its size and its icon (an image
  // file; false when it cannot be read). Kept for a GTK window made later.
  void setTitle(const std::string& title);
  const std::string& title() const { return title_; }
  void setResizable(bool resizable);
  void setContentSize(int width, int height);
  bool setIconFromFile(const std::string& path);

  // Called when the user closes the GTK window.
  void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

  // The responder that has focus in this window.
  View* firstResponder() const { return firstResponder_; }

 private:
  friend class View;
  void setFirstResponder(View* view) { firstResponder_ = view; }
  static void onDeleteEvent(Window* self);
  void onResize(int width, int height);

  std::shared_ptr<ViewController> rootViewController_;
  bool visible_ = false;
  GtkWindow* gtkWindow_ = nullptr;
  std::function<void()> closeHandler_;
  std::string title_;
  bool resizable_ = true;
  std::string iconPath_;
  void applyToGtkWindow();
  View* firstResponder_ = nullptr;
};

}  // namespace platform::uikit
