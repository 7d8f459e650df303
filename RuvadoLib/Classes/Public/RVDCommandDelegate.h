#pragma once
// The bridge services a plugin reaches through its command delegate: send a
// result to the page, evaluate script in the page, run work in the
// background, find a file of the web application, look up another plugin,
// read the settings.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "RuvadoLib/Classes/Public/RVDPluginResult.h"
#include "platform/foundation/Value.h"

class RVDPlugin;

class RVDCommandDelegate {
 public:
  // Free for the application; the bridge only stores it.
  using UrlTransformer = std::function<std::string(std::string_view url)>;

  virtual ~RVDCommandDelegate() = default;

  // Absolute path of a file below the web application folder, or nullopt.
  virtual std::optional<std::string> pathForResource(std::string_view path) const = 0;
  // The plugin for a service name (any letter case), made on first use.
  virtual std::shared_ptr<RVDPlugin> getCommandInstance(std::string_view pluginName) = 0;
  // Any thread.
  virtual void sendPluginResult(const RVDPluginResult& result,
                                const std::optional<std::string>& callbackId) = 0;
  // evalJsScheduledOnRunLoop(js, true).
  virtual void evalJs(std::string js) = 0;
  // Scheduled: evaluated by the scheduling rule of results; not scheduled:
  // handed to the web view at once on the calling (main) thread.
  virtual void evalJsScheduledOnRunLoop(std::string js, bool scheduledOnRunLoop) = 0;
  // Runs the block on the shared background queue.
  virtual void runInBackground(std::function<void()> block) = 0;
  // The settings of config.xml (keys lower-cased); empty once the owner is gone.
  virtual platform::Dictionary settings() const = 0;

  virtual UrlTransformer urlTransformer() const = 0;
  virtual void setUrlTransformer(UrlTransformer transformer) = 0;
};
