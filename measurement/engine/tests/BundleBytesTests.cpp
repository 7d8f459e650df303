// Bundling copies the bytes of a stored event into the bundle when it leaves
// the event as it was stored, and encodes the event afresh otherwise. Both
// ways must make the same queue rows, byte for byte, and log the same lines:
// the same stored state is bundled once each way and the results compared.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "measurement/engine/tests/support/EngineHarness.h"
#include "measurement/storage/VAZHelpers.h"
#include "measurement/storage/VULUtilities.h"

using namespace measurement;
using namespace measurement::test;
using platform::Value;

namespace {

bool exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) ADD_FAILURE() << sql << ": " << (message ? message : "?");
  sqlite3_free(message);
  return rc == SQLITE_OK;
}

std::vector<std::string> column(sqlite3* db, const std::string& sql, int index) {
  std::vector<std::string> out;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return out;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, index);
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(statement);
  return out;
}

// Every table of the database put back as the snapshot file holds it.
void restore(sqlite3* db, const std::filesystem::path& snapshot) {
  ASSERT_TRUE(exec(db, "ATTACH DATABASE '" + snapshot.string() + "' AS snap"));
  for (const std::string& table :
       column(db, "SELECT name FROM snap.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", 0)) {
    std::string columns = "rowid";
    for (const std::string& name : column(db, "PRAGMA snap.table_info(\"" + table + "\")", 1)) {
      columns += ", \"" + name + "\"";
    }
    exec(db, "DELETE FROM main.\"" + table + "\"");
    exec(db, "INSERT INTO main.\"" + table + "\" (" + columns + ") SELECT " + columns + " FROM snap.\"" + table + "\"");
  }
  ASSERT_TRUE(exec(db, "DETACH DATABASE snap"));
}

struct Pass {
  std::vector<platform::Data> rows;  // the queue's bundles, inflated, in order
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> lines;  // message, code, level
};

// The encoding of an event message as the write path never makes it (kept
// by older versions, or written by other means), from its fields in order.
struct Wire {
  platform::Data bytes;
  Wire& varint(std::uint64_t v) {
    while (v >= 0x80) {
      bytes.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Wire& field(std::uint32_t tag, const platform::Data& value) {
    varint((tag << 3) | 2).varint(value.size());
    bytes.insert(bytes.end(), value.begin(), value.end());
    return *this;
  }
  Wire& text(std::uint32_t tag, const std::string& value) { return field(tag, platform::Data(value.begin(), value.end())); }
  Wire& integer(std::uint32_t tag, std::int64_t value) { return varint(tag << 3).varint(static_cast<std::uint64_t>(value)); }
};

platform::Data stringParam(const std::string& name, const std::string& value) {
  return Wire{}.text(1, name).text(2, value).bytes;
}
platform::Data intParam(const std::string& name, std::int64_t value) { return Wire{}.text(1, name).integer(3, value).bytes; }

class BundleBytes : public ::testing::Test {
 protected:
  BundleBytes() {
    engine.network->reachability().setForcedForTesting(false);
    engine.start();
    bundleAll();
    clearQueue();
  }

  VAZDatabase& db() { return *engine.centre()->database(); }
  sqlite3* handle() { return db().sqliteStore().sqliteHandle(); }

  void bundleAll() {
    engine.onWorker([](VAZMeasurement& m) {
      for (int i = 0; i < 100 && m.bundleRawEvents(); ++i) {
      }
    });
  }
  void clearQueue() { exec(handle(), "DELETE FROM queue"); }

  void insert(const std::optional<VAZEvent>& event, bool realtime = false) {
    ASSERT_TRUE(event);
    engine.onWorker([&](VAZMeasurement& m) {
      platform::Error error;
      VAZPBMeasurementBundle metadata = m.createRawEventMetadataWithUserAttributes({});
      ASSERT_TRUE(m.database()->insertIfNotExistsRawEventMetadata(metadata, &error));
      const std::int64_t fingerprint = vaz_64LSBMD5(metadata.protoBuffer().value_or(platform::Data{}));
      ASSERT_TRUE(m.database()->insertRawEvent(event, fingerprint, realtime, &error)) << error.description;
    });
  }
  // A row as another writer left it, under the fingerprint of the last
  // stored event.
  void insertRow(const std::string& name, const Value& timestamp, const platform::Data& data) {
    const std::vector<std::string> fingerprints =
        column(handle(), "SELECT metadata_fingerprint FROM raw_events ORDER BY rowid DESC LIMIT 1", 0);
    ASSERT_EQ(fingerprints.size(), 1u);
    platform::Error error;
    const VAZRecord row = {{"name", Value(name)},
                           {"timestamp", timestamp},
                           {"metadata_fingerprint", Value(std::stoll(fingerprints[0]))},
                           {"data", Value(data)},
                           {"is_realtime", Value(0)}};
    ASSERT_TRUE(db().sqliteStore().upsertRecord(row, "raw_events", &error)) << error.description;
  }

  Pass bundleOnce(bool reuse) {
    engine.onWorker([reuse](VAZMeasurement& m) { m.setReusesStoredEventBytes(reuse); });
    engine.rec.clear();
    bundleAll();
    Pass pass;
    engine.rec.queue->runUntilIdle();
    for (const RecordingLogger::Line& line : engine.rec.logger->lines()) {
      pass.lines.emplace_back(line.message, line.code, VAZMonitorLevelValue(line.level));
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle(), "SELECT data FROM queue ORDER BY rowid", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 0));
      const platform::Data gzipped(bytes, bytes + sqlite3_column_bytes(statement, 0));
      pass.rows.push_back(gul_dataByInflatingGzippedData(gzipped).valueOr(platform::Data{}));
    }
    sqlite3_finalize(statement);
    return pass;
  }

  EngineHarness engine;
};

TEST_F(BundleBytes, CopiedEventsMakeTheSameBundlesAsEventsEncodedAfresh) {
  engine.onWorker([](VAZMeasurement& m) {
    VAZPBMeasurementConfig config = serverConfig({{"measurement.upload.max_realtime_events_per_day", "2"}});
    VAZPBEventConfig signup;
    NANOSetString(signup, EventConfigField::kName, "signup");
    NANOSetBool(signup, EventConfigField::kCustomConversion, true);  // a custom conversion
    NANOSetArray(config, MeasurementConfigField::kEventConfig, std::vector<VAZPBEventConfig>{signup});
    ASSERT_TRUE(m.remoteConfigInstance()->updateMeasurementConfig(config));
  });
  // Through the write path: parameters of every type and range, user
  // properties, engagement, a session start, conversions, a purchase, an ad
  // impression (renamed when bundled) and real-time events over their cap.
  VAZAnalytics::setUserPropertyString(Value("gold"), "tier");
  engine.pump();
  engine.logEvent("level_up", {{"level", Value(7)}, {"character", Value("wizard")}, {"score", Value(1234.5)}});
  engine.logEvent("numbers", {{"big", Value(static_cast<long long>(INT64_MAX))},
                              {"small", Value(static_cast<long long>(INT64_MIN))},
                              {"zero", Value(0)},
                              {"negative", Value(-1)},
                              {"tiny", Value(5e-324)},
                              {"huge", Value(-1.5e300)}});
  engine.logEvent("texts", {{"accented", Value("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae")}, {"short", Value("a")}});
  engine.logEvent("no_params");
  platform::Dictionary many;
  for (int i = 0; i < 30; ++i) many["p" + std::to_string(100 + i)] = Value(i);
  engine.logEvent("many_params", many);
  VAZAnalytics::logInternalEventWithOrigin("auto", "_s", platform::Dictionary{});
  engine.pump();
  VAZAnalytics::logInternalEventWithOrigin("auto", "_e", platform::Dictionary{{"_et", Value(1500)}});
  engine.pump();
  VAZAnalytics::logInternalEventWithOrigin("auto", "_e", platform::Dictionary{{"_et", Value(700)}, {"_fr", Value(1)}});
  engine.pump();
  for (int i = 0; i < 3; ++i) engine.logEvent("signup", {{"method", Value("mail")}});
  engine.logEvent("ad_impression", {{"value", Value(0.25)}, {"currency", Value("EUR")}});
  VAZAnalytics::logInternalEventWithOrigin("auto", "_iap", platform::Dictionary{{"product_id", Value("gold_pack")}});
  engine.pump();
  VAZAnalytics::setUserPropertyString(Value("silver"), "tier");  // a second metadata record
  engine.pump();
  engine.logEvent("level_up", {{"level", Value(8)}, {"character", Value("wizard")}, {"score", Value(99.0)}});

  // Stored directly: events with previous times (one after its own time),
  // real-time flags, events an edit left unnormalised (a bad key, too many
  // parameters, an over-long internal value, a conversion flag without its
  // parameters), and events near the size limit of a bundle.
  const double now = engine.clock->now();
  insert(VAZEvent::initWithOrigin("app", false, "with_previous", now, now - 60, {{"x", VAZParameterObject(Value(1))}}));
  insert(VAZEvent::initWithOrigin("app", false, "previous_later", now, now + 60, {{"x", VAZParameterObject(Value(2))}}));
  insert(VAZEvent::initWithOrigin("app", false, "flagged", now, 0,
                                  {{"_r", VAZParameterObject(VAZValue(std::int64_t{1}))},
                                   {"_dbg", VAZParameterObject(VAZValue(std::int64_t{1}))}}),
         true);
  auto plain = VAZEvent::initWithOrigin("app", false, "edited", now, 0, {{"kept", VAZParameterObject(Value(1))}});
  ASSERT_TRUE(plain);
  VAZParameters edited = plain->parameters();
  edited.insert_or_assign("bad key!", VAZValue(std::int64_t{3}));
  insert(plain->copyWithEdits("edited_bad_key", now, edited));
  VAZParameters crowded = plain->parameters();
  for (int i = 0; i < 40; ++i) crowded.insert_or_assign("c" + std::to_string(100 + i), VAZValue(std::int64_t{i}));
  insert(plain->copyWithEdits("edited_crowded", now, crowded));
  VAZParameters longInternal = plain->parameters();
  longInternal.insert_or_assign("_pn", VAZValue(std::string(600, 'x')));
  insert(plain->copyWithEdits("_edited_internal", now, longInternal));
  VAZParameters flagged = plain->parameters();
  flagged.insert_or_assign("_c", VAZValue(std::int64_t{1}));
  insert(plain->copyWithEdits("edited_conversion", now, flagged));
  VAZParameters errorValue = plain->parameters();
  errorValue.insert_or_assign("_ev", VAZValue(std::string(300, 'e')));
  insert(plain->copyWithEdits("edited_error_value", now, errorValue));
  for (int i = 0; i < 3; ++i) {
    insert(VAZEvent::initWithOrigin("app", false, "large", now, 0,
                                    {{"blob", VAZParameterObject(Value(std::string(30000 + i, 'L')))}}));
  }

  // Rows in forms the write path does not make: the name inside the data,
  // parameters out of order, a longer-than-needed length, a float value, an
  // item list, an integer time column, a parameter with two values, a
  // duplicate parameter, and bytes that are no event at all.
  const platform::Data origin = stringParam("_o", "app");
  insertRow("named_inside", Value(now), Wire{}.field(1, origin).text(2, "named_inside").integer(3, 1).bytes);
  insertRow("unordered", Value(now), Wire{}.field(1, intParam("z", 1)).field(1, origin).field(1, intParam("a", 2)).bytes);
  {
    Wire padded;
    padded.varint((1 << 3) | 2).bytes.push_back(static_cast<std::uint8_t>(0x80 | origin.size()));
    padded.bytes.push_back(0);
    padded.bytes.insert(padded.bytes.end(), origin.begin(), origin.end());
    insertRow("long_length", Value(now), padded.bytes);
  }
  {
    Wire floatParam;
    floatParam.text(1, "f").varint((4 << 3) | 5);
    for (int i = 0; i < 4; ++i) floatParam.bytes.push_back(0x3f);
    insertRow("float_value", Value(now), Wire{}.field(1, floatParam.bytes).field(1, origin).bytes);
  }
  {
    const platform::Data item = Wire{}.field(6, stringParam("item_id", "sku1")).field(6, intParam("quantity", 2)).bytes;
    const platform::Data items = Wire{}.text(1, "items").field(6, item).bytes;
    insertRow("item_list", Value(now), Wire{}.field(1, origin).field(1, items).bytes);
  }
  insertRow("integer_time", Value(static_cast<long long>(now)), Wire{}.field(1, origin).field(1, intParam("n", 5)).bytes);
  insertRow("two_values", Value(now), Wire{}.field(1, origin).field(1, Wire{}.text(1, "v").text(2, "s").integer(3, 4).bytes).bytes);
  insertRow("duplicate", Value(now), Wire{}.field(1, origin).field(1, intParam("d", 1)).field(1, intParam("d", 2)).bytes);
  insertRow("garbage", Value(now), platform::Data{0xff, 0xff, 0xff});
  insertRow("no_origin", Value(now), Wire{}.field(1, intParam("n", 1)).bytes);
  // And an hour later, so the events also fall into more than one bundle.
  engine.advance(3600);
  engine.logEvent("level_up", {{"level", Value(9)}, {"character", Value("witch")}, {"score", Value(-0.0)}});

  const std::filesystem::path snapshot = engine.temp.path() / "before-bundling.sql";
  ASSERT_TRUE(exec(handle(), "VACUUM INTO '" + snapshot.string() + "'"));
  const double sampled = engine.centre()->persistedConfig()->lastMonitorDataSampledTimestamp();

  const Pass afresh = bundleOnce(false);
  restore(handle(), snapshot);
  engine.centre()->persistedConfig()->setLastMonitorDataSampledTimestamp(sampled);
  const Pass copied = bundleOnce(true);

  ASSERT_GE(afresh.rows.size(), 4u);
  ASSERT_EQ(copied.rows.size(), afresh.rows.size());
  for (std::size_t i = 0; i < afresh.rows.size(); ++i) {
    EXPECT_FALSE(afresh.rows[i].empty());
    EXPECT_TRUE(copied.rows[i] == afresh.rows[i]) << "queued bundle " << i << " differs";
  }
  EXPECT_TRUE(copied.lines == afresh.lines) << "the two passes logged different lines";
  // Nothing was left behind; every event that can be read travelled.
  platform::Error error;
  EXPECT_TRUE(*db().isRawEventsTableEmpty(&error));
  std::vector<std::string> names;
  for (const platform::Data& row : copied.rows) {
    auto bundle = VAZPBMeasurementBundle::initWithBuffer(row);
    ASSERT_TRUE(bundle);
    for (const std::string& name : eventNames(*bundle)) names.push_back(name);
  }
  for (const char* name : {"level_up", "numbers", "texts", "no_params", "many_params", "_s", "_e", "signup", "_ai",
                           "_iap", "with_previous", "previous_later", "flagged", "edited_bad_key", "edited_crowded",
                           "_edited_internal", "edited_conversion", "edited_error_value", "large", "named_inside",
                           "unordered", "long_length", "item_list", "integer_time", "two_values",
                           "duplicate"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " was not bundled";
  }
  // A parameter of no value the engine reads, bytes that are no event and an
  // event without its origin make their rows unreadable: they are dropped.
  for (const char* name : {"float_value", "garbage", "no_origin"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end()) << name << " was bundled";
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "level_up"), 3);
  EXPECT_EQ(std::count(names.begin(), names.end(), "large"), 3);
}

}  // namespace
