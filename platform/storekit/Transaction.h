#pragma once
// The store's newer record of a purchase: numeric identifiers and the proof
// that it was made for this device (a SHA-384 digest over a one-time nonce
// and the device's verification identifier).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform::storekit {

struct Transaction {
  std::string productID;
  std::int64_t purchasedQuantity = 1;
  std::uint64_t id = 0;
  std::uint64_t originalID = 0;  // the same as id for a first purchase
  double purchaseDate = 0;       // seconds since 1970
  Data deviceVerification;       // 48 bytes; empty when the device identifier is unknown
  std::string deviceVerificationNonce;  // UUID text

  // SHA-384 over the lower-cased nonce followed by the lower-cased device
  // verification identifier, as UTF-8.
  static Data deviceVerificationFor(std::string_view nonce, std::string_view deviceVerificationID);
};

}  // namespace platform::storekit
