#pragma once
// Message digests and secure random bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Hex.h"  // digests are shown with hexString
#include "platform/foundation/Value.h"

namespace platform::security {

enum class DigestAlgorithm { MD5, SHA1, SHA256, SHA384, SHA512 };

// Digest length in bytes: 16, 20, 32, 48 or 64.
std::size_t digestLength(DigestAlgorithm algorithm);

// The raw digest of the bytes.
Data digest(DigestAlgorithm algorithm, const void* bytes, std::size_t length);
Data digest(DigestAlgorithm algorithm, std::string_view bytes);
inline Data digest(DigestAlgorithm algorithm, const Data& bytes) {
  return digest(algorithm, bytes.data(), bytes.size());
}

inline Data md5(std::string_view bytes) { return digest(DigestAlgorithm::MD5, bytes); }
inline Data md5(const Data& bytes) { return digest(DigestAlgorithm::MD5, bytes); }
inline Data sha1(const Data& bytes) { return digest(DigestAlgorithm::SHA1, bytes); }
inline Data sha256(const Data& bytes) { return digest(DigestAlgorithm::SHA256, bytes); }
inline Data sha384(const Data& bytes) { return digest(DigestAlgorithm::SHA384, bytes); }

// Fills the buffer from the system's cryptographically secure generator.
// False (and the buffer unspecified) when the generator fails, and on every
// call while the environment says it fails (Environment::randomFails).
bool randomBytes(void* buffer, std::size_t length);

}  // namespace platform::security
