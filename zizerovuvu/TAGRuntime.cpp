/*
 * Hosts a container's script in its own JavaScript context and turns the script's answers into
 * outcomes. Construction parses the resource, evaluates the script, keeps the object it yields and
 * initializes it; any early return leaves that object empty, which evaluateEvent takes as not
 * started. Calls into the script go through invoke, which logs JavaScript exceptions and answers
 * null. While an event is evaluated it is also the current event of the exported instructions, so
 * the instructions the script calls can refer to it.
 */
#include "zizerovuvu/TAGRuntime.h"

#include <cmath>
#include <map>
#include <mutex>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "zizerovuvu/TAGJSInstructionsClass.h"
#include "zizerovuvu/TAGLogger.h"

namespace zizerovuvu {
namespace {

// Every failure gives the word "undefined", because a script may throw anything: a thrown string,
// for example, is no object and has no line or stack to read.
std::string propertyText(JSContextRef ctx, JSValueRef value, const char* name) {
  if (!value || !JSValueIsObject(ctx, value)) return "undefined";
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  platform::jsc::String key(name);
  JSValueRef property = JSObjectGetProperty(ctx, object, key.ref(), nullptr);
  if (!property || JSValueIsUndefined(ctx, property)) return "undefined";
  JSStringRef text = JSValueToStringCopy(ctx, property, nullptr);
  if (!text) return "undefined";
  return platform::jsc::String::adopt(text).utf8();
}

}  // namespace

std::optional<std::string> TAGRuntime::runtimeScript(const platform::Bundle& bundle) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<std::string>> scripts;  // by bundle, read once
  // Held during the file read as well, so threads asking for the same bundle at once cause one
  // read and share its result.
  std::lock_guard lock(mutex);
  auto cached = scripts.find(bundle.root().string());
  if (cached != scripts.end()) return cached->second;
  std::optional<std::string> script;
  auto resources = bundle.pathForResource("ZizErovuvuResources", "bundle");
  auto path = resources ? platform::Bundle(*resources).pathForResource("TAGRuntime.js", "dat") : std::nullopt;
  if (!path) {
    TAGLogger::debug("Error loading TAGRuntime script: %s", "ZizErovuvuResources.bundle/TAGRuntime.js.dat is missing");
  } else if (auto text = platform::readFile(*path)) {
    script = std::move(*text);
  } else {
    TAGLogger::debug("Error loading TAGRuntime script: %s", text.error().description.c_str());
  }
  // A failure is stored too; a script missing at the first request is not looked for again in this
  // process.
  scripts[bundle.root().string()] = script;
  return script;
}

std::optional<platform::Dictionary> TAGRuntime::parseResource(const std::string& data) {
  auto parsed = platform::json::parse(data);
  // Valid JSON of another kind, such as [1, 2], is refused just like text that does not parse.
  if (!parsed || !parsed->isDictionary()) {
    TAGLogger::error(
        "Expected resource to be a JSON dictionary. Check the format of the default container. Container ignored.");
    return std::nullopt;
  }
  return std::move(*parsed->asDictionary());
}

TAGRuntime::TAGRuntime(const std::string& containerId, const std::string& resource,
                       std::shared_ptr<TAGHitStore> hitStore, std::shared_ptr<TAGDispatchScheduler> dispatchScheduler,
                       const TAGEnvironment& environment, std::optional<std::string> script)
    : exportedInstructions_(std::make_unique<TAGJSExportedInstructions>(containerId, std::move(hitStore), environment)) {
  auto container = parseResource(resource);
  if (!container) return;
  dispatchScheduler_ = std::move(dispatchScheduler);
  jsContext_ = std::make_unique<platform::jsc::Context>();
  if (!script) return;
  JSContextRef ctx = jsContext_->ref();
  platform::jsc::String source(*script);
  platform::jsc::String url("TAGRuntime.js");
  JSValueRef exception = nullptr;
  // The result is the value of the script's last expression statement, which must be the runtime
  // object.
  JSValueRef runtime = JSEvaluateScript(ctx, source.ref(), nullptr, url.ref(), 1, &exception);
  if (exception || !runtime || !JSValueIsObject(ctx, runtime)) {
    if (exception) logException(exception);
    TAGLogger::debug("Error loading TAGRuntime script: %s", "the script did not yield a runtime object");
    return;
  }
  // Protected because the object is kept in a member across calls, where the garbage collector
  // would not see it.
  jsRuntime_ = platform::jsc::ProtectedValue(ctx, runtime);
  JSObjectRef instructions = TAGJSInstructionsClass::asJsValueInContext(ctx, exportedInstructions_.get());
  invoke("initializeRuntime", {instructions, platform::jsc::toJS(ctx, platform::Value(std::move(*container)))});
}

TAGRuntime::~TAGRuntime() {
  // The protected value is let go while its context still exists. The exported instructions,
  // declared first, are destroyed last, so the script's bare pointer to them outlives the context.
  jsRuntime_ = platform::jsc::ProtectedValue();
  jsContext_.reset();
}

void TAGRuntime::logException(JSValueRef exception) {
  JSContextRef ctx = jsContext_->ref();
  const std::string message = platform::jsc::exceptionMessage(ctx, exception);
  TAGLogger::debug("JavaScript Runtime exception: %s\nline:%s\nstack:\n%s", message.c_str(),
                   propertyText(ctx, exception, "line").c_str(), propertyText(ctx, exception, "stack").c_str());
}

JSValueRef TAGRuntime::invoke(const char* function, const std::vector<JSValueRef>& arguments) {
  return invoke(function, platform::jsc::String(function), arguments);
}

// Needs a started runtime: neither the context nor jsRuntime_ is checked here. Null means the call
// failed and was logged; a returned value is not protected, so it should be used at once.
JSValueRef TAGRuntime::invoke(const char* function, const platform::jsc::String& name,
                              const std::vector<JSValueRef>& arguments) {
  JSContextRef ctx = jsContext_->ref();
  JSObjectRef runtime = JSValueToObject(ctx, jsRuntime_.ref(), nullptr);
  JSValueRef exception = nullptr;
  JSValueRef member = JSObjectGetProperty(ctx, runtime, name.ref(), &exception);
  // Reading the property can itself throw, through a getter. That case skips this check and the
  // call below, and is logged with the exceptions of the call. A missing function is logged in the
  // same layout.
  if (!exception && (!member || !JSValueIsObject(ctx, member) ||
                     !JSObjectIsFunction(ctx, JSValueToObject(ctx, member, nullptr)))) {
    TAGLogger::debug("JavaScript Runtime exception: %s\nline:%s\nstack:\n%s",
                     (std::string("the runtime has no function ") + function).c_str(), "undefined", "undefined");
    return nullptr;
  }
  JSValueRef result = exception ? nullptr
                                : JSObjectCallAsFunction(ctx, JSValueToObject(ctx, member, nullptr), runtime,
                                                         arguments.size(), arguments.data(), &exception);
  if (exception) {
    logException(exception);
    return nullptr;
  }
  return result;
}

TAGRuntime::Outcome TAGRuntime::evaluateEvent(const TAGPendingEvent& event) {
  Outcome outcome;
  // Set before the script runs, and even when there is no runtime, since the passthrough below
  // also goes through the instructions.
  exportedInstructions_->setCurrentEvent(event);
  if (!jsRuntime_) {
    TAGLogger::debug("Unable to load runtime, discarding event: %s", event.name().c_str());
  } else {
    try {
      if (TAGLogger::logLevel() >= 2) {  // the parameters' text is not worth making for nothing
        const std::string parameters =
            event.parameters() ? platform::Value(*event.parameters()).description() : std::string("(null)");
        TAGLogger::info("Processing logged event: %s with parameters: %s", event.name().c_str(), parameters.c_str());
      }
      JSContextRef ctx = jsContext_->ref();
      // Seconds become whole milliseconds with the fraction cut off, not rounded: 12.3456 gives
      // 12345.
      const double milliseconds = std::trunc(event.timestamp() * 1000.0);
      // The names every event uses, made once.
      static const platform::jsc::String emitEventName("emitEvent");
      static const platform::jsc::String dispatchKey("dispatch");
      static const platform::jsc::String preventKey("preventDefault");
      JSValueRef result = invoke(
          "emitEvent", emitEventName, {platform::jsc::toJS(ctx, platform::Value(event.name())),
                        event.parameters() ? platform::jsc::toJS(ctx, platform::Value(*event.parameters()))
                                           : JSValueMakeNull(ctx),
                        JSValueMakeNumber(ctx, milliseconds)});
      JSObjectRef object = result && JSValueIsObject(ctx, result) ? JSValueToObject(ctx, result, nullptr) : nullptr;
      if (!object || !JSObjectHasProperty(ctx, object, dispatchKey.ref()) ||
          !JSObjectHasProperty(ctx, object, preventKey.ref())) {
        TAGLogger::debug("Expected emitEvent to return an event result.");
      } else {
        JSValueRef dispatch = JSObjectGetProperty(ctx, object, dispatchKey.ref(), nullptr);
        JSValueRef prevent = JSObjectGetProperty(ctx, object, preventKey.ref(), nullptr);
        // Both must be real booleans, not merely truthy. An answer of {dispatch: 1,
        // preventDefault: true} leaves the outcome at its defaults, so the event counts as neither
        // evaluated nor prevented.
        if (JSValueIsBoolean(ctx, dispatch) && JSValueIsBoolean(ctx, prevent)) {
          outcome.evaluated = true;
          outcome.dispatch = JSValueToBoolean(ctx, dispatch);
          outcome.prevented = JSValueToBoolean(ctx, prevent);
          if (outcome.dispatch && dispatchScheduler_) dispatchScheduler_->start();
        }
      }
    } catch (const std::exception& error) {
      TAGLogger::error("Failed to evaluate event with exception: %s", error.what());
      // The flag may already be set when starting the scheduler throws; clearing it lets the event
      // still be passed through.
      outcome.prevented = false;
    }
  }
  // Reached on every path. As prevented starts as false, a missing runtime, a script exception or
  // an unusable answer does not hold back an event that allows passthrough; one that does not
  // allow it is never logged back here.
  if (!outcome.prevented && event.allowPassthrough()) {
    exportedInstructions_->sendMeasurement(platform::Value(event.name()),
                                           event.parameters() ? platform::Value(*event.parameters()) : platform::Value());
    outcome.passedThrough = true;
  }
  // Cleared only after the passthrough, so sendMeasurement still runs with this event as the
  // current one.
  exportedInstructions_->setCurrentEvent(std::nullopt);
  return outcome;
}

}  // namespace zizerovuvu
