/*
 * Follows payments through the queue from purchasing to purchased or failed, and on to being
 * finished. Callbacks wait on a manual executor, so each test adds an observer, makes a payment
 * and then runs the queue before looking at what was delivered. A launch is imitated by a new
 * store over the same data folder, which shows what is kept on disk: unfinished purchases, their
 * originals, nonces and the identifier counter. The remaining tests cover damaged storage and
 * observers that come and go during a delivery.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/Files.h"
#include "platform/security/Digest.h"
#include "platform/security/VendorIdentifier.h"
#include "platform/storekit/tests/support/StoreTestSupport.h"
#include "platform/testing/LogCapture.h"

namespace platform::storekit {
namespace {

using State = PaymentTransactionState;

class PaymentQueueTest : public ::testing::Test {
 protected:
  // Asked of the store each time, because a launch replaces the store and a queue held from before
  // would belong to the old one.
  std::shared_ptr<PaymentQueue> queue() { return fixture.store->paymentQueue(); }

  // A fresh observer on the current store's queue.
  std::shared_ptr<test::RecordingObserver> observe() {
    auto observer = std::make_shared<test::RecordingObserver>();
    queue()->addTransactionObserver(observer);
    // Keeps the observer alive: the queue does not, and skips an observer that has been destroyed.
    observers.push_back(observer);
    return observer;
  }

  // Buys and answers the purchased transaction.
  std::shared_ptr<const PaymentTransaction> buy(const std::string& product, std::int64_t quantity = 1) {
    // The observer has to be on the queue before the payment to see its updates. A sale gives two,
    // purchasing and then purchased, so the last one is answered; a payment that fails would
    // answer its failed transaction, and no update at all answers null.
    auto observer = observe();
    queue()->addPayment(Payment{product, quantity, std::nullopt});
    fixture.queue->runUntilIdle();
    // Taken off so that later payments are not recorded here too.
    queue()->removeTransactionObserver(observer);
    auto updates = observer->updated();
    return updates.empty() ? nullptr : updates.back();
  }

  // Whatever the next queue holds must come from the data folder. Observers have to be added
  // again, even those a test still holds, because they were registered with the old queue.
  void nextLaunch() {
    observers.clear();
    fixture.launch();
  }

  // Declared before the fixture, which keeps a reference to it: members are destroyed in reverse
  // order, so the folder goes last.
  platform::testing::TempSandbox folder;
  test::StoreFixture fixture{folder};
  std::vector<std::shared_ptr<test::RecordingObserver>> observers;
};

TEST_F(PaymentQueueTest, APaymentIsPurchasingThenPurchasedWithIdentifierAndDate) {
  auto observer = observe();
  queue()->addPayment(Payment{"coins.100", 3, std::string("player-7")});
  fixture.queue->runUntilIdle();
  ASSERT_EQ(observer->states(), (std::vector<State>{State::Purchasing, State::Purchased}));
  const auto purchasing = observer->updated()[0];
  const auto purchased = observer->updated()[1];
  // The store's identifier exists only once the purchase is done; until then queueIdentifier is
  // what ties the two updates together.
  EXPECT_FALSE(purchasing->transactionIdentifier);
  EXPECT_EQ(purchased->queueIdentifier, purchasing->queueIdentifier);
  EXPECT_EQ(purchased->transactionIdentifier, "1000000000000001");
  // Nothing has advanced the fake clock since the payment, so the times can be compared exactly.
  EXPECT_EQ(purchased->transactionDate, fixture.queue->clock()->now());
  EXPECT_EQ(purchased->payment.quantity, 3);
  EXPECT_EQ(purchased->payment.applicationUsername, "player-7");
  EXPECT_EQ(purchased->originalTransaction, nullptr);
  EXPECT_EQ(queue()->transactions().size(), 1u);

  fixture.queue->clock()->advance(60);
  // Identifiers count up by one for each purchase and do not follow the clock: ...0001 is followed
  // by ...0002 after 60 seconds.
  EXPECT_EQ(buy("coins.100")->transactionIdentifier, "1000000000000002");
}

TEST_F(PaymentQueueTest, PaymentsTheStoreCannotSellFail) {
  struct Case {
    const char* name;
    std::function<void(Store&)> prepare;
    Payment payment;
    std::int64_t code;
  };
  // In the first two cases the payment itself is at fault, so prepare does nothing; the other two
  // set up the store to turn down a payment that is otherwise good.
  const Case cases[] = {
      {"unknown product", [](Store&) {}, Payment{"no.such.thing", 1, {}}, StoreErrorStoreProductNotAvailable},
      {"quantity 0", [](Store&) {}, Payment{"coins.100", 0, {}}, StoreErrorPaymentInvalid},
      {"payments not allowed", [](Store& s) { s.setCanMakePayments(false); }, Payment{"coins.100", 1, {}},
       StoreErrorPaymentNotAllowed},
      {"cancelled by the user",
       [](Store& s) { s.failNextPayment(Error{kStoreErrorDomain, StoreErrorPaymentCancelled, "cancelled", {}}); },
       Payment{"coins.100", 1, {}}, StoreErrorPaymentCancelled},
  };
  for (const Case& c : cases) {
    // A folder and a store for each case keep one case's settings, such as payments being switched
    // off, out of the next.
    platform::testing::TempSandbox own;
    test::StoreFixture store(own);
    c.prepare(*store.store);
    auto observer = std::make_shared<test::RecordingObserver>();
    store.store->paymentQueue()->addTransactionObserver(observer);
    store.store->paymentQueue()->addPayment(c.payment);
    store.queue->runUntilIdle();
    // Even a payment that cannot succeed passes through purchasing first, so observers see two
    // states in every case.
    ASSERT_EQ(observer->states(), (std::vector<State>{State::Purchasing, State::Failed})) << c.name;
    const auto failed = observer->updated().back();
    ASSERT_TRUE(failed->error) << c.name;
    EXPECT_EQ(failed->error->domain, kStoreErrorDomain) << c.name;
    EXPECT_EQ(failed->error->code, c.code) << c.name;
    EXPECT_FALSE(failed->transactionIdentifier) << c.name;
    // A failed transaction waits to be finished, but nothing of it is kept.
    EXPECT_EQ(store.store->paymentQueue()->transactions().size(), 1u) << c.name;
    store.store->paymentQueue()->finishTransaction(*failed);
    EXPECT_TRUE(store.store->paymentQueue()->transactions().empty()) << c.name;
    store.launch();
    EXPECT_TRUE(store.store->paymentQueue()->transactions().empty()) << c.name;
  }
}

TEST_F(PaymentQueueTest, AnUnfinishedPurchaseIsDeliveredAgainAtEveryLaunchUntilFinished) {
  const auto bought = buy("coins.100");
  ASSERT_EQ(bought->transactionState, State::Purchased);

  nextLaunch();
  // Nothing is delivered before an observer is there; each observer added
  // gets the purchase left over.
  fixture.queue->runUntilIdle();
  auto first = observe();
  auto second = observe();
  fixture.queue->runUntilIdle();
  for (const auto& observer : {first, second}) {
    ASSERT_EQ(observer->updated().size(), 1u);
    const auto again = observer->updated()[0];
    EXPECT_EQ(again->transactionState, State::Purchased);
    // The same identifier and date show that this is the old purchase delivered again and not a
    // new one.
    EXPECT_EQ(again->transactionIdentifier, bought->transactionIdentifier);
    EXPECT_EQ(again->transactionDate, bought->transactionDate);
    EXPECT_EQ(again->payment.productIdentifier, "coins.100");
  }

  // Delivery alone does not finish a purchase: it was delivered in the launch above and has to
  // come back in this one.
  nextLaunch();
  auto observer = observe();
  fixture.queue->runUntilIdle();
  ASSERT_EQ(observer->updated().size(), 1u);
  queue()->finishTransaction(*observer->updated()[0]);
  fixture.queue->runUntilIdle();
  EXPECT_EQ(observer->removed().size(), 1u);
  EXPECT_TRUE(queue()->transactions().empty());

  nextLaunch();
  auto later = observe();
  fixture.queue->runUntilIdle();
  EXPECT_TRUE(later->updated().empty());
  EXPECT_TRUE(queue()->transactions().empty());
  // Identifiers go on from where the data folder left them.
  EXPECT_EQ(buy("coins.100")->transactionIdentifier, "1000000000000002");
}

TEST_F(PaymentQueueTest, FinishingIsOnlyForTransactionsThatAreDone) {
  auto observer = observe();
  queue()->addPayment(Payment{"coins.100", 1, {}});
  platform::testing::LogCapture log;
  // The callback queue has not run since the payment, so the transaction is already listed but
  // still purchasing.
  const auto purchasing = queue()->transactions().at(0);
  // The refusal must leave the transaction in place, as it goes on to be purchased below.
  queue()->finishTransaction(*purchasing);
  EXPECT_TRUE(log.contains("cannot be finished while it is purchasing"));
  fixture.queue->runUntilIdle();
  const auto purchased = observer->updated().back();
  queue()->finishTransaction(*purchased);
  // The first call has taken it out, so this one finds nothing and only logs; observers still hear
  // of a single removal.
  queue()->finishTransaction(*purchased);
  EXPECT_TRUE(log.contains("not in the queue"));
  fixture.queue->runUntilIdle();
  EXPECT_EQ(observer->removed().size(), 1u);
}

TEST_F(PaymentQueueTest, RepurchasesAndRenewalsPointAtTheFirstPurchase) {
  const auto unlock = buy("unlock.all");
  const auto unlockAgain = buy("unlock.all");
  // A non-consumable bought again gets an identifier of its own and a link to the first purchase.
  ASSERT_TRUE(unlockAgain->originalTransaction);
  EXPECT_EQ(unlockAgain->originalTransaction->transactionIdentifier, unlock->transactionIdentifier);
  EXPECT_NE(unlockAgain->transactionIdentifier, unlock->transactionIdentifier);

  buy("coins.100");
  EXPECT_EQ(buy("coins.100")->originalTransaction, nullptr);  // consumables stand alone
  buy("season.pass");
  // A non-renewing subscription behaves like a consumable here: the second purchase has no link to
  // the first.
  EXPECT_EQ(buy("season.pass")->originalTransaction, nullptr);

  EXPECT_FALSE(queue()->renewSubscription("pro.monthly"));  // never bought
  EXPECT_FALSE(queue()->renewSubscription("coins.100"));    // no subscription
  const auto monthly = buy("pro.monthly");
  // Added after the earlier purchases were delivered, so it sees the renewal alone. Unfinished
  // purchases of the current launch are not sent again to a new observer; those left from an
  // earlier launch are.
  auto observer = observe();
  // Thirty days of 86400 seconds, 2592000 in all, set the renewal's date apart from that of the
  // purchase.
  fixture.queue->clock()->advance(30 * 86400);
  EXPECT_TRUE(queue()->renewSubscription("pro.monthly"));
  fixture.queue->runUntilIdle();
  ASSERT_EQ(observer->updated().size(), 1u);
  const auto renewal = observer->updated()[0];
  EXPECT_EQ(renewal->transactionState, State::Purchased);
  ASSERT_TRUE(renewal->originalTransaction);
  EXPECT_EQ(renewal->originalTransaction->transactionIdentifier, monthly->transactionIdentifier);
  EXPECT_EQ(renewal->transactionDate, fixture.queue->clock()->now());

  // The original survives a launch.
  nextLaunch();
  auto relaunched = observe();
  fixture.queue->runUntilIdle();
  bool found = false;
  // Eight purchases were left unfinished above, so the renewal is picked out by its identifier;
  // found keeps the test from passing when the loop never meets it.
  for (const auto& t : relaunched->updated()) {
    if (t->transactionIdentifier != renewal->transactionIdentifier) continue;
    found = true;
    ASSERT_TRUE(t->originalTransaction);
    EXPECT_EQ(t->originalTransaction->transactionIdentifier, monthly->transactionIdentifier);
  }
  EXPECT_TRUE(found);
}

TEST_F(PaymentQueueTest, TransactionRecordsCarryNumericIdsAndTheDeviceVerification) {
  const auto monthly = buy("pro.monthly");
  EXPECT_TRUE(queue()->renewSubscription("pro.monthly"));
  fixture.queue->runUntilIdle();
  // New transactions go to the end, so the last one is the renewal.
  const auto renewal = queue()->transactions().back();

  const auto first = queue()->transactionRecord(*monthly);
  const auto second = queue()->transactionRecord(*renewal);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->productID, "pro.monthly");
  EXPECT_EQ(first->purchasedQuantity, 1);
  // The record's id is the transaction's decimal identifier as a number. A first purchase is its
  // own original, and the renewal, 1000000000000002, keeps 1000000000000001 as its originalID.
  EXPECT_EQ(first->id, 1000000000000001ULL);
  EXPECT_EQ(first->originalID, first->id);
  EXPECT_EQ(second->id, 1000000000000002ULL);
  EXPECT_EQ(second->originalID, first->id);
  EXPECT_EQ(first->purchaseDate, *monthly->transactionDate);
  EXPECT_TRUE(security::uuidBytes(first->deviceVerificationNonce));
  // Each transaction has its own nonce, so two purchases on one device have different proofs.
  EXPECT_NE(first->deviceVerificationNonce, second->deviceVerificationNonce);

  // The proof is SHA-384 over the lower-cased nonce, then the lower-cased
  // device identifier.
  const auto device = fixture.store->deviceVerificationID();
  ASSERT_TRUE(device);
  EXPECT_EQ(device, security::identifierForVendor(folder.sandbox()));
  EXPECT_EQ(first->deviceVerification, Transaction::deviceVerificationFor(first->deviceVerificationNonce, *device));
  // A fixed digest pins down the order of the inputs and the lower-casing, which a comparison of
  // the function with itself would not. Both arguments hold upper-case letters, and the 48 bytes
  // print as 96 hex digits.
  EXPECT_EQ(hexString(Transaction::deviceVerificationFor("3F2504E0-4F89-41D3-9A0C-0305E82C3301",
                                                         "6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8")),
            "8736f2138a74b9c1332c65b224aa12d372f4675d81db5f3e1b2635691be7ec9a8565cc873d87e323f8254bd9cbdbbda7");

  // Failed and purchasing transactions have no record.
  PaymentTransaction failed;
  failed.transactionState = State::Failed;
  EXPECT_EQ(queue()->transactionRecord(failed), std::nullopt);

  // The records, nonces included, are the same after a launch.
  nextLaunch();
  const auto records = queue()->transactionRecords();
  ASSERT_EQ(records.size(), 2u);
  // Records come oldest first, so index 0 is the purchase and 1 the renewal. A nonce made anew at
  // launch would change the digest compared next as well.
  EXPECT_EQ(records[0].deviceVerificationNonce, first->deviceVerificationNonce);
  EXPECT_EQ(records[0].deviceVerification, first->deviceVerification);
  EXPECT_EQ(records[1].originalID, first->id);
}

TEST_F(PaymentQueueTest, ADamagedKeptFileIsMovedAsideAndNeverWrittenOver) {
  buy("coins.100");
  // The purchase above makes sure there is a stored file to damage. The path is taken once and
  // used for every later launch over the same folder.
  const auto file = queue()->storageFile();
  // The texts are a document cut short, a wrong outer type, a purchase with nothing but an id, and
  // a counter given as text instead of a number.
  const char* damaged[] = {
      "{\"purchases\": [",
      "[]",
      R"({"nextTransactionIdentifier": 5, "purchases": [{"id": 1}]})",
      R"({"nextTransactionIdentifier": "5", "purchases": []})",
  };
  for (const char* text : damaged) {
    std::ofstream(file, std::ios::trunc) << text;
    // Removes what the previous round moved aside, so the text read below must come from this
    // round.
    std::filesystem::remove(file.string() + ".damaged");
    // Capture has to start before the launch, since that is when the file is read and the message
    // logged.
    platform::testing::LogCapture log;
    nextLaunch();
    EXPECT_TRUE(queue()->transactions().empty()) << text;
    EXPECT_TRUE(log.contains("moved aside")) << text;
    EXPECT_EQ(*readFile(file.string() + ".damaged"), text);
    // New purchases are kept in a new file; the damaged one stays as it was.
    buy("coins.100");
    EXPECT_EQ(*readFile(file.string() + ".damaged"), text);
    nextLaunch();
    // Only the purchase made after the damage is there; nothing from before it is brought back.
    EXPECT_EQ(queue()->transactions().size(), 1u) << text;
  }
}

TEST_F(PaymentQueueTest, ObserversMayChangeTheObserverListWhileTheyAreCalled) {
  auto late = std::make_shared<test::RecordingObserver>();
  auto first = observe();
  auto second = observe();
  // Runs inside the delivery of the purchasing update and again for the purchased one. The second
  // time, it removes an observer that is already gone and adds one that is already there.
  first->onUpdate = [&](PaymentQueue& q, const PaymentTransactions&) {
    q.removeTransactionObserver(second);
    q.addTransactionObserver(late);
  };
  queue()->addPayment(Payment{"coins.100", 1, {}});
  fixture.queue->runUntilIdle();
  // The delivery in progress still reaches the observers it started with.
  EXPECT_EQ(first->states(), (std::vector<State>{State::Purchasing, State::Purchased}));
  EXPECT_EQ(second->states(), (std::vector<State>{State::Purchasing}));
  EXPECT_EQ(late->states(), (std::vector<State>{State::Purchased}));
  // An observer that is gone is skipped.
  second.reset();
  // The vector shares ownership of second, so both references must go before the observer is
  // destroyed. The local variable still holds first, which stays on the queue.
  observers.clear();
  late.reset();
  // The callback captured second and late by reference, and both are null now, so it must not run
  // for the next payment.
  first->onUpdate = nullptr;
  queue()->addPayment(Payment{"coins.100", 1, {}});
  fixture.queue->runUntilIdle();
  // Two payments with two states each, 2 + 2 = 4.
  EXPECT_EQ(first->states().size(), 4u);
}

}  // namespace
}  // namespace platform::storekit
