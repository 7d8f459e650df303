/*
 * Reads receipt date text as seconds since 1970 with the platform's ISO 8601 parser; absent text
 * gives nullopt without a parse.
 */
#include "measurement/engine/purchase/VAZInAppPurchaseItem.h"

#include "platform/foundation/DateFormat.h"

namespace measurement {

std::optional<double> VAZReceiptDateFromString(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return platform::parseIso8601DateTime(*text);
}

std::optional<double> VAZInAppPurchaseItem::purchaseDate() const { return VAZReceiptDateFromString(purchaseDateIA5String); }

}  // namespace measurement
