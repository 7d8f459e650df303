#pragma once
// Plugin classes by name, and the registry of plugin objects that a root
// view controller keeps.
//
// The factory is filled at start-up: each plugin class registers a creator
// under its class name. config.xml maps service names to class names; the
// registry makes a plugin the first time its service is asked for and keeps
// it, under its class name, until the view controller goes away.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class RVDPlugin;
class RVDViewControllerHost;

class RVDPluginFactory {
 public:
  using Creator = std::function<std::shared_ptr<RVDPlugin>()>;

  // The process-wide factory that the application fills at start-up.
  static RVDPluginFactory& shared();

  // Replaces an earlier creator of the same name.
  void registerClass(std::string className, Creator creator);
  template <class P>
  void registerClass(std::string className) {
    registerClass(std::move(className), [] { return std::make_shared<P>(); });
  }
  // Registers P unless a class of that name is already there (an
  // application or a test may stand in for a shipped plugin).
  template <class P>
  void registerDefaultClass(const std::string& className) {
    if (!hasClass(className)) registerClass<P>(className);
  }
  bool hasClass(std::string_view className) const;
  // A new object of the class, or nullptr when no such class is registered
  // (or its creator made none).
  std::shared_ptr<RVDPlugin> create(std::string_view className) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Creator, std::less<>> creators_;
};

// Used on the main thread only, like the view controller that owns it.
class RVDPluginRegistry {
 public:
  using PluginObjects = std::vector<std::pair<std::string, std::shared_ptr<RVDPlugin>>>;

  explicit RVDPluginRegistry(std::weak_ptr<RVDViewControllerHost> viewController,
                             const RVDPluginFactory& factory = RVDPluginFactory::shared());

  // Lower-cased service name -> plugin class name (from config.xml).
  const std::map<std::string, std::string>& pluginsMap() const { return pluginsMap_; }
  void setPluginsMap(std::map<std::string, std::string> map) { pluginsMap_ = std::move(map); }
  // The executable's name; a class missing under its own name is looked up
  // again as "<moduleName>.<className>".
  void setModuleName(std::string moduleName) { moduleName_ = std::move(moduleName); }

  // The plugin for a service name in any letter case: the registered one, or
  // a new one made, registered and initialised now. nullptr for a service
  // without a mapping (silently) or a class that cannot be made (logged).
  std::shared_ptr<RVDPlugin> getCommandInstance(std::string_view pluginName);

  // Gives the plugin its view controller and command delegate, stores it
  // under the class name and calls pluginInitialize().
  void registerPluginWithClassName(const std::shared_ptr<RVDPlugin>& plugin, const std::string& className);
  // Like registerPluginWithClassName under the plugin's own class name, and
  // maps the lower-cased service name to that class.
  void registerPluginWithPluginName(const std::shared_ptr<RVDPlugin>& plugin, const std::string& pluginName);

  // Class name -> plugin, in registration order (the order plugins are
  // asked for optional hooks).
  const PluginObjects& pluginObjects() const { return pluginObjects_; }
  std::shared_ptr<RVDPlugin> pluginObject(std::string_view className) const;
  // Empties the registry (the plugins live on while others hold them).
  void removeAll() { pluginObjects_.clear(); }

 private:
  std::shared_ptr<RVDPlugin> createPlugin(const std::string& className) const;

  std::weak_ptr<RVDViewControllerHost> viewController_;
  const RVDPluginFactory& factory_;
  std::map<std::string, std::string> pluginsMap_;
  std::string moduleName_;
  PluginObjects pluginObjects_;
};
