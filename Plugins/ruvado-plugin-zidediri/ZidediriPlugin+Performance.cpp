// The performance actions: the collection switch, and custom traces kept
// by name from their start to their stop. Each lookup in the table and
// the trace call that goes with it happen under the table's lock, so a
// name is never started twice and a stopped trace is never counted.

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginArguments.h"
#include "platform/services/VOVPerformance.h"

using services::VOVPerformance;
using zidediri::positionalArgument;
using zidediri::stringValueOf;

void ZidediriPlugin::setPerformanceCollectionEnabled(const RVDInvokedUrlCommand& command) {
  setCollectionSwitch(command, kZidediriPerformanceCollectionEnabled,
                      [](bool enabled) { VOVPerformance::sharedInstance()->setDataCollectionEnabled(enabled); });
}

void ZidediriPlugin::isPerformanceCollectionEnabled(const RVDInvokedUrlCommand& command) {
  answerCollectionSwitch(command, kZidediriPerformanceCollectionEnabled);
}

void ZidediriPlugin::startTrace(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const std::string name = stringValueOf(positionalArgument(command, 0), "The trace name");
    {
      std::lock_guard lock(tracesMutex_);
      // A name already running keeps its trace, start time and counters.
      if (traces_.find(name) == traces_.end()) traces_.emplace(name, VOVPerformance::startTraceWithName(name));
    }
    sendPluginSuccess(command);
  });
}

void ZidediriPlugin::incrementCounter(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const std::string name = stringValueOf(positionalArgument(command, 0), "The trace name");
    const std::string counter = stringValueOf(positionalArgument(command, 1), "The counter name");
    {
      std::lock_guard lock(tracesMutex_);
      auto it = traces_.find(name);
      if (it != traces_.end()) {
        it->second->incrementMetric(counter, 1);
        sendPluginSuccess(command);
        return;
      }
    }
    sendPluginErrorWithMessage("Trace not found", command);
  });
}

void ZidediriPlugin::stopTrace(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const std::string name = stringValueOf(positionalArgument(command, 0), "The trace name");
    {
      std::lock_guard lock(tracesMutex_);
      auto it = traces_.find(name);
      if (it != traces_.end()) {
        it->second->stop();
        traces_.erase(it);
        sendPluginSuccess(command);
        return;
      }
    }
    sendPluginErrorWithMessage("Trace not found", command);
  });
}
