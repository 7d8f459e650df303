#pragma once
// The runtime's face to the engine: the host made for a server config that
// carries event-editing programs, the conversions between the engine's
// events and the events rules see, and the editing step of the write path.

#include <memory>
#include <optional>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "measurement/script/VAZPEvent.h"
#include "measurement/script/VAZPEventEditing.h"
#include "measurement/storage/VAZMonitor.h"
#include "measurement/storage/VAZRecords.h"
#include "measurement/storage/config/VAZRemoteConfig.h"

namespace measurement {

// A host with the engine's modules ("internal.remoteConfig" over the
// config's settings, "internal.appMetadata", "internal.logger") and the
// config's first program loaded. Null when the config has no program or the
// program fails to load (logged, 29026); success is logged (29027).
std::shared_ptr<VAZPEventEditing> VAZPMakeEventEditing(const VAZPBMeasurementConfig& config,
                                                       std::shared_ptr<VAZMonitor> monitor = nullptr);

// Makes every config parsed from now on build its host with
// VAZPMakeEventEditing. The engine calls it once at start.
void VAZPInstallEventEditing();

// The event as rules see it: name, timestamp and plain parameters.
VAZPEvent VAZEventEditEvent(const VAZEvent& event);
// An engine event with the edited name, timestamp and parameters; its
// origin is the parameter "_o" when that is a string, else "app".
std::optional<VAZEvent> VAZEventFromEditEvent(const VAZPEvent& event, bool isPublic);

// Runs the host's rules on the event. False with the error when a rule
// failed; otherwise `edited` holds the edited event when the rules changed it
// and `created` the events the rules logged, in order, as non-public events
// (those that fail validation are dropped). The edited event is the event
// with the rules' changes and nothing else: parameters the rules left alone
// keep their stored values, changed ones are checked as the engine's own
// (non-public) parameters, origin and previous time stay.
bool VAZPRunEventEditing(VAZPEventEditing& host, const VAZEvent& event, std::optional<VAZEvent>& edited,
                         std::vector<VAZEvent>& created, platform::Error* error);

struct VAZEditedEvent {
  VAZEvent event;                       // the event to store (edited or not)
  std::vector<VAZEvent> createdEvents;  // non-public events the rules created, in order
};

// The editing step of the write path: with the feature on and a host for the
// current config, runs the rules on the event. A rule's failure keeps the
// event unedited and logs 23223; created events that fail validation are
// dropped. Must run on the worker queue (the host is not thread-safe).
VAZEditedEvent VAZEditEvent(const VAZEvent& event, const VAZRemoteConfig& config, VAZMonitor& monitor);

}  // namespace measurement
