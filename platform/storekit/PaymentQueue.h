#pragma once
// The store's payment queue. Payments added to it become transactions that
// go from purchasing to purchased (or failed) and are reported to every
// observer on the store's callback queue. A purchased transaction is kept in
// the data folder (Library/StoreKit/PaymentQueue.json) until the
// application finishes it: a purchase not finished when the application
// ends is delivered again at the next launch, to each observer as it is
// added. A file that cannot be read is moved aside (".damaged") with a log
// line and never written over.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Executor.h"
#include "platform/foundation/Sandbox.h"
#include "platform/storekit/PaymentTransaction.h"
#include "platform/storekit/Product.h"
#include "platform/storekit/Transaction.h"

namespace platform::storekit {

class PaymentQueue;
class Store;

class PaymentTransactionObserver {
 public:
  virtual ~PaymentTransactionObserver() = default;
  virtual void paymentQueueUpdatedTransactions(PaymentQueue& queue, const PaymentTransactions& transactions) = 0;
  virtual void paymentQueueRemovedTransactions(PaymentQueue&, const PaymentTransactions&) {}
};

class PaymentQueue : public std::enable_shared_from_this<PaymentQueue> {
 public:
  // The payment queue of the process's store.
  static std::shared_ptr<PaymentQueue> defaultQueue();
  static bool canMakePayments();

  // Made by Store::paymentQueue(); loads what the data folder keeps. The
  // queue works as long as its store exists.
  static std::shared_ptr<PaymentQueue> create(std::shared_ptr<Store> store);

  // Observers are held weakly. A newly added observer first receives the
  // purchases left unfinished by an earlier launch.
  void addTransactionObserver(std::weak_ptr<PaymentTransactionObserver> observer);
  void removeTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer);

  // The transaction appears as purchasing at once and is then purchased, or
  // failed when the store cannot sell it (payments not allowed, unknown
  // product, quantity below 1, a scripted failure).
  void addPayment(const Payment& payment);
  // A renewal of an auto-renewable subscription bought before, as the store
  // makes one when a period ends; false (nothing happens) for any other
  // product or one never bought.
  bool renewSubscription(const std::string& productIdentifier);
  // Removes a transaction that is no longer purchasing; its kept copy is
  // deleted. Finishing a purchasing or unknown transaction logs and does
  // nothing.
  void finishTransaction(const PaymentTransaction& transaction);
  // The transactions not finished yet.
  PaymentTransactions transactions() const;

  // The newer record of a purchased transaction; nullopt for others.
  std::optional<Transaction> transactionRecord(const PaymentTransaction& transaction) const;
  // Records of every purchase made in this data folder, oldest first.
  std::vector<Transaction> transactionRecords() const;

  std::filesystem::path storageFile() const;

 private:
  struct Purchase;
  explicit PaymentQueue(std::shared_ptr<Store> store);
  void load();
  bool save();  // under mutex_
  void complete(std::uint64_t queueIdentifier);
  std::shared_ptr<const PaymentTransaction> snapshot(const Purchase& purchase) const;  // under mutex_
  std::optional<Transaction> record(const Purchase& purchase) const;
  const Purchase* firstPurchaseOf(const std::string& productIdentifier) const;  // under mutex_
  std::shared_ptr<const PaymentTransaction> purchase(const Product& product, std::int64_t quantity,
                                                     std::uint64_t queueIdentifier,
                                                     std::optional<std::string> applicationUsername);  // under mutex_
  void notify(const PaymentTransactions& transactions, bool removed,
              std::weak_ptr<PaymentTransactionObserver> only = {});

  // The store owns its queue; the queue only looks its store up, and does
  // nothing more once the store is gone.
  const std::weak_ptr<Store> store_;
  const Sandbox sandbox_;
  const std::shared_ptr<dispatch::Executor> callbackQueue_;
  const std::shared_ptr<dispatch::Clock> clock_;
  mutable std::mutex mutex_;
  std::vector<Purchase> purchases_;  // every purchase, oldest first
  std::vector<std::shared_ptr<const PaymentTransaction>> pending_;  // not finished, in order
  std::vector<std::weak_ptr<PaymentTransactionObserver>> observers_;
  // Pending purchases kept from an earlier launch, delivered to every
  // observer as it is added.
  std::vector<std::uint64_t> redelivered_;
  std::uint64_t nextTransactionIdentifier_ = 1000000000000001ULL;
  std::uint64_t nextQueueIdentifier_ = 1;
  // False when a damaged kept file could not be moved aside: it is then
  // never written over.
  bool writable_ = true;
};

}  // namespace platform::storekit
