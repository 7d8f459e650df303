// Audience filter definitions, their evaluation results and the main events
// of complex events under evaluation.

#include <set>

#include "measurement/storage/database/VAZDatabase.h"

namespace measurement {

using platform::Error;
using platform::Value;

namespace {

// Flags read from the serialized filter itself, never from the column.

const platform::Data* dataColumn(const VAZRecord& row, const char* name) {
  // The pointer returned for a found column leads to bytes held by the row's value, so it must not
  // be kept after the row is gone. Callers here copy the bytes into the struct they return. A null
  // pointer stands for "no data".
  auto found = row.find(name);
  return found == row.end() ? nullptr : found->second.asData();
}

// A missing column reads as 0 and raises no error. Code that has to tell a missing number from a
// real 0, such as allAudienceIDs, looks the column up itself and checks isNumber().
std::int64_t intColumn(const VAZRecord& row, const char* name) {
  auto found = row.find(name);
  return found == row.end() ? 0 : found->second.integerValue();
}

// As with intColumn, a missing column is not an error: it reads as an empty string.
std::string textColumn(const VAZRecord& row, const char* name) {
  auto found = row.find(name);
  return found == row.end() ? std::string() : found->second.stringValue();
}

// The defaults are also the answer for a filter whose blob is absent or cannot be parsed. Such a
// row is still returned, with all three flags false.
struct FilterFlags {
  bool sessionScoped = false, dynamic = false, sequence = false;
};

// Event and property filters are different messages with their own field identifiers, so the
// caller names the message type and passes the three matching fields. Mixing fields of one message
// with the type of the other would read the wrong flags.
template <class Message>
FilterFlags flagsOf(const platform::Data* data, NANOFieldID session, NANOFieldID dynamic, NANOFieldID sequence) {
  FilterFlags flags;
  if (!data) return flags;
  // A failed parse is dropped here without an error, so one damaged filter does not make the whole
  // lookup fail.
  auto message = Message::initWithBuffer(*data);
  if (!message) return flags;
  flags.sessionScoped = NANOGetBool(*message, session);
  flags.dynamic = NANOGetBool(*message, dynamic);
  flags.sequence = NANOGetBool(*message, sequence);
  return flags;
}

// Builds one parenthesized pair per key: keys (1,2) and (3,4) give "(audience_id=1 AND
// filter_id=2) OR (audience_id=3 AND filter_id=4)". Both parts are integers, so they can be put
// into the SQL text without quoting or binding. No keys give an empty condition, which is why the
// delete methods refuse an empty list before calling this.
std::string filterCondition(const std::vector<std::pair<std::int32_t, std::int32_t>>& keys) {
  std::string condition;
  for (const auto& [audience, filter] : keys) {
    if (!condition.empty()) condition += " OR ";
    condition += "(audience_id=" + std::to_string(audience) + " AND filter_id=" + std::to_string(filter) + ")";
  }
  return condition;
}

}  // namespace

// Looks up the rows whose event_name equals the name and turns each into a filter. An empty name
// is refused with error code 1 before the store is asked, matching updateEventFilters, which never
// stores a filter without a name.
std::optional<std::vector<VAZEventFilter>> VAZDatabase::eventFiltersForEventName(const std::string& name,
                                                                                 Error* error) {
  if (name.empty()) {
    VAZSetError(error, 1, "Received empty event name for getting event filters");
    return std::nullopt;
  }
  return dataTypesFromTableWithName<VAZEventFilter>(
      "event_filters", "event_name", Value(name), error, [](const VAZRecord& row, Error*) {
        const platform::Data* data = dataColumn(row, "data");
        // The session_scoped column is not consulted here. It is written for the SQL in
        // allSessionScopedFilters, while a filter read back takes all three flags from its blob.
        FilterFlags flags =
            flagsOf<VAZPBEventFilter>(data, EventFilterField::kSessionScoped, EventFilterField::kDynamic, EventFilterField::kSequence);
        // The IDs are read as 64-bit integers and narrowed to the 32-bit type they had when they
        // were stored. The lambda never returns an empty optional, so no row is rejected at this
        // point.
        return std::optional<VAZEventFilter>(
            VAZEventFilter{static_cast<std::int32_t>(intColumn(row, "audience_id")),
                           static_cast<std::int32_t>(intColumn(row, "filter_id")), textColumn(row, "event_name"),
                           data ? *data : platform::Data{}, flags.sessionScoped, flags.dynamic, flags.sequence});
      });
}

// The same lookup over property_filters, keyed by property_name. Only the message type and its
// field identifiers differ, so a change to how event filters are read usually belongs here as
// well.
std::optional<std::vector<VAZPropertyFilter>> VAZDatabase::propertyFiltersForPropertyName(const std::string& name,
                                                                                          Error* error) {
  if (name.empty()) {
    VAZSetError(error, 1, "Received empty property name for getting property filters");
    return std::nullopt;
  }
  return dataTypesFromTableWithName<VAZPropertyFilter>(
      "property_filters", "property_name", Value(name), error, [](const VAZRecord& row, Error*) {
        const platform::Data* data = dataColumn(row, "data");
        FilterFlags flags = flagsOf<VAZPBPropertyFilter>(data, PropertyFilterField::kSessionScoped, PropertyFilterField::kDynamic,
                                                         PropertyFilterField::kSequence);
        return std::optional<VAZPropertyFilter>(
            VAZPropertyFilter{static_cast<std::int32_t>(intColumn(row, "audience_id")),
                              static_cast<std::int32_t>(intColumn(row, "filter_id")), textColumn(row, "property_name"),
                              data ? *data : platform::Data{}, flags.sessionScoped, flags.dynamic, flags.sequence});
      });
}

// Upserts the filters one at a time and stops at the first that is invalid or cannot be stored.
// With three filters of which the third has no data, the first two have already been written when
// false is returned. No transaction is opened here, so a caller that needs all or nothing must
// supply one.
bool VAZDatabase::updateEventFilters(const std::vector<VAZEventFilter>& filters, Error* error) {
  // This comes before the argument checks, so even a call refused for an empty list has flushed
  // the held-back results and raised audienceTablesVersion_.
  if (!beforeAudienceTablesWrite()) return VAZAssertTrue(false, error, 3, "Unable to write held-back audience results");
  if (filters.empty()) return VAZAssertTrue(false, error, 1, "Received empty event filters to update");
  for (const VAZEventFilter& filter : filters) {
    if (filter.eventName.empty()) {
      return VAZAssertTrue(false, error, 3,
                           "Received event filter with empty event name for getting dictionary representation");
    }
    // Without its blob a stored filter would read back with all flags false and nothing to
    // evaluate, so it is refused rather than written.
    if (filter.data.empty()) {
      return VAZAssertTrue(false, error, 3,
                           "Received event filter with empty data for getting dictionary representation");
    }
    // Of the three flags only the session scope gets a column, because allSessionScopedFilters
    // selects on it in SQL. The dynamic and sequence flags live in the blob alone. The value is
    // written as 1 or 0 to match the "session_scoped = 1" test there.
    VAZRecord row = {{"audience_id", Value(filter.audienceID)},
                     {"filter_id", Value(filter.filterID)},
                     {"event_name", Value(filter.eventName)},
                     {"data", Value(filter.data)},
                     {"session_scoped", Value(filter.sessionScoped ? 1 : 0)}};
    if (!store_->upsertRecord(row, "event_filters", error)) return false;
  }
  return true;
}

// Follows updateEventFilters step by step for property_filters, including the early flush and the
// possibility that earlier filters are stored when a later one fails.
bool VAZDatabase::updatePropertyFilters(const std::vector<VAZPropertyFilter>& filters, Error* error) {
  if (!beforeAudienceTablesWrite()) return VAZAssertTrue(false, error, 3, "Unable to write held-back audience results");
  if (filters.empty()) return VAZAssertTrue(false, error, 1, "Received empty property filters to update");
  for (const VAZPropertyFilter& filter : filters) {
    if (filter.propertyName.empty()) {
      return VAZAssertTrue(false, error, 3,
                           "Received property filter with empty property name for getting dictionary representation");
    }
    if (filter.data.empty()) {
      return VAZAssertTrue(false, error, 3,
                           "Received property filter with empty data for getting dictionary representation");
    }
    // The session_scoped value comes from the struct, not from the blob beside it. The two have to
    // agree, since the SQL query uses the column and propertyFiltersForPropertyName uses the blob.
    VAZRecord row = {{"audience_id", Value(filter.audienceID)},
                     {"filter_id", Value(filter.filterID)},
                     {"property_name", Value(filter.propertyName)},
                     {"data", Value(filter.data)},
                     {"session_scoped", Value(filter.sessionScoped ? 1 : 0)}};
    if (!store_->upsertRecord(row, "property_filters", error)) return false;
  }
  return true;
}

// Only the audience and filter IDs of the arguments matter; name, data and flags are ignored. All
// pairs go into a single DELETE, so there is no partly finished loop as in the update methods.
bool VAZDatabase::deleteEventFilters(const std::vector<VAZEventFilter>& filters, Error* error) {
  if (!beforeAudienceTablesWrite()) return VAZAssertTrue(false, error, 3, "Unable to write held-back audience results");
  if (filters.empty()) return VAZAssertTrue(false, error, 1, "Received empty event filters to delete");
  std::vector<std::pair<std::int32_t, std::int32_t>> keys;
  for (const VAZEventFilter& filter : filters) keys.emplace_back(filter.audienceID, filter.filterID);
  // The result tells only whether the statement succeeded. The value inside the optional is
  // dropped, so a caller cannot learn from it how many filters were removed.
  return store_->deleteRecordsFromTableWithName("event_filters", filterCondition(keys), {}, error).has_value();
}

// Property counterpart of deleteEventFilters. The same ID pair may exist in both tables, and this
// call touches only property_filters.
bool VAZDatabase::deletePropertyFilters(const std::vector<VAZPropertyFilter>& filters, Error* error) {
  if (!beforeAudienceTablesWrite()) return VAZAssertTrue(false, error, 3, "Unable to write held-back audience results");
  if (filters.empty()) return VAZAssertTrue(false, error, 1, "Received empty property filters to delete");
  std::vector<std::pair<std::int32_t, std::int32_t>> keys;
  for (const VAZPropertyFilter& filter : filters) keys.emplace_back(filter.audienceID, filter.filterID);
  return store_->deleteRecordsFromTableWithName("property_filters", filterCondition(keys), {}, error).has_value();
}

// Takes no list and so has no empty case to refuse, but it still passes through
// beforeAudienceTablesWrite, because clearing the table changes it as much as an update does.
bool VAZDatabase::deleteAllEventFilters(Error* error) {
  if (!beforeAudienceTablesWrite()) return VAZAssertTrue(false, error, 3, "Unable to write held-back audience results");
  return store_->deleteAllRecordsFromTableWithName("event_filters", error);
}

bool VAZDatabase::deleteAllPropertyFilters(Error* error) {
  if (!beforeAudienceTablesWrite()) return VAZAssertTrue(false, error, 3, "Unable to write held-back audience results");
  return store_->deleteAllRecordsFromTableWithName("property_filters", error);
}

// UNION, unlike UNION ALL, removes duplicates: audiences 1, 1, 2 in event_filters and 2, 3 in
// property_filters give 1, 2 and 3 once each. There is no ORDER BY, so callers should not rely on
// the order of the result.
std::optional<std::vector<std::int64_t>> VAZDatabase::allAudienceIDs(Error* error) {
  auto rows = store_->recordsForQuery(
      "SELECT audience_id FROM event_filters UNION SELECT audience_id FROM property_filters", {}, error);
  if (!rows) return std::nullopt;
  std::vector<std::int64_t> out;
  for (const VAZRecord& row : *rows) {
    auto found = row.find("audience_id");
    // One row without a numeric ID fails the whole call. Reading it through intColumn would
    // instead slip an audience 0 into the list.
    if (found == row.end() || !found->second.isNumber()) {
      VAZSetError(error, 1, "Received nil audience ID for querying all audience IDs");
      return std::nullopt;
    }
    out.push_back(found->second.integerValue());
  }
  return out;
}

// Maps each audience to the IDs of its session-scoped filters. Audiences without such a filter
// have no entry. The UNION works on whole pairs, so a pair (1,5) found in both tables yields
// filter 5 once, and the result does not tell which table it came from.
std::optional<std::map<std::int64_t, std::vector<std::int64_t>>> VAZDatabase::allSessionScopedFilters(Error* error) {
  auto rows = store_->recordsForQuery(
      "SELECT audience_id, filter_id FROM event_filters WHERE session_scoped = 1 UNION SELECT audience_id, filter_id "
      "FROM property_filters WHERE session_scoped = 1",
      {}, error);
  if (!rows) return std::nullopt;
  std::map<std::int64_t, std::vector<std::int64_t>> out;
  // Indexing creates the list when an audience is first seen: rows (1,5), (1,7) and (2,5) give {1:
  // [5,7], 2: [5]}.
  for (const VAZRecord& row : *rows) out[intColumn(row, "audience_id")].push_back(intColumn(row, "filter_id"));
  return out;
}

// The database does not own the writer. Whoever registers it must keep the shared pointer alive
// for as long as it should be asked; releasing it is also how a writer is unregistered.
void VAZDatabase::addAudienceResultsWriter(std::weak_ptr<const AudienceResultsWriter> write) {
  audienceResultsWriters_.push_back(std::move(write));
}

// Runs the registered writers in the order they were added. The first one to answer false ends the
// loop, so the writers after it are not asked and the caller has to treat the results as not fully
// written.
bool VAZDatabase::writeHeldBackAudienceResults() {
  // Asked at every commit: no copies. By index, as a writer may add another
  // while it runs.
  std::erase_if(audienceResultsWriters_, [](const auto& writer) { return writer.expired(); });
  // The size is read again on each pass, so a writer added during the loop is asked in the same
  // round.
  for (std::size_t i = 0; i < audienceResultsWriters_.size(); ++i) {
    // Locking holds the writer for the length of its own call, even if its owner releases it or
    // the vector reallocates meanwhile. A writer that has expired by now is skipped and does not
    // count as a failure.
    if (auto writer = audienceResultsWriters_[i].lock(); writer && !(*writer)()) return false;
  }
  return true;
}

// The gate for every change to the two filter tables and to audience_filter_values. Held-back
// results go first, because they are older than the change about to be made and could otherwise
// land on top of it. If they cannot be written, the change must not go ahead.
bool VAZDatabase::beforeAudienceTablesWrite() {
  // A writer's own write comes back here; it answers true at once then.
  if (!writeHeldBackAudienceResults()) return false;
  // Raised before the caller's own write, so it means that the tables may have changed, not that
  // they did. A writer whose own write passes through here raises it as well: one such nested
  // write makes the version go up by two.
  ++audienceTablesVersion_;
  return true;
}

// Only a missing row is an error. Absent current or previous results become empty data, so a
// result can be read that updateFilterResults would refuse to store without current results.
std::optional<VAZFilterResult> VAZFilterResultFromDictionary(const std::optional<VAZRecord>& row, Error* error) {
  if (!row) {
    VAZSetError(error, 3, "Received empty dictionary for getting filter result");
    return std::nullopt;
  }
  const platform::Data* current = dataColumn(*row, "current_results");
  const platform::Data* previous = dataColumn(*row, "previous_results");
  return VAZFilterResult{static_cast<std::int32_t>(intColumn(*row, "audience_id")),
                         current ? *current : platform::Data{}, previous ? *previous : platform::Data{}};
}

// Returns a plain map, so a failed query looks the same as an empty table. A caller that must tell
// them apart has to look at the error.
std::map<std::int32_t, VAZFilterResult> VAZDatabase::allFilterResults(Error* error) {
  std::map<std::int32_t, VAZFilterResult> out;
  auto results = allDataTypesFromTableWithName<VAZFilterResult>(
      "audience_filter_values", -1, error,
      [](const VAZRecord& row, Error* e) { return VAZFilterResultFromDictionary(row, e); });
  if (!results) return out;
  // Should two rows carry the same audience ID, the later one replaces the earlier.
  for (VAZFilterResult& result : *results) out.insert_or_assign(result.audienceID, std::move(result));
  return out;
}

// An empty optional covers both a failed query and an audience without stored results; only the
// error can separate the two.
std::optional<VAZFilterResult> VAZDatabase::filterResultForAudienceID(std::int32_t audienceID, Error* error) {
  auto results = dataTypesFromTableWithName<VAZFilterResult>(
      "audience_filter_values", "audience_id", Value(audienceID), error,
      [](const VAZRecord& row, Error* e) { return VAZFilterResultFromDictionary(row, e); });
  if (!results || results->empty()) return std::nullopt;
  return results->front();
}

// Current results are required and previous ones are optional. As in the filter updates, rows are
// stored one by one, and those before a failing one have already been handed to the store.
bool VAZDatabase::updateFilterResults(const std::vector<VAZFilterResult>& results, Error* error) {
  if (!beforeAudienceTablesWrite()) return VAZAssertTrue(false, error, 3, "Unable to write held-back audience results");
  if (results.empty()) return VAZAssertTrue(false, error, 1, "Received empty filter results to update");
  for (const VAZFilterResult& result : results) {
    if (result.currentResults.empty()) {
      return VAZAssertTrue(false, error, 3,
                           "Received filter result with empty data for getting dictionary representation");
    }
    // Empty previous results are stored as NULL, not as a blob of length zero, which keeps
    // "nothing before" visible in the table.
    VAZRecord row = {{"audience_id", Value(result.audienceID)},
                     {"current_results", Value(result.currentResults)},
                     {"previous_results", result.previousResults.empty() ? Value() : Value(result.previousResults)}};
    if (!store_->upsertRecord(row, "audience_filter_values", error)) return false;
  }
  return true;
}

// Deletes by audience ID alone; the result data in the arguments is not compared with what is
// stored.
bool VAZDatabase::deleteFilterResults(const std::vector<VAZFilterResult>& results, Error* error) {
  if (!beforeAudienceTablesWrite()) return VAZAssertTrue(false, error, 3, "Unable to write held-back audience results");
  if (results.empty()) return VAZAssertTrue(false, error, 1, "Received empty filter results to delete");
  // The set drops repeated IDs and sorts them, so results for audiences 3, 1 and 3 give
  // "audience_id IN (1,3)". The emptiness check above guarantees at least one ID in the list.
  std::set<std::int32_t> ids;
  for (const VAZFilterResult& result : results) ids.insert(result.audienceID);
  std::string list;
  for (std::int32_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  return store_->deleteRecordsFromTableWithName("audience_filter_values", "audience_id IN (" + list + ")", {}, error)
      .has_value();
}

// The event and the number of children still to process belong together, so the pair is returned
// only when both can be read. An event ID without a row gives an empty optional with no error set
// here, while a row with a missing part does set one.
std::optional<std::pair<VAZEvent, std::int64_t>> VAZDatabase::mainEventAndChildCountPairWithEventID(
    std::int64_t eventID, Error* error) {
  auto rows = store_->recordsForQuery("SELECT * FROM main_event_params WHERE event_id=? LIMIT 1",
                                      {Value(static_cast<long long>(eventID))}, error);
  if (!rows || rows->empty()) return std::nullopt;
  const VAZRecord& row = rows->front();
  auto blob = row.find("main_event");
  if (blob == row.end() || blob->second.isNull()) {
    VAZSetError(error, 3, "Main event blob is nil in database");
    return std::nullopt;
  }
  auto event = VAZEventFromNSData(blob->second, error);
  if (!event) return std::nullopt;
  auto count = row.find("children_to_process");
  // No fallback to 0 here: a made-up 0 would look like a complex event with no children left to
  // process.
  if (count == row.end() || !count->second.isNumber()) {
    VAZSetError(error, 3, "Complex event does not have children count in database");
    return std::nullopt;
  }
  return std::make_pair(std::move(*event), count->second.integerValue());
}

// Stores the event as a blob next to the child count, under the event ID that
// mainEventAndChildCountPairWithEventID searches for. Both are written in one upsert, so the count
// cannot be stored without its event. This table does not go through beforeAudienceTablesWrite.
bool VAZDatabase::updateComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID, std::int64_t childEventCount,
                                                                     const std::optional<VAZEvent>& mainEvent,
                                                                     Error* error) {
  if (!mainEvent) return VAZAssertTrue(false, error, 1, "Received nil main event");
  platform::Data blob = VAZNSDataFromEvent(*mainEvent);
  // An empty blob means serialization gave nothing, and storing it would leave a row that has an
  // event column but no usable event.
  if (blob.empty()) return VAZAssertTrue(false, error, 1, "Cannot create the main event blob");
  VAZRecord row = {{"event_id", Value(static_cast<long long>(eventID))},
                   {"children_to_process", Value(static_cast<long long>(childEventCount))},
                   {"main_event", Value(std::move(blob))}};
  return store_->upsertRecord(row, "main_event_params", error);
}

// Removes the event and its child count together, as they share one row. Success means that the
// statement ran; the optional's value is not passed on.
bool VAZDatabase::deleteComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID, Error* error) {
  return store_
      ->deleteRecordsFromTableWithName("main_event_params", "event_id=?", {Value(static_cast<long long>(eventID))},
                                       error)
      .has_value();
}

}  // namespace measurement
