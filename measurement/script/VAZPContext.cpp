/*
 * Keeps the error, depth and conversion state that handlers share during a run. The first failure
 * sticks until takeError or clearError resets it, and handlers test it after each step that can
 * fail.
 */
#include "measurement/script/VAZPContext.h"

#include <algorithm>

namespace measurement {

VAZPContext::VAZPContext(VAZPHeap& heap)
    : heap_(heap),
      break_(VAZPValue::object(VAZPMake<VAZPControlValue>(heap, VAZPControlValue::Type::Break))),
      continue_(VAZPValue::object(VAZPMake<VAZPControlValue>(heap, VAZPControlValue::Type::Continue))) {}

VAZPValue VAZPContext::fail(const char* domain, std::int64_t code, std::string description) {
  if (!failed_) {
    failed_ = true;
    error_ = platform::Error{domain, code, std::move(description), {}};
  }
  return VAZPValue();
}

std::optional<platform::Error> VAZPContext::takeError() {
  if (!failed_) return std::nullopt;
  platform::Error e = std::move(error_);
  clearError();
  return e;
}

// Also resets the depth counts and the conversion stack, but the instruction count stays until
// resetInstructionCount is called.
void VAZPContext::clearError() {
  failed_ = false;
  error_ = platform::Error{};
  evaluationDepth_ = 0;
  callDepth_ = 0;
  converting_.clear();
}

bool VAZPContext::isConverting(const VAZPObject* object) const {
  return std::find(converting_.begin(), converting_.end(), object) != converting_.end();
}

// Guards depth only; callers detect cycles by asking isConverting first.
bool VAZPContext::enterConversion(const VAZPObject* object) {
  if (converting_.size() >= static_cast<std::size_t>(VAZPMaxConversionDepth)) {
    fail(VAZPErrorArgumentKind);
    return false;
  }
  converting_.push_back(object);
  return true;
}

VAZPValue VAZPContext::returnValue(VAZPValue data) {
  return VAZPValue::object(VAZPMake<VAZPControlValue>(heap_, VAZPControlValue::Type::Return, std::move(data)));
}

}  // namespace measurement
