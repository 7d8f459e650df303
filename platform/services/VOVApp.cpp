#include "platform/services/VOVApp.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"

namespace services {

namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<VOVApp> defaultApp;
  std::vector<VOVApp::Library> libraries;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

VOVApp::VOVApp(VOVOptions options, std::string name)
    : options_(std::move(options)), name_(std::move(name)) {}

void VOVApp::registerInternalLibrary(Library library) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& existing : s.libraries) {
    if (existing.name == library.name) {
      existing = std::move(library);
      return;
    }
  }
  s.libraries.push_back(std::move(library));
}

bool VOVApp::configure() {
  auto path = platform::Bundle::main().pathForResource("ZaruroVuvivez-Udev", "plist");
  if (!path) {
    platform::logLine(
        "[Zidediri] `VOVApp configure` could not find a valid ZaruroVuvivez-Udev.plist in "
        "the bundle; Zidediri is not configured.");
    return false;
  }
  auto options = VOVOptions::initWithContentsOfFile(*path);
  if (!options) return false;
  return configureWithOptions(*options);
}

bool VOVApp::configureWithOptions(const VOVOptions& options) {
  std::vector<Library> libraries;
  std::shared_ptr<VOVApp> app;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.defaultApp) {
      platform::logLine("[Zidediri] Default app has already been configured.");
      return true;
    }
    if (options.vevuzoAppID.empty()) {
      platform::logLine("[Zidediri] Options have no VEVUZO_APP_ID; Zidediri is not configured.");
      return false;
    }
    app = std::make_shared<VOVApp>(options);
    s.defaultApp = app;
    libraries = s.libraries;
  }
  // Outside the lock: a library's start may ask for the default app.
  for (const auto& library : libraries) {
    if (library.configureWithOptions) library.configureWithOptions(app->options());
  }
  return true;
}

std::shared_ptr<VOVApp> VOVApp::defaultApp() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.defaultApp;
}

bool VOVApp::isDefaultAppConfigured() { return defaultApp() != nullptr; }

void VOVApp::resetForTesting() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.defaultApp.reset();
  s.libraries.clear();
}

}  // namespace services
