#pragma once
// One in-app purchase as the store's receipt records it.

#include <cstdint>
#include <optional>
#include <string>

namespace measurement {

struct VAZInAppPurchaseItem {
  std::optional<std::string> productID;
  std::optional<std::string> transactionID;
  std::optional<std::string> originalTransactionID;
  std::optional<std::string> subscriptionExpirationDateIA5String;
  bool freeTrial = false;
  bool introductoryOffer = false;
  // 0 non-consumable, 1 consumable, 2 non-renewing subscription,
  // 3 auto-renewable subscription.
  std::optional<std::int64_t> purchaseType;
  std::optional<std::uint64_t> webOrderLineItemID;  // only when non-zero
  std::optional<std::string> purchaseDateIA5String;
  std::optional<std::string> originalPurchaseDateIA5String;
  std::optional<std::string> cancellationDateIA5String;

  bool isFreeTrial() const { return freeTrial; }
  bool isIntroductoryOffer() const { return introductoryOffer; }
  // The purchase date in seconds since 1970 (text such as
  // "2024-05-01T10:00:00Z" or with an offset, "+02:00"); nullopt when absent
  // or malformed.
  std::optional<double> purchaseDate() const;

  friend bool operator==(const VAZInAppPurchaseItem&, const VAZInAppPurchaseItem&) = default;
};

// Receipt date text in seconds since 1970; nullopt for anything else.
std::optional<double> VAZReceiptDateFromString(const std::optional<std::string>& text);

}  // namespace measurement
