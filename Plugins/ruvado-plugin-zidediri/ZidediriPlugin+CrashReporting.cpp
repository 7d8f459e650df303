// The crash reporting actions. Every action but the switch and its query
// first checks the plugin's own stored switch (not the reporter's) and
// refuses with a fixed message while it is off.

#include <stdexcept>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginArguments.h"
#include "platform/services/VOVCrashReporting.h"

using services::VOVCrashReporting;
using services::VOVExceptionModel;
using services::VOVStackFrame;
using zidediri::positionalArgument;
using zidediri::stringValueOf;

namespace {

// A missing or null argument reads as the empty string.
platform::Value valueOrEmptyString(const RVDInvokedUrlCommand& command, std::size_t index) {
  // Returns a copy, which is made before the temporary default goes away at the end of this
  // statement.
  return *command.argumentAtIndex(index, platform::Value(""));
}

// An absent key and an explicit null both give std::nullopt, so a frame may lack its function or
// file name and still be recorded. The key is also passed to stringValueOf as the name of the
// value being read.
std::optional<std::string> frameText(const platform::Value& frame, const char* key) {
  const platform::Value* value = frame.find(key);
  if (!value || value->isNull()) return std::nullopt;
  return stringValueOf(*value, key);
}

// A line number given as a number or as numeric text; 0 without one.
std::int64_t frameLine(const platform::Value& frame) {
  const platform::Value* value = frame.find("lineNumber");
  if (!value || value->isNull()) return 0;
  // Both 42 and "42" give 42. A value of another kind, such as an object, reaches the throw below,
  // and logError then records nothing at all.
  if (value->isNumber() || value->isString()) return value->intValue();
  throw std::invalid_argument("lineNumber must be a number");
}

}  // namespace

// Reads the stored preference on each call, under the same key that the switch action passes to
// setCollectionSwitch, so a changed switch counts from the next action on.
bool ZidediriPlugin::isCrashReportingEnabled() const { return getPreferenceFlag(kZidediriCrashReportingCollectionEnabled); }

// A false return means that the refusal has already been sent to the page. The caller must then
// return without sending a second answer.
bool ZidediriPlugin::crashReportingAllowed(const char* refusal, const RVDInvokedUrlCommand& command) {
  if (isCrashReportingEnabled()) return true;
  sendPluginErrorWithMessage(refusal, command);
  return false;
}

void ZidediriPlugin::setCrashReportingCollectionEnabled(const RVDInvokedUrlCommand& command) {
  // The key names the stored flag that crashReportingAllowed reads back, and the lambda passes the
  // setting on to the reporter itself.
  setCollectionSwitch(command, kZidediriCrashReportingCollectionEnabled, [](bool enabled) {
    VOVCrashReporting::crashReporting()->setCrashReportingCollectionEnabled(enabled);
  });
}

void ZidediriPlugin::isCrashReportingCollectionEnabled(const RVDInvokedUrlCommand& command) {
  answerCollectionSwitch(command, kZidediriCrashReportingCollectionEnabled);
}

void ZidediriPlugin::didCrashOnPreviousExecution(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    if (!crashReportingAllowed(
            "Cannot query didCrashOnPreviousExecution - CrashReporting collection is disabled", command)) {
      return;
    }
    // The reporter gives its answer as a plain return value, so there is no error to pass on and
    // the first argument is std::nullopt.
    handleBoolResultWithPotentialError(std::nullopt, command,
                                       VOVCrashReporting::crashReporting()->didCrashDuringPreviousExecution());
  });
}

void ZidediriPlugin::logError(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const platform::Value& message = positionalArgument(command, 0);
    // The switch is checked before the message, so while reporting is off a null message gets the
    // switch refusal and not the one about an empty message.
    if (!crashReportingAllowed("Cannot log error - CrashReporting collection is disabled", command)) return;
    if (message.isNull()) {
      sendPluginErrorWithMessage("Cannot log error - error message is empty", command);
      return;
    }
    const std::string text = stringValueOf(message, "The error message");
    auto reporter = VOVCrashReporting::crashReporting();
    // The count of arguments decides, not their content: a second argument that is null still
    // takes the else branch and is refused there as not being an array.
    if (command.arguments().size() < 2) {
      reporter->recordError(platform::Error{text, 0, "", ""});
    } else {
      const platform::Value& frames = command.arguments()[1];
      if (!frames.isArray()) throw std::invalid_argument("The stack frames must be an array");
      // The whole stack is built before the reporter is given anything, so one bad frame throws
      // and no partial trace is recorded.
      std::vector<VOVStackFrame> stack;
      for (const auto& frame : *frames.asArray()) {
        if (!frame.isDictionary()) throw std::invalid_argument("A stack frame must be an object");
        stack.push_back(VOVStackFrame::stackFrameWithSymbol(frameText(frame, "functionName"),
                                                            frameText(frame, "fileName"), frameLine(frame)));
      }
      auto model = VOVExceptionModel::exceptionModelWithName("Uncaught Javascript exception", text);
      model.setStackTrace(std::move(stack));
      reporter->recordExceptionModel(model);
    }
    sendPluginSuccess(command);
  });
}

void ZidediriPlugin::logMessage(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const platform::Value message = valueOrEmptyString(command, 0);
    if (!crashReportingAllowed("Cannot log message - CrashReporting collection is disabled", command)) return;
    // The page's text is an argument, never the format.
    VOVCrashReporting::crashReporting()->logWithFormat("%s", stringValueOf(message, "The message").c_str());
    sendPluginSuccess(command);
  });
}

void ZidediriPlugin::setCrashReportingCustomKey(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const platform::Value key = valueOrEmptyString(command, 0);
    // The value is kept as a platform::Value and handed on in its own kind. Only the key is turned
    // into text.
    const platform::Value value = valueOrEmptyString(command, 1);
    if (!crashReportingAllowed("Cannot set custom key/valuee - CrashReporting collection is disabled", command)) {
      return;
    }
    VOVCrashReporting::crashReporting()->setCustomValue(value, stringValueOf(key, "The key"));
    sendPluginSuccess(command);
  });
}

void ZidediriPlugin::setCrashReportingUserId(const RVDInvokedUrlCommand& command) {
  // The lambda holds the command by reference, which is valid only while guarded runs it before
  // this method returns. The actions that use inBackground copy the command instead.
  guarded(command, [this, &command] {
    const platform::Value& userId = positionalArgument(command, 0);
    if (!crashReportingAllowed("Cannot set user ID - CrashReporting collection is disabled", command)) return;
    VOVCrashReporting::crashReporting()->setUserID(userId.isNull() ? "" : stringValueOf(userId, "The user ID"));
    sendPluginSuccess(command);
  });
}

// Goes straight to the reporter without asking crashReportingAllowed, and sends the page no
// answer, which is why the command has no name here.
void ZidediriPlugin::sendCrash(const RVDInvokedUrlCommand&) {
  _logMessage("Crashing on request of the page");
  VOVCrashReporting::crashReporting()->crash();
}
