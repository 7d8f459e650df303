/*
 * Answers two questions by plain lookup, with no state kept: whether a bundle's Info.plist leaves
 * automatic screen reporting on, and what a dotted class name is without its prefix.
 */
#include "measurement/engine/screen/VAZScreenViewSupport.h"

namespace measurement {

bool VAZIsScreenReportingEnabled(const platform::Bundle& bundle) {
  const platform::Value* value = bundle.objectForInfoDictionaryKey(kVAZScreenReportingEnabledKey);
  if (!value) value = bundle.objectForInfoDictionaryKey(kVAZAutomaticScreenReportingEnabledKey);
  // Once the first key exists the second is not consulted, so a string under the first key yields
  // on whatever the second says.
  if (value && value->isNumber()) return value->boolValue();
  return true;
}

std::string VAZUnprefixedClassName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return name;
  return name.substr(dot + 1);
}

}  // namespace measurement
