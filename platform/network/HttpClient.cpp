/*
 * Builds the error for an over-long body and finds response headers by name, ignoring ASCII case.
 */
#include "platform/network/HttpClient.h"

#include <algorithm>

#include "platform/foundation/Ascii.h"

namespace platform::network {

Error responseTooLargeError(std::size_t limit) {
  return Error{kNetworkErrorDomain, kNetworkErrorResponseTooLarge,
               "The response body is longer than " + std::to_string(limit) + " bytes", {}};
}

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : allHeaderFields) {
    // The sizes are compared first because std::equal reads as many characters of name as key has.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return asciiLower(a) == asciiLower(b); })) {
      return value;
    }
  }
  return {};
}

}  // namespace platform::network
