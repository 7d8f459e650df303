#pragma once
// Turns store purchases into automatic measurement events ("_iap",
// "_iapx", "_assr", "_assc"). Purchases arrive through two doors: the
// payment queue's purchased transactions (after the engine dropped those
// already reported), and the newer transaction records the application
// hands over itself. For each, the product is taken from the product cache
// (asked of the store when missing), the receipt's in-app items are read,
// and the event is logged through the analytics entry with origin "auto".
// Reports run on the global queue, never on the measurement worker.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/purchase/VAZInAppPurchaseItem.h"
#include "measurement/engine/purchase/VAZInAppPurchaseProductCache.h"
#include "measurement/engine/purchase/VAZReceiptParser.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Value.h"
#include "platform/storekit/PaymentTransaction.h"
#include "platform/storekit/Store.h"

namespace measurement {

using VAZPurchaseEventLogger =
    std::function<void(const std::string& origin, const std::string& name, const platform::Dictionary& parameters)>;
// The transactions of a batch for which no event was logged.
using VAZUnreportedTransactionsHandler = std::function<void(platform::storekit::PaymentTransactions)>;

class VAZInAppPurchaseTransactionReporter
    : public std::enable_shared_from_this<VAZInAppPurchaseTransactionReporter> {
 public:
  struct Dependencies {
    std::shared_ptr<platform::storekit::Store> store;           // the analytics entry's store when null
    std::shared_ptr<platform::dispatch::Executor> globalQueue;  // the global background queue when null
    // Where the receipt is read and checked; the main bundle and the
    // current sandbox (with the once-per-process receipt check) when absent.
    std::optional<VAZReceiptEnvironment> receipt;
    // The analytics entry's internal event logging when empty.
    VAZPurchaseEventLogger logEvent;
  };

  static std::shared_ptr<VAZInAppPurchaseTransactionReporter> create(Dependencies dependencies = {});
  // The process's reporter, made on first use; setSharedInstance replaces it
  // (null: made again on next use).
  static std::shared_ptr<VAZInAppPurchaseTransactionReporter> sharedInstance();
  static void setSharedInstance(std::shared_ptr<VAZInAppPurchaseTransactionReporter> reporter);

  // The payment-queue door: reports the purchased transactions of the batch
  // (asking the store for products not cached yet). `unreported`, when
  // given, receives on the global queue the transactions for which no event
  // was logged (a failed product request, an unknown product, no price...).
  void paymentQueueUpdatedFilteredTransactions(const platform::storekit::PaymentTransactions& transactions,
                                               VAZUnreportedTransactionsHandler unreported = {});
  // Reads the receipt once and reports each transaction with its cached
  // product; answers those for which no event was logged.
  platform::storekit::PaymentTransactions reportTransactionsFromArray(
      const platform::storekit::PaymentTransactions& transactions);

  // The transaction-record door. The record must have been made for this
  // device: SHA-384 of the lower-cased nonce and verification UUID equals
  // the verification data (else logged, 21029, and dropped).
  void reportTransactionWithProductID(const std::string& productID, std::int64_t paymentQuantity,
                                      const std::optional<std::string>& transactionIdentifier,
                                      const std::optional<std::string>& originalTransactionIdentifier,
                                      std::optional<double> transactionDate,
                                      const platform::Data& deviceVerification,
                                      const std::optional<std::string>& deviceVerificationUUID,
                                      const std::optional<std::string>& deviceVerificationNonce);

  // Builds the parameters and logs the event; true when an event was logged.
  bool reportTransactionWithProduct(const platform::storekit::Product* product, std::int64_t paymentQuantity,
                                    const std::optional<std::string>& transactionIdentifier,
                                    const std::optional<std::string>& originalTransactionIdentifier,
                                    std::optional<double> transactionDate,
                                    const std::optional<std::vector<VAZInAppPurchaseItem>>& items);

  // The receipt's in-app items, read afresh; nullopt without a readable
  // receipt. Each report gets its own copy, so that the two doors never
  // share them.
  std::optional<std::vector<VAZInAppPurchaseItem>> parsePurchasedItemsFromReceipt() const;

  // The de-duplication key of a purchased transaction: the lower-case hex
  // MD5 of its identifier; nullopt (logged) for a transaction that is
  // missing, not purchased, or without a usable identifier.
  static std::optional<std::string> transactionFingerprint(const platform::storekit::PaymentTransaction* transaction);

  VAZInAppPurchaseProductCache& productCache() { return *productCache_; }
  const Dependencies& dependencies() const { return dependencies_; }

 private:
  explicit VAZInAppPurchaseTransactionReporter(Dependencies dependencies);
  bool receiptIsValid() const;
  bool receiptIsSandbox() const;
  void logEvent(const std::string& name, const platform::Dictionary& parameters) const;

  Dependencies dependencies_;
  std::shared_ptr<VAZInAppPurchaseProductCache> productCache_;
};

}  // namespace measurement
