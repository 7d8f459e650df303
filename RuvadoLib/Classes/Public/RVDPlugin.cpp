#include "RuvadoLib/Classes/Public/RVDPlugin.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "RuvadoLib/Classes/Public/RVDWebViewEngineProtocol.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/View.h"
#include "platform/webkit/WebView.h"

namespace {
// The application's lifecycle notifications, by their system names.
constexpr const char* kWillTerminate = "UIApplicationWillTerminateNotification";
constexpr const char* kMemoryWarning = "UIApplicationDidReceiveMemoryWarningNotification";
}  // namespace

RVDPlugin::RVDPlugin() = default;

RVDPlugin::~RVDPlugin() = default;

bool RVDPlugin::initWithWebViewEngine(std::shared_ptr<RVDWebViewEngineProtocol> engine) {
  auto& center = platform::NotificationCenter::defaultCenter();
  observers_.clear();  // a second call must not make every hook run twice
  // A delivery on another thread must not reach a plugin being destroyed:
  // blocks hold the plugin weakly and keep it alive while they run. A plugin
  // not owned by a shared_ptr is reached directly; its observers go with it.
  std::weak_ptr<RVDPlugin> weak = weak_from_this();
  RVDPlugin* raw = weak.expired() ? this : nullptr;
  auto deliver = [weak, raw](auto member) {
    return [weak, raw, member](const platform::Notification& n) {
      if (raw) {
        member(*raw, n);
      } else if (auto self = weak.lock()) {
        member(*self, n);
      }
    };
  };
  observers_.push_back(center.addObserver(
      kWillTerminate, nullptr, deliver([](RVDPlugin& p, const platform::Notification&) { p.onAppTerminate(); })));
  observers_.push_back(center.addObserver(
      kMemoryWarning, nullptr, deliver([](RVDPlugin& p, const platform::Notification&) { p.onMemoryWarning(); })));
  observers_.push_back(center.addObserver(
      RVDPluginHandleOpenURLNotification, nullptr,
      deliver([](RVDPlugin& p, const platform::Notification& n) { p.handleOpenURL(n); })));
  observers_.push_back(center.addObserver(
      RVDPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr,
      deliver([](RVDPlugin& p, const platform::Notification& n) {
        p.handleOpenURLWithApplicationSourceAndAnnotation(n);
      })));
  // Only resets of this plugin's own web view; without a web view there is
  // nothing to filter on, and observing every sender would be wrong.
  if (engine) {
    if (const void* webView = engine->engineWebView().get()) {
      observers_.push_back(center.addObserver(
          RVDPluginResetNotification, webView,
          deliver([](RVDPlugin& p, const platform::Notification&) { p.onReset(); })));
    }
  }
  webViewEngine_ = engine;
  return true;
}

void RVDPlugin::dispose() {
  viewController_.reset();
  commandDelegate_.reset();
}

std::shared_ptr<platform::uikit::View> RVDPlugin::webView() const {
  auto engine = webViewEngine_.lock();
  return engine ? engine->engineWebView() : nullptr;
}

std::shared_ptr<platform::uikit::ApplicationDelegate> RVDPlugin::appDelegate() const {
  return platform::uikit::Application::sharedApplication().delegate();
}

platform::uikit::ScrollView* scrollView(const platform::uikit::View& view) {
  if (const auto* webView = dynamic_cast<const platform::webkit::WebView*>(&view)) return &webView->scrollView();
  return nullptr;
}

void RVDPlugin::handleOpenURL(const platform::Notification&) {}

void RVDPlugin::handleOpenURLWithApplicationSourceAndAnnotation(const platform::Notification&) {}

const RVDActionTable& RVDPlugin::actionTable() const {
  static const RVDActionTable none;
  return none;
}

bool RVDPlugin::respondsToAction(std::string_view action) const {
  const RVDActionTable& table = actionTable();
  return table.find(action) != table.end();
}

bool RVDPlugin::performAction(std::string_view action, const RVDInvokedUrlCommand& command) {
  const RVDActionTable& table = actionTable();
  auto it = table.find(action);
  if (it == table.end()) return false;
  it->second(*this, command);
  return true;
}

std::string RVDPlugin::className() const {
  if (!className_.empty()) return className_;
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  return name;
}
