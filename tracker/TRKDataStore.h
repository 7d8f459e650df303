#pragma once
// The tracker's pending hits and its persistent properties, in two SQLite
// files in the Library folder. The current store "vevuzoanalytics-v3.sql"
// holds hits. The earlier store "vevuzoanalytics-v2.sql" holds the
// properties (client id, hashed advertising id, its change count and time),
// and hits an earlier version left there are served first, converted, until
// it has none left.
//
// Each file has one connection; changes (added and deleted hits) stay in an
// open transaction, seen by fetches and counts, until save() commits them.
// Every operation takes the store's lock, so any thread may call it.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "tracker/TRKHitRecord.h"

namespace tracker {

class TRKDataStore {
 public:
  static constexpr const char* kStoreFileName = "vevuzoanalytics-v3.sql";
  static constexpr const char* kOldStoreFileName = "vevuzoanalytics-v2.sql";
  static constexpr const char* kErrorDomain = "NSSQLiteErrorDomain";
  static constexpr double kMaxHitAge = 2592000.0;

  // Opens (or creates) both files in the folder; a file that is not a
  // database or fails its check is deleted and made anew. None ("Can not
  // setup Core Data stack") when a store cannot be opened at all.
  static std::shared_ptr<TRKDataStore> dataStore(const std::filesystem::path& directory,
                                                 std::shared_ptr<platform::dispatch::Clock> clock,
                                                 platform::NotificationCenter& center =
                                                     platform::NotificationCenter::defaultCenter());
  ~TRKDataStore();

  TRKDataStore(const TRKDataStore&) = delete;
  TRKDataStore& operator=(const TRKDataStore&) = delete;

  // Operations report failures through `error` when given, else they log
  // "Datastore error: ...".
  void addHit(TRKHitRecord record);
  // Trims to maxHitCount (oldest first), commits both stores and stops
  // serving the earlier store once it holds no hits.
  bool save(platform::Error* error = nullptr);
  // The oldest hits first; limit 0 means all.
  std::vector<TRKHitRecord> fetchHitsWithLimit(std::size_t limit, platform::Error* error = nullptr);
  bool deleteHitsWithIds(const std::vector<std::string>& objectIDs, platform::Error* error = nullptr);
  bool deleteAllHits(platform::Error* error = nullptr);
  // -1 on error.
  std::int64_t hitCount(platform::Error* error = nullptr);
  // The highest hit number ("&_s") among the stored hits of a tracking id
  // and client id ("&tid", "&cid"); none when no such hit is stored.
  std::optional<std::int64_t> highestHitNumber(const std::string& trackingId, const std::string& clientId);

  std::string clientId();
  void setClientId(const std::string& clientId);
  std::optional<std::string> hashedIdfa();
  void setHashedIdfa(const std::optional<std::string>& hashedIdfa);
  std::int64_t idfaChangeCount();
  void setIdfaChangeCount(std::int64_t count);
  double lastChangeTimeStamp();
  void setLastChangeTimeStamp(double secondsSince1970);

  std::uint64_t maxHitCount() const;
  void setMaxHitCount(std::uint64_t maxHitCount);
  // Whether hits are still read from the earlier store.
  bool isServingOldStore();

  // The earlier store's parameter archive (keys without "&").
  static std::string archiveParameters(const platform::Dictionary& parameters);
  static std::optional<platform::Dictionary> unarchiveParameters(std::string_view archive);

  struct Connection;
  TRKDataStore(std::shared_ptr<platform::dispatch::Clock> clock, platform::NotificationCenter& center);

 private:
  bool setUp(const std::filesystem::path& directory);
  // Runs one operation under the lock, turning a thrown exception into an
  // error of the store's domain with code -1.
  bool perform(platform::Error* error, const std::function<bool(platform::Error&)>& body);
  Connection& current();
  bool deleteExcessHits(platform::Error& error);
  bool writeProperty(const std::string& name, const std::optional<std::string>& text,
                     const std::optional<std::int64_t>& number);

  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::recursive_mutex mutex_;
  std::unique_ptr<Connection> store_;     // "vevuzoanalytics-v3.sql"
  std::unique_ptr<Connection> oldStore_;  // "vevuzoanalytics-v2.sql"
  bool servingOld_ = false;
  std::uint64_t maxHitCount_ = 2000;
  std::string clientId_;
  std::optional<std::string> hashedIdfa_;
  std::int64_t idfaChangeCount_ = 0;
  double lastChangeTimeStamp_ = 0;
  platform::NotificationCenter::Observer resignObserver_;
  platform::NotificationCenter::Observer terminateObserver_;
};

}  // namespace tracker
