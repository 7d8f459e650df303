// Conditional user properties in conditional_properties.

#include "measurement/storage/database/VAZDatabase.h"

namespace measurement {

using platform::Error;
using platform::Value;

namespace {

constexpr const char* kTable = "conditional_properties";

// Treats a NULL column like a missing one, so readers need a single test for "not set". The
// pointer leads into the row and is valid only as long as the row is.
const Value* column(const VAZRecord& row, const char* name) {
  auto found = row.find(name);
  return found == row.end() || found->second.isNull() ? nullptr : &found->second;
}

}  // namespace

// Turns a row into a property. Missing text becomes an empty string and a missing number 0,
// whereas an event blob that is present but cannot be decoded rejects the whole property. A
// missing row gives an empty optional and leaves the error untouched.
std::optional<VAZConditionalUserProperty> VAZConditionalUserPropertyFromDictionary(const std::optional<VAZRecord>& row,
                                                                                   Error* error) {
  if (!row) return std::nullopt;
  VAZConditionalUserProperty property;
  auto text = [&](const char* name) {
    const Value* value = column(*row, name);
    return value ? value->stringValue() : std::string();
  };
  auto number = [&](const char* name) {
    const Value* value = column(*row, name);
    return value ? value->doubleValue() : 0.0;
  };
  property.name = text("name");
  property.origin = text("origin");
  // Without a stored value the field stays unset. Such a property can be read, but
  // updateConditionalUserProperty would refuse to write it back.
  if (const Value* value = column(*row, "value")) property.value = VAZValue::valueFromObject(*value);
  property.triggerTimeout = number("trigger_timeout");
  property.timeToLive = number("time_to_live");
  if (column(*row, "trigger_event_name")) property.triggerEventName = text("trigger_event_name");
  // Pairs each column with the member it fills, so the three events share one decoding path and
  // one way of failing. A further event column needs only another entry here and a matching line
  // in updateConditionalUserProperty.
  struct {
    const char* column;
    std::optional<VAZEvent> VAZConditionalUserProperty::*field;
  } const events[] = {{"triggered_event", &VAZConditionalUserProperty::triggeredEvent},
                      {"timed_out_event", &VAZConditionalUserProperty::timedOutEvent},
                      {"expired_event", &VAZConditionalUserProperty::expiredEvent}};
  for (const auto& event : events) {
    const Value* blob = column(*row, event.column);
    // An absent event is normal, since all three are optional, and the member keeps its empty
    // state.
    if (!blob) continue;
    // Decoding reports into a local error, which is copied out only on failure. The caller's error
    // may be null, so it is tested before the copy.
    Error eventError;
    property.*event.field = VAZEventFromNSData(*blob, &eventError);
    if (!(property.*event.field)) {
      if (error) *error = eventError;
      return std::nullopt;
    }
  }
  // Stored as 1 or 0 and read as a number; a missing column gives 0 and therefore an inactive
  // property.
  property.active = number("active") != 0;
  property.creationTimestamp = number("creation_timestamp");
  property.triggeredTimestamp = number("triggered_timestamp");
  return property;
}

// Checks everything the row needs before touching the cache or the store, so a refused property
// changes nothing. Name, origin and value are required; the trigger event name and the three
// events are optional.
bool VAZDatabase::updateConditionalUserProperty(const std::optional<VAZConditionalUserProperty>& property,
                                                Error* error) {
  if (!property) {
    return VAZAssertTrue(false, error, 3,
                         "Received empty conditional user property for getting dictionary representation");
  }
  if (property->name.empty()) {
    return VAZAssertTrue(false, error, 3,
                         "Received conditional user property with empty name for getting dictionary representation");
  }
  if (property->origin.empty()) {
    return VAZAssertTrue(false, error, 3,
                         "Received conditional user property with empty origin for getting dictionary representation");
  }
  if (!property->value) {
    return VAZAssertTrue(false, error, 3,
                         "Received conditional user property with nil value for getting dictionary representation");
  }
  VAZRecord row = {{"name", Value(property->name)},
                   {"origin", Value(property->origin)},
                   {"value", VAZObjectFromValue(*property->value)},
                   {"creation_timestamp", Value(property->creationTimestamp)},
                   {"active", Value(property->active ? 1 : 0)},
                   {"trigger_timeout", Value(property->triggerTimeout)},
                   {"triggered_timestamp", Value(property->triggeredTimestamp)},
                   {"time_to_live", Value(property->timeToLive)}};
  // Optional fields that are unset add no key to the row at all, rather than an empty string or an
  // empty blob.
  if (!property->triggerEventName.empty()) row["trigger_event_name"] = Value(property->triggerEventName);
  if (property->triggeredEvent) row["triggered_event"] = Value(VAZNSDataFromEvent(*property->triggeredEvent));
  if (property->timedOutEvent) row["timed_out_event"] = Value(VAZNSDataFromEvent(*property->timedOutEvent));
  if (property->expiredEvent) row["expired_event"] = Value(VAZNSDataFromEvent(*property->expiredEvent));
  // Cleared before the write and not set to false, because the upsert may still fail. The next
  // hasNoConditionalUserProperties then asks the table again instead of trusting an old answer.
  conditionalPropertiesEmpty_.reset();
  return upsertDataType(row, kTable, "name", Value(property->name), VAZDatabaseConditionalUserPropertyMaxCount, error);
}

// Gives an empty optional both when no property has this name and when the read fails; the error
// is what separates them.
std::optional<VAZConditionalUserProperty> VAZDatabase::conditionalUserPropertyWithName(const std::string& name,
                                                                                       Error* error) {
  auto rows = dataTypesFromTableWithName<VAZConditionalUserProperty>(
      kTable, "name", Value(name), error,
      [](const VAZRecord& row, Error* e) { return VAZConditionalUserPropertyFromDictionary(row, e); });
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front();
}

bool VAZDatabase::deleteConditionalUserPropertyWithName(const std::string& name, Error* error) {
  // Deleting one property may or may not leave the table empty, so the remembered answer is
  // dropped and worked out again on demand.
  conditionalPropertiesEmpty_.reset();
  return store_->deleteRecordFromTableWithName(kTable, "name", Value(name), error);
}

// Remembers its answer in an optional with three states: unknown, empty and not empty. For an
// empty table EXISTS gives 0 and true is stored, and later calls run no query until an update or
// delete resets it. EXISTS can stop at the first row, so the size of the table hardly matters.
bool VAZDatabase::hasNoConditionalUserProperties() {
  if (!conditionalPropertiesEmpty_) {
    Error error;
    auto any = boolForQuery(std::string("SELECT EXISTS (SELECT 1 FROM ") + kTable + ")", {}, &error);
    // A failed query answers "there may be some", the cautious choice for a caller that skips work
    // when there are none. Nothing is remembered, so the next call tries again.
    if (!any) return false;
    conditionalPropertiesEmpty_ = !*any;
  }
  return *conditionalPropertiesEmpty_;
}

// Shared by the queries below. The condition becomes part of the SQL text, so it must be built
// from fixed fragments, with every outside value passed as a "?" parameter in the order the marks
// appear. An empty condition is refused, as it would leave a bare WHERE.
std::optional<std::vector<VAZConditionalUserProperty>> VAZDatabase::conditionalUserPropertiesWithCondition(
    const std::string& condition, const platform::Array& parameterValues, Error* error) {
  if (condition.empty()) {
    VAZSetError(error, 1, "Received empty condition for querying a conditional user property");
    return std::nullopt;
  }
  auto rows = store_->recordsForQuery(std::string("SELECT rowid, * FROM ") + kTable + " WHERE " + condition,
                                      parameterValues, error);
  if (!rows) return std::nullopt;
  std::vector<VAZConditionalUserProperty> out;
  for (const VAZRecord& row : *rows) {
    auto property = VAZConditionalUserPropertyFromDictionary(row, error);
    // One row that cannot be decoded discards the whole list, so callers never get a partial
    // result that looks complete.
    if (!property) return std::nullopt;
    out.push_back(std::move(*property));
  }
  return out;
}

// Finds inactive properties that waited too long for their trigger. Created at 1000 with a timeout
// of 500, a property is still waiting at 1500 and timed out at 1501. The abs() makes a clock set
// far back count too: at 400 the distance is 600, which is also over 500.
std::optional<std::vector<VAZConditionalUserProperty>> VAZDatabase::timedOutConditionalUserPropertiesWithError(
    Error* error) {
  return conditionalUserPropertiesWithCondition("active=0 and abs(? - creation_timestamp) > trigger_timeout",
                                                {Value(now())}, error);
}

// The same distance test for active properties, measured from the moment of triggering and against
// time_to_live. The active flag keeps the two queries apart, so a property cannot be in both for
// the same stored state.
std::optional<std::vector<VAZConditionalUserProperty>> VAZDatabase::expiredConditionalUserPropertiesWithError(
    Error* error) {
  return conditionalUserPropertiesWithCondition("active=1 and abs(? - triggered_timestamp) > time_to_live",
                                                {Value(now())}, error);
}

// The counterpart of the timed-out query: "<=" here and ">" there, so at a distance of exactly the
// timeout a property can still be triggered, and for the same time it never matches both.
std::optional<std::vector<VAZConditionalUserProperty>> VAZDatabase::triggeredConditionalUserPropertiesWithEventName(
    const std::string& eventName, Error* error) {
  if (eventName.empty()) {
    VAZSetError(error, 1, "Received nil/empty event name for querying triggered conditional user properties");
    return std::nullopt;
  }
  return conditionalUserPropertiesWithCondition(
      "active=0 and trigger_event_name=? and abs(? - creation_timestamp) <= trigger_timeout",
      {Value(eventName), Value(now())}, error);
}

std::optional<std::vector<VAZConditionalUserProperty>> VAZDatabase::conditionalUserPropertiesWithPrefix(
    const std::string& prefix, const std::string& origin, Error* error) {
  // Matches as written: an origin matches only itself, and the prefix is
  // compared character for character, case included ("_" or "%" are not
  // wildcards).
  std::string condition;
  // Values are added in the same order as their "?" marks, origin before prefix. Origin "app" with
  // prefix "ab" gives "origin = ? AND ..." and the values app, ab. Swapping either order alone
  // would compare the wrong columns.
  platform::Array values;
  if (!origin.empty()) {
    condition = "origin = ?";
    values.push_back(Value(origin));
  }
  if (!prefix.empty()) {
    if (!condition.empty()) condition += " AND ";
    condition += VAZPrefixCondition("name");
    values.push_back(Value(prefix));
  }
  // With neither filter given, all properties are wanted. An always true condition says so,
  // because conditionalUserPropertiesWithCondition refuses an empty one.
  if (condition.empty()) condition = "1 == 1";
  return conditionalUserPropertiesWithCondition(condition, values, error);
}

}  // namespace measurement
