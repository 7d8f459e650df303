#pragma once
// Checks that bytes are a tag container: a JSON object whose "tags" is an
// array of objects that each name their "type", and whose "variables" and
// "triggers", when present, are objects. Used before a download or a file
// becomes a container, so that something else (a captive portal's page, a
// truncated file) never does.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace zizerovuvu {

class TAGContainerFormat {
 public:
  // The container document, or none with the reason in `reason`.
  static std::optional<platform::Dictionary> parse(std::string_view bytes, std::string* reason = nullptr);
};

}  // namespace zizerovuvu
