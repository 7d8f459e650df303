/*
 * Holds the state that product requests and the payment queue share: catalogue, sandbox, callback
 * queue, clock and scripted failures. One mutex guards what can change after construction; the
 * sandbox, callback queue and clock are set once and read without it. A separate mutex guards the
 * process-wide store that current makes on demand.
 */
#include "platform/storekit/Store.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/security/VendorIdentifier.h"
#include "platform/storekit/PaymentQueue.h"

namespace platform::storekit {

namespace {

std::mutex& currentMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Store>& currentStore() {
  static std::shared_ptr<Store> store;
  return store;
}

}  // namespace

// The main bundle is read only when no catalogue is given; an empty catalogue that is given counts
// as given and is used as it is.
Store::Store(Dependencies dependencies)
    : catalogue_(dependencies.catalogue ? std::move(*dependencies.catalogue)
                                        : ProductCatalogue::fromBundle(Bundle::main())),
      sandbox_(dependencies.sandbox ? std::move(*dependencies.sandbox) : Sandbox::current()),
      callbackQueue_(dependencies.callbackQueue),
      clock_(dependencies.clock ? dependencies.clock : dispatch::Clock::system()) {
  if (!callbackQueue_) {
    // The main thread's executor lives as long as the process.
    callbackQueue_ = std::shared_ptr<dispatch::Executor>(&dispatch::main(), [](dispatch::Executor*) {});
  }
}

std::shared_ptr<Store> Store::create(Dependencies dependencies) {
  return std::shared_ptr<Store>(new Store(std::move(dependencies)));
}

// The environment is asked on each call, so a store set there takes precedence even after the
// process's own has been made. Creation happens under the lock, so simultaneous first callers get
// the same store.
std::shared_ptr<Store> Store::current() {
  if (auto replaced = Environment::current().store()) return replaced;
  std::lock_guard lock(currentMutex());
  if (!currentStore()) currentStore() = create();
  return currentStore();
}

ProductCatalogue Store::catalogue() const {
  std::lock_guard lock(mutex_);
  return catalogue_;
}

void Store::setCatalogue(ProductCatalogue catalogue) {
  std::lock_guard lock(mutex_);
  catalogue_ = std::move(catalogue);
}

// The queue is created while mutex_ is held, and that mutex is not recursive: PaymentQueue::create
// must not call a method of this store that locks it. The unlocked getters sandbox, callbackQueue
// and clock are fine there.
std::shared_ptr<PaymentQueue> Store::paymentQueue() {
  std::lock_guard lock(mutex_);
  if (!paymentQueue_) paymentQueue_ = PaymentQueue::create(shared_from_this());
  return paymentQueue_;
}

std::optional<std::string> Store::deviceVerificationID() const { return security::identifierForVendor(sandbox_); }

bool Store::canMakePayments() const {
  std::lock_guard lock(mutex_);
  return canMakePayments_;
}

void Store::setCanMakePayments(bool allowed) {
  std::lock_guard lock(mutex_);
  canMakePayments_ = allowed;
}

void Store::failNextProductsRequest(Error error) {
  std::lock_guard lock(mutex_);
  productsRequestFailures_.push_back(std::move(error));
}

void Store::failNextPayment(Error error) {
  std::lock_guard lock(mutex_);
  paymentFailures_.push_back(std::move(error));
}

void Store::setRefusesProductsRequests(bool refuses) {
  std::lock_guard lock(mutex_);
  refusesProductsRequests_ = refuses;
}

bool Store::refusesProductsRequests() const {
  std::lock_guard lock(mutex_);
  return refusesProductsRequests_;
}

// Reading and removing the front error under one lock means two requests cannot be given the same
// one. Errors come out in the order they were queued.
std::optional<Error> Store::takeProductsRequestFailure() {
  std::lock_guard lock(mutex_);
  if (productsRequestFailures_.empty()) return std::nullopt;
  Error error = std::move(productsRequestFailures_.front());
  productsRequestFailures_.pop_front();
  return error;
}

// Payments have their own list, so a failure scripted for a payment is not used up by a product
// request.
std::optional<Error> Store::takePaymentFailure() {
  std::lock_guard lock(mutex_);
  if (paymentFailures_.empty()) return std::nullopt;
  Error error = std::move(paymentFailures_.front());
  paymentFailures_.pop_front();
  return error;
}

std::uint64_t Store::productsRequestCount() const {
  std::lock_guard lock(mutex_);
  return productsRequestCount_;
}

void Store::noteProductsRequest() {
  std::lock_guard lock(mutex_);
  ++productsRequestCount_;
}

}  // namespace platform::storekit
