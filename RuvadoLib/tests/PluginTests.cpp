/*
 * Follows a plugin through its life: initialisation with an engine, the notifications that feed
 * its hooks, the dispatch of actions by name, creation and lookup through the registry, and
 * disposal. Small plugin classes record what reaches them, and the tests read those records back.
 * Some tests change process-wide state, such as the application's delegate or the LANG variable,
 * and put the earlier value back before they end. The resource test builds a bundle on disk and
 * reads strings and images through a plugin whose class name selects the folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/BridgeFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Sandbox.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/View.h"

using namespace ruvado_test;

namespace {

// Counts the hooks the base class feeds from notifications.
class HookPlugin : public RVDPlugin {
 public:
  void onReset() override { ++resets; }
  void onAppTerminate() override { ++terminates; }
  void onMemoryWarning() override { ++warnings; }
  void handleOpenURL(const platform::Notification& n) override {
    // A notification without a url entry leaves the list as it is, so the list holds only URLs
    // that were really delivered.
    if (const auto* url = n.userInfo.find("url")) urls.push_back(url->stringValue());
  }
  void handleOpenURLWithApplicationSourceAndAnnotation(const platform::Notification&) override { ++annotated; }
  int resets = 0, terminates = 0, warnings = 0, annotated = 0;
  std::vector<std::string> urls;
};

// Declines initialisation, which lets the registry test check that such an instance is never
// handed out.
class RefusingPlugin : public RVDPlugin {
 public:
  bool initWithWebViewEngine(std::shared_ptr<RVDWebViewEngineProtocol>) override { return false; }
};

class BasePlugin : public RVDPlugin {
 public:
  const RVDActionTable& actionTable() const override {
    // Built on the first call and shared by all instances. It has to be static because a reference
    // to it is returned.
    static const RVDActionTable table =
        rvdActionTable<BasePlugin>({{"hello", &BasePlugin::hello}, {"shared", &BasePlugin::sharedBase}});
    return table;
  }
  void hello(const RVDInvokedUrlCommand&) { said.push_back("base hello"); }
  void sharedBase(const RVDInvokedUrlCommand&) { said.push_back("base shared"); }
  std::vector<std::string> said;
};

class DerivedPlugin : public BasePlugin {
 public:
  const RVDActionTable& actionTable() const override {
    // The base table is passed as the starting point and the entries listed here win, so "shared"
    // leads to sharedDerived while "hello" is inherited. The call has to be qualified with
    // BasePlugin: a plain virtual call would come back into this function while its static table
    // is still being initialised.
    static const RVDActionTable table = rvdActionTable<DerivedPlugin>(
        {{"shared", &DerivedPlugin::sharedDerived}, {"extra", &DerivedPlugin::extra}}, BasePlugin::actionTable());
    return table;
  }
  void sharedDerived(const RVDInvokedUrlCommand&) { said.push_back("derived shared"); }
  void extra(const RVDInvokedUrlCommand&) { said.push_back("derived extra"); }
};

TEST(RVDPlugin, NotificationsReachTheHooksAndResetOnlyFromItsOwnWebView) {
  auto engine = std::make_shared<RecordingEngine>();
  auto other = std::make_shared<RecordingEngine>();
  auto plugin = std::make_shared<HookPlugin>();
  ASSERT_TRUE(plugin->initWithWebViewEngine(engine));
  auto& center = platform::NotificationCenter::defaultCenter();

  // A reset counts only when its sender is the plugin's own web view. Neither another engine's
  // view nor a missing sender may reach the hook, otherwise one page's navigation would reset the
  // plugins of another.
  center.postNotification(RVDPluginResetNotification, other->engineWebView().get());
  center.postNotification(RVDPluginResetNotification, nullptr);
  EXPECT_EQ(plugin->resets, 0);
  center.postNotification(RVDPluginResetNotification, engine->engineWebView().get());
  EXPECT_EQ(plugin->resets, 1);

  // Initialised again: still one call per notification.
  ASSERT_TRUE(plugin->initWithWebViewEngine(engine));
  center.postNotification("UIApplicationWillTerminateNotification");
  // Posted with an unrelated sender on purpose: unlike the reset, the memory warning is taken
  // whoever sends it.
  center.postNotification("UIApplicationDidReceiveMemoryWarningNotification", &center);
  platform::Dictionary info{{"url", platform::Value("app://open?x")}};
  center.postNotification(RVDPluginHandleOpenURLNotification, nullptr, platform::Value(info));
  // Carries the same url but feeds a hook of its own, so urls must still hold one entry afterwards
  // and annotated goes to 1.
  center.postNotification(RVDPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr, platform::Value(info));
  EXPECT_EQ(plugin->terminates, 1);
  EXPECT_EQ(plugin->warnings, 1);
  EXPECT_EQ(plugin->urls, std::vector<std::string>{"app://open?x"});
  EXPECT_EQ(plugin->annotated, 1);

  // A plugin that is gone hears nothing, and posting is still safe.
  std::weak_ptr<HookPlugin> weak = plugin;
  plugin.reset();
  // The notification centre must not own its observers: dropping the last outside reference has to
  // destroy the plugin even though it is still subscribed.
  EXPECT_TRUE(weak.expired());
  center.postNotification("UIApplicationWillTerminateNotification");
  center.postNotification(RVDPluginResetNotification, engine->engineWebView().get());
}

TEST(RVDPlugin, WithoutAnEngineThereIsNoWebViewAndNoReset) {
  auto plugin = std::make_shared<HookPlugin>();
  // Starting without an engine is allowed. The plugin's web view is then null, and that null must
  // not be taken as a match for resets sent by some other view.
  ASSERT_TRUE(plugin->initWithWebViewEngine(nullptr));
  EXPECT_EQ(plugin->webView(), nullptr);
  RecordingEngine someEngine;
  platform::NotificationCenter::defaultCenter().postNotification(RVDPluginResetNotification,
                                                                  someEngine.engineWebView().get());
  EXPECT_EQ(plugin->resets, 0);
}

TEST(RVDPlugin, DisposeDropsTheOwnerButKeepsTheEngine) {
  RVDPluginFactory factory;
  factory.registerClass<EchoPlugin>("EchoPlugin");
  auto host = TestHost::make(factory);
  host->registry->setPluginsMap({{"echo", "EchoPlugin"}});
  auto plugin = echo(host);
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->webViewEngine(), host->engine);
  EXPECT_EQ(plugin->webView(), host->engine->engineWebView());
  EXPECT_NE(plugin->viewController(), nullptr);
  EXPECT_NE(plugin->commandDelegate(), nullptr);
  // Afterwards the controller and the command delegate read as null, while the engine stays
  // reachable, so cleanup code can still get at the web view but can no longer answer through the
  // delegate.
  plugin->dispose();
  EXPECT_EQ(plugin->viewController(), nullptr);
  EXPECT_EQ(plugin->commandDelegate(), nullptr);
  EXPECT_EQ(plugin->webViewEngine(), host->engine);
}

TEST(RVDPlugin, ActionTablesInheritAndOverride) {
  DerivedPlugin plugin;
  // The command names the action "x", yet the loop performs three others: performAction goes by
  // the name it is given and not by the one in the command.
  RVDInvokedUrlCommand command({}, std::nullopt, "S", "x");
  for (const char* action : {"hello", "shared", "extra"}) {
    EXPECT_TRUE(plugin.respondsToAction(action)) << action;
    EXPECT_TRUE(plugin.performAction(action, command)) << action;
  }
  // Action names are matched with their case, unlike the service names in the registry test below.
  EXPECT_FALSE(plugin.respondsToAction("Hello"));
  EXPECT_FALSE(plugin.performAction("missing", command));
  // The order shows one handler per action. "shared" ran the derived version alone, without the
  // base version before or after it.
  EXPECT_EQ(plugin.said, (std::vector<std::string>{"base hello", "derived shared", "derived extra"}));

  BasePlugin base;
  // Extending the table for the derived class must leave the base class's own table unchanged.
  EXPECT_FALSE(base.respondsToAction("extra"));
}

TEST(RVDPlugin, AppDelegateIsTheSharedApplications) {
  auto& application = platform::uikit::Application::sharedApplication();
  const auto previous = application.delegate();
  auto delegate = std::make_shared<platform::uikit::ApplicationDelegate>();
  application.setDelegate(delegate);
  HookPlugin plugin;
  EXPECT_EQ(plugin.appDelegate(), delegate);
  // The application object is shared by the whole process, so the earlier delegate goes back. The
  // check that follows also shows that the plugin looks the delegate up on each call and keeps no
  // copy.
  application.setDelegate(previous);
  EXPECT_EQ(plugin.appDelegate(), previous);
}

TEST(RVDPlugin, ViewsWithoutAScrollViewOfTheirOwnHaveNone) {
  platform::uikit::View plain;
  platform::uikit::ScrollView scroller;
  EXPECT_EQ(scrollView(plain), nullptr);
  // Being a scroll view is not enough: the function gives null for the scroller itself as well.
  EXPECT_EQ(scrollView(scroller), nullptr);
}

TEST(RVDPluginRegistry, MakesPluginsFromTheFactoryAndKeepsThemInOrder) {
  platform::testing::LogCapture log;
  RVDPluginFactory factory;
  factory.registerClass<HookPlugin>("App.HookPlugin");  // known only by its module-qualified name
  factory.registerClass<RefusingPlugin>("RefusingPlugin");
  factory.registerClass<EchoPlugin>("EchoPlugin");
  auto host = TestHost::make(factory);
  host->registry->setPluginsMap({{"hook", "HookPlugin"}, {"refuse", "RefusingPlugin"}, {"echo", "EchoPlugin"}});

  // Service names are matched without regard to case, so "Hook" finds the "hook" mapping. The
  // class is registered only as App.HookPlugin and no module name is set yet, so creation fails,
  // and the log repeats the service name as it was asked for.
  EXPECT_EQ(host->registry->getCommandInstance("Hook"), nullptr);
  EXPECT_TRUE(log.contains("RVDPlugin class HookPlugin (pluginName: Hook) does not exist."));
  host->registry->setModuleName("App");
  // The same lookup now succeeds, so the earlier failure was not remembered. The instance is filed
  // under the class name from the mapping, HookPlugin, without the module prefix.
  auto hook = host->registry->getCommandInstance("HOOK");
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(host->registry->pluginObject("HookPlugin"), hook);

  log.clear();
  // A plugin that declines initialisation ends like an unknown class: null, with the same log
  // line.
  EXPECT_EQ(host->registry->getCommandInstance("refuse"), nullptr);
  EXPECT_TRUE(log.contains("RVDPlugin class RefusingPlugin (pluginName: refuse) does not exist."));

  // No mapping: nothing said.
  log.clear();
  EXPECT_EQ(host->registry->getCommandInstance("nothing"), nullptr);
  EXPECT_TRUE(log.lines().empty());

  // Registered by hand under a service name of its own.
  auto extra = std::make_shared<HookPlugin>();
  // The name has to be set before registration, because the registry maps the service to this
  // class name. The service itself is stored in lower case, as "extra".
  extra->setClassName("ExtraPlugin");
  host->registry->registerPluginWithPluginName(extra, "Extra");
  EXPECT_EQ(host->registry->pluginsMap().at("extra"), "ExtraPlugin");
  EXPECT_EQ(host->registry->getCommandInstance("EXTRA"), extra);
  EXPECT_EQ(extra->commandDelegate(), host->delegate);

  echo(host);
  std::vector<std::string> names;
  for (const auto& [name, plugin] : host->registry->pluginObjects()) names.push_back(name);
  // The objects are listed in the order they were created or registered, not by name, and the
  // plugin that declined initialisation does not appear.
  EXPECT_EQ(names, (std::vector<std::string>{"HookPlugin", "ExtraPlugin", "EchoPlugin"}));
}

}  // namespace

namespace {

TEST(RVDPluginResources, StringsAndImagesComeFromThePluginsOwnFolder) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps test runs at the same time from using each other's
  // files.
  const fs::path root = fs::temp_directory_path() / ("rvd-resources-" + std::to_string(::getpid()));
  fs::create_directories(root / "RVDNotification.bundle" / "en.lproj");
  fs::create_directories(root / "RVDNotification.bundle" / "img");
  // The entry "Broken" has no value and stands before "Late", so the table tests both that earlier
  // entries survive a syntax error and that later ones are not read.
  std::ofstream(root / "RVDNotification.bundle" / "en.lproj" / "Localizable.strings")
      << "/* dialogs */\n\"OK\" = \"Okay\";\n// buttons\n\"Quote\" = \"say \\\"hi\\\"\";\n\"Broken\" = ;\n\"Late\" = \"x\";\n";
  std::ofstream(root / "RVDNotification.bundle" / "beep.png") << "png";
  std::ofstream(root / "RVDNotification.bundle" / "img" / "icon.jpg") << "jpg";
  // This file really exists, so the nullopt expected for "../outside.png" comes from leaving the
  // plugin's folder and not from a missing file.
  std::ofstream(root / "outside.png") << "png";
  platform::testing::ScopedEnvironment env;
  env.setMainBundle(platform::Bundle(root));
  const char* previousLang = std::getenv("LANG");
  // Copied because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  const std::string savedLang = previousLang ? previousLang : "";
  ::setenv("LANG", "en_US.UTF-8", 1);

  platform::testing::LogCapture log;
  auto plugin = std::make_shared<HookPlugin>();
  plugin->setClassName("RVDNotification");
  EXPECT_EQ(plugin->pluginLocalizedString("OK"), "Okay");
  EXPECT_EQ(plugin->pluginLocalizedString("Quote"), "say \"hi\"");
  // Missing from the table: the key itself. Past a broken entry nothing is read.
  EXPECT_EQ(plugin->pluginLocalizedString("Cancel"), "Cancel");
  EXPECT_EQ(plugin->pluginLocalizedString("Late"), "Late");
  EXPECT_TRUE(log.contains("Malformed strings file"));

  EXPECT_EQ(plugin->pluginImageResource("beep.png"), root / "RVDNotification.bundle" / "beep.png");
  // With the extension left off, the png file is found. With a folder in the name, as in the next
  // line, the path is taken relative to the plugin's bundle.
  EXPECT_EQ(plugin->pluginImageResource("beep"), root / "RVDNotification.bundle" / "beep.png");
  EXPECT_EQ(plugin->pluginImageResource("img/icon.jpg"), root / "RVDNotification.bundle" / "img" / "icon.jpg");
  EXPECT_EQ(plugin->pluginImageResource("missing"), std::nullopt);
  EXPECT_EQ(plugin->pluginImageResource("../outside.png"), std::nullopt);

  auto bundleless = std::make_shared<HookPlugin>();
  bundleless->setClassName("NoBundlePlugin");
  // Without a bundle there is no table to look in, so the result is nullopt. A key missing from an
  // existing table gives the key itself instead.
  EXPECT_EQ(bundleless->pluginLocalizedString("OK"), std::nullopt);
  EXPECT_EQ(bundleless->pluginImageResource("beep.png"), std::nullopt);
  // A variable that was not set before has to be removed again: setting it to an empty string
  // would leave it defined for later tests.
  if (previousLang) {
    ::setenv("LANG", savedLang.c_str(), 1);
  } else {
    ::unsetenv("LANG");
  }
  fs::remove_all(root);
}

}  // namespace
