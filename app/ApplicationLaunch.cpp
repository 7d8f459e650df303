#include "app/ApplicationLaunch.h"

#include "Plugins/RVDDevicePlugins.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginSetup.h"
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"
#include "app/ApplicationIdentity.h"
#include "measurement/engine/facade/VOVAnalyticsConnector.h"
#include "measurement/uikit_adapter/VAZScreenViewAdapter.h"
#include "platform/foundation/Sandbox.h"
#include "platform/notifications/PushNetwork.h"
#include "platform/uikit/Window.h"
#include "zizerovuvu/ZIZErovuvu.h"

bool launchApplication(platform::uikit::Application& app, const std::shared_ptr<AppDelegate>& delegate,
                       const CommandLine& commandLine) {
  // config.xml names plugin classes; the device plugins must be known by
  // name before the first page asks for one.
  rvdRegisterDevicePlugins(RVDPluginFactory::shared());

  // The tag manager watches for the end of launching and is known by name
  // to the measurement engine, which starts it when analytics starts.
  zizerovuvu::ZIZErovuvu::load();

  // Zidediri: analytics starts when the launch extension configures the
  // default app from the bundle's service plist; remote notifications come
  // from the stand-in push channel.
  // Screens are the view controllers the window shows; the engine walks
  // them through the toolkit's adapter.
  measurement::VAZScreenViewAdapter::install();
  if (rvdBundleCanStartMeasurement(platform::Bundle::main())) measurement::VOVAnalyticsConnector::load();
  zidediriRegisterPlugin(RVDPluginFactory::shared(), *delegate);
  platform::notifications::PushNetwork::shared().install(app);

  app.setDelegate(delegate);
  const bool launched = app.launch(launchOptionsOf(commandLine));
  if (auto window = delegate->window()) window->setCloseHandler([&app] { app.terminate(); });
  openCommandLineURL(commandLine, app);
  return launched;
}
