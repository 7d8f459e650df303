#pragma once
// The running total, per currency, of what the user has spent: internal user
// properties "_ltv_" + the currency code (int64 micros, origin "auto") that
// travel with every later bundle. Purchase events add to them, refunds take
// away; at most `maxTrackedCurrencies` currencies are kept, the one set
// longest ago giving way to a new one.

#include <cstdint>

#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/database/VAZDatabase.h"

namespace measurement {

inline constexpr const char* VAZLifetimeValueUserPropertyPrefix = "_ltv_";

class VAZLifetimeValueRecorder {
 public:
  // "_iap", or an ecommerce purchase event.
  static bool isPurchaseEvent(const VAZEvent& event);
  // "ecommerce_purchase", "purchase" and "refund".
  static bool isEcommercePurchaseEvent(const VAZEvent& event);
  // Adds the event's amount to its currency's total. True also when there is
  // nothing to record (not a purchase, no usable currency or value); false
  // when the amount is out of range or the database work failed, which
  // leaves the stored totals as they were.
  static bool recordLifetimeValueToDatabase(VAZDatabase& database, const VAZEvent& event,
                                            std::int32_t maxTrackedCurrencies, double now);
};

}  // namespace measurement
