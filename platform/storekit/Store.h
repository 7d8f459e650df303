#pragma once
// The store the application buys from: its catalogue, the data folder its
// purchases are kept in, the queue its answers are delivered on and the
// clock that dates them. Tests build their own (a catalogue of their own, a
// temporary sandbox, a manual executor, a fake clock) and script its
// failures: product requests and payments that fail on demand.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Sandbox.h"
#include "platform/storekit/Product.h"

namespace platform::storekit {

inline constexpr const char* kStoreErrorDomain = "SKErrorDomain";

enum StoreErrorCode : std::int64_t {
  StoreErrorUnknown = 0,
  StoreErrorPaymentCancelled = 2,
  StoreErrorPaymentInvalid = 3,
  StoreErrorPaymentNotAllowed = 4,
  StoreErrorStoreProductNotAvailable = 5,
};

class PaymentQueue;

class Store : public std::enable_shared_from_this<Store> {
 public:
  struct Dependencies {
    std::optional<ProductCatalogue> catalogue;             // the main bundle's when absent
    std::optional<Sandbox> sandbox;                        // the current sandbox when absent
    std::shared_ptr<dispatch::Executor> callbackQueue;     // the main thread when null
    std::shared_ptr<dispatch::Clock> clock;                // the system clock when null
  };

  static std::shared_ptr<Store> create(Dependencies dependencies = {});
  // The environment's store, else the process's, made on first use from
  // the main bundle and the current sandbox.
  static std::shared_ptr<Store> current();

  ProductCatalogue catalogue() const;
  void setCatalogue(ProductCatalogue catalogue);
  const Sandbox& sandbox() const { return sandbox_; }
  const std::shared_ptr<dispatch::Executor>& callbackQueue() const { return callbackQueue_; }
  const std::shared_ptr<dispatch::Clock>& clock() const { return clock_; }

  // The one payment queue of this store, made on first use (which loads the
  // purchases kept in the data folder).
  std::shared_ptr<PaymentQueue> paymentQueue();

  // The identifier the store knows this device by (the install's identifier
  // for vendor); nullopt when it cannot be had.
  std::optional<std::string> deviceVerificationID() const;

  // Whether payments are allowed on this device (true unless set).
  bool canMakePayments() const;
  void setCanMakePayments(bool allowed);

  // Scripted failures. Each queued error fails the next product request
  // (or payment) started and is used up by it.
  void failNextProductsRequest(Error error);
  void failNextPayment(Error error);
  // While set, product requests cannot even be made.
  void setRefusesProductsRequests(bool refuses);
  bool refusesProductsRequests() const;

  // Used by requests and the payment queue: the next scripted error, if any.
  std::optional<Error> takeProductsRequestFailure();
  std::optional<Error> takePaymentFailure();

  // Product requests answered so far (tests count round trips).
  std::uint64_t productsRequestCount() const;
  void noteProductsRequest();

 private:
  explicit Store(Dependencies dependencies);

  mutable std::mutex mutex_;
  ProductCatalogue catalogue_;
  Sandbox sandbox_;
  std::shared_ptr<dispatch::Executor> callbackQueue_;
  std::shared_ptr<dispatch::Clock> clock_;
  std::shared_ptr<PaymentQueue> paymentQueue_;
  bool canMakePayments_ = true;
  bool refusesProductsRequests_ = false;
  std::deque<Error> productsRequestFailures_;
  std::deque<Error> paymentFailures_;
  std::uint64_t productsRequestCount_ = 0;
};

}  // namespace platform::storekit
