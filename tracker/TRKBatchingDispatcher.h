#pragma once
// Takes finished hits from the trackers, samples, numbers, stamps and stores
// them; on a timer, on request and after each successful send it takes the
// oldest stored hits, drops those too old to send, chooses a batch, sends it
// as one request and deletes the hits once the endpoint has answered. Falls
// back from batches to single hits for an hour when the endpoint refuses a
// batch. Within the first day it also sends one campaign-attribution hit
// per tracking id.
//
// All work runs on the tracker thread; an operation called from another
// thread is posted there. Completion handlers run on the tracker thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/network/HttpClient.h"
#include "tracker/TRKAnalyticsPropertiesStore.h"
#include "tracker/TRKDataStore.h"
#include "tracker/TRKEnvironment.h"
#include "tracker/TRKReachabilityChecker.h"
#include "tracker/TRKRequestBuilder.h"
#include "tracker/TRKTracker.h"
#include "tracker/TRKURLConnection.h"

namespace tracker {

// Results given to completion handlers.
enum TRKDispatchResult : int {
  kTRKDispatchNoData = 0,  // nothing sent: no hits, unreachable, or a request in flight
  kTRKDispatchGood = 1,    // hits handled: answered, or dropped because no request could be built
  kTRKDispatchError = 2,   // the send failed or a batch was refused; the hits stay stored
};

class TRKBatchingDispatcher : public TRKDispatchSender,
                              public TRKReachabilityDelegate,
                              public std::enable_shared_from_this<TRKBatchingDispatcher> {
 public:
  using CompletionHandler = std::function<void(int result)>;
  // How the dispatcher reaches a tracker for a tracking id (the facade's
  // table), to send the campaign hit through the tracker's normal path.
  using TrackerLookup = std::function<std::shared_ptr<TRKTracker>(const std::string& trackingId)>;

  // Opens the hit store and the side store in the environment's Library
  // folder; none when the hit store cannot be opened.
  static std::shared_ptr<TRKBatchingDispatcher> dispatcher(const TRKEnvironment& environment);
  static std::shared_ptr<TRKBatchingDispatcher> create(std::shared_ptr<TRKDataStore> dataStore,
                                                       std::shared_ptr<TRKAnalyticsPropertiesStore> propertiesStore,
                                                       const TRKEnvironment& environment);
  TRKBatchingDispatcher(std::shared_ptr<TRKDataStore> dataStore,
                        std::shared_ptr<TRKAnalyticsPropertiesStore> propertiesStore, const TRKEnvironment& environment);
  ~TRKBatchingDispatcher() override;

  // TRKDispatchSender
  void queueDispatch(platform::Dictionary hit) override;
  void queueModel(std::unique_ptr<TRKTrackerModel> model) override;
  std::shared_ptr<TRKDataStore> dataStore() const override { return dataStore_; }
  std::shared_ptr<platform::dispatch::Clock> clock() const override { return clock_; }

  void dispatch();
  // A given handler also switches automatic dispatch off (interval -1).
  void dispatchWithCompletionHandler(CompletionHandler handler);
  double dispatchInterval() const;
  void setDispatchInterval(double seconds);
  std::string clientId() const { return dataStore_->clientId(); }

  bool optOut() const { return optOut_; }
  // The facade's switch changed: turning it on deletes every stored hit.
  void optOutChanged(bool optOut);
  bool hasHits() const;
  void setHasHits(bool hasHits);
  bool hostReachable() const { return hostReachable_; }
  void setHostReachable(bool reachable);
  void reachabilityStatusChanged(TRKReachabilityChecker& checker, std::int32_t status) override;
  void setTrackerLookup(TrackerLookup lookup) { trackerLookup_ = std::move(lookup); }

  // Settings; set them before hits flow, or from the tracker thread.
  std::uint64_t batchingStrategy = 2;
  std::uint64_t compressionStrategy = 2;
  std::uint64_t maxHitsPerDispatch = 20;
  double maxHitAge = 2592000.0;
  std::uint64_t maxBodySize = 8192;
  std::uint64_t maxHitSize = 8192;
  std::string httpURL;
  std::string httpsURL;
  std::string httpBatchURL;
  std::string httpsBatchURL;
  double batchRetryInterval = 3600.0;
  bool serverBatchingDisabled = false;
  double batchFailedTime = 0;

  const std::shared_ptr<TRKReachabilityChecker>& reachability() const { return reachability_; }
  TRKAnalyticsPropertiesStore& propertiesStore() const { return *propertiesStore_; }
  const TRKRequestBuilder& requestBuilder() const { return requestBuilder_; }
  bool isSending() const { return connection_ != nullptr; }
  bool isTimerScheduled() const { return repeatingArmed_; }

  // The steps of a dispatch, exposed for tests.
  std::vector<TRKHitRecord> nextPendingHits();
  std::vector<TRKHitRecord> hitsForDispatch();
  static std::size_t batchByTimeGap(const std::vector<TRKHitRecord>& hits, std::size_t maxHits);
  static std::size_t batchBySessionSplit(const std::vector<TRKHitRecord>& hits, std::size_t maxHits);
  std::string buildPayload(const std::vector<TRKHitRecord>& hits) const;

  // Campaign attribution (run for every stored hit).
  bool checkIAdCampaignAttributionWithHitParameters(const platform::Dictionary& hit);
  std::optional<platform::Dictionary> buildIAdCampaignHitWithHitParameters(const platform::Dictionary& hit) const;
  void handleCampaignResult(bool attributed, const platform::Dictionary& campaignHit);
  void sendIAdCampaignHit(platform::Dictionary campaignHit);

  // Stops the timers, the reachability checker and the request in flight.
  void shutdown();

 private:
  bool onThread() const { return thread_->isCurrent(); }
  void post(std::function<void(TRKBatchingDispatcher&)> work);
  void start();
  void initialDispatch();
  void timerFired();
  void rescheduleDispatch();
  void cancelDispatch();
  void armRepeatingTimer(std::uint64_t generation);
  bool canDispatch() const;
  bool canScheduleDispatch() const;
  void dispatchOnThread(CompletionHandler handler);
  void failRequest(const std::vector<TRKHitRecord>& hits, const CompletionHandler& handler);
  void persist(TRKHitRecord record);
  void saveAddedHits();
  bool deleteHits(const std::vector<TRKHitRecord>& hits);
  void deleteAllHits();
  void didSendHits(const std::vector<TRKHitRecord>& hits, std::optional<platform::network::HttpResponse> response,
                   std::optional<platform::Error> error, const CompletionHandler& handler);
  void queueDispatchOnThread(platform::Dictionary hit);
  CompletionHandler defaultCompletionHandler();

  std::shared_ptr<TRKDataStore> dataStore_;
  std::shared_ptr<TRKAnalyticsPropertiesStore> propertiesStore_;
  std::shared_ptr<platform::dispatch::Executor> thread_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::shared_ptr<platform::network::HttpClient> httpClient_;
  std::shared_ptr<platform::UserDefaults> userDefaults_;
  platform::NotificationCenter* center_;
  std::shared_ptr<TRKAttributionClient> attributionClient_;
  std::shared_ptr<const TRKReachabilityApi> reachabilityApi_;
  TrackerLookup trackerLookup_;
  TRKRequestBuilder requestBuilder_;
  std::shared_ptr<TRKReachabilityChecker> reachability_;

  mutable std::recursive_mutex hasHitsMutex_;
  bool hasHits_ = true;
  std::atomic<bool> optOut_{false};
  std::atomic<bool> hostReachable_{true};
  std::atomic<double> dispatchInterval_{120.0};
  std::shared_ptr<TRKURLConnection> connection_;
  std::uint64_t timerGeneration_ = 0;
  bool repeatingArmed_ = false;
  std::map<std::string, bool> iAdCampaignTrackerIdCache_;
  bool savePending_ = false;
  platform::NotificationCenter::Observer resignObserver_;
  platform::NotificationCenter::Observer terminateObserver_;
  std::vector<platform::Dictionary> unsavedHits_;  // kept only for the verbose log
  bool loggedNoAttributionClient_ = false;
  bool loggedPastCampaignWindow_ = false;
};

}  // namespace tracker
