/*
 * Drives the main screen of the application: reads config.xml, picks and creates the web view
 * engine, starts the startup plugins and loads the first page. init must run first, on an object
 * already owned by a shared_ptr, since it builds the command queue, the command delegate and the
 * plugin registry and subscribes to the application's notifications. viewDidLoad then runs the
 * start-up chain, in which the settings come first because the engine choice, the plugins and the
 * start page depend on them. Later notifications pass events to the page, fade the launch view out
 * or empty the temporary folder. teardown undoes this once, at the latest from the destructor.
 */
#include "RuvadoLib/Classes/Public/RVDViewController.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "RuvadoLib/Classes/Private/RVDCommandDelegateImpl.h"
#include "RuvadoLib/Classes/Public/RVDCommandQueue.h"
#include "RuvadoLib/Classes/Public/RVDConfigParser.h"
#include "RuvadoLib/Classes/Public/RVDCorePlugins.h"
#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDTimer.h"
#include "RuvadoLib/Classes/Public/RVDWebViewEngineLoading.h"
#include "RuvadoLib/Classes/Public/RuvadoPreferences.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Url.h"
#include "platform/uikit/Application.h"

namespace uikit = platform::uikit;
using platform::Value;
using platform::webkit::URLRequest;
using platform::webkit::URLRequestCachePolicy;

namespace {

// Shared by the first load and the reload in checkAndReinitViewUrl.
constexpr double kStartPageTimeout = 20;
constexpr const char* kDefaultEngineClass = "RVDWebViewEngine";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Works in one pass over the input, so an ampersand that it has itself written is not escaped
// again.
std::string htmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Passes the text through the URL parser, so callers get its absolute form or nullopt for text
// that is no URL.
std::optional<std::string> parsedURL(std::string_view text) {
  auto url = platform::URL::parse(text);
  if (!url) return std::nullopt;
  return url->absoluteString();
}

}  // namespace

RVDViewController::RVDViewController() = default;

// teardown must not call self(): shared_from_this throws once the last shared_ptr is gone.
RVDViewController::~RVDViewController() { teardown(); }

// Needs an object owned by a shared_ptr, which is why the set-up lives in init and not in the
// constructor.
std::shared_ptr<RVDViewController> RVDViewController::self() {
  return std::static_pointer_cast<RVDViewController>(shared_from_this());
}

void RVDViewController::init() {
  // A second run would replace the queue, the delegate and the registry and subscribe to the
  // notifications twice.
  if (initialized_) return;
  rvdRegisterCorePlugins(RVDPluginFactory::shared());
  auto me = self();
  // The helpers get the host as a weak pointer, because this object owns them and a shared one
  // would let them keep it alive.
  std::weak_ptr<RVDViewControllerHost> host = std::static_pointer_cast<RVDViewControllerHost>(me);
  commandQueue_ = std::make_shared<RVDCommandQueue>(host);
  commandDelegate_ = std::make_shared<RVDCommandDelegateImpl>(host);
  registry_ = std::make_unique<RVDPluginRegistry>(host);
  if (const Value* executable = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleExecutable")) {
    if (const std::string* name = executable->asString()) registry_->setModuleName(*name);
  }

  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<RVDViewController> weak = me;
  // The callback holds a weak pointer, so a subscription does not keep the controller alive, and a
  // notification that comes after its end does nothing.
  auto observe = [&](const char* name, void (RVDViewController::*handler)()) {
    observers_.push_back(center.addObserver(name, nullptr, [weak, handler](const platform::Notification&) {
      if (auto vc = weak.lock()) ((*vc).*handler)();
    }));
  };
  observe(uikit::UIApplicationWillTerminateNotification, &RVDViewController::onAppWillTerminate);
  observe(uikit::UIApplicationWillResignActiveNotification, &RVDViewController::onAppWillResignActive);
  observe(uikit::UIApplicationDidBecomeActiveNotification, &RVDViewController::onAppDidBecomeActive);
  observe(uikit::UIApplicationWillEnterForegroundNotification, &RVDViewController::onAppWillEnterForeground);
  observe(uikit::UIApplicationDidEnterBackgroundNotification, &RVDViewController::onAppDidEnterBackground);
  observe(RVDPageDidLoadNotification, &RVDViewController::onWebViewPageDidLoad);

  supportedOrientations_ = parseInterfaceOrientations(
      platform::Bundle::main().objectForInfoDictionaryKey("UISupportedInterfaceOrientations"));
  // Set last: teardown does nothing for an object whose init never got here.
  initialized_ = true;
}

// --- Host -------------------------------------------------------------------

std::shared_ptr<RVDWebViewEngineProtocol> RVDViewController::webViewEngine() const { return engine_; }

std::shared_ptr<RVDCommandDelegate> RVDViewController::commandDelegate() const { return commandDelegate_; }

std::shared_ptr<RVDPlugin> RVDViewController::getCommandInstance(std::string_view pluginName) {
  // Null before init, as is any lookup made without a registry.
  return registry_ ? registry_->getCommandInstance(pluginName) : nullptr;
}

std::shared_ptr<uikit::View> RVDViewController::webView() const {
  return engine_ ? engine_->engineWebView() : nullptr;
}

void RVDViewController::registerPluginWithClassName(const std::shared_ptr<RVDPlugin>& plugin,
                                                    const std::string& className) {
  if (registry_) registry_->registerPluginWithClassName(plugin, className);
}

void RVDViewController::registerPluginWithPluginName(const std::shared_ptr<RVDPlugin>& plugin,
                                                     const std::string& pluginName) {
  if (registry_) registry_->registerPluginWithPluginName(plugin, pluginName);
}

// --- Settings ---------------------------------------------------------------

std::optional<std::string> RVDViewController::configFilePath() const {
  const std::string name = configFile_.value_or("config.xml");
  // An absolute name is used as it is; any other is looked up in the main bundle.
  std::filesystem::path path(name);
  if (!path.is_absolute()) {
    auto found = platform::Bundle::main().pathForResource(name, "");
    if (!found) {
      platform::logf("ERROR: %s not found in the main bundle!", name.c_str());
      return std::nullopt;
    }
    path = *found;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    platform::logf(
        "ERROR: %s does not exist. Please run ruvado-ios/bin/ruvado_plist_to_config_xml path/to/project.",
        path.string().c_str());
    return std::nullopt;
  }
  return path.string();
}

platform::Result<void> RVDViewController::parseSettingsWithParser(RVDXMLParserDelegate& delegate) {
  auto path = configFilePath();
  // A missing file is reported under the configuration parser's domain, not the XML parser's,
  // which loadSettings tells apart.
  if (!path) return platform::Error{RVDConfigParser::kErrorDomain, 1, "config.xml is missing", {}};
  auto text = platform::readFile(*path);
  if (!text) {
    platform::logLine("Failed to initialize XML parser.");
    return text.error();
  }
  RVDXMLParser parser(std::move(*text));
  return parser.parse(delegate);
}

void RVDViewController::loadSettings() {
  RVDConfigParser delegate;
  auto parsed = parseSettingsWithParser(delegate);
  configError_.reset();
  // Errors of the XML parser's own domain are kept for loadStartPage, which shows them instead of
  // the start page. Other failures leave configError_ empty, and start-up goes on with the
  // defaults below.
  if (!parsed && parsed.error().domain == std::string(RVDXMLParser::kErrorDomain)) {
    const platform::Error& error = parsed.error();
    configError_ = platform::format("config.xml parse error %s (%s)", error.context.c_str(), error.description.c_str());
  }
  // Runs after a failed parse too, with whatever the delegate has gathered by then.
  if (registry_) registry_->setPluginsMap(delegate.pluginsDict());
  startupPluginNames_ = delegate.startupPluginNames();
  settings_ = delegate.settings();
  appName_ = delegate.name();
  iconSource_ = delegate.iconSource();
  // A folder or page set on the controller beforehand wins, then the page from the configuration,
  // then the built-in name. As startPage_ stays set, a later loadSettings does not change it.
  if (!wwwFolderName_) wwwFolderName_ = "www";
  if (delegate.startPage() && !startPage_) startPage_ = delegate.startPage();
  if (!startPage_) startPage_ = "index.html";
  // Clears the registry before the engine and the startup plugins enter it; run after
  // createGapView, this would drop the engine's entry.
  if (registry_) registry_->removeAll();
}

std::optional<std::string> RVDViewController::appIconPath() const {
  const platform::Bundle& bundle = platform::Bundle::main();
  // Only files inside the bundle: pathForResource refuses names that leave it.
  std::optional<std::filesystem::path> path;
  // Tries the configured icon first and then icon.png. A configured name that is found but is not
  // a regular file gives nullopt, without a second try.
  if (iconSource_) path = bundle.pathForResource(*iconSource_, "");
  if (!path) path = bundle.pathForResource("icon", "png");
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
  return path->string();
}

std::optional<std::string> RVDViewController::appUrl() const {
  const std::string page = startPage_.value_or("index.html");
  const std::string folder = wwwFolderName();
  // From the most explicit to the least: a page that is itself a URL, a folder that is one, a
  // folder inside a bundle or framework, and last a file found through the command delegate.
  if (contains(page, "://")) return parsedURL(page);
  if (contains(folder, "://")) return parsedURL(folder + "/" + page);
  if (contains(folder, ".bundle") || contains(folder, ".framework")) {
    auto found = platform::Bundle::main().pathForResource(page, "", folder);
    if (!found) return std::nullopt;
    return platform::URL::fileURL(*found).absoluteString();
  }
  // A page with a query or a fragment names the file before them.
  const std::size_t suffixAt = page.find_first_of("?#");
  // Without a suffix, find_first_of gives npos and substr keeps the whole page.
  const std::string file = page.substr(0, suffixAt);
  auto parsed = platform::URL::parse(file);
  const std::string filePath = parsed ? parsed->path() : file;
  auto path = commandDelegate_ ? commandDelegate_->pathForResource(filePath) : std::nullopt;
  std::error_code ec;
  // A page that names no existing file gives nullopt, which sends loadStartPage to its error page.
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
  platform::URL url = platform::URL::fileURL(*path);
  if (suffixAt != std::string::npos) {
    // The query and fragment are put back by resolving them against the file URL:
    // "index.html?a=1#top" is looked up as "index.html", and "?a=1#top" is added to what was
    // found.
    auto withSuffix = url.resolve(std::string_view(page).substr(suffixAt));
    if (withSuffix) url = *withSuffix;
  }
  return url.absoluteString();
}

std::optional<std::string> RVDViewController::errorURL() const {
  // The setting may hold a full URL or the name of a file; without the setting, or when the file
  // is missing, the caller has to write its own message.
  const Value* value = ruvadoSettingForKey(settings_, "ErrorUrl");
  if (!value) return std::nullopt;
  const std::string text = value->stringValue();
  if (contains(text, "://")) return parsedURL(text);
  auto path = commandDelegate_ ? commandDelegate_->pathForResource(text) : std::nullopt;
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
  return platform::URL::fileURL(*path).absoluteString();
}

std::optional<std::string> RVDViewController::appURLScheme() const {
  const Value* types = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleURLTypes");
  const platform::Array* list = types ? types->asArray() : nullptr;
  // Takes the first scheme of the first URL type and gives nullopt as soon as a level is absent,
  // empty or of another kind.
  if (!list || list->empty()) return std::nullopt;
  const Value* schemes = (*list)[0].find("CFBundleURLSchemes");
  const platform::Array* names = schemes ? schemes->asArray() : nullptr;
  if (!names || names->empty() || !(*names)[0].isString()) return std::nullopt;
  return *(*names)[0].asString();
}

// --- View -------------------------------------------------------------------

void RVDViewController::viewDidLoad() {
  uikit::ViewController::viewDidLoad();
  // Must come before the views: the engine names, the start page and the startup plugin list are
  // all read from what it stores.
  loadSettings();
  if (!launchView_) createLaunchView();
  if (!webView()) createGapView();

  if (!startupPluginNames_.empty()) {
    RVDTimer::start("TotalPluginStartup");
    // Startup plugins are created before the page is requested, so they exist by the time its
    // scripts can call them. Asking for the instance is what creates it, and each creation is
    // timed under the plugin's name.
    for (const std::string& name : startupPluginNames_) {
      RVDTimer::start(name);
      getCommandInstance(name);
      RVDTimer::stop(name);
    }
    RVDTimer::stop("TotalPluginStartup");
  }

  loadStartPage();

  const auto background = uikit::Color::whiteColor();
  if (launchView_) launchView_->setBackgroundColor(background);
  if (auto web = webView()) web->setBackgroundColor(background);
}

void RVDViewController::loadStartPage() {
  // Without an engine there is nothing to show even an error in.
  if (!engine_) return;
  if (configError_) {
    // A page started on a half-read config.xml would run without its
    // plugins and preferences; the developer sees where the file is broken.
    const std::string text = "ERROR: config.xml could not be read: " + *configError_;
    platform::logLine(text);
    // The message can quote text from the broken file, so it is escaped to appear as text and not
    // as markup.
    engine_->loadHTMLString(
        platform::format("<html><body><pre id=\"error\">%s</pre></body></html>", htmlEscaped(text).c_str()),
        std::nullopt);
    return;
  }
  if (auto url = appUrl()) {
    engine_->loadRequest(URLRequest::requestWithURL(*url, URLRequestCachePolicy::UseProtocolCachePolicy,
                                                    kStartPageTimeout));
    return;
  }
  const std::string text = platform::format("ERROR: Start Page at '%s/%s' was not found.", wwwFolderName().c_str(),
                                            startPage_.value_or("index.html").c_str());
  platform::logLine(text);
  if (auto error = errorURL()) {
    auto base = platform::URL::parse(*error);
    // The message travels to the error page in its query, so it is percent-encoded first; spaces,
    // for instance, would not be valid there.
    const std::string query = "?error=" + platform::percentEncode(text, platform::CharacterSet::urlPathAllowed());
    if (auto page = base ? base->resolve(query) : std::nullopt) {
      const std::string absolute = page->absoluteString();
      platform::logLine(absolute);
      engine_->loadRequest(URLRequest::requestWithURL(absolute));
      return;
    }
  }
  engine_->loadHTMLString(platform::format("<html><body> %s </body></html>", text.c_str()), std::nullopt);
}

std::shared_ptr<uikit::View> RVDViewController::newRuvadoViewWithFrame(uikit::Rect bounds) {
  const Value* defaultPreference = ruvadoSettingForKey(settings_, "RuvadoDefaultWebViewEngine");
  // The names fall back in two steps: the wanted engine defaults to the default engine, and that
  // one to kDefaultEngineClass. With neither preference set, both names are the same.
  const std::string defaultName = defaultPreference ? defaultPreference->stringValue() : kDefaultEngineClass;
  const Value* wantedPreference = ruvadoSettingForKey(settings_, "RuvadoWebViewEngine");
  const std::string wantedName = wantedPreference ? wantedPreference->stringValue() : defaultName;

  auto make = [&](const std::string& className) -> std::shared_ptr<RVDWebViewEngineLoading> {
    auto plugin = RVDPluginFactory::shared().create(className);
    auto engine = std::dynamic_pointer_cast<RVDWebViewEngineLoading>(plugin);
    // Null covers three cases alike: an unknown class, a class that is not an engine, and an
    // engine that turns the frame down.
    if (!engine || !engine->initWithFrame(bounds)) return nullptr;
    return engine;
  };

  std::shared_ptr<RVDWebViewEngineLoading> engine;
  if (RVDPluginFactory::shared().hasClass(wantedName)) {
    engine = make(wantedName);
    const auto start = appUrl();
    // An engine that cannot load the start page is dropped in favour of the default one. When no
    // start page was found, this test is skipped and the wanted engine stays.
    if (engine && start && !engine->canLoadRequest(URLRequest::requestWithURL(*start))) engine.reset();
  }
  if (!engine) engine = make(defaultName);
  if (!engine) {
    platform::logLine("we expected the default web view engine to conform to the RVDWebViewEngineProtocol");
    return nullptr;
  }
  // Set before the registration, so that code run by it can already reach the engine through this
  // controller.
  engine_ = engine;
  // Registered under the wanted name even when the default engine has taken its place, so a lookup
  // by the configured name finds the engine in use.
  if (auto plugin = std::dynamic_pointer_cast<RVDPlugin>(engine)) registerPluginWithClassName(plugin, wantedName);
  return engine_->engineWebView();
}

void RVDViewController::createGapView() {
  auto web = newRuvadoViewWithFrame(view()->bounds());
  if (!web) return;
  // Stays hidden until onWebViewPageDidLoad, so no half-loaded page is seen.
  web->setHidden(true);
  web->setAutoresizingMask(uikit::ViewAutoresizingFlexibleWidth | uikit::ViewAutoresizingFlexibleHeight);
  view()->addSubview(web);
  // The launch view is already in place by now, so the web view has to go behind it.
  view()->sendSubviewToBack(web.get());
}

void RVDViewController::createLaunchView() {
  // The launch view covers the web view until the first page has loaded.
  // There are no launch storyboards here: the view is a plain one in the
  // background colour.
  auto launch = std::make_shared<uikit::View>(view()->bounds());
  launch->setTranslatesAutoresizingMaskIntoConstraints(false);
  launch->setAutoresizingMask(uikit::ViewAutoresizingFlexibleWidth | uikit::ViewAutoresizingFlexibleHeight);
  // Starts fully transparent; showLaunchScreen changes the alpha from here.
  launch->setAlpha(0);
  launchView_ = launch;
  view()->addSubview(launch);
}

void RVDViewController::showLaunchScreen(bool visible) {
  double milliseconds = ruvadoFloatSettingForKey(settings_, "FadeSplashScreenDuration", 250);
  // 250 ms is both the default and the lower limit: a setting of 0 or 100 still fades for 250 ms.
  if (milliseconds < 250) milliseconds = 250;
  const double duration = milliseconds / 1000.0;
  // Recorded before the check for a launch view, so it holds the computed duration even when
  // nothing fades.
  lastFadeDuration_ = duration;
  if (!launchView_) return;
  if (!visible) {
    // When the launch view goes, the web view takes over keyboard input.
    if (auto web = webView()) web->becomeFirstResponder();
  }
  // A fade in steps on the main loop; a newer fade stops an older one.
  const unsigned generation = ++fadeGeneration_;
  // Starting from the present alpha lets a fade that interrupts another go on without a jump.
  const double from = launchView_->alpha();
  const double to = visible ? 1.0 : 0.0;
  constexpr int kSteps = 10;
  std::weak_ptr<RVDViewController> weak = self();
  for (int step = 1; step <= kSteps; ++step) {
    // For a fade from 1 to 0 in 0.25 s, step 4 sets 1 - 4/10 = 0.6 after 0.1 s; step 10 lands on
    // the target value.
    const double alpha = from + (to - from) * step / kSteps;
    // The ten steps are queued at once with growing delays, so each checks again that the
    // controller, the fade number and the launch view still hold.
    platform::dispatch::main().asyncAfter(duration * step / kSteps, [weak, generation, alpha] {
      auto vc = weak.lock();
      if (!vc || vc->fadeGeneration_ != generation || !vc->launchView_) return;
      vc->launchView_->setAlpha(alpha);
    });
  }
}

// --- Lifecycle --------------------------------------------------------------

bool RVDViewController::isUrlEmpty(const std::optional<std::string>& url) {
  // "about:blank" counts as empty, because an engine without a real page can report it.
  return !url || url->empty() || *url == "about:blank";
}

bool RVDViewController::checkAndReinitViewUrl() {
  if (!engine_) return false;
  const auto start = appUrl();
  // Loads the start page again when the engine shows no page at all; a page the user has moved on
  // to is left alone. The second test also covers a missing start page, so start holds a value
  // when it is read.
  if (isUrlEmpty(engine_->URL()) && !isUrlEmpty(start)) {
    engine_->loadRequest(URLRequest::requestWithURL(*start, URLRequestCachePolicy::UseProtocolCachePolicy,
                                                    kStartPageTimeout));
    return true;
  }
  return false;
}

void RVDViewController::onAppWillResignActive() {
  // Like the three handlers below, first makes sure that a page is there. commandDelegate_ is used
  // without a check because init creates it before it subscribes these handlers.
  checkAndReinitViewUrl();
  commandDelegate_->evalJsScheduledOnRunLoop("ruvado.fireDocumentEvent('resign');", false);
}

void RVDViewController::onAppWillEnterForeground() {
  checkAndReinitViewUrl();
  commandDelegate_->evalJs("ruvado.fireDocumentEvent('resume');");
}

void RVDViewController::onAppDidBecomeActive() {
  checkAndReinitViewUrl();
  commandDelegate_->evalJs("ruvado.fireDocumentEvent('active');");
}

void RVDViewController::onAppDidEnterBackground() {
  checkAndReinitViewUrl();
  commandDelegate_->evalJsScheduledOnRunLoop("ruvado.fireDocumentEvent('pause', null, true);", false);
}

void RVDViewController::onAppWillTerminate() {
  const std::filesystem::path tmp = platform::Sandbox::current().tmp();
  std::error_code ec;
  // The paths are gathered before anything is deleted, so the walk does not run over a folder that
  // is changing. The temporary folder itself is not among them and stays.
  std::vector<std::filesystem::path> entries;
  for (auto it = std::filesystem::recursive_directory_iterator(tmp, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    entries.push_back(it->path());
  }
  // Deepest first, so that folders are empty when their turn comes.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.string() > b.string(); });
  // A folder's path is a prefix of the paths inside it and so sorts after them in descending
  // order: "tmp/a/b" is removed before "tmp/a".
  for (const auto& entry : entries) {
    // Each entry has its own error code, so a file that cannot be removed is logged and the rest
    // still get their turn.
    std::error_code removeError;
    std::filesystem::remove(entry, removeError);
    if (removeError) {
      platform::logf("Failed to delete: %s (error: %s)", entry.string().c_str(), removeError.message().c_str());
    }
  }
}

void RVDViewController::onWebViewPageDidLoad() {
  // Comes before the setting is read: the web view is shown even if the launch view is to be
  // hidden by other code.
  if (auto web = webView()) web->setHidden(false);
  if (!ruvadoBoolSettingForKey(settings_, "AutoHideSplashScreen", true)) return;
  const double delay = ruvadoFloatSettingForKey(settings_, "SplashScreenDelay", 0);
  // Without a delay the fade starts within this call, not in a later turn of the main loop.
  if (delay == 0) {
    showLaunchScreen(false);
    return;
  }
  std::weak_ptr<RVDViewController> weak = self();
  // The setting is in milliseconds and asyncAfter takes seconds, so 3000 waits 3 s. The weak
  // pointer lets the controller end during the wait.
  platform::dispatch::main().asyncAfter(delay / 1000.0, [weak] {
    if (auto vc = weak.lock()) vc->showLaunchScreen(false);
  });
}

void RVDViewController::didReceiveMemoryWarning() {
  bool busy = false;
  for (const auto& [className, plugin] : pluginObjects()) {
    // The loop does not stop at the first busy plugin, so the log names all of them.
    if (plugin && plugin->hasPendingOperation()) {
      platform::logf("Plugin '%s' has a pending operation, memory purge is delayed for didReceiveMemoryWarning.",
                     className.c_str());
      busy = true;
    }
  }
  lastMemoryWarningPurged_ = !busy;
  // The base class gets the warning only when no plugin has work pending, since its purge could
  // take away what that work needs.
  if (!busy) uikit::ViewController::didReceiveMemoryWarning();
}

// --- Orientation ------------------------------------------------------------

std::vector<int> RVDViewController::parseInterfaceOrientations(const Value* names) {
  std::vector<int> result;
  const platform::Array* list = names ? names->asArray() : nullptr;
  if (list) {
    for (const Value& name : *list) {
      const std::string* text = name.asString();
      // Entries that are not strings, like names that match none of the four below, are passed
      // over without an error.
      if (!text) continue;
      if (*text == "UIInterfaceOrientationPortrait") {
        result.push_back(uikit::InterfaceOrientationPortrait);
      } else if (*text == "UIInterfaceOrientationPortraitUpsideDown") {
        result.push_back(uikit::InterfaceOrientationPortraitUpsideDown);
      } else if (*text == "UIInterfaceOrientationLandscapeRight") {
        result.push_back(uikit::InterfaceOrientationLandscapeRight);
      } else if (*text == "UIInterfaceOrientationLandscapeLeft") {
        result.push_back(uikit::InterfaceOrientationLandscapeLeft);
      }
    }
  }
  // The result is never empty: a missing or unusable list means portrait, so the mask built from
  // it cannot be 0 after init.
  if (result.empty()) result.push_back(uikit::InterfaceOrientationPortrait);
  return result;
}

bool RVDViewController::supportsOrientation(int orientation) const {
  return std::find(supportedOrientations_.begin(), supportedOrientations_.end(), orientation) !=
         supportedOrientations_.end();
}

uikit::InterfaceOrientationMask RVDViewController::supportedInterfaceOrientations() const {
  uikit::InterfaceOrientationMask mask = 0;
  // The four orientations have the values 1 to 4, and each sets the bit of its own number:
  // portrait (1) and landscape right (3) give 2 + 8 = 10.
  for (int orientation = 1; orientation <= 4; ++orientation) {
    if (supportsOrientation(orientation)) mask |= 1u << orientation;
  }
  return mask;
}

// --- View events ------------------------------------------------------------

namespace {
void post(const char* name) { platform::NotificationCenter::defaultCenter().postNotification(name); }
}  // namespace

void RVDViewController::viewWillAppear(bool animated) {
  // As in the other view events below, the base class goes first, so observers are told after it
  // has done its part.
  uikit::ViewController::viewWillAppear(animated);
  post(RVDViewWillAppearNotification);
}
void RVDViewController::viewDidAppear(bool animated) {
  uikit::ViewController::viewDidAppear(animated);
  post(RVDViewDidAppearNotification);
}
void RVDViewController::viewWillDisappear(bool animated) {
  uikit::ViewController::viewWillDisappear(animated);
  post(RVDViewWillDisappearNotification);
}
void RVDViewController::viewDidDisappear(bool animated) {
  uikit::ViewController::viewDidDisappear(animated);
  post(RVDViewDidDisappearNotification);
}
void RVDViewController::viewWillLayoutSubviews() {
  uikit::ViewController::viewWillLayoutSubviews();
  post(RVDViewWillLayoutSubviewsNotification);
}
void RVDViewController::viewDidLayoutSubviews() {
  uikit::ViewController::viewDidLayoutSubviews();
  post(RVDViewDidLayoutSubviewsNotification);
}
void RVDViewController::viewWillTransitionToSize(uikit::Size size) {
  uikit::ViewController::viewWillTransitionToSize(size);
  // The new size travels with the notification as a dictionary, so observers need not ask the
  // view, which may still have its old bounds.
  platform::NotificationCenter::defaultCenter().postNotification(
      RVDViewWillTransitionToSizeNotification, nullptr,
      Value(platform::Dictionary{{"width", Value(size.width)}, {"height", Value(size.height)}}));
}

// --- Teardown ---------------------------------------------------------------

void RVDViewController::teardown() {
  // Runs once and only after a completed init, so an explicit call followed by the destructor does
  // the work a single time.
  if (tornDown_ || !initialized_) return;
  tornDown_ = true;
  // Subscriptions go first, so that no application event starts new work on parts that are being
  // taken down.
  observers_.clear();
  // The queue is closed before the plugins it serves, so no queued command reaches a plugin that
  // has been disposed of.
  if (commandQueue_) commandQueue_->dispose();
  if (registry_) {
    for (const auto& [className, plugin] : registry_->pluginObjects()) {
      if (plugin) plugin->dispose();
    }
  }
  if (engine_) engine_->loadHTMLString("about:blank", std::nullopt);
  // Clearing comes after the loop above, which needs the registry's entries to reach the plugins.
  if (registry_) registry_->removeAll();
  // webView() asks engine_ for the view, so the view must be taken out before the engine is
  // released below.
  if (auto web = webView()) web->removeFromSuperview();
  engine_.reset();
}
