/*
 * Hands out traces and stores the records they deliver when they stop. Each trace gets a weak
 * reference to the instance that made it, and its record comes back through recordTrace, which
 * rewrites the stored list. Records are not cached in memory: reading and appending both load the
 * document again. One mutex covers the collection switch and the load, change and save of that
 * document, so concurrent stops do not lose each other's records.
 */
#include "platform/services/VOVPerformance.h"
#include "platform/services/VOVSharedInstance.h"

#include "platform/foundation/Log.h"

namespace services {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {
VOVSharedInstance<VOVPerformance>& sharedVOVPerformance() {
  static VOVSharedInstance<VOVPerformance> shared(
      [] { return std::make_shared<VOVPerformance>(VOVServiceContext::forDefaultApp("ZidediriPerformance", "VOVPerformanceQueue")); });
  return shared;
}
}  // namespace

std::shared_ptr<VOVPerformance> VOVPerformance::sharedInstance() { return sharedVOVPerformance().get(); }
void VOVPerformance::setSharedInstance(std::shared_ptr<VOVPerformance> instance) { sharedVOVPerformance().set(std::move(instance)); }

std::shared_ptr<VOVTrace> VOVPerformance::startTraceWithName(const std::string& name) {
  auto trace = sharedInstance()->traceWithName(name);
  trace->start();
  return trace;
}

VOVPerformance::VOVPerformance(VOVServiceContext context)
    : context_(std::move(context)), settings_(context_.folder, "settings.json"), traces_(context_.folder, "traces.json") {
  collectionEnabled_ = settings_.boolForKey("dataCollectionEnabled").value_or(true);
}

std::shared_ptr<VOVTrace> VOVPerformance::traceWithName(const std::string& name) {
  if (name.empty()) platform::logLine("[Zidediri/Performance] A trace needs a name; this one will not be recorded.");
  // weak_from_this is empty unless a shared_ptr owns this instance, so a VOVPerformance built on
  // the stack gives its traces nothing to report to.
  return std::make_shared<VOVTrace>(name, context_.clock, weak_from_this());
}

void VOVPerformance::setDataCollectionEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  collectionEnabled_ = enabled;
  settings_.setBool(enabled, "dataCollectionEnabled");
}

bool VOVPerformance::isDataCollectionEnabled() const {
  std::lock_guard lock(mutex_);
  return collectionEnabled_;
}

std::vector<Dictionary> VOVPerformance::recordedTraces() const {
  std::lock_guard lock(mutex_);
  std::vector<Dictionary> out;
  const Value document(traces_.load());
  if (const auto* list = document.find("traces"); list && list->asArray()) {
    for (const auto& record : *list->asArray()) {
      // Entries that are not dictionaries are left out of the result, though they still count
      // towards the limit in recordTrace.
      if (record.isDictionary()) out.push_back(*record.asDictionary());
    }
  }
  return out;
}

void VOVPerformance::recordTrace(Dictionary record) {
  std::lock_guard lock(mutex_);
  // The switch is read when the record arrives, so a trace started while collection was on is
  // dropped if it is off by then.
  if (!collectionEnabled_) return;
  Dictionary document = traces_.load();
  Array list;
  if (auto it = document.find("traces"); it != document.end() && it->second.asArray()) list = *it->second.asArray();
  list.emplace_back(std::move(record));
  // Drops from the front, where the oldest records are. With 100 stored, the new one makes 101 and
  // the range from begin to end - 100 holds just the first.
  if (list.size() > kVOVPerformanceMaxRecords) {
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kVOVPerformanceMaxRecords));
  }
  document["traces"] = std::move(list);
  traces_.save(document);
}

}  // namespace services
