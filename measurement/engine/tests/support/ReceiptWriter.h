/*
 * Builds a receipt's bytes from the inside out, because each DER element states the length of
 * content that must already be encoded. The chained setters only store values; build() then
 * encodes them and works out the hash from what is stored at that moment. The hash therefore
 * covers the final opaque value and bundle identifier, whatever order the setters were called in.
 * The exception is the group of hash setters, where the last call wins.
 */
#pragma once
// Writes store receipts for tests: the attributes the receipt scanner reads
// (bundle identifier, opaque value, hash, original application version and
// in-app purchase items), DER-encoded inside a container header, with the
// hash made for a chosen device the way the store makes it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/security/Digest.h"
#include "platform/security/VendorIdentifier.h"

namespace measurement::test {

// A field left unset produces no attribute at all, so a test can leave out exactly the one it is
// about. Strings, dates included, are written as given with no format check.
struct ReceiptItem {
  std::optional<std::string> productID;
  std::optional<std::string> transactionID;
  std::optional<std::string> originalTransactionID;
  std::optional<std::string> purchaseDate;  // "2024-05-01T10:00:00Z"
  std::optional<std::string> originalPurchaseDate;
  std::optional<std::string> expirationDate;
  std::optional<std::string> cancellationDate;
  std::optional<std::int64_t> purchaseType;
  std::optional<std::int64_t> freeTrial;
  std::optional<std::int64_t> introductoryOffer;
  std::optional<std::uint64_t> webOrderLineItemID;
  // Raw attributes appended after the ones above: (type byte after 06, inner
  // value with its tag and length).
  std::vector<std::pair<std::uint8_t, platform::Data>> extra;
};

class ReceiptWriter {
 public:
  enum class HashKind { SHA1, SHA256 };

  // DER TLV with a definite length (short or long form).
  static platform::Data tlv(std::uint8_t tag, const platform::Data& content) {
    platform::Data out{tag};
    const std::size_t n = content.size();
    // Lengths up to 127 fit in one byte. Longer ones get a count byte with the top bit set, then
    // the length in big-endian order: 300 bytes of content give 82 01 2C.
    if (n < 128) {
      out.push_back(static_cast<std::uint8_t>(n));
    } else {
      platform::Data length;
      for (std::size_t v = n; v; v >>= 8) length.insert(length.begin(), static_cast<std::uint8_t>(v & 0xFF));
      out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
      out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
  }
  static platform::Data text(std::uint8_t tag, const std::string& value) {
    return tlv(tag, platform::Data(value.begin(), value.end()));
  }
  // A minimal two's-complement INTEGER.
  static platform::Data integer(std::uint64_t value) {
    platform::Data bytes;
    // The body runs at least once, so zero still gets its one content byte (02 01 00).
    do {
      bytes.insert(bytes.begin(), static_cast<std::uint8_t>(value & 0xFF));
      value >>= 8;
    } while (value);
    // A leading byte with its top bit set would read as negative, so a zero goes in front: 128
    // becomes 02 02 00 80.
    if (bytes.front() & 0x80) bytes.insert(bytes.begin(), 0x00);
    return tlv(0x02, bytes);
  }
  static platform::Data concat(std::initializer_list<platform::Data> parts) {
    platform::Data out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  }
  // SEQUENCE { INTEGER type, INTEGER version, OCTET STRING value }.
  static platform::Data attribute(std::uint64_t type, const platform::Data& value) {
    // The value goes into the OCTET STRING untouched, so callers encode it first where the
    // attribute needs an inner element. The opaque value and the hash go in as raw bytes.
    return tlv(0x30, concat({integer(type), integer(1), tlv(0x04, value)}));
  }

  ReceiptWriter& bundleIdentifier(std::string value) { bundleIdentifier_ = std::move(value); return *this; }
  ReceiptWriter& originalVersion(std::string value) { originalVersion_ = std::move(value); return *this; }
  ReceiptWriter& opaque(platform::Data value) { opaque_ = std::move(value); return *this; }
  ReceiptWriter& withoutOpaque() { opaque_.reset(); return *this; }
  ReceiptWriter& withoutBundleIdentifier() { bundleIdentifier_.reset(); return *this; }
  // The hash made for this device (UUID text) with the given digest.
  ReceiptWriter& hashFor(std::string device, HashKind kind = HashKind::SHA1) {
    hashDevice_ = std::move(device);
    hashKind_ = kind;
    // hashValue() prefers a fixed hash, so one left from an earlier hash() call would hide the
    // device chosen here.
    hash_.reset();
    return *this;
  }
  ReceiptWriter& hash(platform::Data value) { hash_ = std::move(value); hashDevice_.reset(); return *this; }
  ReceiptWriter& withoutHash() { hash_.reset(); hashDevice_.reset(); return *this; }
  ReceiptWriter& item(ReceiptItem value) { items_.push_back(std::move(value)); return *this; }

  // The bundle-identifier attribute's value as the hash covers it.
  platform::Data bundleIdentifierValue() const { return text(0x0C, bundleIdentifier_.value_or("")); }

  // Changes nothing in the writer, so a test can build, adjust a setting and build again.
  platform::Data build() const {
    platform::Data attributes;
    auto add = [&](const platform::Data& a) { attributes.insert(attributes.end(), a.begin(), a.end()); };
    if (bundleIdentifier_) add(attribute(2, bundleIdentifierValue()));
    add(attribute(3, text(0x0C, "1.0")));  // the app version, which the scanner ignores
    if (opaque_) add(attribute(4, *opaque_));
    if (auto h = hashValue()) add(attribute(5, *h));
    // Each item is its own attribute of type 17 holding a nested SET, in the order the items were
    // added; duplicates are kept.
    for (const ReceiptItem& item : items_) add(attribute(17, tlv(0x31, itemAttributes(item))));
    if (originalVersion_) add(attribute(19, text(0x0C, *originalVersion_)));
    // The signed-data container's header in front, as a real receipt has.
    const platform::Data header = {0x30, 0x80, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    // The header opens its SEQUENCE with the indefinite length 80, so the two zero bytes at the
    // end are what close it.
    return concat({header, tlv(0x31, attributes), platform::Data{0x00, 0x00}});
  }

 private:
  static platform::Data itemAttribute(std::uint8_t type, const platform::Data& inner) {
    // The type is a two-byte INTEGER with a fixed high byte 06, so A6 is written as 02 02 06 A6,
    // which is 1702.
    return tlv(0x30, concat({tlv(0x02, platform::Data{0x06, type}), integer(1), tlv(0x04, inner)}));
  }
  static platform::Data itemAttributes(const ReceiptItem& item) {
    platform::Data out;
    auto add = [&](std::uint8_t type, const platform::Data& inner) {
      const auto a = itemAttribute(type, inner);
      out.insert(out.end(), a.begin(), a.end());
    };
    if (item.productID) add(0xA6, text(0x0C, *item.productID));
    if (item.transactionID) add(0xA7, text(0x0C, *item.transactionID));
    if (item.purchaseDate) add(0xA8, text(0x16, *item.purchaseDate));
    if (item.originalTransactionID) add(0xA9, text(0x0C, *item.originalTransactionID));
    if (item.originalPurchaseDate) add(0xAA, text(0x16, *item.originalPurchaseDate));
    if (item.purchaseType) add(0xAB, integer(static_cast<std::uint64_t>(*item.purchaseType)));
    if (item.expirationDate) add(0xAC, text(0x16, *item.expirationDate));
    if (item.webOrderLineItemID) add(0xAF, integer(*item.webOrderLineItemID));
    if (item.cancellationDate) add(0xB0, text(0x16, *item.cancellationDate));
    if (item.freeTrial) add(0xB1, integer(static_cast<std::uint64_t>(*item.freeTrial)));
    if (item.introductoryOffer) add(0xB7, integer(static_cast<std::uint64_t>(*item.introductoryOffer)));
    // An extra whose type was already written above does not replace it; both end up in the item,
    // the extra one later.
    for (const auto& [type, inner] : item.extra) add(type, inner);
    return out;
  }
  // With neither a fixed hash nor a device the result is empty and build() leaves attribute 5 out.
  // Otherwise the digest runs over the device's UUID bytes, the opaque value and the encoded
  // bundle identifier, in that order. A removed opaque value adds nothing, but a removed bundle
  // identifier still adds an empty string element (0C 00).
  std::optional<platform::Data> hashValue() const {
    if (hash_) return hash_;
    if (!hashDevice_) return std::nullopt;
    platform::Data input = platform::security::uuidBytes(*hashDevice_).value_or(platform::Data{});
    const platform::Data o = opaque_.value_or(platform::Data{});
    const platform::Data b = bundleIdentifierValue();
    input.insert(input.end(), o.begin(), o.end());
    input.insert(input.end(), b.begin(), b.end());
    return hashKind_ == HashKind::SHA1 ? platform::security::sha1(input) : platform::security::sha256(input);
  }

  // Matches the default identifier of ReceiptBundle, so change the two together.
  std::optional<std::string> bundleIdentifier_ = std::string("com.example.shop");
  std::optional<std::string> originalVersion_;
  std::optional<platform::Data> opaque_ = platform::Data{0x5A, 0x11, 0x0F, 0x42, 0x99, 0x01, 0x77, 0x3C};
  std::optional<platform::Data> hash_;
  // Unset by default, so a receipt carries no hash until hashFor() or hash() is called.
  std::optional<std::string> hashDevice_;
  HashKind hashKind_ = HashKind::SHA1;
  std::vector<ReceiptItem> items_;
};

}  // namespace measurement::test
