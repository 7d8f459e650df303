/*
 * Turns service names into live plugin objects: a lower-cased service name leads to a class name,
 * the class name to a stored plugin or, failing that, to a creator in the factory. A new plugin
 * passes through initWithWebViewEngine(), then receives its view controller and command delegate,
 * is stored, and last gets pluginInitialize(). The factory guards its creators with a mutex, while
 * the registry has no lock of its own. The registry refers to the view controller weakly, so once
 * that is gone plugins are set up with null instead.
 */
#include "RuvadoLib/Classes/Public/RVDPluginRegistry.h"

#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDText.h"
#include "RuvadoLib/Classes/Public/RVDViewControllerHost.h"
#include "platform/foundation/Log.h"

RVDPluginFactory& RVDPluginFactory::shared() {
  static RVDPluginFactory factory;
  return factory;
}

void RVDPluginFactory::registerClass(std::string className, Creator creator) {
  std::lock_guard lock(mutex_);
  creators_.insert_or_assign(std::move(className), std::move(creator));
}

bool RVDPluginFactory::hasClass(std::string_view className) const {
  std::lock_guard lock(mutex_);
  return creators_.find(className) != creators_.end();
}

std::shared_ptr<RVDPlugin> RVDPluginFactory::create(std::string_view className) const {
  Creator creator;
  {
    std::lock_guard lock(mutex_);
    auto it = creators_.find(className);
    if (it == creators_.end() || !it->second) return nullptr;
    // The creator is copied so that it can run after the lock is released. The mutex is not
    // recursive, so a creator that used the factory itself would otherwise deadlock.
    creator = it->second;
  }
  auto plugin = creator();
  // Set before the plugin is handed out, so className() already gives the registered name during
  // initWithWebViewEngine().
  if (plugin) plugin->setClassName(std::string(className));
  return plugin;
}

RVDPluginRegistry::RVDPluginRegistry(std::weak_ptr<RVDViewControllerHost> viewController,
                                     const RVDPluginFactory& factory)
    : viewController_(std::move(viewController)), factory_(factory) {}

std::shared_ptr<RVDPlugin> RVDPluginRegistry::pluginObject(std::string_view className) const {
  for (const auto& [name, plugin] : pluginObjects_) {
    if (name == className) return plugin;
  }
  return nullptr;
}

std::shared_ptr<RVDPlugin> RVDPluginRegistry::createPlugin(const std::string& className) const {
  auto plugin = factory_.create(className);
  if (!plugin) return nullptr;
  auto vc = viewController_.lock();
  // The plugin is owned by a shared_ptr by now, which initWithWebViewEngine() needs for its weak
  // observers. On false the last reference goes and the object is destroyed.
  if (!plugin->initWithWebViewEngine(vc ? vc->webViewEngine() : nullptr)) return nullptr;
  return plugin;
}

std::shared_ptr<RVDPlugin> RVDPluginRegistry::getCommandInstance(std::string_view pluginName) {
  // The keys must already be lower case, because setPluginsMap() stores its map as given.
  auto mapped = pluginsMap_.find(rvdLowercase(pluginName));
  if (mapped == pluginsMap_.end()) return nullptr;
  const std::string className = mapped->second;  // a copy: registration may change the map
  if (auto existing = pluginObject(className)) return existing;

  auto plugin = createPlugin(className);
  // With module "App" and class "Device" the second try is "App.Device". It also runs when the
  // first class exists but refused to initialise. Either way the plugin is stored under "Device",
  // so the next request finds it.
  if (!plugin && !moduleName_.empty()) {
    plugin = createPlugin(moduleName_ + "." + className);
  }
  if (!plugin) {
    platform::logf("RVDPlugin class %s (pluginName: %s) does not exist.", className.c_str(),
                   rvdLoggableText(pluginName).c_str());
    return nullptr;
  }
  registerPluginWithClassName(plugin, className);
  return plugin;
}

void RVDPluginRegistry::registerPluginWithClassName(const std::shared_ptr<RVDPlugin>& plugin,
                                                    const std::string& className) {
  if (!plugin) return;
  auto vc = viewController_.lock();
  plugin->setViewController(vc);
  plugin->setCommandDelegate(vc ? vc->commandDelegate() : nullptr);
  // A replacement keeps the position of the old entry, so the order in which plugins are asked for
  // hooks does not change.
  bool replaced = false;
  for (auto& entry : pluginObjects_) {
    if (entry.first == className) {
      entry.second = plugin;
      replaced = true;
      break;
    }
  }
  if (!replaced) pluginObjects_.emplace_back(className, plugin);
  // Comes last, so the plugin can already reach its view controller and be found in the registry.
  // No iterator into pluginObjects_ is in use any more, so a plugin may register others from here.
  plugin->pluginInitialize();
}

void RVDPluginRegistry::registerPluginWithPluginName(const std::shared_ptr<RVDPlugin>& plugin,
                                                     const std::string& pluginName) {
  if (!plugin) return;
  const std::string className = plugin->className();
  pluginsMap_[rvdLowercase(pluginName)] = className;
  registerPluginWithClassName(plugin, className);
}
