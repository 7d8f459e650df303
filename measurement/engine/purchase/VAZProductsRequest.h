#pragma once
// One question to the store about a set of product identifiers, answered
// once to a completion handler on a queue of the caller's choice: the
// products by identifier and the identifiers the store does not know, or
// the error. The request keeps itself alive until it has answered.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/dispatch/Executor.h"
#include "platform/foundation/Error.h"
#include "platform/storekit/ProductsRequest.h"
#include "platform/storekit/Store.h"

namespace measurement {

using VAZProducts = std::map<std::string, platform::storekit::Product>;
using VAZProductIdentifiers = std::set<std::string>;
// Products and invalid identifiers on an answer; an error (and neither) on a
// failure.
using VAZProductsRequestCompletion = std::function<void(std::optional<VAZProducts>,
                                                        std::optional<VAZProductIdentifiers>,
                                                        std::optional<platform::Error>)>;

class VAZProductsRequest : public platform::storekit::ProductsRequestDelegate,
                           public std::enable_shared_from_this<VAZProductsRequest> {
 public:
  // Nothing without a queue or a handler. When the store makes no request,
  // the handler gets the error "Invalid product identifiers." (code 1).
  // `store` is the process's store when null.
  static void requestProductsWithProductIdentifiers(VAZProductIdentifiers identifiers,
                                                    std::shared_ptr<platform::dispatch::Executor> queue,
                                                    VAZProductsRequestCompletion handler,
                                                    std::shared_ptr<platform::storekit::Store> store = nullptr);

  // nullptr when the store makes no request for them.
  static std::shared_ptr<VAZProductsRequest> initWithProductIdentifiers(
      VAZProductIdentifiers identifiers, std::shared_ptr<platform::storekit::Store> store = nullptr);
  // Nothing without a queue or a handler; otherwise starts the request.
  void requestWithQueue(std::shared_ptr<platform::dispatch::Executor> queue, VAZProductsRequestCompletion handler);

  void productsRequestDidReceiveResponse(platform::storekit::ProductsRequest& request,
                                         const platform::storekit::ProductsResponse& response) override;
  void requestDidFailWithError(platform::storekit::ProductsRequest& request, const platform::Error& error) override;
  // Drops the request, the handler and the queue.
  void clearInstance();

 private:
  explicit VAZProductsRequest(std::shared_ptr<platform::storekit::ProductsRequest> request);
  // The handler and queue, taken once; empty when already answered.
  std::pair<VAZProductsRequestCompletion, std::shared_ptr<platform::dispatch::Executor>> take();

  std::mutex mutex_;
  std::shared_ptr<platform::storekit::ProductsRequest> productsRequest_;
  VAZProductsRequestCompletion completionHandler_;
  std::shared_ptr<platform::dispatch::Executor> queue_;
};

}  // namespace measurement
