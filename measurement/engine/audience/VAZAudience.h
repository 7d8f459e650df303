#pragma once
// Audience evaluation: keeps, per audience, which of its filters have been
// evaluated and which matched, re-evaluates the filters of each bundled
// event and user property, and hands the per-audience results to every
// upload bundle. The audience definitions come from the server config.
//
// Results are stored per audience as result-data messages: status words (bit
// set = filter evaluated) and result words (bit set = filter matched), filter
// id f at word f / 64, bit f % 64, plus the dynamic filters' latest match
// times and the sequence filters' match times.
//
// Worker queue only; nothing here locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "measurement/engine/audience/VAZAudienceTimestampsCache.h"
#include "measurement/engine/audience/VAZAudienceValidation.h"
#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/database/VAZDatabase.h"

namespace measurement {

class VAZAudience {
 public:
  // nullptr without a database.
  static std::unique_ptr<VAZAudience> initWithDatabase(VAZDatabase* database);
  explicit VAZAudience(VAZDatabase& database);
  ~VAZAudience();
  VAZAudience(const VAZAudience&) = delete;
  VAZAudience& operator=(const VAZAudience&) = delete;

  // Replaces the stored filter definitions by the valid audiences of a new
  // server config. Too many audiences change nothing (and answer true).
  // Checked against the limits of the settings in force, or against the
  // limits given (those of the config that brings the audiences).
  bool updateAudiences(const std::vector<VAZPBAudience>& audiences);
  bool updateAudiences(const std::vector<VAZPBAudience>& audiences, const VAZAudienceLimits& limits);
  // Over the stored-result limit, drops the results of audiences that are
  // neither stored nor among `audienceIDs`.
  bool maybeDeleteStaleFilterResults(const std::set<std::int32_t>& audienceIDs);

  // A null cache makes the evaluation use one of its own. False: logged, and
  // nothing of this evaluation was stored.
  //
  // Inside a transaction of the database (a bundling pass) the filters read
  // and the results decoded stay in memory for the following evaluations,
  // and the changed results are written once, before the transaction
  // commits or anything else reads or writes them through this object.
  // Outside one, every evaluation writes its results before it returns. What
  // is kept is forgotten whenever the audience tables change otherwise (new
  // definitions, a reset, a rolled-back transaction).
  bool evaluateFiltersForEvent(const VAZEvent& event, const VAZEventAggregates* aggregates,
                               VAZAudienceTimestampsCache* cache);
  bool evaluateFiltersForEventName(const std::string& eventName, const VAZParameters& parameters,
                                   const VAZEventAggregates* aggregates, double eventTimestamp,
                                   VAZAudienceTimestampsCache* cache);
  bool evaluateFiltersForUserProperty(const VAZUserAttribute& property, VAZAudienceTimestampsCache* cache,
                                      double evaluationTimestamp);
  // The bundle's user property message; without an evaluation time, the
  // property's set time.
  bool evaluateFiltersForNanoUserProperty(const VAZPBUserAttribute& property, VAZAudienceTimestampsCache* cache,
                                          std::optional<double> evaluationTime);

  // The results of every evaluated audience for a bundle; the current
  // results become the previous ones. False (logged) leaves `out` empty.
  bool resultsForBundling(std::vector<VAZPBAudienceLeafFilterResult>* out);
  // A new session: session-scoped filters count as not evaluated again.
  bool clearEvaluationResultsForSessionScopedFilters();

  // Writes the results held back from the evaluations so far; false (logged)
  // when they could not be stored.
  bool writeHeldBackResults();

  // Whether the record says the filter was evaluated and matched.
  static bool isFilterResultTrueForFilterID(const std::optional<VAZFilterResult>& result, std::int32_t filterID);
  // The record with the filter's bits written (status set when a result is
  // given) and the audience's cached times.
  static VAZFilterResult updatedFilterResult(std::int32_t filterID, std::int32_t audienceID,
                                             const std::optional<VAZFilterResult>& current,
                                             std::optional<bool> newEvaluationResult,
                                             const VAZAudienceTimestampsCache& cache);

 private:
  struct Kept;
  // The kept filters and results, valid while the audience tables are at
  // the version they were read at.
  Kept& kept();
  template <class Filter, class Message>
  bool evaluate(const std::string& name, bool isEvent, double timestamp, VAZAudienceTimestampsCache* cache,
                const std::function<std::optional<bool>(const Filter&, const Message&, bool wasTrue)>& judge,
                const std::function<std::optional<bool>(bool judgement, bool wasTrue, const Filter&)>& result);

  VAZDatabase& database_;
  std::unique_ptr<Kept> kept_;
  // Registered with the database, which calls it while this object lives.
  std::shared_ptr<const VAZDatabase::AudienceResultsWriter> writer_;
};

// Any status word not zero.
bool VAZIsAudienceEvaluated(const VAZPBResultData& data);
// A filter not yet matched is always evaluated; a matched one again only
// when it is dynamic, sequence or session-scoped.
bool VAZShouldEvaluateFilter(bool wasTrue, bool dynamic, bool sequence, bool sessionScoped);
// Event filters keep a match: NO after a match reads as YES.
std::optional<bool> VAZGetEventFilterEvaluationResult(std::optional<bool> judgement, bool wasTrue);
// A matched plain (neither dynamic nor sequence) property filter that no
// longer matches has no result unless it is session-scoped.
std::optional<bool> VAZGetPropertyFilterEvaluationResult(std::optional<bool> judgement, bool wasTrue,
                                                         const VAZPropertyFilter& filter);
// The truth to write: the result when YES, or NO for a dynamic, not
// session-scoped filter; the previous truth otherwise.
bool VAZShouldUpdatePropertyFilterEvaluationResult(bool result, bool wasTrue, const VAZPropertyFilter& filter);
std::size_t VAZIndexFromFilterID(std::int32_t filterID);
std::uint64_t VAZBitShiftFromFilterID(std::int32_t filterID);
// The user property of a bundle's attribute message: empty origin, set time
// in seconds; nullopt without a value.
std::optional<VAZUserAttribute> VAZConvertNanoToUserProperty(const VAZPBUserAttribute& property);

}  // namespace measurement
