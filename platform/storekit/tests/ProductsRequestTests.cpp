/*
 * Asks a store for products by identifier and checks what reaches the delegate. A request is
 * created against a store, given its delegate and then started; the answer normally arrives when
 * the callback queue runs, as a response or as an error. The tests cover known and unknown
 * identifiers, scripted failures, and requests that are refused, cancelled, started twice, or left
 * without their delegate or store.
 */
#include <gtest/gtest.h>

#include "platform/storekit/ProductsRequest.h"
#include "platform/storekit/tests/support/StoreTestSupport.h"

namespace platform::storekit {
namespace {

// Counts answers of both kinds in one number, so a test can tell one answer from two; the stored
// values alone would only show the latest.
class RecordingDelegate : public ProductsRequestDelegate {
 public:
  void productsRequestDidReceiveResponse(ProductsRequest&, const ProductsResponse& answer) override {
    ++answers;
    response = answer;
  }
  void requestDidFailWithError(ProductsRequest&, const Error& failure) override {
    ++answers;
    error = failure;
  }
  int answers = 0;
  std::optional<ProductsResponse> response;
  std::optional<Error> error;
};

std::vector<std::string> idsOf(const std::vector<Product>& products) {
  std::vector<std::string> out;
  for (const auto& p : products) out.push_back(p.productIdentifier);
  return out;
}

class ProductsRequestTest : public ::testing::Test {
 protected:
  // Starts a request for the identifiers and drops every reference to it
  // but the store's: a started request must keep itself alive.
  std::shared_ptr<RecordingDelegate> ask(std::set<std::string> identifiers) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = ProductsRequest::initWithProductIdentifiers(std::move(identifiers), fixture.store);
    EXPECT_TRUE(request);
    // EXPECT_TRUE records a failure but carries on, and ASSERT_TRUE cannot be used in a function
    // that returns a value, so null needs its own way out.
    if (!request) return delegate;
    request->setDelegate(delegate);
    request->start();
    return delegate;
  }

  platform::testing::TempSandbox folder;
  test::StoreFixture fixture{folder};
};

TEST_F(ProductsRequestTest, AnswersOnceOnTheCallbackQueueWithKnownAndUnknownIdentifiers) {
  auto delegate = ask({"pro.monthly", "coins.100", "nothing.here", "gone"});
  EXPECT_EQ(delegate->answers, 0);  // not before the callback queue runs
  fixture.queue->runUntilIdle();
  ASSERT_EQ(delegate->answers, 1);
  ASSERT_TRUE(delegate->response);
  // Both lists are in alphabetical order, not the order asked: the identifiers travel in a
  // std::set, which sorts them before they are split into known and unknown.
  EXPECT_EQ(idsOf(delegate->response->products), (std::vector<std::string>{"coins.100", "pro.monthly"}));
  EXPECT_EQ(delegate->response->products[0].price, "0.99");
  EXPECT_EQ(delegate->response->invalidProductIdentifiers, (std::vector<std::string>{"gone", "nothing.here"}));
  EXPECT_EQ(fixture.store->productsRequestCount(), 1u);
}

TEST_F(ProductsRequestTest, ScriptedFailuresFailTheNextRequestsInOrder) {
  // Each failure serves one request, first in, first out, so the third request finds none left and
  // gets a response.
  fixture.store->failNextProductsRequest(Error{kStoreErrorDomain, StoreErrorUnknown, "offline", {}});
  fixture.store->failNextProductsRequest(Error{kStoreErrorDomain, StoreErrorUnknown, "still offline", {}});
  auto first = ask({"coins.100"});
  auto second = ask({"coins.100"});
  auto third = ask({"coins.100"});
  fixture.queue->runUntilIdle();
  ASSERT_TRUE(first->error);
  EXPECT_EQ(first->error->description, "offline");
  EXPECT_FALSE(first->response);
  ASSERT_TRUE(second->error);
  EXPECT_EQ(second->error->description, "still offline");
  EXPECT_FALSE(third->error);
  ASSERT_TRUE(third->response);
  EXPECT_EQ(third->answers, 1);
}

TEST_F(ProductsRequestTest, RefusedCancelledAndOrphanedRequests) {
  // Refusal shows when the request is created, as a null pointer, and not as an answer to a
  // delegate.
  fixture.store->setRefusesProductsRequests(true);
  EXPECT_EQ(ProductsRequest::initWithProductIdentifiers({"coins.100"}, fixture.store), nullptr);
  fixture.store->setRefusesProductsRequests(false);

  // A cancelled request never answers.
  auto delegate = std::make_shared<RecordingDelegate>();
  auto request = ProductsRequest::initWithProductIdentifiers({"coins.100"}, fixture.store);
  request->setDelegate(delegate);
  request->start();
  request->start();  // a second start does nothing
  request->cancel();
  fixture.queue->runUntilIdle();
  EXPECT_EQ(delegate->answers, 0);

  // A delegate gone before the answer is simply not called.
  auto orphan = ask({"coins.100"});
  orphan.reset();
  // The answer still takes its turn as one task on the queue; with the delegate gone, that task
  // calls nobody.
  EXPECT_EQ(fixture.queue->runUntilIdle(), 1u);

  // A request that outlives its store answers with an error.
  {
    platform::testing::TempSandbox other;
    auto store = std::make_unique<test::StoreFixture>(other);
    auto stranded = ProductsRequest::initWithProductIdentifiers({"coins.100"}, store->store);
    // The request must not own the store, or the store would live on here and the case would not
    // arise.
    store.reset();
    auto told = std::make_shared<RecordingDelegate>();
    stranded->setDelegate(told);
    stranded->start();
    // No queue is run between start() and this check, so the error has to arrive during start()
    // itself.
    ASSERT_TRUE(told->error);
    EXPECT_EQ(told->error->domain, kStoreErrorDomain);
  }

  // Two starts, one answer.
  auto twice = std::make_shared<RecordingDelegate>();
  auto again = ProductsRequest::initWithProductIdentifiers({"coins.100"}, fixture.store);
  again->setDelegate(twice);
  // The double start above was cancelled, which would hide a second answer; this one runs to its
  // end so that the count shows it.
  again->start();
  again->start();
  fixture.queue->runUntilIdle();
  EXPECT_EQ(twice->answers, 1);
}

}  // namespace
}  // namespace platform::storekit
