#pragma once
// The state of one runtime's evaluation: its heap, the first error of the
// current run, the instruction budget and the depth guards.
//
// The instruction count lives here and nowhere in the program's name space,
// so no program can reset its own budget.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measurement/script/VAZPControlValue.h"
#include "platform/foundation/Error.h"

namespace measurement {

inline constexpr const char* VAZPErrorDomain = "ruvado.measurement.script";
inline constexpr const char* VAZPEErrorDomain = "ruvado.measurement.script.editing";
// Errors of the regular-expression engine: the code is ICU's UErrorCode.
inline constexpr const char* VAZPRegexErrorDomain = "ruvado.measurement.script.regex";

enum VAZPErrorCode : std::int64_t {
  VAZPErrorUndeclaredAssignment = 2,
  VAZPErrorNoBooleanForm = 3,
  VAZPErrorNoNumberForm = 4,
  VAZPErrorNoStringForm = 5,
  VAZPErrorPropertyOfNullOrUndefined = 6,
  VAZPErrorMethodOnNullOrUndefined = 7,
  VAZPErrorReduceOfEmptyArray = 8,
  VAZPErrorArgumentCount = 9,
  VAZPErrorArgumentKind = 10,
  VAZPErrorArrayLength = 11,
  VAZPErrorEntityType = 12,
  VAZPErrorHostObject = 13,
  VAZPErrorMissingFunctionName = 14,
  VAZPErrorModuleCreation = 15,
  VAZPErrorNotIterable = 16,
  VAZPErrorNoSuchMethod = 17,
  VAZPErrorInstructionBudget = 18,
};

inline constexpr std::int32_t VAZPInstructionCountHardLimit = 1000000;
// Regular expressions draw on the instruction budget: each unit of match
// time a call takes is charged as this many instructions, so all the
// matches of one run together get at most as much time as a single match
// may take (VAZRegularExpression::kTimeLimit units).
inline constexpr std::int32_t VAZPInstructionsPerRegexTimeUnit = 1000;
// Guards of the native stack: nested function calls, nested evaluations and
// the depth of a program tree. Past them a run fails with error 10 (calls,
// evaluations) or a program fails to load with error 12 (trees).
inline constexpr int VAZPMaxCallDepth = 256;
inline constexpr int VAZPMaxEvaluationDepth = 4096;
inline constexpr int VAZPMaxTreeDepth = 512;
// Native stack that nested evaluations may use below the outermost one;
// builds whose frames are larger (sanitizers) meet it before the count.
inline constexpr std::ptrdiff_t VAZPMaxEvaluationStackBytes = 3 * 1024 * 1024;
// Values nested deeper than this have no string or host form (error 10).
inline constexpr int VAZPMaxConversionDepth = 512;

class VAZPContext {
 public:
  explicit VAZPContext(VAZPHeap& heap);

  VAZPHeap& heap() const { return heap_; }

  // ---- Errors: the first one of a run is kept, later ones are ignored.
  bool failed() const { return failed_; }
  VAZPValue fail(std::int64_t code) { return fail(VAZPErrorDomain, code); }
  VAZPValue fail(const char* domain, std::int64_t code, std::string description = {});
  const platform::Error& error() const { return error_; }
  std::optional<platform::Error> takeError();
  void clearError();

  // ---- Instruction budget.
  bool countInstruction() {
    if (count_ >= VAZPInstructionCountHardLimit) {
      fail(VAZPErrorInstructionBudget);
      return false;
    }
    ++count_;
    return true;
  }
  std::int32_t instructionCount() const { return count_; }
  void resetInstructionCount() { count_ = 0; }
  // Units of match time the rest of the budget pays for, and the charge of
  // the units a match took.
  int regexTimeLeft() const { return (VAZPInstructionCountHardLimit - count_) / VAZPInstructionsPerRegexTimeUnit; }
  void chargeRegexTime(int units) {
    const std::int64_t charged = static_cast<std::int64_t>(count_) +
                                 static_cast<std::int64_t>(units) * VAZPInstructionsPerRegexTimeUnit;
    count_ = static_cast<std::int32_t>(std::min<std::int64_t>(charged, VAZPInstructionCountHardLimit));
  }

  // ---- Depth guards; a refused entry sets error 10.
  bool enterEvaluation() {
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (evaluationDepth_ == 0) stackBase_ = here;
    if (evaluationDepth_ >= VAZPMaxEvaluationDepth || stackBase_ - here > VAZPMaxEvaluationStackBytes) {
      fail(VAZPErrorArgumentKind);
      return false;
    }
    ++evaluationDepth_;
    return true;
  }
  void leaveEvaluation() { --evaluationDepth_; }
  bool enterCall() {
    if (callDepth_ >= VAZPMaxCallDepth) {
      fail(VAZPErrorArgumentKind);
      return false;
    }
    ++callDepth_;
    return true;
  }
  void leaveCall() { --callDepth_; }

  // Objects whose string or host form is being built (cycle detection).
  bool isConverting(const VAZPObject* object) const;
  bool enterConversion(const VAZPObject* object);
  void leaveConversion() { converting_.pop_back(); }

  // ---- The shared break and continue signals, and new return signals.
  const VAZPValue& breakValue() const { return break_; }
  const VAZPValue& continueValue() const { return continue_; }
  VAZPValue returnValue(VAZPValue data);

 private:
  VAZPHeap& heap_;
  bool failed_ = false;
  platform::Error error_;
  std::int32_t count_ = 0;
  int evaluationDepth_ = 0;
  const char* stackBase_ = nullptr;
  int callDepth_ = 0;
  std::vector<const VAZPObject*> converting_;
  VAZPValue break_;
  VAZPValue continue_;
};

}  // namespace measurement
