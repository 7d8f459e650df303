#pragma once
// The experiments database: per SDK the pending snapshot fetched last, the
// activated one in force and the launched one, in their own file beside the
// measurement database. Used only from the experiments worker queue.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/storage/database/VAZSqliteStore.h"
#include "measurement/storage/experiments/VAZESnapshot.h"
#include "platform/dispatch/Clock.h"

namespace measurement {

inline constexpr const char* VAZEDatabaseFileName = "vuvizu_voduredivuzoved_idudarur.sql";
inline constexpr std::int64_t VAZEDatabaseMaxCount = 100000;
inline constexpr double VAZEFlagTimeToLiveInSeconds = 259200;
inline constexpr const char* VAZEPendingSnapshotTable = "pending_snapshot_table";
inline constexpr const char* VAZEActivatedSnapshotTable = "activated_snapshot_table";
inline constexpr const char* VAZELaunchedSnapshotTable = "launched_snapshot_table";

class VAZEDatabase {
 public:
  // nullptr (logged) when the file cannot be opened or made to fit; a file
  // that does not fit is deleted so the next start begins empty.
  static std::unique_ptr<VAZEDatabase> initWithPath(const std::filesystem::path& path,
                                                    std::shared_ptr<platform::dispatch::Clock> clock = nullptr,
                                                    std::shared_ptr<VAZMonitor> monitor = nullptr);

  bool ensureAllTables();
  void closeAndDelete();
  void reset();
  bool performTransaction(const std::function<bool()>& block);

  std::optional<std::vector<VAZESnapshot>> fetchAllActivatedSnapshots(platform::Error* error);
  std::optional<std::vector<VAZESnapshot>> fetchAllPendingSnapshots(platform::Error* error);
  std::optional<std::vector<VAZESnapshot>> fetchAllLaunchedSnapshots(platform::Error* error);
  bool upsertSnapshot(const VAZPBSnapshot& snapshot, const std::string& table, double timestamp,
                      std::optional<bool> manuallyActivated, platform::Error* error);
  bool upsertPendingExperimentSnapshots(const std::vector<VAZESnapshot>& snapshots, platform::Error* error);
  bool deleteActivatedExperimentsOfSDKName(const std::string& name, platform::Error* error);
  bool deletePendingExperimentsOfSDKName(const std::string& name, platform::Error* error);
  bool deleteLaunchedExperimentSDKName(const std::string& name, platform::Error* error);
  bool deleteStaleActivatedSnapshots(platform::Error* error);
  // Launched (id 0) and activated experiments of the pending snapshot at
  // `timestamp`; the pending row goes unless stored after that time.
  bool activateSnapshot(const std::optional<VAZESnapshot>& pending, double timestamp, platform::Error* error);
  // Every pending row not marked for manual activation, with its own fetch
  // time. A row that cannot be read is logged and removed.
  bool activatePendingSnapshotsAutomatically(platform::Error* error);

  VAZSqliteStore* store() { return store_.get(); }

 private:
  VAZEDatabase(std::shared_ptr<platform::dispatch::Clock> clock, std::shared_ptr<VAZMonitor> monitor);
  bool initializeDatabaseResourcesWithContext(const std::string& context, const std::filesystem::path& path);
  std::optional<std::vector<VAZESnapshot>> fetchAll(const char* table, platform::Error* error);
  bool deleteExperimentsOfSDKName(const std::string& name, const char* table, platform::Error* error);
  VAZMonitor& monitor() const;

  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::shared_ptr<VAZMonitor> monitor_;
  std::unique_ptr<VAZSqliteStore> store_;
};

// The snapshots of the rows; nullopt when any row does not give one.
std::optional<std::vector<VAZESnapshot>> VAZESnapshotsFromRecords(const std::optional<std::vector<VAZRecord>>& rows);

}  // namespace measurement
