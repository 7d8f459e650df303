/*
 * Builds stack frames and exception models from their parts, taking the strings by value and
 * moving them in.
 */
#include "platform/services/VOVExceptionModel.h"

namespace services {

VOVStackFrame VOVStackFrame::stackFrameWithSymbol(std::optional<std::string> symbol, std::optional<std::string> file,
                                                  std::int64_t line) {
  return VOVStackFrame{std::move(symbol), std::move(file), line};
}

// The stack trace starts empty; callers add it with setStackTrace.
VOVExceptionModel VOVExceptionModel::exceptionModelWithName(std::string name, std::string reason) {
  VOVExceptionModel model;
  model.name_ = std::move(name);
  model.reason_ = std::move(reason);
  return model;
}

}  // namespace services
