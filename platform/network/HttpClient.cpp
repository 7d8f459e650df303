#include "platform/network/HttpClient.h"

#include <algorithm>

#include "platform/foundation/Ascii.h"

namespace platform::network {

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : allHeaderFields) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return asciiLower(a) == asciiLower(b); })) {
      return value;
    }
  }
  return {};
}

}  // namespace platform::network
