#pragma once
// Purchases made through a store of the test's own: a receipt written to
// match them (ids, dates, kinds) for the device of the store's data folder,
// and a payment observer that hands back what was bought.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/tests/support/ReceiptWriter.h"
#include "platform/foundation/DateFormat.h"
#include "platform/security/VendorIdentifier.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/tests/support/StoreTestSupport.h"

namespace measurement::test {

// "2024-05-01T10:00:00Z" for whole seconds since 1970.
inline std::string receiptDate(double seconds) {
  const auto whole = static_cast<std::int64_t>(seconds);
  std::int64_t days = whole / 86400;
  std::int64_t rest = whole % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  platform::calendar::civilFromDays(days, year, month, day);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year), month, day,
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return text;
}

// The receipt item the store's receipt would hold for a purchased
// transaction of a product of the given receipt type (0 non-consumable,
// 1 consumable, 2 non-renewing, 3 auto-renewable).
inline ReceiptItem receiptItemFor(const platform::storekit::PaymentTransaction& transaction, std::int64_t type,
                                  bool freeTrial = false, bool introductoryOffer = false) {
  ReceiptItem item;
  item.productID = transaction.payment.productIdentifier;
  item.transactionID = transaction.transactionIdentifier;
  item.originalTransactionID = transaction.originalTransaction ? transaction.originalTransaction->transactionIdentifier
                                                               : transaction.transactionIdentifier;
  item.purchaseDate = receiptDate(transaction.transactionDate.value_or(0));
  item.purchaseType = type;
  if (freeTrial) item.freeTrial = 1;
  if (introductoryOffer) item.introductoryOffer = 1;
  if (type == 3) item.webOrderLineItemID = std::stoull(transaction.transactionIdentifier.value_or("0")) % 100000 + 1;
  return item;
}

// Buys on the store's payment queue and answers the purchased (or failed)
// transaction, running the store's callback queue with `pump`.
inline std::shared_ptr<const platform::storekit::PaymentTransaction> buy(platform::storekit::Store& store,
                                                                        const std::string& product,
                                                                        std::int64_t quantity,
                                                                        const std::function<void()>& pump) {
  auto observer = std::make_shared<platform::storekit::test::RecordingObserver>();
  store.paymentQueue()->addTransactionObserver(observer);
  store.paymentQueue()->addPayment(platform::storekit::Payment{product, quantity, std::nullopt});
  pump();
  store.paymentQueue()->removeTransactionObserver(observer);
  auto updates = observer->updated();
  return updates.empty() ? nullptr : updates.back();
}

}  // namespace measurement::test
