/*
 * Ties the core plugin types to the strings by which the factory knows them.
 */
#include "RuvadoLib/Classes/Public/RVDCorePlugins.h"

#include "RuvadoLib/Classes/Private/Plugins/RVDGestureHandler/RVDGestureHandler.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDHandleOpenURL/RVDHandleOpenURL.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDIntentAndNavigationFilter/RVDIntentAndNavigationFilter.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDLaunchScreen/RVDLaunchScreen.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDLogger/RVDLogger.h"
#include "RuvadoLib/Classes/Private/Plugins/RVDWebViewEngine/RVDWebViewEngine.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"

// The strings are keys of their own: renaming a C++ class does not change them, and configuration
// that names a plugin class relies on them. They are all different, so the order of these calls
// does not matter, but a replacement must be registered before this function runs to take
// precedence.
void rvdRegisterCorePlugins(RVDPluginFactory& factory) {
  factory.registerDefaultClass<RVDWebViewEngine>("RVDWebViewEngine");
  factory.registerDefaultClass<RVDIntentAndNavigationFilter>("RVDIntentAndNavigationFilter");
  factory.registerDefaultClass<RVDLogger>("RVDLogger");
  factory.registerDefaultClass<RVDGestureHandler>("RVDGestureHandler");
  factory.registerDefaultClass<RVDHandleOpenURL>("RVDHandleOpenURL");
  factory.registerDefaultClass<RVDLaunchScreen>("RVDLaunchScreen");
}
