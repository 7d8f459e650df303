// User properties: one row per name in user_attributes.

#include "measurement/storage/VAZDataTypeValidator.h"
#include "measurement/storage/VAZNameTables.h"
#include "measurement/storage/database/VAZDatabase.h"

namespace measurement {

using platform::Error;
using platform::Value;

namespace {

constexpr const char* kUserAttributes = "user_attributes";

}  // namespace

// The text leaves one place for the prefix, which the caller binds. instr() gives the position of
// the first match counted from 1, and 0 for none, so only a match at the very start equals 1:
// "_ltv_usd" gives 1 for "_ltv_", while "x_ltv_" gives 2 and is left out.
std::string VAZPrefixCondition(std::string_view column) {
  // instr() compares bytes: no wildcard characters, and no folding of ASCII
  // case as LIKE does.
  return "instr(" + std::string(column) + ", ?) = 1";
}

// A missing text column becomes an empty string and a missing time 0.0, but a row without a usable
// value gives nullopt. That case sets no error here, so callers must test the result and not the
// error.
std::optional<VAZUserAttribute> VAZUserAttributeFromDictionary(const std::optional<VAZRecord>& row, Error* error) {
  if (!row) {
    VAZSetError(error, 3, "Received empty dictionary for getting user property");
    return std::nullopt;
  }
  auto text = [&](const char* name) {
    auto found = row->find(name);
    return found == row->end() ? std::string() : found->second.stringValue();
  };
  auto stored = row->find("value");
  if (stored == row->end()) return std::nullopt;
  auto value = VAZValue::valueFromObject(stored->second);
  if (!value) return std::nullopt;
  auto timestamp = row->find("set_timestamp");
  return VAZUserAttribute::initWithOrigin(text("origin"), text("name"), *value,
                                          timestamp == row->end() ? 0.0 : timestamp->second.doubleValue());
}

// Refuses a property without origin or name, or with an empty string value, before anything is
// written. The row is keyed by name alone, so setting a name again under another origin is an
// upsert on the same key.
bool VAZDatabase::updateUserAttribute(const std::optional<VAZUserAttribute>& attribute, Error* error) {
  if (!attribute) {
    return VAZAssertTrue(false, error, 3, "Received empty user property for getting dictionary representation");
  }
  if (attribute->origin().empty()) {
    return VAZAssertTrue(false, error, 3,
                         "Received user property with empty origin for getting dictionary representation");
  }
  if (attribute->name().empty()) {
    return VAZAssertTrue(false, error, 1,
                         "Received user property with empty name for getting dictionary representation");
  }
  if (attribute->value().isString() && attribute->value().stringValue()->empty()) {
    return VAZAssertTrue(false, error, 1, "Received empty string value for user property");
  }
  VAZRecord row = {{"origin", Value(attribute->origin())},
                   {"name", Value(attribute->name())},
                   {"value", VAZObjectFromValue(attribute->value())},
                   {"set_timestamp", Value(attribute->lastSetTimestamp())}};
  // Dropped before the write and whatever its outcome, so the next list is read from the table
  // again.
  userAttributesCache_.reset();
  return upsertDataType(row, kUserAttributes, "name", Value(attribute->name()), VAZDatabaseAllUserAttributeMaxCount,
                        error);
}

std::optional<VAZUserAttribute> VAZDatabase::userAttributeWithName(const std::string& name, Error* error) {
  auto rows = dataTypesFromTableWithName<VAZUserAttribute>(
      kUserAttributes, "name", Value(name), error,
      [](const VAZRecord& row, Error* e) { return VAZUserAttributeFromDictionary(row, e); });
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front();
}

// The cache holds the full list, internal names included; the choice between the two lists is made
// afterwards on a copy, so one read serves both.
std::optional<std::vector<VAZUserAttribute>> VAZDatabase::userAttributesIncludingInternal(bool includingInternal,
                                                                                          Error* error) {
  if (!userAttributesCache_) {
    userAttributesCache_ = allDataTypesFromTableWithName<VAZUserAttribute>(
        kUserAttributes, VAZDatabaseAllUserAttributeMaxCount, error,
        [](const VAZRecord& row, Error* e) { return VAZUserAttributeFromDictionary(row, e); });
  }
  // This has to be a copy: the loop below moves properties out of it, which would otherwise empty
  // the cached ones.
  std::optional<std::vector<VAZUserAttribute>> all = userAttributesCache_;
  // A failed read is not kept: the next call asks again.
  if (!all) return all;
  if (includingInternal) return all;
  std::vector<VAZUserAttribute> out;
  const auto& internalNames = VAZInternalUserPropertyNames();
  for (VAZUserAttribute& attribute : *all) {
    const std::string& name = attribute.name();
    // A property is public only if it passes three tests: no leading underscore, no reserved
    // prefix, and no exact match in the table of internal names.
    if (name.empty() || name.front() == '_') continue;
    if (VAZDataTypeValidator::hasReservedPrefixes(name)) continue;
    if (internalNames.find(name) != internalNames.end()) continue;
    out.push_back(std::move(attribute));
  }
  return out;
}

// Reads the table directly, newest set time first, and leaves the cache alone. One row that cannot
// be converted makes the whole result nullopt rather than a shorter list.
std::optional<std::vector<VAZUserAttribute>> VAZDatabase::allLifetimeValueUserAttributes(Error* error) {
  // The prefix is matched as written: "altv_x", "_ltvx" or "_LTV_x" are not
  // lifetime values.
  auto rows = store_->recordsForQuery(
      "SELECT * FROM user_attributes WHERE " + VAZPrefixCondition("name") + " ORDER BY set_timestamp DESC",
      {Value("_ltv_")}, error);
  if (!rows) return std::nullopt;
  std::vector<VAZUserAttribute> out;
  for (const VAZRecord& row : *rows) {
    auto attribute = VAZUserAttributeFromDictionary(row, error);
    if (!attribute) return std::nullopt;
    out.push_back(std::move(*attribute));
  }
  return out;
}

// EXISTS answers with one row of 0 or 1 even for an empty table, so an unknown name is false and
// nullopt is left for failures.
std::optional<bool> VAZDatabase::containsUserAttributeWithName(const std::string& name, Error* error) {
  if (name.empty()) {
    VAZSetError(error, 1, "Received empty user property name for exists query");
    return std::nullopt;
  }
  return boolForQuery("SELECT EXISTS (SELECT 1 FROM user_attributes WHERE name = ? LIMIT 1)", {Value(name)}, error);
}

std::optional<std::int64_t> VAZDatabase::userAttributeCountForOrigin(const std::string& origin, Error* error) {
  if (origin.empty()) {
    VAZSetError(error, 1, "Received empty user property origin for count query");
    return std::nullopt;
  }
  return countForQuery("SELECT count(1) FROM user_attributes WHERE origin = ?", {Value(origin)}, error);
}

std::optional<std::int64_t> VAZDatabase::publicUserAttributeCount(Error* error) {
  // In LIKE a bare underscore matches any one character; the escape makes it literal, so "_id" is
  // left out and "id" counted. Only the underscore is tested here, so the count can be higher than
  // the length of the filtered list.
  return countForQuery("SELECT count(1) FROM user_attributes WHERE name NOT LIKE '!_%' ESCAPE '!'", {}, error);
}

// The cached list goes first, so a deleted property cannot be served from it.
bool VAZDatabase::deleteUserAttributeWithName(const std::string& name, Error* error) {
  userAttributesCache_.reset();
  return store_->deleteRecordFromTableWithName(kUserAttributes, "name", Value(name), error);
}

}  // namespace measurement
