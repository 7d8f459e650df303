#include "platform/services/VOVFunctions.h"

namespace services {

std::shared_ptr<VOVFunctions> VOVFunctions::functions() {
  static const auto instance =
      std::make_shared<VOVFunctions>(VOVServiceContext::forDefaultApp("ZidediriFunctions", "VOVFunctionsQueue"));
  return instance;
}

}  // namespace services
