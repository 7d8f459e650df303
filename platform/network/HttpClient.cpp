#include "platform/network/HttpClient.h"

#include <strings.h>

namespace platform::network {

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : allHeaderFields) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return {};
}

}  // namespace platform::network
