// Neutral stand-ins for bundling, sampling, upload and config fetch so that
// the engine links while those files are written; this file goes away when
// they arrive.
#include "measurement/engine/VAZMeasurement.h"

namespace measurement {

// Reports that nothing was bundled and touches no state, so repeated calls give the same answer.
bool VAZMeasurement::bundleRawEvents() { return false; }
// An empty optional is not the same as an engaged but empty vector: a caller can tell "no result"
// from "a result with zero events".
std::optional<std::vector<VAZEvent>> VAZMeasurement::processRawEvents(const std::vector<VAZRawEventData>&, std::int64_t) { return std::nullopt; }
bool VAZMeasurement::checkConversion(VAZEvent&, VAZDailyCounts&) { return false; }
bool VAZMeasurement::checkRealtime(VAZEvent&, VAZDailyCounts&) { return false; }
// The event comes back as an unchanged copy and the optional is engaged for every input, so no
// event is rejected at this step.
std::optional<VAZRawEventData> VAZMeasurement::internalEventFromPublicEvent(const VAZRawEventData& rawEvent) { return rawEvent; }
std::optional<VAZRawEventData> VAZMeasurement::validatePurchaseEvent(const VAZRawEventData& rawEvent) { return rawEvent; }
void VAZMeasurement::evaluationTimeFromRawEvents(const std::vector<VAZRawEventData>&, VAZPBMeasurementBundle&) {}
std::optional<std::vector<VAZRawEventData>> VAZMeasurement::rawEventsWithMetadataFingerprint(std::int64_t) { return std::nullopt; }
// All events come back as copies in their given order; no aggregate is read or written.
std::optional<std::vector<VAZEvent>> VAZMeasurement::eventsAfterUpdatingEventAggregates(const std::vector<VAZEvent>& events) { return events; }
// The bundle arrives by mutable reference but keeps its contents, and false tells the caller so.
bool VAZMeasurement::updateAppMetadataForBundle(VAZPBMeasurementBundle&, double, double) { return false; }
bool VAZMeasurement::updateUserEngagement(std::int64_t, VAZPBMeasurementBundle&, bool) { return false; }
void VAZMeasurement::addBundleMetadataIntoBundle(VAZPBMeasurementBundle&, double, double) {}

// Keeps every event, in order. The error pointer is neither read nor written, so null is accepted
// here.
std::optional<std::vector<VAZPBEvent>> VAZMeasurement::sampleEvents(const std::vector<VAZPBEvent>& events, platform::Error*) { return events; }
bool VAZMeasurement::canEventBeSampled(const VAZPBEvent&) { return false; }
// Answers true for any number, which agrees with sampleEvents keeping all events.
bool VAZMeasurement::isEventBundledAfterRoll(std::int32_t) { return true; }

void VAZMeasurement::updateSchedule() {}
double VAZMeasurement::nextUploadingTime() { return 0; }
void VAZMeasurement::uploadData() {}
void VAZMeasurement::uploadDataOrRegisterAlarm() {}
bool VAZMeasurement::isNetworkReadyForRequest() { return false; }
bool VAZMeasurement::shouldUseBackgroundSession() { return false; }
// Lets every row through in its order; the three unnamed ID arguments have no influence on the
// result.
std::vector<VAZDatabase::BundleRow> VAZMeasurement::filteredBundlesWithCompatibleAppID(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&, const std::vector<VAZDatabase::BundleRow>& bundles) { return bundles; }
void VAZMeasurement::networkUploadCompletionHandlerWithResponse(const std::optional<platform::network::HttpResponse>&, const std::optional<platform::Error>&) {}
void VAZMeasurement::incrementRetryCounter() {}
// Replaces the whole earlier list instead of adding to it, so an empty array clears it.
void VAZMeasurement::setUploadInProgressWithBundleIDs(const platform::Array& ids) { uploadingBundleIDs_ = ids; }
// Needs clock_ to be set, because it is dereferenced without a check.
double VAZMeasurement::systemUptime() const { return clock_->uptime(); }

void VAZMeasurement::fetchRemoteConfig() {}
void VAZMeasurement::networkRemoteConfigFetchCompletionHandler(const std::optional<platform::network::HttpResponse>&, const platform::Data&, const std::optional<platform::Error>&) {}
// VAZAnalytics::resetAnalyticsData reads false as a failed reset: it logs 25037, leaves the raised
// retry count in place and keeps the stored new instance ID.
bool VAZMeasurement::resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>&) { return false; }
bool VAZMeasurement::wipeoutAnalyticsDataAndResetComponents() { return false; }
bool VAZMeasurement::hasDataToUpload() { return false; }
bool VAZMeasurement::removeBundlesFromDatabaseWithIDs(const platform::Array&) { return false; }
double VAZMeasurement::firstOpenTimestamp() { return 0; }
void VAZMeasurement::subscribeForAppDidFinishLaunchingNotifications() {}
void VAZMeasurement::handleAppDidFinishLaunching(const platform::Notification&) {}
void VAZMeasurement::subscribeForAppForegroundBackgroundNotifications() {}
void VAZMeasurement::handleAppDidBecomeActiveEvent(const platform::Notification&) {}
void VAZMeasurement::handleAppWillResignActiveEvent(const platform::Notification&) {}
void VAZMeasurement::handleAppWillEnterForegroundNotification(const platform::Notification&) {}
// The new ID overwrites the held one; the former ID is not handed back to the caller.
void VAZMeasurement::swapBackgroundTaskWithNewTaskID(std::uint64_t taskID) { backgroundUpdateTask_.store(taskID); }
void VAZMeasurement::terminateBackgroundTask() {}
bool VAZMeasurement::isZidediriRemoteConfigSDKPresent() { return false; }
// Calls back before returning, with all transactions, which is how
// VAZAnalytics::paymentQueueUpdatedTransactions gets on to its reporter. The test is needed
// because calling an empty std::function throws.
void VAZMeasurement::filterPurchaseTransactions(const platform::Array& transactions, std::function<void(platform::Array)> callback) { if (callback) callback(transactions); }
void VAZMeasurement::VULNetwork_logWithLevel(int, std::int64_t, const std::string&, const VAZLogContexts&) {}

bool VAZCleanupRawEvents(VAZDatabase&, std::int64_t, VAZMonitor&) { return false; }
void VAZAddSamplingParam(VAZPBEvent&, std::int32_t) {}
// Answers false even for a name that is in the list, since neither argument is looked at.
bool VAZHasProtoParameter(const std::vector<VAZPBEventParam>&, const std::string&) { return false; }

}  // namespace measurement
