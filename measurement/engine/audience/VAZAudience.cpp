/*
 * Judges events and user properties against stored audience filters and keeps each audience's
 * outcome as bits: a status bit says a filter has been judged, a result bit says it matched.
 * evaluate loads filters and results into Kept, changes the bits in memory and leaves the changed
 * rows to writeHeldBackResults, which runs at once outside a transaction and otherwise when the
 * database calls the registered writer before a commit. Bundling, session clearing and audience
 * updates work on the stored rows, so they write held-back results first. What is kept belongs to
 * one version of the audience tables and is dropped in kept() when that version has moved.
 */
#include "measurement/engine/audience/VAZAudience.h"

#include <algorithm>
#include <functional>
#include <map>

#include "measurement/engine/audience/VAZAudienceFilterEvaluation.h"
#include "measurement/engine/audience/VAZAudienceFilterSupport.h"
#include "measurement/engine/audience/VAZAudienceValidation.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/VAZNameTables.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "measurement/storage/config/VAZRemoteConfig.h"

namespace measurement {
namespace {

using platform::Data;
using platform::Error;

void log(VAZMonitorLevel level, std::int64_t code, std::string_view text, VAZLogContexts contexts = {}) {
  monitor().logWithLevel(level, code, text, contexts);
}

// A missing field and an empty one both come out as an empty list, which KeptResult::of takes as a
// sign of damage.
std::vector<std::uint64_t> words(const VAZPBResultData& data, ResultDataField field) {
  std::vector<std::uint64_t> out;
  for (const NANOElement& element : NANOGetArray(data, field).value_or(NANOArray{})) {
    if (auto* number = std::get_if<NANONumber>(&element)) out.push_back(number->unsignedLongLongValue());
  }
  return out;
}

void setWords(VAZPBResultData& data, ResultDataField field, const std::vector<std::uint64_t>& values) {
  NANOArray elements;
  for (std::uint64_t value : values) elements.emplace_back(NANONumber(static_cast<unsigned long long>(value)));
  NANOSetArray(data, field, elements);
}

// Empty bytes are kept apart from a message without fields, since a protobuf parser accepts an
// empty buffer as a valid message.
std::optional<VAZPBResultData> parse(const Data& bytes) {
  if (bytes.empty()) return std::nullopt;
  return VAZPBResultData::initWithBuffer(bytes);
}

// A message that cannot be encoded becomes empty bytes, which parse and filterMessage read back as
// no data.
Data serialized(const NANOMessageBase& message) { return message.protoBuffer().value_or(Data{}); }

// A filter message from its stored bytes; no bytes count as corrupt.
template <class Message>
std::optional<Message> filterMessage(const Data& bytes) {
  if (bytes.empty()) return std::nullopt;
  return Message::initWithBuffer(bytes);
}

// The internal name of a public one, or the name itself.
std::optional<std::string> internalName(const VAZNameMap& table, const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  auto found = table.find(*name);
  return found == table.end() ? name : std::optional<std::string>(found->second);
}

// Filter ids come from validated definitions (0 up to the per-audience
// limit); a stored row outside this range is damaged, and writing its bit
// would size the word lists from it.
constexpr std::int32_t kLargestFilterID = 64 * 64 - 1;
// The upper limit is 4095, which is bit 63 of word 63, so the word lists never grow past 64 words
// on account of a filter id.
bool isUsableFilterID(std::int32_t filterID) { return filterID >= 0 && filterID <= kLargestFilterID; }

// Sets or clears one filter's status and result bits; both lists keep the
// same length, long enough for the filter's word.
void writeFilterBits(std::vector<std::uint64_t>& status, std::vector<std::uint64_t>& matched, std::int32_t filterID,
                     std::optional<bool> newEvaluationResult) {
  // Three states are written: none clears both bits, false sets status alone, true sets both. For
  // filter 70 the index is 1 and the mask 1 << 6 = 64, so a true result turns two empty lists into
  // {0, 64} each.
  const std::size_t index = VAZIndexFromFilterID(filterID);
  const std::uint64_t mask = VAZBitShiftFromFilterID(filterID);
  const std::size_t length = std::max({status.size(), matched.size(), index + 1});
  status.resize(length, 0);
  matched.resize(length, 0);
  if (newEvaluationResult) {
    status[index] |= mask;
  } else {
    status[index] &= ~mask;
  }
  if (newEvaluationResult.value_or(false)) {
    matched[index] |= mask;
  } else {
    matched[index] &= ~mask;
  }
}

// The stored form of an audience's current results.
Data resultBytes(const std::vector<std::uint64_t>& status, const std::vector<std::uint64_t>& matched,
                 const std::vector<VAZPBDynamicFilterResultTimestamp>& dynamic,
                 const std::optional<std::vector<VAZPBSequenceFilterResultTimestamp>>& sequences) {
  // The message is built from nothing, so a caller has to pass everything that should survive;
  // bits or times left out are gone from the stored result. Missing sequences leave their field
  // unset.
  VAZPBResultData data;
  setWords(data, ResultDataField::kStatus, status);
  setWords(data, ResultDataField::kResults, matched);
  NANOSetArray(data, ResultDataField::kDynamicFilterTimestamps, dynamic);
  if (sequences) NANOSetArray(data, ResultDataField::kSequenceFilterTimestamps, *sequences);
  return serialized(data);
}

}  // namespace

// ---- plain functions

bool VAZIsAudienceEvaluated(const VAZPBResultData& data) {
  // Looks at the status words, not the result words: an audience whose filters were all judged
  // false still counts as evaluated.
  for (std::uint64_t word : words(data, ResultDataField::kStatus)) {
    if (word != 0) return true;
  }
  return false;
}

bool VAZShouldEvaluateFilter(bool wasTrue, bool dynamic, bool sequence, bool sessionScoped) {
  // A plain filter that has matched once is settled and not judged again. The other three kinds
  // can still gain a new match time or lose their match.
  return !wasTrue || dynamic || sequence || sessionScoped;
}

std::optional<bool> VAZGetEventFilterEvaluationResult(std::optional<bool> judgement, bool wasTrue) {
  // An event filter keeps an earlier match when a later event fails it. In evaluate this concerns
  // dynamic, sequence and session-scoped filters, as a plain one that matched is skipped before it
  // is judged.
  if (judgement && !*judgement && wasTrue) return true;
  return judgement;
}

// For a settled plain filter anything but a new match becomes none, which evaluate takes as
// "change nothing". Other judgements, none included, pass through as they are.
std::optional<bool> VAZGetPropertyFilterEvaluationResult(std::optional<bool> judgement, bool wasTrue,
                                                         const VAZPropertyFilter& filter) {
  if (wasTrue && !filter.dynamic && !filter.sequence && judgement != std::optional<bool>(true) &&
      !filter.sessionScoped) {
    return std::nullopt;
  }
  return judgement;
}

// A dynamic filter that is not session-scoped follows the current value: if it matched at 5 and
// the property is now 3, its result bit is cleared. The other kinds keep an earlier match, which
// for session-scoped filters lasts until clearEvaluationResultsForSessionScopedFilters.
bool VAZShouldUpdatePropertyFilterEvaluationResult(bool result, bool wasTrue, const VAZPropertyFilter& filter) {
  if (result) return true;
  if (filter.dynamic && !filter.sessionScoped) return false;
  return wasTrue;
}

// Filter 130 lives in word 2 (130 / 64), at bit 2 (130 % 64). A negative id would turn into a huge
// index here, so callers check isUsableFilterID or the same range first.
std::size_t VAZIndexFromFilterID(std::int32_t filterID) { return static_cast<std::size_t>(filterID) / 64; }

std::uint64_t VAZBitShiftFromFilterID(std::int32_t filterID) {
  // The shifted 1 has to be 64 bits wide; shifting a plain int by 32 or more is undefined.
  return std::uint64_t{1} << (static_cast<std::uint32_t>(filterID) % 64);
}

std::optional<VAZUserAttribute> VAZConvertNanoToUserProperty(const VAZPBUserAttribute& property) {
  const std::string name = NANOGetString(property, UserAttributeField::kName).value_or("");
  std::optional<VAZValue> value;
  // The first field present decides, in the order string, double, integer. A string field that is
  // present but cannot be read gives no value, even if a number is there as well.
  if (NANOHasField(property, UserAttributeField::kStringValue)) {
    if (auto text = NANOGetString(property, UserAttributeField::kStringValue)) value = VAZValue(*text);
  } else if (NANOHasField(property, UserAttributeField::kDoubleValue)) {
    value = VAZValue(NANOGetDouble(property, UserAttributeField::kDoubleValue));
  } else if (NANOHasField(property, UserAttributeField::kIntValue)) {
    value = VAZValue(NANOGetInt64(property, UserAttributeField::kIntValue));
  }
  if (!value) return std::nullopt;
  // The message holds milliseconds and the attribute seconds: 1500 becomes 1.5. The double divisor
  // keeps the fraction.
  return VAZUserAttribute::initWithOrigin("", name, *value,
                                          static_cast<double>(NANOGetInt64(property, UserAttributeField::kSetTimestampMillis)) / 1000.0);
}

// ---- decoded results

namespace {

// The messages of a failed event or user property evaluation.
struct LogMessage {
  std::int64_t code;
  const char* text;
};
// One set for events and one for properties let the shared evaluate template and the later write
// report under the right codes.
struct EvaluationMessages {
  LogMessage filters, result, save, corrupt;
};
constexpr EvaluationMessages kEventMessages{
    {6000, "Unable to query event filters for event. Event will not be evaluated. Event name, error"},
    {6001, "Unable to query filter result for audience. Event will not be evaluated. Event name, error"},
    {6003, "Unable to save updated Audience filter results. Event will not be evaluated. Event name, error"},
    {6035,
     "Event filter contains no data or corrupt data. Event will not be evaluated. Event name, filter ID, audience ID, "
     "dynamic"}};
constexpr EvaluationMessages kPropertyMessages{
    {6004, "Unable to query property filters for property. Property will not be evaluated. Property name, error"},
    {6005, "Unable to query filter result for audience. Property will not be evaluated. Property name, error"},
    {6007,
     "Unable to save updated Audience filter results. User property will not be evaluated. User property name, "
     "error"},
    {6036,
     "User property filter contains no data or corrupt data. User property will not be evaluated. User property "
     "name, filter ID, audience ID, dynamic"}};

// A stored filter with its message decoded once (none: no data or corrupt).
struct KeptResult;
template <class Filter, class Message>
struct KeptFilter {
  Filter filter;
  std::optional<Message> message;
  // Points into Kept::results, a std::map whose entries stay in place when others are added.
  // Clearing that map makes the pointer invalid, so filters and results have to be dropped
  // together.
  KeptResult* result = nullptr;  // the audience's, once looked up
};

// An audience's stored result, decoded. While `changed`, the words and the
// times below are newer than `current`, which is written from them.
struct KeptResult {
  bool stored = false;  // a row exists, or will be written
  Data current;
  Data previous;
  std::vector<std::uint64_t> status;
  std::vector<std::uint64_t> matched;
  // Bytes without status or result words: reading a filter logs 6023 with
  // this (none: not parseable).
  bool damaged = false;
  std::optional<VAZPBResultData> damagedData;
  bool changed = false;
  // evaluate numbers its runs from 1, so the initial 0 matches no run and a fresh result counts as
  // untouched.
  std::uint64_t touchedIn = 0;  // the last evaluation that changed it
  // The pass's times of the audience as of its last change.
  std::map<std::int32_t, double> dynamic;
  std::optional<VAZSequenceTimestampsCache> sequences;

  // Three cases come out of a row: no row leaves `stored` false, a row with empty bytes is a
  // stored result without bits, and bytes that lack either word list are marked damaged.
  static KeptResult of(const std::optional<VAZFilterResult>& row) {
    KeptResult kept;
    if (!row) return kept;
    kept.stored = true;
    kept.current = row->currentResults;
    kept.previous = row->previousResults;
    if (kept.current.empty()) return kept;
    auto data = parse(kept.current);
    if (data) {
      kept.status = words(*data, ResultDataField::kStatus);
      kept.matched = words(*data, ResultDataField::kResults);
    }
    // Results written through writeFilterBits carry both lists with at least one word. Bytes that
    // do not parse leave both lists empty and so land here as well, with no message to log.
    if (kept.status.empty() || kept.matched.empty()) {
      kept.damaged = true;
      kept.damagedData = std::move(data);
    }
    return kept;
  }

  // As isFilterResultTrueForFilterID on the row.
  bool isTrue(std::int32_t audienceID, std::int32_t filterID) const {
    // While `changed` is set the words are ahead of `current`, so empty bytes mean "no result"
    // just for an unchanged entry.
    if (!stored || (!changed && current.empty()) || !isUsableFilterID(filterID)) return false;
    // Answering false makes evaluate judge the filter again, and the first bits it then writes
    // replace the damaged result.
    if (damaged) {
      log(VAZMonitorLevel::ErrorSilent, 6023,
          "Audience filter result is non-nil and is missing status or results array. Audience result will not be "
          "bundled. Audience ID, result data",
          {VAZLogContext(static_cast<long long>(audienceID)),
           damagedData ? VAZAudienceMessageContext(*damagedData) : VAZLogContext()});
      return false;
    }
    const std::size_t index = VAZIndexFromFilterID(filterID);
    const std::uint64_t mask = VAZBitShiftFromFilterID(filterID);
    // A word past the end of the list means the filter was never judged; lists grow when a higher
    // filter id is first written.
    if (index >= status.size() || !(status[index] & mask)) return false;
    return index < matched.size() && (matched[index] & mask);
  }

  Data bytes() const {
    // Unchanged results must go out as the bytes that were read: `dynamic` and `sequences` are
    // filled just while a change is pending, so encoding from them here would lose the stored
    // times.
    if (!changed) return current;
    return resultBytes(status, matched, VAZAudienceTimestampsCache::dynamicTimestamps(dynamic),
                       sequences ? std::optional(sequences->sequenceFilterResultTimestamps()) : std::nullopt);
  }

  std::optional<VAZFilterResult> row(std::int32_t audienceID) const {
    if (!stored) return std::nullopt;
    return VAZFilterResult{audienceID, bytes(), previous};
  }
};

}  // namespace

// ---- filter bits

bool VAZAudience::isFilterResultTrueForFilterID(const std::optional<VAZFilterResult>& result, std::int32_t filterID) {
  // Goes through KeptResult so that a bare row and a kept result are read by the same rules,
  // damage included.
  return result && KeptResult::of(result).isTrue(result->audienceID, filterID);
}

// Works on the given row alone and touches neither the database nor what is kept. The times come
// from the cache, so the audience's stored times have to be in it already or they are missing from
// the new bytes.
VAZFilterResult VAZAudience::updatedFilterResult(std::int32_t filterID, std::int32_t audienceID,
                                                 const std::optional<VAZFilterResult>& current,
                                                 std::optional<bool> newEvaluationResult,
                                                 const VAZAudienceTimestampsCache& cache) {
  // An id out of range changes nothing: the row comes back as it was, or blank for the audience if
  // there was none.
  if (!isUsableFilterID(filterID)) {
    return current ? *current : VAZFilterResult{audienceID, {}, {}};
  }
  std::vector<std::uint64_t> status;
  std::vector<std::uint64_t> matched;
  if (current) {
    if (auto data = parse(current->currentResults)) {
      status = words(*data, ResultDataField::kStatus);
      matched = words(*data, ResultDataField::kResults);
    }
  }
  writeFilterBits(status, matched, filterID, newEvaluationResult);
  VAZFilterResult result;
  result.audienceID = audienceID;
  result.currentResults = resultBytes(status, matched, cache.dynamicTimestampsForAudienceID(audienceID),
                                      cache.sequenceTimestampsForAudienceID(audienceID));
  // Carried over untouched, because resultsForBundling compares the current bytes with it to see
  // what has changed.
  if (current) result.previousResults = current->previousResults;
  return result;
}

// ---- definitions

std::unique_ptr<VAZAudience> VAZAudience::initWithDatabase(VAZDatabase* database) {
  // The object holds a reference, so the database has to outlive the use of its methods.
  if (!database) return nullptr;
  return std::make_unique<VAZAudience>(*database);
}

// ---- what is kept between evaluations

struct VAZAudience::Kept {
  // The version of the audience tables that the maps below were read at; kept() compares it on
  // each use.
  std::uint64_t version = 0;
  std::map<std::string, std::vector<KeptFilter<VAZEventFilter, VAZPBEventFilter>>, std::less<>> eventFilters;
  std::map<std::string, std::vector<KeptFilter<VAZPropertyFilter, VAZPBPropertyFilter>>, std::less<>> propertyFilters;
  std::map<std::int32_t, KeptResult> results;
  // The last evaluation that changed a result, for the log of a failed write.
  VAZLogContext changedBy;
  // Chooses between the save messages 6003 for events and 6007 for properties when the held-back
  // write fails.
  bool changedByEvent = true;
  // Set during the database write, which may ask the registered writer again before it commits.
  bool writing = false;
  bool anyChanged = false;  // a result is held back
  std::uint64_t evaluations = 0;

  template <class Filter, class Message>
  auto& filters();
  // Filters go together with results because they point into them. Changes not yet written are
  // lost, which is right after a rollback. The run counter goes on, so old run numbers cannot come
  // up again.
  void forget(std::uint64_t newVersion) {
    version = newVersion;
    eventFilters.clear();
    propertyFilters.clear();
    results.clear();
    anyChanged = false;
  }
};

// The return type is deduced, so both specialisations have to be defined before evaluate uses
// them.
template <>
auto& VAZAudience::Kept::filters<VAZEventFilter, VAZPBEventFilter>() {
  return eventFilters;
}
template <>
auto& VAZAudience::Kept::filters<VAZPropertyFilter, VAZPBPropertyFilter>() {
  return propertyFilters;
}

VAZAudience::VAZAudience(VAZDatabase& database)
    : database_(database),
      kept_(std::make_unique<Kept>()),
      writer_(std::make_shared<const VAZDatabase::AudienceResultsWriter>([this] { return writeHeldBackResults(); })) {
  kept_->version = database_.audienceTablesVersion();
  // With the writer registered, evaluate may leave its results in memory during a transaction: the
  // database asks for them before it commits. The lambda captures `this`, so the writer must not
  // be called once this object is gone.
  database_.addAudienceResultsWriter(writer_);
}

// The database may be gone already: it drops the writer by itself.
VAZAudience::~VAZAudience() = default;

// The way in for code that uses kept state. Pointers and references into the maps hold until a
// version change is noticed here or forget is called, so they must not be carried over from one
// evaluation to the next.
VAZAudience::Kept& VAZAudience::kept() {
  // Written by someone else, reset or rolled back: what was read or held
  // back may be gone.
  if (kept_->version != database_.audienceTablesVersion()) kept_->forget(database_.audienceTablesVersion());
  return *kept_;
}

bool VAZAudience::writeHeldBackResults() {
  // Has to come before kept(): during the write the table version may already have moved, and
  // kept() would then drop the very results being written.
  if (kept_->writing) return true;  // the write below, coming back
  Kept& kept = this->kept();
  // Asked before every commit of the database: nothing to do is the rule.
  if (!kept.anyChanged) return true;
  std::vector<VAZFilterResult> rows;
  for (const auto& [audienceID, result] : kept.results) {
    // A changed result has `stored` set as well, as evaluate sets the two together, so row() has a
    // value to dereference.
    if (result.changed) rows.push_back(*result.row(audienceID));
  }
  Error error;
  kept.writing = true;
  const bool written = database_.updateFilterResults(rows, &error);
  // Reset before the outcome is looked at; left set after a failure, it would make later writes
  // report success without writing.
  kept.writing = false;
  if (!written) {
    // The rows may come from several evaluations, but one message is logged for the batch, with
    // the name and kind of the latest one that changed something.
    const LogMessage& save = (kept.changedByEvent ? kEventMessages : kPropertyMessages).save;
    log(VAZMonitorLevel::ErrorMonitored, save.code, save.text, {kept.changedBy, VAZLogContext(error)});
    // Memory is ahead of the database at this point. Dropping it makes the next evaluation start
    // from what is really stored.
    kept.forget(database_.audienceTablesVersion());
    return false;
  }
  for (VAZFilterResult& row : rows) {
    KeptResult& result = kept.results[row.audienceID];
    // The written bytes become the new `current`, and the pending times are cleared because those
    // bytes now hold them. The bit words stay, so the next evaluation need not decode the row
    // again.
    result.current = std::move(row.currentResults);
    result.changed = false;
    result.dynamic.clear();
    result.sequences.reset();
  }
  kept.anyChanged = false;
  // Takes over the version after its own write; otherwise the next kept() would take this write
  // for someone else's and reload everything.
  kept.version = database_.audienceTablesVersion();
  return true;
}

bool VAZAudience::updateAudiences(const std::vector<VAZPBAudience>& audiences) {
  return updateAudiences(audiences, VAZAudienceLimits::current());
}

bool VAZAudience::updateAudiences(const std::vector<VAZPBAudience>& audiences, const VAZAudienceLimits& limits) {
  // The limit is raised to 0 before the conversion, since a negative one would become a huge
  // unsigned number and let any count through.
  if (audiences.size() > static_cast<std::size_t>(std::max(limits.maxAudienceCount, 0))) {
    log(VAZMonitorLevel::ErrorSilent, 6008,
        "Configuration contains too many audiences. Audiences will not be saved. Audience count",
        {VAZLogContext(static_cast<long long>(audiences.size()))});
    // Too many audiences is not reported as a failure: the stored definitions stay as they are. An
    // empty list is different, as it passes the check and removes the stored filters.
    return true;
  }

  std::set<std::int32_t> accepted;
  std::vector<VAZEventFilter> eventFilters;
  std::vector<VAZPropertyFilter> propertyFilters;
  for (const VAZPBAudience& audience : audiences) {
    Error error;
    // The validator also gets the ids accepted so far, so an audience can be judged against those
    // before it in the list.
    if (!VAZIsValidAudienceProto(audience, accepted, limits, &error)) {
      log(VAZMonitorLevel::ErrorSilent, 6009, "Audience definition is invalid. Audience will not be saved. Audience, error",
          {VAZAudienceMessageContext(audience), VAZLogContext(error)});
      // The other audiences are still saved. The skipped one ends up without filters, because the
      // old ones are deleted below.
      continue;
    }
    const std::int32_t audienceID = NANOGetInt32(audience, AudienceField::kAudienceId);
    accepted.insert(audienceID);
    // The filter is taken by value because its names are rewritten before it is encoded.
    for (VAZPBEventFilter filter :
         NANOGetArray<VAZPBEventFilter>(audience, AudienceField::kEventFilters).value_or(std::vector<VAZPBEventFilter>{})) {
      // evaluate finds filters by the exact name of the event, so a public name has to be turned
      // into the internal one before it is stored. The row and the encoded message get the same
      // name.
      auto name = internalName(VAZInternalEventNames(), NANOGetString(filter, EventFilterField::kEventName));
      if (name) NANOSetString(filter, EventFilterField::kEventName, std::string_view(*name));
      auto parameters =
          NANOGetArray<VAZPBFilter>(filter, EventFilterField::kFilters).value_or(std::vector<VAZPBFilter>{});
      if (!parameters.empty()) {
        for (VAZPBFilter& parameter : parameters) {
          auto parameterName = internalName(VAZInternalParameterNames(), NANOGetString(parameter, FilterField::kParamName));
          if (parameterName) NANOSetString(parameter, FilterField::kParamName, std::string_view(*parameterName));
        }
        // `parameters` is a copy, so the renamed entries have to be put back before the filter is
        // serialized below.
        NANOSetArray(filter, EventFilterField::kFilters, parameters);
      }
      eventFilters.push_back(VAZEventFilter{audienceID, NANOGetInt32(filter, EventFilterField::kFilterId), name.value_or(""),
                                            serialized(filter), NANOGetBool(filter, EventFilterField::kSessionScoped),
                                            NANOGetBool(filter, EventFilterField::kDynamic),
                                            NANOGetBool(filter, EventFilterField::kSequence)});
    }
    // Property filters take the same path with their own name table, but have no nested parameter
    // names to rewrite.
    for (VAZPBPropertyFilter filter : NANOGetArray<VAZPBPropertyFilter>(audience, AudienceField::kPropertyFilters)
                                          .value_or(std::vector<VAZPBPropertyFilter>{})) {
      auto name = internalName(VAZInternalUserPropertyNames(), NANOGetString(filter, PropertyFilterField::kPropertyName));
      if (name) NANOSetString(filter, PropertyFilterField::kPropertyName, std::string_view(*name));
      propertyFilters.push_back(VAZPropertyFilter{audienceID, NANOGetInt32(filter, PropertyFilterField::kFilterId),
                                                  name.value_or(""), serialized(filter),
                                                  NANOGetBool(filter, PropertyFilterField::kSessionScoped),
                                                  NANOGetBool(filter, PropertyFilterField::kDynamic),
                                                  NANOGetBool(filter, PropertyFilterField::kSequence)});
    }
  }

  // Comes before the deletes, so the audience ids it reads are those stored before this update.
  // From here on the steps change the database one after another and no transaction is opened
  // here; a caller that needs all or nothing has to provide one.
  if (!maybeDeleteStaleFilterResults(accepted)) return false;
  Error error;
  if (!database_.deleteAllEventFilters(&error)) {
    log(VAZMonitorLevel::ErrorMonitored, 6010,
        "Unable to delete existing Audience event filters. Audiences will not be saved. Error", {VAZLogContext(error)});
    return false;
  }
  if (!database_.deleteAllPropertyFilters(&error)) {
    log(VAZMonitorLevel::ErrorMonitored, 6011,
        "Unable to delete existing Audience user property filters. Audiences will not be saved. Error",
        {VAZLogContext(error)});
    return false;
  }
  if (!eventFilters.empty() && !database_.updateEventFilters(eventFilters, &error)) {
    log(VAZMonitorLevel::ErrorMonitored, 6012, "Unable to save Audience event filters. Audiences will not be saved. Error",
        {VAZLogContext(error)});
    return false;
  }
  if (!propertyFilters.empty() && !database_.updatePropertyFilters(propertyFilters, &error)) {
    log(VAZMonitorLevel::ErrorMonitored, 6013,
        "Unable to save Audience user property filters. Audiences will not be saved. Error", {VAZLogContext(error)});
    return false;
  }
  return true;
}

bool VAZAudience::maybeDeleteStaleFilterResults(const std::set<std::int32_t>& audienceIDs) {
  // Results still in memory have to be in the table to be counted and, if stale, deleted.
  if (!writeHeldBackResults()) return false;
  Error error;
  std::map<std::int32_t, VAZFilterResult> results = database_.allFilterResults(&error);
  // An empty map is a valid answer, so failure is read from the error and not from the map.
  if (VAZFailed(error)) {
    log(VAZMonitorLevel::ErrorMonitored, 6015, "Unable to query Audience filter results. Audiences will not be saved. Error",
        {VAZLogContext(error)});
    return false;
  }
  std::shared_ptr<const VAZRemoteConfig> settings = VAZMeasurementLocator::remoteConfig();
  const std::int32_t limit = settings ? settings->maxFilterResultCount() : 200;
  // With a limit of 200, 200 rows are left alone and 201 start the clean-up, which then removes
  // all stale rows and not just the surplus.
  if (results.size() <= static_cast<std::size_t>(std::max(limit, 0))) return true;
  log(VAZMonitorLevel::Warning, 6016,
      "Too many Audience filter results. Deleting filter results for deleted Audiences. Filter result count, max "
      "filter result count",
      {VAZLogContext(static_cast<long long>(results.size())), VAZLogContext(static_cast<long long>(limit))});
  auto stored = database_.allAudienceIDs(&error);
  if (!stored) {
    log(VAZMonitorLevel::ErrorMonitored, 6017, "Unable to query current Audience IDs. Audiences will not be saved. Error",
        {VAZLogContext(error)});
    return false;
  }
  // A result survives if its audience is in the stored set or in the new one. The set is 64-bit
  // like the stored ids, and the 32-bit ids widen into it.
  std::set<std::int64_t> kept(stored->begin(), stored->end());
  kept.insert(audienceIDs.begin(), audienceIDs.end());
  std::vector<VAZFilterResult> stale;
  for (const auto& [audienceID, result] : results) {
    if (!kept.count(audienceID)) stale.push_back(result);
  }
  if (!stale.empty() && !database_.deleteFilterResults(stale, &error)) {
    log(VAZMonitorLevel::ErrorMonitored, 6018,
        "Unable to delete stale Audience filter results. Audiences will not be saved. Error", {VAZLogContext(error)});
    return false;
  }
  return true;
}

// ---- evaluation

bool VAZAudience::evaluateFiltersForEvent(const VAZEvent& event, const VAZEventAggregates* aggregates,
                                          VAZAudienceTimestampsCache* cache) {
  return evaluateFiltersForEventName(event.name(), event.parameters(), aggregates, event.timestamp(), cache);
}

namespace {

// The unnamed pointer carries no data; its type picks the overload, so evaluate can stay one
// template for both kinds of filter.
std::optional<std::vector<VAZEventFilter>> storedFilters(VAZDatabase& database, const std::string& name,
                                                         const VAZEventFilter*, Error* error) {
  return database.eventFiltersForEventName(name, error);
}
std::optional<std::vector<VAZPropertyFilter>> storedFilters(VAZDatabase& database, const std::string& name,
                                                            const VAZPropertyFilter*, Error* error) {
  return database.propertyFiltersForPropertyName(name, error);
}

}  // namespace

// One evaluation over the filters of a name: each filter that is due is
// judged, its timestamp cached on a match, and its bits written into the
// audience's kept result; the changed results are written at the end, or
// with the transaction. `judge` answers the value to write (none: nothing
// changes).
template <class Filter, class Message>
bool VAZAudience::evaluate(const std::string& name, bool isEvent, double timestamp, VAZAudienceTimestampsCache* cache,
                           const std::function<std::optional<bool>(const Filter&, const Message&, bool)>& judge,
                           const std::function<std::optional<bool>(bool, bool, const Filter&)>& result) {
  const VAZLogContext logName(isEvent ? VAZFormattedEventName(name) : VAZFormattedUserPropertyName(name));
  const EvaluationMessages& messages = isEvent ? kEventMessages : kPropertyMessages;
  Kept& kept = this->kept();
  auto& byName = kept.template filters<Filter, Message>();
  auto found = byName.find(name);
  if (found == byName.end()) {
    Error error;
    auto filters = storedFilters(database_, name, static_cast<const Filter*>(nullptr), &error);
    // None without an error means there are no filters for this name. An empty list is then kept,
    // so that later evaluations of the name skip the query.
    if (!filters && VAZFailed(error)) {
      log(VAZMonitorLevel::ErrorMonitored, messages.filters.code, messages.filters.text, {logName, VAZLogContext(error)});
      return false;
    }
    std::vector<KeptFilter<Filter, Message>> decoded;
    for (Filter& filter : filters.value_or(std::vector<Filter>{})) {
      // Decoded first, because the move on the next line takes filter.data away.
      std::optional<Message> message = filterMessage<Message>(filter.data);
      decoded.push_back({std::move(filter), std::move(message)});
    }
    found = byName.emplace(name, std::move(decoded)).first;
  }
  std::vector<KeptFilter<Filter, Message>>& filters = found->second;
  if (filters.empty()) return true;

  // Every audience's result is at hand before anything changes, so that a
  // failed read leaves nothing of this evaluation behind.
  for (auto& entry : filters) {
    // Set by an earlier evaluation of this name and valid until the kept state is dropped.
    if (entry.result) continue;
    const std::int32_t audienceID = entry.filter.audienceID;
    auto known = kept.results.find(audienceID);
    if (known == kept.results.end()) {
      Error error;
      auto stored = database_.filterResultForAudienceID(audienceID, &error);
      if (!stored && VAZFailed(error)) {
        log(VAZMonitorLevel::ErrorMonitored, messages.result.code, messages.result.text, {logName, VAZLogContext(error)});
        return false;
      }
      // An audience without a row is kept as an empty result, so it is not queried again. Filters
      // of other names that belong to the same audience share this entry.
      known = kept.results.emplace(audienceID, KeptResult::of(stored)).first;
    }
    entry.result = &known->second;
  }

  // A caller's cache lets times build up over several evaluations. Without one, the times start
  // from the audience's result as it stands now.
  VAZAudienceTimestampsCache ownCache;
  VAZAudienceTimestampsCache& times = cache ? *cache : ownCache;
  const std::uint64_t evaluation = ++kept.evaluations;
  std::vector<std::pair<std::int32_t, KeptResult*>> touched;
  for (const auto& entry : filters) {
    const Filter& filter = entry.filter;
    KeptResult& keptResult = *entry.result;
    // Read before this filter's bits are written, as the rules for keeping an earlier match depend
    // on the old state.
    const bool wasTrue = keptResult.isTrue(filter.audienceID, filter.filterID);
    if (!VAZShouldEvaluateFilter(wasTrue, filter.dynamic, filter.sequence, filter.sessionScoped)) continue;
    // A filter that cannot be decoded or has an id out of range is logged and passed over; the
    // remaining filters are still judged.
    if (!entry.message || !isUsableFilterID(filter.filterID)) {
      log(VAZMonitorLevel::ErrorMonitored, messages.corrupt.code, messages.corrupt.text,
          {logName, VAZLogContext(static_cast<long long>(filter.filterID)),
           VAZLogContext(static_cast<long long>(filter.audienceID)), VAZLogContext(filter.dynamic ? 1 : 0)});
      continue;
    }
    const std::optional<bool> judgement = judge(filter, *entry.message, wasTrue);
    if (!judgement) continue;
    // The earlier times have to be loaded before a new one is added, because the cached times
    // replace the audience's whole list below. row() includes changes not yet written, so matches
    // from earlier in the same transaction are not lost.
    if (!times.cachedDynamicFilterEvaluationTimestamps.count(filter.audienceID)) {
      times.populateCachedTimestamps(keptResult.row(filter.audienceID), filter.audienceID);
    }
    if (*judgement) times.addEvaluationTimestamp(timestamp, filter);
    // The bits follow the combined result, but the time above follows the judgement alone: a
    // sequence filter that matched before and fails now keeps its result bit and gains no new
    // time.
    writeFilterBits(keptResult.status, keptResult.matched, filter.filterID, result(*judgement, wasTrue, filter));
    // Lets row() return a value for an audience that had no row, so its first result gets written.
    keptResult.stored = true;
    keptResult.changed = true;
    // The words have just been written in full, so the entry is readable again and no longer logs
    // 6023.
    keptResult.damaged = false;
    keptResult.damagedData.reset();
    // Lists an audience once per run: two filters of audience 7 give one entry.
    if (keptResult.touchedIn != evaluation) touched.emplace_back(filter.audienceID, &keptResult);
    keptResult.touchedIn = evaluation;
  }
  if (touched.empty()) return true;
  // Done after the loop, since a later filter of the same audience may still add a time. Audiences
  // without a changed filter are not in the list and keep their bytes.
  for (auto& [audienceID, touchedResult] : touched) {
    KeptResult& result = *touchedResult;
    auto dynamic = times.cachedDynamicFilterEvaluationTimestamps.find(audienceID);
    result.dynamic = dynamic == times.cachedDynamicFilterEvaluationTimestamps.end() ? std::map<std::int32_t, double>{}
                                                                                   : dynamic->second;
    auto sequences = times.cachedSequenceEvaluationTimestamps.find(audienceID);
    if (sequences == times.cachedSequenceEvaluationTimestamps.end()) {
      // Left unset and not empty, so that the sequence field is not written at all.
      result.sequences.reset();
    } else {
      result.sequences = sequences->second;
    }
  }
  kept.anyChanged = true;
  kept.changedBy = logName;
  kept.changedByEvent = isEvent;
  // Inside a transaction true means "judged and held back": the write follows before the commit
  // and can still fail then. Outside one, the result of the write is returned.
  return database_.isInTransaction() || writeHeldBackResults();
}

bool VAZAudience::evaluateFiltersForEventName(const std::string& eventName, const VAZParameters& parameters,
                                              const VAZEventAggregates* aggregates, double eventTimestamp,
                                              VAZAudienceTimestampsCache* cache) {
  // The event judge ignores the earlier match; it comes in just when the bits are chosen, through
  // VAZGetEventFilterEvaluationResult.
  return evaluate<VAZEventFilter, VAZPBEventFilter>(
      eventName, true, eventTimestamp, cache,
      [&](const VAZEventFilter& filter, const VAZPBEventFilter& message, bool) {
        return VAZAudienceEvaluateEventFilter(&message, filter.eventName, parameters, aggregates);
      },
      [](bool judgement, bool wasTrue, const VAZEventFilter&) {
        return VAZGetEventFilterEvaluationResult(judgement, wasTrue);
      });
}

bool VAZAudience::evaluateFiltersForUserProperty(const VAZUserAttribute& property, VAZAudienceTimestampsCache* cache,
                                                 double evaluationTimestamp) {
  // For properties the earlier match counts twice: the judge may answer none and stop the update,
  // and the second function then picks the bit for a judgement of true or false.
  return evaluate<VAZPropertyFilter, VAZPBPropertyFilter>(
      property.name(), false, evaluationTimestamp, cache,
      [&](const VAZPropertyFilter& filter, const VAZPBPropertyFilter& message, bool wasTrue) {
        return VAZGetPropertyFilterEvaluationResult(VAZAudienceEvaluatePropertyFilter(&message, &property), wasTrue,
                                                    filter);
      },
      [](bool judgement, bool wasTrue, const VAZPropertyFilter& filter) -> std::optional<bool> {
        return VAZShouldUpdatePropertyFilterEvaluationResult(judgement, wasTrue, filter);
      });
}

bool VAZAudience::evaluateFiltersForNanoUserProperty(const VAZPBUserAttribute& property,
                                                     VAZAudienceTimestampsCache* cache,
                                                     std::optional<double> evaluationTime) {
  auto converted = VAZConvertNanoToUserProperty(property);
  if (!converted) {
    log(VAZMonitorLevel::ErrorSilent, 6039, "Could not convert user property from nano format.");
    return false;
  }
  // Without a given time, the moment the property was set, in seconds, is used as the match time.
  return evaluateFiltersForUserProperty(*converted, cache, evaluationTime.value_or(converted->lastSetTimestamp()));
}

// ---- bundling and sessions

bool VAZAudience::resultsForBundling(std::vector<VAZPBAudienceLeafFilterResult>* out) {
  // Cleared first and filled at the very end, so that a failure leaves the caller with an empty
  // list and never a partial one.
  if (out) out->clear();
  if (!writeHeldBackResults()) return false;
  Error error;
  std::map<std::int32_t, VAZFilterResult> results = database_.allFilterResults(&error);
  if (VAZFailed(error)) {
    log(VAZMonitorLevel::ErrorMonitored, 6019,
        "Unable to query Audience filter results. Audience results will not be bundled. Error", {VAZLogContext(error)});
    return false;
  }
  std::vector<VAZPBAudienceLeafFilterResult> leaves;
  std::vector<VAZFilterResult> toStore;
  for (const auto& [audienceID, result] : results) {
    auto current = parse(result.currentResults);
    // Audiences skipped here or by the next check are not in `toStore`, so their rows stay as they
    // are.
    if (!current) {
      log(VAZMonitorLevel::ErrorSilent, 6020, "Current result data is nil. Audience result will not be bundled. Audience ID",
          {VAZLogContext(static_cast<long long>(audienceID))});
      continue;
    }
    if (!VAZIsAudienceEvaluated(*current)) {
      log(VAZMonitorLevel::ErrorSilent, 6021, "Current result status is 0. Audience result will not be bundled. Audience ID",
          {VAZLogContext(static_cast<long long>(audienceID))});
      continue;
    }
    VAZPBAudienceLeafFilterResult leaf;
    NANOSetInt32(leaf, AudienceLeafFilterResultField::kAudienceId, audienceID);
    // Take a row with current A and no previous: it goes out as new and is stored with previous A.
    // If nothing changes and A encodes to the same bytes, the next leaf carries no previous
    // results. After a change to B, the leaf carries B with A as the previous results.
    if (!result.previousResults.empty()) {
      NANOSetBool(leaf, AudienceLeafFilterResultField::kNewAudience, false);
      if (result.previousResults == result.currentResults) {
        // Unchanged since the last bundle: a sequence's older matches were
        // reported already, only its latest one is kept.
        auto sequences = NANOGetArray<VAZPBSequenceFilterResultTimestamp>(*current, ResultDataField::kSequenceFilterTimestamps)
                             .value_or(std::vector<VAZPBSequenceFilterResultTimestamp>{});
        if (!sequences.empty()) {
          NANOArray times = NANOGetArray(sequences.front(), SequenceFilterResultTimestampField::kEvalTimestamps).value_or(NANOArray{});
          // In the first sequence entry, times {10, 20, 30} become {30}. With one time or none
          // there is nothing to shorten.
          if (times.size() >= 2) {
            NANOSetArray(sequences.front(), SequenceFilterResultTimestampField::kEvalTimestamps, NANOArray{times.back()});
            NANOSetArray(*current, ResultDataField::kSequenceFilterTimestamps, sequences);
          }
        }
      } else if (auto previous = parse(result.previousResults)) {
        NANOSetMessage(leaf, AudienceLeafFilterResultField::kPreviousResults, *previous);
      }
    } else {
      NANOSetBool(leaf, AudienceLeafFilterResultField::kNewAudience, true);
    }
    NANOSetMessage(leaf, AudienceLeafFilterResultField::kCurrentResults, *current);
    leaves.push_back(std::move(leaf));
    VAZFilterResult stored;
    stored.audienceID = audienceID;
    stored.currentResults = serialized(*current);
    // Takes the bytes as they were read, before any shortening above; the next bundling compares
    // against them.
    stored.previousResults = result.currentResults;
    toStore.push_back(std::move(stored));
  }
  // Saved before the leaves are handed out: if the save fails, nothing is delivered and the stored
  // rows can be bundled another time.
  if (!toStore.empty() && !database_.updateFilterResults(toStore, &error)) {
    log(VAZMonitorLevel::ErrorMonitored, 6022,
        "Unable to save updated Audience filter results. Audience results will not be bundled. Error",
        {VAZLogContext(error)});
    return false;
  }
  if (out) *out = std::move(leaves);
  return true;
}

bool VAZAudience::clearEvaluationResultsForSessionScopedFilters() {
  // The rows are read and rewritten straight in the database below, so results held in memory have
  // to be there first.
  if (!writeHeldBackResults()) return false;
  Error error;
  auto sessionScoped = database_.allSessionScopedFilters(&error);
  if (!sessionScoped) {
    log(VAZMonitorLevel::ErrorMonitored, 6040,
        "Unable to query all session scoped filters. Session scoped results will not be cleared. Error",
        {VAZLogContext(error)});
    return false;
  }
  std::map<std::int32_t, VAZFilterResult> results = database_.allFilterResults(&error);
  if (VAZFailed(error)) {
    log(VAZMonitorLevel::ErrorMonitored, 6041,
        "Unable to query all filter results. Session scoped results will not be cleared. Error", {VAZLogContext(error)});
    return false;
  }
  for (const auto& [audienceID, filterIDs] : *sessionScoped) {
    auto found = results.find(static_cast<std::int32_t>(audienceID));
    // An audience that has no stored result has nothing to clear.
    if (found == results.end()) continue;
    const VAZFilterResult& result = found->second;
    auto data = parse(result.currentResults);
    if (!data) continue;
    std::vector<std::uint64_t> status = words(*data, ResultDataField::kStatus);
    std::vector<std::uint64_t> matched = words(*data, ResultDataField::kResults);
    std::set<std::int32_t> cleared;
    for (std::int64_t filterID : filterIDs) {
      // The 64-bit id is checked before it is narrowed, so a large value cannot wrap round to
      // another filter's bit.
      if (filterID < 0 || filterID > kLargestFilterID) continue;
      const auto id = static_cast<std::int32_t>(filterID);
      cleared.insert(id);
      const std::size_t index = VAZIndexFromFilterID(id);
      const std::uint64_t mask = VAZBitShiftFromFilterID(id);
      // The two lists are checked apart, as a stored row may hold them at different lengths. A
      // missing word already means "not judged", so nothing is added.
      if (index < status.size()) status[index] &= ~mask;
      if (index < matched.size()) matched[index] &= ~mask;
    }
    setWords(*data, ResultDataField::kStatus, status);
    setWords(*data, ResultDataField::kResults, matched);
    // Status {5} stands for filters 0 and 2. Clearing filter 0 leaves {4} and the row is updated;
    // clearing both leaves {0} and the row is deleted.
    if (VAZIsAudienceEvaluated(*data)) {
      auto dynamic = NANOGetArray<VAZPBDynamicFilterResultTimestamp>(*data, ResultDataField::kDynamicFilterTimestamps)
                         .value_or(std::vector<VAZPBDynamicFilterResultTimestamp>{});
      // Times have to go with the bits, or a cleared filter would still show matches from the
      // ended session. Filters that are not session-scoped keep theirs.
      std::erase_if(dynamic, [&](const auto& entry) { return cleared.count(NANOGetInt32(entry, DynamicFilterResultTimestampField::kFilterId)); });
      NANOSetArray(*data, ResultDataField::kDynamicFilterTimestamps, dynamic);
      auto sequences = NANOGetArray<VAZPBSequenceFilterResultTimestamp>(*data, ResultDataField::kSequenceFilterTimestamps)
                           .value_or(std::vector<VAZPBSequenceFilterResultTimestamp>{});
      std::erase_if(sequences, [&](const auto& entry) { return cleared.count(NANOGetInt32(entry, SequenceFilterResultTimestampField::kFilterId)); });
      NANOSetArray(*data, ResultDataField::kSequenceFilterTimestamps, sequences);
      VAZFilterResult stored;
      stored.audienceID = result.audienceID;
      stored.currentResults = serialized(*data);
      // The state before clearing becomes the previous one, so the next bundle can report the
      // cleared filters as a change.
      stored.previousResults = result.currentResults;
      // Each audience is written on its own. A failure stops the loop, and without a surrounding
      // transaction the audiences before it stay cleared.
      if (!database_.updateFilterResults({stored}, &error)) {
        log(VAZMonitorLevel::ErrorSilent, 6043,
            "Unable to update filter results. Session scoped results will not be cleared. Error",
            {VAZLogContext(error)});
        return false;
      }
    } else if (!database_.deleteFilterResults({result}, &error)) {
      log(VAZMonitorLevel::ErrorMonitored, 6042,
          "Unable to delete filter results. Session scoped results will not be cleared. Error", {VAZLogContext(error)});
      return false;
    }
  }
  return true;
}

}  // namespace measurement
