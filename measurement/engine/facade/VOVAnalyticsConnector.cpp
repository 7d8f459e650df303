/*
 * Bridges the interop interface to the engine: calls coming in are filtered by origin and name,
 * reshaped, and passed to the static analytics facade or to the conditional property controller,
 * while logged events travel the other way to registered listeners. `load` has to run before the
 * app is configured, since it registers both the start callback and the component that makes
 * connectors. Each connector keeps its own listeners by origin and at most one engine listener,
 * both under one mutex. An outgoing event is matched to listeners on the thread that logged it,
 * simplified on the connector queue and delivered on the main queue.
 */
#include "measurement/engine/facade/VOVAnalyticsConnector.h"

#include <utility>

#include "measurement/engine/VAZMeasurement.h"
#include "measurement/engine/facade/VOVAnalytics.h"
#include "measurement/engine/VAZBoundedWait.h"
#include "measurement/engine/VAZConditionalUserPropertyController.h"
#include "measurement/engine/screen/VAZScreenViewReporter.h"
#include "measurement/engine/facade/VOVConnectorUtils.h"
#include "measurement/storage/VAZDataTypeValidator.h"
#include "measurement/storage/VAZRuntimeClasses.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/services/VOVApp.h"

namespace measurement {
namespace {

using platform::Dictionary;
using platform::Value;

// One serial queue of the process, shared by every connector.
std::shared_ptr<platform::dispatch::Executor> processConnectorQueue() {
  // Initialisation of a function-local static is thread-safe, so connectors created at the same
  // time on different threads still get the same queue.
  static const std::shared_ptr<platform::dispatch::Executor> queue =
      platform::dispatch::SerialQueue::create("VOVAnalyticsConnectorQueue");
  return queue;
}

// The "_cis" integration of a campaign event, by origin.
const char* campaignIntegration(const std::string& origin) {
  if (origin == "zcm") return "zcm_integration";
  if (origin == "fdl") return "fdl_integration";
  if (origin == "fiam") return "fiam_integration";
  if (origin == "frc") return "frc_integration";
  // With no match, the caller leaves any "_cis" already in the parameters as it was.
  return nullptr;
}

}  // namespace

// ---- registration and creation

void VOVAnalyticsConnector::load() {
  // The facade is linked in: the engine's look-ups by name find it.
  VAZRuntimeClasses::registerClass("VOVAnalytics");
  // A URL the application is launched with waits for the engine's start.
  VAZMeasurement::subscribeForAppDidFinishLaunchingNotifications();
  // Screens are followed from the first view controller that appears, which
  // may come before analytics starts.
  VAZScreenViewReporter::installAppearanceHooks();
  // The callback hands over no configuration of its own, only the app's options; it runs when the
  // core configures the app, not during this call.
  services::VOVApp::registerInternalLibrary({"zaze-duvidivid", "10.17.0",
                                             [](const services::VOVOptions& options) {
                                               VOVAnalytics::startWithConfiguration(std::nullopt, options);
                                             }},
                                            &VOVAnalyticsConnector::componentsToRegister);
}

std::vector<services::VOVComponent> VOVAnalyticsConnector::componentsToRegister() {
  return {services::VOVComponent::componentWithProtocol<services::VOVAnalyticsInterop>(
      services::VOVInstantiationTiming::Lazy,
      [](services::VOVComponentContainer&, bool& isCacheEligible) -> std::shared_ptr<services::VOVAnalyticsInterop> {
        // A fresh connector for each request keeps listener maps apart: two libraries registering
        // for the same origin on one shared connector would replace each other's listener.
        isCacheEligible = false;
        return create();
      })};
}

std::shared_ptr<VOVAnalyticsConnector> VOVAnalyticsConnector::create() { return create(Dependencies{}); }

// Fills in each absent part before construction, so the other methods use the queues and the clock
// without null checks. The controller may stay null and is resolved on each use.
std::shared_ptr<VOVAnalyticsConnector> VOVAnalyticsConnector::create(Dependencies dependencies) {
  if (!dependencies.connectorQueue) dependencies.connectorQueue = processConnectorQueue();
  if (!dependencies.mainQueue) {
    // The main executor is not owned here, so the deleter does nothing; an ordinary one would
    // destroy a process-wide object when the last connector goes.
    dependencies.mainQueue = std::shared_ptr<platform::dispatch::Executor>(&platform::dispatch::main(),
                                                                           [](platform::dispatch::Executor*) {});
  }
  if (!dependencies.clock) dependencies.clock = platform::dispatch::Clock::system();
  // The constructor is private, which rules out make_shared. Shared ownership is required all the
  // same, because listener registration relies on weak_from_this.
  return std::shared_ptr<VOVAnalyticsConnector>(new VOVAnalyticsConnector(std::move(dependencies)));
}

VOVAnalyticsConnector::VOVAnalyticsConnector(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

VOVAnalyticsConnector::~VOVAnalyticsConnector() {
  // Its listener could reach nobody any more: do not leave it behind.
  if (logEventListener_ != 0) VOVAnalytics::removeLogEventListener(logEventListener_);
}

VAZConditionalUserPropertyController& VOVAnalyticsConnector::controller() const {
  // An injected controller is a plain pointer that is not owned, so it has to outlive the
  // connector.
  return dependencies_.controller ? *dependencies_.controller : VAZConditionalUserPropertyController::sharedInstance();
}

double VOVAnalyticsConnector::now() const { return dependencies_.clock->now(); }

// ---- events and user properties

void VOVAnalyticsConnector::logEventWithOrigin(const std::string& origin, const std::string& name,
                                               const std::optional<Dictionary>& parameters) {
  // An event that fails either check is dropped without any sign to the caller.
  if (!VOVConnectorUtils::isOriginAllowed(origin) || !VOVConnectorUtils::shouldLogEventWithName(name, parameters)) {
    return;
  }
  // Works on a copy because the caller's parameters are const; absent ones become an empty
  // dictionary, so the additions below have somewhere to go.
  Dictionary copy = parameters.value_or(Dictionary{});
  if (name == "_cmp") {
    // Overwrites a "_cis" the caller sent. For example, "_cmp" from "fdl" goes out with "_cis" set
    // to "fdl_integration", while "_cmp" from "clx" goes out unchanged.
    if (const char* integration = campaignIntegration(origin)) copy["_cis"] = Value(integration);
  } else if (name == "_ae" && origin == "clx") {
    copy["_r"] = Value(1);
  }
  VOVAnalytics::logInternalEventWithOrigin(origin, name, copy);
}

void VOVAnalyticsConnector::setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                                      const std::optional<Value>& value) {
  // Only origin and name are checked here. The value goes on as it is, and nullopt asks for
  // removal.
  if (!VOVConnectorUtils::isOriginAllowed(origin) || !VOVConnectorUtils::isUserPropertyAllowed(name, origin)) return;
  VOVAnalytics::setInternalUserProperty(value, name, origin);
}

std::int32_t VOVAnalyticsConnector::maxUserProperties(const std::string& origin) {
  // The answer comes on the connector queue: waiting there would only wait
  // out the time limit.
  if (dependencies_.connectorQueue->isCurrent()) return 0;
  struct Answer {
    std::mutex mutex;
    std::int32_t count = 0;
  };
  // Shared with the callback, because the answer may arrive after the wait has timed out and this
  // frame is gone; a late answer then writes to memory the callback still owns.
  auto answer = std::make_shared<Answer>();
  VAZBoundedWait done;
  VOVAnalytics::maxUserPropertiesForOrigin(origin, dependencies_.connectorQueue, [answer, done](std::int64_t count) {
    {
      std::lock_guard lock(answer->mutex);
      answer->count = static_cast<std::int32_t>(count);
    }
    done.signal();
  });
  // A caller cannot tell a time-out from a real count of 0.
  if (!done.waitForSeconds(dependencies_.maxUserPropertiesTimeout)) return 0;
  std::lock_guard lock(answer->mutex);
  return answer->count;
}

void VOVAnalyticsConnector::getUserPropertiesWithCallback(std::function<void(const Dictionary&)> callback) {
  if (!callback) return;
  // Asks for internal properties as well and lets the query filter below decide which names get
  // through. The callback runs on the connector queue, with an empty dictionary if nothing passes.
  // The connector itself is not captured, so it may be gone by then.
  VOVAnalytics::userPropertiesIncludingInternal(true, dependencies_.connectorQueue,
                                                [callback = std::move(callback)](Dictionary properties) {
                                                  Dictionary allowed;
                                                  for (auto& [name, value] : properties) {
                                                    if (VOVConnectorUtils::isUserPropertyAllowedForQuery(name)) {
                                                      allowed.emplace(name, std::move(value));
                                                    }
                                                  }
                                                  callback(allowed);
                                                });
}

// ---- conditional user properties

void VOVAnalyticsConnector::setConditionalUserProperty(const Dictionary& dictionary) {
  if (dictionary.empty()) return;
  VAZConditionalUserProperty property;
  // A field of the wrong kind makes the record invalid; the validators of
  // the controller would refuse it, so it is refused here, where the kind
  // is still known (an absent value would otherwise read as a removal).
  bool valid = true;
  // The flag only ever goes from true to false, so one bad field condemns the record wherever it
  // comes in the iteration.
  const auto text = [&valid](const Value& value, std::string& field) {
    if (const std::string* string = value.asString()) {
      field = *string;
    } else {
      valid = false;
    }
  };
  // Null leaves the event unset, and so does a dictionary without a string "name", for which
  // eventFromDictionary returns nullopt. Neither makes the record invalid.
  const auto event = [this, &valid](const Value& value, std::optional<VAZEvent>& field) {
    if (const Dictionary* fields = value.asDictionary()) {
      field = eventFromDictionary(*fields);
    } else if (!value.isNull()) {
      valid = false;
    }
  };
  // Keys not listed here are ignored, and a missing key leaves the field at its default.
  for (const auto& [key, value] : dictionary) {
    if (key == "expiredEvent") {
      event(value, property.expiredEvent);
    } else if (key == "timedOutEvent") {
      event(value, property.timedOutEvent);
    } else if (key == "triggeredEvent") {
      event(value, property.triggeredEvent);
    } else if (key == "value") {
      if (value.isString()) {
        property.value = VAZValue(*value.asString());
      } else if (value.isNumber() && !value.isBool()) {
        // Booleans are excluded by name, so true is refused below instead of being stored as a
        // number.
        property.value = VAZValue::valueFromObject(value);
      } else if (!value.isNull()) {
        VAZDataTypeValidator::isValidConditionalUserPropertyValue(value);  // logs why
        valid = false;
      }
    } else if (key == "creationTimestamp") {
      property.creationTimestamp = value.doubleValue();
    } else if (key == "name") {
      text(value, property.name);
    } else if (key == "origin") {
      text(value, property.origin);
    } else if (key == "triggerEventName") {
      // Null is accepted here as "no trigger", whereas a null "name" or "origin" makes the record
      // invalid.
      if (!value.isNull()) text(value, property.triggerEventName);
    } else if (key == "triggerTimeout") {
      property.triggerTimeout = value.doubleValue();
    } else if (key == "timeToLive") {
      property.timeToLive = value.doubleValue();
    } else if (key == "triggeredTimestamp") {
      property.triggeredTimestamp = value.doubleValue();
    } else if (key == "active") {
      property.active = value.boolValue();
    }
  }
  if (!valid) return;
  controller().setConditionalUserProperty(property, property.name);
}

void VOVAnalyticsConnector::clearConditionalUserProperty(const std::string&, const std::string& origin,
                                                         const std::string& clearEventName,
                                                         const Dictionary& clearEventParameters) {
  // The key to clear comes from these parameters, so without one there is nothing to act on. With
  // {"promo": 1}, the property "promo" is cleared and the clear event carries promo = 1.
  if (clearEventParameters.empty()) return;
  const auto& [key, value] = *clearEventParameters.begin();
  if (key.empty() || value.isNull()) return;
  // Only the first parameter travels with the clear event.
  controller().clearConditionalUserPropertyWithClearEvent(eventWithOrigin(origin, clearEventName, {{key, value}}),
                                                          key);
}

std::vector<Dictionary> VOVAnalyticsConnector::conditionalUserProperties(const std::string& origin,
                                                                         const std::string& propertyNamePrefix) {
  std::vector<Dictionary> answer;
  auto properties = controller().conditionalUserPropertiesWithNamePrefix(Value(propertyNamePrefix), Value(origin));
  for (const VAZConditionalUserProperty& property : properties.value_or(std::vector<VAZConditionalUserProperty>{})) {
    // Only string values are reported: a property holding the number 5 is left out. The check also
    // guards the dereference of stringValue below.
    if (property.name.empty() || !property.value || !property.value->isString()) continue;
    answer.push_back(Dictionary{{"name", Value(property.name)}, {"value", Value(*property.value->stringValue())}});
  }
  return answer;
}

// ---- listeners

void VOVAnalyticsConnector::registerAnalyticsListener(std::shared_ptr<Listener> listener, const std::string& origin) {
  if (!listener || !VOVConnectorUtils::isListenerOriginAllowed(origin)) return;
  // Held across the engine registration too: two threads registering at once could otherwise both
  // see token 0 and install two engine listeners, which would deliver each event twice.
  std::lock_guard lock(mutex_);
  // One listener per origin: registering again replaces the earlier one and keeps the engine
  // listener already installed.
  listeners_.insert_or_assign(origin, std::move(listener));
  if (logEventListener_ != 0) return;
  // A strong pointer held by the engine would keep the connector alive, and its destructor, which
  // removes the engine listener, would not run.
  std::weak_ptr<VOVAnalyticsConnector> weak = weak_from_this();
  logEventListener_ = VOVAnalytics::addLogEventListener([weak](const VAZEvent& event) {
    if (auto self = weak.lock()) self->eventLogged(event);
  });
}

void VOVAnalyticsConnector::unregisterAnalyticsListenerWithOrigin(const std::string& origin) {
  std::lock_guard lock(mutex_);
  listeners_.erase(origin);
  // The engine listener stays while another origin still has a listener. An unknown origin erases
  // nothing.
  if (!listeners_.empty() || logEventListener_ == 0) return;
  VOVAnalytics::removeLogEventListener(logEventListener_);
  // Back to 0, so that the next registration installs a new engine listener and the destructor
  // does not remove this one again.
  logEventListener_ = 0;
}

void VOVAnalyticsConnector::eventLogged(const VAZEvent& event) {
  if (!VOVConnectorUtils::isEventNameAllowedForListeners(event.name())) return;
  // The listeners to call, chosen now: later registrations do not change
  // where this event goes.
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(mutex_);
    // An exact origin match wins and gets the event alone. Only an app origin without a listener
    // of its own fans out to all registered listeners.
    if (auto found = listeners_.find(event.origin()); found != listeners_.end()) {
      targets.push_back(found->second);
    } else if (VOVConnectorUtils::isAppOrigin(event.origin())) {
      for (const auto& [origin, listener] : listeners_) targets.push_back(listener);
    }
  }
  if (targets.empty()) return;
  auto mainQueue = dependencies_.mainQueue;
  // The event is copied because the reference is good only during this call. The targets are held
  // by shared pointers, so a listener unregistered meanwhile stays alive and still receives this
  // event. Capturing the main queue instead of the connector lets delivery outlast the connector.
  dependencies_.connectorQueue->async([event, targets = std::move(targets), mainQueue] {
    Dictionary parameters = simplifiedParametersFromEventParameters(event.parameters());
    mainQueue->async([name = event.name(), parameters = std::move(parameters), targets] {
      for (const auto& listener : targets) listener->messageTriggered(name, parameters);
    });
  });
}

VAZLogEventListenerToken VOVAnalyticsConnector::logEventListener() const {
  std::lock_guard lock(mutex_);
  return logEventListener_;
}

std::map<std::string, std::shared_ptr<VOVAnalyticsConnector::Listener>> VOVAnalyticsConnector::listeners() const {
  // Returns a copy, so the caller can walk it without holding the lock.
  std::lock_guard lock(mutex_);
  return listeners_;
}

// ---- helpers

Dictionary VOVAnalyticsConnector::simplifiedParametersFromEventParameters(const VAZParameters& parameters) {
  Dictionary simplified;
  for (const auto& [name, value] : parameters) {
    if (value.isDouble()) {
      simplified[name] = Value(value.doubleValue());
    } else if (value.isInt64()) {
      // std::int64_t is long on some platforms and long long on others; the cast settles on one
      // type.
      simplified[name] = Value(static_cast<long long>(value.int64Value()));
    } else if (value.isString()) {
      simplified[name] = Value(*value.stringValue());
    }
  }
  return simplified;
}

std::optional<VAZEvent> VOVAnalyticsConnector::eventFromDictionary(const Dictionary& dictionary) const {
  const auto field = [&dictionary](const char* key) -> const Value* {
    auto found = dictionary.find(key);
    // Points into the caller's dictionary, so the result is good only while that dictionary is
    // unchanged.
    return found == dictionary.end() ? nullptr : &found->second;
  };
  const Value* origin = field("origin");
  const Value* name = field("name");
  const Value* parameters = field("parameters");
  const Value* timestamp = field("timestamp");
  // The name is the one required field; the others fall back to a default when absent or of the
  // wrong kind.
  if (!name || !name->isString()) return std::nullopt;
  const Dictionary* parameterFields = parameters ? parameters->asDictionary() : nullptr;
  // For example, {"name": "x", "timestamp": "5"} gives an event without origin or parameters,
  // stamped with the current time, because the timestamp is a string and not a number.
  return VAZEvent::initWithOrigin(origin && origin->isString() ? std::optional<std::string>(*origin->asString())
                                                               : std::nullopt,
                                  false, *name->asString(),
                                  timestamp && timestamp->isNumber() ? timestamp->doubleValue() : now(), 0,
                                  parameterFields ? VAZRawParametersFromDictionary(*parameterFields)
                                                  : VAZRawParameters{});
}

std::optional<VAZEvent> VOVAnalyticsConnector::eventWithOrigin(const std::string& origin, const std::string& eventName,
                                                               const Dictionary& parameters) const {
  // Stamped from the connector's clock, so an injected clock decides the time of clear events.
  return VAZEvent::initWithOrigin(origin, false, eventName, now(), 0, VAZRawParametersFromDictionary(parameters));
}

}  // namespace measurement
