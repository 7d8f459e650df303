#pragma once
// What an application does once, before launch, to use the Zidediri
// plugin: start the crash reporter (its crash handlers and the previous
// run's marker, in the current sandbox, so call it on the main thread
// once the data folder is set), register the plugin class under "ZidediriPlugin" (unless the
// factory has a class of that name already) and add the plugin's launch
// extension to the application delegate. The analytics library registers
// itself with Zidediri separately (measurement::VOVAnalyticsConnector).

#include <memory>

class RVDPluginFactory;
class AppDelegateZidediriPlugin;
namespace platform::uikit {
class ApplicationDelegate;
}

std::shared_ptr<AppDelegateZidediriPlugin> zidediriRegisterPlugin(RVDPluginFactory& factory,
                                                                  platform::uikit::ApplicationDelegate& delegate);
