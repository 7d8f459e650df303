#pragma once
// One program's runtime: its heap and evaluation state, the root scope, the
// global scope (require, the program's functions and variables), the module
// creators, and the statements of everything loaded. Single-threaded: it is
// loaded and run on one queue only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/script/VAZPDynamicProvider.h"
#include "measurement/script/VAZPRuntimeEntityConverter.h"
#include "measurement/script/VAZPScope.h"

namespace measurement {

inline constexpr int VAZPRuntimeVersion = 0;

class VAZPRuntime {
 public:
  VAZPRuntime();
  ~VAZPRuntime();
  VAZPRuntime(const VAZPRuntime&) = delete;
  VAZPRuntime& operator=(const VAZPRuntime&) = delete;

  static int runtimeVersion() { return VAZPRuntimeVersion; }

  // A later creator under the same name replaces the earlier one.
  void setModuleCreator(VAZPDynamicProvider::Creator creator, const std::string& name);

  // Converts and runs the entities in the global scope, in order; the value
  // of the last one. The first error (conversion or run) ends the run and
  // is returned in `error`; what ran before keeps its effects.
  VAZPValue executeStatements(const std::vector<VAZPBRuntimeEntity>& entities, std::optional<platform::Error>& error);

  // A new child of the global scope.
  VAZPRef<VAZPScope> getRunScope();
  std::int32_t getInstructionCount() const { return context_.instructionCount(); }
  void resetInstructionCount() { context_.resetInstructionCount(); }
  VAZPScope* initialScope() const { return initScope_.get(); }
  VAZPScope* globalScope() const { return globalScope_.get(); }
  VAZPContext& context() { return context_; }
  VAZPHeap& heap() { return heap_; }
  VAZPDynamicProvider& provider() { return provider_; }
  VAZPRuntimeEntityConverter::StatementStore& statementStore() { return statements_; }

  // Frees what runs left behind in cycles.
  void collectGarbage() { heap_.collect(); }

 private:
  VAZPHeap heap_;  // first member: outlives every value below
  VAZPContext context_;
  VAZPRuntimeEntityConverter::StatementStore statements_;
  VAZPDynamicProvider provider_;
  VAZPRef<VAZPScope> initScope_;
  VAZPRef<VAZPScope> globalScope_;
};

}  // namespace measurement
