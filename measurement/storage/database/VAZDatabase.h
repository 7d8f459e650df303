#pragma once
// The measurement database: the file, its opening and reset, the thirteen
// tables and the generic row operations the table families build on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VAZAppMetadata.h"
#include "measurement/storage/VAZConditionalUserProperty.h"
#include "measurement/storage/VAZError.h"
#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/database/VAZSqliteStore.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Sandbox.h"

namespace measurement {

class VAZPersistedConfig;  // the persisted settings (midnight offset, stale-data time)
class VAZRemoteConfig;     // the server settings (stored-event limit, queue time)

inline constexpr const char* VAZDatabaseFileName = "dizero-der-orezidedavo.sql";

// Row limits of the limited upsert and the table families.
inline constexpr std::int64_t VAZDatabaseRawEventsMetadataMaxCount = 100000;
inline constexpr std::int64_t VAZDatabaseAllEventMaxCount = 1000;
inline constexpr std::int64_t VAZDatabaseAllUserAttributeMaxCount = 1000;
inline constexpr std::int64_t VAZDatabaseConditionalUserPropertyMaxCount = 1000;
inline constexpr std::int64_t VAZDatabaseRawEventsSelectLimit = 1000;
inline constexpr std::int64_t VAZDatabasePurchaseTransactionsMaxCount = 1000;
inline constexpr std::int64_t VAZDatabaseUserAttributePerOriginMaxCount = 25;
inline constexpr std::int64_t VAZDatabasePublicEventStandardMaxCount = 500;
inline constexpr std::int64_t VAZDatabasePublicUserAttributeStandardMaxCount = 25;

// The schema: per table its elementary columns, add-on columns and column
// type changes.
struct VAZTableSchema {
  std::string name;
  VAZColumnInfo elementary;
  VAZColumnInfo addOn;
  std::map<std::string, std::string> modify;
};
const std::vector<VAZTableSchema>& VAZDatabaseSchema();

// How a database is opened.
struct VAZDatabaseOptions {
  std::optional<platform::Sandbox> sandbox;  // the current sandbox when absent
  std::shared_ptr<VAZMonitor> monitor;       // the process monitor when null
  std::shared_ptr<platform::dispatch::Clock> clock = nullptr;  // the system clock when null
  // The settings the tables obey; the process settings when null.
  std::shared_ptr<const VAZRemoteConfig> remoteConfig = nullptr;
};

// A raw event row as bundling reads it. A row whose columns hold what the
// write path stores (integer row id and fingerprint, text name, numeric time,
// non-empty data) is read straight from its columns (`record` unset); any
// other row comes with its column map (`record` set) and is converted as
// rawEventDataFromDictionary converts it.
struct VAZStoredRawEvent {
  std::int64_t rowID = 0;
  std::string name;
  double timestamp = 0;
  std::int64_t metadataFingerprint = 0;
  platform::Data data;
  std::optional<VAZRecord> record;
};
// Sees each row with its index and ends the reading at the first it refuses.
using VAZStoredRawEventFilter = std::function<bool(std::size_t rowIndex, const VAZStoredRawEvent& row)>;

// What one reading pass learnt about the events it validated: whether the
// validation of an app event of a given origin, name and set of parameter
// names (which is all it looks at for such an event) leaves the event as it
// was stored and says nothing.
struct VAZStoredEventShapes {
  std::map<std::string, bool, std::less<>> unchanged;
};

// A stored raw event converted: the event, and when the stored data is the
// encoding of exactly that event's parameters followed by its times, the
// length of those parameters' bytes at the start of the data.
struct VAZStoredRawEventData {
  VAZRawEventData raw;
  std::optional<std::size_t> storedParametersLength;
};

class VAZDatabase {
 public:
  using Options = VAZDatabaseOptions;

  // A queued bundle as the upload layer takes it: the bundle and its row id.
  struct BundleRow {
    VAZPBMeasurementBundle bundle;
    std::int64_t rowID = 0;
  };

  // Opens the database file `name` in the sandbox's measurement folder.
  static std::unique_ptr<VAZDatabase> create(const std::string& name, std::shared_ptr<VAZPersistedConfig> persistedConfig,
                                             platform::Error* error, Options options = {});
  // Opens the database at an explicit path.
  static std::unique_ptr<VAZDatabase> createAtPath(const std::filesystem::path& path,
                                                   std::shared_ptr<VAZPersistedConfig> persistedConfig,
                                                   platform::Error* error, Options options = {});

  // Deletes the file and builds a fresh database in its place.
  bool reset(platform::Error* error);
  // Runs the block in an exclusive transaction of the store. Before it
  // commits, the audience results held back by the writers below are
  // written in it; a failure there rolls it back.
  bool performTransaction(const std::function<bool()>& block);
  bool isInTransaction() const { return inTransaction_; }
  // Runs a block of reads under one read lock and one snapshot.
  void performReads(const std::function<void()>& block);

  bool initializeDatabaseResourcesWithContext(const std::string& context, const std::filesystem::path& databasePath,
                                              platform::Error* error);
  bool ensureAllTables();
  // Why the last ensureAllTables failed (the failing table's error).
  const platform::Error& lastEnsureTablesError() const { return lastEnsureTablesError_; }
  bool initializeAppMetadata();

  // ---- generic row operations
  template <class T>
  using DataTypeBlock = std::function<std::optional<T>(const VAZRecord& row, platform::Error* error)>;

  // "SELECT rowid, * FROM <table> ORDER BY rowid LIMIT <limit>" (-1: all).
  template <class T>
  std::optional<std::vector<T>> allDataTypesFromTableWithName(const std::string& table, std::int64_t tableLimit,
                                                              platform::Error* error, const DataTypeBlock<T>& block);
  template <class T>
  std::optional<std::vector<T>> dataTypesFromTableWithName(const std::string& table, const std::string& columnName,
                                                           const std::optional<platform::Value>& columnValue,
                                                           platform::Error* error, const DataTypeBlock<T>& block);
  bool insertDataType(const std::optional<VAZRecord>& row, const std::string& table, platform::Error* error);
  bool upsertDataType(const std::optional<VAZRecord>& row, const std::string& table, const std::string& columnName,
                      const platform::Value& columnValue, std::int64_t tableLimit, platform::Error* error);
  bool updateDataType(const std::optional<VAZRecord>& row, const std::string& table, const std::string& columnName,
                      const platform::Value& columnValue, platform::Error* error);

  // ---- raw events and their metadata
  bool insertIfNotExistsRawEventMetadata(const VAZPBMeasurementBundle& metadata, platform::Error* error);
  // The same for a record already serialised, under its fingerprint.
  bool insertIfNotExistsRawEventMetadataBytes(const platform::Data& bytes, std::int64_t fingerprint,
                                              platform::Error* error);
  // vaz_64LSBMD5 of serialised metadata; the digest of the bytes last given
  // is remembered, since a run of events under one state repeats them.
  std::int64_t metadataFingerprintOfBytes(const platform::Data& bytes);
  std::optional<VAZPBMeasurementBundle> queryRawEventsMetadataWithFingerprint(std::int64_t fingerprint,
                                                                              platform::Error* error);
  bool deleteRawEventMetadataWithMetadataFingerprint(std::int64_t fingerprint, platform::Error* error);
  bool deleteUnusedRawEventsMetadata(platform::Error* error);
  bool insertRawEvent(const std::optional<VAZEvent>& event, std::int64_t metadataFingerprint, bool isRealtime,
                      platform::Error* error);
  std::optional<std::vector<VAZRawEventData>> rawEventsWithMetadataFingerprint(
      std::int64_t fingerprint, platform::Error* error,
      const VAZRecordFilter& eventFilter = VAZSqliteStore::acceptAll());
  std::optional<VAZRawEventData> rawEventDataFromDictionary(const std::optional<VAZRecord>& row,
                                                            platform::Error* error);
  // The same rows as rawEventsWithMetadataFingerprint, unconverted.
  std::optional<std::vector<VAZStoredRawEvent>> storedRawEventsWithMetadataFingerprint(
      std::int64_t fingerprint, platform::Error* error, const VAZStoredRawEventFilter& eventFilter);
  // One stored row converted as rawEventDataFromDictionary converts it (same
  // result, same errors and messages), but without a decoded message in
  // between, and validating an event only when `shapes` does not yet know
  // its shape.
  std::optional<VAZStoredRawEventData> rawEventDataFromStoredRow(const VAZStoredRawEvent& row,
                                                                 VAZStoredEventShapes& shapes,
                                                                 platform::Error* error);
  std::optional<std::int64_t> nextMetadataFingerprintToProcess(platform::Error* error);
  std::optional<bool> containsRawEventWithMetadataFingerprint(std::int64_t fingerprint, platform::Error* error);
  std::optional<bool> isRawEventsTableEmpty(platform::Error* error);
  std::optional<bool> containsRealtimeRawEventsWithError(platform::Error* error);
  std::optional<double> queryLatestRawEventTime(platform::Error* error);
  bool deleteRawEventsWithMaxRowID(std::int64_t rowID, platform::Error* error);
  std::optional<std::int64_t> deleteRawEventsOverAbsoluteLimit(platform::Error* error);
  bool deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, platform::Error* error);

  // Whether the six answers the upload schedule reads (both tables empty,
  // their newest times, their real-time rows) are known without a query,
  // so that no read transaction is needed to ask them.
  bool knowsUploadScheduleFacts() const {
    return keepsScheduleFacts() && rawEventFacts_.known() && queueFacts_.known();
  }
  // With false, every database reads each of those answers from the file
  // again, as a comparison for what is kept.
  static void setKeepsScheduleFactsForTesting(bool keep);
  static bool keepsScheduleFacts();
  // Forgets everything kept in memory about the tables, for rows written
  // to the file from outside this object (a benchmark's or a test's fill).
  void forgetCachedRows();

  // ---- the upload queue
  bool insertBundle(const VAZPBMeasurementBundle& bundle, bool isRealtime, platform::Error* error);
  // As insertBundle, for a bundle already serialised: `bytes` are its
  // encoding, `bundle` the same bundle (its fields other than the events are
  // read; its events may be left out).
  bool insertBundleBytes(const platform::Data& bytes, const VAZPBMeasurementBundle& bundle, bool isRealtime,
                         platform::Error* error);
  std::optional<std::vector<BundleRow>> queryBundlesWithCountLimit(std::int64_t countLimit, std::int64_t sizeLimit,
                                                                   platform::Error* error);
  std::optional<std::vector<BundleRow>> queryBundlesWithRowIDs(const platform::Array& rowIDs, platform::Error* error);
  bool incrementRetryCounterForBundlesWithIDs(const platform::Array& rowIDs, platform::Error* error);
  bool deleteBundlesWithRowIDs(const platform::Array& rowIDs, platform::Error* error);
  std::optional<bool> isQueuedBundleTableEmpty(platform::Error* error);
  std::optional<bool> containsRealtimeBundlesWithError(platform::Error* error);
  std::optional<double> queryLatestBundleTime(platform::Error* error);
  // Whether a deletion pass ran; nullopt when it failed.
  std::optional<bool> maybeDeleteStaleData(platform::Error* error);
  bool deleteStaleBundlesOlderThanMaxAge(double maxAge, platform::Error* error);

  // ---- counters: app metadata row, daily counts, event aggregates
  std::optional<VAZAppMetadata> queryAppMetadata(platform::Error* error);
  bool updateAppMetadata(const std::optional<VAZAppMetadata>& metadata, platform::Error* error);
  std::optional<VAZDailyCounts> dailyCounts(platform::Error* error);
  bool updateDailyCounts(const std::optional<VAZDailyCounts>& counts, platform::Error* error);
  // floor((now - midnight offset) / 86400).
  std::int32_t currentDayNumber() const;
  std::optional<VAZEventAggregates> eventAggregatesWithName(const std::string& name, platform::Error* error);
  // True when `name` is known to have a readable aggregates row (one was
  // read or written through this object); rows of the events table are
  // never deleted but with the whole file.
  bool knowsEventAggregatesWithName(const std::string& name) const { return knownAggregateNames_.count(name) != 0; }
  std::optional<std::vector<VAZEventAggregates>> allEventAggregates(platform::Error* error);
  bool updateEventAggregates(const std::optional<VAZEventAggregates>& aggregates, platform::Error* error);
  bool clearCurrentSessionCounts(platform::Error* error);
  std::optional<std::int64_t> publicEventCount(platform::Error* error);

  // ---- user properties
  bool updateUserAttribute(const std::optional<VAZUserAttribute>& attribute, platform::Error* error);
  std::optional<VAZUserAttribute> userAttributeWithName(const std::string& name, platform::Error* error);
  std::optional<std::vector<VAZUserAttribute>> userAttributesIncludingInternal(bool includingInternal,
                                                                               platform::Error* error);
  std::optional<std::vector<VAZUserAttribute>> allLifetimeValueUserAttributes(platform::Error* error);
  std::optional<bool> containsUserAttributeWithName(const std::string& name, platform::Error* error);
  std::optional<std::int64_t> userAttributeCountForOrigin(const std::string& origin, platform::Error* error);
  std::optional<std::int64_t> publicUserAttributeCount(platform::Error* error);
  bool deleteUserAttributeWithName(const std::string& name, platform::Error* error);

  // ---- audience filters, results and complex main events
  std::optional<std::vector<VAZEventFilter>> eventFiltersForEventName(const std::string& name, platform::Error* error);
  std::optional<std::vector<VAZPropertyFilter>> propertyFiltersForPropertyName(const std::string& name,
                                                                               platform::Error* error);
  bool updateEventFilters(const std::vector<VAZEventFilter>& filters, platform::Error* error);
  bool updatePropertyFilters(const std::vector<VAZPropertyFilter>& filters, platform::Error* error);
  bool deleteEventFilters(const std::vector<VAZEventFilter>& filters, platform::Error* error);
  bool deletePropertyFilters(const std::vector<VAZPropertyFilter>& filters, platform::Error* error);
  bool deleteAllEventFilters(platform::Error* error);
  bool deleteAllPropertyFilters(platform::Error* error);
  std::optional<std::vector<std::int64_t>> allAudienceIDs(platform::Error* error);
  std::optional<std::map<std::int64_t, std::vector<std::int64_t>>> allSessionScopedFilters(platform::Error* error);
  std::map<std::int32_t, VAZFilterResult> allFilterResults(platform::Error* error);
  std::optional<VAZFilterResult> filterResultForAudienceID(std::int32_t audienceID, platform::Error* error);
  bool updateFilterResults(const std::vector<VAZFilterResult>& results, platform::Error* error);
  bool deleteFilterResults(const std::vector<VAZFilterResult>& results, platform::Error* error);
  // Changes at every write to the audience filter and result tables, a reset
  // and a rolled-back transaction: what was read from them before may be
  // gone. The tables are written only through this class.
  std::uint64_t audienceTablesVersion() const { return audienceTablesVersion_; }
  // An audience evaluator that holds results back until the end of a
  // transaction registers how to write them: before the transaction commits
  // and before anyone else writes the audience tables. False: not written
  // (logged by the writer). Called while the writer lives.
  using AudienceResultsWriter = std::function<bool()>;
  void addAudienceResultsWriter(std::weak_ptr<const AudienceResultsWriter> write);
  std::optional<std::pair<VAZEvent, std::int64_t>> mainEventAndChildCountPairWithEventID(std::int64_t eventID,
                                                                                         platform::Error* error);
  bool updateComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID, std::int64_t childEventCount,
                                                          const std::optional<VAZEvent>& mainEvent,
                                                          platform::Error* error);
  bool deleteComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID, platform::Error* error);

  // ---- conditional user properties
  bool updateConditionalUserProperty(const std::optional<VAZConditionalUserProperty>& property,
                                     platform::Error* error);
  std::optional<VAZConditionalUserProperty> conditionalUserPropertyWithName(const std::string& name,
                                                                            platform::Error* error);
  bool deleteConditionalUserPropertyWithName(const std::string& name, platform::Error* error);
  // True when the table is known to hold no conditional user property, so
  // that an event needs no transaction to look for timeouts, expiries and
  // triggers. Counted once, then kept by this object's own writes; false
  // when the count fails.
  bool hasNoConditionalUserProperties();
  std::optional<std::vector<VAZConditionalUserProperty>> timedOutConditionalUserPropertiesWithError(
      platform::Error* error);
  std::optional<std::vector<VAZConditionalUserProperty>> expiredConditionalUserPropertiesWithError(
      platform::Error* error);
  std::optional<std::vector<VAZConditionalUserProperty>> triggeredConditionalUserPropertiesWithEventName(
      const std::string& eventName, platform::Error* error);
  // Prefix and origin are matched literally: a name starting with the
  // prefix, an origin equal to the given one.
  std::optional<std::vector<VAZConditionalUserProperty>> conditionalUserPropertiesWithPrefix(
      const std::string& prefix, const std::string& origin, platform::Error* error);
  std::optional<std::vector<VAZConditionalUserProperty>> conditionalUserPropertiesWithCondition(
      const std::string& condition, const platform::Array& parameterValues, platform::Error* error);

  // ---- purchase de-duplication and the stored server configuration
  // true when new and stored, false when a duplicate or empty.
  std::optional<bool> insertIfNotDuplicatePurchaseFingerprint(const std::string& fingerprint, platform::Error* error);
  // Forgets a fingerprint whose purchase was not reported after all, so that
  // the transaction is reported when it is delivered again.
  bool deletePurchaseFingerprint(const std::string& fingerprint, platform::Error* error);
  std::optional<bool> insertIfNotDuplicateSubscriptionID(const std::string& subscriptionID, platform::Error* error);
  std::optional<std::int64_t> deleteSubscriptionsOverLimit(platform::Error* error);
  bool updateRemoteConfig(const VAZPBMeasurementConfig& config, platform::Error* error);
  bool updateRemoteConfigSuccessfulTimestamp(double timestamp, platform::Error* error);
  std::optional<VAZPBMeasurementConfig> queryMeasurementConfigWithError(platform::Error* error);
  std::optional<double> lastRemoteConfigUpdateTimestamp(platform::Error* error);

  VAZSqliteStore& sqliteStore() { return *store_; }
  const std::shared_ptr<VAZPersistedConfig>& persistedConfig() const { return persistedConfig_; }

 private:
  VAZDatabase(std::shared_ptr<VAZPersistedConfig> persistedConfig, Options options);
  VAZMonitor& monitor() const;
  double now() const;
  std::shared_ptr<const VAZRemoteConfig> settings() const;
  // The single value of a one-column query. Sets `failed` when the query
  // failed (the error is then set); a NULL answer is nullopt without failure.
  std::optional<platform::Value> numberForQuery(const std::string& query, const platform::Array& values,
                                                platform::Error* error, bool* failed);
  // The single number of a one-column query as a double; nullopt for NULL
  // (an empty table) or a failure (the error is then set).
  std::optional<double> doubleForQuery(const std::string& query, platform::Error* error);
  std::optional<bool> boolForQuery(const std::string& query, const platform::Array& values, platform::Error* error);
  std::optional<std::int64_t> countForQuery(const std::string& query, const platform::Array& values,
                                            platform::Error* error);
  bool ensureIndexes(platform::Error* error);
  std::optional<std::vector<VAZRecord>> rowsForQuery(const std::string& query, const platform::Array& values,
                                                     platform::Error* error);

  std::shared_ptr<VAZPersistedConfig> persistedConfig_;
  Options options_;
  std::unique_ptr<VAZSqliteStore> store_;
  platform::Error lastEnsureTablesError_;
  // The number of raw events, kept by this object's own inserts and deletes
  // so that the stored-event limit needs no count of the whole table per
  // event. Unknown (recounted once) after a reset or a failed transaction;
  // raw_events is written only through this class.
  std::optional<std::int64_t> rawEventCount_;
  void adjustRawEventCount(std::int64_t delta);
  // The fingerprint whose metadata row was last found or written, so that a
  // run of events under one state skips the lookup. Forgotten whenever a
  // metadata row may have gone (deletions, a reset, a rolled-back
  // transaction).
  std::optional<std::int64_t> knownMetadataFingerprint_;
  platform::Data lastFingerprintedMetadata_;
  std::optional<std::int64_t> lastMetadataFingerprint_;
  // Whether conditional_properties is empty; unknown (asked again) after a
  // write to it, a reset or a rolled-back transaction. The table is written
  // only through this class.
  std::optional<bool> conditionalPropertiesEmpty_;
  // Every stored user property as last read, so that an event whose user
  // properties did not change reads none. Forgotten at every write to
  // user_attributes, a reset or a rolled-back transaction; the table is
  // written only through this class.
  std::optional<std::vector<VAZUserAttribute>> userAttributesCache_;
  // The daily counts as last written, so that the next event reads them
  // from memory; forgotten with the rest, and at every other write of the
  // app_metadata row.
  std::optional<VAZDailyCounts> dailyCountsCache_;
  // What the upload schedule asks of raw_events and of queue after every
  // event: whether the table is empty, the newest time in it (nullopt
  // inside for an empty table) and whether it holds a real-time row. Each
  // answer is kept once read, brought up to date by this object's own
  // inserts (whose time and real-time flag it knows) and by its deletions,
  // and forgotten at a reset or a rolled-back transaction, so it is always
  // what the query would answer. Both tables are written only
  // through this class.
  struct ScheduleFacts {
    std::optional<bool> empty;
    std::optional<std::optional<double>> latest;
    std::optional<bool> realtime;
    bool known() const { return empty && latest && realtime; }
    void added(double time, bool isRealtime);
    // Rows went: a table without real-time rows still has none; the rest
    // is asked again.
    void removed();
  };
  // The names known to have an aggregates row; forgotten with the rest.
  std::set<std::string, std::less<>> knownAggregateNames_;
  ScheduleFacts rawEventFacts_;
  ScheduleFacts queueFacts_;
  std::optional<bool> cachedBool(std::optional<bool>& fact, const std::string& query, const platform::Array& values,
                                 platform::Error* error);
  std::optional<double> cachedLatest(std::optional<std::optional<double>>& fact, const std::string& query,
                                     platform::Error* error);
  std::uint64_t audienceTablesVersion_ = 0;
  bool inTransaction_ = false;
  std::vector<std::weak_ptr<const AudienceResultsWriter>> audienceResultsWriters_;
  // Runs every writer that still lives; false when one fails.
  bool writeHeldBackAudienceResults();
  // Writes what the writers hold back, then counts a change of the tables.
  bool beforeAudienceTablesWrite();
};

// An SQL condition that holds when `column` begins with the text bound to
// its one placeholder, compared as written: case-sensitive, and no character
// of the prefix is a wildcard.
std::string VAZPrefixCondition(std::string_view column);
std::optional<VAZUserAttribute> VAZUserAttributeFromDictionary(const std::optional<VAZRecord>& row,
                                                               platform::Error* error);
std::optional<VAZConditionalUserProperty> VAZConditionalUserPropertyFromDictionary(const std::optional<VAZRecord>& row,
                                                                                   platform::Error* error);
std::optional<VAZFilterResult> VAZFilterResultFromDictionary(const std::optional<VAZRecord>& row,
                                                             platform::Error* error);

// "rowid IN (?,?,...)" with one place per id; nullopt for no ids or an id
// that is not a number.
std::optional<std::string> VAZStatementConditionWithRowIDs(const platform::Array& rowIDs, platform::Error* error);

// One stored event parameter as {name: value}; a nested item answers its
// fields (unwrapped). nullopt with the error for a parameter without value.
std::optional<VAZValueItem> VAZParamDictionaryFromEventParam(const std::optional<VAZPBEventParam>& param, bool nested,
                                                             platform::Error* error);

template <class T>
std::optional<std::vector<T>> VAZDatabase::allDataTypesFromTableWithName(const std::string& table,
                                                                         std::int64_t tableLimit,
                                                                         platform::Error* error,
                                                                         const DataTypeBlock<T>& block) {
  if (!block) {
    VAZSetError(error, 1, "Received nil block to get all data types");
    return std::nullopt;
  }
  auto rows = rowsForQuery("SELECT rowid, * FROM " + table + " ORDER BY rowid LIMIT " + std::to_string(tableLimit), {},
                           error);
  if (!rows) return std::nullopt;
  std::vector<T> out;
  for (const VAZRecord& row : *rows) {
    if (auto item = block(row, error)) out.push_back(std::move(*item));
  }
  return out;
}

template <class T>
std::optional<std::vector<T>> VAZDatabase::dataTypesFromTableWithName(const std::string& table,
                                                                      const std::string& columnName,
                                                                      const std::optional<platform::Value>& columnValue,
                                                                      platform::Error* error,
                                                                      const DataTypeBlock<T>& block) {
  if (table.empty()) {
    VAZSetError(error, 1, "Received empty table name to create data type from table");
    return std::nullopt;
  }
  if (columnName.empty()) {
    VAZSetError(error, 1, "Received empty column name to create data type from table");
    return std::nullopt;
  }
  if (!columnValue) {
    VAZSetError(error, 1, "Received nil column value to create data type from table");
    return std::nullopt;
  }
  if (!block) {
    VAZSetError(error, 2, "Received nil block to create data type from table");
    return std::nullopt;
  }
  auto rows = rowsForQuery("SELECT rowid, * FROM " + table + " WHERE " + columnName + " = ?", {*columnValue}, error);
  if (!rows) return std::nullopt;
  std::vector<T> out;
  for (const VAZRecord& row : *rows) {
    if (auto item = block(row, error)) out.push_back(std::move(*item));
  }
  if (!rows->empty() && out.empty()) {
    VAZSetError(error, 2, "Failed to initialize data types from dictionaries");
    return std::nullopt;
  }
  return out;
}

}  // namespace measurement
