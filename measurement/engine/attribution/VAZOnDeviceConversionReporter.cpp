/*
 * Queries a remote data set with a client built from an email address or phone number, and turns a
 * match into a stored user attribute and an event. User data hops to the worker queue, passes a
 * gate of limits and yields a client; the request's completion then records the match, drops the
 * client, or sets an alarm that repeats the request with growing delays. Counters and flags in the
 * object limit attempts within a run, while the match and the query counts live in the database as
 * user attributes. That state is meant to be touched on the worker queue only.
 */
#include "measurement/engine/attribution/VAZOnDeviceConversionReporter.h"

#include <algorithm>
#include <cmath>

#include "measurement/storage/VAZInstallEnvironment.h"
#include "measurement/storage/VAZMeasurementLocator.h"

namespace measurement {
namespace {

// These three names are user attributes in the database. Email and phone queries are counted
// apart, but share one match value, so a match found through either blocks further queries of both
// kinds.
constexpr const char* kPSMValueName = "_psmvalue";
constexpr const char* kPSMEmailCountName = "_psmcount";
constexpr const char* kPSMPhoneCountName = "_psmcountph";
constexpr const char* kPSMRetryAlarmName = "On-device conversion measurement timer";
constexpr const char* kPSMDebugArgument = "-DebugOnDeviceConversionMeasurement";
constexpr double kPSMValueExpirationTimeInterval = 7776000.0;  // 90 days

// No Content and Not Modified count as success too: the query is then finished rather than
// retried, even if the body yields no value.
bool isPSMSuccessStatus(int status) {
  return status == kVULNetworkHTTPStatusOK || status == kVULNetworkHTTPStatusNoContent ||
         status == kVULNetworkHTTPStatusCodeNotModified;
}

// The text of a user-data entry; anything but a string reads as empty.
std::string userDataText(const platform::Dictionary& userData, const char* key) {
  auto it = userData.find(key);
  if (it == userData.end()) return {};
  const std::string* text = it->second.asString();
  return text ? *text : std::string();
}

bool isPhoneClient(const VAZPrivateSetMembershipClient& client) {
  return client.inputType() == VAZPSMInputTypePhoneNumber;
}

}  // namespace

// The reporter must be owned by a shared_ptr, because its queued blocks, request completion and
// alarm all reach it through weak_from_this, which would give an empty pointer otherwise.
std::shared_ptr<VAZOnDeviceConversionReporter> VAZOnDeviceConversionReporter::initWithScheduler(
    std::shared_ptr<VAZScheduler> scheduler, std::shared_ptr<VAZPersistedConfig> persistedConfig,
    Dependencies dependencies) {
  return std::shared_ptr<VAZOnDeviceConversionReporter>(
      new VAZOnDeviceConversionReporter(std::move(scheduler), std::move(persistedConfig), std::move(dependencies)));
}

// The monitor and clock fall back to shared defaults when none is supplied. Both read the member
// `dependencies_`, not the moved-from parameter, so the class must declare `dependencies_` before
// them.
VAZOnDeviceConversionReporter::VAZOnDeviceConversionReporter(std::shared_ptr<VAZScheduler> scheduler,
                                                             std::shared_ptr<VAZPersistedConfig> persistedConfig,
                                                             Dependencies dependencies)
    : scheduler_(std::move(scheduler)),
      persistedConfig_(std::move(persistedConfig)),
      dependencies_(std::move(dependencies)),
      monitor_(dependencies_.monitor ? dependencies_.monitor : VAZMeasurementLocator::monitor()),
      clock_(dependencies_.clock ? dependencies_.clock : platform::dispatch::Clock::system()) {}

VAZOnDeviceConversionReporter::~VAZOnDeviceConversionReporter() = default;

// The database, settings and identity are fetched through callbacks at each use instead of being
// held, so they may be replaced or absent between calls. Callers must check for null each time.
VAZDatabase* VAZOnDeviceConversionReporter::database() const {
  return dependencies_.database ? dependencies_.database() : nullptr;
}

std::shared_ptr<VAZRemoteConfig> VAZOnDeviceConversionReporter::remoteConfig() const {
  return dependencies_.remoteConfig ? dependencies_.remoteConfig() : nullptr;
}

std::shared_ptr<VAZIdentity> VAZOnDeviceConversionReporter::identity() const {
  return dependencies_.identity ? dependencies_.identity() : nullptr;
}

// Without a callback the network counts as ready, so requests are not held back. The setters below
// likewise do nothing when their callback is missing.
bool VAZOnDeviceConversionReporter::isNetworkReadyForRequest() const {
  return !dependencies_.isNetworkReadyForRequest || dependencies_.isNetworkReadyForRequest();
}

void VAZOnDeviceConversionReporter::setIsNetworkRequestPending(bool value) const {
  if (dependencies_.setIsNetworkRequestPending) dependencies_.setIsNetworkRequestPending(value);
}

void VAZOnDeviceConversionReporter::setUserAttribute(const VAZUserAttribute& attribute) const {
  if (dependencies_.setUserAttribute) dependencies_.setUserAttribute(attribute);
}

void VAZOnDeviceConversionReporter::removeUserAttribute(const std::string& name) const {
  if (dependencies_.removeUserAttribute) dependencies_.removeUserAttribute(name);
}

// The dictionary is copied into the block because the caller's may be gone when it runs. The weak
// pointer keeps a queued block from prolonging the reporter's life; if the reporter has gone, the
// data is dropped.
void VAZOnDeviceConversionReporter::setUserData(const platform::Dictionary& userData) {
  std::weak_ptr<VAZOnDeviceConversionReporter> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("VAZMeasurement:3170", [weak, userData] {
    if (auto self = weak.lock()) self->setUserDataOnWorkerQueue(userData);
  });
}

void VAZOnDeviceConversionReporter::setUserDataOnWorkerQueue(const platform::Dictionary& userData) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("setUserDataOnWorkerQueue", monitor_.get());
  // A missing callback counts as not initialized, and user data that arrives too early is dropped,
  // not kept for later.
  if (!dependencies_.didInitializeComponents || !dependencies_.didInitializeComponents()) return;
  // Only a client made by this call starts an attempt: a refused call must
  // not restart a client held for a retry past the limits of the gate.
  std::shared_ptr<VAZPrivateSetMembershipClient> client;
  // Email goes first; phone is tried only if email gave no client, whether it was absent, refused
  // by the gate or not buildable. An entry that is not a string reads as empty and is refused with
  // a log.
  if (userData.count("email_address")) {
    const std::string email = userDataText(userData, "email_address");
    if (shouldRetrievePSMResponseWithEmailAddress(email)) client = PSMClientWithEmailAddress(email);
  }
  if (!client && userData.count("phone_number")) {
    const std::string phone = userDataText(userData, "phone_number");
    if (shouldRetrievePSMResponseWithPhoneNumber(phone)) client = PSMClientWithPhoneNumber(phone);
  }
  if (!client) return;
  privateSetMembershipClient_ = std::move(client);
  // Each accepted call uses up one start of the per-run limit, while retries do not. The retry
  // count goes back to zero only here and in resetPSMCounts, after the gate has passed.
  ++PSMStartCount_;
  PSMRetryCount_ = 0;
  retrievePSMResponse();
  monitor_->logWithLevel(VAZMonitorLevel::Debug, 23225, "Initiated on-device conversion measurement");
}

std::shared_ptr<const VAZPrivateSetMembershipClientClass> VAZOnDeviceConversionReporter::PSMClientClass() const {
  return dependencies_.clientClass;
}

// Only logs and changes nothing. A stored count shows that queries have completed before, so a
// client class that is now absent deserves a warning; without one, nothing is said. A failed
// lookup counts as no stored count.
void VAZOnDeviceConversionReporter::checkPSMDependencyOnWorkerQueue() {
  if (PSMClientClass()) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23253,
                           "VevuzoDazErezuzirureOnDeviceConversion dependency is linked. On-device conversion "
                           "measurement is ready to initiate.");
    return;
  }
  VAZDatabase* store = database();
  if (!store) return;
  platform::Error error;
  const bool hasCount = store->containsUserAttributeWithName(kPSMEmailCountName, &error).value_or(false) ||
                        store->containsUserAttributeWithName(kPSMPhoneCountName, &error).value_or(false);
  if (hasCount) {
    monitor_->logWithLevel(VAZMonitorLevel::WarningMonitored, 23254,
                           "VevuzoDazErezuzirureOnDeviceConversion dependency is not currently linked. On-device "
                           "conversion measurement will fail to initiate.");
  }
}

// The gate for a new attempt: it logs and answers but changes no counter or flag, so asking twice
// in one call, for email and then phone, is harmless. Missing settings, a missing database and a
// disabled feature refuse without a log.
bool VAZOnDeviceConversionReporter::shouldRetrievePSMResponse() {
  if (!PSMClientClass()) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23233,
                           "Failed to initiate on-device conversion measurement. VevuzoDazErezuzirureOnDeviceConversion "
                           "dependency not linked in.");
    return false;
  }
  const auto settings = remoteConfig();
  VAZDatabase* store = database();
  if (!settings || !store) return false;
  if (!settings->PSMFeatureEnabled()) return false;
  const std::int64_t firstOpenMillis = persistedConfig_->firstOpenTimestampMilliseconds();
  const double initTimestamp = dependencies_.initTimestamp ? dependencies_.initTimestamp() : 0;
  // A first-open time of 0 means none is stored, and the initialization time stands in. The stored
  // time is in milliseconds, the rest of the calculation in seconds.
  const double firstOpen = firstOpenMillis != 0 ? static_cast<double>(firstOpenMillis) / 1000.0 : initTimestamp;
  // With a limit of 3 days the window is 259200 seconds. The absolute difference also refuses a
  // clock set further than that before the first open.
  if (std::fabs(now() - firstOpen) > static_cast<double>(settings->maxSignInDelayInDays()) * 86400.0) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23261,
                           "Failed to initiate on-device conversion measurement. Attempted to initiate outside the "
                           "first open window.");
    return false;
  }
  if (isPSMRequestInProgress_) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23235,
                           "Failed to initiate on-device conversion measurement. Request to query data set for "
                           "on-device conversion measurement already in progress.");
    return false;
  }
  if (PSMStartCount_ >= settings->maxPSMStartCount()) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23236,
                           "Failed to initiate on-device conversion measurement. Exceeded limit per app run.");
    return false;
  }
  platform::Error error;
  auto hasMatch = store->containsUserAttributeWithName(kPSMValueName, &error);
  // An empty result means the lookup failed, not that no match exists. Refusing here avoids
  // querying again for a user who may already have one.
  if (!hasMatch) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23082, "Unable to query existence of user property. Name, error",
                           {VAZFormattedUserPropertyName(kPSMValueName), VAZLogContext(error)});
    return false;
  }
  if (*hasMatch) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23237, "Failed to initiate on-device conversion measurement. Found existing match.");
    return false;
  }
  // Once the retries of an attempt are used up, the count stays at the limit, so new user data is
  // refused as well until resetPSMCounts runs.
  if (PSMRetryCount_ >= settings->maxPSMRetryCount()) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23238, "Failed to initiate on-device conversion measurement. Exceeded retry limit.");
    return false;
  }
  return true;
}

bool VAZOnDeviceConversionReporter::shouldRetrievePSMResponseWithEmailAddress(const std::string& emailAddress) {
  if (emailAddress.empty()) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23234,
                           "Failed to initiate on-device conversion measurement. Email address was empty.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

bool VAZOnDeviceConversionReporter::shouldRetrievePSMResponseWithPhoneNumber(const std::string& phoneNumber) {
  if (phoneNumber.empty()) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23239, "Failed to initiate on-device conversion measurement. Phone number was empty.");
    return false;
  }
  // An absent client class passes this check on purpose of the order: the common gate then refuses
  // it with the log about the missing dependency.
  if (auto clientClass = PSMClientClass(); clientClass && !clientClass->supportsPhoneNumbers()) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23262,
                           "Failed to initiate on-device conversion measurement. Linked "
                           "VevuzoDazErezuzirureOnDeviceConversion dependency does not support phone numbers.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

// Prefers the factory that takes a hash prefix length and falls back to the one without it. Null
// means that no client can be made, and the caller then starts no attempt with this address.
std::shared_ptr<VAZPrivateSetMembershipClient> VAZOnDeviceConversionReporter::PSMClientWithEmailAddress(
    const std::string& emailAddress) {
  auto clientClass = PSMClientClass();
  const auto currentIdentity = identity();
  const auto settings = remoteConfig();
  if (!clientClass || !currentIdentity || !settings) return nullptr;
  if (clientClass->initWithEmailAddressAppIDPrefixBitLength) {
    return clientClass->initWithEmailAddressAppIDPrefixBitLength(emailAddress, currentIdentity->appID(),
                                                                 settings->hashPrefixBitLengthEmail());
  }
  if (clientClass->initWithEmailAddressAppID) return clientClass->initWithEmailAddressAppID(emailAddress, currentIdentity->appID());
  return nullptr;
}

std::shared_ptr<VAZPrivateSetMembershipClient> VAZOnDeviceConversionReporter::PSMClientWithPhoneNumber(const std::string& phoneNumber) {
  auto clientClass = PSMClientClass();
  const auto currentIdentity = identity();
  const auto settings = remoteConfig();
  if (!clientClass || !currentIdentity || !settings) return nullptr;
  if (clientClass->initWithPhoneNumberAppIDPrefixBitLength) {
    return clientClass->initWithPhoneNumberAppIDPrefixBitLength(phoneNumber, currentIdentity->appID(),
                                                                settings->hashPrefixBitLengthPhone());
  }
  if (clientClass->initWithPhoneNumberAppID) return clientClass->initWithPhoneNumberAppID(phoneNumber, currentIdentity->appID());
  return nullptr;
}

// Sends one query for the current client, for a first try and for the alarm's retries alike. The
// URL is rebuilt on each run, so it carries the current retry count and stored query count. It
// does not repeat the gate's checks.
void VAZOnDeviceConversionReporter::retrievePSMResponse() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("retrievePSMResponse", monitor_.get());
  auto client = privateSetMembershipClient_;
  VAZDatabase* store = database();
  const auto settings = remoteConfig();
  const auto& network = dependencies_.network;
  if (!client || !store || !settings || !network) return;
  const auto base = client->PSMRequestURLWithRetryCount(PSMRetryCount_);
  if (!base || base->empty()) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23227, "URL to query data set for on-device conversion measurement is invalid");
    return;
  }
  std::string url = *base;
  const bool phone = isPhoneClient(*client);
  std::int64_t count = 0;
  platform::Error error;
  // The count covers queries completed before this one, so the first sends 0 and the next sends 1.
  // Parameters are joined with "&", which requires the client's base URL to have a query part
  // already.
  if (auto stored = store->userAttributeWithName(phone ? kPSMPhoneCountName : kPSMEmailCountName, &error)) {
    count = stored->value().int64Value();
  }
  url += std::string("&") + (phone ? "psm_phone_count" : "psm_count") + "=" + std::to_string(count);
  const std::int64_t firstOpenSeconds = persistedConfig_->firstOpenTimestampMilliseconds() / 1000;
  // An unknown first open is left out. Otherwise 125 seconds gives (2 + 1) * 60 = 180, and an
  // exact minute such as 120 also moves on to 180.
  if (firstOpenSeconds > 0) {
    // The start of the minute after the first open.
    url += "&timestamp_first_open=" + std::to_string((firstOpenSeconds / 60 + 1) * 60);
  }
  const platform::Bundle bundle = dependencies_.bundle ? *dependencies_.bundle : platform::Bundle::main();
  const auto& arguments = dependencies_.launchArguments;
  // The debug key goes into the URL only if all the conditions hold: the bundle check, debug mode
  // or verbose logging, a key from the client, and the launch argument.
  if (!VAZAEU::isFAS(bundle) && (monitor_->isDebugModeEnabled() || monitor_->isVerboseLoggingEnabled())) {
    auto debugKey = client->debugKey();
    if (debugKey && std::find(arguments.begin(), arguments.end(), kPSMDebugArgument) != arguments.end()) {
      url += "&debug_psm_key=" + *debugKey;
    }
  }
  // Postponing keeps the client and the retry count and leaves the in-progress flag unset, so a
  // later call of this method can send the same query.
  if (!isNetworkReadyForRequest()) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23232,
                           "Network operation is pending. Request to query data set for on-device conversion "
                           "measurement postponed.");
    isPSMRequestPostponed_ = true;
    return;
  }
  // A pending alarm would send a second query beside this one, since this method does not look at
  // the in-progress flag. The flags are set before the request is handed over, so that its
  // completion finds them set and can clear them.
  if (PSMRetryAlarm_) PSMRetryAlarm_->cancel();
  isPSMRequestInProgress_ = true;
  isPSMRequestPostponed_ = false;
  setIsNetworkRequestPending(true);
  network->setTimeoutInterval(settings->networkTimeout());
  std::weak_ptr<VAZOnDeviceConversionReporter> weak = weak_from_this();
  // The block holds the client that asked, so the answer is parsed and counted with the right one
  // even if the member changes. The reporter is held weakly and may be gone by then.
  const std::string requestID = network->getURL(
      url, {}, scheduler_->workerQueuePointer(),
      dependencies_.shouldUseBackgroundSession && dependencies_.shouldUseBackgroundSession(),
      [weak, client](std::optional<platform::network::HttpResponse> response, platform::Data body,
                     std::optional<platform::Error> failure) {
        if (auto self = weak.lock()) self->PSMResponseCompletionHandler(client, response, body, failure);
      });
  if (requestID.empty()) {
    // No request means no completion: end this query as a failed one, so
    // that neither the engine's requests nor later queries stay blocked.
    PSMResponseCompletionHandler(client, std::nullopt, {},
                                 platform::Error{"VAZErrorDomain", 1, "Unable to create network session.", {}});
  }
}

void VAZOnDeviceConversionReporter::PSMResponseCompletionHandler(const std::shared_ptr<VAZPrivateSetMembershipClient>& client,
                                                  const std::optional<platform::network::HttpResponse>& response,
                                                  const platform::Data& body,
                                                  const std::optional<platform::Error>& error) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("PSMResponseCompletionHandler", monitor_.get());
  // The network is released first, on success and failure alike. The query is then counted
  // whatever its outcome, so failed tries also raise the number sent with the next URL.
  setIsNetworkRequestPending(false);
  incrementPSMCountOnWorkerQueueWithName(isPhoneClient(*client) ? kPSMPhoneCountName : kPSMEmailCountName);
  const int status = response ? response->statusCode : 0;
  // A missing response gives status 0 and counts as a failure. A good status without a parsed
  // value is a finished query with no match and is not retried.
  if (!error && response && isPSMSuccessStatus(status)) {
    const auto value = client->parsedPSMValueFromResponse(body);
    if (value && !value->empty()) {
      monitor_->logWithLevel(VAZMonitorLevel::Debug, 23229, "On-device conversion measurement found a match");
      handlePSMValueOnWorkerQueue(*value);
    } else {
      monitor_->logWithLevel(VAZMonitorLevel::Debug, 23230,
                             "On-device conversion measurement did not find a match. Will try again given new user "
                             "data.");
    }
    isPSMRequestInProgress_ = false;
    // A finished query drops its client, so a later retrievePSMResponse returns early until new
    // user data supplies one. The failure branch keeps the client because the retry needs it.
    if (privateSetMembershipClient_ == client) privateSetMembershipClient_.reset();
  } else {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23228,
                           "Failed to query data set for on-device conversion measurement. Will retry later. Code, "
                           "error",
                           {VAZLogContext(status), error ? VAZLogContext(*error) : VAZLogContext()});
    isPSMRequestInProgress_ = false;
    maybeSchedulePSMRetry();
  }
  // Runs last, when the pending and in-progress flags are already cleared and any retry is set, so
  // the callback sees the settled state.
  if (dependencies_.updateSchedule) dependencies_.updateSchedule();
}

// The delay doubles with each failure. With an interval of 10 and a limit of 3, the first failure
// waits 10 seconds, the second 20, and the third reaches the limit and stops, so the limit counts
// requests including the first. Without settings no retry is set.
void VAZOnDeviceConversionReporter::maybeSchedulePSMRetry() {
  const auto settings = remoteConfig();
  if (!settings) return;
  const std::int32_t attempt = PSMRetryCount_;
  PSMRetryCount_ = attempt + 1;
  if (PSMRetryCount_ >= settings->maxPSMRetryCount()) {
    monitor_->logWithLevel(VAZMonitorLevel::WarningMonitored, 23231, "On-device conversion measurement failed to find a match. Reached retry limit.");
    return;
  }
  if (!PSMRetryAlarm_) {
    PSMRetryAlarm_ = std::make_shared<VAZAlarm>(scheduler_->workerQueuePointer(), kPSMRetryAlarmName, clock_, monitor_);
  }
  std::weak_ptr<VAZOnDeviceConversionReporter> weak = weak_from_this();
  PSMRetryAlarm_->runAfterDelay(std::ldexp(settings->PSMRetryInterval(), attempt), [weak] {
    if (auto self = weak.lock()) self->retrievePSMResponse();
  });
}

// The match is stored as an attribute before the event is written, and that attribute is also what
// makes the gate refuse later attempts. The event is marked realtime and is dropped if no writer
// is supplied.
void VAZOnDeviceConversionReporter::handlePSMValueOnWorkerQueue(const std::string& value) {
  if (value.empty()) return;
  // The value comes from the service's answer: one that is no valid
  // property value is not kept, and no conversion is reported for it.
  auto attribute = VAZUserAttribute::initWithOrigin("auto", kPSMValueName, VAZValue(value), now());
  if (!attribute) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23263,
                           "On-device conversion measurement match is not a valid user property value. Length",
                           VAZLogContext(static_cast<long long>(value.size())));
    return;
  }
  setUserAttribute(*attribute);
  VAZRawParameters parameters;
  parameters.emplace("_fxs", VAZValue(std::string("psm")));
  if (auto event = VAZEvent::initWithOrigin("auto", false, "_fx", now(), 0, parameters)) {
    event->setRealtime(true);
    if (dependencies_.writeEvent) dependencies_.writeEvent(*event);
  }
}

// Reads the stored count and writes it back plus one; a missing attribute starts from 0 and
// becomes 1. The read and write are separate steps, so this relies on running on the worker queue.
void VAZOnDeviceConversionReporter::incrementPSMCountOnWorkerQueueWithName(const std::string& name) {
  VAZDatabase* store = database();
  if (!store) return;
  platform::Error error;
  std::int64_t count = 0;
  if (auto stored = store->userAttributeWithName(name, &error)) count = stored->value().int64Value();
  if (auto attribute = VAZUserAttribute::initWithOrigin("auto", name, VAZValue(count + 1), now())) {
    setUserAttribute(*attribute);
  }
}

// Removes a match set 90 days ago or more, in either direction of the clock, together with both
// counts. The gate then no longer finds a match, and the next query sends a count of 0 again.
// Without a match the counts stay.
void VAZOnDeviceConversionReporter::maybeDeleteExpiredPSMValueOnWorkerQueue() {
  VAZDatabase* store = database();
  if (!store) return;
  platform::Error error;
  auto match = store->userAttributeWithName(kPSMValueName, &error);
  if (!match || std::fabs(now() - match->lastSetTimestamp()) < kPSMValueExpirationTimeInterval) return;
  removeUserAttribute(kPSMValueName);
  removeUserAttribute(kPSMEmailCountName);
  removeUserAttribute(kPSMPhoneCountName);
}

// Lifts the start and retry limits held in memory. The query counts in the database, a running
// request and a pending alarm are left as they are.
void VAZOnDeviceConversionReporter::resetPSMCounts() {
  PSMStartCount_ = 0;
  PSMRetryCount_ = 0;
}

}  // namespace measurement
