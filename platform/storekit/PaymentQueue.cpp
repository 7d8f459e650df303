/*
 * Plays the store's payment queue on local data. addPayment announces a purchasing transaction and
 * queues complete, which swaps it for a purchased or failed one; finishTransaction then takes it
 * out. purchases_ is the lasting record, saved as JSON, while pending_ lists the open transactions
 * of this run, and a queueIdentifier ties the two together. Both are guarded by mutex_, which must
 * be released before notify, because notify locks it too. Unfinished purchases found by load
 * become pending again and are delivered to observers as they are added.
 */
#include "platform/storekit/PaymentQueue.h"

#include <algorithm>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/security/VendorIdentifier.h"
#include "platform/storekit/Store.h"

namespace platform::storekit {

namespace fs = std::filesystem;

// One purchase as the data folder keeps it.
struct PaymentQueue::Purchase {
  std::uint64_t id = 0;
  // Equal to id unless this purchase follows an earlier one of the same lasting product or
  // subscription; then it is the id of the first.
  std::uint64_t originalID = 0;
  std::string productIdentifier;
  std::int64_t quantity = 1;
  double date = 0;
  // Saved with the purchase, so that record derives the device verification from the same nonce in
  // every run. Empty if no random value could be made.
  std::string nonce;
  bool finished = false;
  std::optional<std::string> applicationUsername;
  // Not written to the file, since load hands out new ones; set back to 0 when the purchase is
  // finished.
  std::uint64_t queueIdentifier = 0;  // of this run, while not finished
};

namespace {

constexpr std::uint64_t kFirstTransactionIdentifier = 1000000000000001ULL;

Error storeError(StoreErrorCode code, std::string description) {
  return Error{kStoreErrorDomain, code, std::move(description), {}};
}

// Only these states stand for an entry in purchases_; a failed transaction has nothing there to
// finish or look up.
bool isCompleted(PaymentTransactionState state) {
  return state == PaymentTransactionState::Purchased || state == PaymentTransactionState::Restored;
}

}  // namespace

std::shared_ptr<PaymentQueue> PaymentQueue::defaultQueue() { return Store::current()->paymentQueue(); }

bool PaymentQueue::canMakePayments() { return Store::current()->canMakePayments(); }

// The store is held weakly and locked at each use, so the queue does not keep it alive. The
// sandbox, callback queue and clock are taken now and stay usable after the store is gone.
PaymentQueue::PaymentQueue(std::shared_ptr<Store> store)
    : store_(store), sandbox_(store->sandbox()), callbackQueue_(store->callbackQueue()), clock_(store->clock()) {}

// The queue has to be owned by a shared_ptr, because addPayment and notify rely on weak_from_this,
// which would be empty otherwise.
std::shared_ptr<PaymentQueue> PaymentQueue::create(std::shared_ptr<Store> store) {
  std::shared_ptr<PaymentQueue> queue(new PaymentQueue(std::move(store)));
  queue->load();
  return queue;
}

fs::path PaymentQueue::storageFile() const { return sandbox_.library() / "StoreKit" / "PaymentQueue.json"; }

// Reads everything into locals and publishes it only when the whole file is sound, so a single bad
// entry rejects the file and no half-read list is ever used. A missing file is the normal first
// start and is not a problem.
void PaymentQueue::load() {
  const fs::path file = storageFile();
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  std::vector<Purchase> purchases;
  std::uint64_t next = kFirstTransactionIdentifier;
  std::string problem;
  auto text = readFile(file);
  if (!text) {
    problem = text.error().description;
  } else if (auto document = json::parse(*text); !document) {
    problem = document.error().description;
  } else {
    const Value* stored = document->find("purchases");
    const Value* storedNext = document->find("nextTransactionIdentifier");
    if (!stored || !stored->isArray() || !storedNext || !storedNext->asUInt64()) {
      problem = "not a payment queue";
    } else {
      next = *storedNext->asUInt64();
      for (const Value& entry : *stored->asArray()) {
        const Value* id = entry.find("id");
        const Value* original = entry.find("originalId");
        const Value* product = entry.find("product");
        const Value* quantity = entry.find("quantity");
        const Value* date = entry.find("date");
        const Value* nonce = entry.find("nonce");
        const Value* finished = entry.find("finished");
        const Value* username = entry.find("username");
        // The username is the only optional key, but it must be a string when present. A value of
        // the wrong type counts as missing.
        if (!id || !id->asUInt64() || !original || !original->asUInt64() || !product || !product->isString() ||
            !quantity || !quantity->asInt64() || !date || !date->isNumber() || !nonce || !nonce->isString() ||
            !finished || finished->type() != Value::Type::Bool || (username && !username->isString())) {
          problem = "a purchase is incomplete";
          break;
        }
        Purchase purchase;
        purchase.id = *id->asUInt64();
        purchase.originalID = *original->asUInt64();
        purchase.productIdentifier = *product->asString();
        purchase.quantity = *quantity->asInt64();
        purchase.date = date->doubleValue();
        purchase.nonce = *nonce->asString();
        purchase.finished = finished->boolValue();
        if (username) purchase.applicationUsername = *username->asString();
        // Keeps the counter above every id in the file: with a stored counter of 5 and a purchase
        // 7, the next id is 8, so no id is given out twice.
        next = std::max(next, purchase.id + 1);
        purchases.push_back(std::move(purchase));
      }
    }
  }
  if (!problem.empty()) {
    // The file is renamed because the next save would otherwise replace it and lose what might
    // still be recovered.
    const fs::path aside = file.string() + ".damaged";
    fs::rename(file, aside, ec);
    if (ec) {
      // With the damaged file still in place, save must refuse to write, or it would overwrite the
      // data.
      writable_ = false;
      logf("StoreKit: the kept purchases in %s cannot be read (%s) nor moved aside (%s); they are left as they are",
           file.c_str(), problem.c_str(), ec.message().c_str());
    } else {
      logf("StoreKit: the kept purchases in %s cannot be read (%s); moved aside to %s", file.c_str(),
           problem.c_str(), aside.c_str());
    }
    return;
  }
  std::lock_guard lock(mutex_);
  purchases_ = std::move(purchases);
  nextTransactionIdentifier_ = next;
  // Runs after purchases_ is filled, because snapshot looks up originals there. The loop goes by
  // reference so that the new queueIdentifier stays in the record, where finishTransaction later
  // looks for it.
  for (Purchase& purchase : purchases_) {
    if (purchase.finished) continue;
    purchase.queueIdentifier = nextQueueIdentifier_++;
    auto kept = snapshot(purchase);
    pending_.push_back(kept);
    // Marks the transaction as left over from an earlier run; addTransactionObserver replays only
    // those.
    redelivered_.push_back(purchase.queueIdentifier);
  }
}

// Rewrites the whole file from purchases_, so the caller must hold mutex_. Returns false when
// writing is barred after a failed move in load, or when the text cannot be made or written.
bool PaymentQueue::save() {
  if (!writable_) return false;
  Array purchases;
  for (const Purchase& purchase : purchases_) {
    Dictionary entry{{"id", Value(purchase.id)},
                     {"originalId", Value(purchase.originalID)},
                     {"product", Value(purchase.productIdentifier)},
                     {"quantity", Value(purchase.quantity)},
                     {"date", Value(purchase.date)},
                     {"nonce", Value(purchase.nonce)},
                     {"finished", Value(purchase.finished)}};
    if (purchase.applicationUsername) entry["username"] = Value(*purchase.applicationUsername);
    purchases.push_back(Value(std::move(entry)));
  }
  Dictionary document{{"nextTransactionIdentifier", Value(nextTransactionIdentifier_)},
                      {"purchases", Value(std::move(purchases))}};
  auto text = json::write(Value(std::move(document)), {.pretty = true});
  const fs::path file = storageFile();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // If the JSON could not be made, nothing is written and its error takes the same path as a
  // failed write.
  Result<void> written = text ? writeFileAtomically(file, *text) : Result<void>(text.error());
  if (!written) {
    logf("StoreKit: cannot keep the purchases in %s: %s", file.c_str(), written.error().description.c_str());
    return false;
  }
  return true;
}

// Builds a separate object that later changes to the record do not touch, so observers may keep
// it. Reads purchases_, so mutex_ must be held. For a purchase 12 whose originalID is 10, the
// result carries a snapshot of purchase 10 as its original transaction.
std::shared_ptr<const PaymentTransaction> PaymentQueue::snapshot(const Purchase& purchase) const {
  auto transaction = std::make_shared<PaymentTransaction>();
  transaction->queueIdentifier = purchase.queueIdentifier;
  transaction->payment = Payment{purchase.productIdentifier, purchase.quantity, purchase.applicationUsername};
  transaction->transactionState = PaymentTransactionState::Purchased;
  transaction->transactionIdentifier = std::to_string(purchase.id);
  transaction->transactionDate = purchase.date;
  if (purchase.originalID != purchase.id) {
    auto original = std::find_if(purchases_.begin(), purchases_.end(),
                                 [&](const Purchase& p) { return p.id == purchase.originalID; });
    if (original != purchases_.end()) {
      // Works on a copy so the stored record stays as it is. Making it its own original ends the
      // recursion after one level, and the 0 shows that it is no entry of the queue.
      Purchase first = *original;
      first.queueIdentifier = 0;
      first.originalID = first.id;  // the original has no original of its own
      transaction->originalTransaction = snapshot(first);
    }
  }
  return transaction;
}

// New purchases are appended, so the first match is the earliest. The pointer leads into
// purchases_ and holds only under mutex_ and until the vector next changes.
const PaymentQueue::Purchase* PaymentQueue::firstPurchaseOf(const std::string& productIdentifier) const {
  for (const Purchase& purchase : purchases_) {
    if (purchase.productIdentifier == productIdentifier) return &purchase;
  }
  return nullptr;
}

// Makes, records and saves a purchase; the caller holds mutex_ and puts the result into pending_.
// If a non-consumable is bought as 101 and again as 102, the second has originalID 101. For a
// product type outside the two named below, 102 would be its own original.
std::shared_ptr<const PaymentTransaction> PaymentQueue::purchase(const Product& product, std::int64_t quantity,
                                                                 std::uint64_t queueIdentifier,
                                                                 std::optional<std::string> applicationUsername) {
  Purchase made;
  made.id = nextTransactionIdentifier_++;
  made.originalID = made.id;
  // Things bought for good and subscriptions that renew themselves keep the
  // first purchase as the original of every later one.
  if (product.type == ProductType::NonConsumable || product.type == ProductType::AutoRenewableSubscription) {
    // The new purchase is not in the list yet, so the search cannot find it.
    if (const Purchase* first = firstPurchaseOf(product.productIdentifier)) made.originalID = first->id;
  }
  made.productIdentifier = product.productIdentifier;
  made.quantity = quantity;
  made.date = clock_->now();
  // A failure here does not stop the purchase; it goes on with an empty nonce and a log line.
  made.nonce = security::randomUUIDString().value_or("");
  if (made.nonce.empty()) logLine("StoreKit: no verification nonce could be made for a purchase");
  made.applicationUsername = std::move(applicationUsername);
  made.queueIdentifier = queueIdentifier;
  purchases_.push_back(made);
  save();
  return snapshot(made);
}

// Does nothing for an observer that is gone or already added. A new one is sent the transactions
// left from an earlier run; they stay marked until finished, so each observer added before then
// gets them too. Transactions begun in this run are not replayed.
void PaymentQueue::addTransactionObserver(std::weak_ptr<PaymentTransactionObserver> observer) {
  PaymentTransactions earlier;
  {
    std::lock_guard lock(mutex_);
    auto strong = observer.lock();
    if (!strong) return;
    for (const auto& existing : observers_) {
      if (existing.lock() == strong) return;
    }
    observers_.push_back(observer);
    for (const auto& transaction : pending_) {
      if (std::find(redelivered_.begin(), redelivered_.end(), transaction->queueIdentifier) != redelivered_.end()) {
        earlier.push_back(transaction);
      }
    }
  }
  if (!earlier.empty()) notify(earlier, false, observer);
}

// Drops expired observers along the way. Deliveries queued before this call hold their own copy of
// the list and still reach the observer if it is alive.
void PaymentQueue::removeTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const std::weak_ptr<PaymentTransactionObserver>& existing) {
    auto strong = existing.lock();
    return !strong || strong == observer;
  });
}

// Takes any payment without checking it: an unknown product or a bad quantity shows up later as a
// failed transaction from complete.
void PaymentQueue::addPayment(const Payment& payment) {
  auto transaction = std::make_shared<PaymentTransaction>();
  transaction->payment = payment;
  transaction->transactionState = PaymentTransactionState::Purchasing;
  {
    std::lock_guard lock(mutex_);
    transaction->queueIdentifier = nextQueueIdentifier_++;
    pending_.push_back(transaction);
  }
  // Queued before the completion, so that on a queue that keeps its order observers hear of the
  // purchasing state before the outcome.
  notify({transaction}, false);
  // A waiting completion does not keep the queue alive; if the queue is gone by then, the payment
  // ends without a further notification.
  std::weak_ptr<PaymentQueue> weak = weak_from_this();
  callbackQueue_->async([weak, id = transaction->queueIdentifier] {
    if (auto self = weak.lock()) self->complete(id);
  });
}

// Decides a pending payment and puts the outcome in its place under the same queueIdentifier, so
// observers can match it to the purchasing transaction.
void PaymentQueue::complete(std::uint64_t queueIdentifier) {
  // What the store says, asked before the queue's own lock is taken.
  const auto store = store_.lock();
  if (!store) {
    logLine("StoreKit: a payment cannot be completed: its store is gone");
    return;
  }
  std::optional<Error> failure = store->takePaymentFailure();
  const bool allowed = store->canMakePayments();
  const ProductCatalogue catalogue = store->catalogue();

  std::shared_ptr<const PaymentTransaction> updated;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const auto& t) { return t->queueIdentifier == queueIdentifier; });
    if (it == pending_.end()) return;
    const Payment payment = (*it)->payment;
    const auto product = catalogue.product(payment.productIdentifier);
    // The first reason found wins: the store's own failure, then payments not allowed, then an
    // unknown product, then the quantity. A quantity of 0 for an unknown product is therefore
    // reported as product not available. Past these checks product is known to hold a value.
    if (!failure && !allowed) failure = storeError(StoreErrorPaymentNotAllowed, "Payments are not allowed on this device.");
    if (!failure && !product) {
      failure = storeError(StoreErrorStoreProductNotAvailable, "The product \"" + payment.productIdentifier +
                                                                   "\" is not available in the store.");
    }
    if (!failure && payment.quantity < 1) failure = storeError(StoreErrorPaymentInvalid, "The quantity must be at least 1.");
    if (failure) {
      // Observers may hold the old transaction, so it is copied and not changed. The failed one is
      // not saved to disk but stays pending until it is finished.
      auto failed = std::make_shared<PaymentTransaction>(**it);
      failed->transactionState = PaymentTransactionState::Failed;
      failed->error = *failure;
      updated = failed;
    } else {
      updated = purchase(*product, payment.quantity, queueIdentifier, payment.applicationUsername);
    }
    *it = updated;
  }
  notify({updated}, false);
}

// Adds a renewal as a completed purchase of quantity 1, with no purchasing step before it. Returns
// false if the store is gone, the product is not an auto-renewable subscription in the catalogue,
// or it was never bought here.
bool PaymentQueue::renewSubscription(const std::string& productIdentifier) {
  const auto store = store_.lock();
  if (!store) return false;
  const auto product = store->catalogue().product(productIdentifier);
  if (!product || product->type != ProductType::AutoRenewableSubscription) return false;
  std::shared_ptr<const PaymentTransaction> renewal;
  {
    std::lock_guard lock(mutex_);
    if (!firstPurchaseOf(productIdentifier)) return false;
    renewal = purchase(*product, 1, nextQueueIdentifier_++, std::nullopt);
    pending_.push_back(renewal);
  }
  notify({renewal}, false);
  return true;
}

// Finds the entry by queueIdentifier, so any copy of the transaction will do, and judges the state
// by the queue's own entry and not by the caller's copy, which may be older.
void PaymentQueue::finishTransaction(const PaymentTransaction& transaction) {
  std::shared_ptr<const PaymentTransaction> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const auto& t) { return t->queueIdentifier == transaction.queueIdentifier; });
    if (it == pending_.end()) {
      logLine("StoreKit: finishTransaction called for a transaction that is not in the queue");
      return;
    }
    // The entry has to stay until complete has run, which looks it up to record the outcome.
    if ((*it)->transactionState == PaymentTransactionState::Purchasing) {
      logLine("StoreKit: a transaction cannot be finished while it is purchasing");
      return;
    }
    removed = *it;
    pending_.erase(it);
    // Observers added from now on must not be sent this transaction.
    std::erase(redelivered_, removed->queueIdentifier);
    if (isCompleted(removed->transactionState)) {
      for (Purchase& purchase : purchases_) {
        if (purchase.queueIdentifier == removed->queueIdentifier && !purchase.finished) {
          // The record stays in purchases_ for transactionRecords and as a possible original of
          // later purchases; the saved flag keeps the next load from making it pending again.
          purchase.finished = true;
          purchase.queueIdentifier = 0;
          save();
          break;
        }
      }
    }
  }
  notify({removed}, true);
}

PaymentTransactions PaymentQueue::transactions() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

// Works on a copied purchase, without mutex_, so the device lookup does not hold up the queue. If
// there is no device identifier, the record is still returned and its deviceVerification is left
// unset here.
std::optional<Transaction> PaymentQueue::record(const Purchase& purchase) const {
  Transaction record;
  record.productID = purchase.productIdentifier;
  record.purchasedQuantity = purchase.quantity;
  record.id = purchase.id;
  record.originalID = purchase.originalID;
  record.purchaseDate = purchase.date;
  record.deviceVerificationNonce = purchase.nonce;
  if (auto device = security::identifierForVendor(sandbox_)) {
    record.deviceVerification = Transaction::deviceVerificationFor(purchase.nonce, *device);
  }
  return record;
}

// Purchasing and failed transactions have no record and give nullopt. The identifier is text made
// from the numeric id, so ids are turned into text to compare.
std::optional<Transaction> PaymentQueue::transactionRecord(const PaymentTransaction& transaction) const {
  if (!isCompleted(transaction.transactionState) || !transaction.transactionIdentifier) return std::nullopt;
  std::optional<Purchase> found;
  {
    std::lock_guard lock(mutex_);
    for (const Purchase& purchase : purchases_) {
      if (std::to_string(purchase.id) == *transaction.transactionIdentifier) found = purchase;
    }
  }
  if (!found) return std::nullopt;
  return record(*found);
}

// Gives finished and unfinished purchases alike, in the order they were made.
std::vector<Transaction> PaymentQueue::transactionRecords() const {
  std::vector<Purchase> purchases;
  {
    std::lock_guard lock(mutex_);
    purchases = purchases_;
  }
  std::vector<Transaction> records;
  for (const Purchase& purchase : purchases) {
    if (auto made = record(purchase)) records.push_back(std::move(*made));
  }
  return records;
}

// Delivers on the callback queue and not inline, so an observer may call finishTransaction or
// addPayment from its callback without meeting a lock held here. With a live observer in only,
// just that one is told; otherwise all current ones are.
void PaymentQueue::notify(const PaymentTransactions& transactions, bool removed,
                          std::weak_ptr<PaymentTransactionObserver> only) {
  std::vector<std::weak_ptr<PaymentTransactionObserver>> observers;
  if (only.lock()) {
    observers.push_back(std::move(only));
  } else {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const auto& observer) { return observer.expired(); });
    observers = observers_;
  }
  // The observers are copied now, so that one adding or removing observers
  // while it is called changes only later deliveries.
  // The block holds the queue weakly: the executor may outlive it with the
  // block still waiting, and must not keep it (and so itself) alive.
  callbackQueue_->async([weakSelf = weak_from_this(), transactions, removed, observers] {
    // The strong reference lasts for the whole block, so *self stays valid even if an observer
    // drops the last other one.
    auto self = weakSelf.lock();
    if (!self) return;
    for (const auto& weak : observers) {
      // An observer may have gone since the list was copied; it is skipped and the rest are still
      // called.
      auto observer = weak.lock();
      if (!observer) continue;
      if (removed) {
        observer->paymentQueueRemovedTransactions(*self, transactions);
      } else {
        observer->paymentQueueUpdatedTransactions(*self, transactions);
      }
    }
  });
}

}  // namespace platform::storekit
