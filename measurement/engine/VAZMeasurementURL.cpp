// Deep links and campaigns: a URL that opened the application, a link kept
// at launch, or the deferred deep link fetched once per install, is read
// for campaign parameters and reported as "_cmp" ("_cmpx" for a kept link
// that expired), with "_gbraid" set when the link carries a "gbraid".
//
// Everything in a URL is outside input: text that is no URL, parameters
// that do not decode and values too long for an event are logged and left
// out; nothing of it can stop the worker queue.

#include "measurement/engine/VAZMeasurementURL.h"

#include <algorithm>
#include <string_view>

#include "measurement/engine/VAZAnalytics.h"
#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/attribution/VAZAttributionCache.h"
#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "measurement/storage/VAZDataTypeValidator.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZHostFacts.h"
#include "measurement/storage/VAZInstallEnvironment.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "measurement/storage/VAZUserDefaults.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Utf16.h"
#include "platform/uikit/Application.h"

namespace measurement {
namespace {

using platform::Dictionary;
using platform::Value;

// Each row ties a URL name to the event parameter it becomes, then gives the required and clickID
// flags: "utm_campaign=spring" ends up as "campaign" = "spring". "gclid", "dclid" and "srsltid"
// are flagged as click IDs; "gbraid" is not, so it is kept even when shouldAllowClickID says no.
// The same table drives both the validity check and the copying, so a new parameter needs just a
// row here.
constexpr VAZCampaignURLParameter kCampaignParameters[] = {
    {VAZMeasurementURLParamAdNetworkClickID, "aclid", false, false},
    {VAZMeasurementURLParamAdNetworkID, "anid", false, false},
    {VAZMeasurementURLParamCampaign, "campaign", true, false},
    {VAZMeasurementURLParamCampaignInfoSource, "_cis", false, false},
    {VAZMeasurementURLParamContent, "content", false, false},
    {VAZMeasurementURLParamCP1, "cp1", false, false},
    {VAZMeasurementURLParamDisplayID, "dclid", true, true},
    {VAZMeasurementURLParamVevuzoClickID, "gclid", true, true},
    {VAZMeasurementURLParamGBRAID, "gbraid", true, false},
    {VAZMeasurementURLParamMedium, "medium", true, false},
    {VAZMeasurementURLParamSource, "source", true, false},
    {VAZMeasurementURLParamStoreResultID, "srsltid", true, true},
    {VAZMeasurementURLParamTerm, "term", false, false},
    {VAZMeasurementURLParamCampaignID, "campaign_id", true, false},
    {VAZMeasurementURLParamCreativeFormat, "creative_format", false, false},
    {VAZMeasurementURLParamMarketingTactic, "marketing_tactic", false, false},
    {VAZMeasurementURLParamSourcePlatform, "source_platform", false, false},
    {VAZMeasurementURLParamSalesforceSubscriberID, "sfmc_id", true, false},
};

// Log contexts of outside text stay readable: at most this many characters.
constexpr std::size_t kLoggedTextLength = 100;

// A missing key, a value that is no string and an empty string all give null, so callers need a
// single test. The pointer leads into the dictionary and is good only while that entry stays
// unchanged.
const std::string* nonEmptyString(const Dictionary& dictionary, std::string_view key) {
  auto it = dictionary.find(std::string(key));
  if (it == dictionary.end()) return nullptr;
  const std::string* text = it->second.asString();
  return text && !text->empty() ? text : nullptr;
}

// The text cut to whole characters, with "..." when it was longer; bytes
// that are not UTF-8 end the cut.
std::string shortened(std::string_view text) {
  // Here i counts bytes and characters counts code points, so a cut never splits a character: 150
  // two-byte letters are cut at byte 200, after 100 letters.
  std::size_t i = 0;
  std::size_t characters = 0;
  while (i < text.size() && characters < kLoggedTextLength) {
    std::size_t next = i;
    // The decoder moves a copy of the index, so when it fails i still marks the end of the last
    // whole character.
    if (!platform::nextCodePoint(text, next)) break;
    i = next;
    ++characters;
  }
  std::string out(text.substr(0, i));
  // Bytes left over mean the text was too long or stopped at an invalid sequence; either way the
  // dots show that something is absent.
  if (i < text.size()) out += "...";
  return out;
}

// Names the query pieces whose name or value is no valid escaped UTF-8
// text; the query reading turns them into empty text, which nothing uses.
void logUndecodablePieces(std::string_view query, VAZMonitor& monitor) {
  std::size_t start = 0;
  // The bound is <= so that an empty query or a trailing '&' gives one last empty piece, which is
  // skipped. The last piece ends at query.size(), which puts start one past it and ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // The first '=' splits the piece: "a=b=c" has the name "a" and the value "b=c". Without any
    // '=' the whole piece is the name and the value is empty.
    const std::size_t equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    const auto decodedName = vaz_stringByUnescapingFromURLArgument(name);
    // Both halves must decode for the piece to pass. The log names the parameter but leaves out
    // its value.
    if (decodedName && vaz_stringByUnescapingFromURLArgument(value)) continue;
    monitor.logWithLevel(VAZMonitorLevel::Warning, 23224, "Deep Link URL parameter cannot be decoded and is ignored. Parameter",
                         VAZLogContext(decodedName ? shortened(*decodedName) : std::string("(undecodable name)")));
  }
}

// An executor set in the dependencies wins over the platform's main loop. That loop is not owned
// here, so its shared pointer gets a deleter that does nothing; a normal one would destroy it with
// the last copy.
std::shared_ptr<platform::dispatch::Executor> mainExecutor(const VAZMeasurement& measurement) {
  if (measurement.dependencies().mainQueue) return measurement.dependencies().mainQueue;
  return std::shared_ptr<platform::dispatch::Executor>(&platform::dispatch::main(),
                                                       [](platform::dispatch::Executor*) {});
}

// A URL the application may be handed: it parses and names its scheme.
bool isAbsoluteURL(const std::string& text) {
  // Parsing alone is not enough: text without a scheme, such as "shop/item", may parse as a
  // relative URL but cannot be handed to the application.
  auto url = platform::URL::parse(text);
  return url && !url->scheme().empty();
}

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const VAZCampaignURLParameter> VAZCampaignURLParameters() { return kCampaignParameters; }

VAZConfigStore& VAZMeasurement::standardDefaults() const {
  // A store set in the dependencies replaces the shared user defaults. The launch handler that
  // takes no store does not pass through here and uses the shared defaults directly.
  if (dependencies_.standardDefaults) return *dependencies_.standardDefaults;
  return *VAZUserDefaults::standardUserDefaults();
}

// ---- how the application was opened

std::optional<std::string> VAZMeasurement::deepLinkFromUserActivity(
    const std::optional<platform::uikit::UserActivity>& activity) {
  // The qualified call picks the namespace's monitor, not the member of that name; neither this
  // method nor the launch handler below touches the state of an instance.
  VAZMonitor& monitor = measurement::monitor();
  if (!activity) {
    monitor.logWithLevel(VAZMonitorLevel::Debug, 23003, "User Activity is empty. User Activity", VAZLogContext());
    return std::nullopt;
  }
  if (!VAZHostFacts::platformVersionAtLeast(9)) {
    monitor.logWithLevel(VAZMonitorLevel::Warning, 23004, "Deep Link is only supported on iOS 9 and above");
    return std::nullopt;
  }
  // A link is taken from a web-browsing activity alone, and only when its URL is not empty.
  // Whether the text is a valid URL is left to the caller, which parses it.
  if (activity->activityType == platform::uikit::NSUserActivityTypeBrowsingWeb && activity->webpageURL &&
      !activity->webpageURL->empty()) {
    return activity->webpageURL;
  }
  // Any other activity is logged by its type, cut to a readable length, since the type is text
  // from outside too.
  monitor.logWithLevel(VAZMonitorLevel::Warning, 23006, "User Activity does not have Deep Link. User Activity",
                       VAZLogContext(shortened(activity->activityType)));
  return std::nullopt;
}

void VAZMeasurement::handleStoredURLAfterAppLaunchWithNotification(const platform::Notification& notification) {
  // Supplies the shared defaults and the system clock; the overload below does the work and lets
  // both be chosen.
  handleStoredURLAfterAppLaunchWithNotification(notification, *VAZUserDefaults::standardUserDefaults(),
                                                platform::dispatch::Clock::system()->now());
}

// Finds the link that launched the application and keeps it in the attribution cache with its
// time. No event is logged here, so nothing in this step needs the worker queue or the database.
void VAZMeasurement::handleStoredURLAfterAppLaunchWithNotification(const platform::Notification& notification,
                                                                   VAZConfigStore& defaults, double now) {
  const Dictionary* options = notification.userInfo.asDictionary();
  if (!options) return;
  std::optional<std::string> link;
  const Value* activity = nullptr;
  // The activity sits two levels deep, in a dictionary inside the launch options. A wrong type at
  // the outer level is treated as no activity.
  if (auto it = options->find(platform::uikit::UIApplicationLaunchOptionsUserActivityDictionaryKey);
      it != options->end() && it->second.isDictionary()) {
    const Dictionary& activities = *it->second.asDictionary();
    if (auto found = activities.find(platform::uikit::UIApplicationLaunchOptionsUserActivityKey);
        found != activities.end()) {
      activity = &found->second;
    }
  }
  // An activity takes precedence over a plain launch URL: when one is present but gives no link,
  // the URL option is not tried.
  if (activity) {
    link = deepLinkFromUserActivity(platform::uikit::UserActivity::fromDictionaryRepresentation(*activity));
  } else if (auto url = options->find(platform::uikit::UIApplicationLaunchOptionsURLKey);
             url != options->end() && url->second.isString()) {
    link = *url->second.asString();
  }
  // A launch without a link is normal and ends silently; this test has to precede the parsing,
  // which would otherwise log a warning for empty text.
  if (!link || link->empty()) return;
  if (!platform::URL::parse(*link)) {
    measurement::monitor().logWithLevel(VAZMonitorLevel::Warning, 23002, "Deep Link URL is not a valid URL. URL",
                                        VAZLogContext(shortened(*link)));
    return;
  }
  VAZSetAttributionCache(defaults, *link, now);
}

void VAZMeasurement::handleNonFirstOpenEventURL(const std::string& url, double eventTimestampInSeconds) {
  // A call made on the worker queue itself is logged and dropped before the link is read. Callers
  // already there use handleOpenURLOnWorkerQueue instead.
  if (scheduler_->workerQueue().isCurrent()) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorSilent, 23163,
                           "Do not call handleNonFirstOpenOpenURL on the measurement worker queue");
    return;
  }
  // This entry point knows no click time, so its campaign event carries no "click_timestamp".
  handleOpenURL(url, std::nullopt, eventTimestampInSeconds);
}

void VAZMeasurement::handleOpenURL(const std::string& url, const std::optional<std::int64_t>& clickTimestampInMs,
                                   double eventTimestampInSeconds) {
  // Empty text is ignored silently, while text that does not parse is logged. Both stop here,
  // before any work is queued.
  if (url.empty()) return;
  if (!platform::URL::parse(url)) {
    monitor_->logWithLevel(VAZMonitorLevel::Warning, 23002, "Deep Link URL is not a valid URL. URL",
                           VAZLogContext(shortened(url)));
    return;
  }
  // The debug-mode handling runs at once on the calling thread; the campaign part is queued after
  // it.
  handleDebugModeWithURL(url);
  handleDeepLink(url, clickTimestampInMs, eventTimestampInSeconds);
}

void VAZMeasurement::handleDeepLink(const std::string& url, const std::optional<std::int64_t>& clickTimestampInMs,
                                    double eventTimestampInSeconds) {
  // The URL and times are captured by value because the block runs after this call has returned,
  // when the caller's references may be gone.
  scheduleOnWorkerQueue("VAZMeasurement:4410", [url, clickTimestampInMs, eventTimestampInSeconds](VAZMeasurement& self) {
    self.handleOpenURLOnWorkerQueue(url, clickTimestampInMs, eventTimestampInSeconds, std::nullopt);
  });
}

// ---- campaigns

bool VAZMeasurement::isValidCampaignURLParamDictionary(const Dictionary& parameters) {
  // One required parameter with a value is enough, not all of them: "utm_source=mail" makes a
  // campaign, while "utm_term=shoes" alone or an empty "utm_source=" does not.
  return std::any_of(std::begin(kCampaignParameters), std::end(kCampaignParameters),
                     [&](const VAZCampaignURLParameter& p) { return p.required && nonEmptyString(parameters, p.urlName); });
}

bool VAZMeasurement::shouldAllowClickID() {
  // Below platform version 14 click IDs are allowed outright. From 14 on, either a non-empty
  // resettable device ID or a consent status of exactly 3 is needed.
  if (!VAZHostFacts::platformVersionAtLeast(14)) return true;
  if (auto idfa = identity_->resettableDeviceID(); idfa && !idfa->empty()) return true;
  return identity_->appleConsentStatus() == 3;
}

// Merges the extras with the URL's query, checks that the result is a campaign, builds the event
// parameters from the table and then stores "_gbraid" and the event. It has to run on the worker
// queue, where both of these writes are done.
void VAZMeasurement::handleOpenURLOnWorkerQueue(const std::string& url,
                                                const std::optional<std::int64_t>& clickTimestampInMs,
                                                double eventTimestampInSeconds,
                                                const std::optional<Dictionary>& extraParameters) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("handleOpenURLOnWorkerQueue", monitor_.get());
  // Nothing of a campaign is stored while collection is off: neither the
  // event (which the write path would drop) nor the "_gbraid" property.
  if (!isEnabled() || !database_) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23049, "Analytics is disabled. Event not logged");
    return;
  }
  // String extras join the URL parameters and pass through the table like them. Numeric extras are
  // held apart and later go onto the event under their own names, without the table's rules.
  // Extras of other types are dropped.
  Dictionary parameters;
  Dictionary numericExtras;
  if (extraParameters) {
    for (const auto& [name, value] : *extraParameters) {
      if (value.isString()) {
        parameters.insert_or_assign(name, value);
      } else if (value.isNumber()) {
        numericExtras.insert_or_assign(name, value);
      }
    }
  }
  // A kept link that expired is no URL ("(not set)"): its extras speak for it.
  if (auto parsed = platform::URL::parse(url); parsed && parsed->query()) {
    logUndecodablePieces(*parsed->query(), *monitor_);
    for (auto& [name, value] : vaz_dictionaryWithHttpArgumentsString(*parsed->query())) {
      // The query is merged after the extras, so a value in the URL replaces an extra of the same
      // name: an extra "cis" of "ddp" gives way to a "cis" in the link.
      parameters.insert_or_assign(name, std::move(value));
    }
  }
  // Numeric extras do not count here: a link with numbers alone and no text parameter logs no
  // event.
  if (parameters.empty()) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23000, "Deep Link Web URL query is empty");
    return;
  }
  // This check sees the parameters before click IDs are filtered. A link whose sole required
  // parameter is "gclid" therefore passes even where click IDs are not allowed, and the value is
  // left out further down.
  if (!isValidCampaignURLParamDictionary(parameters)) {
    monitor_->logWithLevel(VAZMonitorLevel::Warning, 23001,
                           "Deep Link does not contain valid required params. URL params",
                           VAZLogContext(shortened(Value(parameters).description())));
    return;
  }
  // Asked once ahead of the loop, so all click IDs of one link are treated alike.
  const bool allowClickID = shouldAllowClickID();
  VAZRawParameters campaign;
  for (const VAZCampaignURLParameter& parameter : kCampaignParameters) {
    const std::string* value = nonEmptyString(parameters, parameter.urlName);
    if (!value || (parameter.clickID && !allowClickID)) continue;
    // The event keeps no value this long (it records the error instead);
    // say which parameter it was.
    const std::size_t length = platform::codePointLength(*value);
    // The length is in code points, not bytes, and a value exactly at the limit is not reported.
    if (length > static_cast<std::size_t>(VAZDataTypeInternalEventParameterMaxValueLength)) {
      monitor_->logWithLevel(VAZMonitorLevel::Warning, 23205, "Campaign parameter value is too long and is dropped. Parameter, length",
                             VAZLogContexts{VAZLogContext(parameter.urlName), VAZLogContext(static_cast<long long>(length))});
    }
    campaign.insert_or_assign(parameter.eventName, Value(*value));
  }
  // Written after the table's values, so a numeric extra wins over a text value of the same event
  // name. The click time comes last and wins over both.
  for (const auto& [name, value] : numericExtras) campaign.insert_or_assign(name, value);
  if (clickTimestampInMs) campaign.insert_or_assign("click_timestamp", Value(static_cast<long long>(*clickTimestampInMs)));

  // The stored time is in milliseconds and event times are in seconds. The event is never dated
  // before the first open: a first open at 1,700,000,005,000 ms and a link at 1,700,000,000 s give
  // 1,700,000,005. A stored 0 leaves a positive event time as it is.
  const double firstOpen = static_cast<double>(persistedConfig_->firstOpenTimestampMilliseconds()) / 1000.0;
  const double eventTime = std::max(firstOpen, eventTimestampInSeconds);

  // The value may come from the URL or from the extras. The property is written before the event
  // is handled; if the attribute cannot be built, the event still goes on.
  if (const std::string* gbraid = nonEmptyString(parameters, VAZMeasurementURLParamGBRAID)) {
    if (auto attribute = VAZUserAttribute::initWithOrigin("auto", "_gbraid", VAZValue(*gbraid), eventTime)) {
      setUserPropertyInDatabaseOnWorkerQueue(*attribute);
    }
  }
  bool expired = false;
  // Just a numeric "_cc" equal to 1 marks an expired link; a text "_cc" went into the other
  // dictionary and is not looked at.
  if (auto it = numericExtras.find("_cc"); it != numericExtras.end()) expired = it->second.doubleValue() == 1;
  auto event = VAZEvent::initWithOrigin("auto", false, expired ? "_cmpx" : "_cmp", eventTime, 0, campaign);
  if (!event) return;
  // The internal event path also tells the log-event listeners.
  handleInternalEventOnWorkerQueue(*event);
}

// ---- the deferred deep link

bool VAZMeasurement::shouldAllowRequestDeferredDeepLink() {
  // The tests below run in order, and the first that fails ends the check. Reaching the retry
  // limit is the one outcome that also writes to the stored configuration.
  auto settings = remoteConfigInstance();
  if (!settings || !settings->isDeferredDeepLinkEnabled()) {
    monitor_->logWithLevel(VAZMonitorLevel::WarningSilent, 23193, "Deferred Deep Link feature disabled");
    return false;
  }
  const platform::Bundle& bundle = dependencies_.bundle ? *dependencies_.bundle : platform::Bundle::main();
  const Value* enabled = bundle.objectForInfoDictionaryKey(VAZDeferredDeepLinkEnabledPlistKey);
  // The application has to opt in with a boolean or number in its Info.plist. A missing key or a
  // string such as "YES" counts as no, and this is not logged.
  if (!enabled || !enabled->isNumber() || !enabled->boolValue()) return false;
  if (persistedConfig_->deferredDeepLinkRetrievalComplete()) {
    monitor_->logWithLevel(VAZMonitorLevel::Debug, 23194, "Already retrieved Deferred Deep Link. Skipping");
    return false;
  }
  // With a limit of 3, stored counts of 0, 1 and 2 still allow a request, and 3 refuses it. The
  // failed marker is then stored as the final state of the retrieval.
  if (persistedConfig_->deferredDeepLinkRetryCount() >= settings->maxDeferredDeepLinkRetryCount()) {
    monitor_->logWithLevel(VAZMonitorLevel::Warning, 23195, "Failed to retrieve Deferred Deep Link. Reached retry limit");
    persistedConfig_->setDeferredDeepLinkRetrievalComplete(Value(VAZDeferredDeepLinkRetrievalFailed));
    return false;
  }
  // A refusal for consent or ad tracking stores nothing, so a later call can succeed once the
  // user's choice has changed.
  if (VAZConsentSettingsUtil::isAdStorageDenied()) {
    monitor_->logWithLevel(VAZMonitorLevel::Warning, 23252,
                           "IDFA unavailable to retrieve Deferred Deep Link due to denied ad storage consent. Skipping");
    return false;
  }
  // An identity that cannot tell counts as limited.
  if (!identity_->hasLimitedAdTracking() || identity_->limitedAdTracking()) {
    monitor_->logWithLevel(VAZMonitorLevel::Warning, 23196, "IDFA unavailable to retrieve Deferred Deep Link. Skipping");
    return false;
  }
  monitor_->logWithLevel(VAZMonitorLevel::Debug, 23197, "Deferred Deep Link feature enabled");
  return true;
}

// Builds the request URL from the identity, the retry count and the consent state, then sends it.
// It does not ask shouldAllowRequestDeferredDeepLink itself, so callers have to do that first.
void VAZMeasurement::requestDeferredDeepLink() {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("requestDeferredDeepLink", monitor_.get());
  auto settings = remoteConfigInstance();
  if (!settings || !network_ || !identity_) return;
  const std::int64_t retry = persistedConfig_->deferredDeepLinkRetryCount();
  // The values go in as they stand: one that would break the URL makes it
  // invalid, and then nothing is sent.
  std::string query = "sdk_version=" + std::to_string(VAZIdentity::dazErezuzirureLibraryVersion()) +
                      "&rdid=" + identity_->resettableDeviceID().value_or("") + "&id_type=idfa&bundleid=" +
                      identity_->appID() + "&retry=" + std::to_string(retry);
  const platform::Bundle& bundle = dependencies_.bundle ? *dependencies_.bundle : platform::Bundle::main();
  const auto& arguments = dependencies_.launchArguments;
  // The test parameter needs both the launch argument and a bundle for which isFAS is false.
  if (!VAZAEU::isFAS(bundle) &&
      std::find(arguments.begin(), arguments.end(), VAZDebugDeferredDeepLinkApplicationArgument) != arguments.end()) {
    query += VAZDeferredDeepLinkTestURLParameter;
  }
  if (settings->DMAConsentEnabled()) {
    // An empty signal string leaves "gcs" out altogether, so the service does not receive a
    // parameter without a value.
    if (const std::string signals = VAZConsentSettingsUtil::consentSignals(); !signals.empty()) query += "&gcs=" + signals;
    const bool dmaRegion = settings->isDMARegion();
    query += dmaRegion ? "&dma=1" : "&dma=0";
    // Denied ad user data sends "-" whatever the region. Otherwise the services are listed inside
    // the region alone, joined without a separator: "1" and "3" give "&dma_cps=13".
    if (VAZConsentSettingsUtil::isAdUserDataDenied()) {
      query += "&dma_cps=-";
    } else if (dmaRegion) {
      const std::set<std::string> services = settings->corePlatformServices();  // ascending
      if (!services.empty()) {
        query += "&dma_cps=";
        for (const std::string& service : services) query += service;
      }
    }
    if (auto personalization = VAZConsentSettingsUtil::adPersonalization()) {
      // The flag is inverted: a stored 1 gives "npa=0" and any other stored value "npa=1". Without
      // a stored value the parameter is left out.
      query += *personalization == 1 ? "&npa=0" : "&npa=1";
    }
  }
  const std::string url = VAZMeasurementURLBase() + VAZGetDeferredDeepLinkURLPath + "?" + query;
  // Leaving here happens before the pending flag is set and without counting a retry, so the state
  // is as it was before the call.
  if (!platform::URL::parse(url)) {
    monitor_->logWithLevel(VAZMonitorLevel::Warning, 23198, "URL to retrieve Deferred Deep Link is invalid");
    return;
  }
  // Set before the request starts, because the completion clears it. Until then
  // isNetworkReadyForRequest refuses uploads.
  setIsNetworkRequestPending(true);
  network_->setTimeoutInterval(settings->networkTimeout());
  // The callback holds a weak pointer, so a request under way does not keep the measurement centre
  // alive; an answer that comes after its end is ignored.
  std::weak_ptr<VAZMeasurement> weak = weak_from_this();
  const std::string requestID = network_->getURL(
      url, {}, scheduler_->workerQueuePointer(), shouldUseBackgroundSession(),
      [weak](std::optional<platform::network::HttpResponse> response, platform::Data body,
             std::optional<platform::Error> error) {
        if (auto self = weak.lock()) self->deferredDeepLinkCompletionHandler(response, body, error);
      });
  if (requestID.empty()) {
    // No request means no completion: count the attempt as failed now, or
    // the pending request would hold up every upload.
    deferredDeepLinkCompletionHandler(std::nullopt, {},
                                      platform::Error{"VAZErrorDomain", 3, "The request could not be made", {}});
  }
}

void VAZMeasurement::deferredDeepLinkCompletionHandler(const std::optional<platform::network::HttpResponse>& response,
                                                       const platform::Data& data,
                                                       const std::optional<platform::Error>& error) {
  VAZScheduler::checkOnBackgroundThreadWithMethodName("deferredDeepLinkCompletionHandler", monitor_.get());
  // Cleared ahead of all the branches, so no outcome leaves uploads blocked.
  setIsNetworkRequestPending(false);
  // No response at all becomes status 0, which is none of the accepted codes and so counts as a
  // failure.
  const int status = response ? response->statusCode : 0;
  if (error || (status != kVULNetworkHTTPStatusOK && status != kVULNetworkHTTPStatusNoContent &&
                status != kVULNetworkHTTPStatusCodeNotModified)) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23199,
                           "Failed to retrieve Deferred Deep Link. Will retry on next launch. Code, error",
                           VAZLogContexts{VAZLogContext(status), error ? VAZLogContext(*error) : VAZLogContext()});
    // This count is what shouldAllowRequestDeferredDeepLink compares with the limit, and the next
    // request sends it as "retry".
    persistedConfig_->setDeferredDeepLinkRetryCount(persistedConfig_->deferredDeepLinkRetryCount() + 1);
    updateSchedule();
    return;
  }
  // Stored before the body is read: an accepted status ends the retrieval even when the body is
  // empty, is not JSON or holds no link.
  persistedConfig_->setDeferredDeepLinkRetrievalComplete(Value(VAZDeferredDeepLinkRetrievalSuccess));
  auto info = deepLinkInfoFromResponseData(data);
  if (!info) {
    updateSchedule();
    return;
  }
  monitor_->logWithLevel(VAZMonitorLevel::Debug, 23200, "Successfully retrieved Deferred Deep Link");
  handleDeferredDeepLinkInfo(*info);
}

std::optional<Dictionary> VAZMeasurement::deepLinkInfoFromResponseData(const platform::Data& data) {
  if (data.empty()) {
    monitor_->logWithLevel(VAZMonitorLevel::Verbose, 23201, "Deferred Deep Link response is empty");
    return std::nullopt;
  }
  auto parsed = platform::json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!parsed) {
    monitor_->logWithLevel(VAZMonitorLevel::ErrorMonitored, 23202, "Failed to parse Deferred Deep Link from JSON. Error",
                           VAZLogContext(parsed.error()));
    return std::nullopt;
  }
  // Valid JSON that is not an object, such as a list, gives no link and is not logged.
  const Dictionary* answer = parsed.value().asDictionary();
  if (!answer) return std::nullopt;
  const std::string* link = nonEmptyString(*answer, VAZDeepLinkURLKey);
  if (!link || !isAbsoluteURL(*link)) return std::nullopt;
  // The whole answer is returned, not just the link, because the handler also reads the click ID,
  // "gbraid" and the timestamp from it.
  return *answer;
}

void VAZMeasurement::handleDeferredDeepLinkInfo(const Dictionary& info) {
  const std::string* link = nonEmptyString(info, VAZDeepLinkURLKey);
  // The link is checked again here, so this method does not rely on its caller having done so.
  if (!link || !isAbsoluteURL(*link)) return;
  // The source marker is a text extra, so the table turns "cis" into the event parameter "_cis".
  // It is not a required parameter: the link or the other extras still have to supply one.
  Dictionary extras{{VAZMeasurementURLParamCampaignInfoSource, Value(VAZDeepLinkCampaignInfoSource)}};
  for (const char* key : {VAZMeasurementURLParamVevuzoClickID, VAZMeasurementURLParamGBRAID}) {
    auto it = info.find(key);
    if (it == info.end()) continue;
    if (it->second.isString()) {
      extras.insert_or_assign(key, it->second);
    } else {
      // A number here would pass as a numeric extra, past the click-ID rule.
      monitor_->logWithLevel(VAZMonitorLevel::Warning, 23226, "Deferred Deep Link field is not a string and is ignored. Field",
                             VAZLogContext(key));
    }
  }
  // The timestamp goes to the application's delegate as it came; the campaign event does not use
  // it.
  Dictionary options;
  if (auto it = info.find(VAZDeepLinkTimestampKey); it != info.end()) options.emplace(VAZDeepLinkTimestampKey, it->second);
  monitor_->logWithLevel(VAZMonitorLevel::Verbose, 23203, "Sending Deferred Deep Link to app delegate");
  // Taken before the move to the main thread, so the time the delegate needs does not shift the
  // event.
  const double noted = now();
  std::weak_ptr<VAZMeasurement> weak = weak_from_this();
  // The link pointer leads into the caller's dictionary, so its text is copied into the block,
  // which runs later.
  mainExecutor(*this)->async([weak, url = *link, options, extras, noted] {
    auto self = weak.lock();
    if (!self) return;
    // The campaign is reported only if the delegate accepts the link; with no delegate, or one
    // that returns false, the link is logged and no event follows.
    if (!self->sendDeepLinkURLToAppDelegateOnMainThread(url, options)) {
      self->monitor().logWithLevel(VAZMonitorLevel::Warning, 23204, "App delegate not configured to handle Deferred Deep Link",
                                   VAZLogContext(shortened(url)));
      return;
    }
    // Back to the worker queue for the database work, taking along the time noted earlier and the
    // extras.
    self->scheduleOnWorkerQueue("VAZMeasurement:4587", [url, noted, extras](VAZMeasurement& centre) {
      centre.handleOpenURLOnWorkerQueue(url, std::nullopt, noted, extras);
    });
  });
}

bool VAZMeasurement::sendDeepLinkURLToAppDelegateOnMainThread(const std::string& url, const Dictionary& extraInfo) {
  // The delegate itself, not the application's dispatch: the engine's own
  // interceptor would report the link a second time.
  platform::uikit::Application& application =
      dependencies_.application ? *dependencies_.application : platform::uikit::Application::sharedApplication();
  auto delegate = application.delegate();
  if (!delegate) return false;
  // The delegate's own answer is passed back, and it decides whether the campaign is logged.
  return delegate->applicationOpenURLOptions(application, url, extraInfo);
}

}  // namespace measurement
