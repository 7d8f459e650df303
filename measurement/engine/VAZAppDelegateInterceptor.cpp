/*
 * Passes opened URLs and continued web pages on to analytics and answers false each time, keeping
 * no state between calls.
 */
#include "measurement/engine/VAZAppDelegateInterceptor.h"

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZMeasurement.h"

namespace measurement {

std::shared_ptr<VAZAppDelegateInterceptor> VAZAppDelegateInterceptor::sharedInstance() {
  static const auto instance = std::make_shared<VAZAppDelegateInterceptor>();
  return instance;
}

bool VAZAppDelegateInterceptor::applicationOpenURLOptions(platform::uikit::Application&, const std::string& url,
                                                          const platform::Dictionary&) {
  // The URL goes on as received; only the user activity path below filters out empty links.
  VAZAnalytics::handleOpenURL(url);
  return false;
}

bool VAZAppDelegateInterceptor::applicationContinueUserActivity(platform::uikit::Application&,
                                                                const platform::uikit::UserActivity& activity) {
  auto link = VAZMeasurement::deepLinkFromUserActivity(activity);
  // An activity that yields no link, or an empty one, ends here without reaching analytics.
  if (link && !link->empty()) VAZAnalytics::handleOpenURL(*link);
  return false;
}

}  // namespace measurement
