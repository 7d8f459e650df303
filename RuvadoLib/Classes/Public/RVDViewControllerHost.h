#pragma once
// What the command queue, the command delegate and the plugins need of the
// root view controller that owns them. The view controller implements it;
// tests implement it with a fixture.

#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

class RVDCommandDelegate;
class RVDCommandQueue;
class RVDPlugin;
class RVDWebViewEngineProtocol;

class RVDViewControllerHost {
 public:
  virtual ~RVDViewControllerHost() = default;

  virtual std::shared_ptr<RVDWebViewEngineProtocol> webViewEngine() const = 0;
  virtual std::shared_ptr<RVDCommandQueue> commandQueue() const = 0;
  virtual std::shared_ptr<RVDCommandDelegate> commandDelegate() const = 0;
  // The plugin registry's lookup: lower-cased service name -> plugin, made
  // and initialised on first use; nullptr when there is none.
  virtual std::shared_ptr<RVDPlugin> getCommandInstance(std::string_view pluginName) = 0;
  // The settings dictionary (keys lower-cased). Read from any thread.
  virtual const platform::Dictionary& settings() const = 0;
  // The web application folder inside the bundle ("www").
  virtual std::string wwwFolderName() const = 0;
};
