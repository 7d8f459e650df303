#pragma once
// One question to the store: which of these product identifiers it sells.
// The answer (the products and the identifiers it does not know) or the
// error comes once, on the store's callback queue, to the delegate (held
// weakly). A started request keeps itself alive until it has answered; a
// request whose store is gone answers with an error.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/storekit/Product.h"

namespace platform::storekit {

class Store;
class ProductsRequest;

struct ProductsResponse {
  std::vector<Product> products;                     // in the order of the identifiers asked
  std::vector<std::string> invalidProductIdentifiers;  // likewise
};

class ProductsRequestDelegate {
 public:
  virtual ~ProductsRequestDelegate() = default;
  virtual void productsRequestDidReceiveResponse(ProductsRequest& request, const ProductsResponse& response) = 0;
  virtual void requestDidFailWithError(ProductsRequest& request, const Error& error) = 0;
};

class ProductsRequest : public std::enable_shared_from_this<ProductsRequest> {
 public:
  // nullptr when the store refuses to make requests.
  static std::shared_ptr<ProductsRequest> initWithProductIdentifiers(std::set<std::string> productIdentifiers,
                                                                     std::shared_ptr<Store> store = nullptr);

  void setDelegate(std::weak_ptr<ProductsRequestDelegate> delegate);
  // Asks the store; only the first call of a request does anything.
  void start();
  // No answer reaches the delegate after this.
  void cancel();

  const std::set<std::string>& productIdentifiers() const { return productIdentifiers_; }

 private:
  ProductsRequest(std::set<std::string> productIdentifiers, std::shared_ptr<Store> store);
  void answer();

  const std::set<std::string> productIdentifiers_;
  // Weak: a started request waits in the store's callback queue, which the
  // store owns.
  const std::weak_ptr<Store> store_;
  std::mutex mutex_;
  std::weak_ptr<ProductsRequestDelegate> delegate_;
  bool started_ = false;
  bool cancelled_ = false;
};

}  // namespace platform::storekit
