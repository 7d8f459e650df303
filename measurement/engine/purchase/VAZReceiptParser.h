#pragma once
// Reads the store receipt of the bundle (StoreKit/receipt, or
// StoreKit/sandboxReceipt) for measurement only: whether it belongs to this
// device and holds in-app purchases, whether the running build is the one
// first bought, and the in-app purchase items it records. The receipt is not
// decoded: its bytes are scanned for the fixed byte patterns of the
// attributes these answers need, and the value after each match is taken.
// Every length and offset is checked against the input, so a truncated or
// hostile receipt yields "no receipt data" and a log line, never a read past
// its end.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "measurement/engine/purchase/VAZInAppPurchaseItem.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Value.h"

namespace measurement {

// In a byte pattern, this value matches any byte (and captures it).
inline constexpr std::uint8_t VAZBytePatternWildcard = 255;

// The bytes after `pattern` matched at `offset`, as many as the last byte
// captured by a wildcard says; nullopt when the pattern does not match there,
// nothing was captured, the captured length is 0 or the value would run past
// the end of the data.
std::optional<platform::Data> VAZMatchByteSequence(std::span<const std::uint8_t> pattern, const platform::Data& data,
                                                   std::int32_t offset);
// VAZMatchByteSequence with the in-app purchase marker.
std::optional<platform::Data> VAZMatchIWithData(const platform::Data& data, std::int32_t offset);

// What the receipt checks read of the install.
struct VAZReceiptEnvironment {
  platform::Bundle bundle;  // the receipt file, the bundle identifier, "CFBundleVersion"
  std::optional<std::string> identifierForVendor;  // UUID text
  // The main bundle and the current sandbox's identifier for vendor.
  static VAZReceiptEnvironment current();
};

// The receipt matches this device and holds in-app purchase data. Computed
// once per process (later calls give the first answer).
bool VAZParseData();
// The receipt's original application version equals the running build.
// Computed once per process.
bool VAZParseVersion();
// The same answers, computed afresh for the given environment.
bool VAZParseDataWithEnvironment(const VAZReceiptEnvironment& environment);
bool VAZParseVersionWithEnvironment(const VAZReceiptEnvironment& environment);
// Forgets the once-per-process answers, so that the next calls compute them
// again.
void VAZResetReceiptParseCacheForTesting();

// The in-app purchase items of receipt bytes (empty when none is found);
// nullopt for empty data. Items without a product id are left out.
std::optional<std::vector<VAZInAppPurchaseItem>> VAZParsePurchaseItems(const platform::Data& data);

// The items of the product (when given) purchased in the second of the date
// (when given), oldest purchase first (items without a readable date first,
// in their receipt order); nullopt when items is empty or neither a product
// id nor a date is given.
std::optional<std::vector<VAZInAppPurchaseItem>> VAZMatchingInAppPurchaseItems(
    const std::vector<VAZInAppPurchaseItem>& items, const std::optional<std::string>& productID,
    std::optional<double> date);

}  // namespace measurement
