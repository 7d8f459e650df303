/*
 * Supplies the set-up shared by the store tests. The fixture owns the executor and hands it and
 * its clock to each store it launches, so time runs on across launches while purchases carry over
 * only through the folder. The observer keeps what the queue delivers and gives out copies, so a
 * test can read them after later deliveries.
 */
#pragma once
// A store for tests: its own catalogue, a temporary data folder, a manual
// callback queue on a fake clock, and an observer that records deliveries.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/ManualExecutor.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/Store.h"
#include "platform/testing/TempSandbox.h"

namespace platform::storekit::test {

// One product of each of four types, so tests can compare how repurchases and renewals treat them.
inline ProductCatalogue shopCatalogue() {
  Product coins{"coins.100", "0.99", "EUR", "100 coins", ProductType::Consumable, std::nullopt};
  Product unlock{"unlock.all", "4.99", "EUR", "Everything", ProductType::NonConsumable, std::nullopt};
  Product monthly{"pro.monthly", "2.49", "USD", "Pro, monthly", ProductType::AutoRenewableSubscription,
                  ProductDiscount{"0", ProductDiscountPaymentMode::FreeTrial}};
  Product season{"season.pass", "9.99", "USD", "Season pass", ProductType::NonRenewingSubscription, std::nullopt};
  return ProductCatalogue({coins, unlock, monthly, season});
}

struct StoreFixture {
  // The member initializers have run before the body, so the queue that launch() hands over
  // already exists.
  explicit StoreFixture(const platform::testing::TempSandbox& folder) : folder(folder) { launch(); }

  // A new store over the same data folder, as at the next launch.
  void launch() {
    Store::Dependencies deps;
    deps.catalogue = shopCatalogue();
    deps.sandbox = folder.sandbox();
    deps.callbackQueue = queue;
    deps.clock = queue->clock();
    // The new store is built before the assignment lets go of the old one, so for a moment both
    // exist over the same folder.
    store = Store::create(std::move(deps));
  }

  // Only a reference: the folder must be declared before the fixture and outlive it.
  const platform::testing::TempSandbox& folder;
  std::shared_ptr<dispatch::ManualExecutor> queue = std::make_shared<dispatch::ManualExecutor>();
  std::shared_ptr<Store> store;
};

class RecordingObserver : public PaymentTransactionObserver {
 public:
  void paymentQueueUpdatedTransactions(PaymentQueue& queue, const PaymentTransactions& transactions) override {
    std::lock_guard lock(mutex_);
    for (const auto& t : transactions) updated_.push_back(t);
    // Called with mutex_ held, so the callback must not ask this same observer for updated(),
    // removed() or states(): the mutex is not recursive.
    if (onUpdate) onUpdate(queue, transactions);
  }
  void paymentQueueRemovedTransactions(PaymentQueue&, const PaymentTransactions& transactions) override {
    std::lock_guard lock(mutex_);
    for (const auto& t : transactions) removed_.push_back(t);
  }
  PaymentTransactions updated() const {
    std::lock_guard lock(mutex_);
    return updated_;
  }
  PaymentTransactions removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
  }
  std::vector<PaymentTransactionState> states() const {
    std::vector<PaymentTransactionState> out;
    // updated() does the locking and answers a copy; holding mutex_ here as well would deadlock.
    for (const auto& t : updated()) out.push_back(t->transactionState);
    return out;
  }

  std::function<void(PaymentQueue&, const PaymentTransactions&)> onUpdate;

 private:
  mutable std::mutex mutex_;
  PaymentTransactions updated_;
  PaymentTransactions removed_;
};

}  // namespace platform::storekit::test
