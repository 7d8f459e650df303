#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginSetup.h"

#include "Plugins/ruvado-plugin-zidediri/AppDelegate+ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"

std::shared_ptr<AppDelegateZidediriPlugin> zidediriRegisterPlugin(RVDPluginFactory& factory,
                                                                  platform::uikit::ApplicationDelegate& delegate) {
  factory.registerDefaultClass<ZidediriPlugin>("ZidediriPlugin");
  return AppDelegateZidediriPlugin::registerWith(delegate);
}
