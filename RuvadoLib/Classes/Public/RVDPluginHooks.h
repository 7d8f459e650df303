#pragma once
// Optional hooks a plugin may implement. The engine and the scheme handler
// find them with dynamic_cast and ask the plugins in registry order.

#include <memory>

#include "platform/webkit/NavigationAction.h"

namespace platform::webkit {
class URLSchemeTask;
}

// Asked for every navigation of the web view; false refuses it.
class RVDNavigationOverriding {
 public:
  virtual ~RVDNavigationOverriding() = default;
  virtual bool shouldOverrideLoadWithRequest(const platform::webkit::URLRequest& request,
                                             platform::webkit::NavigationType navigationType) = 0;
};

// Offered every request of the application scheme first; true means the
// plugin has taken the task and answers it itself.
class RVDSchemeTaskOverriding {
 public:
  virtual ~RVDSchemeTaskOverriding() = default;
  virtual bool overrideSchemeTask(const std::shared_ptr<platform::webkit::URLSchemeTask>& task) = 0;
};

// Told when the web view no longer wants the answer to a task.
class RVDSchemeTaskStopping {
 public:
  virtual ~RVDSchemeTaskStopping() = default;
  virtual void stopSchemeTask(const std::shared_ptr<platform::webkit::URLSchemeTask>& task) = 0;
};
