/*
 * Checks the three decisions behind an upload: what a response status means, when the next upload
 * is due, and which leading bundles may share one request. Each function is called directly with
 * values built here, without an engine or a server. The tests share no state and run from tables
 * of cases. In the schedule test the order within a block matters, because one set of inputs is
 * changed step by step and copied into the table after each change.
 */
#include <gtest/gtest.h>

#include "measurement/engine/upload/VAZUploadSupport.h"
#include "measurement/storage/tests/support/TestSupport.h"

using namespace measurement;

namespace {

// The two functions part only at 304 and 404, which settle a config fetch but leave an upload to
// be tried again. 429 and 503 ask for a backoff in both.
TEST(UploadAnswers, WhatEachStatusMeans) {
  struct Case {
    int status;
    VAZServerAnswer upload;
    VAZServerAnswer config;
  } cases[] = {
      {200, VAZServerAnswer::Success, VAZServerAnswer::Success},
      {204, VAZServerAnswer::Success, VAZServerAnswer::Success},
      {304, VAZServerAnswer::Retry, VAZServerAnswer::Success},
      {404, VAZServerAnswer::Retry, VAZServerAnswer::Success},
      {500, VAZServerAnswer::Retry, VAZServerAnswer::Retry},
      {400, VAZServerAnswer::Retry, VAZServerAnswer::Retry},
      {0, VAZServerAnswer::Retry, VAZServerAnswer::Retry},  // no answer at all
      {429, VAZServerAnswer::Backoff, VAZServerAnswer::Backoff},
      {503, VAZServerAnswer::Backoff, VAZServerAnswer::Backoff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(VAZUploadAnswerForStatus(c.status), c.upload);
    EXPECT_EQ(VAZConfigAnswerForStatus(c.status), c.config);
  }
}

TEST(UploadSchedule, NextUploadingTime) {
  constexpr double now = 1'700'000'000;
  // Sets only the current time and the latest data time. The other fields keep their defaults,
  // which have to mean no earlier success, no failure and no debug mode.
  auto inputs = [&](double latest) {
    VAZUploadScheduleInputs in;
    in.now = now;
    in.latestDataTime = latest;
    return in;
  };
  struct Case {
    const char* what;
    VAZUploadScheduleInputs in;
    double expected;
  };
  std::vector<Case> cases;
  // A latest data time of 0 stands for no data, and a result of 0 means that no upload is to be
  // scheduled.
  cases.push_back({"no data", inputs(0), 0});
  cases.push_back({"15 s after the latest event", inputs(now - 5), now + 10});
  // The distance to now is turned backwards: now + 5 is treated as now - 5, and 15 more gives now
  // + 10. Cutting it off at now would give now + 15 instead.
  cases.push_back({"a latest time in the future counts as the past", inputs(now + 5), now + 10});
  {
    VAZUploadScheduleInputs in = inputs(now - 5);
    // The later of two times wins: the data alone gives now + 10, an hour after the success gives
    // now + 3000.
    in.lastSuccessfulUpload = now - 600;
    cases.push_back({"an hour after a success less than an hour ago", in, now - 600 + 3600});
    in.lastSuccessfulUpload = now - 3600;
    cases.push_back({"a success an hour ago no longer counts", in, now + 10});
  }
  {
    // Base = latest + 15; failures at or after the latest event walk the
    // retry schedule: base + 1800, + 5400, + 12600, ...
    const double latest = now - 10000;
    // This base is now - 9985, so the first retry, base + 1800, is now - 8185. A due time already
    // past is returned as it is, not raised to now.
    const double base = latest + 15;
    VAZUploadScheduleInputs in = inputs(latest);
    in.lastFailedUpload = base;
    cases.push_back({"first retry", in, base + 1800});
    // The failure falls exactly on the first retry time. The next step must be strictly later than
    // the failure, so the answer is 5400 and not 1800 again.
    in.lastFailedUpload = base + 1800;
    cases.push_back({"second retry", in, base + 5400});
    in.lastFailedUpload = base + 5400;
    cases.push_back({"third retry", in, base + 12600});
    // The waits double, which puts the retries at 1800 times 1, 3, 7, 15, 31 and 63. A failure at
    // 62 lies past the fifth and leaves only the sixth.
    in.lastFailedUpload = base + 1800 * 62;
    cases.push_back({"last of the six retries", in, base + 1800 * 63});
    in.lastFailedUpload = base + 1800 * 63;
    cases.push_back({"all retries spent", in, 0});
    // Data newer than the failure starts the schedule afresh, even after the retries for older
    // data were spent.
    in.lastFailedUpload = latest - 1;
    cases.push_back({"a failure older than the data does not count", in, base});
  }
  {
    VAZUploadScheduleInputs in = inputs(now - 5);
    in.debugMode = true;
    cases.push_back({"debug mode uploads within a second", in, now - 4});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(VAZNextUploadingTime(c.in), c.expected);
  }
}

// A null argument leaves the field unset, so a row without an identifier differs from one that
// holds another value.
VAZDatabase::BundleRow bundleRow(std::int64_t rowID, const char* appID, const char* advertisingID,
                                 const char* vendorID) {
  VAZDatabase::BundleRow row;
  row.rowID = rowID;
  if (appID) NANOSetString(row.bundle, MeasurementBundleField::kAppId, appID);
  if (advertisingID) NANOSetString(row.bundle, MeasurementBundleField::kResettableDeviceId, advertisingID);
  if (vendorID) NANOSetString(row.bundle, MeasurementBundleField::kVendorDeviceId, vendorID);
  return row;
}

// The result is a prefix and not a selection: in the first case row 4 has the right app id again
// but stays out, because row 3 ended the batch.
TEST(UploadBatch, CompatiblePrefix) {
  test::LocatorMonitor rec;
  struct Case {
    const char* what;
    std::vector<VAZDatabase::BundleRow> rows;
    // A row that lacks the identifier still fits, as row 2 of the second case shows; only a
    // different one ends the batch. When both identifiers are given nothing is taken, even from a
    // row holding that same pair.
    const char* advertisingID;
    const char* vendorID;
    std::vector<std::int64_t> taken;
  } cases[] = {
      {"the app id changes",
       {bundleRow(1, "app", nullptr, "V"), bundleRow(2, "app", nullptr, "V"), bundleRow(3, "other", nullptr, "V"),
        bundleRow(4, "app", nullptr, "V")},
       "",
       "V",
       {1, 2}},
      {"another advertising identifier ends the batch",
       {bundleRow(1, "app", "A", nullptr), bundleRow(2, "app", nullptr, nullptr), bundleRow(3, "app", "B", nullptr)},
       "A",
       "",
       {1, 2}},
      {"without a device id only the vendor field is looked at",
       {bundleRow(1, "app", "A", nullptr), bundleRow(2, "app", "B", nullptr), bundleRow(3, "app", nullptr, "V")},
       "",
       "",
       {1, 2, 3}},
      {"another vendor identifier ends the batch",
       {bundleRow(1, "app", nullptr, "V"), bundleRow(2, "app", nullptr, "W")},
       "",
       "V",
       {1}},
      {"both identifiers given", {bundleRow(1, "app", "A", "V")}, "A", "V", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int64_t> taken;
    // Comparing row ids in the order returned checks the order of the batch as well as its
    // members.
    for (const auto& row : VAZFilteredBundlesWithCompatibleAppID("app", c.advertisingID, c.vendorID, c.rows)) {
      taken.push_back(row.rowID);
    }
    EXPECT_EQ(taken, c.taken);
  }
}

}  // namespace
