/*
 * Hashes passwords with a salt and signs and checks compact three-part tokens. For a token, the
 * claims are written as JSON, base64url-encoded behind a header and signed with HMAC-SHA256;
 * checking takes the same path backwards and compares signatures before releasing the claims. The
 * key passed to verifiedClaims must be the one given to signToken. Nothing is kept between calls.
 */
#include "platform/services/auth/AuthCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"
#include "platform/security/Digest.h"

namespace services::auth {

namespace {

// Derives 32 bytes, the size verifyPassword insists on; changing it would make hashes already
// stored fail to verify.
platform::Data pbkdf2(std::string_view password, const platform::Data& salt, int iterations) {
  platform::Data out(32);
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                    iterations, EVP_sha256(), static_cast<int>(out.size()), out.data());
  return out;
}

platform::Data hmac(std::string_view message, const platform::Data& key) {
  platform::Data out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &length);
  // The buffer is made for the largest digest and cut to the length actually written, 32 bytes for
  // SHA-256.
  out.resize(length);
  return out;
}

// The view borrows the bytes, so it must not outlive data.
std::string_view asText(const platform::Data& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

// Salt and iteration count are returned with the hash because verifyPassword needs both to derive
// it again. Equal passwords get different hashes through their random salts.
std::optional<PasswordHash> hashPassword(std::string_view password, int iterations) {
  PasswordHash result;
  result.salt.resize(16);
  if (!platform::security::randomBytes(result.salt.data(), result.salt.size())) return std::nullopt;
  result.iterations = iterations;
  result.hash = pbkdf2(password, result.salt, iterations);
  return result;
}

bool verifyPassword(std::string_view password, const PasswordHash& stored) {
  // The size test also guards the comparison below, which reads 32 bytes from both buffers.
  if (stored.iterations < 1 || stored.hash.size() != 32) return false;
  auto hash = pbkdf2(password, stored.salt, stored.iterations);
  // This comparison takes the same time wherever the bytes differ, so timing does not show how
  // much matched.
  return CRYPTO_memcmp(hash.data(), stored.hash.data(), hash.size()) == 0;
}

// Uses the alphabet that needs no escaping in URLs and drops the padding. The bytes FB FF give
// "+/8=" in ordinary base64 and "-_8" here.
std::string base64UrlEncode(std::string_view bytes) {
  auto text = platform::base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (auto& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// Reverses base64UrlEncode: "-_8" becomes "+/8", is padded to "+/8=" and decodes to FB FF.
// Characters of the ordinary alphabet and explicit padding are refused, not accepted as a second
// spelling.
std::optional<std::string> base64UrlDecode(std::string_view text) {
  std::string standard(text);
  for (auto& c : standard) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return std::nullopt;
  }
  while (standard.size() % 4) standard.push_back('=');
  auto bytes = platform::base64Decode(standard);
  if (!bytes) return std::nullopt;
  return std::string(asText(*bytes));
}

std::string signToken(const platform::Dictionary& claims, const platform::Data& key) {
  return signToken(claims, key, platform::Dictionary{{"alg", "HS256"}, {"typ", "JWT"}});
}

std::string signToken(const platform::Dictionary& claims, const platform::Data& key, const platform::Dictionary& headerFields) {
  auto header = platform::json::write(platform::Value(headerFields));
  auto payload = platform::json::write(platform::Value(claims));
  // The signature covers the encoded text including the dot, so header and claims cannot be
  // changed separately.
  std::string signingInput = base64UrlEncode(header.valueOr("{}")) + "." + base64UrlEncode(payload.valueOr("{}"));
  return signingInput + "." + base64UrlEncode(asText(hmac(signingInput, key)));
}

namespace {

struct TokenParts {
  platform::Dictionary header;
  platform::Dictionary claims;
};

// Splits and decodes a token without looking at its signature. Exactly two dots are required: in
// "aa.bb.cc" they stand at 2 and 5, so the payload is the 2 characters from position 3. Both
// decoded parts must be JSON objects.
std::optional<TokenParts> tokenParts(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  auto header = base64UrlDecode(token.substr(0, first));
  auto payload = base64UrlDecode(token.substr(first + 1, second - first - 1));
  if (!header || !payload) return std::nullopt;
  auto headerValue = platform::json::parse(*header);
  auto claims = platform::json::parse(*payload);
  if (!headerValue.ok() || !headerValue->isDictionary() || !claims.ok() || !claims->isDictionary()) return std::nullopt;
  return TokenParts{*headerValue->asDictionary(), *claims->asDictionary()};
}

}  // namespace

// Reads the claims without checking the signature, so they are only what the token says; use
// verifiedClaims when the answer must depend on the key.
std::optional<platform::Dictionary> tokenClaims(std::string_view token) {
  auto parts = tokenParts(token);
  if (!parts) return std::nullopt;
  return std::move(parts->claims);
}

// Gives the claims only when the signature matches the key. Dates and other claims are not
// examined, so expiry is left to the caller. An empty key is refused outright.
std::optional<platform::Dictionary> verifiedClaims(std::string_view token, const platform::Data& key) {
  auto parts = tokenParts(token);
  if (!parts || key.empty()) return std::nullopt;
  // The header is the signer's word on how it signed: only our one
  // algorithm counts, so "none" or another one never skips the check.
  auto alg = parts->header.find("alg");
  if (alg == parts->header.end() || alg->second != platform::Value("HS256")) return std::nullopt;
  auto last = token.rfind('.');
  auto signature = base64UrlDecode(token.substr(last + 1));
  if (!signature) return std::nullopt;
  // The HMAC is taken over the text as received; writing the parsed JSON again could give
  // different bytes and fail a good token.
  auto expected = hmac(token.substr(0, last), key);
  // Lengths are compared first, because the byte comparison reads expected.size() bytes from both
  // sides.
  if (signature->size() != expected.size() || CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
    return std::nullopt;
  return std::move(parts->claims);
}

bool hasValidSignature(std::string_view token, const platform::Data& key) {
  return verifiedClaims(token, key).has_value();
}

std::string sha256Hex(std::string_view text) {
  return platform::hexString(platform::security::digest(platform::security::DigestAlgorithm::SHA256, text));
}

}  // namespace services::auth
