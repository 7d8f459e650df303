/*
 * Turns a controller's runtime type into a dotted name such as
 * "platform.uikit.NavigationController" and uses it to decide whether the controller may become
 * the default screen class. Both the system-class test and the underscore test read that text, so
 * a change to its form changes their answers. The type lookups depend on the C++ ABI declared in
 * cxxabi.h.
 */
#include "measurement/uikit_adapter/VAZViewControllerSupport.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "measurement/engine/screen/VAZScreenViewSupport.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace measurement {
namespace {

// "platform::uikit::NavigationController" for the mangled name of the type.
std::string demangled(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free. If it fails, the mangled name
  // is used.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Namespaces become the module prefix, as a module-qualified class name
// reads: "a::b::C" is "a.b.C".
std::string moduleQualified(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 2, "::") == 0) {
      out += '.';
      // Skips the second colon, so the pair yields one dot.
      ++i;
    } else {
      out += name[i];
    }
  }
  return out;
}

bool beginsWithUnderscore(const std::string& name) {
  const std::string bare = VAZUnprefixedClassName(name);
  return !bare.empty() && bare.front() == '_';
}

}  // namespace

std::string VAZClassNameOfViewController(const platform::uikit::ViewController& viewController) {
  return moduleQualified(demangled(typeid(viewController)));
}

std::optional<std::string> VAZSuperclassNameOfViewController(const platform::uikit::ViewController& viewController) {
  // This type information exists only for classes with a single, public, non-virtual base; others
  // give no superclass name.
  const auto* single = dynamic_cast<const abi::__si_class_type_info*>(&typeid(viewController));
  if (!single || !single->__base_type) return std::nullopt;
  return moduleQualified(demangled(*single->__base_type));
}

bool VAZIsSystemViewControllerClass(const platform::uikit::ViewController& viewController) {
  // The dot belongs to the test: "platformx.View" does not count as a system class.
  return VAZClassNameOfViewController(viewController).rfind("platform.", 0) == 0;
}

bool VAZShouldSetAsDefaultScreenClass(platform::uikit::ViewController& viewController,
                                      const platform::uikit::Window* keyWindow) {
  // Underscored names are turned away only for system classes; an application's own class may
  // begin with one.
  if (VAZIsSystemViewControllerClass(viewController)) {
    if (beginsWithUnderscore(VAZClassNameOfViewController(viewController))) return false;
    if (auto superclass = VAZSuperclassNameOfViewController(viewController); superclass && beginsWithUnderscore(*superclass)) {
      return false;
    }
  }
  if (!viewController.isViewLoaded() || !keyWindow) return false;
  return viewController.view()->isDescendantOfView(keyWindow);
}

}  // namespace measurement
