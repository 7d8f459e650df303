#pragma once
// The in-memory records the engine passes around: events, user properties,
// stored raw events, per-event counters, audience filters and their results;
// and their conversion to and from the measurement messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "measurement/storage/VAZValue.h"
#include "platform/foundation/Error.h"

namespace measurement {

class VAZEvent {
 public:
  // Validates origin and name, normalises the parameters and records the
  // origin as "_o"; nullopt when validation fails. A nil origin (nullopt)
  // always fails.
  static std::optional<VAZEvent> initWithOrigin(const std::optional<std::string>& origin, bool isPublic,
                                                const std::string& name, double timestamp, double previousTimestamp,
                                                const VAZRawParameters& parameters);
  // An event from parts that already are what initWithOrigin made of them
  // once (the origin among the parameters as "_o"); nothing is checked again.
  static VAZEvent initWithValidatedParts(std::string origin, std::string name, double timestamp,
                                         double previousTimestamp, VAZParameters parameters);

  std::optional<VAZEvent> copy() const;
  std::optional<VAZEvent> copyWithPreviousTimestamp(double previousTimestamp) const;
  std::optional<VAZEvent> copyWithParameters(const VAZRawParameters& parameters) const;
  // The event as an edit left it: the given name, time and parameters taken
  // as they are (nothing normalised, nothing added), origin and previous
  // time kept. nullopt when the name is not a valid event name.
  std::optional<VAZEvent> copyWithEdits(const std::string& name, double timestamp, VAZParameters parameters) const;

  const VAZParameters& parameters() const { return parameters_; }
  // The parameter of that name, else null.
  const VAZValue* parameter(std::string_view name) const {
    auto it = parameters_.find(name);
    return it == parameters_.end() ? nullptr : &it->second;
  }
  const std::string& origin() const { return origin_; }
  const std::string& name() const { return name_; }
  double timestamp() const { return timestamp_; }
  double previousTimestamp() const { return previousTimestamp_; }

  bool isConversion() const { return flag("_c"); }
  bool isRealtime() const;
  bool isDebug() const { return flag("_dbg"); }
  void setConversion(bool conversion);
  void setRealtime(bool realtime);
  void setDebug(bool debug);
  // The given parameters, normalised, under the event's own (which win).
  void applyParameters(const VAZRawParameters& parameters);
  // Adds "_si" and, when present and valid, "_sc" and "_sn"; true when added.
  bool addScreenParameters(const VAZRawParameters& parameters);

  // The event message: name, times in milliseconds, parameters.
  VAZPBEvent protoEvent() const;
  static std::optional<VAZEvent> initWithEventProto(const VAZPBEvent& proto);

 private:
  VAZEvent() = default;
  bool flag(const char* key) const;

  VAZParameters parameters_;
  std::string origin_;
  std::string name_;
  double timestamp_ = 0;
  double previousTimestamp_ = 0;
};

class VAZUserAttribute {
 public:
  // nullopt when the name or value fails the internal user-property rules.
  static std::optional<VAZUserAttribute> initWithOrigin(const std::string& origin, const std::string& name,
                                                        const VAZValue& value, double lastSetTimestamp);
  const std::string& origin() const { return origin_; }
  const std::string& name() const { return name_; }
  const VAZValue& value() const { return value_; }
  double lastSetTimestamp() const { return lastSetTimestamp_; }
  bool isPublic() const { return !name_.empty() && name_.front() != '_'; }
  VAZPBUserAttribute protoUserAttribute() const;

 private:
  VAZUserAttribute(std::string origin, std::string name, VAZValue value, double lastSetTimestamp)
      : origin_(std::move(origin)), name_(std::move(name)), value_(std::move(value)), lastSetTimestamp_(lastSetTimestamp) {}
  std::string origin_;
  std::string name_;
  VAZValue value_;
  double lastSetTimestamp_;
};

class VAZRawEventData {
 public:
  // nullopt (logged) for a missing event (28000) or a negative row id (28001).
  static std::optional<VAZRawEventData> initWithRawEvent(const std::optional<VAZEvent>& rawEvent, std::int64_t rowID,
                                                         std::int64_t metadataFingerprint);
  static std::optional<VAZRawEventData> initWithRawEvent(VAZEvent&& rawEvent, std::int64_t rowID,
                                                         std::int64_t metadataFingerprint);
  const VAZEvent& rawEvent() const { return rawEvent_; }
  std::int64_t rowID() const { return rowID_; }
  std::int64_t metadataFingerprint() const { return metadataFingerprint_; }

 private:
  VAZRawEventData(VAZEvent event, std::int64_t rowID, std::int64_t fingerprint)
      : rawEvent_(std::move(event)), rowID_(rowID), metadataFingerprint_(fingerprint) {}
  VAZEvent rawEvent_;
  std::int64_t rowID_;
  std::int64_t metadataFingerprint_;
};

class VAZEventAggregates {
 public:
  // nullopt when the name fails the internal event name rule, or (logged,
  // 17000) when a count is negative.
  static std::optional<VAZEventAggregates> initWithName(const std::string& name, std::int32_t lifetimeCount,
                                                        std::int32_t currentBundleCount,
                                                        std::int32_t currentSessionCount, double lastFireTimestamp);
  const std::string& name() const { return name_; }
  std::int32_t lifetimeCount() const { return lifetimeCount_; }
  std::int32_t currentBundleCount() const { return currentBundleCount_; }
  std::int32_t currentSessionCount() const { return currentSessionCount_; }
  // Add one; a count at INT32_MAX wraps to 0 (logged) instead of overflowing.
  void incrementLifetimeCount();
  void incrementCurrentBundleCount();
  void incrementCurrentSessionCount();

  double lastFireTimestamp = 0;
  double lastBundledTimestamp = 0;
  std::optional<std::int64_t> lastSampledComplexEventID;
  std::int32_t lastSamplingRate = 1;
  bool lastExemptFromSampling = false;
  std::int32_t lastBundledDay = 0;

 private:
  VAZEventAggregates() = default;
  std::string name_;
  std::int32_t lifetimeCount_ = 0;
  std::int32_t currentBundleCount_ = 0;
  std::int32_t currentSessionCount_ = 0;
};

struct VAZEventFilter {
  std::int32_t audienceID = 0;
  std::int32_t filterID = 0;
  std::string eventName;
  platform::Data data;
  bool sessionScoped = false;
  bool dynamic = false;
  bool sequence = false;
};

struct VAZPropertyFilter {
  std::int32_t audienceID = 0;
  std::int32_t filterID = 0;
  std::string propertyName;
  platform::Data data;
  bool sessionScoped = false;
  bool dynamic = false;
  bool sequence = false;
};

struct VAZFilterResult {
  std::int32_t audienceID = 0;
  platform::Data currentResults;
  platform::Data previousResults;
};

// ---- predicates on events
bool VAZEventUtilIsErrorEvent(const VAZEvent& event);
bool VAZEventUtilIsSubscriptionEvent(const VAZEvent& event);
std::int64_t VAZEventUtilNestedParamCount(const std::optional<VAZEvent>& event);

// ---- stored formats
// The event parsed from stored bytes; code 2 errors for anything else.
std::optional<VAZEvent> VAZEventFromNSData(const platform::Value& object, platform::Error* error);
platform::Data VAZNSDataFromEvent(const VAZEvent& event);
// A string value as text, a double as a double, anything else as its int64.
platform::Value VAZObjectFromValue(const VAZValue& value);

}  // namespace measurement
