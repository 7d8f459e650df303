/*
 * Draws random bytes and rewrites their base64 form for use in URLs; 16 bytes encode to 24
 * characters, two of them padding, so 22 remain.
 */
#include "platform/services/VOVRandomText.h"

#include "platform/foundation/Base64.h"
#include "platform/security/Digest.h"

namespace services {

std::optional<std::string> VOVRandomURLSafeText(std::size_t byteCount) {
  platform::Data bytes(byteCount);
  if (!platform::security::randomBytes(bytes.data(), bytes.size())) return std::nullopt;
  std::string text = platform::base64Encode(bytes);
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::erase(text, '=');
  return text;
}

}  // namespace services
