#pragma once
// The tag manager's database "TAGMv5.sql" in the Library folder: the hits
// that tags queued until they are sent, the unique ids of hits already sent
// (so they are never queued again), and the events that arrived while a
// container was loading. Every statement runs on the store's serial queue;
// results come back through callbacks on that queue. Dictionaries in the
// blob columns are JSON text.
//
// A hit that keeps failing is dropped after kTAGHitRetryLimit failed
// attempts or once it is older than kTAGHitMaxAge, so old failures cannot
// take every dispatch cycle from new hits.
//
// Added hits are committed in groups, one transaction each: a group ends
// kTAGHitCommitDelay seconds after its first hit, at kTAGHitCommitBatchLimit
// hits, before any other statement of the store runs (a fetch for dispatch
// included) and when the database closes. A hit is logged as saved only once
// its group is committed; its HIT_TIME is the time it was added on the
// queue, as when every hit had its own transaction.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "zizerovuvu/TAGHit.h"
#include "zizerovuvu/TAGPendingEvent.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zizerovuvu {

inline constexpr int kTAGHitRetryLimit = 10;
inline constexpr double kTAGHitMaxAge = 30 * 24 * 3600.0;
inline constexpr double kTAGHitRetryInterval = 120;
inline constexpr int kTAGPendingEventLimit = 1200;
inline constexpr double kTAGPendingEventMaxAge = 2'592'000;
inline constexpr double kTAGHitCommitDelay = 0.25;
inline constexpr std::size_t kTAGHitCommitBatchLimit = 256;

class TAGHitStore : public std::enable_shared_from_this<TAGHitStore> {
 public:
  using HitsCallback = std::function<void(std::optional<std::vector<TAGHit>> hits)>;
  using EventsCallback = std::function<void(std::optional<std::vector<TAGPendingEvent>> events)>;

  // Opens the database on the queue; closes it when the application
  // terminates (the centre's will-terminate notification) or the store goes.
  static std::shared_ptr<TAGHitStore> create(std::shared_ptr<platform::dispatch::Executor> queue,
                                             std::filesystem::path libraryDirectory,
                                             std::shared_ptr<platform::dispatch::Clock> clock,
                                             platform::NotificationCenter* center);
  ~TAGHitStore();

  static std::filesystem::path databaseFilePath(const std::filesystem::path& libraryDirectory);

  // A hit whose URL is not an absolute http or https URL is refused here
  // (logged), so it is never tried.
  void addHit(const TAGHit& hit);
  void addHitWithURLString(const std::string& url, const std::optional<std::string>& uniqueId);
  void fetchNotRecentlyAttemptedHitsWithLimit(int limit, HitsCallback callback);
  void fetchHitsWithLimit(int limit, HitsCallback callback);
  void deleteHits(const std::vector<TAGHit>& hits);
  void updateFailedHits(const std::vector<TAGHit>& hits);
  void addPendingEvent(const TAGPendingEvent& event);
  void fetchPendingEventsToCallback(EventsCallback callback);
  void clearPendingEvents();
  void onExit();

  const std::shared_ptr<platform::dispatch::Executor>& queue() const { return queue_; }

  TAGHitStore(std::shared_ptr<platform::dispatch::Executor> queue, std::filesystem::path path,
              std::shared_ptr<platform::dispatch::Clock> clock);

 private:
  // A hit added on the queue and not yet committed.
  struct StagedHit {
    TAGHit hit;
    std::optional<std::string> headers;
    double hitTime = 0;
  };

  void loadDatabase();
  void stageHit(StagedHit staged);
  // Inserts the staged hits in one transaction and logs those saved.
  void commitStagedHits();
  void closeDatabase();
  // Hits past the retry limit or the age limit leave the table; their
  // unique ids were never sent, so they are not remembered as sent.
  void dropExpiredHits();
  void fetchHits(bool notRecentlyAttempted, int limit, const HitsCallback& callback);
  bool execute(const char* sql, const std::function<void(sqlite3_stmt*)>& bind, const char* failureFormat);
  // The statement prepared once and kept (reset, bindings cleared); none
  // with the error logged when it cannot be prepared.
  sqlite3_stmt* prepare(const char* sql);

  std::shared_ptr<platform::dispatch::Executor> queue_;
  std::filesystem::path path_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> statements_;
  std::vector<StagedHit> staged_;
  bool commitScheduled_ = false;
  platform::NotificationCenter::Observer terminateObserver_;
};

}  // namespace zizerovuvu
