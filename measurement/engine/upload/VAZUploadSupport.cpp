/*
 * Holds the stateless decisions around an upload: status codes become answers, past times become
 * the next due time, and a queue is cut to a batch. Results depend on the arguments alone, so the
 * caller keeps the times and retry settings and passes them in.
 */
#include "measurement/engine/upload/VAZUploadSupport.h"

#include <cmath>
#include <limits>

#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VULNetwork.h"

namespace measurement {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

bool isBackoffStatus(int status) {
  return status == kVULNetworkHTTPStatusCodeUnavailable || status == kVULNetworkHTTPStatusCodeCannotAcceptTraffic;
}

}  // namespace

// Anything other than success or a backoff status is a retry, "not modified" included, which a
// config fetch accepts.
VAZServerAnswer VAZUploadAnswerForStatus(int status) {
  if (status == kVULNetworkHTTPStatusOK || status == kVULNetworkHTTPStatusNoContent) return VAZServerAnswer::Success;
  return isBackoffStatus(status) ? VAZServerAnswer::Backoff : VAZServerAnswer::Retry;
}

// "Not modified" and "not found" also settle a config fetch, so neither starts a retry.
VAZServerAnswer VAZConfigAnswerForStatus(int status) {
  switch (status) {
    case kVULNetworkHTTPStatusOK:
    case kVULNetworkHTTPStatusNoContent:
    case kVULNetworkHTTPStatusCodeNotModified:
    case kVULNetworkHTTPStatusCodeNotFound:
      return VAZServerAnswer::Success;
    default:
      return isBackoffStatus(status) ? VAZServerAnswer::Backoff : VAZServerAnswer::Retry;
  }
}

double VAZNextUploadingTime(const VAZUploadScheduleInputs& in) {
  // Zero stands for no data; the tolerance avoids an exact floating-point comparison.
  if (std::fabs(in.latestDataTime) < kEpsilon) return 0;
  // A time in the future counts as the same distance in the past.
  const double latest = in.now - std::fabs(in.latestDataTime - in.now);
  // Within the interval of the last success, the next upload waits for the interval to end;
  // otherwise it follows the data by the initial delay.
  double next = std::fabs(in.now - in.lastSuccessfulUpload) < in.interval ? in.lastSuccessfulUpload + in.interval
                                                                           : latest + in.initialDelay;
  // A failure no older than the data puts the retry schedule in charge; newer data returns to the
  // normal one. Steps double and add up: with next at 10015, a retryInterval of 1800 and a failure
  // at 12000, 11815 is already past, so 15415 is returned.
  if (in.lastFailedUpload >= latest) {
    for (std::int32_t n = 0; n < in.retryCount; ++n) {
      next += in.retryInterval * std::ldexp(1.0, n);
      if (next > in.lastFailedUpload) return next;
    }
    return 0;
  }
  // Debug mode can only bring the upload forward, and does not shorten the retries above.
  if (in.debugMode) return std::min(next, latest + in.debugInterval);
  return next;
}

std::vector<VAZDatabase::BundleRow> VAZFilteredBundlesWithCompatibleAppID(
    const std::string& appID, const std::string& resettableDeviceID, const std::string& vendorDeviceID,
    std::vector<VAZDatabase::BundleRow> bundles) {
  if (!resettableDeviceID.empty() && !vendorDeviceID.empty()) {
    VAZMeasurementLocator::monitor()->logWithLevel(
        VAZMonitorLevel::ErrorSilent, 23042, "Bundle filter must not specify both resettableDeviceID and vendorDeviceID");
    return {};
  }
  const bool byAdvertisingID = !resettableDeviceID.empty();
  // With neither identifier given this is empty, and only the app id is compared.
  const std::string& deviceID = byAdvertisingID ? resettableDeviceID : vendorDeviceID;
  const MeasurementBundleField field = byAdvertisingID ? MeasurementBundleField::kResettableDeviceId : MeasurementBundleField::kVendorDeviceId;
  std::size_t end = 0;
  // Stops at the first mismatch instead of skipping it, so queue order holds. A bundle without the
  // identifier field passes: identifiers A, none, A, B give a batch of three.
  for (; end < bundles.size(); ++end) {
    const VAZPBMeasurementBundle& bundle = bundles[end].bundle;
    if (NANOGetString(bundle, MeasurementBundleField::kAppId).value_or("") != appID) break;
    if (!NANOHasField(bundle, field) || deviceID.empty()) continue;
    if (NANOGetString(bundle, field).value_or("") != deviceID) break;
  }
  bundles.resize(end);
  return bundles;
}

platform::network::Headers VAZUploadRequestHeaders() { return {{"Content-Type", "application/x-protobuf"}}; }

}  // namespace measurement
