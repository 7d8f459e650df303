#pragma once
// Errors of the measurement storage: the measurement error domain, the
// helpers that fill an optional out-parameter, and the monitor context that
// errors carry into the health sample.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace measurement {

inline constexpr const char* VAZErrorDomain = "VAZErrorDomain";
inline constexpr const char* VAZErrorUserInfoKeyMonitorContext = "VAZMonitorContext";

// Codes used by the storage and audience layers.
enum VAZErrorCode : std::int64_t {
  VAZErrorCodeInvalidArgument = 1,
  VAZErrorCodeDatabaseNotOpen = 2,
  VAZErrorCodeSqlite = 3,
  VAZErrorCodeInvalidAudience = 9,
  VAZErrorCodeInvalidEventFilter = 10,
  VAZErrorCodeInvalidPropertyFilter = 11,
};

// A new error of the measurement domain; the monitor context travels in
// Error::context.
platform::Error vaz_errorWithCode(std::int64_t code, std::string description,
                                  std::string monitorContext = {});

// Stores a new error through `error` when it is non-null; otherwise nothing.
void VAZSetError(platform::Error* error, std::int64_t code, std::string description);
void VAZSetErrorWithMonitorContext(platform::Error* error, std::int64_t code,
                                   std::string description, std::string monitorContext);

// Each returns whether the check holds and sets the error when it does not.
bool VAZAssertTrue(bool condition, platform::Error* error, std::int64_t code,
                   const char* description);
bool VAZAssertNotNull(const void* pointer, platform::Error* error, std::int64_t code,
                      const char* description);
bool VAZAssertNotZero(std::int64_t value, platform::Error* error, std::int64_t code,
                      const char* description);

// The monitor contexts (non-empty only) of those errors that belong to the
// measurement domain, joined with ",".
std::string VAZMonitorContextString(const std::vector<platform::Error>& errors);

}  // namespace measurement
