#pragma once
// One record per tracking id in the side store's table "properties": the
// client id the numbering belongs to, the last hit number handed out, and
// whether the install-campaign check was done. The table is created (or
// dropped and recreated when its columns are wrong) whenever the side store
// opens its database.
//
// The dispatcher has the numbers' writes deferred: a number handed out is
// kept in memory with its record and written with the others by
// saveHitNumbers(), which the dispatcher runs before any hit leaves for the
// host. A crash before that write loses numbers only of hits still in the
// hit store, so the first number of a tracking id after the records were
// (re)read resumes after the highest one found among the stored hits of
// that tracking id and client id. Every other operation writes what is
// pending first, so it sees the table as immediate writes would have left
// it. The kept records are forgotten whenever the database is opened again
// or the connection changed the file by other means; the side store's file
// has no other writer.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "tracker/TRKSqlStore.h"

namespace tracker {

struct TRKPropertyRecord {
  std::string tid;
  std::string cid;
  std::int64_t hitNumber = 0;
  double lastModifiedTimeSince1970 = 0;
  bool checkedIAdCampaign = false;
};

class TRKAnalyticsPropertiesStore {
 public:
  // The highest hit number among the hits stored for a tracking id and
  // client id, none when there are none.
  using StoredHitNumberLookup =
      std::function<std::optional<std::int64_t>(const std::string& trackingId, const std::string& clientId)>;

  TRKAnalyticsPropertiesStore(std::shared_ptr<TRKSqlStore> sqlStore,
                              std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system());

  // "0" for a new tracking id, then "1", "2"...; restarts at "0" for every
  // tracking id when the client id changes; none when it cannot number.
  std::optional<std::string> nextHitNumberForTrackingId(const std::string& trackingId, const std::string& clientId);
  std::optional<TRKPropertyRecord> propertyRecordForTrackingId(const std::string& trackingId);
  // None when the tracking id or client id is empty.
  std::optional<TRKPropertyRecord> createPropertyRecord(const std::string& trackingId, const std::string& clientId,
                                                        std::int64_t hitNumber, bool checkedIAdCampaign) const;
  // Writes the record and stamps its modification time; refused once the
  // table holds storageLimit records.
  bool upsertPropertyRecord(TRKPropertyRecord& record);
  // True only when this call set the flag.
  bool setCheckedIAdCampaignForTrackingId(const std::string& trackingId);
  bool clearPropertiesTable();
  std::int64_t trackerIdCount();
  std::int64_t storageLimit() const { return 1000; }
  bool isPropertiesTableFull();

  // From now on numbers are written by saveHitNumbers() (see above).
  void deferHitNumberWrites(StoredHitNumberLookup storedHitNumber);
  // Writes every number handed out since the last save, in one
  // transaction; true when none is left unwritten.
  bool saveHitNumbers();
  bool hasUnsavedHitNumbers() const;

  bool createOrValidatePropertiesTable();
  bool hasValidPropertyColumns();
  bool createPropertiesTable();

  const std::string& propertiesTableSchemaSql() const { return schemaSql_; }
  const std::string& propertiesTableUpsertSql() const { return upsertSql_; }
  TRKSqlStore& sqlStore() const { return *sqlStore_; }

 private:
  struct KeptRecord {
    TRKPropertyRecord record;
    bool unsaved = false;
  };
  std::optional<TRKPropertyRecord> readPropertyRecord(const std::string& trackingId);
  bool bindAndStepUpsert(const TRKPropertyRecord& record, double modified);
  // Hands out the record's number: written at once, or kept until the next
  // save while writes are deferred. `isNew`: the table has no row for it.
  bool storeNumberedRecord(TRKPropertyRecord& record, bool isNew);
  // Whether the kept records still match the file; forgets them otherwise.
  bool keptRecordsCurrent();
  void forgetKeptRecords();

  std::shared_ptr<TRKSqlStore> sqlStore_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::vector<std::pair<std::string, std::string>> columns_;
  std::string schemaSql_;
  std::string upsertSql_;
  std::string selectSql_;
  std::string clearSql_;
  std::string columnCheckSql_;
  platform::NotificationCenter::Observer openObserver_;

  StoredHitNumberLookup storedHitNumber_;  // set: writes are deferred
  std::map<std::string, KeptRecord, std::less<>> kept_;
  std::optional<std::int64_t> keptCount_;  // rows in the table once the unsaved ones are written
  sqlite3* keptDatabase_ = nullptr;         // the connection they were read from
  sqlite3_int64 keptChanges_ = -1;          // its change count after our last write
  std::size_t unsavedCount_ = 0;
};

}  // namespace tracker
