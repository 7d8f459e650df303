/*
 * Passes each batch of updated transactions on to the analytics entry unchanged, ignoring the
 * queue and keeping no state of its own.
 */
#include "measurement/engine/purchase/VAZPaymentQueueObserver.h"

#include "measurement/engine/VAZAnalytics.h"

namespace measurement {

void VAZPaymentQueueObserver::paymentQueueUpdatedTransactions(platform::storekit::PaymentQueue&,
                                                              const platform::storekit::PaymentTransactions& transactions) {
  VAZAnalytics::paymentQueueUpdatedTransactions(transactions);
}

}  // namespace measurement
