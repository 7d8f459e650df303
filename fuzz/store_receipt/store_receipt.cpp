// Store receipts as the engine scans them: the in-app purchase items of any
// bytes, and the receipt checks over the same bytes as the bundle's receipt
// file.

#include "fuzz/FuzzTarget.h"
#include "measurement/engine/tests/support/ReceiptFixture.h"

using namespace measurement;

RUVADO_FUZZ_TARGET(store_receipt) {
  static test::ReceiptLog log;  // the scanner's messages go to a monitor of its own
  static const test::ReceiptBundle bundle;
  const platform::Data bytes(data, data + size);
  if (auto items = VAZParsePurchaseItems(bytes)) {
    for (const VAZInAppPurchaseItem& item : *items) (void)item;
    (void)VAZMatchingInAppPurchaseItems(*items, std::string("com.example.item"), 1700000000.0);
    (void)VAZMatchingInAppPurchaseItems(*items, std::nullopt, 1700000000.0);
  }
  bundle.writeReceipt(bytes);
  (void)VAZParseDataWithEnvironment(bundle.environment());
  (void)VAZParseVersionWithEnvironment(bundle.environment());
  // The monitor's queue runs what the scan logged, so nothing piles up
  // from one input to the next.
  (void)log.last();
  return 0;
}
