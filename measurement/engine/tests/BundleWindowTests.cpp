/*
 * Checks which stored raw events the bundle window lets into a single bundle, and what cleanup
 * leaves behind afterwards. The fixture builds a new database in a temporary sandbox for each
 * test, so row ids follow insertion order from 1 and the tests name events by those ids. Events go
 * in through store(), and window() reads them back through the window's filter without deleting
 * anything. To move on to the next bundle, a test must first call VAZCleanupRawEvents on the rows
 * already admitted.
 */
#include <gtest/gtest.h>

#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/upload/VAZRawEventBundleWindow.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Error;

namespace {

constexpr double kHourStart = 1'700'002'800;  // a whole hour

class BundleWindow : public ::testing::Test {
 protected:
  BundleWindow() {
    Error error;
    db = VAZDatabase::create(VAZDatabaseFileName, nullptr, &error, {temp.sandbox(), rec.monitor, clock, nullptr});
  }

  // The payload length sets the size of the stored message, which is how the byte limit tests
  // control it. A failed assertion here leaves only store(), not the calling test.
  void store(std::int64_t fingerprint, double timestamp, std::size_t payload = 10) {
    VAZRawParameters params;
    params.emplace("text", VAZParameterObject(platform::Value(std::string(payload, 'x'))));
    auto event = VAZEvent::initWithOrigin("app", false, "level_up", timestamp, 0, params);
    ASSERT_TRUE(event);
    Error error;
    ASSERT_TRUE(db->insertRawEvent(event, fingerprint, false, &error)) << error.description;
  }

  // The row ids one window admits.
  std::vector<std::int64_t> window(std::int64_t fingerprint, std::int64_t maxBytes, std::int64_t maxEvents) {
    // A new window per call, so no byte or event count carries over from an earlier read.
    VAZRawEventBundleWindow w(maxBytes, maxEvents);
    Error error;
    auto rows = db->rawEventsWithMetadataFingerprint(fingerprint, &error, w.filter());
    EXPECT_TRUE(rows) << error.description;
    std::vector<std::int64_t> ids;
    for (const auto& row : rows.value_or(std::vector<VAZRawEventData>{})) ids.push_back(row.rowID());
    // ids.back() needs at least one element; a window that admits nothing has no last row to
    // compare.
    if (!ids.empty()) {
      EXPECT_EQ(w.lastAdmittedRowID(), ids.back());
    }
    return ids;
  }

  // Members are destroyed in reverse order, so the database goes before the sandbox that holds its
  // file.
  platform::testing::TempSandbox temp;
  test::LocatorMonitor rec;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>(kHourStart);
  std::unique_ptr<VAZDatabase> db;
};

TEST_F(BundleWindow, LimitsOfOneBundle) {
  struct Case {
    const char* what;
    std::int64_t maxBytes;
    std::int64_t maxEvents;
    std::vector<std::int64_t> admitted;
  } cases[] = {
      {"everything fits", 65536, 1000, {1, 2, 3, 4}},
      {"events per bundle", 65536, 3, {1, 2, 3}},
      {"a byte limit of 0 still moves one event", 0, 1000, {1}},
      {"a byte limit below one event still moves one event", 5, 1000, {1}},
      {"one event per bundle", 65536, 1, {1}},
  };
  // Rows 1 to 4 lie within 3 seconds of one hour, so only the limits can end a window here.
  for (int i = 0; i < 4; ++i) store(7, kHourStart + i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(window(7, c.maxBytes, c.maxEvents), c.admitted);
  }
}

TEST_F(BundleWindow, ByteLimitCountsTheEvents) {
  // Equal payloads, so that the size of the first event can stand for the others.
  store(7, kHourStart, 100);
  store(7, kHourStart + 1, 100);
  store(7, kHourStart + 2, 100);
  Error error;
  auto rows = db->rawEventsWithMetadataFingerprint(7, &error);
  ASSERT_EQ(rows->size(), 3u);
  // The message size of one event as a bundle carries it.
  const auto one = static_cast<std::int64_t>(rows->front().rawEvent().protoEvent().protoBuffer()->size());
  // Below, not up to: two events need a limit above twice their size.
  EXPECT_EQ(window(7, 2 * one, 1000), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(window(7, 2 * one + 1, 1000), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(BundleWindow, OversizedFirstEventGoesAloneAndTheRestFollow) {
  store(7, kHourStart, 4000);
  store(7, kHourStart + 1);
  store(7, kHourStart + 2);
  EXPECT_EQ(window(7, 1000, 1000), (std::vector<std::int64_t>{1}));
  // Without this, row 1 would again come first and fill the next window alone.
  ASSERT_TRUE(VAZCleanupRawEvents(*db, 1, 7, *rec.monitor));
  EXPECT_EQ(window(7, 1000, 1000), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(BundleWindow, OneHourAndNoGaps) {
  store(7, kHourStart + 3599);
  store(7, kHourStart + 3600);  // the next hour
  // Takes row id 3, between the rows of fingerprint 7.
  store(8, kHourStart + 3600);
  store(7, kHourStart + 3601);
  store(7, kHourStart + 3602);
  EXPECT_EQ(window(7, 65536, 1000), (std::vector<std::int64_t>{1}));
  ASSERT_TRUE(VAZCleanupRawEvents(*db, 1, 7, *rec.monitor));
  // Row 3 belongs to another fingerprint: 2 cannot reach 4.
  EXPECT_EQ(window(7, 65536, 1000), (std::vector<std::int64_t>{2}));
}

TEST_F(BundleWindow, CleanupRemovesTheMetadataOnlyWhenUnused) {
  VAZPBMeasurementBundle metadata;
  NANOSetInt32(metadata, MeasurementBundleField::kProtocolVersion, 1);
  NANOSetString(metadata, MeasurementBundleField::kAppId, "app");
  Error error;
  ASSERT_TRUE(db->insertIfNotExistsRawEventMetadata(metadata, &error));
  // The metadata is looked up by the hash of its serialized bytes, so the events must be stored
  // under this same value.
  const std::int64_t fingerprint = vaz_64LSBMD5(*metadata.protoBuffer());
  store(fingerprint, kHourStart);
  store(fingerprint, kHourStart + 1);

  // Row 2 still refers to the metadata, so it must outlive this cleanup.
  ASSERT_TRUE(VAZCleanupRawEvents(*db, 1, fingerprint, *rec.monitor));
  EXPECT_TRUE(db->queryRawEventsMetadataWithFingerprint(fingerprint, &error));
  ASSERT_TRUE(VAZCleanupRawEvents(*db, 2, fingerprint, *rec.monitor));
  EXPECT_FALSE(db->queryRawEventsMetadataWithFingerprint(fingerprint, &error));
  EXPECT_TRUE(*db->isRawEventsTableEmpty(&error));
}

}  // namespace
