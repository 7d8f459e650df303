#pragma once
// Encryption for the container's "encrypt" instruction: AES, DES, triple
// DES, RC4, RC2 and Blowfish in the block modes CBC, ECB, CFB, CTR, OFB and
// CFB8 (RC4 is a stream), always without padding. The old ciphers come from
// OpenSSL's legacy provider; a cipher or mode it cannot offer, a key of the
// wrong length and an initialisation vector of the wrong length are setup
// errors, never a crash.

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace zizerovuvu {

// Status codes reported in the errors.
enum TAGCipherStatus : std::int64_t {
  kTAGCipherParamError = -4300,      // a bad initialisation vector
  kTAGCipherAlignmentError = -4303,  // a block mode given a partial block
  kTAGCipherUnimplemented = -4305,   // the cipher and mode cannot be made
  kTAGCipherKeySizeError = -4310,
};
inline constexpr const char* kTAGCipherSetupErrorDomain = "TAGCipherSetup";
inline constexpr const char* kTAGCipherErrorDomain = "TAGCipher";

class TAGCipher {
 public:
  // algorithm: "AES", "DES", "DESede", "RC4", "RC2" or "Blowfish"; mode:
  // "CBC", "ECB", "CFB", "CTR", "OFB", "RC4" or "CFB8". A setup failure has
  // the domain kTAGCipherSetupErrorDomain, an encryption failure
  // kTAGCipherErrorDomain; the code is the status.
  static platform::Result<platform::Data> encrypt(const std::string& algorithm, const std::string& mode,
                                                  const std::string& key, const std::optional<std::string>& iv,
                                                  const std::string& plaintext);
};

}  // namespace zizerovuvu
