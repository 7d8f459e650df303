// Upload scheduling and upload: when the next upload is due, the batch of
// queued bundles (with their consent fields refreshed), the POST to the
// measurement service and what its answer does to the queue and the schedule.

#include <cmath>
#include <limits>

#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/attribution/VAZOnDeviceConversionReporter.h"
#include "measurement/engine/attribution/VAZSKANReporter.h"
#include "measurement/engine/upload/VAZBundleFields.h"
#include "measurement/engine/upload/VAZUploadSupport.h"
#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZHelpers.h"

namespace measurement {
namespace {

using platform::Error;
using platform::Value;

// Times closer to zero than this are taken as zero, which updateSchedule reads as "no upload time"
// or "no delay".
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// One hour, counted in system uptime and not in calendar time.
constexpr double kUploadSuspensionSeconds = 3600;
constexpr const char* kNPAUserAttributeName = "_npa";

}  // namespace

// The suspension is timed with this clock, while the due times and stored timestamps use now().
// The two must not be mixed in one subtraction.
double VAZMeasurement::systemUptime() const { return clock()->uptime(); }

// Decides in turn whether uploads are suspended, whether there is data, when it is due and whether
// the network is there, then sets the alarm that leads to uploadData. It can be called again at
// any time, since each call works out the schedule afresh.
void VAZMeasurement::updateSchedule() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("updateSchedule", &monitor());
  // Used when there is nothing to wait for: the alarm, the wait for a network and the background
  // task are all ended.
  auto cancel = [this] {
    if (alarm()) alarm()->cancel();
    if (network()) network()->setReachabilityDelegate({});
    terminateBackgroundTask();
  };
  if (suspendedUploadTimestamp() != 0) {
    // Suspended at uptime 1000 and asked at 2800, 1800 seconds have passed and 1800 remain, so no
    // alarm is set. A stored 0 means there is no suspension.
    const double elapsed = std::fabs(systemUptime() - suspendedUploadTimestamp());
    if (elapsed < kUploadSuspensionSeconds) {
      monitor().logWithLevel(VAZMonitorLevel::Warning, 23023,
                             "Upload has been suspended. Will update scheduling later. Seconds",
                             VAZLogContext(kUploadSuspensionSeconds - elapsed));
      cancel();
      return;
    }
    // The hour is over. Without this reset uploadData would keep turning back to this method.
    setSuspendedUploadTimestamp(0);
  }
  // The queue and raw-event reads behind the decision share one read lock;
  // none is taken when the database knows their answers already.
  bool hasData = false;
  double next = 0;
  const auto readInputs = [&] {
    // The due time is worked out only when there is data, which spares the queries of
    // nextUploadingTime when the queue is empty.
    hasData = hasDataToUpload();
    if (hasData) next = nextUploadingTime();
  };
  if (database() && !database()->knowsUploadScheduleFacts()) {
    database()->performReads(readInputs);
  } else {
    readInputs();
  }
  if (!hasData) {
    // With nothing left to send, newly fetched settings can take effect; uploadData does the same
    // when it finds the queue empty.
    if (remoteConfigInstance()) remoteConfigInstance()->activateNewSnapshot();
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 23024, "No data to upload. Upload task will not be scheduled");
    cancel();
    return;
  }
  if (std::fabs(next) < kEpsilon) {
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 23025, "No next uploading time. Upload task will not be scheduled");
    cancel();
    return;
  }
  if (!network() || !network()->isNetworkConnected()) {
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 23026, "No network. Upload task will not be scheduled");
    // Offline, the alarm gives way to a reachability delegate, held weakly so that the network
    // object does not keep this one alive.
    if (network()) network()->setReachabilityDelegate(std::weak_ptr<VULNetworkReachabilityDelegate>(weak_from_this()));
    if (alarm()) alarm()->cancel();
    terminateBackgroundTask();
    return;
  }
  network()->setReachabilityDelegate({});
  const double current = now();
  const double lastBackoff = persistedConfig()->lastBackoffTimestamp();
  const double backoff = remoteConfigInstance()->uploadingBackoffInterval();
  // A backoff can only push the time later. With a backoff at 1000 lasting 600 seconds, a time of
  // 1300 asked for at 1200 becomes 1600, while a time of 1700 stays.
  if (lastBackoff != 0 && current - lastBackoff < backoff) next = std::max(next, lastBackoff + backoff);
  // An alarm due at the same time or earlier is kept. With an alarm at 500, a new time of 700
  // changes nothing, but 400 goes on to schedule the earlier run.
  if (auto scheduled = alarm()->scheduledTimestamp(); scheduled && *scheduled <= next) {
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 23027,
                           "Do not schedule an upload task. Task already exists. Will be executed in seconds",
                           VAZLogContext(*scheduled - current));
    return;
  }
  double delay = next - current;
  // A time that is due right now becomes a delay of one millisecond, so the alarm is not given a
  // zero.
  if (std::fabs(delay) < kEpsilon) delay = 0.001;
  std::weak_ptr<VAZMeasurement> weak = weak_from_this();
  // The alarm's block just queues the upload, because uploadData has to run on the worker queue.
  // The weak pointer lets the centre end while the alarm is waiting.
  alarm()->runAfterDelay(delay, [weak] {
    if (auto self = weak.lock()) {
      self->scheduleOnWorkerQueue("VAZMeasurement:1754", [](VAZMeasurement& measurement) { measurement.uploadData(); });
    }
  });
  monitor().logWithLevel(VAZMonitorLevel::Verbose, 23028, "Upload task scheduled to be executed in approx. (s)",
                         VAZLogContext(delay));
}

// Gathers the times, intervals and settings and leaves the calculation to VAZNextUploadingTime.
// Without a database the result is 0, which updateSchedule takes as no upload. A failed query is
// logged and its time stays 0, so the other one can still count.
double VAZMeasurement::nextUploadingTime() {
  VAZDatabase* db = database();
  if (!db) return 0;
  const VAZRemoteConfig& settings = *remoteConfigInstance();
  Error error;
  double latestRaw = 0;
  // No value with an error code of 0 means there are no raw events, which is not a failure.
  if (auto latest = db->queryLatestRawEventTime(&error)) {
    latestRaw = *latest;
  } else if (error.code != 0) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 23029, "Failed to query latest raw event time. Error",
                           VAZLogContext(error));
  }
  // Cleared so that an error of the first query is not reported again for the second.
  error = {};
  double latestBundle = 0;
  if (auto latest = db->queryLatestBundleTime(&error)) {
    latestBundle = *latest;
  } else if (error.code != 0) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 23030, "Failed to query latest bundle time. Error",
                           VAZLogContext(error));
  }
  const bool debugMode = monitor().isDebugModeEnabled();
  // Raw events are queried only if no real-time bundle was found or that query failed. If both
  // queries fail, the data counts as not real-time.
  auto realtimeData = [&] {
    Error queryError;
    auto bundles = db->containsRealtimeBundlesWithError(&queryError);
    if (!bundles) {
      monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 23031,
                             "Failed to query for real-time bundle indicator. Error", VAZLogContext(queryError));
    } else if (*bundles) {
      return true;
    }
    queryError = {};
    auto raw = db->containsRealtimeRawEventsWithError(&queryError);
    if (!raw) {
      monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 23032,
                             "Failed to query for real-time raw event indicator. Error", VAZLogContext(queryError));
      return false;
    }
    return *raw;
  };
  VAZUploadScheduleInputs in;
  in.now = now();
  in.latestDataTime = std::max(latestRaw, latestBundle);
  // The first match sets the interval: debug mode or real-time data, then the first postback
  // window, then the normal one. In debug mode the real-time queries are not run at all.
  if (debugMode || realtimeData()) {
    in.interval = settings.uploadingRealTimeInterval();
  } else if (settings.SKANUpdateConversionValueEnabled() && SKANReporter_->isInFirstSKANPostbackWindow()) {
    in.interval = settings.SKANFirstWindowUploadInterval();
  } else {
    in.interval = settings.uploadingInterval();
  }
  in.lastSuccessfulUpload = persistedConfig()->lastSuccessfulUploadTimestamp();
  in.lastFailedUpload = persistedConfig()->lastFailedUploadTimestamp();
  in.initialDelay = settings.uploadingInitialDelayInterval();
  in.retryCount = settings.uploadingRetryCount();
  in.retryInterval = settings.uploadingRetryInterval();
  in.debugMode = debugMode;
  in.debugInterval = settings.uploadingDebugModeInterval();
  return VAZNextUploadingTime(in);
}

void VAZMeasurement::uploadDataOrRegisterAlarm() {
  // All three conditions are needed to upload at once; otherwise updateSchedule sets the alarm or
  // waits for the network.
  if (network() && network()->isNetworkConnected() && hasDataToUpload()) {
    uploadData();
  } else {
    updateSchedule();
  }
}

// Ready means that no request is marked pending and the network reports no upload. The pending
// flag is shared with the deferred deep link request, so the two kinds hold each other off. A flag
// set while the network is idle is logged, and the answer is still no.
bool VAZMeasurement::isNetworkReadyForRequest() {
  const bool networkBusy = network() && network()->hasUploadInProgress();
  if (!isNetworkRequestPending()) return !networkBusy;
  if (!networkBusy) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23041, "Analytics is uploading but network is not uploading");
  }
  return false;
}

bool VAZMeasurement::shouldUseBackgroundSession() {
  return remoteConfigInstance() && remoteConfigInstance()->isNetworkBackgroundSessionEnabled() &&
         backgroundUpdateTask() != 0;
}

std::vector<VAZDatabase::BundleRow> VAZMeasurement::filteredBundlesWithCompatibleAppID(
    const std::string& appID, const std::optional<std::string>& resettableDeviceID,
    const std::optional<std::string>& vendorDeviceID, const std::vector<VAZDatabase::BundleRow>& bundlesToUpload) {
  // A missing device ID is passed to the filter as empty text.
  return VAZFilteredBundlesWithCompatibleAppID(appID, resettableDeviceID.value_or(""), vendorDeviceID.value_or(""),
                                               bundlesToUpload);
}

// Bundles the waiting raw events, reads a batch from the queue, brings its consent fields up to
// date and posts it. The rows stay in the database until the completion handler has a successful
// answer, so a failed upload can be repeated.
void VAZMeasurement::uploadData() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("uploadData", &monitor());
  VAZDatabase* db = database();
  if (!db || !remoteConfigInstance() || !network() || !identity()) return;
  const VAZRemoteConfig& settings = *remoteConfigInstance();
  // The suspension is not lifted here: updateSchedule checks whether the hour has passed.
  if (suspendedUploadTimestamp() > 0) {
    updateSchedule();
    return;
  }
  monitor().logWithLevel(VAZMonitorLevel::Verbose, 23033, "Starting data upload");
  // Nothing is scheduled on this path, because the request under way ends in its own completion
  // handler.
  if (!isNetworkReadyForRequest()) {
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 23034, "Network operation is pending. Ignoring upload request");
    return;
  }
  if (!network()->isNetworkConnected()) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 23035, "Network not connected, ignoring upload request");
    updateSchedule();
    return;
  }
  // With expired settings no new bundles are made, but those already queued are still sent.
  if (!settings.isExpired()) {
    const std::int32_t limit = settings.maxBundlesCreatedPerIteration();
    // The work is all in the condition: the loop ends when bundleRawEvents returns false or the
    // limit is reached.
    for (std::int32_t i = 0; i < limit && bundleRawEvents(); ++i) {
    }
  }
  Error error;
  auto rows = db->queryBundlesWithCountLimit(settings.uploadMaxBundlesLimit(), settings.uploadMaxSizeLimitBytes(), &error);
  if (!rows) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23036, "Failed to query bundles. Error", VAZLogContext(error));
    terminateBackgroundTask();
    return;
  }
  if (rows->empty()) {
    remoteConfigInstance()->activateNewSnapshot();
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 23037, "No data to upload");
    // Asked after the snapshot was activated, so a fetch starts only if the settings now in force
    // are expired. The background task is not ended in that case.
    if (settings.isExpired()) {
      fetchRemoteConfig();
    } else {
      terminateBackgroundTask();
    }
    return;
  }

  // Consent given or withdrawn since the bundles were made governs what is
  // sent now.
  const bool versionChanged = VAZUpdateConsentSignalsVersion(settings.consentSignalsG2Enabled());
  bool overwrite = !settings.DMAConsentEnabled() || versionChanged;
  const std::string signals = VAZConsentSettingsUtil::consentSignals();
  std::optional<VAZPBUserAttribute> npa;
  if (settings.DMAConsentEnabled()) {
    Error npaError;
    // If the attribute cannot be read, npa stays empty and the upload goes on without it.
    if (auto stored = db->userAttributeWithName(kNPAUserAttributeName, &npaError)) npa = stored->protoUserAttribute();
  }
  for (VAZDatabase::BundleRow& row : *rows) {
    // Once set, the flag stays set for the rest of the batch: in A, B, C with B a first-open
    // bundle, A is updated without overwriting, B and C with it.
    if (!overwrite && VAZIsFirstOpenBundle(row.bundle)) overwrite = true;
    VAZUpdateConsentSignalsAndIdentifiers(row.bundle, signals, settings.gateIDFAOnATTMASEnabled(), *identity(),
                                          overwrite);
    if (settings.DMAConsentEnabled()) {
      VAZUpdateDMAConsentSignals(row.bundle, VAZConsentSettingsUtil::consentDiagnostics(),
                                 VAZConsentSettingsUtil::isAdUserDataDenied(), npa, settings, overwrite);
    }
  }

  const double lastSuccess = persistedConfig()->lastSuccessfulUploadTimestamp();
  if (lastSuccess != 0) {
    monitor().logWithLevel(VAZMonitorLevel::Verbose, 23038,
                           "Uploading events. Elapsed time since last successful upload (s)",
                           VAZLogContext(now() - lastSuccess));
  }

  const std::string appID = NANOGetString(rows->front().bundle, MeasurementBundleField::kAppId).value_or("");
  std::optional<std::string> advertisingID;
  std::optional<std::string> vendorID;
  // The first bundle with a device ID decides which ID the batch is matched on. If it has both,
  // the advertising ID is used and the vendor ID stays unset; bundles with neither are passed
  // over.
  for (const VAZDatabase::BundleRow& row : *rows) {
    const std::string idfa = NANOGetString(row.bundle, MeasurementBundleField::kResettableDeviceId).value_or("");
    const std::string idfv = NANOGetString(row.bundle, MeasurementBundleField::kVendorDeviceId).value_or("");
    if (idfa.empty() && idfv.empty()) continue;
    if (!idfa.empty()) advertisingID = idfa;
    else vendorID = idfv;
    break;
  }
  std::vector<VAZDatabase::BundleRow> compatible =
      filteredBundlesWithCompatibleAppID(appID, advertisingID, vendorID, *rows);

  // Taken once, so all bundles of a batch carry the same upload time.
  const auto nowMillis = static_cast<std::int64_t>(now() * 1000);
  std::optional<VAZPBMeasurementBundle> first;
  // Copied before the loop changes the bundles. A single bundle has nothing to be compared with,
  // so no copy is made.
  if (compatible.size() >= 2) first = compatible.front().bundle;
  const std::vector<std::string> dataControls = settings.dataControls();
  std::vector<VAZPBMeasurementBundle> taken;
  platform::Array takenIDs;
  std::int64_t maxEnd = 0;
  for (std::size_t i = 0; i < compatible.size(); ++i) {
    VAZPBMeasurementBundle& bundle = compatible[i].bundle;
    NANOSetInt64(bundle, MeasurementBundleField::kUploadingLibraryVersion, VAZIdentity::dazErezuzirureLibraryVersion());
    NANOSetInt64(bundle, MeasurementBundleField::kUploadTimestampMillis, nowMillis);
    VAZUpdateDataControls(bundle, dataControls, *identity());
    if (settings.checksumEnabled()) {
      // The old checksum is removed first so that it does not enter the new one. This has to stay
      // the last change to the bundle: a field set afterwards would not be covered by the sum.
      NANOClearField(bundle, MeasurementBundleField::kChecksum);
      NANOSetInt64(bundle, MeasurementBundleField::kChecksum, vaz_64LSBMD5(bundle.protoBuffer().value_or(platform::Data{})));
    }
    maxEnd = std::max(maxEnd, NANOGetInt64(bundle, MeasurementBundleField::kEndTimestampMillis));
    // The batch stops at the first bundle whose consent state differs, which keeps the order of
    // the queue. With states X, X, Y, X two bundles are sent; the others stay in the database for
    // a later upload.
    if (settings.DMAConsentEnabled() && first && i > 0 && !VAZBundlesHaveCompatibleConsentState(first, bundle)) break;
    taken.push_back(bundle);
    takenIDs.push_back(Value(static_cast<long long>(compatible[i].rowID)));
  }
  if (taken.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23046, "Bundle list is empty. Cancelling upload");
    terminateBackgroundTask();
    return;
  }
  // Held in memory for now; the completion handler stores it only after a success.
  setLastEventEndTimestampMsec(std::max(lastEventEndTimestampMsec(), maxEnd));

  VAZPBMeasurementBatch batch;
  NANOSetArray(batch, MeasurementBatchField::kBundles, taken);
  const platform::Data body = batch.protoBuffer().value_or(platform::Data{});
  monitor().logWithLevel(VAZMonitorLevel::Debug, 23039, "Measurement data sent to network. Timestamp (ms), data",
                         VAZLogContexts{VAZLogContext(static_cast<long long>(nowMillis)),
                                        VAZLogContext::other(std::to_string(taken.size()) + " bundles, " +
                                                             std::to_string(body.size()) + " bytes")});
  // The IDs are noted before the request starts, since the completion needs them to delete the
  // rows or raise their retry counts.
  setUploadInProgressWithBundleIDs(takenIDs);
  // The attempt is recorded as failed in advance. If the application ends before an answer comes,
  // the next schedule sees a failed upload; a success sets the time back to 0.
  persistedConfig()->setLastFailedUploadTimestamp(now());

  setIsNetworkRequestPending(true);
  network()->setTimeoutInterval(settings.networkTimeout());
  std::weak_ptr<VAZMeasurement> weak = weak_from_this();
  const std::string requestID = network()->postURL(
      settings.uploadURL(), VAZUploadRequestHeaders(), body, scheduler()->workerQueuePointer(),
      shouldUseBackgroundSession(),
      [weak](std::optional<platform::network::HttpResponse> response, platform::Data, std::optional<Error> failure) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the handler runs, because the handler may call uploadData straight away,
        // which would be refused while a request is pending.
        self->setIsNetworkRequestPending(false);
        self->networkUploadCompletionHandlerWithResponse(response, failure);
      });
  if (requestID.empty()) {
    // No request means no completion: the attempt ends here, as a failed one,
    // so that later uploads and fetches are not refused for good.
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23040, "Unable to create network session.");
    setIsNetworkRequestPending(false);
    // The counter reads the uploading IDs, so it has to run before they are cleared.
    incrementRetryCounter();
    setUploadingBundleIDs({});
    updateSchedule();
  }
}

void VAZMeasurement::networkUploadCompletionHandlerWithResponse(
    const std::optional<platform::network::HttpResponse>& response, const std::optional<platform::Error>& error) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("networkUploadCompletionHandlerWithResponse", &monitor());
  const int status = response ? response->statusCode : 0;
  const VAZServerAnswer answer = VAZUploadAnswerForStatus(status);
  if (answer == VAZServerAnswer::Success) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 23044, "Successful upload. Got network response. Code, size",
                           VAZLogContexts{VAZLogContext(status),
                                          VAZLogContext(static_cast<long long>(response->expectedContentLength))});
    // These times are inputs of nextUploadingTime and updateSchedule, so they are stored before
    // the schedule is worked out. Zeroing the failure time also undoes the mark that uploadData
    // made in advance.
    persistedConfig()->setLastSuccessfulUploadTimestamp(now());
    persistedConfig()->setLastFailedUploadTimestamp(0);
    persistedConfig()->setLastBackoffTimestamp(0);
    persistedConfig()->setLastUploadedEventTimestampMillis(
        std::max(persistedConfig()->lastUploadedEventTimestampMillis(), lastEventEndTimestampMsec()));
    SKANReporter_->setSKANRetryCount(0);
    updateSchedule();
    // Rows that cannot be deleted would be sent a second time. The suspension prevents that for an
    // hour: the uploadData call below then turns to updateSchedule, which cancels the alarm.
    if (!removeBundlesFromDatabaseWithIDs(uploadingBundleIDs())) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23045,
                             "Unable to delete uploaded bundles. Uploads will be suspended for seconds",
                             VAZLogContext(kUploadSuspensionSeconds));
      setSuspendedUploadTimestamp(systemUptime());
    } else {
      setSuspendedUploadTimestamp(0);
    }
    // Has to happen before the next uploadData, since setUploadInProgressWithBundleIDs does not
    // replace a list that is still set.
    setUploadingBundleIDs({});
    // Remaining data is sent at once, so a long queue empties batch by batch. With the queue empty
    // or no network, the follow-up work depends on whether the settings are still current.
    if (network() && network()->isNetworkConnected() && hasDataToUpload()) {
      uploadData();
    } else if (!remoteConfigInstance()->isExpired()) {
      if (onDeviceConversionReporter_->isPSMRequestPostponed()) {
        // Cleared before the request is repeated, so that a new postponement is not wiped out.
        onDeviceConversionReporter_->setIsPSMRequestPostponed(false);
        onDeviceConversionReporter_->retrievePSMResponse();
      } else {
        updateSchedule();
        SKANReporter_->scheduleSKANCVFetchAfterDataUpload();
      }
    } else {
      // With expired settings this call goes on to fetch new ones, once it finds the network up
      // and the queue empty.
      uploadData();
    }
    return;
  }
  persistedConfig()->setLastFailedUploadTimestamp(now());
  // Only an answer that asks for a backoff starts one; other failures leave the earlier backoff
  // time as it is.
  if (answer == VAZServerAnswer::Backoff) persistedConfig()->setLastBackoffTimestamp(now());
  monitor().logWithLevel(VAZMonitorLevel::Debug, 23043, "Network upload failed. Will retry later. Code, error",
                         VAZLogContexts{VAZLogContext(status), error ? VAZLogContext(*error) : VAZLogContext()});
  // The retry counts are raised while the IDs are still known; clearing them then makes room for
  // the next attempt.
  incrementRetryCounter();
  setUploadingBundleIDs({});
  updateSchedule();
}

void VAZMeasurement::incrementRetryCounter() {
  // Without IDs or a database there is nothing to count, and the call does nothing.
  if (uploadingBundleIDs().empty() || !database()) return;
  Error error;
  if (!database()->incrementRetryCounterForBundlesWithIDs(uploadingBundleIDs(), &error)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23166, "Failed to update the bundles' retry counts. Error",
                           VAZLogContext(error));
  }
}

void VAZMeasurement::setUploadInProgressWithBundleIDs(const platform::Array& bundleIDs) {
  if (bundleIDs.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23046, "Bundle list is empty. Cancelling upload");
    return;
  }
  // The earlier list is kept, so its rows can still be deleted or counted when that upload ends.
  if (!uploadingBundleIDs().empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23047,
                           "Set uploading progress before finishing the previous upload");
    return;
  }
  setUploadingBundleIDs(bundleIDs);
}

}  // namespace measurement
