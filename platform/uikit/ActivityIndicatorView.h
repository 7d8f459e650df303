#pragma once
// A spinner that turns while something loads (a GtkSpinner on screen).

#include "platform/uikit/View.h"

namespace platform::uikit {

class ActivityIndicatorView : public View {
 public:
  using View::View;

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  // With this on (the default), the spinner is hidden while stopped.
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool on);

 protected:
  GtkWidget* makeWidget() override;
  bool hostsSubviewWidgets() const override { return false; }

 private:
  void sync();

  bool animating_ = false;
  bool hidesWhenStopped_ = true;
};

}  // namespace platform::uikit
