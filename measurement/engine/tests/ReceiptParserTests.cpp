/*
 * Feeds receipts, built byte by byte or written by ReceiptWriter, to the receipt parser and
 * compares its answers and its last log message with tables of cases. The tests start with the
 * matcher that cuts a value out of raw bytes, go on to the device and version checks, which read a
 * receipt file from a ReceiptBundle, and then to the purchase items and their selection by product
 * and date. The closing tests cut and alter one complete receipt to show that damaged input stays
 * within its bytes. Most tests pass in their own environment, but the test of the once-computed
 * answers uses process-wide state and must reset the parser's cache before and after itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "measurement/engine/purchase/VAZReceiptParser.h"
#include "measurement/engine/tests/support/ReceiptFixture.h"
#include "measurement/engine/tests/support/ReceiptWriter.h"
#include "platform/foundation/DateFormat.h"
#include "platform/testing/ScopedEnvironment.h"

namespace measurement {
namespace {

using platform::Data;
using test::kDevice;
using test::kOtherDevice;
using test::ReceiptBundle;
using test::ReceiptItem;
using test::ReceiptLog;
using test::ReceiptWriter;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A pattern byte that accepts whatever value stands at its place. The byte met by the last
// wildcard is also taken as the length of the value that follows the pattern.
constexpr std::uint8_t W = VAZBytePatternWildcard;

// The parentheses matter: they ask for n copies of one byte, where braces would ask for a list of
// two values.
Data filled(std::size_t n, std::uint8_t byte) { return Data(n, byte); }

Data join(std::initializer_list<Data> parts) { return ReceiptWriter::concat(parts); }

// The message logged last starts with the prefix; "" means none was logged.
void expectLastMessage(ReceiptLog& log, const char* prefix, const char* name) {
  // The empty prefix needs its own branch: every string starts with "", so StartsWith would accept
  // a message where none is allowed.
  if (*prefix) {
    EXPECT_THAT(log.last(), StartsWith(prefix)) << name;
  } else {
    EXPECT_EQ(log.last(), "") << name;
  }
}

// ---- the pattern matcher -------------------------------------------------

TEST(ReceiptByteMatchTest, TakesTheValueAfterThePatternOnlyWhenItFitsTheInput) {
  // Two wildcards, but only the second gives the length: in the first case 0x09 is passed over and
  // 0x02 takes the two bytes AA BB.
  const Data pattern = {0x30, W, 0x04, W};
  struct Case {
    const char* name;
    Data data;
    // Held wider than the matcher's own 32-bit parameter and narrowed at the call; the values in
    // the table all fit, INT32_MAX being the largest.
    std::int64_t offset;
    std::optional<Data> expected;
  };
  // The value begins at offset + 4 and must end within the input. In "value one byte short" it
  // would end at 4 + 3 = 7 while there are only 6 bytes, so nothing is returned rather than a
  // shortened value. An offset near the 32-bit limit is there because adding the pattern's length
  // to it would overflow a 32-bit sum.
  const Case cases[] = {
      {"value at the start", {0x30, 0x09, 0x04, 0x02, 0xAA, 0xBB, 0xCC}, 0, Data{0xAA, 0xBB}},
      {"value after other bytes", {0x00, 0x30, 0x01, 0x04, 0x01, 0xEE, 0x00}, 1, Data{0xEE}},
      {"value ends the input", {0x30, 0x01, 0x04, 0x02, 0xAA, 0xBB}, 0, Data{0xAA, 0xBB}},
      {"value one byte short", {0x30, 0x01, 0x04, 0x03, 0xAA, 0xBB}, 0, std::nullopt},
      {"length byte is the last byte", {0x30, 0x01, 0x04, 0x01}, 0, std::nullopt},
      {"zero length", {0x30, 0x01, 0x04, 0x00, 0xAA}, 0, std::nullopt},
      {"fixed byte differs", {0x30, 0x01, 0x05, 0x01, 0xAA}, 0, std::nullopt},
      {"negative offset", {0x30, 0x01, 0x04, 0x01, 0xAA}, -1, std::nullopt},
      {"offset past the end", {0x30, 0x01, 0x04, 0x01, 0xAA}, 9, std::nullopt},
      {"offset near the 32-bit limit", {0x30, 0x01, 0x04, 0x01, 0xAA}, INT32_MAX, std::nullopt},
      {"empty input", {}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VAZMatchByteSequence(pattern, c.data, static_cast<std::int32_t>(c.offset)), c.expected) << c.name;
  }
  // An empty pattern has no length byte either, so it gives no value instead of matching
  // everywhere.
  EXPECT_EQ(VAZMatchByteSequence({}, Data{0x30, 0x01, 0x04, 0x01, 0xAA}, 0), std::nullopt);
  // A pattern without a wildcard captures no length.
  EXPECT_EQ(VAZMatchByteSequence(Data{0x30, 0x01}, Data{0x30, 0x01, 0x04}, 0), std::nullopt);
}

TEST(ReceiptByteMatchTest, ALongFormLengthByteIsTakenAsItIsAndLogged) {
  ReceiptLog log;
  const Data pattern = {0x04, W};
  // In DER, 0x81 announces that one more length byte follows. The matcher reads it plainly as 129,
  // so the input needs 2 + 129 = 131 bytes for the value to fit.
  const Data present = join({{0x04, 0x81}, filled(129, 0x11)});
  auto value = VAZMatchByteSequence(pattern, present, 0);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), 129u);
  EXPECT_THAT(log.last(), StartsWith("Data is longer than 127"));
  // Without the 129 bytes there is nothing to take.
  EXPECT_EQ(VAZMatchByteSequence(pattern, join({{0x04, 0x81}, filled(128, 0x11)}), 0), std::nullopt);
}

TEST(ReceiptByteMatchTest, TheInAppMarkerTakesAsManyBytesAsItsVersionSays) {
  // The sixth byte, 0x02, is the version and serves as the length: the two bytes after 0x04 are
  // taken, 7E and 31. 0x7E stands where DER would have a length, yet it is returned as part of the
  // value.
  const Data marker = {0x02, 0x01, 0x11, 0x02, 0x01, 0x02, 0x04, 0x7E, 0x31, 0x00};
  EXPECT_EQ(VAZMatchIWithData(marker, 0), (Data{0x7E, 0x31}));
  // One byte further on the marker no longer lines up, and the matcher does not search ahead for
  // it.
  EXPECT_EQ(VAZMatchIWithData(marker, 1), std::nullopt);
  // Eight bytes leave a single byte after 0x04 where the version asks for two, so nothing is
  // returned.
  EXPECT_EQ(VAZMatchIWithData(Data(marker.begin(), marker.begin() + 8), 0), std::nullopt);
}

// ---- device check ----------------------------------------------------------

ReceiptWriter deviceReceipt() {
  // The purchase is required, not decoration: the device check refuses a receipt without one even
  // when the hash is right.
  ReceiptItem item;
  item.productID = "coins.100";
  item.transactionID = "1000000000000001";
  ReceiptWriter writer;
  writer.hashFor(kDevice).item(item);
  // The writer is returned unbuilt so that a case can still replace the hash or drop an attribute
  // before build() is called.
  return writer;
}

TEST(ReceiptDeviceCheckTest, AnswersFromTheHashOverDeviceOpaqueValueAndBundleIdentifier) {
  struct Case {
    const char* name;
    // A function rather than a finished writer, so each case alters a receipt of its own and no
    // change reaches another row.
    std::function<ReceiptWriter()> receipt;
    std::optional<std::string> device;
    bool expected;
    const char* lastMessage;  // prefix; "" for none
  };
  // Rows that call hashFor again rely on the later hash taking the place of the one set by
  // deviceReceipt. Each refusal spoils one thing only: in "no in-app purchase, hash matching" the
  // hash is right, so the missing purchase alone causes the answer.
  const Case cases[] = {
      {"SHA-1 hash of this device", deviceReceipt, kDevice, true, ""},
      {"SHA-256 hash of this device",
       [] { auto w = deviceReceipt(); w.hashFor(kDevice, ReceiptWriter::HashKind::SHA256); return w; }, kDevice, true, ""},
      {"receipt of another device", deviceReceipt, kOtherDevice, false, "H data does not match"},
      {"hash of another device", [] { auto w = deviceReceipt(); w.hashFor(kOtherDevice); return w; }, kDevice, false,
       "H data does not match"},
      {"no in-app purchase, hash matching", [] { auto w = ReceiptWriter(); w.hashFor(kDevice); return w; }, kDevice,
       false, "I data is missing"},
      {"no opaque value", [] { auto w = deviceReceipt(); w.withoutOpaque(); return w; }, kDevice, false,
       "O data is missing"},
      {"no bundle identifier", [] { auto w = deviceReceipt(); w.withoutBundleIdentifier(); return w; }, kDevice, false,
       "B data is missing"},
      {"no hash", [] { auto w = deviceReceipt(); w.withoutHash(); return w; }, kDevice, false, "H data is missing"},
      {"no device identifier", deviceReceipt, std::nullopt, false, "Device ID data is nil"},
      {"device identifier that is no UUID", deviceReceipt, std::string("not-a-uuid"), false,
       "Device ID data is nil"},
      // The bundle checks only log; the hash still decides.
      {"receipt of another app with its own hash",
       [] { auto w = deviceReceipt(); w.bundleIdentifier("com.example.other").hashFor(kDevice); return w; }, kDevice,
       true, "B data does not match actual string"},
  };
  for (const Case& c : cases) {
    ReceiptBundle bundle;
    bundle.writeReceipt(c.receipt().build());
    // A new log for each case; with a shared one, a message from an earlier row could satisfy or
    // spoil this one.
    ReceiptLog log;
    EXPECT_EQ(VAZParseDataWithEnvironment(bundle.environment(c.device)), c.expected) << c.name;
    expectLastMessage(log, c.lastMessage, c.name);
  }
}

// Receipts that are missing, empty, from the sandbox or read on a simulator:
// what each check answers and the message it leaves.
TEST(ReceiptDeviceCheckTest, ReceiptsThatAreNotTheStoresOnThisDevice) {
  struct Case {
    const char* name;
    // No value means that no file is written at all, while an empty Data writes a file of zero
    // bytes; the parser tells the two apart in its messages.
    std::optional<Data> receipt;
    const char* file;
    bool simulator;
    const char* dataMessage;
    bool version;
    const char* versionMessage;
  };
  // The same bytes serve the sandbox and simulator rows, so their answers come from the file's
  // name and the host facts, not from the content.
  const Data good = deviceReceipt().originalVersion("1").build();
  const Case cases[] = {
      {"no receipt file", std::nullopt, "receipt", false, "Parsed data is nil", false, "Version data is nil"},
      {"empty receipt", Data{}, "receipt", false, "Parsed data is empty", false, "Version data is empty"},
      // A sandbox receipt is never this device's store purchase, and its
      // version is taken for the original one; so on a simulator.
      {"sandbox receipt", good, "sandboxReceipt", false, "Parsed data is sandbox", true, ""},
      {"simulator", good, "receipt", true, "Parsed data is on simulator", true, ""},
  };
  for (const Case& c : cases) {
    ReceiptBundle bundle;
    if (c.receipt) bundle.writeReceipt(*c.receipt, c.file);
    VAZHostFacts facts;
    facts.simulator = c.simulator;
    // Lives until the end of the loop's pass, so the device check and the version check both see
    // the same facts.
    test::HostFactsScope scope(facts);
    ReceiptLog log;
    EXPECT_FALSE(VAZParseDataWithEnvironment(bundle.environment())) << c.name;
    // Must be looked at before the version check runs, since only the last message can be read and
    // that check may log one of its own.
    expectLastMessage(log, c.dataMessage, c.name);
    EXPECT_EQ(VAZParseVersionWithEnvironment(bundle.environment()), c.version) << c.name;
    expectLastMessage(log, c.versionMessage, c.name);
  }
}

// ---- version check ----------------------------------------------------------

TEST(ReceiptVersionCheckTest, ComparesTheOriginalVersionWithTheRunningBuild) {
  struct Case {
    const char* name;
    Data receipt;
    bool expected;
    const char* lastMessage;
  };
  // Writes the attribute's value raw, so that a case can give it a wrong tag or length, which
  // originalVersion would not produce. The loose bytes around it form no proper container: the
  // check has to find the attribute by scanning.
  auto withVersion = [](Data value) {
    return join({{0x00, 0x11}, ReceiptWriter::attribute(19, value), {0x00}});
  };
  // The value is a tag byte, a length byte and then the text. Two bytes, 0C 00, therefore hold no
  // text and count as too short. A wrong tag or inner length is only logged, and what follows the
  // first two bytes is compared: 0C 05 '4' '2' still equals "42". The texts must be equal as a
  // whole, so "420" does not pass for "42". In the last row 0xC3 opens a two-byte UTF-8 character
  // that 0x28 cannot continue.
  const Case cases[] = {
      {"same build", ReceiptWriter().originalVersion("42").build(), true, ""},
      {"another build", ReceiptWriter().originalVersion("41").build(), false, ""},
      {"longer build text", ReceiptWriter().originalVersion("420").build(), false, ""},
      {"no version attribute", ReceiptWriter().build(), false, "V data is too short. Length:0"},
      {"version of two bytes", withVersion({0x0C, 0x00}), false, "V data is too short. Length:2"},
      {"wrong text tag still compared", withVersion({0x13, 0x02, '4', '2'}), true, "V data byte 0 is wrong"},
      {"wrong inner length still compared", withVersion({0x0C, 0x05, '4', '2'}), true, "V data byte 1 is wrong"},
      {"text that is not UTF-8", withVersion({0x0C, 0x02, 0xC3, 0x28}), false, ""},
  };
  for (const Case& c : cases) {
    // The second argument is the running build that the rows are compared with.
    ReceiptBundle bundle("com.example.shop", "42");
    bundle.writeReceipt(c.receipt);
    ReceiptLog log;
    EXPECT_EQ(VAZParseVersionWithEnvironment(bundle.environment()), c.expected) << c.name;
    expectLastMessage(log, c.lastMessage, c.name);
  }
}

TEST(ReceiptVersionCheckTest, TheProcessAnswersAreComputedOnce) {
  ReceiptBundle bundle("com.example.shop", "42");
  bundle.writeReceipt(deviceReceipt().originalVersion("42").build());
  platform::testing::ScopedEnvironment env;
  env.setMainBundle(platform::Bundle(bundle.root()));
  platform::testing::TempSandbox sandbox;
  env.setSandbox(sandbox.sandbox());
  // Read from the same sandbox that was installed above, because the hash has to be made for the
  // identifier the process-wide check will find there. The receipt is then written again with that
  // hash.
  const auto device = platform::security::identifierForVendor(sandbox.sandbox());
  ASSERT_TRUE(device);
  bundle.writeReceipt(deviceReceipt().hashFor(*device).originalVersion("42").build());

  // An earlier test in this process may have left its answers in the cache.
  VAZResetReceiptParseCacheForTesting();
  EXPECT_TRUE(VAZParseData());
  EXPECT_TRUE(VAZParseVersion());
  // A receipt refreshed during the run does not change the answers.
  bundle.writeReceipt(ReceiptWriter().originalVersion("7").build());
  // The file now holds build 7 and neither a purchase nor a hash, so these answers can only come
  // from the cache. After the reset below the same file is read and both turn false.
  EXPECT_TRUE(VAZParseData());
  EXPECT_TRUE(VAZParseVersion());
  VAZResetReceiptParseCacheForTesting();
  EXPECT_FALSE(VAZParseData());
  EXPECT_FALSE(VAZParseVersion());

  // Leaves no cached refusal behind for tests that run later in the process.
  VAZResetReceiptParseCacheForTesting();
}

// ---- in-app purchase items ------------------------------------------------------

// Two purchases with every attribute the scanner reads.
ReceiptItem subscriptionItem() {
  ReceiptItem subscription;
  subscription.productID = "pro.monthly";
  subscription.transactionID = "1000000000000007";
  subscription.originalTransactionID = "1000000000000005";
  subscription.purchaseDate = "2024-05-01T10:00:00Z";
  subscription.originalPurchaseDate = "2024-04-01T10:00:00Z";
  subscription.expirationDate = "2024-06-01T10:00:00Z";
  subscription.cancellationDate = "2024-05-20T08:00:00Z";
  subscription.purchaseType = 3;
  // Written as an explicit 0, unlike the coins item, which leaves out its introductory offer; both
  // forms must read as false.
  subscription.freeTrial = 0;
  subscription.introductoryOffer = 1;
  subscription.webOrderLineItemID = 0xFEDCBA9876543210ULL;  // beyond int64: kept unsigned
  return subscription;
}

ReceiptItem coinsItem() {
  ReceiptItem coins;
  coins.productID = "coins.100";
  coins.transactionID = "1000000000000009";
  coins.originalTransactionID = "1000000000000009";
  // Carries a zone offset on purpose: 11:30 at +02:00 is 09:30 UTC, which the items test expects
  // from purchaseDate().
  coins.purchaseDate = "2024-05-02T11:30:00+02:00";
  coins.purchaseType = 1;
  coins.freeTrial = 1;
  coins.webOrderLineItemID = 0;  // not kept
  return coins;
}

TEST(ReceiptItemsTest, EachInAppPurchaseBecomesAnItemWithItsOwnFields) {
  // The items come back in the order they were written, which the index checks below depend on.
  auto items = VAZParsePurchaseItems(ReceiptWriter().item(subscriptionItem()).item(coinsItem()).build());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  const VAZInAppPurchaseItem& first = (*items)[0];
  EXPECT_EQ(first.productID, "pro.monthly");
  EXPECT_EQ(first.transactionID, "1000000000000007");
  EXPECT_EQ(first.originalTransactionID, "1000000000000005");
  EXPECT_EQ(first.purchaseDateIA5String, "2024-05-01T10:00:00Z");
  EXPECT_EQ(first.originalPurchaseDateIA5String, "2024-04-01T10:00:00Z");
  EXPECT_EQ(first.subscriptionExpirationDateIA5String, "2024-06-01T10:00:00Z");
  EXPECT_EQ(first.cancellationDateIA5String, "2024-05-20T08:00:00Z");
  EXPECT_EQ(first.purchaseType, 3);
  EXPECT_FALSE(first.isFreeTrial());
  EXPECT_TRUE(first.isIntroductoryOffer());
  EXPECT_EQ(first.webOrderLineItemID, 0xFEDCBA9876543210ULL);
  EXPECT_EQ(first.purchaseDate(), platform::parseIso8601DateTime("2024-05-01T10:00:00Z"));

  const VAZInAppPurchaseItem& second = (*items)[1];
  EXPECT_EQ(second.productID, "coins.100");
  EXPECT_EQ(second.purchaseType, 1);
  EXPECT_TRUE(second.isFreeTrial());
  EXPECT_FALSE(second.isIntroductoryOffer());
  // The coins item was written with 0, which is reported as no identifier rather than as the
  // number 0.
  EXPECT_EQ(second.webOrderLineItemID, std::nullopt);
  EXPECT_EQ(second.cancellationDateIA5String, std::nullopt);
  EXPECT_EQ(second.purchaseDate(), platform::parseIso8601DateTime("2024-05-02T09:30:00Z"));
}

TEST(ReceiptItemsTest, OddAttributesAreHandledOneByOne) {
  struct Case {
    const char* name;
    // Each pair is an attribute's type byte and its raw value, tag and length included, so that
    // malformed values can be written.
    std::vector<std::pair<std::uint8_t, Data>> extra;
    std::function<void(const VAZInAppPurchaseItem&)> check;
    const char* lastMessage;
  };
  // An odd attribute spoils only its own field; the item itself survives. For the purchase type
  // the first attribute met settles the matter: its two-byte value is refused, and the well-formed
  // one after it is ignored too. The long web order id has 10 bytes (0x0A), of which the two
  // leading 7F are dropped and the other 8 read as 0x0102, or 258.
  const Case cases[] = {
      {"a repeated product id keeps its first value",
       {{0xA6, ReceiptWriter::text(0x0C, "second.product")}},
       [](const auto& item) { EXPECT_EQ(item.productID, "coins.100"); }, ""},
      {"a free-trial value of two bytes is passed over",
       {{0xB1, Data{0x02, 0x02, 0x00, 0x01}}},
       [](const auto& item) { EXPECT_FALSE(item.isFreeTrial()); }, ""},
      {"a purchase type of two bytes is passed over, and not read again",
       {{0xAB, Data{0x02, 0x02, 0x01, 0x00}}, {0xAB, Data{0x02, 0x01, 0x01}}},
       [](const auto& item) { EXPECT_EQ(item.purchaseType, std::nullopt); }, ""},
      {"a free-trial value other than 0 and 1",
       {{0xB1, Data{0x02, 0x01, 0x07}}},
       [](const auto& item) { EXPECT_FALSE(item.isFreeTrial()); }, "Subdata FT unexpected value"},
      {"an introductory-offer value other than 0 and 1",
       {{0xB7, Data{0x02, 0x01, 0xFF}}},
       [](const auto& item) { EXPECT_FALSE(item.isIntroductoryOffer()); }, "Subdata IO unexpected value"},
      {"a transaction id that is not UTF-8",
       {{0xA7, Data{0x0C, 0x02, 0xC3, 0x28}}},
       [](const auto& item) { EXPECT_EQ(item.transactionID, std::nullopt); }, ""},
      {"a purchase date with bytes beyond ASCII",
       {{0xA8, Data{0x16, 0x02, 0x80, 0x81}}},
       [](const auto& item) {
         EXPECT_EQ(item.purchaseDateIA5String, std::nullopt);
         // The date is derived from the text, so a refused text must leave no date either.
         EXPECT_EQ(item.purchaseDate(), std::nullopt);
       },
       ""},
      {"a web order line item id longer than 8 bytes keeps its last 8",
       {{0xAF, Data{0x02, 0x0A, 0x7F, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}}},
       [](const auto& item) { EXPECT_EQ(item.webOrderLineItemID, 0x0102u); }, ""},
  };
  for (const Case& c : cases) {
    ReceiptItem item;
    // Needed in each case, because an item without a product id is left out and there would be
    // nothing to check.
    item.productID = "coins.100";
    item.extra = c.extra;
    ReceiptLog log;
    auto items = VAZParsePurchaseItems(ReceiptWriter().item(item).build());
    ASSERT_TRUE(items) << c.name;
    ASSERT_EQ(items->size(), 1u) << c.name;
    c.check(items->front());
    expectLastMessage(log, c.lastMessage, c.name);
  }
}

TEST(ReceiptItemsTest, NothingToReadGivesNothingOrNoItems) {
  // Empty input gives no list at all, while bytes without a purchase give an empty list. Callers
  // can tell the two apart, so the checks compare with nullopt and with an empty vector
  // separately.
  EXPECT_EQ(VAZParsePurchaseItems({}), std::nullopt);
  EXPECT_EQ(VAZParsePurchaseItems(ReceiptWriter().hashFor(kDevice).build()), std::vector<VAZInAppPurchaseItem>{});
  // The beginning of an in-app marker with nothing after it; it must be neither completed nor read
  // past.
  EXPECT_EQ(VAZParsePurchaseItems(Data{0x02, 0x01, 0x11}), std::vector<VAZInAppPurchaseItem>{});
  // Item attributes outside any in-app purchase are not read, and an item
  // without a product id is left out.
  ReceiptItem unnamed;
  unnamed.transactionID = "1";
  const Data stray = ReceiptWriter::attribute(0, ReceiptWriter::text(0x0C, "x"));
  auto items = VAZParsePurchaseItems(join({stray, ReceiptWriter().item(unnamed).build()}));
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
}

// ---- matching --------------------------------------------------------------------

VAZInAppPurchaseItem itemOf(std::string product, std::optional<std::string> date, std::string id) {
  VAZInAppPurchaseItem item;
  item.productID = std::move(product);
  item.purchaseDateIA5String = std::move(date);
  item.transactionID = std::move(id);
  return item;
}

// Turns a missing list and an empty one into the same empty result. Where the difference matters,
// the tests below compare the matcher's answer directly.
std::vector<std::string> ids(const std::optional<std::vector<VAZInAppPurchaseItem>>& items) {
  std::vector<std::string> out;
  if (items) {
    for (const auto& item : *items) out.push_back(item.transactionID.value_or("?"));
  }
  return out;
}

TEST(ReceiptMatchingTest, SelectsByProductAndSecondAndSortsByPurchaseDate) {
  // Deliberately out of date order, with one date that cannot be parsed, so that sorting and
  // keeping the input order give different results.
  const std::vector<VAZInAppPurchaseItem> items = {
      itemOf("pro", "2024-05-03T00:00:00Z", "c"),
      itemOf("pro", "2024-05-01T00:00:00Z", "a"),
      itemOf("coins", "2024-05-02T00:00:00Z", "x"),
      itemOf("pro", "not a date", "undated"),
      itemOf("pro", "2024-05-02T00:00:00Z", "b"),
  };
  const double may2 = *platform::parseIso8601DateTime("2024-05-02T00:00:00Z");
  using Ids = std::vector<std::string>;
  // With no date asked for, the item whose date cannot be parsed is kept and sorted before the
  // dated ones, although it stands fourth in the input.
  EXPECT_EQ(ids(VAZMatchingInAppPurchaseItems(items, "pro", std::nullopt)), (Ids{"undated", "a", "b", "c"}));
  EXPECT_EQ(ids(VAZMatchingInAppPurchaseItems(items, std::nullopt, may2)), (Ids{"x", "b"}));
  // Once a date is asked for, the undated item drops out, since it has no second to compare.
  EXPECT_EQ(ids(VAZMatchingInAppPurchaseItems(items, "pro", may2)), (Ids{"b"}));
  // A transaction date within the item's second matches it; the next second
  // does not.
  EXPECT_EQ(ids(VAZMatchingInAppPurchaseItems(items, "pro", may2 + 0.75)), (Ids{"b"}));
  EXPECT_EQ(ids(VAZMatchingInAppPurchaseItems(items, "pro", may2 + 1)), Ids{});
  EXPECT_EQ(ids(VAZMatchingInAppPurchaseItems(items, "none", std::nullopt)), Ids{});
  // With neither product nor date there is nothing to select by, and the answer is no list instead
  // of all items. An empty product name counts as no product, and an empty list of items also
  // gives no list.
  EXPECT_EQ(VAZMatchingInAppPurchaseItems(items, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(VAZMatchingInAppPurchaseItems(items, "", std::nullopt), std::nullopt);
  EXPECT_EQ(VAZMatchingInAppPurchaseItems({}, "pro", may2), std::nullopt);
}

// ---- truncated and hostile receipts ------------------------------------------------

Data fullReceipt() {
  // The build "42" has to agree with the bundles of the two tests below, and the hash with the
  // device their environment reports; otherwise the whole receipt would already fail.
  return ReceiptWriter().hashFor(kDevice).originalVersion("42").item(subscriptionItem()).item(coinsItem()).build();
}

// Each prefix and mutation is copied into a buffer of exactly its size, so
// that a read past its end lands outside the allocation.
TEST(ReceiptHostileInputTest, EveryTruncationIsReadWithinItsBytesAndRefusedCleanly) {
  const Data full = fullReceipt();
  ReceiptBundle bundle("com.example.shop", "42");
  bundle.writeReceipt(full);
  // The uncut receipt must pass first. Without this, a parser that refuses everything would
  // satisfy much of the loop.
  ASSERT_TRUE(VAZParseDataWithEnvironment(bundle.environment()));
  ASSERT_TRUE(VAZParseVersionWithEnvironment(bundle.environment()));
  const auto complete = VAZParsePurchaseItems(full);
  ASSERT_TRUE(complete);
  ASSERT_EQ(complete->size(), 2u);

  ReceiptLog log;
  for (std::size_t n = 0; n < full.size(); ++n) {
    // A separate copy, not a view of the full receipt: a read beyond n would otherwise land in
    // valid bytes and go unnoticed.
    const Data cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    auto items = VAZParsePurchaseItems(cut);
    if (n == 0) {
      EXPECT_EQ(items, std::nullopt);
    } else {
      ASSERT_TRUE(items) << n;
      // A cut receipt never yields more than the whole one, and the items it
      // does yield are whole-receipt items read no further than the cut.
      EXPECT_LE(items->size(), complete->size()) << n;
      for (std::size_t k = 0; k < items->size(); ++k) {
        // Compared at the same index, because cutting the end may lose later items but must not
        // reorder or change the earlier ones.
        EXPECT_EQ((*items)[k].productID, (*complete)[k].productID) << n;
      }
    }
    bundle.writeReceipt(cut);
    // The original version is the last attribute, followed only by the
    // container's two closing bytes.
    EXPECT_EQ(VAZParseVersionWithEnvironment(bundle.environment()), n >= full.size() - 2) << n;
    // The answer depends on where the cut falls and is not checked; the call is made for its reads
    // alone.
    VAZParseDataWithEnvironment(bundle.environment());
  }
  // The longest cuts keep the version and log nothing, so the message still standing comes from a
  // shorter cut that lost it.
  EXPECT_THAT(log.last(), HasSubstr("V data is too short"));
}

TEST(ReceiptHostileInputTest, MutatedReceiptsNeverReadOutsideTheirBytes) {
  const Data full = fullReceipt();
  ReceiptBundle bundle("com.example.shop", "42");
  ReceiptLog log;
  // Values at the edges of a length byte: nothing, one, both sides of 127, above which the matcher
  // logs, and the largest.
  const std::uint8_t replacements[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF};
  for (std::size_t at = 0; at < full.size(); ++at) {
    for (std::uint8_t byte : replacements) {
      Data mutated(full.begin(), full.end());
      mutated[at] = byte;
      auto items = VAZParsePurchaseItems(mutated);
      ASSERT_TRUE(items);
      // Changing one byte may destroy a purchase but must not make an additional one appear.
      EXPECT_LE(items->size(), 2u);
      // Tries the marker at each position, since a changed byte can make or break a match
      // anywhere. The work grows with the square of the size: 400 bytes mean 400 x 6 x 400 =
      // 960,000 calls, so a larger sample receipt slows this test quickly.
      for (std::int32_t offset = 0; offset < static_cast<std::int32_t>(mutated.size()); ++offset) {
        VAZMatchIWithData(mutated, offset);
      }
    }
    // The device and version checks read the file; one byte value per
    // position keeps the sweep quick.
    Data mutated(full.begin(), full.end());
    mutated[at] = 0xFF;
    bundle.writeReceipt(mutated);
    VAZParseDataWithEnvironment(bundle.environment());
    VAZParseVersionWithEnvironment(bundle.environment());
  }
  // Lengths that claim more than there is: every value length set to the
  // largest single byte.
  Data greedy(full.begin(), full.end());
  // Stops one short of the end because the byte after each tag is written. Bytes that merely equal
  // a tag are hit as well, and a byte just set to 0xFF is no longer taken for a tag when the loop
  // reaches it.
  for (std::size_t at = 0; at + 1 < greedy.size(); ++at) {
    if (greedy[at] == 0x04 || greedy[at] == 0x0C || greedy[at] == 0x16) greedy[at + 1] = 0xFF;
  }
  auto items = VAZParsePurchaseItems(greedy);
  ASSERT_TRUE(items);
  bundle.writeReceipt(greedy);
  // A length of 255 either runs past the end or takes in bytes of other attributes, so the values
  // needed for the hash can no longer come out right.
  EXPECT_FALSE(VAZParseDataWithEnvironment(bundle.environment()));
}

}  // namespace
}  // namespace measurement
