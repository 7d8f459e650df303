#pragma once
// An exception of another runtime (a JavaScript error) recorded as a
// non-fatal report: a name, a reason and the frames of its stack.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace services {

struct VOVStackFrame {
  std::optional<std::string> symbol;
  std::optional<std::string> file;
  std::int64_t line = 0;

  static VOVStackFrame stackFrameWithSymbol(std::optional<std::string> symbol, std::optional<std::string> file,
                                            std::int64_t line);
};

class VOVExceptionModel {
 public:
  static VOVExceptionModel exceptionModelWithName(std::string name, std::string reason);

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const std::vector<VOVStackFrame>& stackTrace() const { return stackTrace_; }
  void setStackTrace(std::vector<VOVStackFrame> frames) { stackTrace_ = std::move(frames); }

 private:
  std::string name_;
  std::string reason_;
  std::vector<VOVStackFrame> stackTrace_;
};

}  // namespace services
