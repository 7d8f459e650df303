#pragma once
// What the audience filter predicates share: the field ids of the audience
// definition messages, the descriptions of those messages in log lines, and
// the monitor call that builds its contexts only when the line goes anywhere.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "measurement/proto/NanoMessage.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZMonitor.h"

namespace measurement {

// Field ids (positions in the message) of the audience definitions.
namespace VAZAudienceField {
inline constexpr std::int32_t kAudienceID = 0;
inline constexpr std::int32_t kAudiencePropertyFilters = 1;
inline constexpr std::int32_t kAudienceEventFilters = 2;

inline constexpr std::int32_t kEventFilterID = 0;
inline constexpr std::int32_t kEventFilterEventName = 1;
inline constexpr std::int32_t kEventFilterParameterFilters = 2;
inline constexpr std::int32_t kEventFilterCountFilter = 4;
inline constexpr std::int32_t kEventFilterSessionScoped = 7;

inline constexpr std::int32_t kPropertyFilterID = 0;
inline constexpr std::int32_t kPropertyFilterPropertyName = 1;
inline constexpr std::int32_t kPropertyFilterFilter = 2;

inline constexpr std::int32_t kFilterStringFilter = 0;
inline constexpr std::int32_t kFilterNumberFilter = 1;
inline constexpr std::int32_t kFilterComplement = 2;
inline constexpr std::int32_t kFilterParameterName = 3;

inline constexpr std::int32_t kStringFilterMatchType = 0;
inline constexpr std::int32_t kStringFilterExpression = 1;
inline constexpr std::int32_t kStringFilterCaseSensitive = 2;
inline constexpr std::int32_t kStringFilterExpressionList = 3;

inline constexpr std::int32_t kNumberFilterComparisonType = 0;
inline constexpr std::int32_t kNumberFilterFloat = 1;
inline constexpr std::int32_t kNumberFilterComparisonValue = 2;
inline constexpr std::int32_t kNumberFilterMinimum = 3;
inline constexpr std::int32_t kNumberFilterMaximum = 4;
}  // namespace VAZAudienceField

// "StringFilter{match_type: 1, expression: \"b+\"}": the fields present, nested
// messages and repeated fields included.
std::string VAZAudienceMessageDescription(const NANOMessageBase& message);
inline VAZLogContext VAZAudienceMessageContext(const NANOMessageBase& message) {
  return VAZLogContext::other(VAZAudienceMessageDescription(message));
}

// Logs through the process monitor; `contexts()` runs only when the line is
// printed or sampled, so a judgement that is logged but goes nowhere costs
// no descriptions.
template <class Contexts>
void VAZAudienceLog(VAZMonitorLevel level, std::int64_t code, std::string_view text, Contexts&& contexts) {
  std::shared_ptr<VAZMonitor> monitor = VAZMeasurementLocator::monitor();
  if (!monitor->isLoggableLevel(level) && !VAZMonitor::isMonitorableLevel(level)) return;
  monitor->logWithLevel(level, code, text, std::forward<Contexts>(contexts)());
}

// A level 1 message with the filter as its context.
void VAZAudienceLogFilter(std::int64_t code, std::string_view text, const NANOMessageBase& filter);

}  // namespace measurement
