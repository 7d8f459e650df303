#pragma once
// The secrets of the local auth service: salted PBKDF2 password hashes and
// ID tokens as signed JSON Web Tokens (HMAC-SHA256 with the service's key).

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace services::auth {

struct PasswordHash {
  platform::Data salt;
  platform::Data hash;
  int iterations = 0;
};

// A fresh 16-byte salt and the 32-byte PBKDF2-HMAC-SHA256 of the password;
// nothing when the random source fails.
std::optional<PasswordHash> hashPassword(std::string_view password, int iterations);
// Compares in constant time.
bool verifyPassword(std::string_view password, const PasswordHash& stored);

std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);

// "<header>.<claims>.<signature>", each part base64url without padding;
// the header names HS256 unless another one is given.
std::string signToken(const platform::Dictionary& claims, const platform::Data& key);
std::string signToken(const platform::Dictionary& claims, const platform::Data& key, const platform::Dictionary& header);
// The claims of a three-part token whose middle part is a JSON object; the
// signature is not looked at.
std::optional<platform::Dictionary> tokenClaims(std::string_view token);
// True only for a three-part token whose header names "HS256" and whose
// signature is the HMAC-SHA256 of its first two parts with the key.
bool hasValidSignature(std::string_view token, const platform::Data& key);
// The claims of a token that hasValidSignature accepts; nothing otherwise.
std::optional<platform::Dictionary> verifiedClaims(std::string_view token, const platform::Data& key);

// SHA-256 of the text as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view text);

}  // namespace services::auth
