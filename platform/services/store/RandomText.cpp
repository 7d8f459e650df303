#include "platform/services/store/RandomText.h"

#include <cstdint>

#include "platform/security/Digest.h"

namespace services {

std::optional<std::string> randomText(std::size_t count, std::string_view alphabet) {
  if (alphabet.empty() || alphabet.size() > 256) return std::nullopt;
  // Bytes at or above the largest multiple of the alphabet's size are drawn
  // again, so that the remainder is uniform.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(alphabet.size());
  std::string text;
  while (text.size() < count) {
    std::uint8_t bytes[32];
    if (!platform::security::randomBytes(bytes, sizeof bytes)) return std::nullopt;
    for (auto b : bytes) {
      if (b < limit && text.size() < count) text.push_back(alphabet[b % alphabet.size()]);
    }
  }
  return text;
}

std::optional<std::uint32_t> uniformRandom(std::uint32_t bound) {
  if (bound == 0) return std::nullopt;
  // Values at or above the largest multiple of the bound are drawn again.
  const std::uint64_t span = std::uint64_t{1} << 32;
  const std::uint64_t limit = span - span % bound;
  for (;;) {
    std::uint32_t value;
    if (!platform::security::randomBytes(&value, sizeof value)) return std::nullopt;
    if (value < limit) return value % bound;
  }
}

}  // namespace services
