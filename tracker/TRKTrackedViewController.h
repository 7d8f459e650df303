#pragma once
// A view controller that sends a screen view each time it appears.

#include <memory>
#include <string>

#include "platform/uikit/ViewController.h"
#include "tracker/TRKTracker.h"

namespace tracker {

class TRK;

class TRKTrackedViewController : public platform::uikit::ViewController {
 public:
  // The facade whose default tracker is used when no tracker is set (the
  // shared one when none is given).
  explicit TRKTrackedViewController(std::weak_ptr<TRK> facade = {});

  // Without a screen name: the info "Tracked view controller missing view
  // name." and nothing is sent. Otherwise the tracker keeps "&cd" set to the
  // screen name and sends {"&t": "screenview"}.
  void viewDidAppear(bool animated) override;

  std::shared_ptr<TRKTracker> tracker() const { return tracker_.lock(); }
  void setTracker(const std::shared_ptr<TRKTracker>& tracker) { tracker_ = tracker; }
  const std::string& screenName() const { return screenName_; }
  void setScreenName(std::string screenName) { screenName_ = std::move(screenName); }

 private:
  std::weak_ptr<TRK> facade_;
  std::weak_ptr<TRKTracker> tracker_;  // not owned
  std::string screenName_;
};

}  // namespace tracker
