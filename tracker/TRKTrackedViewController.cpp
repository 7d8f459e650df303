/*
 * Reports a screen view on each appearance, through the tracker set on the controller or, if that
 * is unset or gone, the facade's default tracker. Nothing is sent when neither yields one.
 */
#include "tracker/TRKTrackedViewController.h"

#include "tracker/TRK.h"
#include "tracker/TRKFields.h"
#include "tracker/TRKLogger.h"
#include "tracker/TRKTrackerImpl.h"

namespace tracker {

TRKTrackedViewController::TRKTrackedViewController(std::weak_ptr<TRK> facade) : facade_(std::move(facade)) {}

void TRKTrackedViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  if (screenName_.empty()) {
    TRK_INFO("Tracked view controller missing view name.");
    return;
  }
  std::shared_ptr<TRKTracker> tracker = tracker_.lock();
  if (!tracker) {
    std::shared_ptr<TRK> facade = facade_.lock();
    if (!facade) facade = TRK::sharedInstance();
    tracker = facade->defaultTracker();
  }
  if (!tracker) return;
  const platform::Dictionary hit = {{kTRKHitType, platform::Value(kTRKScreenView)}};
  // The gai_ calls do the same work without recording a usage code. In both branches the name is
  // set before the send, which builds the hit from the tracker's parameters.
  if (auto impl = std::dynamic_pointer_cast<TRKTrackerImpl>(tracker)) {
    impl->gai_set(kTRKScreenName, screenName_);
    impl->gai_send(hit);
  } else {
    tracker->set(kTRKScreenName, screenName_);
    tracker->send(hit);
  }
}

}  // namespace tracker
