#pragma once
// The pieces of the upload machinery that need no engine: what an answer of
// the measurement service means, when the next upload is due, which queued
// bundles may travel in one batch, and the request's wire form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measurement/storage/database/VAZDatabase.h"
#include "platform/network/HttpClient.h"

namespace measurement {

// What an answer to an upload or a config fetch asks of the engine.
enum class VAZServerAnswer {
  Success,  // upload: delete the bundles; config: store or keep the config
  Retry,    // a failed attempt: retry on the growing retry schedule
  Backoff,  // a failed attempt that also holds uploads back for the backoff interval
};
VAZServerAnswer VAZUploadAnswerForStatus(int status);
VAZServerAnswer VAZConfigAnswerForStatus(int status);

// What the next upload time is computed from (seconds since 1970 unless said).
struct VAZUploadScheduleInputs {
  double now = 0;
  double latestDataTime = 0;  // latest raw-event or bundle time; 0 when none
  double interval = 3600;     // the normal, real-time or first-window interval
  double lastSuccessfulUpload = 0;
  double lastFailedUpload = 0;
  double initialDelay = 15;
  std::int32_t retryCount = 6;
  double retryInterval = 1800;
  bool debugMode = false;
  double debugInterval = 1;
};
// 0 when nothing is due: no data, or every retry of the last failure is spent.
double VAZNextUploadingTime(const VAZUploadScheduleInputs& inputs);

// The longest prefix of `bundles` that shares the app id and the device
// identifier (advertising identifier when given, else the vendor one).
// Both identifiers given is a caller error: nothing.
std::vector<VAZDatabase::BundleRow> VAZFilteredBundlesWithCompatibleAppID(
    const std::string& appID, const std::string& resettableDeviceID, const std::string& vendorDeviceID,
    std::vector<VAZDatabase::BundleRow> bundles);

// The headers of an upload request: the body is the encoded batch message.
platform::network::Headers VAZUploadRequestHeaders();

}  // namespace measurement
