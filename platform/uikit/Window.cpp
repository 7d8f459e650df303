/*
 * Shows a root controller's view inside a window and mirrors the window onto a top-level GTK
 * window when GTK windows are enabled. Title, resizability and icon live in members first, and
 * applyToGtkWindow copies them over whenever a setter runs and once more when makeKeyAndVisible
 * creates the GTK window. From then on GTK signals lead back through onResize and onDeleteEvent
 * with a raw pointer to the Window, so the destructor destroys the GTK window. Root controllers
 * hear matched begin and end appearance calls only while visible_ is set.
 */
#include "platform/uikit/Window.h"

#include <gtk/gtk.h>

#include "platform/foundation/Log.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ViewController.h"

namespace platform::uikit {

namespace {

// A window exists only where this file is linked, so registering here
// covers every window the application can hold.
const bool gWindowMemoryWarningRegistered = [] {
  // The bool exists only so that its initializer runs this call once; its value is not read here.
  Application::setWindowMemoryWarningHandler([](Window& window) {
    if (auto root = window.rootViewController())
      root->forEachController([](ViewController& c) { c.didReceiveMemoryWarning(); });
  });
  return true;
}();

}  // namespace

Screen& Screen::mainScreen() {
  static Screen screen;
  return screen;
}

Window::Window(Rect frame) : View(frame) {}

Window::~Window() {
  // The controller is shared and may outlive the window, so its back pointer is cleared first.
  if (rootViewController_) rootViewController_->setWindow(nullptr);
  if (gtkWindow_) {
    // Destroying a GTK container destroys the children still in it. The content widget is taken
    // out first because the View base, destroyed after this body, still has it.
    if (GtkWidget* w = existingWidget()) gtk_container_remove(GTK_CONTAINER(gtkWindow_), w);
    gtk_widget_destroy(GTK_WIDGET(gtkWindow_));
  }
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  // Setting the same controller again, or null over null, must not fire appearance calls.
  if (controller == rootViewController_) return;
  if (auto old = rootViewController_) {
    // The disappearance brackets the removal: begin while the view is still in the window, end
    // once it is out. The isViewLoaded test keeps a view from being loaded just to be removed.
    if (visible_) old->beginAppearanceTransition(false, false);
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
    old->setWindow(nullptr);
    if (visible_) old->endAppearanceTransition();
  }
  rootViewController_ = std::move(controller);
  if (!rootViewController_) return;
  rootViewController_->setWindow(this);
  // In a window not yet visible the view is not asked for here; makeKeyAndVisible loads and
  // inserts it.
  if (visible_) {
    auto view = rootViewController_->view();
    view->setFrame(bounds());
    view->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    insertSubviewAtIndex(view, 0);
    rootViewController_->beginAppearanceTransition(true, false);
    rootViewController_->endAppearanceTransition();
  }
}

void Window::setTitle(const std::string& title) {
  title_ = title;
  applyToGtkWindow();
}

void Window::setResizable(bool resizable) {
  resizable_ = resizable;
  applyToGtkWindow();
}

void Window::setContentSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  // The frame is updated before GTK is asked to resize, so a configure event reporting this same
  // size is ignored by onResize. With no GTK window yet, the frame alone carries the size until
  // makeKeyAndVisible uses it as the default size.
  setFrame(makeRect(frame().origin.x, frame().origin.y, width, height));
  if (!gtkWindow_) return;
  // A window the user may not resize keeps the size it was made with.
  gtk_window_set_default_size(gtkWindow_, width, height);
  gtk_window_resize(gtkWindow_, width, height);
}

bool Window::setIconFromFile(const std::string& path) {
  GError* error = nullptr;
  // Decoding here only proves that the file is a readable image. The pixbuf is released and the
  // path kept, as applyToGtkWindow loads by path; on failure the earlier icon path stays.
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!icon) {
    logf("Window: the icon %s cannot be read: %s", path.c_str(), error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
  }
  g_object_unref(icon);
  iconPath_ = path;
  applyToGtkWindow();
  return true;
}

void Window::applyToGtkWindow() {
  if (!gtkWindow_) return;
  // An empty title or icon path counts as not set and is skipped.
  if (!title_.empty()) {
    gtk_window_set_title(gtkWindow_, title_.c_str());
    if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gtkWindow_))) {
      atk_object_set_name(accessible, title_.c_str());
    }
  }
  gtk_window_set_resizable(gtkWindow_, resizable_);
  if (!iconPath_.empty()) gtk_window_set_icon_from_file(gtkWindow_, iconPath_.c_str(), nullptr);
}

void Window::makeKeyAndVisible() {
  // shared_from_this needs a window owned by a shared_ptr; one on the stack cannot be made key.
  auto self = std::static_pointer_cast<Window>(shared_from_this());
  Application::sharedApplication().windowBecameKey(self);
  // The GTK window is built at most once, and ensureGtk is not called when GTK windows are off.
  if (gtkWindowsEnabled() && !gtkWindow_ && ensureGtk()) {
    gtkWindow_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(gtkWindow_, static_cast<int>(frame().size.width),
                                static_cast<int>(frame().size.height));
    g_signal_connect_swapped(gtkWindow_, "delete-event", G_CALLBACK(+[](Window* w) -> gboolean {
                               // TRUE stops GTK's default handling, which would destroy the window
                               // and leave gtkWindow_ dangling.
                               onDeleteEvent(w);
                               return TRUE;
                             }),
                             this);
    // A resize of the window reaches the root controller as a size change;
    // minimising it sends the application to the background and back.
    g_signal_connect_swapped(gtkWindow_, "configure-event", G_CALLBACK(+[](Window* w, GdkEventConfigure* e) -> gboolean {
                               w->onResize(e->width, e->height);
                               return FALSE;
                             }),
                             this);
    g_signal_connect_swapped(gtkWindow_, "window-state-event",
                             G_CALLBACK(+[](Window*, GdkEventWindowState* e) -> gboolean {
                               // State events also report changes such as focus or maximising;
                               // those leave the application state alone.
                               if (!(e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
                               if (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED)
                                 Application::sharedApplication().enterBackground();
                               else
                                 Application::sharedApplication().becomeActive();
                               return FALSE;
                             }),
                             this);
    if (GtkWidget* w = widget()) gtk_container_add(GTK_CONTAINER(gtkWindow_), w);
    applyToGtkWindow();
  }
  // The appearance calls belong to the first showing; a later call only makes the window key and
  // shows the GTK window again.
  if (!visible_) {
    visible_ = true;
    if (rootViewController_) {
      auto view = rootViewController_->view();
      if (view->superview().get() != this) {
        view->setFrame(bounds());
        view->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
        insertSubviewAtIndex(view, 0);
      }
      rootViewController_->beginAppearanceTransition(true, false);
      rootViewController_->endAppearanceTransition();
    }
  }
  if (gtkWindow_) gtk_widget_show(GTK_WIDGET(gtkWindow_));
}

void Window::onResize(int width, int height) {
  Size size{static_cast<double>(width), static_cast<double>(height)};
  // GTK sends configure events for moves too, so a 414x896 window that was only moved stops here.
  if (size == frame().size || width <= 0 || height <= 0) return;
  auto root = rootViewController_;
  bool loaded = root && root->isViewLoaded();
  // The controller hears of the new size while frame() still gives the old one, and lays out after
  // the frame has changed. The local root keeps it alive through these callbacks.
  if (loaded) root->viewWillTransitionToSize(size);
  Rect f = frame();
  f.size = size;
  setFrame(f);  // the root view follows through its autoresizing mask
  if (loaded) root->layoutView();
}

void Window::onDeleteEvent(Window* self) {
  // A close handler replaces the default completely. Without one the window is hidden, not
  // destroyed, so gtkWindow_ stays valid for another makeKeyAndVisible.
  if (self->closeHandler_)
    self->closeHandler_();
  else if (self->gtkWindow_)
    gtk_widget_hide(GTK_WIDGET(self->gtkWindow_));
}

}  // namespace platform::uikit
