#pragma once
// What the measurement engine uploads, as text a developer reads: every
// field of the batch message that is present, by its name in the message
// model, nested messages indented in braces. Used by the loopback
// collector (scripts/collector).

#include <string>

#include "platform/foundation/Value.h"

namespace collector {

// Bodies above this size are not decoded.
inline constexpr std::size_t kMaxUploadBytes = 8 * 1024 * 1024;

// The text of an upload body (an encoded MeasurementBatch, gzip'd or not),
// ending in a line break; a body that is not one says so in one line.
std::string describeUpload(const platform::Data& body);

}  // namespace collector
