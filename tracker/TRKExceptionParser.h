#pragma once
// Turns an exception into the short description an exception hit carries:
// its name and the symbols of its call stack.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tracker {

// An exception as the tracker reports it. Call-stack lines have the form
// "<index> <image> <address> <symbol> + <offset>".
struct TRKException {
  std::string name;
  std::string reason;
  std::vector<std::string> callStackSymbols;

  // The exception being handled on this thread (inside a catch block or a
  // terminate handler), with the current call stack; none when there is none.
  static std::optional<TRKException> current();
  // The calling thread's stack as lines of the form above.
  static std::vector<std::string> callStack();
};

class TRKExceptionParser {
 public:
  TRKExceptionParser() = delete;
  // The symbol of one call-stack line, none when it has none.
  static std::optional<std::string> symbolFromStackFrame(std::string_view line);
  // The name, then "\nTrace:" and one "\n<symbol>" per frame from the third
  // on, cut to maxLength UTF-16 units (0: no limit).
  static std::string exceptionDescription(const TRKException& exception, std::size_t maxLength);
};

}  // namespace tracker
