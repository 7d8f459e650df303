/*
 * Carries a conversion value from the measurement service to the store's ad network. An upload
 * arms a delay alarm, the alarm runs fetchSKANCV, the decoded answer goes through a chain of
 * checks into the store, and the store's reply becomes a "_skan" event. Failures along the way
 * either raise the shared retry count and arm a second alarm that runs the same fetch, or end the
 * round by setting the count back to zero. The in-progress flag keeps two requests from
 * overlapping, and the flag for an offline fetch lets a reachability change start it later.
 * shouldFetchSKANConversionValue is the gate before scheduling and fetching, and the code behind
 * it relies on the settings, stored config and network it found.
 */
#include "measurement/engine/attribution/VAZSKANReporter.h"

#include <cmath>

#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VULUtilities.h"
#include "platform/foundation/Ascii.h"

namespace measurement {
namespace {

using platform::Error;
using platform::storekit::CoarseConversionValue;

// The status field of the service's answer. A missing status or a number other than these two
// leads to a retry in handleSKANFetchResponse.
enum : std::uint32_t { kResultApply = 1, kResultNothingToApply = 2 };
// Low has no constant, because convertCoarseConversionValueFromProtoValue falls back to it for
// everything else.
enum : std::uint32_t { kCoarseMedium = 2, kCoarseHigh = 3 };

// The store's "unknown" refusal, which the update reports even when the
// value was taken.
constexpr std::int64_t kAdNetworkErrorCodeTreatedAsSuccess = 10;

// The store's update call with a coarse value and a window lock exists from 16.1 on, so both the
// fetch gate and the update itself ask this first.
bool platformSupportsConversionValues() { return VAZHostFacts::platformVersionAtLeast(16, 1); }

// Truncates to whole milliseconds, so 1.9999 seconds gives 1999. The 64-bit result is needed: the
// 35-day window is 3,024,000,000 ms, more than a signed 32-bit integer holds.
std::int64_t millisOf(double seconds) { return static_cast<std::int64_t>(seconds * 1000.0); }

}  // namespace

std::shared_ptr<VAZSKANReporter> VAZSKANReporter::initWithScheduler(std::shared_ptr<VAZScheduler> scheduler,
                                                                   std::shared_ptr<VAZPersistedConfig> persistedConfig,
                                                                   Dependencies dependencies) {
  // The constructor is private, so make_shared cannot reach it. The reporter must be owned by a
  // shared_ptr from the start, because the alarm and network callbacks are built on
  // weak_from_this.
  return std::shared_ptr<VAZSKANReporter>(
      new VAZSKANReporter(std::move(scheduler), std::move(persistedConfig), std::move(dependencies)));
}

// The monitor and clock are read from the dependencies_ member, not from the parameter, which has
// been moved from by then. This depends on dependencies_ being declared before monitor_ and clock_
// in the class.
VAZSKANReporter::VAZSKANReporter(std::shared_ptr<VAZScheduler> scheduler,
                                 std::shared_ptr<VAZPersistedConfig> persistedConfig, Dependencies dependencies)
    : scheduler_(std::move(scheduler)),
      persistedConfig_(std::move(persistedConfig)),
      dependencies_(std::move(dependencies)),
      monitor_(dependencies_.monitor ? dependencies_.monitor : VAZMeasurementLocator::monitor()),
      clock_(dependencies_.clock ? dependencies_.clock : platform::dispatch::Clock::system()) {}

VAZSKANReporter::~VAZSKANReporter() = default;

// Asks the centre anew at each call, so settings made after this reporter are picked up. The
// result can be null, and callers that dereference it must run after the gate has checked it.
std::shared_ptr<VAZRemoteConfig> VAZSKANReporter::remoteConfig() const {
  return dependencies_.remoteConfig ? dependencies_.remoteConfig() : nullptr;
}

// Without the centre's function the network counts as free.
bool VAZSKANReporter::isNetworkReadyForRequest() const {
  return !dependencies_.isNetworkReadyForRequest || dependencies_.isNetworkReadyForRequest();
}

void VAZSKANReporter::setIsNetworkRequestPending(bool value) const {
  if (dependencies_.setIsNetworkRequestPending) dependencies_.setIsNetworkRequestPending(value);
}

// The tests run from the newest version down, because each one accepts every later platform too.
// Platform 15.0 fails 16.1, passes 14.6 and gives "3.0"; with the order reversed it would stop at
// "1.0".
std::string VAZSKANReporter::SKANVersion() {
  if (VAZHostFacts::platformVersionAtLeast(16, 1)) return "4.0";
  if (VAZHostFacts::platformVersionAtLeast(14, 6)) return "3.0";
  if (VAZHostFacts::platformVersionAtLeast(14, 5)) return "2.2";
  if (VAZHostFacts::platformVersionAtLeast(14, 0)) return "2.1";
  if (VAZHostFacts::platformVersionAtLeast(13, 7)) return "1.0";
  return "0";
}

// The last millisecond still belongs to the window: a first open at 1,000,000 ms keeps it open up
// to and including 173,800,000 ms. A first open of 0, also used when there is no stored config,
// places the window at the start of the clock's epoch.
bool VAZSKANReporter::isInFirstSKANPostbackWindow() {
  const std::int64_t firstOpen = persistedConfig_ ? persistedConfig_->firstOpenTimestampMilliseconds() : 0;
  return firstOpen + millisOf(VAZSKANFirstPostbackWindowInterval) >= millisOf(now());
}

// Strictly later than the end, so at exactly 35 days after the first open fetching is still
// allowed.
bool VAZSKANReporter::isPastAllSKANPostbackWindows() {
  const std::int64_t firstOpen = persistedConfig_ ? persistedConfig_->firstOpenTimestampMilliseconds() : 0;
  return firstOpen + millisOf(VAZSKANTotalPostbackWindowInterval) < millisOf(now());
}

bool VAZSKANReporter::isValidFineConversionValue(std::int64_t value) {
  return value >= 0 && value <= VAZSKANFineConversionValueMax;
}

// An unknown number is not refused but becomes Low, as does the 1 that the update passes when the
// service sent no coarse value.
CoarseConversionValue VAZSKANReporter::convertCoarseConversionValueFromProtoValue(std::uint32_t value) {
  if (value == kCoarseHigh) return CoarseConversionValue::High;
  if (value == kCoarseMedium) return CoarseConversionValue::Medium;
  return CoarseConversionValue::Low;
}

// Needs both the stored config and the settings to exist, as it dereferences them unchecked. With
// an event time of 1,000,000 and a back-off of 60,000 the limit is 1 up to 1,060,000 ms; after
// that, or when either stored number is below 1, the settings decide by postback window.
std::int32_t VAZSKANReporter::SKANFetchRetryLimit() {
  const std::int64_t eventTime = persistedConfig_->SKANEvaluationEventTimeMillis();
  const std::int64_t backoff = persistedConfig_->SKANEvaluationUpdateBackoffMillis();
  // While the service's back-off runs, one more try is enough.
  if (eventTime >= 1 && backoff >= 1 && eventTime + backoff >= millisOf(now())) return 1;
  // The local pointer keeps the settings alive for as long as the reference to them is used.
  const auto config = remoteConfig();
  const VAZRemoteConfig& settings = *config;
  return isInFirstSKANPostbackWindow() ? settings.SKANFirstWindowCVFetchRetryLimit() : settings.SKANCVFetchRetryLimit();
}

// The null checks must come before the settings are read. This is asked once when the delay alarm
// is armed and again when a fetch starts, since the windows may have closed or another request may
// have begun in between.
bool VAZSKANReporter::shouldFetchSKANConversionValue() {
  if (!platformSupportsConversionValues()) return false;
  const auto config = remoteConfig();
  if (!config || !persistedConfig_ || !dependencies_.network) return false;
  return config->SKANUpdateConversionValueEnabled() && !isPastAllSKANPostbackWindows() &&
         !isSKANRequestInProgress();
}

std::shared_ptr<platform::storekit::AdNetwork> VAZSKANReporter::adNetwork() const {
  return dependencies_.adNetwork ? dependencies_.adNetwork : platform::storekit::AdNetwork::shared();
}

std::string VAZSKANReporter::SKANConversionValueURL() { return VAZMeasurementURLBase() + VAZSKANConversionValuePath; }

// Without a consent function registration is allowed. Nothing here remembers an earlier call, so
// calling it once per install is up to the caller.
void VAZSKANReporter::registerAppForAdNetworkAttributionOnWorkerQueue() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("registerAppForAdNetworkAttributionOnWorkerQueue",
                                                      monitor_.get());
  if (!VAZHostFacts::platformVersionAtLeast(11, 3)) return;
  if (dependencies_.shouldAllowAdNetworkRegistration && !dependencies_.shouldAllowAdNetworkRegistration()) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 23217, "Opted out of registration for ad network attribution");
    return;
  }
  adNetwork()->registerAppForAdNetworkAttribution();
}

void VAZSKANReporter::scheduleSKANCVFetchAfterDataUpload() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("scheduleSKANCVFetchAfterDataUpload", monitor_.get());
  if (!shouldFetchSKANConversionValue()) return;
  if (!SKANDelayAlarm_) {
    SKANDelayAlarm_ =
        std::make_shared<VAZAlarm>(scheduler_->workerQueuePointer(), VAZSKANDelayAlarmName, clock_, monitor_);
  }
  const auto config = remoteConfig();
  const VAZRemoteConfig& settings = *config;
  // The first window has a delay setting of its own; the choice is made when the alarm is armed,
  // not when it fires.
  const double delay =
      isInFirstSKANPostbackWindow() ? settings.SKANFirstWindowCVFetchDelay() : settings.SKANInitialCVFetchDelay();
  // The reporter owns the alarm, so a strong pointer in the alarm's callback would make the
  // reporter keep itself alive.
  std::weak_ptr<VAZSKANReporter> weak = weak_from_this();
  SKANDelayAlarm_->runAfterDelay(delay, [weak] {
    if (auto self = weak.lock()) self->fetchSKANCV();
  });
}

// Sends one request, or leaves without one when the gate is closed, the network is taken or the
// device is offline. None of these three exits touches the retry count, so only attempts that
// really started use up retries.
void VAZSKANReporter::fetchSKANCV() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("fetchSKANCV", monitor_.get());
  if (!shouldFetchSKANConversionValue()) return;
  // Neither an alarm nor the offline flag is set here; the next attempt comes from a later call,
  // such as the one after a data upload.
  if (!isNetworkReadyForRequest()) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 23240,
                           "Network operation is pending. Request to fetch SKAdNetwork conversion value postponed.");
    return;
  }
  // The flag hands the fetch over to maybeFetchSKANCVAfterReachabilityChange.
  if (!dependencies_.network->isNetworkConnected()) {
    setFetchSKANWhenNetworkConnected(true);
    return;
  }
  // Marked before the request is made, so that a second fetch stops at the gate and the centre
  // sees the network as taken. Every path that ends the request must clear both marks again: the
  // completion below and the branch for an empty request ID.
  setIsSKANRequestInProgress(true);
  setFetchSKANWhenNetworkConnected(false);
  setIsNetworkRequestPending(true);
  dependencies_.network->setTimeoutInterval(remoteConfig()->networkTimeout());
  // This fetch takes the place of any waiting one. An alarm left running would start another fetch
  // for the same data soon after.
  if (SKANRetryAlarm_) SKANRetryAlarm_->cancel();
  if (SKANDelayAlarm_) SKANDelayAlarm_->cancel();

  VAZPBSkAdNetworkConversionValueRequest request;
  NANOSetInt64(request, SkAdNetworkConversionValueRequestField::kLibraryVersion, VAZIdentity::dazErezuzirureLibraryVersion());
  // Without an identity the request still goes out, just without the two app fields.
  if (auto identity = dependencies_.identity ? dependencies_.identity() : nullptr) {
    NANOSetString(request, SkAdNetworkConversionValueRequestField::kAppId, identity->appID());
    NANOSetString(request, SkAdNetworkConversionValueRequestField::kAppInstanceId, identity->appInstanceID());
  }
  NANOSetString(request, SkAdNetworkConversionValueRequestField::kSkanVersion, SKANVersion());
  // The event time of the last accepted value and the time of the last uploaded event go along;
  // the answer is later compared with the second of these.
  NANOSetInt64(request, SkAdNetworkConversionValueRequestField::kEvaluationEventTimeMillis, persistedConfig_->SKANEvaluationEventTimeMillis());
  NANOSetInt64(request, SkAdNetworkConversionValueRequestField::kLastUploadedEventTimestampMillis, persistedConfig_->lastUploadedEventTimestampMillis());
  const platform::Data body = request.protoBuffer().value_or(platform::Data{});

  std::weak_ptr<VAZSKANReporter> weak = weak_from_this();
  // The worker queue is handed over for the completion, which changes flags and counters that have
  // no lock of their own.
  const std::string requestID = dependencies_.network->postURL(
      SKANConversionValueURL(), {{"Accept-Encoding", "gzip"}}, body, scheduler_->workerQueuePointer(), false,
      [weak](std::optional<platform::network::HttpResponse> response, platform::Data data,
             std::optional<Error> failure) {
        auto self = weak.lock();
        if (!self) return;
        // The marks are cleared before the answer is handled, so that whatever the handler
        // arranges next finds the gate open and the network free.
        self->setIsSKANRequestInProgress(false);
        self->setFetchSKANWhenNetworkConnected(false);
        self->setIsNetworkRequestPending(false);
        self->handleSKANFetchResponse(response, data, failure);
      },
      platform::network::kMaxDocumentBodyBytes);
  if (requestID.empty()) {
    // No request means no completion: this attempt ends here as a failed
    // one, so neither later fetches nor uploads wait for it forever.
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 23040, "Unable to create network session.");
    setIsSKANRequestInProgress(false);
    setIsNetworkRequestPending(false);
    maybeScheduleSKANCVFetchRetry();
  }
}

// Sorts the answer into three outcomes: apply the value, finish the round with a fresh retry
// count, or try again later. An answer that arrived but is empty or cannot be decoded finishes the
// round; a failed request or an unclear status is retried.
void VAZSKANReporter::handleSKANFetchResponse(const std::optional<platform::network::HttpResponse>& response,
                                             const platform::Data& data, const std::optional<platform::Error>& error) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("handleSKANFetchResponse", monitor_.get());
  // No response at all gives status 0, which takes the failure path below. Past that check the
  // response is therefore present and its headers can be read.
  const int status = response ? response->statusCode : 0;
  if (status == kVULNetworkHTTPStatusCodeNotModified) {
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  if (status != kVULNetworkHTTPStatusOK) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 23241,
                           "Network request failed to fetch SKAN conversion value. Code, Error",
                           VAZLogContexts{VAZLogContext(status), error ? VAZLogContext(*error) : VAZLogContext()});
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  platform::Data body = data;
  if (platform::asciiLowercase(response->header("Content-Encoding")) == "gzip") {
    // A body the transport already inflated is kept as it came.
    if (auto inflated = gul_dataByInflatingGzippedData(body, platform::network::kMaxDocumentBodyBytes))
      body = std::move(*inflated);
  }
  if (body.empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23242, "No SKAdNetwork conversion value data returned.");
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  auto decoded = VAZPBSkAdNetworkConversionValueResponse::initWithBuffer(body);
  if (!decoded) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23243, "Invalid SKAdNetwork conversion value data returned.");
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  // The number counts only together with the presence checks below; a missing status must end in
  // the retry branch whatever the getter returns for it.
  const auto result = static_cast<std::uint32_t>(NANOGetInt32(*decoded, SkAdNetworkConversionValueResponseField::kStatus));
  if (NANOHasField(*decoded, SkAdNetworkConversionValueResponseField::kStatus) && result == kResultApply) {
    updateSKANPostbackConversionValueFromResponse(*decoded);
  } else if (NANOHasField(*decoded, SkAdNetworkConversionValueResponseField::kStatus) && result == kResultNothingToApply) {
    stopProcessingSKANResponseAndResetRetryCount();
  } else {
    maybeScheduleSKANCVFetchRetry();
  }
}

// Checks the answer before anything is stored or applied. A missing time, an expired value or an
// outdated one is retried, since a later answer can be better; missing values or a fine value
// outside 0 to 63 end the round without a retry.
void VAZSKANReporter::updateSKANPostbackConversionValueFromResponse(
    const VAZPBSkAdNetworkConversionValueResponse& response) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("updateSKANPostbackConversionValueFromResponse", monitor_.get());
  if (!platformSupportsConversionValues()) return;
  if (!NANOHasField(response, SkAdNetworkConversionValueResponseField::kEvaluationEventTimeMillis)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23244,
                           "SKAdNetwork conversion value data missing event time field.");
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  if (!NANOHasField(response, SkAdNetworkConversionValueResponseField::kFineValue) && !NANOHasField(response, SkAdNetworkConversionValueResponseField::kCoarseValue)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23251,
                           "SKAdNetwork fine and coarse conversion values missing.");
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  const std::int64_t fineValue = NANOGetInt32(response, SkAdNetworkConversionValueResponseField::kFineValue);
  if (!isValidFineConversionValue(fineValue)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23245,
                           "Invalid SKAdNetwork fine conversion value. Fine value",
                           VAZLogContext(static_cast<long long>(fineValue)));
    stopProcessingSKANResponseAndResetRetryCount();
    return;
  }
  if (!NANOHasField(response, SkAdNetworkConversionValueResponseField::kResultTimeMillis)) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23255,
                           "SKAdNetwork conversion value data missing result time field.");
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  // Whole seconds, rounded down, so a value can expire up to a second early: a result time of
  // 5,999 ms becomes 5 s and is refused at 5.2 s.
  const std::int64_t resultSeconds = NANOGetInt64(response, SkAdNetworkConversionValueResponseField::kResultTimeMillis) / 1000;
  if (now() > static_cast<double>(resultSeconds)) {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 23246, "SKAdNetwork conversion value expired.");
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  const std::int64_t eventTime = NANOGetInt64(response, SkAdNetworkConversionValueResponseField::kEvaluationEventTimeMillis);
  // A value computed before the newest upload does not reflect that data. With a last uploaded
  // event at 2,000 an event time of 1,999 is retried, while 2,000 itself is accepted.
  if (eventTime < persistedConfig_->lastUploadedEventTimestampMillis()) {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 23247, "Received outdated SKAdNetwork conversion value.");
    maybeScheduleSKANCVFetchRetry();
    return;
  }
  // The value is accepted from here on, before the store has answered. The stored event time and
  // back-off shape the next retry limit, and a refusal by the store does not undo them.
  setSKANRetryCount(0);
  persistedConfig_->setSKANEvaluationEventTimeMillis(eventTime);
  persistedConfig_->setSKANEvaluationUpdateBackoffMillis(NANOGetInt64(response, SkAdNetworkConversionValueResponseField::kUpdateBackoffMillis));
  monitor().logWithLevel(VAZMonitorLevel::Debug, 23248, "Updating SKAdNetwork postback conversion value.");
  const auto coarse = static_cast<std::uint32_t>(
      NANOHasField(response, SkAdNetworkConversionValueResponseField::kCoarseValue) ? NANOGetInt32(response, SkAdNetworkConversionValueResponseField::kCoarseValue) : 1);
  // The callbacks hold a copy of the response, because the reference passed in may be gone when
  // the store answers. The reporter is looked up again on the worker queue, as it can be destroyed
  // between the two steps.
  std::weak_ptr<VAZSKANReporter> weak = weak_from_this();
  adNetwork()->updatePostbackConversionValue(
      fineValue, convertCoarseConversionValueFromProtoValue(coarse), NANOGetBool(response, SkAdNetworkConversionValueResponseField::kLockWindow),
      [weak, response](std::optional<Error> failure) {
        // The store answers on a queue of its own.
        auto self = weak.lock();
        if (!self) return;
        self->scheduler_->scheduleOnWorkerQueueBlockID("VAZMeasurement:425", [weak, response, failure] {
          if (auto reporter = weak.lock()) reporter->handleSKANUpdatePostbackCompletion(response, failure);
        });
      });
}

void VAZSKANReporter::handleSKANUpdatePostbackCompletion(const VAZPBSkAdNetworkConversionValueResponse& response,
                                                        const std::optional<platform::Error>& error) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("handleSKANUpdatePostbackCompletion", monitor_.get());
  // An error other than the one accepted refusal ends here: no event is reported and no retry is
  // armed.
  if (error) {
    const bool takenAnyway = platformSupportsConversionValues() &&
                             error->domain == platform::storekit::kAdNetworkErrorDomain &&
                             error->code == kAdNetworkErrorCodeTreatedAsSuccess;
    if (!takenAnyway) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23249,
                             "SKAdNetwork postback conversion value update failed. Error", VAZLogContext(*error));
      return;
    }
  }
  // Only fields the service really sent become parameters. The coarse value of 1 that stands in
  // for a missing one during the update is thus not reported.
  VAZRawParameters parameters;
  if (NANOHasField(response, SkAdNetworkConversionValueResponseField::kLabel)) {
    parameters.emplace("_skanm", VAZValue(NANOGetString(response, SkAdNetworkConversionValueResponseField::kLabel).value_or("")));
  }
  if (NANOHasField(response, SkAdNetworkConversionValueResponseField::kFineValue)) {
    parameters.emplace("_skanf", VAZValue(static_cast<std::int64_t>(NANOGetInt32(response, SkAdNetworkConversionValueResponseField::kFineValue))));
  }
  if (NANOHasField(response, SkAdNetworkConversionValueResponseField::kCoarseValue)) {
    // Read as unsigned, as for the update, before it is widened: a raw -1 is reported as
    // 4294967295, not as a negative number.
    parameters.emplace(
        "_skanc",
        VAZValue(static_cast<std::int64_t>(static_cast<std::uint32_t>(NANOGetInt32(response, SkAdNetworkConversionValueResponseField::kCoarseValue)))));
  }
  if (NANOHasField(response, SkAdNetworkConversionValueResponseField::kLockWindow)) {
    parameters.emplace("_skanl",
                       VAZValue(static_cast<std::int64_t>(NANOGetBool(response, SkAdNetworkConversionValueResponseField::kLockWindow) ? 1 : 0)));
  }
  if (NANOHasField(response, SkAdNetworkConversionValueResponseField::kEvaluationEventTimeMillis)) {
    parameters.emplace("_skane", VAZValue(NANOGetInt64(response, SkAdNetworkConversionValueResponseField::kEvaluationEventTimeMillis)));
  }
  // An event that cannot be built, or a missing handler, drops the report without affecting the
  // value already applied.
  if (auto event = VAZEvent::initWithOrigin("auto", false, "_skan", now(), 0, parameters)) {
    if (dependencies_.handleInternalEvent) dependencies_.handleInternalEvent(*event);
  }
}

// Counts the failure first and compares afterwards: with a limit of 3 the counts 1, 2 and 3 each
// arm the alarm, and the fourth failure stops. The count stays above the limit until a round
// finishes or a value is accepted.
void VAZSKANReporter::maybeScheduleSKANCVFetchRetry() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("maybeScheduleSKANCVFetchRetry", monitor_.get());
  setSKANRetryCount(SKANRetryCount() + 1);
  if (SKANRetryCount() > SKANFetchRetryLimit()) {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 23250,
                           "Reached retry limit for SKAdNetwork conversion value fetch.");
    return;
  }
  if (!SKANRetryAlarm_) {
    SKANRetryAlarm_ =
        std::make_shared<VAZAlarm>(scheduler_->workerQueuePointer(), VAZSKANRetryAlarmName, clock_, monitor_);
  }
  const auto config = remoteConfig();
  const VAZRemoteConfig& settings = *config;
  // The window is judged again at each retry, so a series of retries can change to the later
  // interval when the first two days run out.
  const double delay = isInFirstSKANPostbackWindow() ? settings.SKANFirstWindowCVFetchRetryInterval()
                                                     : settings.SKANCVFetchRetryInterval();
  std::weak_ptr<VAZSKANReporter> weak = weak_from_this();
  SKANRetryAlarm_->runAfterDelay(delay, [weak] {
    if (auto self = weak.lock()) self->fetchSKANCV();
  });
}

// Only the count changes. The alarms need no handling, since fetchSKANCV cancelled them before
// sending the request.
void VAZSKANReporter::stopProcessingSKANResponseAndResetRetryCount() { setSKANRetryCount(0); }

// Acts only on a fetch that was put off for lack of a connection. The flag stays set while the
// device is offline and is cleared by fetchSKANCV once a request starts.
void VAZSKANReporter::maybeFetchSKANCVAfterReachabilityChange() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("maybeFetchSKANCVAfterReachabilityChange", monitor_.get());
  if (fetchSKANWhenNetworkConnected() && dependencies_.network && dependencies_.network->isNetworkConnected()) fetchSKANCV();
}

}  // namespace measurement
