#pragma once
// Exceptions, errors and values as hit text.

#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "tracker/TRKExceptionParser.h"

namespace tracker {

class TRKUtil {
 public:
  TRKUtil() = delete;
  // The description cut to 150 characters; none for none.
  static std::optional<std::string> descriptionFromException(const std::optional<TRKException>& exception);
  // "<domain> <code>: <description>"; none for none.
  static std::optional<std::string> descriptionFromError(const std::optional<platform::Error>& error);
  // A number's decimal string, or the null marker for anything else.
  static platform::Value valueForNumber(const std::optional<platform::Value>& number);
  // The string itself, or the null marker for none.
  static platform::Value valueForString(const std::optional<std::string>& text);
  // The setters of the ecommerce records: store the converted value under
  // the key; without a key log the warning "nil key not allowed in
  // setString" (or "setNumber") and change nothing.
  static void setString(platform::Dictionary& parameters, const std::optional<std::string>& value,
                        const std::optional<std::string>& key);
  static void setNumber(platform::Dictionary& parameters, const std::optional<platform::Value>& value,
                        const std::optional<std::string>& key);
};

}  // namespace tracker
