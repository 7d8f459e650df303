#pragma once
// The base class of every native service the page can call.
//
// A plugin is made by the plugin registry, gets initWithWebViewEngine(),
// then its view controller and command delegate, then pluginInitialize()
// once. Page calls reach it by action name through its action table: a
// subclass lists its actions once, mapping each JavaScript action name to a
// member function that takes the command:
//
//   const RVDActionTable& actionTable() const override {
//     static const RVDActionTable table =
//         rvdActionTable<Device>({{"getDeviceInfo", &Device::getDeviceInfo}});
//     return table;
//   }
//
// An action answers through commandDelegate()->sendPluginResult(), now or
// later, from any thread.

#include <atomic>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDInvokedUrlCommand.h"
#include "platform/foundation/NotificationCenter.h"

class RVDCommandDelegate;
class RVDViewControllerHost;
class RVDWebViewEngineProtocol;
namespace platform::uikit {
class ApplicationDelegate;
class ScrollView;
class View;
}  // namespace platform::uikit

// Posted when the application is opened with a URL, and for navigations the
// engine hands to the plugins. The URL's absolute string travels in
// userInfo "url"; the second form adds "sourceApplication" and "annotation".
inline constexpr const char* RVDPluginHandleOpenURLNotification = "RVDPluginHandleOpenURLNotification";
inline constexpr const char* RVDPluginHandleOpenURLWithAppSourceAndAnnotationNotification =
    "RVDPluginHandleOpenURLWithAppSourceAndAnnotationNotification";
// Posted by the engine, with its web view as sender, when that web view
// starts a navigation.
inline constexpr const char* RVDPluginResetNotification = "RVDPluginResetNotification";

class RVDPlugin;
using RVDPluginAction = std::function<void(RVDPlugin&, const RVDInvokedUrlCommand&)>;
// JavaScript action name -> the member function that serves it.
using RVDActionTable = std::map<std::string, RVDPluginAction, std::less<>>;

// Builds the action table of plugin class P, on top of an inherited table
// (a subclass's entries replace the inherited ones of the same name).
template <class P>
RVDActionTable rvdActionTable(
    std::initializer_list<std::pair<const char*, void (P::*)(const RVDInvokedUrlCommand&)>> actions,
    RVDActionTable inherited = {}) {
  for (const auto& [name, method] : actions) {
    auto m = method;
    inherited.insert_or_assign(std::string(name), [m](RVDPlugin& plugin, const RVDInvokedUrlCommand& command) {
      (static_cast<P&>(plugin).*m)(command);
    });
  }
  return inherited;
}

class RVDPlugin : public std::enable_shared_from_this<RVDPlugin> {
 public:
  RVDPlugin();
  virtual ~RVDPlugin();
  RVDPlugin(const RVDPlugin&) = delete;
  RVDPlugin& operator=(const RVDPlugin&) = delete;

  // Starts observing the application and bridge notifications and keeps the
  // engine (weakly). A subclass that cannot work returns false, and no
  // plugin is made. Call it on an object owned by a shared_ptr.
  virtual bool initWithWebViewEngine(std::shared_ptr<RVDWebViewEngineProtocol> engine);
  // Called once, after the plugin has its view controller and command
  // delegate and is in the registry.
  virtual void pluginInitialize() {}
  // Drops the view controller and the command delegate; the engine stays.
  virtual void dispose();

  // The engine's web view, or nullptr without an engine.
  virtual std::shared_ptr<platform::uikit::View> webView() const;
  // The shared application's delegate.
  std::shared_ptr<platform::uikit::ApplicationDelegate> appDelegate() const;

  virtual void handleOpenURL(const platform::Notification& notification);
  virtual void handleOpenURLWithApplicationSourceAndAnnotation(const platform::Notification& notification);
  virtual void onAppTerminate() {}
  virtual void onMemoryWarning() {}
  // The plugin's web view started a navigation.
  virtual void onReset() {}

  std::shared_ptr<RVDWebViewEngineProtocol> webViewEngine() const { return webViewEngine_.lock(); }
  void setWebViewEngine(std::weak_ptr<RVDWebViewEngineProtocol> engine) { webViewEngine_ = std::move(engine); }
  std::shared_ptr<RVDViewControllerHost> viewController() const { return viewController_.lock(); }
  void setViewController(std::weak_ptr<RVDViewControllerHost> vc) { viewController_ = std::move(vc); }
  std::shared_ptr<RVDCommandDelegate> commandDelegate() const { return commandDelegate_.lock(); }
  void setCommandDelegate(std::weak_ptr<RVDCommandDelegate> d) { commandDelegate_ = std::move(d); }

  // While any registered plugin says yes, the view controller holds back
  // its memory purge.
  bool hasPendingOperation() const { return hasPendingOperation_.load(); }
  void setHasPendingOperation(bool pending) { hasPendingOperation_.store(pending); }

  // The actions this plugin serves; the base class serves none.
  virtual const RVDActionTable& actionTable() const;
  bool respondsToAction(std::string_view action) const;
  // Calls the action synchronously; false when the plugin has no such action.
  bool performAction(std::string_view action, const RVDInvokedUrlCommand& command);

  // The name the plugin class is registered under; its C++ type name when it
  // was made without the registry.
  virtual std::string className() const;
  void setClassName(std::string name) { className_ = std::move(name); }

  // From the plugin's resource folder "<className>.bundle" in the main
  // bundle: the localised text for key (the key itself when the table lacks
  // it), or nullopt when the folder does not exist.
  std::optional<std::string> pluginLocalizedString(std::string_view key) const;
  // The image file "<className>.bundle/<name>" of the main bundle (".png"
  // tried when the name has no extension), or nullopt.
  std::optional<std::filesystem::path> pluginImageResource(std::string_view name) const;

 private:
  std::weak_ptr<RVDWebViewEngineProtocol> webViewEngine_;
  std::weak_ptr<RVDViewControllerHost> viewController_;
  std::weak_ptr<RVDCommandDelegate> commandDelegate_;
  std::atomic<bool> hasPendingOperation_{false};
  std::string className_;
  std::vector<platform::NotificationCenter::Observer> observers_;
};

// The view's own scroll view when its class has one (a web view's holds the
// page), else nullptr; a scroll view itself has none of its own.
platform::uikit::ScrollView* scrollView(const platform::uikit::View& view);
