#pragma once
// The event-editing host: loads a program, registers its rules, and runs
// them on each event the measurement engine is about to store. Used on one
// queue only (the engine's worker queue); nothing is locked.

#include <memory>
#include <optional>
#include <string>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/script/VAZPEditingCallbackHandler.h"
#include "measurement/script/VAZPEventContext.h"
#include "measurement/script/VAZPRuntime.h"

namespace measurement {

class VAZPEventEditing {
 public:
  VAZPEventEditing();
  explicit VAZPEventEditing(std::unique_ptr<VAZPRuntime> runtime);
  VAZPEventEditing(const VAZPEventEditing&) = delete;
  VAZPEventEditing& operator=(const VAZPEventEditing&) = delete;
  ~VAZPEventEditing();

  void setModuleCreator(VAZPDynamicProvider::Creator creator, const std::string& name);

  // Runs the program's top-level statements, then registers the rules of
  // each activity. False with the first error; what ran before stays.
  bool loadProgram(const VAZPBProgram& program, std::optional<platform::Error>& error);
  bool loadActivityData(const VAZPBOgtActivity& activity, std::optional<platform::Error>& error);
  bool registerRuleWithName(const std::string& name, const VAZPValue& rule, std::optional<platform::Error>& error);

  // Runs every rule on the event within one instruction budget. False with
  // the error when a rule failed (the output event is then as it was before
  // that rule); otherwise whether the event changed or events were created.
  bool handleEvent(const VAZPEvent& event, std::optional<platform::Error>& error);
  bool hasEdits() const { return !eventContext_.outputEvent().isEqualToEvent(eventContext_.inputEvent()); }
  bool hasCreatedEvents() const { return !eventContext_.eventsToLog().empty(); }

  VAZPEventContext& eventContext() { return eventContext_; }
  VAZPRuntime& runtime() { return *runtime_; }
  const VAZPEditingCallbackHandler& callbackHandler() const { return callbackHandler_; }

 private:
  bool finish(std::optional<platform::Error>& error);

  // Declared first, destroyed last: the rules below hold values of its heap.
  std::unique_ptr<VAZPRuntime> runtime_;
  VAZPEventContext eventContext_;
  VAZPEditingCallbackHandler callbackHandler_;
};

}  // namespace measurement
