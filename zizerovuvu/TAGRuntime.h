#pragma once
// Runs one container: parses its data, starts a JavaScript context with the
// tag manager's runtime script, hands the script the instructions object and
// the container, then passes it every event. From the script's answer
// ({dispatch, preventDefault}) it learns whether hits wait to be sent and
// whether the event is kept from the engine; an intercepted event that is
// not kept is logged back to the engine.
//
// The script contract: evaluating the script yields an object with
// initializeRuntime(instructions, container) and emitEvent(name, parameters,
// milliseconds), the latter answering {dispatch: bool, preventDefault: bool}.
//
// One runtime per container; every call runs on that container's queue.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Value.h"
#include "platform/jsc/Context.h"
#include "zizerovuvu/TAGDispatchScheduler.h"
#include "zizerovuvu/TAGJSExportedInstructions.h"
#include "zizerovuvu/TAGPendingEvent.h"

namespace zizerovuvu {

class TAGRuntime {
 public:
  // What became of one event.
  struct Outcome {
    bool evaluated = false;   // the script answered with an event result
    bool dispatch = false;
    bool prevented = false;
    bool passedThrough = false;
  };

  // The script is "TAGRuntime.js" ("dat") in the "ZizErovuvuResources"
  // bundle inside the main bundle, read once per process; none when missing.
  static std::optional<std::string> runtimeScript(const platform::Bundle& bundle);
  // The data as a JSON object, or none (logged).
  static std::optional<platform::Dictionary> parseResource(const std::string& data);

  // Always makes a runtime; without a dictionary or a script it is not
  // started and only passes intercepted events through.
  TAGRuntime(const std::string& containerId, const std::string& resource, std::shared_ptr<TAGHitStore> hitStore,
             std::shared_ptr<TAGDispatchScheduler> dispatchScheduler, const TAGEnvironment& environment,
             std::optional<std::string> script);
  ~TAGRuntime();

  Outcome evaluateEvent(const TAGPendingEvent& event);

  bool isStarted() const { return static_cast<bool>(jsRuntime_); }
  TAGJSExportedInstructions& exportedInstructions() { return *exportedInstructions_; }

 private:
  void logException(JSValueRef exception);
  JSValueRef invoke(const char* function, const std::vector<JSValueRef>& arguments);
  JSValueRef invoke(const char* function, const platform::jsc::String& name, const std::vector<JSValueRef>& arguments);

  std::unique_ptr<TAGJSExportedInstructions> exportedInstructions_;
  std::shared_ptr<TAGDispatchScheduler> dispatchScheduler_;
  std::unique_ptr<platform::jsc::Context> jsContext_;
  platform::jsc::ProtectedValue jsRuntime_;
};

}  // namespace zizerovuvu
