// Purchase and subscription de-duplication keys, and the last server
// configuration kept in app_metadata row 1.

#include "measurement/storage/database/VAZDatabase.h"

namespace measurement {

using platform::Error;
using platform::Value;

namespace {

// Keeps the keys of purchases and subscriptions already seen, plus the stored server
// configuration. Each insert-if-new call queries its table first and writes only when the key is
// absent, so its result has three outcomes: true for a newly stored key, false for an empty or
// known one, and nullopt when the database fails. The configuration bytes and their timestamp are
// columns of one app_metadata row, written through this row ID and read back with LIMIT 1.
const Value kAppMetadataRow("1");

}  // namespace

std::optional<bool> VAZDatabase::insertIfNotDuplicatePurchaseFingerprint(const std::string& fingerprint, Error* error) {
  if (fingerprint.empty()) return false;
  auto exists = boolForQuery("SELECT EXISTS (SELECT 1 FROM purchase_transactions WHERE fingerprint = ? LIMIT 1)",
                             {Value(fingerprint)}, error);
  if (!exists) return std::nullopt;
  if (*exists) return false;
  if (!store_->upsertRecord({{"fingerprint", Value(fingerprint)}}, "purchase_transactions", error)) return std::nullopt;
  // Runs after the insert, so the new row counts among the newest. OFFSET skips the permitted
  // number of newest rowids and LIMIT -1 means no upper bound in SQLite, so every older row is
  // selected for deletion.
  auto trimmed = store_->deleteRecordsFromTableWithName(
      "purchase_transactions",
      "rowid IN (SELECT rowid FROM purchase_transactions ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
      {Value(static_cast<long long>(VAZDatabasePurchaseTransactionsMaxCount))}, error);
  if (!trimmed) return std::nullopt;
  return true;
}

bool VAZDatabase::deletePurchaseFingerprint(const std::string& fingerprint, Error* error) {
  // The insert above refuses empty fingerprints, so there is nothing to delete and the call
  // succeeds.
  if (fingerprint.empty()) return true;
  return store_->deleteRecordsFromTableWithName("purchase_transactions", "fingerprint = ?", {Value(fingerprint)}, error)
      .has_value();
}

std::optional<bool> VAZDatabase::insertIfNotDuplicateSubscriptionID(const std::string& subscriptionID, Error* error) {
  if (subscriptionID.empty()) return false;
  auto exists = boolForQuery("SELECT EXISTS (SELECT 1 FROM subscriptions WHERE subscription_id = ? LIMIT 1)",
                             {Value(subscriptionID)}, error);
  if (!exists) return std::nullopt;
  if (*exists) return false;
  if (!store_->upsertRecord({{"subscription_id", Value(subscriptionID)}}, "subscriptions", error)) return std::nullopt;
  return true;
}

// Inserting a subscription does not trim its table, unlike purchases, so the limit holds only if
// this is called separately. It shares the purchase limit and returns the number of rows deleted.
std::optional<std::int64_t> VAZDatabase::deleteSubscriptionsOverLimit(Error* error) {
  return store_->deleteRecordsFromTableWithName(
      "subscriptions", "rowid IN (SELECT rowid FROM subscriptions ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
      {Value(static_cast<long long>(VAZDatabasePurchaseTransactionsMaxCount))}, error);
}

bool VAZDatabase::updateRemoteConfig(const VAZPBMeasurementConfig& config, Error* error) {
  const platform::Data bytes = config.protoBuffer().value_or(platform::Data{});
  // A failed encoding was turned into empty bytes above, so both cases are refused here and the
  // stored configuration stays as it was.
  if (bytes.empty()) return VAZAssertTrue(false, error, 1, "Invalid measurement config data");
  if (NANOGetString(config, MeasurementConfigField::kAppId).value_or("").empty()) {
    return VAZAssertTrue(false, error, 1, "Missing Vevuzo app ID in measurement configuration");
  }
  return updateDataType(VAZRecord{{"remote_config_data", Value(bytes)}, {"remote_config_timestamp", Value(now())}},
                        "app_metadata", "rowid", kAppMetadataRow, error);
}

// Moves only the timestamp; the stored configuration bytes are left alone.
bool VAZDatabase::updateRemoteConfigSuccessfulTimestamp(double timestamp, Error* error) {
  return updateDataType(VAZRecord{{"remote_config_timestamp", Value(timestamp)}}, "app_metadata", "rowid", kAppMetadataRow,
                        error);
}

std::optional<VAZPBMeasurementConfig> VAZDatabase::queryMeasurementConfigWithError(Error* error) {
  auto rows = store_->recordsForQuery("SELECT remote_config_data FROM app_metadata LIMIT 1", {}, error);
  // No row, or no bytes in it, returns nullopt without setting an error here. Bytes that do not
  // parse set error 2, which lets a caller tell an absent configuration from a corrupted one.
  if (!rows || rows->empty()) return std::nullopt;
  auto found = rows->front().find("remote_config_data");
  const platform::Data* data = found == rows->front().end() ? nullptr : found->second.asData();
  if (!data || data->empty()) return std::nullopt;
  auto config = VAZPBMeasurementConfig::initWithBuffer(*data);
  if (!config) VAZSetError(error, 2, "Remote config data is corrupted");
  return config;
}

std::optional<double> VAZDatabase::lastRemoteConfigUpdateTimestamp(Error* error) {
  return doubleForQuery("SELECT remote_config_timestamp FROM app_metadata LIMIT 1", error);
}

}  // namespace measurement
