/*
 * Builds a program's scopes around require, then converts and runs its entities one at a time
 * against a shared context, statement store and global scope.
 */
#include "measurement/script/VAZPRuntime.h"

#include "measurement/script/VAZPEvaluator.h"
#include "measurement/script/VAZPNatives.h"

namespace measurement {

VAZPRuntime::VAZPRuntime() : context_(heap_) {
  initScope_ = VAZPMake<VAZPScope>(heap_);
  globalScope_ = initScope_->createChildScope();
  // require keeps a pointer to provider_, so creators registered later are found as well.
  globalScope_->addValue(VAZPValue::object(VAZPMake<VAZPRequire>(heap_, &provider_)), u"require");
  provider_.setModuleCreator(
      [](VAZPHeap& heap) -> std::optional<VAZPValue> { return VAZPValue::object(VAZPMake<VAZPRuntimePlatform>(heap)); },
      VAZPEModulePlatform);
  // Whatever setup has counted is not charged to the program.
  context_.resetInstructionCount();
}

VAZPRuntime::~VAZPRuntime() {
  // Releases the scopes while the heap and the statements still exist.
  globalScope_.reset();
  initScope_.reset();
}

void VAZPRuntime::setModuleCreator(VAZPDynamicProvider::Creator creator, const std::string& name) {
  provider_.setModuleCreator(std::move(creator), name);
}

VAZPValue VAZPRuntime::executeStatements(const std::vector<VAZPBRuntimeEntity>& entities,
                                         std::optional<platform::Error>& error) {
  context_.clearError();
  VAZPValue result;
  // An entity is converted only after those before it have run. Its statements stay in
  // statements_, because statement values are plain pointers to them.
  for (const VAZPBRuntimeEntity& entity : entities) {
    VAZPValue statement = VAZPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(context_, statements_, entity);
    if (context_.failed()) break;
    result = VAZPEvaluateStatement(context_, statement, globalScope_.get());
    if (context_.failed()) break;
  }
  error = context_.takeError();
  return error ? VAZPValue() : result;
}

VAZPRef<VAZPScope> VAZPRuntime::getRunScope() { return globalScope_->createChildScope(); }

}  // namespace measurement
