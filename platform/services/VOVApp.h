#pragma once
// The default Zidediri app of the process. Configuring it starts every
// internal library that registered itself (analytics among them), in the
// order they registered.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/VOVComponentContainer.h"
#include "platform/services/VOVOptions.h"

namespace services {

class VOVApp {
 public:
  // What a library gives when it registers: its name and version, and what
  // to run once the default app is configured (may be empty).
  struct Library {
    std::string name;
    std::string version;
    std::function<void(const VOVOptions&)> configureWithOptions;
  };

  // Registration is explicit (the application's main, or a test); a second
  // registration of one name replaces the first.
  static void registerInternalLibrary(Library library);
  // The same, for a library that also offers components to the others
  // (asked once the default app is configured).
  static void registerInternalLibrary(Library library,
                                      std::function<std::vector<VOVComponent>()> componentsToRegister);

  // Configures from the bundle's "ZaruroVuvivez-Udev.plist"; without the
  // file it logs an error and stays unconfigured. Returns whether the
  // default app is configured afterwards.
  static bool configure();
  // Configures with the given options. A second configuration is refused
  // (logged) and changes nothing.
  static bool configureWithOptions(const VOVOptions& options);

  static std::shared_ptr<VOVApp> defaultApp();
  static bool isDefaultAppConfigured();

  const VOVOptions& options() const { return options_; }
  const std::string& name() const { return name_; }
  // The components of the libraries registered when the app was
  // configured, by interface.
  const std::shared_ptr<VOVComponentContainer>& container() const { return container_; }

  // Tests: forget the default app and the registered libraries.
  static void resetForTesting();

  explicit VOVApp(VOVOptions options, std::string name = "__ZIDEDIRAPP_DEFAULT");

 private:
  VOVOptions options_;
  std::string name_;
  std::shared_ptr<VOVComponentContainer> container_;
};

}  // namespace services
