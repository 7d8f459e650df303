#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {

std::string base64Encode(const Data& bytes);
std::string base64Encode(std::string_view bytes);

// Strict: only the alphabet and trailing "=" padding, a length that is a
// multiple of 4, no white space or line breaks. Anything else is nullopt.
std::optional<Data> base64Decode(std::string_view text);

}  // namespace platform
