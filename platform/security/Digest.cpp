/*
 * Computes message digests in one call through OpenSSL's EVP interface and fills buffers with
 * random bytes. The length query and the digest itself pick the algorithm through the same
 * mapping, so their sizes agree. Failure comes back as a value: an empty Data from a digest, false
 * from the random generator.
 */
#include "platform/security/Digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/foundation/Environment.h"

namespace platform::security {
namespace {

const EVP_MD* evpFor(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::MD5: return EVP_md5();
    case DigestAlgorithm::SHA1: return EVP_sha1();
    case DigestAlgorithm::SHA256: return EVP_sha256();
    case DigestAlgorithm::SHA384: return EVP_sha384();
    case DigestAlgorithm::SHA512: return EVP_sha512();
  }
  return EVP_sha256();
}

}  // namespace

std::size_t digestLength(DigestAlgorithm algorithm) {
  return static_cast<std::size_t>(EVP_MD_get_size(evpFor(algorithm)));
}

Data digest(DigestAlgorithm algorithm, const void* bytes, std::size_t length) {
  Data out(EVP_MAX_MD_SIZE);
  unsigned int outLength = 0;
  static const unsigned char kEmpty = 0;
  // A null pointer is hashed as the empty message: kEmpty's address stands in and the length
  // becomes 0, whatever the caller passed.
  if (EVP_Digest(bytes ? bytes : &kEmpty, bytes ? length : 0, out.data(), &outLength,
                 evpFor(algorithm), nullptr) != 1) {
    return {};
  }
  out.resize(outLength);
  return out;
}

Data digest(DigestAlgorithm algorithm, std::string_view bytes) {
  return digest(algorithm, bytes.data(), bytes.size());
}

bool randomBytes(void* buffer, std::size_t length) {
  // Checked first, so even a zero-length request fails while the switch is on.
  if (Environment::current().randomFails()) return false;
  if (length == 0) return true;
  // RAND_bytes takes an int count, so a longer request is refused rather than narrowed.
  if (!buffer || length > static_cast<std::size_t>(INT_MAX)) return false;
  return RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(length)) == 1;
}

}  // namespace platform::security
