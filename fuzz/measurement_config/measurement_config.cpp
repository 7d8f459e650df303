// The server's measurement config as the engine takes it: decoded, given
// this app's id (the engine drops a config of another app before anything
// else), stored and parsed by the settings, reloaded from the database, and
// its audiences handed to the audience store and judged against a sample
// event and user properties.

#include "fuzz/FuzzTarget.h"
#include "measurement/engine/audience/VAZAudience.h"
#include "measurement/engine/audience/VAZAudienceFilterEvaluation.h"
#include "measurement/engine/audience/VAZAudienceFilterSupport.h"
#include "measurement/engine/audience/VAZAudienceValidation.h"
#include "measurement/storage/config/VAZRemoteConfig.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;

namespace {

constexpr const char* kAppID = "1:123:ios:abc";

// State that outlives a single input: the one static instance keeps its database, so what one
// input stores is still there for the next. Member order matters: audience is built on a raw
// pointer to db, and db on the sandbox folder, so reverse destruction takes audience first, then
// db, then temp.
struct World {
  test::LocatorMonitor rec;
  platform::testing::TempSandbox temp;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::unique_ptr<VAZDatabase> db;
  std::unique_ptr<VAZAudience> audience;
  VAZParameters parameters{{"value", VAZValue(std::int64_t{12})}, {"currency", VAZValue(std::string("EUR"))}};
  std::optional<VAZEventAggregates> counts = VAZEventAggregates::initWithName("purchase", 9, 3, 3, 0);
  // "level" appears twice, as the integer 7 and the double 6.5, so each property filter meets both
  // number types as well as a string.
  std::vector<VAZUserAttribute> properties{
      *VAZUserAttribute::initWithOrigin("app", "tier", VAZValue(std::string("Gold")), 1),
      *VAZUserAttribute::initWithOrigin("app", "level", VAZValue(std::int64_t{7}), 1),
      *VAZUserAttribute::initWithOrigin("app", "level", VAZValue(6.5), 1),
  };

  World() {
    platform::Error error;
    db = VAZDatabase::create(VAZDatabaseFileName, nullptr, &error, {temp.sandbox(), rec.monitor, clock, nullptr});
    audience = VAZAudience::initWithDatabase(db.get());
  }
  VAZRemoteConfig::Dependencies dependencies() {
    VAZRemoteConfig::Dependencies deps;
    deps.monitor = rec.monitor;
    deps.clock = clock;
    return deps;
  }
};

// Runs the filters of every audience, even one the validation turns down, and drops all results:
// only a crash or sanitizer report counts here. A missing filter list becomes an empty one. Each
// property filter meets each sample property, so two filters make six evaluations.
void judge(World& world, const std::vector<VAZPBAudience>& audiences) {
  for (const VAZPBAudience& audience : audiences) {
    (void)VAZIsValidAudienceProto(audience, {}, nullptr);
    for (const VAZPBEventFilter& filter :
         NANOGetArray<VAZPBEventFilter>(audience, AudienceField::kEventFilters).value_or(std::vector<VAZPBEventFilter>())) {
      (void)VAZAudienceEvaluateEventFilter(&filter, "purchase", world.parameters, &*world.counts);
    }
    for (const VAZPBPropertyFilter& filter : NANOGetArray<VAZPBPropertyFilter>(audience, AudienceField::kPropertyFilters)
                                                 .value_or(std::vector<VAZPBPropertyFilter>())) {
      for (const VAZUserAttribute& property : world.properties) (void)VAZAudienceEvaluatePropertyFilter(&filter, &property);
    }
  }
}

}  // namespace

RUVADO_FUZZ_TARGET(measurement_config) {
  static World world;
  auto config = VAZPBMeasurementConfig::initWithBuffer(data, size);
  if (!config) return 0;
  NANOSetString(*config, MeasurementConfigField::kAppId, kAppID);
  // Taken from the full config before the copy below loses them; a config without audiences gives
  // an empty list.
  const std::vector<VAZPBAudience> audiences =
      NANOGetArray<VAZPBAudience>(*config, MeasurementConfigField::kAudiences).value_or(std::vector<VAZPBAudience>{});
  // Only the copy is stripped, so the settings see a config with no audiences and those go to the
  // audience store separately.
  VAZPBMeasurementConfig rest = *config;
  NANOClearField(rest, MeasurementConfigField::kAudiences);

  auto settings = VAZRemoteConfig::create(kAppID, world.db.get(), std::nullopt, world.dependencies());
  // When the settings refuse the config, only the reads and the reload are skipped; the audiences
  // are still stored and judged.
  if (settings && settings->updateMeasurementConfig(rest)) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(VAZConfigSetting::Count); ++i) {
      (void)settings->setting(static_cast<VAZConfigSetting>(i));
    }
    (void)settings->dataControls();
    (void)settings->consentDefaults();
    (void)settings->isEventBlocklisted("purchase");
    (void)settings->samplingRateForEvent("purchase");
    (void)settings->uploadURL();
    // The next start reads the stored config.
    auto reloaded = VAZRemoteConfig::create(kAppID, world.db.get(), std::nullopt, world.dependencies());
    // The second instance shares nothing with the first but the database, monitor and clock, so
    // equal versions show that the config went through storage.
    ruvado_fuzz::check(reloaded && reloaded->version() == settings->version(), "a stored config loads again");
  }
  if (world.audience) (void)world.audience->updateAudiences(audiences);
  judge(world, audiences);
  // The recorder lives as long as the static world, so it is emptied after each input that gets
  // this far.
  world.rec.clear();
  return 0;
}
