/*
 * Asks a store about a set of identifiers and passes the outcome to a delegate. start posts answer
 * to the store's callback queue, and answer sorts the identifiers into known and unknown against a
 * copy of the catalogue. The mutex guards the flags and the delegate and is released before the
 * delegate is called, so the delegate can call cancel or setDelegate from its callback.
 */
#include "platform/storekit/ProductsRequest.h"

#include "platform/storekit/Store.h"

namespace platform::storekit {

ProductsRequest::ProductsRequest(std::set<std::string> productIdentifiers, std::shared_ptr<Store> store)
    : productIdentifiers_(std::move(productIdentifiers)), store_(std::move(store)) {}

std::shared_ptr<ProductsRequest> ProductsRequest::initWithProductIdentifiers(std::set<std::string> productIdentifiers,
                                                                             std::shared_ptr<Store> store) {
  // The default must be filled in first, since the next line dereferences the store.
  if (!store) store = Store::current();
  if (store->refusesProductsRequests()) return nullptr;
  return std::shared_ptr<ProductsRequest>(new ProductsRequest(std::move(productIdentifiers), std::move(store)));
}

void ProductsRequest::setDelegate(std::weak_ptr<ProductsRequestDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void ProductsRequest::start() {
  {
    std::lock_guard lock(mutex_);
    if (started_ || cancelled_) return;
    started_ = true;
  }
  // With the store gone there is no callback queue to post to, so answer reports the error on the
  // calling thread, before start returns.
  auto store = store_.lock();
  if (!store) {
    answer();
    return;
  }
  // The block holds the request, so that it lives until it has answered.
  store->callbackQueue()->async([self = shared_from_this()] { self->answer(); });
}

void ProductsRequest::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

void ProductsRequest::answer() {
  std::shared_ptr<ProductsRequestDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;  // one answer only
    delegate = delegate_.lock();
  }
  auto store = store_.lock();
  if (!store) {
    if (delegate) {
      delegate->requestDidFailWithError(*this, Error{kStoreErrorDomain, StoreErrorUnknown, "The store is gone.", {}});
    }
    return;
  }
  // Counted before a scripted failure is taken, so failed requests count as well; cancelled ones
  // have already returned.
  store->noteProductsRequest();
  if (auto failure = store->takeProductsRequestFailure()) {
    if (delegate) delegate->requestDidFailWithError(*this, *failure);
    return;
  }
  const ProductCatalogue catalogue = store->catalogue();
  ProductsResponse response;
  // The set iterates in ascending order, which gives both lists of the response that order.
  for (const std::string& identifier : productIdentifiers_) {
    if (auto product = catalogue.product(identifier)) {
      response.products.push_back(std::move(*product));
    } else {
      response.invalidProductIdentifiers.push_back(identifier);
    }
  }
  if (delegate) delegate->productsRequestDidReceiveResponse(*this, response);
}

}  // namespace platform::storekit
