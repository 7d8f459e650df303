/*
 * Connects the script runtime to the engine. A server config is turned into a host whose modules
 * are registered before its program is loaded; from then on each event is converted to the rules'
 * form, handed to the host, and the outcome converted back. Failure at either stage costs only the
 * editing: no host is made, or the event goes on as it came. The host holds the state of the event
 * last handled, so results must be read from it before the next one.
 */
#include "measurement/script/VAZPEngineEditing.h"

#include <map>
#include <string>

#include "measurement/proto/NanoMessage.h"
#include "measurement/script/VAZPNatives.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/VAZParameterUtil.h"
#include "measurement/storage/config/VAZConfigSettings.h"
#include "measurement/storage/identity/VAZIdentity.h"
#include "platform/foundation/Sandbox.h"

namespace measurement {

namespace {

// A setting without a name or a value is skipped, while an empty value is kept. When a name occurs
// twice, the later setting wins.
std::map<std::string, std::string, std::less<>> settingTexts(const VAZPBMeasurementConfig& config) {
  std::map<std::string, std::string, std::less<>> texts;
  for (const VAZPBSetting& setting :
       NANOGetArray<VAZPBSetting>(config, MeasurementConfigField::kSettings).value_or(std::vector<VAZPBSetting>{})) {
    auto key = NANOGetString(setting, SettingField::kName);
    auto value = NANOGetString(setting, SettingField::kValue);
    if (key && !key->empty() && value) texts.insert_or_assign(*key, *value);
  }
  return texts;
}

platform::Dictionary appMetadata() {
  const platform::Bundle& bundle = platform::Bundle::main();
  platform::Dictionary metadata{{"platform", platform::Value("ios")},
                                {"package_name", platform::Value(bundle.bundleIdentifier())},
                                {"rud_version", platform::Value(static_cast<std::int64_t>(
                                                    VAZIdentity::dazErezuzirureLibraryVersion()))}};
  // The key is left out, rather than set to an empty value, when the bundle has no version string.
  if (const platform::Value* version = bundle.objectForInfoDictionaryKey("CFBundleShortVersionString");
      version && version->isString()) {
    metadata["app_version"] = *version;
  }
  return metadata;
}

}  // namespace

std::shared_ptr<VAZPEventEditing> VAZPMakeEventEditing(const VAZPBMeasurementConfig& config,
                                                       std::shared_ptr<VAZMonitor> monitor) {
  if (!monitor) monitor = VAZMeasurementLocator::monitor();
  auto programs = NANOGetArray<VAZPBProgram>(config, MeasurementConfigField::kDynamicEventEditing);
  if (!programs || programs->empty()) return nullptr;

  auto host = std::make_shared<VAZPEventEditing>();
  // Shared by the creator and each store it makes, so the texts outlive the config, which is only
  // borrowed for this call.
  auto texts = std::make_shared<const std::map<std::string, std::string, std::less<>>>(settingTexts(config));
  // The creators must be in place before loadProgram, because the program's top-level statements
  // run there and may already require a module.
  host->setModuleCreator(
      [texts](VAZPHeap& heap) -> std::optional<VAZPValue> {
        return VAZPValue::object(VAZPMake<VAZPKeyValueStore>(
            heap, u"internal.remoteConfig", [texts](const std::string& key) -> std::optional<std::string> {
              auto it = texts->find(key);
              if (it == texts->end()) return std::nullopt;
              return it->second;
            }));
      },
      VAZPEModuleRemoteConfig);
  host->setModuleCreator(
      [](VAZPHeap& heap) -> std::optional<VAZPValue> {
        return VAZPValue::object(VAZPMake<VAZPObjectProvider>(
            heap, u"internal.appMetadata", [] { return std::optional<platform::Value>(appMetadata()); }));
      },
      VAZPEModuleAppMetadata);
  auto logger = std::make_shared<VAZPixieLogger>(monitor);
  host->setModuleCreator(
      [logger](VAZPHeap& heap) -> std::optional<VAZPValue> {
        return VAZPValue::object(VAZPMake<VAZPMessageLogger>(heap, logger));
      },
      VAZPEModuleLogger);

  std::optional<platform::Error> error;
  // A program that fails part way may have registered some rules already; returning null discards
  // them with the host.
  if (!host->loadProgram(programs->front(), error)) {
    monitor->logWithLevel(VAZMonitorLevel::ErrorMonitored, 29026, "Failed to initiate event editing instance",
                          error ? VAZLogContext(*error) : VAZLogContext());
    return nullptr;
  }
  monitor->logWithLevel(VAZMonitorLevel::Debug, 29027, "Loading Event Modification and Creation programs",
                        VAZLogContext(static_cast<long long>(programs->size())));
  return host;
}

void VAZPInstallEventEditing() {
  // No monitor is passed, so each host logs to the locator's monitor.
  VAZRemoteConfig::setEventEditingFactory(
      [](const VAZPBMeasurementConfig& config) { return VAZPMakeEventEditing(config); });
}

VAZPEvent VAZEventEditEvent(const VAZEvent& event) {
  platform::Dictionary parameters;
  for (const auto& [name, value] : event.parameters()) parameters.insert_or_assign(name, value.object());
  return VAZPEvent(event.name(), event.timestamp(), std::move(parameters));
}

std::optional<VAZEvent> VAZEventFromEditEvent(const VAZPEvent& event, bool isPublic) {
  std::string origin = "app";
  // The parameter is only read here: "_o" also stays among the parameters handed on.
  if (const platform::Value* o = event.parameterForName("_o"); o && o->isString()) origin = *o->asString();
  return VAZEvent::initWithOrigin(origin, isPublic, event.name(), event.timestamp(), 0,
                                  VAZRawParametersFromDictionary(event.parameters()));
}

namespace {

// The event with the rules' changes applied: what the rules left equal to
// its edit form keeps the stored value, what they changed or added is
// normalised as a non-public parameter, what they removed is gone.
std::optional<VAZEvent> eventWithEdits(const VAZEvent& event, const VAZPEvent& input, const VAZPEvent& output) {
  VAZParameters parameters;
  VAZRawParameters changed;
  for (const auto& [name, value] : output.parameters()) {
    // The comparison is between two edit forms, since the rules never saw the stored form. Integer
    // 5 rewritten as floating 5.0 counts as changed, and so does a parameter that is in the output
    // alone.
    const platform::Value* before = input.parameterForName(name);
    auto stored = event.parameters().find(name);
    if (before && stored != event.parameters().end() && VAZPIsEqualParameterValue(*before, value)) {
      parameters.insert_or_assign(name, stored->second);
    } else {
      changed.emplace(name, value);
    }
  }
  if (!changed.empty()) {
    // Only the changed names are taken from the normalised set: a value the
    // checks refuse is dropped, and no error parameter is added for it.
    auto normalized = VAZNormalizedParametersForParametersAndEventName(changed, output.name(), false, false);
    for (const auto& entry : changed) {
      // Without a normalised set all changed parameters are dropped, and the event keeps just the
      // untouched ones.
      if (!normalized) break;
      auto it = normalized->find(entry.first);
      if (it != normalized->end()) parameters.insert_or_assign(entry.first, it->second);
    }
  }
  return event.copyWithEdits(output.name(), output.timestamp(), std::move(parameters));
}

}  // namespace

bool VAZPRunEventEditing(VAZPEventEditing& host, const VAZEvent& event, std::optional<VAZEvent>& edited,
                         std::vector<VAZEvent>& created, platform::Error* error) {
  // Cleared before anything can fail, so a false return leaves no results from an earlier call.
  edited.reset();
  created.clear();
  std::optional<platform::Error> failure;
  // The returned bool is ignored: it is false both for a failure and for an event the rules left
  // alone, and only the error tells these apart.
  host.handleEvent(VAZEventEditEvent(event), failure);
  if (failure) {
    if (error) *error = *failure;
    return false;
  }
  if (host.hasEdits()) {
    edited = eventWithEdits(event, host.eventContext().inputEvent(), host.eventContext().outputEvent());
  }
  if (host.hasCreatedEvents()) {
    for (const VAZPEvent& logged : host.eventContext().eventsToLog()) {
      if (auto made = VAZEventFromEditEvent(logged, false)) created.push_back(std::move(*made));
    }
  }
  return true;
}

VAZEditedEvent VAZEditEvent(const VAZEvent& event, const VAZRemoteConfig& config, VAZMonitor& monitor) {
  // Starts as a copy of the given event, so each early return below hands back the event unedited
  // and without created events.
  VAZEditedEvent result{event, {}};
  if (!config.eesFeatureEnabled()) return result;
  std::shared_ptr<VAZPEventEditing> host = config.eventEditing();
  if (!host) return result;

  std::optional<VAZEvent> edited;
  platform::Error error;
  if (!VAZPRunEventEditing(*host, event, edited, result.createdEvents, &error)) {
    monitor.logWithLevel(VAZMonitorLevel::ErrorMonitored, 23223, "Event editing failed. Event name",
                         VAZLogContext(VAZFormattedEventName(event.name())));
    return result;
  }
  if (edited) result.event = std::move(*edited);
  return result;
}

}  // namespace measurement
