/*
 * Keeps the process-wide registry of libraries and their component providers, and builds the
 * default app from it. Configuring copies the registry, asks the providers for components,
 * publishes the app and then runs the libraries' start functions, so a library must register
 * beforehand to take part. One mutex guards the registry and the default app; it is not held while
 * providers and start functions run, so they may call back into this class.
 */
#include "platform/services/VOVApp.h"

#include <map>

#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"

namespace services {

namespace {

// The mutex guards the other fields. It is not recursive, so code holding it must not call a
// VOVApp function that locks it again.
struct State {
  std::mutex mutex;
  std::shared_ptr<VOVApp> defaultApp;
  // Kept in registration order, which is the order of starting; registering a name again keeps its
  // original place.
  std::vector<VOVApp::Library> libraries;
  // By library name.
  std::map<std::string, std::function<std::vector<VOVComponent>()>> componentProviders;
};

// Being built on first use, the registry is ready even for a registration made during static
// initialization.
State& state() {
  static State s;
  return s;
}

}  // namespace

VOVApp::VOVApp(VOVOptions options, std::string name)
    : options_(std::move(options)), name_(std::move(name)), container_(std::make_shared<VOVComponentContainer>()) {}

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

void VOVApp::registerInternalLibrary(Library library, std::function<std::vector<VOVComponent>()> componentsToRegister) {
  {
    // This lock must end with the block, because the overload called below takes the same mutex.
    // The name is copied as the key before the library is moved away.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.componentProviders.insert_or_assign(library.name, std::move(componentsToRegister));
  }
  registerInternalLibrary(std::move(library));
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
  std::map<std::string, std::function<std::vector<VOVComponent>()>> providers;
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
    libraries = s.libraries;
    providers = s.componentProviders;
  }
  // Outside the lock: the libraries' code runs.
  std::vector<VOVComponent> components;
  // Providers run in name order, as the map sorts them, unlike the start functions below.
  for (const auto& [name, provider] : providers) {
    if (!provider) continue;
    for (auto& component : provider()) components.push_back(std::move(component));
  }
  // No other thread can see this app yet, so the empty container from its constructor can be
  // replaced without the lock.
  app->container_ = std::make_shared<VOVComponentContainer>(std::move(components));
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Another thread may have configured while the lock was free. The first to store its app wins;
    // this one is dropped before it starts any library.
    if (s.defaultApp) {
      platform::logLine("[Zidediri] Default app has already been configured.");
      return true;
    }
    s.defaultApp = app;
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
  // The caller shares ownership, so an app it holds stays alive after resetForTesting.
  return s.defaultApp;
}

bool VOVApp::isDefaultAppConfigured() { return defaultApp() != nullptr; }

void VOVApp::resetForTesting() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.defaultApp.reset();
  s.libraries.clear();
  s.componentProviders.clear();
}

}  // namespace services
