#pragma once
// The analytics entry's observer of the store's payment queue: every batch
// of updated transactions goes to VAZAnalytics::paymentQueueUpdatedTransactions.

#include "platform/storekit/PaymentQueue.h"

namespace measurement {

class VAZPaymentQueueObserver : public platform::storekit::PaymentTransactionObserver {
 public:
  void paymentQueueUpdatedTransactions(platform::storekit::PaymentQueue& queue,
                                       const platform::storekit::PaymentTransactions& transactions) override;
};

}  // namespace measurement
