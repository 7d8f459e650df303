#pragma once
// Identifiers and tokens of the local services: random bytes as URL-safe
// base64 without padding.

#include <cstddef>
#include <optional>
#include <string>

namespace services {

// nullopt when the system gives no random bytes (logged by the caller).
std::optional<std::string> VOVRandomURLSafeText(std::size_t byteCount);

}  // namespace services
