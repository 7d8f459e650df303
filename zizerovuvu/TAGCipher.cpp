/*
 * Encrypts one string per call through OpenSSL's EVP interface, with no state kept between calls
 * beyond the loaded providers. The algorithm, mode and key length are first turned into an OpenSSL
 * cipher name, which is fetched, and the key and vector lengths are checked against it. Only then
 * is a context set up and the text run through it. Failures up to the loading of the key are
 * reported in the setup domain, failures while encrypting in the other one.
 */
#include "zizerovuvu/TAGCipher.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <mutex>

namespace zizerovuvu {
namespace {

// Runs its body once per process, even when threads race into the first encryption. The provider
// handles are not kept, so both stay loaded. A provider that fails to load shows up later as a
// cipher that cannot be fetched.
void loadProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Loading "legacy" replaces the implicit default provider, so load both.
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");
  });
}

platform::Error setupError(TAGCipherStatus status, const std::string& why) {
  return platform::Error{kTAGCipherSetupErrorDomain, status, why, ""};
}

// The OpenSSL name of the cipher for the algorithm, mode and key length;
// "" when there is none.
std::string cipherName(const std::string& algorithm, const std::string& mode, std::size_t keyLength,
                       TAGCipherStatus* status) {
  *status = kTAGCipherUnimplemented;
  // Gives the mode's part of the name. "!" stands for a mode the cipher lacks, because an empty
  // tail is a valid result further down.
  auto suffix = [&](bool hasCtr, bool hasCfb8, const char* ecbName) -> std::string {
    if (mode == "CBC") return "-CBC";
    if (mode == "ECB") return ecbName;
    if (mode == "CFB") return "-CFB";
    if (mode == "OFB") return "-OFB";
    if (mode == "CTR" && hasCtr) return "-CTR";
    if (mode == "CFB8" && hasCfb8) return "-CFB8";
    return "!";
  };
  // The mode is not consulted for RC4, so any mode string gives the same stream cipher.
  if (algorithm == "RC4") return "RC4";
  if (mode == "RC4") return "";  // a stream mode for a block cipher
  std::string base;
  std::string tail;
  if (algorithm == "AES") {
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) {
      *status = kTAGCipherKeySizeError;
      return "";
    }
    // The key length picks the variant: 16 bytes with CBC become "AES-128-CBC", 32 bytes
    // "AES-256-CBC".
    base = "AES-" + std::to_string(keyLength * 8);
    tail = suffix(true, true, "-ECB");
  } else if (algorithm == "DES") {
    if (keyLength != 8) {
      *status = kTAGCipherKeySizeError;
      return "";
    }
    base = "DES";
    tail = suffix(false, true, "-ECB");
  } else if (algorithm == "DESede") {
    // A 24-byte key selects three-key triple DES and a 16-byte key the two-key form; CFB8 is
    // offered for the three-key form only.
    if (keyLength != 24 && keyLength != 16) {
      *status = kTAGCipherKeySizeError;
      return "";
    }
    base = keyLength == 24 ? "DES-EDE3" : "DES-EDE";
    tail = suffix(false, keyLength == 24, "-ECB");
    // ECB with a 24-byte key uses the bare name "DES-EDE3", while a 16-byte key gives
    // "DES-EDE-ECB".
    if (tail == "-ECB") tail = keyLength == 24 ? "" : "-ECB";
  } else if (algorithm == "RC2") {
    // RC2 and Blowfish take keys of many lengths, so none is refused here; encrypt checks their
    // ranges.
    base = "RC2";
    tail = suffix(false, false, "-ECB");
  } else if (algorithm == "Blowfish") {
    base = "BF";
    tail = suffix(false, false, "-ECB");
  } else {
    return "";
  }
  if (tail == "!") return "";
  return base + tail;
}

// These deleters let encrypt return early from any check without leaking the cipher or the
// context.
struct CipherDeleter {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

platform::Result<platform::Data> TAGCipher::encrypt(const std::string& algorithm, const std::string& mode,
                                                    const std::string& key, const std::optional<std::string>& iv,
                                                    const std::string& plaintext) {
  loadProviders();
  TAGCipherStatus status = kTAGCipherUnimplemented;
  const std::string name = cipherName(algorithm, mode, key.size(), &status);
  if (name.empty()) return setupError(status, "no cipher " + algorithm + "/" + mode + " for this key");
  std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
  if (!cipher) return setupError(kTAGCipherUnimplemented, "cipher " + name + " is not available");

  const int fixedKeyLength = EVP_CIPHER_get_key_length(cipher.get());
  // The provider ciphers do not flag their variable key lengths, so the
  // ranges are ours: RC4 1 to 256 bytes, RC2 1 to 128, Blowfish 4 to 56.
  std::size_t minKey = 0, maxKey = 0;
  if (algorithm == "RC4") minKey = 1, maxKey = 256;
  if (algorithm == "RC2") minKey = 1, maxKey = 128;
  if (algorithm == "Blowfish") minKey = 4, maxKey = 56;
  const bool variableKey = maxKey > 0;
  // Ciphers with a range accept any length inside it; the others need exactly the length OpenSSL
  // reports, such as 8 bytes for DES.
  if (variableKey ? (key.size() < minKey || key.size() > maxKey)
                  : (key.empty() || static_cast<int>(key.size()) != fixedKeyLength)) {
    return setupError(kTAGCipherKeySizeError, "key length " + std::to_string(key.size()));
  }
  // The length is 0 for ECB and RC4, and then a vector the caller passed is ignored.
  const int ivLength = EVP_CIPHER_get_iv_length(cipher.get());
  if (ivLength > 0) {
    // The cipher reads a whole block of vector: refuse a vector of any other length.
    if (!iv || static_cast<int>(iv->size()) != ivLength) {
      return setupError(kTAGCipherParamError, "initialisation vector must be " + std::to_string(ivLength) + " bytes");
    }
  }

  std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
  // This first call sets the cipher without a key, since a variable key length has to be in place
  // before the key bytes are read.
  if (!context || EVP_EncryptInit_ex2(context.get(), cipher.get(), nullptr, nullptr, nullptr) != 1) {
    return setupError(kTAGCipherUnimplemented, "cipher " + name + " cannot be initialised");
  }
  if (variableKey && EVP_CIPHER_CTX_set_key_length(context.get(), static_cast<int>(key.size())) != 1) {
    return setupError(kTAGCipherKeySizeError, "key length " + std::to_string(key.size()));
  }
  // Without padding the output is as long as the input, and CBC and ECB accept whole blocks only.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  const auto* ivBytes = ivLength > 0 ? reinterpret_cast<const unsigned char*>(iv->data()) : nullptr;
  if (EVP_EncryptInit_ex2(context.get(), nullptr, keyBytes, ivBytes, nullptr) != 1) {
    return setupError(kTAGCipherKeySizeError, "key refused by " + name);
  }

  // One spare block plus one byte keeps the buffer big enough for both calls and non-empty for an
  // empty plaintext. With AES-CBC, 32 bytes of text get 49 bytes of room, cut to 32 at the end.
  platform::Data out(plaintext.size() + static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher.get())) + 1);
  int written = 0;
  int finalWritten = 0;
  // For 10 bytes under AES-CBC the update writes nothing and the final call fails on the partial
  // block. CFB, OFB, CTR and RC4 work bytewise and take any length.
  if (EVP_EncryptUpdate(context.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out.data() + written, &finalWritten) != 1) {
    return platform::Error{kTAGCipherErrorDomain, kTAGCipherAlignmentError, "the plaintext is not a whole number of blocks", ""};
  }
  out.resize(static_cast<std::size_t>(written + finalWritten));
  return out;
}

}  // namespace zizerovuvu
