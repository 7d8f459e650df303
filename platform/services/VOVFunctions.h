#pragma once
// Callable functions of the service host (see VOVHTTPSCallable).

#include <memory>
#include <string>

#include "platform/services/VOVHTTPSCallable.h"
#include "platform/services/VOVServiceContext.h"

namespace services {

class VOVFunctions {
 public:
  // The default app's instance, calling the service host.
  static std::shared_ptr<VOVFunctions> functions();
  // Replaces the shared instance (tests); nullptr restores the default.
  static void setFunctions(std::shared_ptr<VOVFunctions> functions);

  explicit VOVFunctions(VOVServiceContext context) : context_(std::move(context)) {}

  std::shared_ptr<VOVHTTPSCallable> HTTPSCallableWithName(const std::string& name) const {
    return std::make_shared<VOVHTTPSCallable>(context_, name);
  }

 private:
  VOVServiceContext context_;
};

}  // namespace services
