#pragma once
// Hears how the application is opened: every URL handed to it and every
// web page it is asked to continue goes to the analytics entry, which
// reports the campaign it carries. It never handles them itself, so the
// application's delegate answers as before.

#include <memory>
#include <string>

#include "platform/uikit/Application.h"

namespace measurement {

class VAZAppDelegateInterceptor : public platform::uikit::ApplicationDelegate {
 public:
  static std::shared_ptr<VAZAppDelegateInterceptor> sharedInstance();

  bool applicationOpenURLOptions(platform::uikit::Application& application, const std::string& url,
                                 const platform::Dictionary& options) override;
  bool applicationContinueUserActivity(platform::uikit::Application& application,
                                       const platform::uikit::UserActivity& activity) override;
};

}  // namespace measurement
