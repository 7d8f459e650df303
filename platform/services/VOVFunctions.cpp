/*
 * Holds the process-wide VOVFunctions instance behind functions() and setFunctions().
 */
#include "platform/services/VOVFunctions.h"
#include "platform/services/VOVSharedInstance.h"

namespace services {

namespace {
VOVSharedInstance<VOVFunctions>& sharedVOVFunctions() {
  // A function-local static is constructed on first use, once even with several threads, so it
  // does not depend on the start-up order of globals.
  static VOVSharedInstance<VOVFunctions> shared(
      [] { return std::make_shared<VOVFunctions>(VOVServiceContext::forDefaultApp("ZidediriFunctions", "VOVFunctionsQueue")); });
  return shared;
}
}  // namespace

std::shared_ptr<VOVFunctions> VOVFunctions::functions() { return sharedVOVFunctions().get(); }
void VOVFunctions::setFunctions(std::shared_ptr<VOVFunctions> instance) { sharedVOVFunctions().set(std::move(instance)); }

}  // namespace services
