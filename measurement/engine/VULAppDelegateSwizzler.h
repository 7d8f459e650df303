#pragma once
// The utilities' application-delegate proxy as the engine calls it. On this
// platform nothing is exchanged: the application itself tells its
// interceptors of every URL and activity it is handed before its delegate,
// so installing the proxy has nothing to do and registering an interceptor
// adds it to the application.

#include <memory>

namespace platform::uikit {
class Application;
class ApplicationDelegate;
}  // namespace platform::uikit

namespace measurement {

class VULAppDelegateSwizzler {
 public:
  // Always available: the application's dispatch carries the interceptors.
  static bool isAppDelegateProxyEnabled() { return true; }
  static void proxyOriginalDelegate(platform::uikit::Application& application);
  // Adds the interceptor to the application once; false when it was there
  // already (or is null).
  static bool registerAppDelegateInterceptor(platform::uikit::Application& application,
                                             std::shared_ptr<platform::uikit::ApplicationDelegate> interceptor);
};

}  // namespace measurement
