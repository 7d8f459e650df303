/*
 * Runs a repeating attempt loop: the alarm fires maybeLogIAdCampaignEvent, which stamps the time,
 * counts the attempt, posts the token and sets the alarm again before the reply is in.
 * handleAttributionResponse judges the reply; a usable answer is recorded and ends the loop, while
 * other replies leave it running. The attempt count, the last attempt time and the recorded answer
 * live in the persisted config, so a new reporter on the same config carries on from them. The
 * alarm pointer doubles as the end mark: once cancelScheduling resets it, this object schedules
 * nothing more. Attempts need both start and the enabled flag, in either order.
 */
#include "measurement/engine/attribution/VAZSearchAdReporter.h"

#include <algorithm>
#include <cmath>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/VAZInstallEnvironment.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VULNetwork.h"
#include "platform/foundation/Json.h"
#include "platform/network/CurlHttpClient.h"

namespace measurement {
namespace {

using platform::Value;

// The answer the attribution service gives for test installs.
constexpr const char* kTestAnswerID = "1234567890";

// A field of the answer as text: strings as they are, numbers in decimal;
// anything else reads as absent.
std::string textOf(const platform::Dictionary& answer, const char* key) {
  auto it = answer.find(key);
  if (it == answer.end()) return {};
  if (const std::string* text = it->second.asString()) return *text;
  // Ids reach the test-answer check and the event parameters as the same text whether the service
  // sends 1234567890 or "1234567890". Booleans are turned away by name, so that true never passes
  // for an id.
  if (it->second.isNumber() && !it->second.isBool()) return it->second.stringValue();
  return {};
}

}  // namespace

std::string VAZSearchAdAttributionURL() {
  return VAZServiceURLBase(kVAZSearchAdAttributionHostEnvironmentVariable, kVAZSearchAdAttributionHost) +
         kVAZSearchAdAttributionPath;
}

std::shared_ptr<VAZSearchAdReporter> VAZSearchAdReporter::initWithWorkerQueue(
    std::shared_ptr<platform::dispatch::Executor> workerQueue, std::shared_ptr<VAZPersistedConfig> persistedConfig,
    Dependencies dependencies) {
  // Looked up here as well as in the constructor, because the refusals below are logged before a
  // reporter exists.
  auto monitor = dependencies.monitor ? dependencies.monitor : VAZMeasurementLocator::monitor();
  if (!workerQueue) {
    monitor->logWithLevel(VAZMonitorLevel::ErrorSilent, 32000, "Cannot init Search Ad reporter. Queue must be provided");
    return nullptr;
  }
  if (!persistedConfig) {
    monitor->logWithLevel(VAZMonitorLevel::ErrorSilent, 32001, "Cannot init Search Ad reporter. Persisted config must be provided");
    return nullptr;
  }
  // With a maximum of 10, a stored count of 9 still gives a reporter and 10 gives none. This
  // refusal is not logged.
  if (persistedConfig->searchAdRetryCount() > VAZSearchAdMaxRetryCount - 1) return nullptr;
  if (persistedConfig->searchAdCampaignValue()) {
    monitor->logWithLevel(VAZMonitorLevel::Debug, 32002,
                          "Search Ad campaign attribution was already reported. Do not start Search Ad Reporter.");
    return nullptr;
  }
  // The constructor is private, so std::make_shared cannot reach it. A shared_ptr has to own the
  // object, since the alarm and request callbacks rely on weak_from_this.
  return std::shared_ptr<VAZSearchAdReporter>(
      new VAZSearchAdReporter(std::move(workerQueue), std::move(persistedConfig), std::move(dependencies)));
}

// The parameter has been moved from by the time the body runs, so the defaults are filled into the
// members. The alarm comes last because it takes the resolved clock and monitor; creating it
// schedules nothing.
VAZSearchAdReporter::VAZSearchAdReporter(std::shared_ptr<platform::dispatch::Executor> workerQueue,
                                         std::shared_ptr<VAZPersistedConfig> persistedConfig,
                                         Dependencies dependencies)
    : workerQueue_(std::move(workerQueue)),
      persistedConfig_(std::move(persistedConfig)),
      dependencies_(std::move(dependencies)) {
  monitor_ = dependencies_.monitor ? dependencies_.monitor : VAZMeasurementLocator::monitor();
  clock_ = dependencies_.clock ? dependencies_.clock : platform::dispatch::Clock::system();
  if (!dependencies_.attribution) dependencies_.attribution = platform::adservices::Attribution::shared();
  if (!dependencies_.httpClient) dependencies_.httpClient = std::make_shared<platform::network::CurlHttpClient>();
  searchAdReporterAlarm_ = std::make_shared<VAZAlarm>(workerQueue_, VAZSearchAdReporterAlarmName, clock_, monitor_);
}

// Callbacks hold weak references, so one that is already queued when the reporter goes away finds
// no object and does nothing.
VAZSearchAdReporter::~VAZSearchAdReporter() { cancelScheduling(); }

// The one gate for the platform version and for a missing source: start, the alarm's attempt and
// the fetch each ask it again. Below 14.3 even a source passed in through the dependencies is
// ignored.
std::shared_ptr<platform::adservices::Attribution> VAZSearchAdReporter::adClientInstance() const {
  if (!VAZHostFacts::platformVersionAtLeast(14, 3)) return nullptr;
  return dependencies_.attribution;
}

bool VAZSearchAdReporter::isSearchAdReporterEnabled() const {
  std::lock_guard lock(enabledLock_);
  return searchAdReporterEnabled_;
}

void VAZSearchAdReporter::setSearchAdReporterEnabled(bool enabled) {
  bool switchedOn = false;
  {
    // The lock must end with this block: scheduleSearchAdReport reads the flag through
    // isSearchAdReporterEnabled, which takes the same non-recursive mutex and would deadlock.
    std::lock_guard lock(enabledLock_);
    // Just the change from off to on counts, so enabling twice does not ask for a second schedule.
    switchedOn = enabled && !searchAdReporterEnabled_;
    searchAdReporterEnabled_ = enabled;
  }
  // No attribution request goes out while collection is off; the attempt
  // that was due is made once it is back on.
  if (!enabled) {
    if (searchAdReporterAlarm_) searchAdReporterAlarm_->cancel();
  } else if (switchedOn && started_) {
    scheduleSearchAdReport();
  }
}

void VAZSearchAdReporter::start() {
  if (!adClientInstance()) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 32014,
                           "AdServices framework is not linked. Search Ad Attribution Reporter is disabled.");
    return;
  }
  if (VAZAEU::isNOD()) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 32019, "Search Ad Attribution Reporter is disabled on the simulator");
    return;
  }
  // Set after both checks, so that switching on later has no effect where attribution is
  // unavailable. It is set even while the reporter is disabled: the call below then schedules
  // nothing, and setSearchAdReporterEnabled(true) picks it up.
  started_ = true;
  scheduleSearchAdReport();
}

// May be called at any point of the loop: each state that rules out a new attempt returns early,
// and a pending alarm keeps its time.
void VAZSearchAdReporter::scheduleSearchAdReport() {
  if (!searchAdReporterAlarm_) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 32013, "Search Ad Campaign attribution alarm is already canceled");
    return;
  }
  if (!isSearchAdReporterEnabled()) {
    searchAdReporterAlarm_->cancel();
    return;
  }
  if (persistedConfig_->searchAdCampaignValue()) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 32004,
                           "Search Ad report not scheduled. Search Ad campaign attribution was already reported.");
    cancelScheduling();
    return;
  }
  // A failed reply usually ends here, because the attempt that sent the request has already set
  // the alarm for the next day.
  if (searchAdReporterAlarm_->scheduledTimestamp()) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 32005, "Search Ad Campaign attribution alarm is already scheduled");
    return;
  }
  // The tenth attempt raises the count to 10 before it asks for the next one, so its own call
  // stops here and drops the alarm. Its reply is still handled, as the request does not depend on
  // the alarm.
  if (persistedConfig_->searchAdRetryCount() >= VAZSearchAdMaxRetryCount) {
    monitor().logWithLevel(
        VAZMonitorLevel::WarningSilent, 32007, "Search Ad Campaign attribution exceeds the max number of retries. Do not schedule again.");
    cancelScheduling();
    return;
  }
  monitor().logWithLevel(VAZMonitorLevel::Debug, 32006, "Scheduling Search Ad Report timer");
  // One day after the last attempt; at once when that is more than a day
  // away (or there was none).
  const double sinceLast = std::fabs(clock_->now() - persistedConfig_->lastSearchAdLookUpTimestamp());
  // An attempt made 7200 s ago gives 79200 s. The absolute value covers a clock that was set back:
  // with the last attempt 3600 s in the future the delay is 82800 s, not 90000 s.
  const double delay = std::max(0.0, VAZSearchAdReportInterval - sinceLast);
  std::weak_ptr<VAZSearchAdReporter> weak = weak_from_this();
  searchAdReporterAlarm_->runAfterDelay(delay, [weak] {
    if (auto self = weak.lock()) self->maybeLogIAdCampaignEvent();
  });
}

void VAZSearchAdReporter::maybeLogIAdCampaignEvent() {
  if (!adClientInstance()) return;
  // No attempt is counted or stamped while disabled; the schedule call just cancels the alarm.
  if (!isSearchAdReporterEnabled()) {
    scheduleSearchAdReport();
    return;
  }
  // Stored before rescheduling, which measures from this time and so waits a full day. With the
  // old time still in place the next attempt would come out as due at once.
  persistedConfig_->setLastSearchAdLookUpTimestamp(clock_->now());
  fetchAttributionDetails();
  scheduleSearchAdReport();
}

void VAZSearchAdReporter::fetchAttributionDetails() {
  // Counted before the token is asked for, so an attempt that yields no token still uses up one of
  // the ten.
  persistedConfig_->setSearchAdRetryCount(persistedConfig_->searchAdRetryCount() + 1);
  auto client = adClientInstance();
  if (!client) return;
  auto token = client->attributionTokenWithError();
  if (!token) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 32018, "Cannot send request for Search Ad campaign attribution. Error",
                           VAZLogContext(token.error()));
    return;
  }
  if (!token->empty()) requestAttributionPayloadWithToken(*token);
}

void VAZSearchAdReporter::requestAttributionPayloadWithToken(const std::string& token) {
  if (token.empty()) return;
  platform::network::HttpRequest request;
  request.method = "POST";
  request.url = VAZSearchAdAttributionURL();
  request.timeoutSeconds = VAZSearchAdRequestTimeout;
  request.maxBodyBytes = platform::network::kMaxDocumentBodyBytes;
  request.headers = {{"cache-control", "no-cache"}, {"Content-Type", "text/plain"}};
  request.body = platform::Data(token.begin(), token.end());
  std::weak_ptr<VAZSearchAdReporter> weak = weak_from_this();
  // The answer is handled on the worker queue, where the reporter's state
  // and the engine live.
  const std::string requestID = dependencies_.httpClient->send(
      std::move(request), workerQueue_,
      [weak](std::optional<platform::network::HttpResponse> response, platform::Data body,
             std::optional<platform::Error> error) {
        if (auto self = weak.lock()) self->handleAttributionResponse(response, body, error);
      });
  if (requestID.empty()) {
    // No request, no completion: the alarm set by this attempt tries again.
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 32015, "Cannot send request for Search Ad campaign attribution. Error",
                           VAZLogContext("the request could not be started"));
  }
}

// Replies that cannot be used ask for a new schedule and record nothing. The checks go from
// transport to status to content, so each log entry names the first thing that failed.
void VAZSearchAdReporter::handleAttributionResponse(const std::optional<platform::network::HttpResponse>& response,
                                                    const platform::Data& body,
                                                    const std::optional<platform::Error>& error) {
  if (error || !response) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 32015, "Cannot send request for Search Ad campaign attribution. Error",
                           error ? VAZLogContext(*error) : VAZLogContext("no response"));
    scheduleSearchAdReport();
    return;
  }
  // Only a successful answer is an answer: an error page, even in JSON, is
  // asked again instead of being recorded as "not attributed" for good.
  if (response->statusCode < 200 || response->statusCode > 299) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 32010, "Search Ad Reporter got an unsuccessful answer. Will retry next time. Status code",
                           VAZLogContext(response->statusCode));
    scheduleSearchAdReport();
    return;
  }
  auto parsed = platform::json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  // The pointer leads into `parsed`, which has to stay alive for as long as `answer` and its
  // iterators are used.
  const platform::Dictionary* answer = parsed ? parsed->asDictionary() : nullptr;
  if (!answer) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 32017, "Search Ad Reporter failed to parse JSON data. Error",
                           parsed ? VAZLogContext("the answer is not a JSON object") : VAZLogContext(parsed.error()));
    scheduleSearchAdReport();
    return;
  }
  if (answer->empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 32011, "Search Ad Reporter returned no attribution. Will retry next time.");
    scheduleSearchAdReport();
    return;
  }
  // Both ids have to match, so a real answer that shares one of them with the test data is still
  // recorded.
  if (textOf(*answer, "adId") == kTestAnswerID && textOf(*answer, "campaignId") == kTestAnswerID) {
    monitor().logWithLevel(VAZMonitorLevel::Debug, 32016, "Search Ad Reporter returned test data. Will retry next time.");
    scheduleSearchAdReport();
    return;
  }
  auto attribution = answer->find("attribution");
  // A real boolean is required: the text "true" or the number 1 counts as no attribution and is
  // asked for again.
  if (attribution == answer->end() || !attribution->second.isBool()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 32011, "Search Ad Reporter returned no attribution. Will retry next time.");
    scheduleSearchAdReport();
    return;
  }
  logCampaignEventWithSearchAdCampaign(attribution->second.boolValue(), textOf(*answer, "campaignId"),
                                       textOf(*answer, "keywordId"));
  cancelScheduling();
}

void VAZSearchAdReporter::logCampaignEventWithSearchAdCampaign(bool searchAdCampaign, const std::string& campaign,
                                                               const std::string& term) {
  platform::Dictionary parameters;
  {
    std::lock_guard lock(campaignLock_);
    // Check and store happen under one lock, so that of two answers just the first is recorded and
    // logged.
    if (persistedConfig_->searchAdCampaignValue()) {
      monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 32008, "Search Ad Campaign is already tracked");
      return;
    }
    // Stored before the negative case returns, so that "not attributed" is recorded as an answer
    // too.
    persistedConfig_->setSearchAdCampaignValue(Value(searchAdCampaign));
    if (!searchAdCampaign) return;
    parameters["source"] = Value("Apple");
    parameters["medium"] = Value("search");
    if (!campaign.empty()) parameters["campaign"] = Value(campaign);
    if (!term.empty()) parameters["term"] = Value(term);
    const std::int64_t firstOpenMillis = persistedConfig_->firstOpenTimestampMilliseconds();
    // The click is placed one millisecond before the first open: 1700000000000 gives
    // 1699999999999. Starting from 2 keeps the result at 1 or more; smaller values leave the
    // parameter out, and the event is still logged.
    if (firstOpenMillis >= 2) {
      parameters["click_timestamp"] = Value(static_cast<long long>(firstOpenMillis - 1));
    } else {
      monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 32009, "Search Ad Campaign does not have click_timestamp.");
    }
  }
  // Logged after the lock is released, so that logging code which comes back to this reporter
  // cannot deadlock on it.
  if (dependencies_.logInternalEvent) {
    dependencies_.logInternalEvent("auto", "_cmp", parameters);
  } else {
    VAZAnalytics::logInternalEventWithOrigin("auto", "_cmp", parameters);
  }
}

// Final for this object: later schedule calls log 32013 and return. Calling it again does nothing.
void VAZSearchAdReporter::cancelScheduling() {
  if (!searchAdReporterAlarm_) return;
  searchAdReporterAlarm_->cancel();
  searchAdReporterAlarm_.reset();
}

}  // namespace measurement
