#pragma once
// The store's products by identifier, as answered to earlier requests, and
// the identifiers the store said it does not know. In memory only; when the
// two together reach 101 entries, only the latest answer is kept.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "measurement/engine/purchase/VAZProductsRequest.h"

namespace measurement {

inline constexpr std::size_t VAZInAppPurchaseProductCacheMaxCount = 101;

class VAZInAppPurchaseProductCache : public std::enable_shared_from_this<VAZInAppPurchaseProductCache> {
 public:
  // `store` is the process's store when null.
  explicit VAZInAppPurchaseProductCache(std::shared_ptr<platform::storekit::Store> store = nullptr);

  std::optional<platform::storekit::Product> cachedProductForProductIdentifier(const std::string& identifier) const;
  // Asks the store; the answer fills the cache (while the cache lives), then
  // goes to the handler on `queue`. Nothing without a queue or a handler.
  void requestProductsWithProductIdentifiers(VAZProductIdentifiers identifiers,
                                             std::shared_ptr<platform::dispatch::Executor> queue,
                                             VAZProductsRequestCompletion handler);

  std::size_t count() const;
  bool isInvalidProductIdentifier(const std::string& identifier) const;

 private:
  void addResponse(const VAZProducts& products, const VAZProductIdentifiers& invalid);

  const std::shared_ptr<platform::storekit::Store> store_;
  mutable std::mutex mutex_;
  VAZProducts validProducts_;
  VAZProductIdentifiers invalidProductIdentifiers_;
};

}  // namespace measurement
