#include "RuvadoLib/Classes/Public/RVDCorePlugins.h"

#include "RuvadoLib/Classes/Private/Plugins/RVDGestureHandler/RVDGestureHandler.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDHandleOpenURL/RVDHandleOpenURL.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDIntentAndNavigationFilter/RVDIntentAndNavigationFilter.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDLaunchScreen/RVDLaunchScreen.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDLogger/RVDLogger.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDWebViewEngine/RVDWebViewEngine.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"

namespace {
template <class P>
void add(RVDPluginFactory& factory, const char* name) {
  if (!factory.hasClass(name)) factory.registerClass<P>(name);
}
}  // namespace

void rvdRegisterCorePlugins(RVDPluginFactory& factory) {
  add<RVDWebViewEngine>(factory, "RVDWebViewEngine");
  add<RVDIntentAndNavigationFilter>(factory, "RVDIntentAndNavigationFilter");
  add<RVDLogger>(factory, "RVDLogger");
  add<RVDGestureHandler>(factory, "RVDGestureHandler");
  add<RVDHandleOpenURL>(factory, "RVDHandleOpenURL");
  add<RVDLaunchScreen>(factory, "RVDLaunchScreen");
}
