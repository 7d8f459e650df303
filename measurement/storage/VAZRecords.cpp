/*
 * Builds events, user attributes, raw event data and event aggregates from checked input, and
 * turns events and attributes into protos. An event normally passes through initWithOrigin, which
 * checks origin and name and normalises the parameters; the plain copies and the proto reader go
 * through it again, so they can fail like a first creation. The origin is held twice, in its own
 * field and as the parameter "_o", and the parameter is what carries it through the stored form.
 * Flags such as conversion and realtime are also ordinary parameters, so the setters edit the
 * parameter map.
 */
#include "measurement/storage/VAZRecords.h"

#include <climits>

#include "measurement/storage/VAZError.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "platform/foundation/Log.h"

namespace measurement {
namespace {

using platform::Value;
using V = VAZDataTypeValidator;

// The cast cuts toward zero: 1.2345 s becomes 1234 ms, and reading that back gives 1.234 s.
std::int64_t millis(double seconds) { return static_cast<std::int64_t>(seconds * 1000); }

// Converts a parameter map into a proto list, calling itself once for array items. Each item
// becomes a holder without a name whose kParamValue lists the item's parameters: "items" with two
// entries gives one param named "items" containing two holders. The event name is needed for the
// log message only.
std::vector<VAZPBEventParam> paramsProto(const VAZParameters& parameters, const std::string& eventName, bool nested) {
  std::vector<VAZPBEventParam> out;
  for (const auto& [key, value] : parameters) {
    VAZPBEventParam param;
    NANOSetString(param, EventParamField::kName, key);
    switch (value.valueType()) {
      case VAZValue::Double: NANOSetDouble(param, EventParamField::kDoubleValue, value.doubleValue()); break;
      case VAZValue::Int64: NANOSetInt64(param, EventParamField::kIntValue, value.int64Value()); break;
      case VAZValue::String: NANOSetString(param, EventParamField::kStringValue, *value.stringValue()); break;
      case VAZValue::Array: {
        // An array inside an array item is dropped. The continue belongs to the for loop, not the
        // switch, so the param that has only its name set is never appended.
        if (nested) {
          monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 16007,
                                 "Nested params cannot have more than 1 level. Event name, param name",
                                 VAZLogContexts{VAZFormattedEventName(eventName), VAZFormattedParameterName(key)});
          continue;
        }
        std::vector<VAZPBEventParam> items;
        for (const VAZValueItem& item : *value.arrayValue()) {
          VAZPBEventParam holder;
          NANOSetArray(holder, EventParamField::kParamValue, paramsProto(item, eventName, true));
          items.push_back(std::move(holder));
        }
        NANOSetArray(param, EventParamField::kParamValue, items);
        break;
      }
    }
    out.push_back(std::move(param));
  }
  return out;
}

}  // namespace

// ---- VAZEvent ----------------------------------------------------------------

std::optional<VAZEvent> VAZEvent::initWithOrigin(const std::optional<std::string>& origin, bool isPublic,
                                                 const std::string& name, double timestamp, double previousTimestamp,
                                                 const VAZRawParameters& parameters) {
  // An origin passes if it is a valid forwarded one, or if the forwarded check fails with exactly
  // VAZValidationNotForwarded and the internal check accepts it. Another forwarded failure ends
  // the creation without trying the internal rule. Dereferencing origin further down relies on
  // these checks turning down a missing one.
  const VAZAnyObject originObject = origin ? VAZAnyObject(Value(*origin)) : VAZAnyObject();
  V::Failure failure = 0;
  if (!V::isValidForwardedEventOrigin(originObject, &failure)) {
    if (failure != VAZValidationNotForwarded || !V::isValidInternalEventOrigin(originObject, nullptr)) {
      return std::nullopt;
    }
  }
  // A public name has to satisfy both rules, the public one here and the internal one on the next
  // line.
  if (isPublic && !V::isValidPublicEventName(Value(name), nullptr)) return std::nullopt;
  if (!V::isValidInternalEventName(Value(name), nullptr)) return std::nullopt;
  // Timestamps in the wrong order are only logged; the event is still created with both values as
  // given.
  if (previousTimestamp > timestamp) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 16002,
                           "Event created with previous timestamp after current timestamp");
  }
  VAZEvent event;
  event.origin_ = *origin;
  event.name_ = name;
  event.timestamp_ = timestamp;
  event.previousTimestamp_ = previousTimestamp;
  // Without a normalised result the event starts with an empty map. "_o" is set after
  // normalisation, so it replaces an "_o" supplied by the caller and always matches origin_.
  event.parameters_ =
      VAZNormalizedParametersForParametersAndEventName(parameters, name, isPublic, false).value_or(VAZParameters{});
  event.parameters_.insert_or_assign("_o", VAZValue(*origin));
  // The two ad events are checked even when they are not marked as conversions. A failed check
  // costs the event its "_c" mark, not its existence. The check gets the event's own map by
  // non-const reference, so it can edit the parameters.
  if ((event.isConversion() || name == "ad_impression" || name == "_ai") &&
      !VAZValidateConversionEventParameters(event.parameters_)) {
    event.parameters_.erase("_c");
  }
  return event;
}

// Nothing is checked, normalised or added here, not even "_o". The caller must pass parts that
// already meet the rules initWithOrigin enforces.
VAZEvent VAZEvent::initWithValidatedParts(std::string origin, std::string name, double timestamp,
                                          double previousTimestamp, VAZParameters parameters) {
  VAZEvent event;
  event.origin_ = std::move(origin);
  event.name_ = std::move(name);
  event.timestamp_ = timestamp;
  event.previousTimestamp_ = previousTimestamp;
  event.parameters_ = std::move(parameters);
  return event;
}

// The copy is normalised and validated afresh as a non-public event, so the result can be nullopt.
std::optional<VAZEvent> VAZEvent::copy() const { return copyWithParameters(VAZRawParametersFromParameters(parameters_)); }

std::optional<VAZEvent> VAZEvent::copyWithPreviousTimestamp(double previousTimestamp) const {
  return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp, VAZRawParametersFromParameters(parameters_));
}

// The given parameters replace the whole set instead of being merged; only "_o" is put back, by
// initWithOrigin.
std::optional<VAZEvent> VAZEvent::copyWithParameters(const VAZRawParameters& parameters) const {
  return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp_, parameters);
}

// Keeps the origin and the previous timestamp and checks just the new name. The parameters are
// taken as they are, so they must already be normalised and include "_o" if the edited event is to
// keep it.
std::optional<VAZEvent> VAZEvent::copyWithEdits(const std::string& name, double timestamp,
                                                VAZParameters parameters) const {
  if (!V::isValidInternalEventName(Value(name), nullptr)) return std::nullopt;
  VAZEvent event = *this;
  event.name_ = name;
  event.timestamp_ = timestamp;
  event.parameters_ = std::move(parameters);
  return event;
}

// Only an int64 of exactly 1 counts as set. A missing key, an int64 2, a double 1.0 or a string
// "1" all read as false.
bool VAZEvent::flag(const char* key) const {
  auto it = parameters_.find(key);
  return it != parameters_.end() && it->second.isInt64() && it->second.int64Value() == 1;
}

// Follows the same rule as flag, but reports a value of the wrong type instead of passing over it.
bool VAZEvent::isRealtime() const {
  auto it = parameters_.find("_r");
  if (it == parameters_.end()) return false;
  if (!it->second.isInt64()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 16006,
                           "Realtime parameter must be an int64. Event name", VAZLogContext(name_));
    return false;
  }
  return it->second.int64Value() == 1;
}

void VAZEvent::setConversion(bool conversion) {
  if (conversion) {
    // The check may change the map it is given, so it runs on a copy; when it fails, the event
    // stays exactly as it was.
    VAZParameters checked = parameters_;
    if (!VAZValidateConversionEventParameters(checked)) return;
    parameters_.insert_or_assign("_c", VAZValue(std::int64_t{1}));
    // Error 10 is what switching the conversion off records below, so switching it on again takes
    // that one back. An "_err" with another code stays.
    auto err = parameters_.find("_err");
    if (err != parameters_.end() && err->second.isInt64() && err->second.int64Value() == 10) parameters_.erase(err);
    return;
  }
  // erase returns the number of removed entries, so error 10 is added only if the event really was
  // marked; clearing an unmarked event changes nothing.
  if (parameters_.erase("_c")) VAZAddErrorParameter(parameters_, 10);
}

void VAZEvent::setRealtime(bool realtime) {
  if (realtime) parameters_.insert_or_assign("_r", VAZValue(std::int64_t{1}));
  else parameters_.erase("_r");
}

void VAZEvent::setDebug(bool debug) {
  if (debug) parameters_.insert_or_assign("_dbg", VAZValue(std::int64_t{1}));
  else parameters_.erase("_dbg");
}

// Fills in parameters the event lacks. The event's own values are written over the normalised new
// ones, so they win: an event with a=1 given a=2 and b=3 ends with a=1 and b=3. This also protects
// its "_o" and an "_err" it already has.
void VAZEvent::applyParameters(const VAZRawParameters& parameters) {
  if (parameters.empty()) return;
  auto normalized = VAZNormalizedParametersForParameters(parameters, false);
  if (!normalized || normalized->empty()) return;
  for (auto& [key, value] : parameters_) normalized->insert_or_assign(key, value);
  parameters_ = std::move(*normalized);
}

// Adds the screen ID, class and name together or not at all. The ID "_si" is required, while "_sc"
// and "_sn" may be absent but must be valid strings when present. An event that already has one of
// the three is left alone, so details of two screens are never mixed.
bool VAZEvent::addScreenParameters(const VAZRawParameters& parameters) {
  if (parameters.empty() || parameters_.count("_sn") || parameters_.count("_sc") || parameters_.count("_si")) {
    return false;
  }
  auto si = parameters.find("_si");
  if (si == parameters.end()) return false;
  // A screen text: a plain string or a string value.
  auto screenText = [](const VAZParameterObject& object) -> std::optional<std::string> {
    if (auto* plain = std::get_if<Value>(&object)) {
      if (plain->isString()) return *plain->asString();
      return std::nullopt;
    }
    const VAZValue& typed = std::get<VAZValue>(object);
    if (typed.isString()) return *typed.stringValue();
    return std::nullopt;
  };
  std::optional<std::string> screenClass;
  if (auto sc = parameters.find("_sc"); sc != parameters.end()) {
    screenClass = screenText(sc->second);
    if (!screenClass) return false;
    if (!V::isValidScreenParameterValue(Value(*screenClass), nullptr)) {
      monitor().logWithLevel(VAZMonitorLevel::Warning, 16003,
                             "Received invalid screen class", VAZLogContext(*screenClass));
      return false;
    }
  }
  std::optional<VAZValue> screenID;
  if (auto* plain = std::get_if<Value>(&si->second)) {
    // Booleans are excluded explicitly so that a plain true or false is not taken for a screen ID.
    // An already typed ID has to be an int64.
    if (plain->isNumber() && !plain->isBool()) screenID = VAZValue::valueFromObject(*plain);
  } else if (std::get<VAZValue>(si->second).isInt64()) {
    screenID = std::get<VAZValue>(si->second);
  }
  if (!screenID) return false;
  std::optional<std::string> screenName;
  if (auto sn = parameters.find("_sn"); sn != parameters.end()) {
    screenName = screenText(sn->second);
    if (!screenName) return false;
    if (!V::isValidScreenParameterValue(Value(*screenName), nullptr)) {
      monitor().logWithLevel(VAZMonitorLevel::Warning, 16004, "Received invalid screen name", VAZLogContext(*screenName));
      return false;
    }
  }
  // Writing starts only after the last check, so each refusal above leaves the event unchanged.
  parameters_.insert_or_assign("_si", *screenID);
  if (screenClass) parameters_.insert_or_assign("_sc", VAZValue(*screenClass));
  if (screenName) parameters_.insert_or_assign("_sn", VAZValue(*screenName));
  return true;
}

VAZPBEvent VAZEvent::protoEvent() const {
  VAZPBEvent proto;
  NANOSetString(proto, EventField::kName, name_);
  NANOSetInt64(proto, EventField::kTimestampMillis, millis(timestamp_));
  // A previous timestamp of zero or less is left out of the proto.
  if (previousTimestamp_ > 2.220446049250313e-16) NANOSetInt64(proto, EventField::kPreviousTimestampMillis, millis(previousTimestamp_));
  NANOSetArray(proto, EventField::kParams, paramsProto(parameters_, name_, false));
  return proto;
}

// Rebuilds an event by collecting its parameters and passing them to initWithOrigin as a
// non-public event. Times are divided by 1000 to get back from milliseconds to seconds. If a
// parameter name occurs twice, the later value wins.
std::optional<VAZEvent> VAZEvent::initWithEventProto(const VAZPBEvent& proto) {
  const std::string name = NANOGetString(proto, EventField::kName).value_or("");
  const double timestamp = static_cast<double>(NANOGetInt64(proto, EventField::kTimestampMillis)) / 1000.0;
  const double previous = static_cast<double>(NANOGetInt64(proto, EventField::kPreviousTimestampMillis)) / 1000.0;
  std::optional<std::string> origin;
  VAZRawParameters parameters;
  for (const VAZPBEventParam& param : NANOGetArray<VAZPBEventParam>(proto, EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
    auto paramName = NANOGetString(param, EventParamField::kName);
    if (!paramName) {
      monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 15000,
                             "Ignoring parameter. Parameter name is nil. Event name", VAZLogContext(name));
      continue;
    }
    // The origin is taken out of the list and handed over separately, since initWithOrigin adds
    // "_o" itself. An "_o" without a string fails the whole event, whereas a parameter without a
    // name is merely skipped.
    if (*paramName == "_o") {
      auto text = NANOHasField(param, EventParamField::kStringValue) ? NANOGetString(param, EventParamField::kStringValue) : std::nullopt;
      if (!text) {
        monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 15001,
                               "Cannot create an event from event proto. Origin parameter is not a string. Event name",
                               VAZLogContext(name));
        return std::nullopt;
      }
      origin = *text;
      continue;
    }
    // The field is tested before it is read to tell which type was stored. If the string is marked
    // present but can't be read, control falls through to the number fields.
    if (NANOHasField(param, EventParamField::kStringValue)) {
      if (auto text = NANOGetString(param, EventParamField::kStringValue)) {
        parameters.insert_or_assign(*paramName, VAZValue(*text));
        continue;
      }
    }
    if (NANOHasField(param, EventParamField::kIntValue)) {
      parameters.insert_or_assign(*paramName, VAZValue(NANOGetInt64(param, EventParamField::kIntValue)));
    } else if (NANOHasField(param, EventParamField::kDoubleValue)) {
      parameters.insert_or_assign(*paramName, VAZValue(NANOGetDouble(param, EventParamField::kDoubleValue)));
    } else {
      monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 15002,
                             "Unknown event parameter type from converting an event proto into VAZEvent instance. Event "
                             "param name",
                             VAZLogContext(VAZFormattedParameterName(*paramName)));
    }
  }
  return initWithOrigin(origin, false, name, timestamp, previous, parameters);
}

// ---- VAZUserAttribute ----------------------------------------------------------

std::optional<VAZUserAttribute> VAZUserAttribute::initWithOrigin(const std::string& origin, const std::string& name,
                                                                 const VAZValue& value, double lastSetTimestamp) {
  // The value check also receives the name, so the name is checked first.
  if (!V::isValidInternalUserAttributeName(Value(name), nullptr)) return std::nullopt;
  if (!V::isValidInternalUserAttributeValue(value, name, nullptr)) return std::nullopt;
  return VAZUserAttribute(origin, name, value, lastSetTimestamp);
}

VAZPBUserAttribute VAZUserAttribute::protoUserAttribute() const {
  VAZPBUserAttribute proto;
  NANOSetString(proto, UserAttributeField::kName, name_);
  // The value goes into the field of its own type, so an int64 5 and a double 5.0 stay distinct.
  // An array writes no value field.
  switch (value_.valueType()) {
    case VAZValue::Double: NANOSetDouble(proto, UserAttributeField::kDoubleValue, value_.doubleValue()); break;
    case VAZValue::Int64: NANOSetInt64(proto, UserAttributeField::kIntValue, value_.int64Value()); break;
    case VAZValue::String: NANOSetString(proto, UserAttributeField::kStringValue, *value_.stringValue()); break;
    case VAZValue::Array: break;
  }
  NANOSetInt64(proto, UserAttributeField::kSetTimestampMillis, millis(lastSetTimestamp_));
  return proto;
}

// ---- VAZRawEventData and VAZEventAggregates ------------------------------------

std::optional<VAZRawEventData> VAZRawEventData::initWithRawEvent(const std::optional<VAZEvent>& rawEvent,
                                                                 std::int64_t rowID, std::int64_t metadataFingerprint) {
  if (!rawEvent) {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 28000,
                           "Failed to create raw event data. Received invalid raw event.");
    return std::nullopt;
  }
  // Row ID 0 is accepted; only negative IDs are refused.
  if (rowID < 0) {
    monitor().logWithLevel(VAZMonitorLevel::WarningMonitored, 28001,
                           "Failed to create raw event data. Received invalid row ID. Row ID",
                           VAZLogContext(static_cast<long long>(rowID)));
    return std::nullopt;
  }
  return VAZRawEventData(*rawEvent, rowID, metadataFingerprint);
}

std::optional<VAZRawEventData> VAZRawEventData::initWithRawEvent(VAZEvent&& rawEvent, std::int64_t rowID,
                                                                 std::int64_t metadataFingerprint) {
  // This overload moves the event instead of copying it. A negative row ID goes to the overload
  // above, which logs and refuses it. Wrapping the event in an optional selects that overload;
  // passing the bare rvalue would call this one again.
  if (rowID < 0) return initWithRawEvent(std::optional<VAZEvent>(std::move(rawEvent)), rowID, metadataFingerprint);
  return VAZRawEventData(std::move(rawEvent), rowID, metadataFingerprint);
}

std::optional<VAZEventAggregates> VAZEventAggregates::initWithName(const std::string& name, std::int32_t lifetimeCount,
                                                                   std::int32_t currentBundleCount,
                                                                   std::int32_t currentSessionCount,
                                                                   double lastFireTimestamp) {
  if (!V::isValidInternalEventName(Value(name), nullptr)) return std::nullopt;
  // One negative count refuses the whole object, while zeros are fine. The last fire timestamp is
  // stored as given.
  if (lifetimeCount < 0 || currentBundleCount < 0 || currentSessionCount < 0) {
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, 17000,
                           "Failed to create event aggregates object. Received negative count.");
    return std::nullopt;
  }
  VAZEventAggregates aggregates;
  aggregates.name_ = name;
  aggregates.lifetimeCount_ = lifetimeCount;
  aggregates.currentBundleCount_ = currentBundleCount;
  aggregates.currentSessionCount_ = currentSessionCount;
  aggregates.lastFireTimestamp = lastFireTimestamp;
  return aggregates;
}

namespace {
// Tests the limit before adding, because overflowing a signed integer is undefined behaviour in
// C++. A count of 2147483646 rises to 2147483647, and the next call sets it to 0, not 1, and logs
// the given code.
void increment(std::int32_t& count, std::int64_t code, const char* message) {
  if (count == INT32_MAX) {
    count = 0;
    monitor().logWithLevel(VAZMonitorLevel::WarningSilent, code, message);
    return;
  }
  ++count;
}
}  // namespace

void VAZEventAggregates::incrementLifetimeCount() {
  increment(lifetimeCount_, 17001, "Lifetime count overflow. Lifetime count reset to 0.");
}
void VAZEventAggregates::incrementCurrentBundleCount() {
  increment(currentBundleCount_, 17002, "Bundle count overflow. Bundle count reset to 0.");
}
void VAZEventAggregates::incrementCurrentSessionCount() {
  increment(currentSessionCount_, 17003, "Session count overflow. Session count reset to 0.");
}

// ---- predicates ----------------------------------------------------------------

bool VAZEventUtilIsErrorEvent(const VAZEvent& event) {
  if (event.name().empty()) {
    monitor().logWithLevel(VAZMonitorLevel::ErrorSilent, 18004, "Cannot check the event name. Name is empty");
    return false;
  }
  return event.name() == "_err";
}

bool VAZEventUtilIsSubscriptionEvent(const VAZEvent& event) {
  // The first two names count by themselves. An "_iap" event counts only if its "subscription"
  // parameter is an int64 1; the same number as a double or a string does not.
  if (event.name() == "_assc" || event.name() == "_assr") return true;
  if (event.name() != "_iap") return false;
  auto it = event.parameters().find("subscription");
  return it != event.parameters().end() && it->second.isInt64() && it->second.int64Value() == 1;
}

// Adds up the items in all array parameters, not the parameters inside those items: arrays of 3
// and 2 items give 5, however many keys each item has. A missing event gives 0.
std::int64_t VAZEventUtilNestedParamCount(const std::optional<VAZEvent>& event) {
  if (!event) return 0;
  std::int64_t count = 0;
  for (const auto& [key, value] : event->parameters()) {
    if (const VAZValueArray* items = value.arrayValue()) count += static_cast<std::int64_t>(items->size());
  }
  return count;
}

// ---- stored formats ------------------------------------------------------------

std::optional<VAZEvent> VAZEventFromNSData(const Value& object, platform::Error* error) {
  // Decoding has three stages: the object must be data, the data must parse as a proto, and the
  // proto must pass the event checks. The stages share one error code, so only the message tells
  // which one failed.
  const platform::Data* data = object.asData();
  if (!data) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Failed to convert data to an event. Data must be a NSData instance");
    return std::nullopt;
  }
  auto proto = VAZPBEvent::initWithBuffer(*data);
  if (!proto) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Failed to parse event from data");
    return std::nullopt;
  }
  auto event = VAZEvent::initWithEventProto(*proto);
  if (!event) {
    VAZSetError(error, VAZErrorCodeDatabaseNotOpen, "Failed to initialize event from proto data");
    return std::nullopt;
  }
  return event;
}

platform::Data VAZNSDataFromEvent(const VAZEvent& event) {
  // If the proto yields no buffer, the result is empty data.
  return event.protoEvent().protoBuffer().value_or(platform::Data{});
}

Value VAZObjectFromValue(const VAZValue& value) {
  if (value.isString()) return Value(*value.stringValue());
  if (value.isDouble()) return Value(value.doubleValue());
  // Whatever is neither string nor double is read as an int64, so callers must not pass an array.
  return Value(static_cast<long long>(value.int64Value()));
}

}  // namespace measurement
