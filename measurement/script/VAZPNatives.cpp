/*
 * Implements the built-in functions and modules that scripts call, and bridges them to the log
 * monitor and the host. A call checks and evaluates its argument statements where it needs them,
 * converts the results, then acts; a failure recorded in the context ends it with an empty value.
 * Modules are function values that carry their methods as properties, filled in by their
 * constructors. The modules that require has handed out stay referenced from it, so they take part
 * in the heap's traversal.
 */
#include "measurement/script/VAZPNatives.h"

#include "measurement/script/VAZPEvaluator.h"
#include "measurement/script/VAZPRuntime.h"
#include "measurement/script/VAZPRuntimeEntityConverter.h"
#include "measurement/storage/VAZMonitor.h"

namespace measurement {

namespace {

// A native whose behaviour is a plain function of its evaluated arguments.
class NativeFunction final : public VAZPFunctionValue {
 public:
  using Body = std::function<VAZPValue(VAZPContext& cx, const VAZPValues& values)>;
  // arity >= 0: exactly that many argument statements, checked first.
  NativeFunction(VAZPHeap& heap, std::u16string name, Body body, bool evaluate = true, int arity = -1)
      : VAZPFunctionValue(heap, std::move(name)), body_(std::move(body)), evaluate_(evaluate), arity_(arity) {}
  // The count is checked before any evaluation, so a call with the wrong number of arguments runs
  // none of its argument statements.
  VAZPValue invokeWithArguments(VAZPContext& cx, VAZPArgs arguments, VAZPScope* scope) override {
    if (arity_ >= 0 && !VAZPHasExpectedArgumentLength(cx, arguments, static_cast<std::size_t>(arity_))) {
      return VAZPValue();
    }
    VAZPValues values;
    // With evaluate_ false the body gets an empty list and must not index it.
    if (evaluate_ && !VAZPEvaluateArguments(cx, arguments, scope, values)) return VAZPValue();
    return body_(cx, values);
  }

 private:
  Body body_;
  bool evaluate_;
  // Negative means that any count is accepted.
  int arity_;
};

}  // namespace

// ---- Logger -------------------------------------------------------------------

VAZMonitorLevel VAZPixieLogger::monitorLevel(std::int64_t level, bool silent, bool monitored) {
  using enum VAZMonitorLevel;
  // silent wins over monitored: level 5 with both set gives WarningSilent. The flags matter only
  // for 5 and 6, and a level outside 2 to 6 is logged as Notice.
  switch (level) {
    case 2: return Verbose;
    case 3: return Debug;
    case 4: return Notice;
    case 5: return silent ? WarningSilent : monitored ? WarningMonitored : Warning;
    case 6: return silent ? ErrorSilent : monitored ? ErrorMonitored : Error;
    default: return Notice;
  }
}

void VAZPixieLogger::logWithLevel(std::int64_t level, const std::string& message,
                                  const std::vector<std::string>& context, bool silent, bool monitored) {
  // Without a monitor the message is dropped.
  if (!monitor_) return;
  VAZLogContexts contexts;
  for (const std::string& c : context) contexts.emplace_back(c);
  monitor_->logWithLevel(monitorLevel(level, silent, monitored), kMessageCode, message, contexts);
}

// ---- require ----------------------------------------------------------------------

VAZPRequire::VAZPRequire(VAZPHeap& heap, const VAZPDynamicProvider* provider)
    : VAZPFunctionValue(heap, u"require"), provider_(provider) {}

// The UTF-8 form of the argument is the cache key, so repeated calls with one name return the same
// stored value.
VAZPValue VAZPRequire::invokeWithArguments(VAZPContext& cx, VAZPArgs arguments, VAZPScope* scope) {
  if (!VAZPHasExpectedArgumentLength(cx, arguments, 1)) return VAZPValue();
  VAZPValues values;
  if (!VAZPEvaluateArguments(cx, arguments, scope, values)) return VAZPValue();
  std::string name = VAZPUtf8(VAZPToString(cx, values[0]));
  if (cx.failed()) return VAZPValue();
  if (auto it = modules_.find(name); it != modules_.end()) return it->second;
  VAZPValue module = provider_->moduleForName(cx, name);
  // A failed lookup leaves before the store, so it is not cached and a later call asks the
  // provider again.
  if (cx.failed()) return VAZPValue();
  modules_[name] = module;
  return module;
}

void VAZPRequire::traverse(Visitor visit, void* state) const {
  VAZPFunctionValue::traverse(visit, state);
  // The base class knows nothing of modules_, so without this loop the heap would not learn of
  // these references.
  for (const auto& [name, module] : modules_) {
    if (module.isObject()) visit(module.objectValue(), state);
  }
}

void VAZPRequire::clearReferences() {
  VAZPFunctionValue::clearReferences();
  // The values are released when old goes out of scope, after modules_ is already empty, so a
  // destructor that gets back here finds no half-cleared map.
  std::map<std::string, VAZPValue, std::less<>> old;
  old.swap(modules_);
}

// ---- Modules -------------------------------------------------------------------------

VAZPRuntimePlatform::VAZPRuntimePlatform(VAZPHeap& heap) : VAZPNativeModule(heap, u"internal.platform") {
  // evaluate is false, so argument statements are not run, and with no arity any number of them is
  // accepted.
  setValue(VAZPValue::object(VAZPMake<NativeFunction>(
               heap, u"getVersion",
               [](VAZPContext&, const VAZPValues&) { return VAZPValue::number(VAZPRuntime::runtimeVersion()); },
               false)),
           u"getVersion");
}

VAZPValue VAZPFunctionLog::invokeWithArguments(VAZPContext& cx, VAZPArgs arguments, VAZPScope* scope) {
  if (!VAZPAssertArgumentsAtLeast(cx, arguments, 1)) return VAZPValue();
  VAZPValues values;
  if (!VAZPEvaluateArguments(cx, arguments, scope, values)) return VAZPValue();
  std::int64_t level = 4;
  std::u16string message;
  std::vector<std::string> context;
  // A lone argument is the message, at level 4. Otherwise the level comes first: (5, m, a, b, c,
  // d) on the plain log reaches VAZPixieLogger as WarningMonitored with contexts a, b and c, while
  // d is evaluated but left out.
  if (values.size() == 1) {
    message = VAZPToString(cx, values[0]);
  } else {
    level = VAZPSaturatingInt64(VAZPToInteger(VAZPToNumber(cx, values[0])));
    if (!cx.failed()) message = VAZPToString(cx, values[1]);
    for (std::size_t i = 2; i < values.size() && i < 5 && !cx.failed(); ++i) {
      context.push_back(VAZPUtf8(VAZPToString(cx, values[i])));
    }
  }
  // Nothing is logged after a failed conversion, not even the parts that succeeded.
  if (cx.failed()) return VAZPValue();
  if (logger_) logger_->logWithLevel(level, VAZPUtf8(message), context, silent_, monitored_);
  return VAZPValue();
}

VAZPMessageLogger::VAZPMessageLogger(VAZPHeap& heap, std::shared_ptr<VAZPLoggerDelegate> logger)
    : VAZPNativeModule(heap, u"internal.logger") {
  // The three log functions share one delegate and differ only in their flags.
  setValue(VAZPValue::object(VAZPMake<VAZPFunctionLog>(heap, false, true, logger)), u"log");
  auto silent = VAZPMake<VAZPNativeModule>(heap, u"silent");
  silent->setValue(VAZPValue::object(VAZPMake<VAZPFunctionLog>(heap, true, true, logger)), u"log");
  setValue(VAZPValue::object(silent), u"silent");
  auto unmonitored = VAZPMake<VAZPNativeModule>(heap, u"unmonitored");
  unmonitored->setValue(VAZPValue::object(VAZPMake<VAZPFunctionLog>(heap, false, false, logger)), u"log");
  setValue(VAZPValue::object(unmonitored), u"unmonitored");
}

VAZPKeyValueStore::VAZPKeyValueStore(VAZPHeap& heap, std::u16string name, Getter getter)
    : VAZPFunctionValue(heap, std::move(name)) {
  setValue(VAZPValue::object(VAZPMake<NativeFunction>(
               heap, u"getValue",
               [getter = std::move(getter)](VAZPContext& cx, const VAZPValues& values) -> VAZPValue {
                 if (!VAZPHasExpectedArgumentLength(cx, values, 2)) return VAZPValue();
                 std::u16string key = VAZPToString(cx, values[0]);
                 if (cx.failed()) return VAZPValue();
                 // A found value comes back as a string, while the default keeps the type the
                 // script passed in. A null getter counts as nothing found.
                 std::optional<std::string> value = getter ? getter(VAZPUtf8(key)) : std::nullopt;
                 return value ? VAZPValue::utf8(*value) : values[1];
               },
               true, 2)),
           u"getValue");
}

// The arguments are neither counted nor evaluated. The provider runs on each call, and no provider
// or no object gives null.
VAZPValue VAZPObjectProvider::invokeWithArguments(VAZPContext& cx, VAZPArgs, VAZPScope*) {
  std::optional<platform::Value> object = provider_ ? provider_() : std::nullopt;
  return VAZPRuntimeEntityConverter::runtimeValueFromHost(cx, object);
}

}  // namespace measurement
