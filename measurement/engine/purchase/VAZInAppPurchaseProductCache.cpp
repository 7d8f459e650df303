/*
 * Remembers store answers as known products and refused identifiers, both guarded by one mutex so
 * that a reader does not see half an answer. An answer is merged on the store's callback queue and
 * only then is the handler queued, so a handler can look the products up in the cache. The object
 * has to be owned by a shared_ptr; otherwise weak_from_this is empty and answers are not stored.
 */
#include "measurement/engine/purchase/VAZInAppPurchaseProductCache.h"

namespace measurement {

VAZInAppPurchaseProductCache::VAZInAppPurchaseProductCache(std::shared_ptr<platform::storekit::Store> store)
    : store_(std::move(store)) {}

std::optional<platform::storekit::Product> VAZInAppPurchaseProductCache::cachedProductForProductIdentifier(
    const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto it = validProducts_.find(identifier);
  if (it == validProducts_.end()) return std::nullopt;
  // Returned as a copy, so the caller can use it after the lock is released and the entry
  // replaced.
  return it->second;
}

std::size_t VAZInAppPurchaseProductCache::count() const {
  std::lock_guard lock(mutex_);
  return validProducts_.size() + invalidProductIdentifiers_.size();
}

bool VAZInAppPurchaseProductCache::isInvalidProductIdentifier(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  return invalidProductIdentifiers_.count(identifier) > 0;
}

void VAZInAppPurchaseProductCache::addResponse(const VAZProducts& products, const VAZProductIdentifiers& invalid) {
  std::lock_guard lock(mutex_);
  for (const auto& [identifier, product] : products) validProducts_.insert_or_assign(identifier, product);
  for (const auto& identifier : invalid) {
    validProducts_.erase(identifier);
    invalidProductIdentifiers_.insert(identifier);
  }
  for (const auto& [identifier, product] : products) invalidProductIdentifiers_.erase(identifier);
  // With 95 entries held, an answer of 6 new ones reaches 101 and leaves just those 6.
  if (validProducts_.size() + invalidProductIdentifiers_.size() >= VAZInAppPurchaseProductCacheMaxCount) {
    validProducts_ = products;
    invalidProductIdentifiers_ = invalid;
  }
}

void VAZInAppPurchaseProductCache::requestProductsWithProductIdentifiers(
    VAZProductIdentifiers identifiers, std::shared_ptr<platform::dispatch::Executor> queue,
    VAZProductsRequestCompletion handler) {
  // The handler is not called in this case, so a caller must not wait for it.
  if (!queue || !handler) return;
  // The answer is taken in on the store's callback queue, then handed on.
  auto callbackQueue = store_ ? store_->callbackQueue() : platform::storekit::Store::current()->callbackQueue();
  VAZProductsRequest::requestProductsWithProductIdentifiers(
      std::move(identifiers), callbackQueue,
      [weak = weak_from_this(), queue, handler = std::move(handler)](std::optional<VAZProducts> products,
                                                                     std::optional<VAZProductIdentifiers> invalid,
                                                                     std::optional<platform::Error> error) {
        // A pending request does not keep the cache alive. Absent products or identifiers, as
        // after a failure, are merged as empty collections.
        if (auto self = weak.lock()) {
          self->addResponse(products.value_or(VAZProducts{}), invalid.value_or(VAZProductIdentifiers{}));
        }
        // The moves come after the merge above, which still reads both values.
        queue->async([handler, products = std::move(products), invalid = std::move(invalid),
                      error = std::move(error)] { handler(products, invalid, error); });
      },
      store_);
}

}  // namespace measurement
