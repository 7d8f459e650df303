#pragma once
// A payment the application asks for, and the transaction the payment queue
// reports for it. Transactions are snapshots: every change of state is
// delivered as a new object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace platform::storekit {

struct Payment {
  std::string productIdentifier;
  std::int64_t quantity = 1;
  std::optional<std::string> applicationUsername;
};

enum class PaymentTransactionState : std::int64_t {
  Purchasing = 0,
  Purchased = 1,
  Failed = 2,
  Restored = 3,
  Deferred = 4,
};

struct PaymentTransaction {
  // The queue's own handle of the transaction, the same in every snapshot of
  // it; finishTransaction finds the transaction by it.
  std::uint64_t queueIdentifier = 0;
  Payment payment;
  PaymentTransactionState transactionState = PaymentTransactionState::Purchasing;
  // Decimal text of the store's 64-bit number; set once purchased.
  std::optional<std::string> transactionIdentifier;
  std::optional<double> transactionDate;  // seconds since 1970; set once purchased
  // The first purchase of the product, for a repurchase or renewal; null for
  // a first purchase.
  std::shared_ptr<const PaymentTransaction> originalTransaction;
  std::optional<Error> error;  // why it failed
};

using PaymentTransactions = std::vector<std::shared_ptr<const PaymentTransaction>>;

}  // namespace platform::storekit
