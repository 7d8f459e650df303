/*
 * Builds errors of the measurement domain and stores them through an optional pointer. The setters
 * and assertions all end in VAZSetErrorWithMonitorContext, the one place that tests that pointer
 * for null.
 */
#include "measurement/storage/VAZError.h"

namespace measurement {

platform::Error vaz_errorWithCode(std::int64_t code, std::string description,
                                  std::string monitorContext) {
  return platform::Error{VAZErrorDomain, code, std::move(description), std::move(monitorContext)};
}

void VAZSetError(platform::Error* error, std::int64_t code, std::string description) {
  VAZSetErrorWithMonitorContext(error, code, std::move(description), {});
}

void VAZSetErrorWithMonitorContext(platform::Error* error, std::int64_t code,
                                   std::string description, std::string monitorContext) {
  if (error) *error = vaz_errorWithCode(code, std::move(description), std::move(monitorContext));
}

// A check that holds leaves the error untouched, so an earlier failure survives later successful
// checks. A null description becomes empty text, because building a std::string from a null
// pointer is undefined.
bool VAZAssertTrue(bool condition, platform::Error* error, std::int64_t code,
                   const char* description) {
  if (!condition) VAZSetError(error, code, description ? description : "");
  return condition;
}

bool VAZAssertNotNull(const void* pointer, platform::Error* error, std::int64_t code,
                      const char* description) {
  return VAZAssertTrue(pointer != nullptr, error, code, description);
}

bool VAZAssertNotZero(std::int64_t value, platform::Error* error, std::int64_t code,
                      const char* description) {
  return VAZAssertTrue(value != 0, error, code, description);
}

std::string VAZMonitorContextString(const std::vector<platform::Error>& errors) {
  std::string joined;
  for (const platform::Error& e : errors) {
    // Skipping before the separator is added prevents stray commas: the contexts "a", "" and "b"
    // give "a,b".
    if (e.domain != VAZErrorDomain || e.context.empty()) continue;
    if (!joined.empty()) joined += ",";
    joined += e.context;
  }
  return joined;
}

}  // namespace measurement
