#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginSetup.h"

#include "Plugins/ruvado-plugin-zidediri/AppDelegate+ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"
#include "platform/services/VOVCrashReporting.h"

std::shared_ptr<AppDelegateZidediriPlugin> zidediriRegisterPlugin(RVDPluginFactory& factory,
                                                                  platform::uikit::ApplicationDelegate& delegate) {
  // The crash reporter first: its handlers mark a crash anywhere in the
  // launch (the web view, the plugins, the app's configuration), and it
  // reads the previous run's marker before anything asks for it.
  services::VOVCrashReporting::crashReporting();
  factory.registerDefaultClass<ZidediriPlugin>("ZidediriPlugin");
  return AppDelegateZidediriPlugin::registerWith(delegate);
}
