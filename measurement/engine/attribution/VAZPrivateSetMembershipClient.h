#pragma once
// What the engine asks of a private-set-membership client, the outside
// library that turns an e-mail address or a phone number into a query URL
// of the conversion service and reads the service's answer. The library is
// not part of this program: a deployment that has one adapts it to these
// interfaces and hands its class to the measurement centre; without one,
// on-device conversion measurement fails with a message at every attempt.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace measurement {

inline constexpr const char* VAZPrivateSetMembershipClientClassName = "VAZPrivateSetMembershipClient";
// `inputType` of a client made for a phone number.
inline constexpr std::int64_t VAZPSMInputTypePhoneNumber = 2;

class VAZPrivateSetMembershipClient {
 public:
  virtual ~VAZPrivateSetMembershipClient() = default;
  // The query URL for this attempt's retry, or nullopt when none can be made.
  virtual std::optional<std::string> PSMRequestURLWithRetryCount(std::int32_t retryCount) = 0;
  // VAZPSMInputTypePhoneNumber for a phone-number client; anything else is
  // an e-mail client.
  virtual std::int64_t inputType() const = 0;
  // The key a debug run appends to the query; nullopt when the client has none.
  virtual std::optional<std::string> debugKey() const { return std::nullopt; }
  // The matched value from the service's answer; nullopt or "" when the
  // user was not found.
  virtual std::optional<std::string> parsedPSMValueFromResponse(const platform::Data& response) = 0;
};

// The client class: the initialisers it offers. An empty one is an
// initialiser the class does not have; a class with neither phone
// initialiser cannot serve phone numbers. An initialiser may answer null.
struct VAZPrivateSetMembershipClientClass {
  using Client = std::shared_ptr<VAZPrivateSetMembershipClient>;
  std::function<Client(const std::string& emailAddress, const std::string& appID, std::int32_t prefixBitLength)>
      initWithEmailAddressAppIDPrefixBitLength;
  std::function<Client(const std::string& emailAddress, const std::string& appID)> initWithEmailAddressAppID;
  std::function<Client(const std::string& phoneNumber, const std::string& appID, std::int32_t prefixBitLength)>
      initWithPhoneNumberAppIDPrefixBitLength;
  std::function<Client(const std::string& phoneNumber, const std::string& appID)> initWithPhoneNumberAppID;

  bool supportsPhoneNumbers() const {
    return static_cast<bool>(initWithPhoneNumberAppIDPrefixBitLength) || static_cast<bool>(initWithPhoneNumberAppID);
  }
};

}  // namespace measurement
