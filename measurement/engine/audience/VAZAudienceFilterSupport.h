#pragma once
// What the audience filter predicates share: the descriptions of the audience
// definition messages in log lines, and the monitor call that builds its contexts only when the line goes anywhere.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "measurement/proto/NanoMessage.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZMonitor.h"

namespace measurement {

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
