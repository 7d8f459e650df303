/*
 * Converts exceptions, errors, numbers and strings into the text form hits use, with the null
 * marker standing for a missing value. The two setters put the converted value into a dictionary.
 */
#include "tracker/TRKUtil.h"

#include <cinttypes>

#include "platform/foundation/Log.h"
#include "tracker/TRKLogger.h"

namespace tracker {

std::optional<std::string> TRKUtil::descriptionFromException(const std::optional<TRKException>& exception) {
  if (!exception) return std::nullopt;
  return TRKExceptionParser::exceptionDescription(*exception, 150);
}

std::optional<std::string> TRKUtil::descriptionFromError(const std::optional<platform::Error>& error) {
  if (!error) return std::nullopt;
  // With domain "net", code -5 and description "lost" this gives "net -5: lost".
  return platform::format("%s %" PRId64 ": %s", error->domain.c_str(), error->code, error->description.c_str());
}

platform::Value TRKUtil::valueForNumber(const std::optional<platform::Value>& number) {
  // Only real numbers pass: the text "10" is not a number value and becomes the null marker.
  if (!number || !number->isNumber()) return platform::Value();
  return platform::Value(number->stringValue());
}

platform::Value TRKUtil::valueForString(const std::optional<std::string>& text) {
  if (!text) return platform::Value();
  return platform::Value(*text);
}

void TRKUtil::setString(platform::Dictionary& parameters, const std::optional<std::string>& value,
                        const std::optional<std::string>& key) {
  if (!key) {
    TRK_LOG_BARE_AT(kTRKLogLevelWarning, "nil key not allowed in setString");
    return;
  }
  // A missing value still overwrites the entry, with the null marker. Only a missing key is
  // refused; an empty one is stored like any other.
  parameters[*key] = valueForString(value);
}

void TRKUtil::setNumber(platform::Dictionary& parameters, const std::optional<platform::Value>& value,
                        const std::optional<std::string>& key) {
  if (!key) {
    TRK_LOG_BARE_AT(kTRKLogLevelWarning, "nil key not allowed in setNumber");
    return;
  }
  parameters[*key] = valueForNumber(value);
}

}  // namespace tracker
