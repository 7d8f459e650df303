/*
 * Stores analytics hits and sends them over HTTP, singly or in batches, with its work on one
 * tracker thread. A queued hit is sampled, numbered by the properties store, added to the data
 * store and saved together with its neighbours. A timer or an explicit call leads to
 * dispatchOnThread(), which picks hits, builds one request and leaves the outcome to
 * didSendHits(), where answered hits are deleted. The timer runs only while the host is reachable,
 * hits exist and the interval is positive, and timerGeneration_ makes outdated timers lapse.
 * Queued hits also start the iAd attribution check, which can add a campaign hit.
 */
#include "tracker/TRKBatchingDispatcher.h"

#include <cmath>
#include <cstdlib>

#include "platform/foundation/Log.h"
#include "tracker/TRKFields.h"
#include "tracker/TRKHitUtil.h"
#include "tracker/TRKLogger.h"
#include "tracker/TRKTrackerModel.h"
#include "tracker/TRKUtil.h"

namespace tracker {
namespace {

// Null when the name is absent, and likewise when asString() yields nothing for the value. The
// pointer belongs to the dictionary's value, so it must not outlive that entry.
const std::string* stringParameter(const platform::Dictionary& parameters, std::string_view name) {
  auto it = parameters.find(name);
  return it == parameters.end() ? nullptr : it->second.asString();
}

// "http://host:port/path" -> "host"
std::string hostOf(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Only an explicit "0" selects plain HTTP; a hit without the parameter goes over HTTPS.
bool isInsecure(const TRKHitRecord& hit) {
  const std::string* secure = stringParameter(hit.parameters, kTRKUseSecure);
  return secure && *secure == "0";
}

}  // namespace

std::shared_ptr<TRKBatchingDispatcher> TRKBatchingDispatcher::dispatcher(const TRKEnvironment& environment) {
  // Both stores get the same notification center, the one the new dispatcher also uses for its own
  // observers.
  platform::NotificationCenter& center =
      environment.notificationCenter ? *environment.notificationCenter : platform::NotificationCenter::defaultCenter();
  auto dataStore = TRKDataStore::dataStore(environment.libraryDirectory, environment.clock, center);
  if (!dataStore) return nullptr;
  std::shared_ptr<TRKSqlStore> sqlStore =
      TRKSqlStore::create(TRKSqlStore::kDefaultDatabaseName, environment.libraryDirectory, center);
  auto propertiesStore = std::make_shared<TRKAnalyticsPropertiesStore>(std::move(sqlStore), environment.clock);
  return create(std::move(dataStore), std::move(propertiesStore), environment);
}

std::shared_ptr<TRKBatchingDispatcher> TRKBatchingDispatcher::create(
    std::shared_ptr<TRKDataStore> dataStore, std::shared_ptr<TRKAnalyticsPropertiesStore> propertiesStore,
    const TRKEnvironment& environment) {
  auto dispatcher =
      std::make_shared<TRKBatchingDispatcher>(std::move(dataStore), std::move(propertiesStore), environment);
  // Started here and not in the constructor, because start() relies on weak_from_this(), which is
  // empty until a shared_ptr owns the object. A dispatcher has to be made through create() for its
  // timers to run.
  dispatcher->start();
  return dispatcher;
}

TRKBatchingDispatcher::TRKBatchingDispatcher(std::shared_ptr<TRKDataStore> dataStore,
                                             std::shared_ptr<TRKAnalyticsPropertiesStore> propertiesStore,
                                             const TRKEnvironment& environment)
    : httpURL(kTRKHitFormatHttpUrl),
      httpsURL(kTRKHitFormatHttpsUrl),
      httpBatchURL(kTRKHitFormatHttpBatchUrl),
      httpsBatchURL(kTRKHitFormatHttpsBatchUrl),
      dataStore_(std::move(dataStore)),
      propertiesStore_(std::move(propertiesStore)),
      thread_(environment.thread),
      clock_(environment.clock),
      httpClient_(environment.httpClient),
      userDefaults_(environment.userDefaults),
      center_(environment.notificationCenter ? environment.notificationCenter
                                             : &platform::NotificationCenter::defaultCenter()),
      attributionClient_(environment.attributionClient),
      reachabilityApi_(environment.reachabilityApi),
      requestBuilder_(environment.clock) {
  // Numbers are written once per dispatch rather than once per hit; the
  // stored hits tell where numbering resumes when a crash lost the latest.
  std::weak_ptr<TRKDataStore> weakStore = dataStore_;
  // The lookup holds the data store weakly, so the properties store does not keep it alive. Once
  // it is gone the lookup finds nothing and the table's number stands.
  propertiesStore_->deferHitNumberWrites(
      [weakStore](const std::string& trackingId, const std::string& clientId) -> std::optional<std::int64_t> {
        auto store = weakStore.lock();
        return store ? store->highestHitNumber(trackingId, clientId) : std::nullopt;
      });
  // The save is posted because the notification may arrive on another thread, while the properties
  // store is used on the tracker thread.
  auto saveNumbers = [this](const platform::Notification&) {
    post([](TRKBatchingDispatcher& self) { self.propertiesStore_->saveHitNumbers(); });
  };
  resignObserver_ = center_->addObserver("UIApplicationWillResignActiveNotification", nullptr, saveNumbers);
  terminateObserver_ = center_->addObserver("UIApplicationWillTerminateNotification", nullptr, saveNumbers);
}

TRKBatchingDispatcher::~TRKBatchingDispatcher() {
  // The observers go first, since their callback captures this. The last save is a direct call:
  // post() could no longer reach an object whose last shared_ptr is gone.
  resignObserver_.remove();
  terminateObserver_.remove();
  shutdown();
  propertiesStore_->saveHitNumbers();
}

void TRKBatchingDispatcher::start() {
  reachability_ = TRKReachabilityChecker::create(weak_from_this(), hostOf(httpsURL), thread_);
  if (reachability_) {
    // The replacement API has to be in place before the checker starts using it.
    if (reachabilityApi_) reachability_->setReachabilityApi(reachabilityApi_);
    reachability_->start();
  }
  initialDispatch();
}

void TRKBatchingDispatcher::shutdown() {
  // Timers already handed to the thread are not removed; the new generation makes them return
  // without doing anything when they fire.
  ++timerGeneration_;
  repeatingArmed_ = false;
  if (reachability_) {
    reachability_->setDelegate({});
    reachability_->stop();
  }
  if (connection_) {
    // Moved out before cancelling, so connection_ is already empty should cancel() run the
    // completion.
    auto connection = std::move(connection_);
    connection->cancel();
  }
}

void TRKBatchingDispatcher::post(std::function<void(TRKBatchingDispatcher&)> work) {
  // Work still queued when the dispatcher is destroyed is dropped instead of keeping it alive.
  std::weak_ptr<TRKBatchingDispatcher> weak = weak_from_this();
  thread_->async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// ---- queueing ---------------------------------------------------------------

void TRKBatchingDispatcher::queueModel(std::unique_ptr<TRKTrackerModel> model) {
  if (optOut_) return;
  // std::function needs a copyable callable, which a lambda holding a unique_ptr is not, so the
  // model is held by a shared_ptr.
  std::shared_ptr<TRKTrackerModel> shared(std::move(model));
  post([shared](TRKBatchingDispatcher& self) {
    // Tested again because opt-out can be switched on while the work waits for the thread.
    if (self.optOut_) return;
    self.queueDispatchOnThread(shared->buildDictionary());
  });
}

void TRKBatchingDispatcher::queueDispatch(platform::Dictionary hit) {
  if (optOut_) return;
  // On the tracker thread the hit is handled at once, ahead of anything already posted.
  if (onThread()) {
    queueDispatchOnThread(std::move(hit));
    return;
  }
  post([hit = std::move(hit)](TRKBatchingDispatcher& self) mutable { self.queueDispatchOnThread(std::move(hit)); });
}

void TRKBatchingDispatcher::queueDispatchOnThread(platform::Dictionary hit) {
  if (optOut_) return;
  const std::string* cid = stringParameter(hit, kTRKClientId);
  // Sampling comes before numbering, so a hit that is sampled out uses up no hit number.
  if (const std::string* rate = stringParameter(hit, kTRKSampleRate)) {
    const char* begin = rate->c_str();
    char* end = nullptr;
    const float sampleRate = std::strtof(begin, &end);
    // The text must be a number from start to end; for an empty or partly numeric rate no sampling
    // is done.
    if (!rate->empty() && end == begin + rate->size()) {
      // The client id is hashed to a bucket from 0 to 9999, so one client gets the same outcome
      // for a given rate. A rate of "25" gives 2500: buckets 0 to 2499 are kept, 2500 and up are
      // dropped.
      const std::uint32_t h = TRKHitUtil::gaHash(cid ? *cid : std::string_view()) % 10000;
      if (sampleRate * 100.0f <= static_cast<float>(h)) return;
    }
  }
  if (const std::string* tid = stringParameter(hit, kTRKTrackingId); tid && !tid->empty()) {
    auto number = propertiesStore_->nextHitNumberForTrackingId(*tid, cid ? *cid : std::string());
    // When no number can be given the hit is still stored, just without one.
    if (number && !number->empty()) hit[kTRKHitNumber] = platform::Value(*number);
  }
  TRKHitRecord record;
  record.timestamp = platform::Date{clock_->now()};
  // A date under "timestamp", such as the one put into campaign hits, replaces the current time.
  // The entry is erased whatever its type, so it is not stored among the parameters.
  if (auto it = hit.find("timestamp"); it != hit.end()) {
    if (const platform::Date* date = it->second.asDate()) record.timestamp = *date;
    hit.erase(it);
  }
  // Copied, because the campaign check below still needs the parameters once the record has been
  // given away.
  record.parameters = hit;
  persist(std::move(record));
  checkIAdCampaignAttributionWithHitParameters(hit);
}

// Hits queued together are saved together: the save runs on the tracker
// thread right after the hits already waiting there, so a burst costs one
// commit instead of one per hit. Their numbers are written before any hit is
// sent (dispatchOnThread); until then the stored hits carry them.
void TRKBatchingDispatcher::persist(TRKHitRecord record) {
  // The parameters are held back for saveAddedHits() only when verbose logging will print them;
  // addHit() takes its copy before they are moved out.
  auto logger = TRKLogging::sharedLogger();
  if (logger && TRKLogging::enabled(*logger, kTRKLogLevelVerbose)) {
    dataStore_->addHit(record);
    unsavedHits_.push_back(std::move(record.parameters));
  } else {
    dataStore_->addHit(std::move(record));
  }
  setHasHits(true);
  // One save is posted for a burst: ten hits handled before it runs set the flag once and share a
  // single commit.
  if (savePending_) return;
  savePending_ = true;
  post([](TRKBatchingDispatcher& self) { self.saveAddedHits(); });
}

void TRKBatchingDispatcher::saveAddedHits() {
  // Cleared first, so that a hit added from here on posts a save of its own.
  savePending_ = false;
  platform::Error error;
  const bool saved = dataStore_->save(&error);
  for (const auto& parameters : unsavedHits_) {
    if (saved) TRK_VERBOSE("Saved hit: %s", platform::Value(parameters).description().c_str());
  }
  unsavedHits_.clear();
  if (!saved) TRK_ERROR("Failed to save hit: %s", TRKUtil::descriptionFromError(error)->c_str());
}

// ---- scheduling ---------------------------------------------------------------

bool TRKBatchingDispatcher::hasHits() const {
  std::lock_guard lock(hasHitsMutex_);
  return hasHits_;
}

void TRKBatchingDispatcher::setHasHits(bool hasHits) {
  // On the tracker thread rescheduleDispatch() ends up in hasHits() while this lock is held, so
  // hasHitsMutex_ has to be of a kind that one thread can lock twice.
  std::lock_guard lock(hasHitsMutex_);
  if (hasHits_ == hasHits) return;
  hasHits_ = hasHits;
  rescheduleDispatch();
}

void TRKBatchingDispatcher::setHostReachable(bool reachable) {
  // Only a real change restarts the timer; repeated reports of the same state would otherwise keep
  // pushing the next dispatch back.
  if (hostReachable_.exchange(reachable) == reachable) return;
  rescheduleDispatch();
}

void TRKBatchingDispatcher::reachabilityStatusChanged(TRKReachabilityChecker&, std::int32_t status) {
  setHostReachable(status != kTRKNotReachable);
}

double TRKBatchingDispatcher::dispatchInterval() const { return dispatchInterval_; }

void TRKBatchingDispatcher::setDispatchInterval(double seconds) {
  // Zero or a negative value switches the periodic dispatch off through canScheduleDispatch(),
  // while explicit dispatches still work.
  if (dispatchInterval_.exchange(seconds) == seconds) return;
  rescheduleDispatch();
}

bool TRKBatchingDispatcher::canDispatch() const { return hostReachable_ && hasHits(); }

bool TRKBatchingDispatcher::canScheduleDispatch() const { return dispatchInterval_ > 0 && canDispatch(); }

void TRKBatchingDispatcher::initialDispatch() {
  if (!onThread()) {
    post([](TRKBatchingDispatcher& self) { self.initialDispatch(); });
    return;
  }
  // A first hit or a reachability change within this second reschedules, which raises the
  // generation, and the periodic timer then takes the place of this one.
  const std::uint64_t generation = timerGeneration_;
  std::weak_ptr<TRKBatchingDispatcher> weak = weak_from_this();
  thread_->asyncAfter(1.0, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->timerGeneration_ != generation) return;
    self->timerFired();
    // Whatever the first dispatch brings, the periodic dispatch runs from
    // now on whenever it may, so hits are never stranded until a setting
    // happens to change.
    if (!self->repeatingArmed_ && self->canScheduleDispatch()) self->rescheduleDispatch();
  });
}

void TRKBatchingDispatcher::timerFired() {
  // Tested again at firing time, as the interval, the host or the hits may have changed since the
  // timer was armed.
  if (canScheduleDispatch()) dispatch();
}

void TRKBatchingDispatcher::cancelDispatch() {
  // A timer armed under generation 4 finds 5 when it fires and returns.
  ++timerGeneration_;
  repeatingArmed_ = false;
}

void TRKBatchingDispatcher::rescheduleDispatch() {
  if (!onThread()) {
    post([](TRKBatchingDispatcher& self) { self.rescheduleDispatch(); });
    return;
  }
  // Cancelling first leaves one live chain of timers at most, and none when the conditions do not
  // hold.
  cancelDispatch();
  if (!canScheduleDispatch()) return;
  repeatingArmed_ = true;
  armRepeatingTimer(timerGeneration_);
}

void TRKBatchingDispatcher::armRepeatingTimer(std::uint64_t generation) {
  std::weak_ptr<TRKBatchingDispatcher> weak = weak_from_this();
  // Each firing arms the next timer under the same generation, which makes the dispatch periodic.
  thread_->asyncAfter(dispatchInterval_, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->timerGeneration_ != generation) return;
    self->timerFired();
    // Tested after the work as well: if the timer was rescheduled meanwhile, a new chain exists
    // and this one must end.
    if (self->timerGeneration_ == generation) self->armRepeatingTimer(generation);
  });
}

// ---- dispatch ---------------------------------------------------------------

TRKBatchingDispatcher::CompletionHandler TRKBatchingDispatcher::defaultCompletionHandler() {
  std::weak_ptr<TRKBatchingDispatcher> weak = weak_from_this();
  return [weak](int result) {
    // A failure or an empty store ends the draining; the hits then wait for the next timer or
    // explicit call.
    if (result != kTRKDispatchGood) return;
    if (auto self = weak.lock()) self->dispatch();  // drain the store batch by batch
  };
}

void TRKBatchingDispatcher::dispatch() { dispatchWithCompletionHandler(nullptr); }

void TRKBatchingDispatcher::dispatchWithCompletionHandler(CompletionHandler handler) {
  if (handler) {
    // A caller with its own handler takes over the schedule: periodic dispatch stops until a
    // positive interval is set again. That handler replaces the draining one, so each call sends
    // one request at most.
    setDispatchInterval(-1.0);
  } else {
    handler = defaultCompletionHandler();
  }
  post([handler = std::move(handler)](TRKBatchingDispatcher& self) { self.dispatchOnThread(handler); });
}

void TRKBatchingDispatcher::failRequest(const std::vector<TRKHitRecord>& hits, const CompletionHandler& handler) {
  TRK_ERROR("Failed to generate request for hit(s).");
  // The hits are deleted because the same request would fail each time and hold up those behind
  // them. The good result lets the default handler go on with the next batch.
  deleteHits(hits);
  handler(kTRKDispatchGood);
}

void TRKBatchingDispatcher::dispatchOnThread(CompletionHandler handler) {
  if (!canDispatch()) {
    handler(kTRKDispatchNoData);
    return;
  }
  // After a batch was refused, hits go one by one until more than batchRetryInterval seconds have
  // passed; then a batch is tried again.
  if (serverBatchingDisabled && clock_->now() - batchFailedTime > batchRetryInterval) serverBatchingDisabled = false;
  std::vector<TRKHitRecord> hits = hitsForDispatch();
  if (hits.empty()) {
    // Corrects the flag when the store turns out to be empty, which also stops the periodic timer.
    setHasHits(false);
    handler(kTRKDispatchNoData);
    return;
  }
  // One request runs at a time. Its hits are still in the store, so a second request now could
  // pick and send them again.
  if (connection_) {
    handler(kTRKDispatchNoData);
    return;
  }
  center_->postNotification(kTRKWillDispatchNotification, this);
  // hitsForDispatch() does not mix secure and insecure hits, so the first one decides the address
  // for all of them.
  const bool secure = !isInsecure(hits.front());
  const bool single = hits.size() == 1;
  const std::string& url = single ? (secure ? httpsURL : httpURL) : (secure ? httpsBatchURL : httpBatchURL);
  const std::string payload = buildPayload(hits);
  // Nothing left to send (every hit too large or empty): a request without
  // hits would be answered and the hits deleted as if sent.
  if (payload.empty() || (maxBodySize != 0 && payload.size() > maxBodySize)) {
    failRequest(hits, handler);
    return;
  }
  // A single hit with a payload of up to 1999 bytes goes as GET, one of 2000 or more as POST.
  // Batches are posted too, and only they use compressionStrategy.
  platform::network::HttpRequest request = single && payload.size() < 2000
                                                ? requestBuilder_.requestGetUrl(url, payload)
                                                : requestBuilder_.requestPostUrl(url, payload,
                                                                                 single ? 0 : compressionStrategy);
  // The body is measured as well, since building the request can give it a different size from the
  // payload's.
  if (maxBodySize != 0 && request.body.size() > maxBodySize) {
    failRequest(hits, handler);
    return;
  }
  // A number the host has seen is written before the host sees it, so that
  // none is handed out twice after a crash.
  if (!propertiesStore_->saveHitNumbers()) {
    TRK_ERROR("Failed to save hit numbers; the hit(s) stay stored.");
    handler(kTRKDispatchError);
    return;
  }
  TRK_VERBOSE("Sending hit(s) %s: %s", request.method.c_str(), request.url.c_str());
  std::weak_ptr<TRKBatchingDispatcher> weak = weak_from_this();
  // The callback carries its own copy of the hits, so exactly those sent are deleted later,
  // whatever was stored meanwhile.
  connection_ = TRKURLConnection::create(
      std::move(request), httpClient_, thread_, thread_,
      [weak, hits, handler](std::optional<platform::network::HttpResponse> response, platform::Data,
                            std::optional<platform::Error> error) {
        if (auto self = weak.lock()) self->didSendHits(hits, std::move(response), std::move(error), handler);
      });
}

void TRKBatchingDispatcher::didSendHits(const std::vector<TRKHitRecord>& hits,
                                        std::optional<platform::network::HttpResponse> response,
                                        std::optional<platform::Error> error, const CompletionHandler& handler) {
  long status = -1;
  if (response) {
    const bool batching = hits.size() >= 2 && !serverBatchingDisabled;
    if (batching) {
      status = response->statusCode;
      // These three answers to a batch mean it was not accepted: its hits stay stored and the next
      // dispatches send them singly. Any other answer counts as delivery.
      if (status == 302 || status == 404 || status == 502) {
        serverBatchingDisabled = true;
        batchFailedTime = clock_->now();
        TRK_INFO("Hit(s) not dispatched, falling back to non-batching mode: HTTP status %ld", status);
        // Released before the handler runs, because a dispatch started from there would be turned
        // away while connection_ is set.
        connection_.reset();
        handler(kTRKDispatchError);
        return;
      }
    }
    deleteHits(hits);
    connection_.reset();
    TRK_INFO("%lu hit(s) sent", static_cast<unsigned long>(hits.size()));
  } else {
    connection_.reset();
    if (!error) {
      // Ended without an answer (cancelled): nothing was delivered.
      TRK_INFO("Dispatch error: %s", "no response");
      handler(kTRKDispatchError);
      return;
    }
  }
  if (error) {
    TRK_INFO("Dispatch error: %s", TRKUtil::descriptionFromError(error)->c_str());
    handler(kTRKDispatchError);
  } else {
    TRK_INFO("Hit(s) dispatched: HTTP status %ld", status);
    handler(kTRKDispatchGood);
  }
}

bool TRKBatchingDispatcher::deleteHits(const std::vector<TRKHitRecord>& hits) {
  std::vector<std::string> ids;
  ids.reserve(hits.size());
  for (const auto& hit : hits) ids.push_back(hit.objectID);
  const bool deleted = dataStore_->deleteHitsWithIds(ids);
  // Counted anew after the deletion, so the timer stops with the last hit and goes on while others
  // remain.
  setHasHits(dataStore_->hitCount() >= 1);
  TRK_INFO("hit(s) Successfully deleted");
  platform::Error error;
  // Saved at once, since hits deleted without a save could be sent a second time after a restart.
  if (!dataStore_->save(&error)) {
    TRK_ERROR("Unable to save after deleting hit(s): %s", TRKUtil::descriptionFromError(error)->c_str());
  }
  return deleted;
}

void TRKBatchingDispatcher::optOutChanged(bool optOut) {
  const bool was = optOut_.exchange(optOut);
  // Only the change to opted out deletes hits. Hits still waiting on the thread drop themselves
  // when they see the flag.
  if (!was && optOut) {
    post([](TRKBatchingDispatcher& self) { self.deleteAllHits(); });
  }
}

void TRKBatchingDispatcher::deleteAllHits() {
  platform::Error error;
  if (!dataStore_->deleteAllHits(&error)) {
    TRK_ERROR("Failed to delete all hits for opt-out: %s", TRKUtil::descriptionFromError(error)->c_str());
  }
  if (!dataStore_->save(&error)) {
    TRK_ERROR("Failed to save after updating opt-out property %s: %s", "and deleting pending hits",
              TRKUtil::descriptionFromError(error)->c_str());
  }
  // Clearing the flag also cancels the periodic timer.
  setHasHits(false);
}

// ---- choosing hits ---------------------------------------------------------------

std::vector<TRKHitRecord> TRKBatchingDispatcher::nextPendingHits() {
  // With a time of 10000 and a maximum age of 3600 the cutoff is 6400: a hit stamped 6400 is
  // stale, one stamped 6401 is sent.
  const double cutoff = clock_->now() - maxHitAge;
  while (true) {
    platform::Error error;
    error.code = 0;
    std::vector<TRKHitRecord> fetched = dataStore_->fetchHitsWithLimit(maxHitsPerDispatch, &error);
    if (fetched.empty()) {
      if (!error.domain.empty()) TRK_ERROR("Failed to load pending hits: %s", TRKUtil::descriptionFromError(error)->c_str());
      return {};
    }
    // Stale hits and hits whose stored parameters cannot be read are
    // deleted unsent.
    std::vector<TRKHitRecord> stale;
    std::vector<TRKHitRecord> fresh;
    for (auto& hit : fetched) {
      if (hit.unreadable) TRK_ERROR("Dropping unreadable hit %s.", hit.objectID.c_str());
      (hit.unreadable || hit.timestamp.secondsSince1970 <= cutoff ? stale : fresh).push_back(hit);
    }
    // Fetched hits were copied, not moved, into the two lists, so the original list is intact
    // here. After a deletion the loop fetches again, so that fresh hits fill the places of the
    // stale ones.
    if (stale.empty()) return fetched;
    const std::int64_t before = dataStore_->hitCount();
    deleteHits(stale);
    // A deletion that removed nothing would fetch the same stale hits again
    // forever: stop with what is fresh.
    if (dataStore_->hitCount() >= before) return fresh;
  }
}

std::vector<TRKHitRecord> TRKBatchingDispatcher::hitsForDispatch() {
  std::vector<TRKHitRecord> pending = nextPendingHits();
  if (pending.empty()) {
    TRK_INFO("No pending hits.");
    return {};
  }
  if (batchingStrategy == 0 || serverBatchingDisabled) return {pending.front()};
  // The first pending hit sets the kind of this batch; hits of the other kind stay stored for a
  // later dispatch.
  const bool insecure = isInsecure(pending.front());
  std::vector<TRKHitRecord> kept;
  for (auto& hit : pending) {
    if (isInsecure(hit) == insecure) kept.push_back(std::move(hit));
  }
  // Running sizes count the line feed between hits, so a chosen batch
  // always fits the payload limit.
  std::vector<std::uint64_t> totals;
  std::uint64_t total = 0;
  std::size_t fitting = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Sizes of 100, 200 and 50 give totals of 100, 301 and 352. With a limit of 320, fitting
    // becomes 2.
    total += requestBuilder_.parametersForHit(kept[i]).size() + (i ? 1 : 0);
    totals.push_back(total);
    if (total <= maxBodySize) fitting += 1;
  }
  std::size_t count = kept.size();
  // The strategy matters only when the hits do not all fit; otherwise they go together.
  if (total > maxBodySize) {
    switch (batchingStrategy) {
      case 1: count = fitting; break;
      case 2: count = batchByTimeGap(kept, fitting); break;
      case 3:
        // From twice the limit on, the batch is filled as far as it goes. Below that the cut is
        // sought around half the total, which is under the limit, so two requests share the load.
        if (total >= 2 * maxBodySize) {
          count = fitting;
        } else {
          std::size_t k = 0;
          for (std::size_t i = 1; i < totals.size(); ++i) {
            if (totals[i] <= total / 2) k = i;
          }
          count = k == 0 ? 1 : k;
        }
        break;
      // Half of the hits, rounded down, but no more than fit: of 9 hits at most 4 go.
      case 4: count = std::min(kept.size() / 2, fitting); break;
      case 5: count = batchBySessionSplit(kept, fitting); break;
      default:
        TRK_ERROR("unexpected batch strategy: %lu", static_cast<unsigned long>(batchingStrategy));
        count = 1;
        break;
    }
  }
  // A first hit larger than the limit makes fitting 0. It is still chosen, alone, so that
  // dispatchOnThread() can discard it and the queue moves on.
  if (count < 1) count = 1;
  kept.resize(std::min(count, kept.size()));
  return kept;
}

// Cuts the batch in front of the hit that follows the longest pause. Hits at 0, 1, 2, 60 and 61
// seconds have their largest gap, 58000 ms, before index 3, so the first three are sent.
std::size_t TRKBatchingDispatcher::batchByTimeGap(const std::vector<TRKHitRecord>& hits, std::size_t maxHits) {
  const std::size_t n = std::min(maxHits, hits.size());
  if (n <= 1) return n;
  std::size_t cut = n;
  bool compared = false;
  std::int64_t largest = 0;
  for (std::size_t i = 1; i < n; ++i) {
    // A hit stamped earlier than the one before it, as after a clock change, gives no usable gap
    // and is passed over. If no pair can be compared, all n hits are taken.
    if (hits[i].timestamp.secondsSince1970 < hits[i - 1].timestamp.secondsSince1970) continue;
    const std::int64_t gap = TRKHitUtil::millisecondsElapsedFrom(hits[i - 1].timestamp, hits[i].timestamp);
    // Equal gaps move the cut to the later one, which makes the batch larger.
    if (!compared || gap >= largest) {
      cut = i;
      largest = gap;
      compared = true;
    }
  }
  return cut;
}

std::size_t TRKBatchingDispatcher::batchBySessionSplit(const std::vector<TRKHitRecord>& hits, std::size_t maxHits) {
  // With at least two hits the index below starts at 1 or higher; the unsigned subtraction could
  // otherwise wrap around.
  if (maxHits <= 1) return maxHits;
  // The search runs backwards to find the last session border that fits. A session start at index
  // 3 returns 3 and opens the next batch; a stop at index 3 returns 4 and closes this one. Index 0
  // is left out, as a start there would give an empty batch.
  for (std::size_t i = std::min(maxHits, hits.size()) - 1; i >= 1; --i) {
    const std::string* control = stringParameter(hits[i].parameters, kTRKSessionControl);
    if (!control) continue;
    if (*control == kTRKHitFormatSessionStart) return i;
    if (*control == kTRKHitFormatSessionStop) return i + 1;
  }
  return maxHits;
}

std::string TRKBatchingDispatcher::buildPayload(const std::vector<TRKHitRecord>& hits) const {
  std::string payload;
  bool first = true;
  for (const auto& hit : hits) {
    std::string text = requestBuilder_.parametersForHit(hit);
    if (text.empty()) continue;
    // A skipped hit remains in the caller's list, so it is deleted along with the hits that were
    // sent.
    if (maxHitSize != 0 && text.size() > maxHitSize) continue;
    // Depends on what was written, not on the position, so a skipped first hit leaves no empty
    // line at the top.
    if (!first) payload += '\n';
    payload += text;
    first = false;
  }
  return payload;
}

// ---- campaign attribution ---------------------------------------------------------------

bool TRKBatchingDispatcher::checkIAdCampaignAttributionWithHitParameters(const platform::Dictionary& hit) {
  // Campaign hits carry this source themselves; stopping here keeps them from starting another
  // check.
  if (const std::string* source = stringParameter(hit, kTRKCampaignSource); source && *source == kTRKCampaignSourceIAd) {
    return false;
  }
  if (!attributionClient_) {
    if (!loggedNoAttributionClient_) {
      loggedNoAttributionClient_ = true;
      TRK_VERBOSE("iAd campaign tracking disabled because the iAd framework is not linked. See "
                  "https://developers.vevuzo.com/analytics/tracker/campaign-attribution"
                  " for instructions.");
    }
    return false;
  }
  std::optional<platform::Value> first =
      userDefaults_ ? userDefaults_->objectForKey(kTRKUserDefaultsFirstInitTimestamp) : std::nullopt;
  if (!first || !first->isDate()) {
    TRK_ERROR("iAd campaign tracking disabled because the TRK init time was not found.");
    return false;
  }
  const platform::Date firstInit = *first->asDate();
  // The absolute difference also ends the check when the clock has been set back far before the
  // first start.
  if (std::fabs(clock_->now() - firstInit.secondsSince1970) > kTRKMaxInstallCampaignAgeSecs) {
    if (!loggedPastCampaignWindow_) {
      loggedPastCampaignWindow_ = true;
      TRK_VERBOSE("iAd campaign tracking disabled because the current date is past the campaign window.");
    }
    return false;
  }
  auto campaign = buildIAdCampaignHitWithHitParameters(hit);
  if (!campaign) return false;
  (*campaign)["timestamp"] = platform::Value(firstInit);
  // An answer from an earlier request is reused: true sends the hit without asking again, false
  // sends nothing. The method returns true only when it starts a new request.
  if (auto stored = userDefaults_->objectForKey(kTRKUserDefaultsCampaignInfoIAd)) {
    if (stored->boolValue()) sendIAdCampaignHit(*campaign);
    return false;
  }
  std::weak_ptr<TRKBatchingDispatcher> weak = weak_from_this();
  attributionClient_->requestAttributionDetails([weak, campaign = *campaign](platform::Dictionary details) {
    auto self = weak.lock();
    if (!self) return;
    bool attributed = false;
    if (!details.empty()) {
      // Only the first entry of the details is examined, and a missing flag counts as not
      // attributed.
      if (const platform::Value* flag = details.begin()->second.find("iad-attribution")) attributed = flag->boolValue();
    }
    self->handleCampaignResult(attributed, campaign);
  });
  return true;
}

std::optional<platform::Dictionary> TRKBatchingDispatcher::buildIAdCampaignHitWithHitParameters(
    const platform::Dictionary& hit) const {
  auto cid = hit.find(kTRKClientId);
  auto tid = hit.find(kTRKTrackingId);
  // Both ids must be strings: the tracking id is needed to find the tracker that sends the hit.
  if (cid == hit.end() || tid == hit.end() || !cid->second.isString() || !tid->second.isString()) return std::nullopt;
  platform::Dictionary campaign;
  campaign[kTRKClientId] = cid->second;
  campaign[kTRKTrackingId] = tid->second;
  for (const char* name : {kTRKAdTargetingEnabled, kTRKAppId, kTRKAppInstallerId, kTRKAppName, kTRKAppVersion,
                           kTRKIdfa, kTRKUserId}) {
    if (auto it = hit.find(name); it != hit.end() && !it->second.isNull()) campaign[name] = it->second;
  }
  campaign[kTRKHitType] = platform::Value(kTRKData);
  campaign[kTRKCampaignSource] = platform::Value(kTRKCampaignSourceIAd);
  campaign[kTRKNonInteraction] = platform::Value("1");
  return campaign;
}

void TRKBatchingDispatcher::handleCampaignResult(bool attributed, const platform::Dictionary& campaignHit) {
  // Several hits can ask before the first answer arrives; the first answer is stored and later
  // ones do not replace it.
  if (userDefaults_ && !userDefaults_->objectForKey(kTRKUserDefaultsCampaignInfoIAd)) {
    userDefaults_->setObject(platform::Value(attributed), kTRKUserDefaultsCampaignInfoIAd);
    userDefaults_->synchronize();
  }
  if (attributed) sendIAdCampaignHit(campaignHit);
}

void TRKBatchingDispatcher::sendIAdCampaignHit(platform::Dictionary campaignHit) {
  // The attribution answer may come in on another thread, while the cache below and the properties
  // store belong to the tracker thread.
  if (!onThread()) {
    post([campaignHit = std::move(campaignHit)](TRKBatchingDispatcher& self) mutable {
      self.sendIAdCampaignHit(std::move(campaignHit));
    });
    return;
  }
  const std::string* tid = stringParameter(campaignHit, kTRKTrackingId);
  // The cache spares the database after the first attempt for a tracking id by this dispatcher.
  // The flag in the properties table does the same across restarts.
  if (!tid || iAdCampaignTrackerIdCache_.count(*tid)) return;
  iAdCampaignTrackerIdCache_[*tid] = true;
  if (!propertiesStore_->setCheckedIAdCampaignForTrackingId(*tid)) return;
  TRK_VERBOSE("Sending iAd campaign attribution.");
  if (!trackerLookup_) return;
  if (auto tracker = trackerLookup_(*tid)) tracker->send(campaignHit);
}

}  // namespace tracker
