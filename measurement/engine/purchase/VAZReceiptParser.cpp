/*
 * Finds fields in the application's store receipt by sliding byte patterns over it instead of
 * decoding its full structure. One matcher serves the whole file: it compares a pattern at an
 * offset and returns the bytes that follow, as many as the last wildcard says. On it rest the
 * check of the receipt against device and bundle, the check of its version, and the list of in-app
 * items, which can then be filtered by product and date. The two checks without arguments remember
 * their answer for the process under a shared mutex; the rest works on what it is given.
 */
#include "measurement/engine/purchase/VAZReceiptParser.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <mutex>

#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZInstallEnvironment.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Utf16.h"
#include "platform/security/Digest.h"
#include "platform/security/VendorIdentifier.h"

namespace measurement {

namespace {

constexpr std::uint8_t W = VAZBytePatternWildcard;

// Receipt attributes: SEQUENCE, type, version, OCTET STRING and its length.
constexpr std::array<std::uint8_t, 10> kBundleIdentifier = {0x30, W, 0x02, 0x01, 0x02, 0x02, 0x01, W, 0x04, W};
// In these attribute patterns the last wildcard is the length of the octet string, so the bytes
// taken still begin with whatever the string holds, including an inner tag and length. That is why
// the bundle identifier and version are read from their third byte on.
constexpr std::array<std::uint8_t, 10> kOpaqueValue = {0x30, W, 0x02, 0x01, 0x04, 0x02, 0x01, W, 0x04, W};
constexpr std::array<std::uint8_t, 10> kHash = {0x30, W, 0x02, 0x01, 0x05, 0x02, 0x01, W, 0x04, W};
constexpr std::array<std::uint8_t, 10> kOriginalVersion = {0x30, W, 0x02, 0x01, 0x13, 0x02, 0x01, W, 0x04, W};
// The in-app purchase attribute; its version byte is the length taken.
constexpr std::array<std::uint8_t, 7> kInAppPurchase = {0x02, 0x01, 0x11, 0x02, 0x01, W, 0x04};

constexpr std::uint8_t kUTF8String = 0x0C;
constexpr std::uint8_t kIA5String = 0x16;
constexpr std::uint8_t kInteger = 0x02;

// In-app item attributes: two-byte type 06XX, version, OCTET STRING, inner
// value with its tag and length.
constexpr std::array<std::uint8_t, 11> itemPattern(std::uint8_t type, std::uint8_t tag) {
  // The tag is part of the pattern and the last wildcard is the inner length, so a match gives the
  // bare value, unlike the receipt attributes above.
  return {0x02, 0x02, 0x06, type, 0x02, 0x01, W, 0x04, W, tag, W};
}

enum class ItemField {
  ProductID,
  TransactionID,
  OriginalTransactionID,
  SubscriptionExpirationDate,
  FreeTrial,
  IntroductoryOffer,
  PurchaseType,
  WebOrderLineItemID,
  PurchaseDate,
  OriginalPurchaseDate,
  CancellationDate,
};

struct ItemAttribute {
  ItemField field;
  std::array<std::uint8_t, 11> pattern;
};

// In the order the scan tries them.
constexpr std::array<ItemAttribute, 11> kItemAttributes = {{
    {ItemField::ProductID, itemPattern(0xA6, kUTF8String)},
    {ItemField::TransactionID, itemPattern(0xA7, kUTF8String)},
    {ItemField::OriginalTransactionID, itemPattern(0xA9, kUTF8String)},
    {ItemField::SubscriptionExpirationDate, itemPattern(0xAC, kIA5String)},
    {ItemField::FreeTrial, itemPattern(0xB1, kInteger)},
    {ItemField::IntroductoryOffer, itemPattern(0xB7, kInteger)},
    {ItemField::PurchaseType, itemPattern(0xAB, kInteger)},
    {ItemField::WebOrderLineItemID, itemPattern(0xAF, kInteger)},
    {ItemField::PurchaseDate, itemPattern(0xA8, kIA5String)},
    {ItemField::OriginalPurchaseDate, itemPattern(0xAA, kIA5String)},
    {ItemField::CancellationDate, itemPattern(0xB0, kIA5String)},
}};

// Fields read from their first byte alone; the item scan refuses them at any other length.
bool isOneByteField(ItemField field) {
  return field == ItemField::FreeTrial || field == ItemField::IntroductoryOffer || field == ItemField::PurchaseType;
}

void log(std::int64_t code, std::string_view message, const VAZLogContexts& contexts = {}) {
  VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::WarningSilent, code, message, contexts);
}

// The offsets a scan may try: the data's positions, at most as many as a
// signed 32-bit offset can name.
std::int64_t scanLimit(const platform::Data& data) {
  return std::min<std::int64_t>(static_cast<std::int64_t>(data.size()), INT32_MAX);
}

std::optional<std::string> utf8Text(const platform::Data& bytes, std::size_t from = 0) {
  if (from > bytes.size()) return std::nullopt;
  // The bytes from `from` on must be valid UTF-8 as a whole; one bad sequence gives nullopt
  // instead of a shortened text.
  std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
  if (!platform::isValidUtf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> asciiText(const platform::Data& bytes) {
  for (std::uint8_t byte : bytes) {
    // IA5 strings are seven-bit, so a byte from 0x80 up means that this is not such a text.
    if (byte >= 0x80) return std::nullopt;
  }
  return std::string(bytes.begin(), bytes.end());
}

// The receipt's bytes; nullopt when there is no receipt file or it cannot
// be read.
std::optional<platform::Data> receiptData(const platform::Bundle& bundle) {
  auto url = VAZAEU::appStoreRURL(bundle);
  if (!url) return std::nullopt;
  auto text = platform::readFile(*url);
  if (!text) return std::nullopt;
  return platform::Data(text->begin(), text->end());
}

std::optional<std::string> bundleVersion(const platform::Bundle& bundle) {
  const platform::Value* version = bundle.objectForInfoDictionaryKey("CFBundleVersion");
  if (!version || !version->isString()) return std::nullopt;
  return *version->asString();
}

// Logs what is odd but decides nothing: the digest comparison of the receipt check gives the
// verdict. For an identifier of 5 bytes, the data has 7, and its second byte should be 5.
void checkBundleIdentifier(const platform::Data& b, const platform::Bundle& bundle) {
  // Must return here, as the lines below read the first two bytes and subtract 2 from an unsigned
  // size.
  if (b.size() <= 2) {
    log(39019, "B data is too short. Length", {VAZLogContext(static_cast<long long>(b.size()))});
    return;
  }
  if (b[0] != kUTF8String) log(39020, "B data byte 0 is wrong. Value", {VAZLogContext(static_cast<int>(b[0]))});
  if (b[1] != b.size() - 2) {
    log(39021, "B data byte 1 is wrong. Value, expected value",
        {VAZLogContext(static_cast<int>(b[1])), VAZLogContext(static_cast<long long>(b.size() - 2))});
  }
  if (utf8Text(b, 2) != bundle.bundleIdentifier()) log(39022, "B data does not match actual string");
}

// Answers of the two once-per-process checks. An empty optional means not yet run, which keeps a
// remembered false apart from no answer; the mutex guards both.
struct ReceiptCache {
  std::mutex mutex;
  std::optional<bool> data;
  std::optional<bool> version;
};

ReceiptCache& cache() {
  static ReceiptCache value;
  return value;
}

}  // namespace

std::optional<platform::Data> VAZMatchByteSequence(std::span<const std::uint8_t> pattern, const platform::Data& data,
                                                   std::int32_t offset) {
  // 64-bit sums: an offset near the 32-bit limit must not wrap around.
  const std::int64_t start = offset;
  const std::int64_t size = static_cast<std::int64_t>(data.size());
  const std::int64_t length = static_cast<std::int64_t>(pattern.size());
  // The comparison is >= because at least one byte must follow the pattern. It also keeps every
  // read in the loop below inside the data.
  if (start < 0 || data.empty() || pattern.empty() || start + length >= size) return std::nullopt;
  std::optional<std::uint8_t> captured;
  for (std::int64_t i = 0; i < length; ++i) {
    const std::uint8_t byte = data[static_cast<std::size_t>(start + i)];
    if (pattern[static_cast<std::size_t>(i)] == VAZBytePatternWildcard) {
      // Each wildcard overwrites the one before it, so the last one in the pattern gives the
      // length.
      captured = byte;
    } else if (pattern[static_cast<std::size_t>(i)] != byte) {
      return std::nullopt;
    }
  }
  // A pattern of 7 bytes at offset 10 whose last wildcard reads 5 takes the bytes 17 to 21, so the
  // data must hold at least 22. A pattern without a wildcard, a zero length or a run past the end
  // counts as no match.
  if (!captured || *captured == 0 || start + length + *captured > size) return std::nullopt;
  if (*captured >= 128) log(39027, "Data is longer than 127");
  const auto from = data.begin() + static_cast<std::ptrdiff_t>(start + length);
  return platform::Data(from, from + *captured);
}

std::optional<platform::Data> VAZMatchIWithData(const platform::Data& data, std::int32_t offset) {
  return VAZMatchByteSequence(kInAppPurchase, data, offset);
}

VAZReceiptEnvironment VAZReceiptEnvironment::current() {
  return VAZReceiptEnvironment{platform::Bundle::main(), platform::security::identifierForVendor()};
}

// Each missing piece ends the check with its own log code. The cheap questions about the
// environment come first, so that the receipt is not read when the answer is already false.
bool VAZParseDataWithEnvironment(const VAZReceiptEnvironment& environment) {
  const platform::Bundle& bundle = environment.bundle;
  if (VAZAEU::isNOD()) {
    log(39000, "Parsed data is on simulator");
    return false;
  }
  if (VAZAEU::isASRS(bundle)) {
    log(39001, "Parsed data is sandbox");
    return false;
  }
  const auto data = receiptData(bundle);
  if (!data) {
    log(39009, "Parsed data is nil");
    return false;
  }
  if (data->empty()) {
    log(39011, "Parsed data is empty");
    return false;
  }
  // Without a vendor identifier, or with one that does not convert to bytes, the digest cannot be
  // rebuilt.
  const auto deviceID = environment.identifierForVendor ? platform::security::uuidBytes(*environment.identifierForVendor)
                                                        : std::nullopt;
  if (!deviceID) {
    log(39013, "Device ID data is nil");
    return false;
  }
  std::optional<platform::Data> o, b, h, i;
  const std::int64_t limit = scanLimit(*data);
  // One pass looks for all four parts at each offset, in whatever order the receipt has them. The
  // first match of each is kept, and the scan stops once all are found.
  for (std::int64_t offset = 0; offset < limit && !(o && b && h && i); ++offset) {
    const auto at = static_cast<std::int32_t>(offset);
    if (!o) o = VAZMatchByteSequence(kOpaqueValue, *data, at);
    if (!b) {
      b = VAZMatchByteSequence(kBundleIdentifier, *data, at);
      if (b) checkBundleIdentifier(*b, bundle);
    }
    if (!h) h = VAZMatchByteSequence(kHash, *data, at);
    if (!i) i = VAZMatchIWithData(*data, at);
  }
  // The in-app purchase part must be present, but its content does not enter the digest.
  if (!i) {
    log(39014, "I data is missing");
    return false;
  }
  if (!o) {
    log(39015, "O data is missing");
    return false;
  }
  if (!b) {
    log(39016, "B data is missing");
    return false;
  }
  if (!h) {
    log(39017, "H data is missing");
    return false;
  }
  // The order is fixed: device identifier, opaque value, bundle identifier. The last goes in as
  // found, with its tag and length bytes; leaving them out or changing the order would give
  // another digest.
  platform::Data input = *deviceID;
  input.insert(input.end(), o->begin(), o->end());
  input.insert(input.end(), b->begin(), b->end());
  // Either digest is accepted. The two differ in length, so the stored hash can equal only one of
  // them.
  if (platform::security::sha1(input) == *h || platform::security::sha256(input) == *h) return true;
  log(39018, "H data does not match");
  return false;
}

bool VAZParseVersionWithEnvironment(const VAZReceiptEnvironment& environment) {
  const platform::Bundle& bundle = environment.bundle;
  // The environments that make the receipt check answer false count as passed here, and no receipt
  // is read.
  if (VAZAEU::isNOD() || VAZAEU::isASRS(bundle)) return true;
  const auto data = receiptData(bundle);
  if (!data) {
    log(39002, "Version data is nil");
    return false;
  }
  if (data->empty()) {
    log(39004, "Version data is empty");
    return false;
  }
  std::optional<platform::Data> v;
  const std::int64_t limit = scanLimit(*data);
  for (std::int64_t offset = 0; offset < limit && !v; ++offset) {
    v = VAZMatchByteSequence(kOriginalVersion, *data, static_cast<std::int32_t>(offset));
  }
  // A missing attribute counts as length 0, so it shares the log and the answer of one that is too
  // short. After this, the first two bytes can be read.
  const std::size_t length = v ? v->size() : 0;
  if (length <= 2) {
    log(39006, "V data is too short. Length", {VAZLogContext(static_cast<long long>(length))});
    return false;
  }
  // A wrong tag or length byte is logged only; the comparison of the texts below decides.
  if ((*v)[0] != kUTF8String) log(39007, "V data byte 0 is wrong. Value", {VAZLogContext(static_cast<int>((*v)[0]))});
  if ((*v)[1] != length - 2) {
    log(39008, "V data byte 1 is wrong. Value, expected",
        {VAZLogContext(static_cast<int>((*v)[1])), VAZLogContext(static_cast<long long>(length - 2))});
  }
  const auto text = utf8Text(*v, 2);
  const auto version = bundleVersion(bundle);
  // The texts must be equal character by character, so "1.0" does not match "1.0.0". An unreadable
  // text or a bundle without a version string gives false.
  return text && version && *text == *version;
}

bool VAZParseData() {
  ReceiptCache& c = cache();
  // The lock is held while the receipt is parsed, so callers arriving together wait for one parse.
  // A false is remembered like a true, and a receipt that turns up later is not looked at.
  std::lock_guard lock(c.mutex);
  if (!c.data) c.data = VAZParseDataWithEnvironment(VAZReceiptEnvironment::current());
  return *c.data;
}

bool VAZParseVersion() {
  ReceiptCache& c = cache();
  std::lock_guard lock(c.mutex);
  // Kept apart from the other answer, so either check can run first or alone.
  if (!c.version) c.version = VAZParseVersionWithEnvironment(VAZReceiptEnvironment::current());
  return *c.version;
}

void VAZResetReceiptParseCacheForTesting() {
  ReceiptCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.data.reset();
  c.version.reset();
}

// Walks the receipt once. An in-app purchase marker closes the item before it and opens a new one;
// the fields after it fill that item until the next marker. Empty data gives nullopt, while data
// without items gives an empty list.
std::optional<std::vector<VAZInAppPurchaseItem>> VAZParsePurchaseItems(const platform::Data& data) {
  if (data.empty()) return std::nullopt;
  std::vector<VAZInAppPurchaseItem> result;
  std::optional<VAZInAppPurchaseItem> current;
  std::array<bool, kItemAttributes.size()> found{};
  auto close = [&] {
    // An item without a readable product identifier is dropped, as nothing could tie it to a
    // purchase.
    if (current && current->productID) result.push_back(std::move(*current));
    current.reset();
  };
  const std::int64_t limit = scanLimit(data);
  std::int64_t offset = 0;
  while (offset < limit) {
    const auto at = static_cast<std::int32_t>(offset);
    if (auto marker = VAZMatchIWithData(data, at)) {
      close();
      current.emplace();
      // Cleared for each item, or a field seen in one would be skipped in all later ones.
      found.fill(false);
      // Steps over the marker and the bytes it took: with a version byte of 1, that is 7 + 1 = 8.
      offset += static_cast<std::int64_t>(kInAppPurchase.size() + marker->size());
      continue;
    }
    // Bytes before the first marker belong to no item, so field patterns are not tried there.
    if (!current) {
      ++offset;
      continue;
    }
    bool moved = false;
    for (std::size_t k = 0; k < kItemAttributes.size() && !moved; ++k) {
      // A field already met in this item is not tried again, so its first occurrence stands.
      if (found[k]) continue;
      const ItemAttribute& attribute = kItemAttributes[k];
      auto value = VAZMatchByteSequence(attribute.pattern, data, at);
      if (!value) continue;
      found[k] = true;
      // A one-byte field of another length is passed over, and the later
      // patterns still get their chance at this offset.
      if (isOneByteField(attribute.field) && value->size() != 1) continue;
      VAZInAppPurchaseItem& item = *current;
      switch (attribute.field) {
        case ItemField::ProductID: item.productID = utf8Text(*value); break;
        case ItemField::TransactionID: item.transactionID = utf8Text(*value); break;
        case ItemField::OriginalTransactionID: item.originalTransactionID = utf8Text(*value); break;
        case ItemField::SubscriptionExpirationDate: item.subscriptionExpirationDateIA5String = asciiText(*value); break;
        case ItemField::FreeTrial:
          if ((*value)[0] > 1) log(39025, "Subdata FT unexpected value", {VAZLogContext(static_cast<int>((*value)[0]))});
          // Values above 1 are logged and then read as false.
          item.freeTrial = (*value)[0] == 1;
          break;
        case ItemField::IntroductoryOffer:
          if ((*value)[0] > 1) log(39028, "Subdata IO unexpected value", {VAZLogContext(static_cast<int>((*value)[0]))});
          item.introductoryOffer = (*value)[0] == 1;
          break;
        case ItemField::PurchaseType: item.purchaseType = (*value)[0]; break;
        case ItemField::WebOrderLineItemID:
          // Zero leaves the field unset, so it cannot be told from an absent one.
          if (const std::int64_t id = vaz_64LeastSignificantBits(*value); id != 0) {
            item.webOrderLineItemID = static_cast<std::uint64_t>(id);
          }
          break;
        case ItemField::PurchaseDate: item.purchaseDateIA5String = asciiText(*value); break;
        case ItemField::OriginalPurchaseDate: item.originalPurchaseDateIA5String = asciiText(*value); break;
        case ItemField::CancellationDate: item.cancellationDateIA5String = asciiText(*value); break;
      }
      // Jumps past the whole field, so its content is not searched for patterns: a product
      // identifier of 13 bytes moves the scan on by 11 + 13 = 24.
      offset += static_cast<std::int64_t>(attribute.pattern.size() + value->size());
      moved = true;
    }
    if (!moved) ++offset;
  }
  // The last item has no marker after it to close it, and would be lost without this call.
  close();
  return result;
}

// Keeps the items that meet each condition given. Having nothing to search or to search by gives
// nullopt; a search that finds nothing gives an empty list.
std::optional<std::vector<VAZInAppPurchaseItem>> VAZMatchingInAppPurchaseItems(
    const std::vector<VAZInAppPurchaseItem>& items, const std::optional<std::string>& productID,
    std::optional<double> date) {
  // An empty product identifier counts as none, leaving the date as the only condition.
  const bool byProduct = productID && !productID->empty();
  if (items.empty() || (!byProduct && !date)) return std::nullopt;
  std::vector<VAZInAppPurchaseItem> kept;
  for (const VAZInAppPurchaseItem& item : items) {
    if (byProduct && item.productID != productID) continue;
    // Receipts date purchases in whole seconds; a transaction date carries
    // the fraction of its second, which must not keep it from its item.
    if (date && item.purchaseDate() != std::floor(*date)) continue;
    kept.push_back(item);
  }
  // Items without a readable date sort first; the stable sort keeps receipt
  // order among equals.
  std::stable_sort(kept.begin(), kept.end(), [](const VAZInAppPurchaseItem& a, const VAZInAppPurchaseItem& b) {
    const auto left = a.purchaseDate();
    const auto right = b.purchaseDate();
    // The right side must be tested first. When both dates are missing, neither item may come
    // before the other; testing the left first would put each before the other and break the
    // ordering the sort relies on.
    if (!right) return false;
    if (!left) return true;
    return *left < *right;
  });
  return kept;
}

}  // namespace measurement
