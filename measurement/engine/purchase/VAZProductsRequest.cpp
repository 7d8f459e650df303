/*
 * Wraps the store's delegate-style product request into a single completion call. The handler and
 * its queue are stored before the request starts; whichever delegate call comes first takes them
 * out under the mutex and posts the answer to that queue, and a later call finds nothing to take.
 * The stored handler may own the wrapper itself, so taking it out is also what ends that cycle of
 * ownership.
 */
#include "measurement/engine/purchase/VAZProductsRequest.h"

#include "measurement/storage/VAZError.h"

namespace measurement {

VAZProductsRequest::VAZProductsRequest(std::shared_ptr<platform::storekit::ProductsRequest> request)
    : productsRequest_(std::move(request)) {}

void VAZProductsRequest::requestProductsWithProductIdentifiers(VAZProductIdentifiers identifiers,
                                                               std::shared_ptr<platform::dispatch::Executor> queue,
                                                               VAZProductsRequestCompletion handler,
                                                               std::shared_ptr<platform::storekit::Store> store) {
  if (!queue || !handler) return;
  auto request = initWithProductIdentifiers(std::move(identifiers), std::move(store));
  if (!request) {
    // The error goes through the queue as well, so the caller gets both outcomes in the same
    // place.
    queue->async([handler = std::move(handler)] {
      handler(std::nullopt, std::nullopt, vaz_errorWithCode(1, "Invalid product identifiers."));
    });
    return;
  }
  // The wrapper holds the request until it has handed the answer on; the
  // store's request only holds its delegate weakly.
  request->requestWithQueue(queue, [request, handler = std::move(handler)](std::optional<VAZProducts> products,
                                                                           std::optional<VAZProductIdentifiers> invalid,
                                                                           std::optional<platform::Error> error) {
    handler(std::move(products), std::move(invalid), std::move(error));
  });
}

std::shared_ptr<VAZProductsRequest> VAZProductsRequest::initWithProductIdentifiers(
    VAZProductIdentifiers identifiers, std::shared_ptr<platform::storekit::Store> store) {
  auto request = platform::storekit::ProductsRequest::initWithProductIdentifiers(std::move(identifiers),
                                                                                std::move(store));
  if (!request) return nullptr;
  return std::shared_ptr<VAZProductsRequest>(new VAZProductsRequest(std::move(request)));
}

void VAZProductsRequest::requestWithQueue(std::shared_ptr<platform::dispatch::Executor> queue,
                                          VAZProductsRequestCompletion handler) {
  if (!queue || !handler) return;
  std::shared_ptr<platform::storekit::ProductsRequest> request;
  {
    // The store's request is copied out so that the mutex is free again before start(). The
    // delegate methods lock the same non-recursive mutex, and an answer given from inside start()
    // would otherwise deadlock.
    std::lock_guard lock(mutex_);
    completionHandler_ = std::move(handler);
    queue_ = std::move(queue);
    request = productsRequest_;
  }
  if (!request) return;
  // The delegate must be set before the start, or an early answer could be lost. weak_from_this()
  // works only when a shared_ptr owns the wrapper, which the private constructor and the factory
  // see to.
  request->setDelegate(weak_from_this());
  request->start();
}

std::pair<VAZProductsRequestCompletion, std::shared_ptr<platform::dispatch::Executor>> VAZProductsRequest::take() {
  std::lock_guard lock(mutex_);
  // Moving from queue_ leaves it null, so a second call ends here with an empty handler, and the
  // delegate method that made it returns without answering again.
  if (!completionHandler_ || !queue_) return {};
  return {std::move(completionHandler_), std::move(queue_)};
}

void VAZProductsRequest::productsRequestDidReceiveResponse(platform::storekit::ProductsRequest&,
                                                           const platform::storekit::ProductsResponse& response) {
  auto [handler, queue] = take();
  if (!handler) return;
  VAZProducts products;
  for (const auto& product : response.products) {
    // Products without an identifier are left out, and emplace keeps the first of two products
    // with the same one.
    if (!product.productIdentifier.empty()) products.emplace(product.productIdentifier, product);
  }
  VAZProductIdentifiers invalid(response.invalidProductIdentifiers.begin(), response.invalidProductIdentifiers.end());
  queue->async([handler = std::move(handler), products = std::move(products), invalid = std::move(invalid)] {
    handler(products, invalid, std::nullopt);
  });
  clearInstance();
}

void VAZProductsRequest::requestDidFailWithError(platform::storekit::ProductsRequest&, const platform::Error& error) {
  auto [handler, queue] = take();
  if (!handler) return;
  queue->async([handler = std::move(handler), error] { handler(std::nullopt, std::nullopt, error); });
  clearInstance();
}

void VAZProductsRequest::clearInstance() {
  std::lock_guard lock(mutex_);
  productsRequest_.reset();
  completionHandler_ = nullptr;
  queue_.reset();
}

}  // namespace measurement
