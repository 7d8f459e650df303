/*
 * Reports purchased transactions as analytics events. Transactions arrive in batches from the
 * payment queue or singly as records that must first pass device verification. Both ways look the
 * product up in the cache, ask the store when it is not there, and end in
 * reportTransactionWithProduct, which has the transaction classified against the receipt, picks
 * the event name and logs it. Only the batch way hands back what could not be logged. Work runs on
 * the global queue and holds a shared pointer to the reporter, so the reporter must be owned by
 * one.
 */
#include "measurement/engine/purchase/VAZInAppPurchaseTransactionReporter.h"

#include <mutex>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/purchase/VAZInAppPurchaseEventParameters.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZInstallEnvironment.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Files.h"
#include "platform/storekit/Transaction.h"

namespace measurement {
namespace {

using platform::Dictionary;
using platform::Value;
using platform::storekit::PaymentTransaction;
using platform::storekit::PaymentTransactions;
using platform::storekit::PaymentTransactionState;
using platform::storekit::Product;

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

// A function-local static exists from its first use, so callers do not depend on the order of
// static initialization. Callers hold sharedMutex() while they use the reference.
std::shared_ptr<VAZInAppPurchaseTransactionReporter>& sharedReporter() {
  static std::shared_ptr<VAZInAppPurchaseTransactionReporter> reporter;
  return reporter;
}

bool isOne(const Dictionary& parameters, const char* key) {
  auto it = parameters.find(key);
  return it != parameters.end() && it->second.isNumber() && it->second.integerValue() == 1;
}

std::optional<std::string> originalIdentifierOf(const PaymentTransaction& transaction) {
  if (!transaction.originalTransaction) return std::nullopt;
  return transaction.originalTransaction->transactionIdentifier;
}

}  // namespace

VAZInAppPurchaseTransactionReporter::VAZInAppPurchaseTransactionReporter(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {
  if (!dependencies_.store) dependencies_.store = VAZAnalytics::store();
  if (!dependencies_.globalQueue) {
    // The global queue lives as long as the process.
    dependencies_.globalQueue = std::shared_ptr<platform::dispatch::Executor>(&platform::dispatch::background(),
                                                                              [](platform::dispatch::Executor*) {});
  }
  // Built after the store has been filled in, so both use the same one, and with make_shared
  // because the cache takes weak pointers to itself.
  productCache_ = std::make_shared<VAZInAppPurchaseProductCache>(dependencies_.store);
}

std::shared_ptr<VAZInAppPurchaseTransactionReporter> VAZInAppPurchaseTransactionReporter::create(
    Dependencies dependencies) {
  return std::shared_ptr<VAZInAppPurchaseTransactionReporter>(
      new VAZInAppPurchaseTransactionReporter(std::move(dependencies)));
}

std::shared_ptr<VAZInAppPurchaseTransactionReporter> VAZInAppPurchaseTransactionReporter::sharedInstance() {
  std::lock_guard lock(sharedMutex());
  // Created under the lock, so concurrent first calls get one reporter. The mutex is not
  // recursive: code reached from the constructor must not call sharedInstance().
  if (!sharedReporter()) sharedReporter() = create();
  return sharedReporter();
}

void VAZInAppPurchaseTransactionReporter::setSharedInstance(
    std::shared_ptr<VAZInAppPurchaseTransactionReporter> reporter) {
  std::lock_guard lock(sharedMutex());
  // After a null reporter is set, the next sharedInstance() creates a new one.
  sharedReporter() = std::move(reporter);
}

// ---- the payment-queue door

void VAZInAppPurchaseTransactionReporter::paymentQueueUpdatedFilteredTransactions(
    const PaymentTransactions& transactions, VAZUnreportedTransactionsHandler unreported) {
  PaymentTransactions kept;
  VAZProductIdentifiers missing;
  for (const auto& transaction : transactions) {
    // Transactions skipped here or for an empty product id are not handed back as unreported
    // either.
    if (!transaction || transaction->transactionState != PaymentTransactionState::Purchased) continue;
    const std::string& productID = transaction->payment.productIdentifier;
    if (productID.empty()) continue;
    kept.push_back(transaction);
    if (!productCache_->cachedProductForProductIdentifier(productID)) missing.insert(productID);
  }
  if (kept.empty()) return;
  auto self = shared_from_this();
  // The handler hears of leftovers only: it is not called when every kept transaction was logged.
  auto finish = [unreported](PaymentTransactions left) {
    if (unreported && !left.empty()) unreported(std::move(left));
  };
  if (missing.empty()) {
    dependencies_.globalQueue->async([self, kept, finish] { finish(self->reportTransactionsFromArray(kept)); });
    return;
  }
  // One product that is not cached holds back the whole batch, cached ones included, until the
  // store answers.
  productCache_->requestProductsWithProductIdentifiers(
      std::move(missing), dependencies_.globalQueue,
      [self, kept, finish](std::optional<VAZProducts> products, std::optional<VAZProductIdentifiers>,
                           std::optional<platform::Error> error) {
        // An error that came with some products does not stop the batch; transactions whose
        // product is still not cached come back as unreported.
        if (error && (!products || products->empty())) {
          monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 21027, "Cannot request product information. Error", VAZLogContext(*error));
          finish(kept);
          return;
        }
        // Looks the products up in the cache, which the request has filled before it queues this
        // handler.
        finish(self->reportTransactionsFromArray(kept));
      });
}

PaymentTransactions VAZInAppPurchaseTransactionReporter::reportTransactionsFromArray(
    const PaymentTransactions& transactions) {
  // Parsed once, so the whole batch is judged by the same receipt.
  const auto items = parsePurchasedItemsFromReceipt();
  PaymentTransactions unreported;
  for (const auto& transaction : transactions) {
    if (!transaction) continue;
    auto product = productCache_->cachedProductForProductIdentifier(transaction->payment.productIdentifier);
    // A null product yields no parameters, so the transaction joins the unreported ones. One
    // logged as invalid counts as logged and is not handed back.
    const bool logged =
        reportTransactionWithProduct(product ? &*product : nullptr, transaction->payment.quantity,
                                     transaction->transactionIdentifier, originalIdentifierOf(*transaction),
                                     transaction->transactionDate, items);
    if (!logged) unreported.push_back(transaction);
  }
  return unreported;
}

// ---- the transaction-record door

void VAZInAppPurchaseTransactionReporter::reportTransactionWithProductID(
    const std::string& productID, std::int64_t paymentQuantity, const std::optional<std::string>& transactionIdentifier,
    const std::optional<std::string>& originalTransactionIdentifier, std::optional<double> transactionDate,
    const platform::Data& deviceVerification, const std::optional<std::string>& deviceVerificationUUID,
    const std::optional<std::string>& deviceVerificationNonce) {
  // Both texts must be present before they are dereferenced. The value computed from them has to
  // equal the bytes passed in; if it does not, nothing is reported and the caller gets no signal
  // beyond the log.
  const bool verified = deviceVerificationUUID && deviceVerificationNonce &&
                        platform::storekit::Transaction::deviceVerificationFor(
                            *deviceVerificationNonce, *deviceVerificationUUID) == deviceVerification;
  if (!verified) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 21029, "Transaction device verification failed");
    return;
  }
  // Read before anything is queued, so the transaction is judged by the receipt as it is now and
  // not as it is when the store answers.
  auto items = parsePurchasedItemsFromReceipt();
  auto self = shared_from_this();
  if (auto product = productCache_->cachedProductForProductIdentifier(productID)) {
    // The task gets its own copy of the product, because the optional is gone by the time it runs.
    // The outcome of the report is dropped.
    dependencies_.globalQueue->async([self, product = *product, paymentQuantity, transactionIdentifier,
                                      originalTransactionIdentifier, transactionDate, items] {
      self->reportTransactionWithProduct(&product, paymentQuantity, transactionIdentifier,
                                         originalTransactionIdentifier, transactionDate, items);
    });
    return;
  }
  productCache_->requestProductsWithProductIdentifiers(
      {productID}, dependencies_.globalQueue,
      [self, productID, paymentQuantity, transactionIdentifier, originalTransactionIdentifier, transactionDate,
       items](std::optional<VAZProducts> products, std::optional<VAZProductIdentifiers>,
              std::optional<platform::Error> error) {
        if (!products || products->empty()) {
          monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 21027, "Cannot request product information. Error",
                                 error ? VAZLogContext(*error) : VAZLogContext());
          return;
        }
        // begin() is valid because an empty answer has returned above. The reference points into
        // this handler's own argument, which outlives the call below.
        auto it = products->find(productID);
        const Product& product = it != products->end() ? it->second : products->begin()->second;
        self->reportTransactionWithProduct(&product, paymentQuantity, transactionIdentifier,
                                           originalTransactionIdentifier, transactionDate, items);
      });
}

// ---- one transaction

bool VAZInAppPurchaseTransactionReporter::reportTransactionWithProduct(
    const Product* product, std::int64_t paymentQuantity, const std::optional<std::string>& transactionIdentifier,
    const std::optional<std::string>& originalTransactionIdentifier, std::optional<double> transactionDate,
    const std::optional<std::vector<VAZInAppPurchaseItem>>& items) {
  auto parameters = VAZInAppPurchaseEventParametersFromProductAndTransactionFields(
      product, paymentQuantity, transactionIdentifier, originalTransactionIdentifier, transactionDate, items);
  // False arises only here, when no event can be made.
  if (!parameters || parameters->empty()) return false;
  std::string name;
  // A receipt that fails its check gives "_iapx" even when the classification found nothing wrong.
  // The "invalid" marker serves this choice and is removed before logging.
  if (receiptIsValid() && !parameters->count("invalid")) {
    name = "_iap";
  } else {
    name = "_iapx";
    if (receiptIsSandbox()) (*parameters)["sandbox"] = Value(1LL);
    parameters->erase("invalid");
  }
  // These names come last and replace the one chosen above, while a "sandbox" added there stays.
  // The classification sets at most one of the two markers, and each is removed because the name
  // now says the same.
  if (isOne(*parameters, "sub_renew")) {
    parameters->erase("sub_renew");
    name = "_assr";
  }
  if (isOne(*parameters, "sub_convert")) {
    parameters->erase("sub_convert");
    name = "_assc";
  }
  logEvent(name, *parameters);
  return true;
}

void VAZInAppPurchaseTransactionReporter::logEvent(const std::string& name, const Dictionary& parameters) const {
  // A supplied callback takes the place of the analytics call. Both get the origin "auto", which
  // VOVConnectorUtils refuses from other libraries.
  if (dependencies_.logEvent) {
    dependencies_.logEvent("auto", name, parameters);
  } else {
    VAZAnalytics::logInternalEventWithOrigin("auto", name, parameters);
  }
}

// Gives nullopt when the receipt has no location, cannot be read or is empty. The classification
// then finds no item and marks the transaction invalid, so with complete amounts it is logged as
// "_iapx" and not dropped.
std::optional<std::vector<VAZInAppPurchaseItem>> VAZInAppPurchaseTransactionReporter::parsePurchasedItemsFromReceipt()
    const {
  const platform::Bundle bundle = dependencies_.receipt ? dependencies_.receipt->bundle : platform::Bundle::main();
  auto url = VAZAEU::appStoreRURL(bundle);
  if (!url) return std::nullopt;
  auto contents = platform::readFile(*url);
  if (!contents || contents->empty()) return std::nullopt;
  auto items = VAZParsePurchaseItems(platform::Data(contents->begin(), contents->end()));
  monitor().logWithLevel(VAZMonitorLevel::Debug, 21028, "Parsed purchase items from receipt");
  return items;
}

bool VAZInAppPurchaseTransactionReporter::receiptIsValid() const {
  // The parsing above, this check and the sandbox test all follow the same receipt dependency; if
  // one did not, they would judge different receipts.
  return dependencies_.receipt ? VAZParseDataWithEnvironment(*dependencies_.receipt) : VAZParseData();
}

bool VAZInAppPurchaseTransactionReporter::receiptIsSandbox() const {
  return VAZAEU::isASRS(dependencies_.receipt ? dependencies_.receipt->bundle : platform::Bundle::main());
}

// ---- fingerprints

std::optional<std::string> VAZInAppPurchaseTransactionReporter::transactionFingerprint(
    const PaymentTransaction* transaction) {
  if (!transaction) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 21014, "Transaction is nil");
    return std::nullopt;
  }
  // Other states give no fingerprint and are not logged as errors.
  if (transaction->transactionState != PaymentTransactionState::Purchased) return std::nullopt;
  // Used in the log messages only, and 0 when the transaction carries no error.
  const long long code = transaction->error ? static_cast<long long>(transaction->error->code) : 0;
  if (!transaction->transactionIdentifier) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 21015, "Transaction identifier is nil. Code", VAZLogContext(code));
    return std::nullopt;
  }
  const std::string& identifier = *transaction->transactionIdentifier;
  // Has to come before the zero test: find_first_not_of returns npos for empty text too, which
  // would then be logged as 21017.
  if (identifier.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 21016, "Transaction identifier is empty. Code", VAZLogContext(code));
    return std::nullopt;
  }
  // "0000-0000" is refused, because such a placeholder would give different transactions the same
  // fingerprint; "1000-0" passes.
  if (identifier.find_first_not_of("0-") == std::string::npos) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 21017, "Transaction identifier is only zeroes. Code", VAZLogContext(code));
    return std::nullopt;
  }
  // Depends on the identifier alone, so a transaction seen again gets the same fingerprint.
  return vaz_MD5String(identifier);
}

}  // namespace measurement
