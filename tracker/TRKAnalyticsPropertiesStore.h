#pragma once
// One record per tracking id in the side store's table "properties": the
// client id the numbering belongs to, the last hit number handed out, and
// whether the install-campaign check was done. The table is created (or
// dropped and recreated when its columns are wrong) whenever the side store
// opens its database.

#include <cstdint>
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

  bool createOrValidatePropertiesTable();
  bool hasValidPropertyColumns();
  bool createPropertiesTable();

  const std::string& propertiesTableSchemaSql() const { return schemaSql_; }
  const std::string& propertiesTableUpsertSql() const { return upsertSql_; }
  TRKSqlStore& sqlStore() const { return *sqlStore_; }

 private:
  std::shared_ptr<TRKSqlStore> sqlStore_;
  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::vector<std::pair<std::string, std::string>> columns_;
  std::string schemaSql_;
  std::string upsertSql_;
  std::string selectSql_;
  std::string clearSql_;
  std::string columnCheckSql_;
  platform::NotificationCenter::Observer openObserver_;
};

}  // namespace tracker
