/*
 * Hands interceptors straight to the application's own list, refusing null and repeated ones, with
 * no installation step needed first.
 */
#include "measurement/engine/VULAppDelegateSwizzler.h"

#include <algorithm>

#include "platform/uikit/Application.h"

namespace measurement {

void VULAppDelegateSwizzler::proxyOriginalDelegate(platform::uikit::Application&) {}

bool VULAppDelegateSwizzler::registerAppDelegateInterceptor(
    platform::uikit::Application& application, std::shared_ptr<platform::uikit::ApplicationDelegate> interceptor) {
  if (!interceptor) return false;
  // The search compares shared_ptr values, so a duplicate means the same object; two separate
  // interceptors of one class are both added.
  const auto& registered = application.delegateInterceptors();
  if (std::find(registered.begin(), registered.end(), interceptor) != registered.end()) return false;
  application.addDelegateInterceptor(std::move(interceptor));
  return true;
}

}  // namespace measurement
