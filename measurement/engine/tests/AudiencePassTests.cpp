// Audience evaluation over whole bundling passes: what a pass stores (the
// audience result rows) and what a bundle carries (the audience leaves) for a
// table of definitions and event runs, byte for byte, and that a pass sees a
// changed definition set, a reset or a rolled-back pass at its next event.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "measurement/engine/audience/VAZAudience.h"
#include "measurement/engine/tests/support/AudienceMessages.h"
#include "measurement/storage/VAZMeasurementLocator.h"
#include "measurement/storage/database/VAZDatabase.h"
#include "measurement/storage/tests/support/TestSupport.h"
#include "platform/security/Digest.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using namespace measurement::test;

namespace {

// Seconds, like every time in a Step. A day is 675 × 128 seconds, so adding one to a multiple of
// 128 leaves another multiple of 128, which keeps the expected bytes readable (see kStart).
constexpr double kOneDay = 86'400;
// Epoch seconds, and a multiple of 128. A protobuf varint carries the low seven bits in its first
// byte, so a small offset changes only that byte: kStart is 80c3bbc206 and kStart + 10 is
// 8ac3bbc206. Changing this value means working out every time in the expected rows and leaves
// again.
constexpr double kStart = 1'750'000'000;

// The traits a filter can carry, in any mix. With none set it is a plain filter. Designated
// initializers must follow the order of declaration, so {.dynamic = true, .sessionScoped = true}
// compiles and the reverse does not.
struct Kind {
  bool dynamic = false;
  bool sequence = false;
  bool sessionScoped = false;
};

// An event filter on `name` whose "value" parameter is greater than `above`.
VAZPBEventFilter valueFilter(std::int32_t id, const std::string& name, int above, Kind kind = {}) {
  // The bound is strict and travels as text: above 9, an event with value 9 fails and one with 12
  // holds. The parameter name must match the one that AudiencePass::run puts on its events, or no
  // event would ever meet the filter.
  VAZPBEventFilter filter = eventFilter(
      {.id = id,
       .eventName = name,
       .parameters = {FilterFields{.number = NumberFilterFields{.type = kGreater, .value = std::to_string(above)},
                                   .parameterName = "value"}}});
  // A flag is written only when it is wanted, so a plain filter leaves the fields absent instead
  // of storing an explicit false.
  if (kind.dynamic) NANOSetBool(filter, EventFilterField::kDynamic, true);
  if (kind.sequence) NANOSetBool(filter, EventFilterField::kSequence, true);
  if (kind.sessionScoped) NANOSetBool(filter, EventFilterField::kSessionScoped, true);
  return filter;
}

// An event filter on `name` that holds once the name's lifetime count is
// greater than `above`.
VAZPBEventFilter countFilter(std::int32_t id, const std::string& name, int above, Kind kind = {}) {
  // This filter has no parameter condition, so the event's value plays no part. With above = 2 it
  // fails at lifetime counts 1 and 2 and holds from the third event on. The count comes from the
  // step, not from the number of events the test has run.
  VAZPBEventFilter filter =
      eventFilter({.id = id, .eventName = name, .count = NumberFilterFields{.type = kGreater, .value = std::to_string(above)}});
  if (kind.dynamic) NANOSetBool(filter, EventFilterField::kDynamic, true);
  if (kind.sequence) NANOSetBool(filter, EventFilterField::kSequence, true);
  if (kind.sessionScoped) NANOSetBool(filter, EventFilterField::kSessionScoped, true);
  return filter;
}

// A property filter on "tier" equal to `value`.
VAZPBPropertyFilter tierFilter(std::int32_t id, const std::string& value, Kind kind = {}) {
  // The comparison is for the whole string. The property name is fixed because both property steps
  // in AudiencePass::run set "tier".
  VAZPBPropertyFilter filter = propertyFilter(
      {.id = id,
       .propertyName = "tier",
       .filter = FilterFields{.string = StringFilterFields{.type = kExact, .expression = value}}});
  if (kind.dynamic) NANOSetBool(filter, PropertyFilterField::kDynamic, true);
  if (kind.sequence) NANOSetBool(filter, PropertyFilterField::kSequence, true);
  if (kind.sessionScoped) NANOSetBool(filter, PropertyFilterField::kSessionScoped, true);
  return filter;
}

// One step of a pass.
struct Step {
  // Inside Step this enum hides the outer Kind, which describes filters. Property and NanoProperty
  // carry the same data and differ only in which evaluator entry point receives it.
  enum Kind { Event, Property, NanoProperty, SessionStart } kind = Event;
  std::string name;  // event name, or the property's value
  double value = 0;  // the event's "value" parameter
  // Epoch seconds, where a fraction is allowed. Unused by a session start.
  double time = 0;
  std::int32_t count = 1;  // the event name's lifetime count
};

// The count is given by hand because nothing here tallies events. A test with a count filter has
// to pass rising counts itself, as the "purchase" events with 1, 2 and 3 do.
Step event(const std::string& name, double value, double time, std::int32_t count = 1) {
  return Step{Step::Event, name, value, time, count};
}
// The tier's value travels in the name field. The numeric value and the count stay zero because
// run reads neither for a property.
Step tier(const std::string& value, double time) { return Step{Step::Property, value, 0, time, 0}; }
// The same change as tier(), but handed over as a protobuf message with its time in milliseconds.
Step nanoTier(const std::string& value, double time) { return Step{Step::NanoProperty, value, 0, time, 0}; }
Step sessionStart() { return Step{Step::SessionStart, "", 0, 0, 0}; }

// Keeps the order given and widens each id to 64 bits, so the result compares directly with the
// ids the database answers. A case must therefore list its audiences in the order the database
// returns them.
std::vector<std::int64_t> allIDs(const std::vector<VAZPBAudience>& audiences) {
  std::vector<std::int64_t> out;
  for (const auto& audience : audiences) out.push_back(NANOGetInt32(audience, AudienceField::kAudienceId));
  return out;
}

// Runs steps against a real evaluator on a real database in a temporary sandbox. pass() wraps
// run() in a transaction and ends with bundling, then rows() and logged() show what it left
// behind. A test may also call run() and bundle() directly, to work outside a transaction or to
// leave bundling out.
class AudiencePass : public ::testing::Test {
 protected:
  AudiencePass() {
    platform::Error error;
    database = VAZDatabase::create(VAZDatabaseFileName, nullptr, &error, {temp.sandbox(), rec.monitor});
    EXPECT_TRUE(database) << error.description;
    audience = VAZAudience::initWithDatabase(database.get());
  }

  // Sends one step to the evaluator and answers its success, which pass() turns into commit or
  // rollback. The cache may be null when an event is evaluated by itself, outside a pass.
  bool run(const Step& step, VAZAudienceTimestampsCache* cache) {
    switch (step.kind) {
      case Step::Event: {
        // The one parameter is named "value", the name that valueFilter looks for.
        VAZParameters parameters{{"value", VAZValue(step.value)}};
        // The same count fills all three count arguments, so a count filter gives the same answer
        // whichever of them it reads.
        auto aggregates = VAZEventAggregates::initWithName(step.name, step.count, step.count, step.count, step.time);
        return audience->evaluateFiltersForEventName(step.name, parameters, &*aggregates, step.time, cache);
      }
      case Step::Property: {
        // For a property step the name field holds the new value. The property itself is always
        // "tier".
        auto property = VAZUserAttribute::initWithOrigin("app", "tier", VAZValue(step.name), step.time);
        return audience->evaluateFiltersForUserProperty(*property, cache, step.time);
      }
      case Step::NanoProperty: {
        VAZPBUserAttribute proto;
        NANOSetString(proto, UserAttributeField::kName, "tier");
        NANOSetString(proto, UserAttributeField::kStringValue, step.name);
        // The message holds milliseconds, so kStart + 20 goes in as 1750000020000. The cast drops
        // anything finer than a millisecond.
        NANOSetInt64(proto, UserAttributeField::kSetTimestampMillis, static_cast<std::int64_t>(step.time * 1000));
        // No separate time is passed, so the one in the message has to serve. The "gold" set this
        // way at kStart + 20 is stored with exactly that second.
        return audience->evaluateFiltersForNanoUserProperty(proto, cache, std::nullopt);
      }
      // Needs neither the name, the time nor the cache. Only session-scoped filters lose their
      // results: audience 8 in the table keeps its match on "purchase" and loses the one on
      // "tier".
      case Step::SessionStart:
        return audience->clearEvaluationResultsForSessionScopedFilters();
    }
    // Each enumerator returns above. Any other value would fail the step, and with it the pass.
    return false;
  }

  // One bundling pass: the steps and the bundle's results in one
  // transaction, one timestamps cache for all of it. Answers the leaves.
  std::string pass(const std::vector<Step>& steps) {
    // Declared outside the transaction because the leaves are filled inside it and turned into
    // text once it has committed.
    std::vector<VAZPBAudienceLeafFilterResult> leaves;
    // The callback's answer decides the transaction: false rolls everything back and makes
    // performTransaction answer false. EXPECT is used because ASSERT cannot return from a function
    // that answers a string.
    EXPECT_TRUE(database->performTransaction([&] {
      VAZAudienceTimestampsCache times;
      for (const Step& step : steps) {
        // The first failing step ends the pass before bundling, so no leaves are made from half a
        // pass.
        if (!run(step, &times)) return false;
      }
      // Bundling has to come last and in the same transaction. It reads the results of the steps
      // before it, and it also writes: a row's previous results are set only here, which is why
      // rows() shows equal halves after a pass that judged something. An empty pass is bundled as
      // well.
      return audience->resultsForBundling(&leaves);
    }));
    std::string out;
    // A leaf that cannot be serialized becomes a bare "leaf " line, so the comparison fails
    // visibly instead of the leaf going missing.
    for (const auto& leaf : leaves) out += "leaf " + platform::hexString(leaf.protoBuffer().value_or(platform::Data{})) + "\n";
    return out;
  }

  // Bundles by itself, with no steps and no surrounding transaction, for tests that have already
  // run their events.
  std::vector<VAZPBAudienceLeafFilterResult> bundle() {
    std::vector<VAZPBAudienceLeafFilterResult> leaves;
    EXPECT_TRUE(audience->resultsForBundling(&leaves));
    return leaves;
  }

  // The audience evaluator's log codes since the last call.
  std::string logged() {
    std::string out;
    // Repeats and order are kept, so a code logged twice appears twice, as in " 6035 6035". Codes
    // outside the evaluator's own are skipped, so that other messages in the same recorder do not
    // break the transcript.
    for (std::int64_t code : rec.codes()) {
      if ((code >= 6000 && code < 7000) || code == 42000 || code == 42001) out += " " + std::to_string(code);
    }
    // Emptied on each call, so that every pass answers only for its own messages.
    rec.clear();
    // A quiet pass adds no line at all, so cases that expect no log codes need not mention them.
    return out.empty() ? "" : "logs" + out + "\n";
  }

  // Every stored result row.
  std::string rows() {
    platform::Error error;
    std::string out;
    for (const auto& [id, result] : database->allFilterResults(&error)) {
      // Current results come first and previous ones second. The two differ after a pass that
      // judged nothing but trimmed a sequence filter's times: the current half is then shorter.
      out += "row " + std::to_string(id) + " " + platform::hexString(result.currentResults) + " " +
             platform::hexString(result.previousResults) + "\n";
    }
    return out;
  }

  // Members are destroyed in reverse order, so the evaluator goes before its database, and both go
  // before the monitor and the sandbox directory they use. Keep this order when adding members.
  platform::testing::TempSandbox temp;
  LocatorMonitor rec;
  std::unique_ptr<VAZDatabase> database;
  std::unique_ptr<VAZAudience> audience;
};

// The expected bytes pin down several rules. A plain filter keeps its match: values 5, 12 and 3
// against "above 9" leave it matched. A dynamic event filter keeps its match as well, with the
// time of the last event that met it, while the dynamic filter for "gold" drops its match once the
// tier turns silver. Sequence event filters gather whole seconds, sorted and without duplicates,
// so purchases at +0.2 and +0.9 leave one time. The next pass starts from the last of those times
// alone.
TEST_F(AudiencePass, StoredRowsAndBundleLeavesAreThoseOfEventByEventEvaluation) {
  struct Case {
    const char* name;
    std::vector<VAZPBAudience> audiences;
    // One inner list is one pass, and state carries over from pass to pass within a case. The
    // empty list in the sequence case still bundles. It shows the times trimmed from two to one,
    // and a leaf that carries no previous results because nothing was judged.
    std::vector<std::vector<Step>> passes;
    std::string expected;  // rows, leaves and audience log codes after each pass
    std::function<void(VAZDatabase&)> before = nullptr;  // rows stored beforehand
  } cases[] = {
      {"plain event filters",
       {audienceOf(1, {valueFilter(0, "purchase", 9), valueFilter(1, "purchase", 50)}),
        audienceOf(2, {valueFilter(70, "purchase", 20)})},
       {{event("purchase", 5, kStart), event("purchase", 12, kStart + 10), event("purchase", 3, kStart + 20)},
        {event("purchase", 60, kStart + 30)},
        {event("refund", 60, kStart + 40)}},
       "row 1 08031001 08031001\n"
       "row 2 0800084010001000 0800084010001000\n"
       "leaf 08011204080310012001\n"
       "leaf 0802120808000840100010002001\n"
       "--\n"
       "row 1 08031003 08031003\n"
       "row 2 0800084010001040 0800084010001040\n"
       "leaf 08011204080310031a04080310012000\n"
       "leaf 0802120808000840100010401a0808000840100010002000\n"
       "--\n"
       "row 1 08031003 08031003\n"
       "row 2 0800084010001040 0800084010001040\n"
       "leaf 08011204080310032000\n"
       "leaf 0802120808000840100010402000\n"
       "--\n"},
      {"dynamic and session-scoped event filters with a session start",
       {audienceOf(3, {valueFilter(0, "purchase", 9, {.dynamic = true}),
                       countFilter(1, "purchase", 2, {.sessionScoped = true}),
                       valueFilter(2, "level_up", 0, {.dynamic = true, .sessionScoped = true})})},
       {{event("purchase", 12, kStart + 0.4, 1), event("purchase", 3, kStart + 5, 2), event("purchase", 15, kStart + 9.9, 3),
         event("level_up", 1, kStart + 11, 1)},
        {sessionStart(), event("purchase", 2, kStart + 100, 4), event("level_up", 5, kStart + 101, 2)},
        {sessionStart()}},
       "row 3 080710071a0808001089c3bbc2061a0808011089c3bbc2061a080802108bc3bbc206 080710071a0808001089c3bbc2061a0808011089c3bbc2061a080802108bc3bbc206\n"
       "leaf 08031222080710071a0808001089c3bbc2061a0808011089c3bbc2061a080802108bc3bbc2062001\n"
       "--\n"
       "row 3 080710071a0808001089c3bbc2061a08080110e4c3bbc2061a08080210e5c3bbc206 080710071a0808001089c3bbc2061a08080110e4c3bbc2061a08080210e5c3bbc206\n"
       "leaf 08031222080710071a0808001089c3bbc2061a08080110e4c3bbc2061a08080210e5c3bbc2061a22080710071a0808001089c3bbc2061a0808011089c3bbc2061a080802108bc3bbc2062000\n"
       "--\n"
       "row 3 080110011a0808001089c3bbc206 080110011a0808001089c3bbc206\n"
       "leaf 0803120e080110011a0808001089c3bbc2061a22080710071a0808001089c3bbc2061a08080110e4c3bbc2061a08080210e5c3bbc2062000\n"
       "--\n"},
      {"sequence filters over days",
       {audienceOf(4, {valueFilter(0, "purchase", 9, {.sequence = true}), valueFilter(1, "level_up", 0, {.sequence = true})}),
        audienceOf(5, {valueFilter(3, "purchase", 9, {.sequence = true, .sessionScoped = true})})},
       {{event("purchase", 12, kStart + 0.2), event("purchase", 12, kStart + 0.9), event("level_up", 1, kStart + 1.1),
         event("purchase", 20, kStart + kOneDay), event("purchase", 1, kStart + kOneDay + 5)},
        {},
        {event("purchase", 30, kStart + 2 * kOneDay), event("purchase", 30, kStart + 2 * kOneDay - 50)},
        {sessionStart(), event("purchase", 40, kStart + 3 * kOneDay)}},
       "row 4 08031003220e08001080c3bbc2061080e6c0c206220808011081c3bbc206 08031003220e08001080c3bbc2061080e6c0c206220808011081c3bbc206\n"
       "row 5 08081008220e08031080c3bbc2061080e6c0c206 08081008220e08031080c3bbc2061080e6c0c206\n"
       "leaf 0804121e08031003220e08001080c3bbc2061080e6c0c206220808011081c3bbc2062001\n"
       "leaf 0805121408081008220e08031080c3bbc2061080e6c0c2062001\n"
       "--\n"
       "row 4 08031003220808001080e6c0c206220808011081c3bbc206 08031003220e08001080c3bbc2061080e6c0c206220808011081c3bbc206\n"
       "row 5 08081008220808031080e6c0c206 08081008220e08031080c3bbc2061080e6c0c206\n"
       "leaf 0804121808031003220808001080e6c0c206220808011081c3bbc2062000\n"
       "leaf 0805120e08081008220808031080e6c0c2062000\n"
       "--\n"
       "row 4 08031003221408001080e6c0c20610ce88c6c206108089c6c206220808011081c3bbc206 08031003221408001080e6c0c20610ce88c6c206108089c6c206220808011081c3bbc206\n"
       "row 5 08081008221408031080e6c0c20610ce88c6c206108089c6c206 08081008221408031080e6c0c20610ce88c6c206108089c6c206\n"
       "leaf 0804122408031003221408001080e6c0c20610ce88c6c206108089c6c206220808011081c3bbc2061a1e08031003220e08001080c3bbc2061080e6c0c206220808011081c3bbc2062000\n"
       "leaf 0805121a08081008221408031080e6c0c20610ce88c6c206108089c6c2061a1408081008220e08031080c3bbc2061080e6c0c2062000\n"
       "--\n"
       "row 4 08031003220e0800108089c6c2061080accbc206220808011081c3bbc206 08031003220e0800108089c6c2061080accbc206220808011081c3bbc206\n"
       "row 5 08081008220808031080accbc206 08081008220808031080accbc206\n"
       "leaf 0804121e08031003220e0800108089c6c2061080accbc206220808011081c3bbc2061a2408031003221408001080e6c0c20610ce88c6c206108089c6c206220808011081c3bbc2062000\n"
       "leaf 0805120e08081008220808031080accbc2062001\n"
       "--\n"},
      {"property filters of every kind",
       {audienceOf(6, {}, {tierFilter(0, "gold"), tierFilter(1, "gold", {.dynamic = true}),
                           tierFilter(2, "gold", {.sessionScoped = true}), tierFilter(3, "gold", {.sequence = true}),
                           tierFilter(4, "silver", {.dynamic = true, .sessionScoped = true})})},
       {{tier("silver", kStart), tier("gold", kStart + 10), nanoTier("gold", kStart + 20)},
        {tier("silver", kStart + kOneDay), nanoTier("bronze", kStart + kOneDay + 1)},
        {sessionStart(), tier("gold", kStart + 2 * kOneDay)}},
       "row 6 081f101f1a0808011094c3bbc2061a0808021094c3bbc2061a0808041080c3bbc206220808031094c3bbc206 081f101f1a0808011094c3bbc2061a0808021094c3bbc2061a0808041080c3bbc206220808031094c3bbc206\n"
       "leaf 0806122c081f101f1a0808011094c3bbc2061a0808021094c3bbc2061a0808041080c3bbc206220808031094c3bbc2062001\n"
       "--\n"
       "row 6 081f101d1a0808011094c3bbc2061a0808021094c3bbc2061a0808041080e6c0c206220808031094c3bbc206 081f101d1a0808011094c3bbc2061a0808021094c3bbc2061a0808041080e6c0c206220808031094c3bbc206\n"
       "leaf 0806122c081f101d1a0808011094c3bbc2061a0808021094c3bbc2061a0808041080e6c0c206220808031094c3bbc2061a2c081f101f1a0808011094c3bbc2061a0808021094c3bbc2061a0808041080c3bbc206220808031094c3bbc2062000\n"
       "--\n"
       "row 6 081f100f1a080801108089c6c2061a080802108089c6c20622080803108089c6c206 081f100f1a080801108089c6c2061a080802108089c6c20622080803108089c6c206\n"
       "leaf 08061222081f100f1a080801108089c6c2061a080802108089c6c20622080803108089c6c2061a2c081f101d1a0808011094c3bbc2061a0808021094c3bbc2061a0808041080e6c0c206220808031094c3bbc2062000\n"
       "--\n"},
      {"event and property filters sharing audiences",
       {audienceOf(7, {valueFilter(0, "purchase", 9, {.dynamic = true}), countFilter(64, "purchase", 1)},
                   {tierFilter(1, "gold", {.dynamic = true})}),
        audienceOf(8, {valueFilter(0, "purchase", 100)}, {tierFilter(5, "gold", {.sessionScoped = true})}),
        audienceOf(9, {countFilter(0, "level_up", 0, {.sessionScoped = true})})},
       {{event("purchase", 10, kStart, 1), tier("gold", kStart + 1), event("purchase", 200, kStart + 2, 2),
         event("level_up", 1, kStart + 3, 1), tier("silver", kStart + 4)},
        {event("purchase", 1, kStart + kOneDay, 3), tier("gold", kStart + kOneDay + 1)},
        {sessionStart(), event("level_up", 1, kStart + 2 * kOneDay, 2)}},
       "row 7 08030801100110011a0808001082c3bbc2061a0808011081c3bbc206 08030801100110011a0808001082c3bbc2061a0808011081c3bbc206\n"
       "row 8 082110211a0808051081c3bbc206 082110211a0808051081c3bbc206\n"
       "row 9 080110011a0808001083c3bbc206 080110011a0808001083c3bbc206\n"
       "leaf 0807121c08030801100110011a0808001082c3bbc2061a0808011081c3bbc2062001\n"
       "leaf 0808120e082110211a0808051081c3bbc2062001\n"
       "leaf 0809120e080110011a0808001083c3bbc2062001\n"
       "--\n"
       "row 7 08030801100310011a0808001082c3bbc2061a0808011081e6c0c206 08030801100310011a0808001082c3bbc2061a0808011081e6c0c206\n"
       "row 8 082110211a0808051081e6c0c206 082110211a0808051081e6c0c206\n"
       "row 9 080110011a0808001083c3bbc206 080110011a0808001083c3bbc206\n"
       "leaf 0807121c08030801100310011a0808001082c3bbc2061a0808011081e6c0c2061a1c08030801100110011a0808001082c3bbc2061a0808011081c3bbc2062000\n"
       "leaf 0808120e082110211a0808051081e6c0c2061a0e082110211a0808051081c3bbc2062000\n"
       "leaf 0809120e080110011a0808001083c3bbc2062000\n"
       "--\n"
       "row 7 08030801100310011a0808001082c3bbc2061a0808011081e6c0c206 08030801100310011a0808001082c3bbc2061a0808011081e6c0c206\n"
       "row 8 08011001 08011001\n"
       "row 9 080110011a080800108089c6c206 080110011a080800108089c6c206\n"
       "leaf 0807121c08030801100310011a0808001082c3bbc2061a0808011081e6c0c2062000\n"
       "leaf 08081204080110011a0e082110211a0808051081e6c0c2062000\n"
       "leaf 0809120e080110011a080800108089c6c2062001\n"
       "--\n"},
      {"damaged stored rows",
       {audienceOf(10, {valueFilter(0, "purchase", 9), valueFilter(1, "purchase", 50, {.dynamic = true})}),
        audienceOf(11, {valueFilter(2, "purchase", 9)}), audienceOf(12, {valueFilter(0, "purchase", 9)})},
       {{event("purchase", 5, kStart), event("purchase", 60, kStart + 1)}, {event("purchase", 70, kStart + 2)}},
       "row 10 080310031a0808011081c3bbc206 080310031a0808011081c3bbc206\n"
       "row 11 080410041a0408001000 080410041a0408001000\n"
       "leaf 080a120e080310031a0808011081c3bbc2061a0208012000\n"
       "leaf 080b120a080410041a04080010002001\n"
       "logs 6035 6035\n"
       "--\n"
       "row 10 080310031a0808011082c3bbc206 080310031a0808011082c3bbc206\n"
       "row 11 080410041a0408001000 080410041a0408001000\n"
       "leaf 080a120e080310031a0808011082c3bbc2061a0e080310031a0808011081c3bbc2062000\n"
       "leaf 080b120a080410041a04080010002000\n"
       "logs 6035\n"
       "--\n",
       [](VAZDatabase& database) {
         // A message that parses but has no status and no results, only one time entry with
         // nothing set in it. It tests a row that is incomplete, unlike audience 10's, whose bytes
         // do not parse at all.
         VAZPBResultData timesOnly;
         NANOSetArray(timesOnly, ResultDataField::kDynamicFilterTimestamps, std::vector<VAZPBDynamicFilterResultTimestamp>{VAZPBDynamicFilterResultTimestamp{}});
         // Audience 10 gets unreadable current results beside readable previous ones. Its filters
         // are then judged from nothing, while its next leaf still carries the stored previous
         // bytes 08 01. Audience 11 has no previous results, so its leaf carries none.
         ASSERT_TRUE(database.updateFilterResults(
             {VAZFilterResult{10, {0xff, 0xff, 0xff}, {0x08, 0x01}},
              VAZFilterResult{11, timesOnly.protoBuffer().value_or(platform::Data{}), {}}},
             nullptr));
         // Audience 12's filter row overwritten with corrupt bytes.
         ASSERT_TRUE(database.updateEventFilters({VAZEventFilter{12, 0, "purchase", {0xff, 0x01}, false, false, false}},
                                                 nullptr));
       }},
  };
  // All cases share the fixture's one database and evaluator, so each has to start by clearing
  // what the last one left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes definitions and results together. Without it, audiences of an earlier case would add
    // rows to this one.
    ASSERT_TRUE(database->reset(nullptr));
    // Room for filter ids beyond the first result word.
    ASSERT_TRUE(audience->updateAudiences(c.audiences, VAZAudienceLimits{100, 100, 10}));
    // Stops here if any definition was refused or left over. Otherwise the mismatch would only
    // show up later as a puzzling difference in bytes.
    ASSERT_EQ(*database->allAudienceIDs(nullptr), allIDs(c.audiences));
    // Has to follow updateAudiences, because it overwrites a filter row that the update has just
    // stored.
    if (c.before) c.before(*database);
    // Drops what the setup logged, so the first pass reports only its own codes.
    rec.clear();
    std::string transcript;
    for (const auto& steps : c.passes) {
      // The pass gets its own statement because C++ leaves the order of the operands of + open.
      // Written inline, rows() or logged() could run before the pass had changed anything.
      const std::string leaves = pass(steps);
      transcript += rows() + leaves + logged() + "--\n";
    }
    // EXPECT lets the remaining cases run after a mismatch, and the trace names the case that
    // failed.
    EXPECT_EQ(transcript, c.expected);
  }
}

// The words of a stored row, "status/results", e.g. "1/1".
std::string wordsOf(const platform::Data& bytes) {
  // Bytes that do not parse give a word of their own, so a damaged row shows up as a plain
  // mismatch in a test.
  auto data = VAZPBResultData::initWithBuffer(bytes);
  if (!data) return "unparseable";
  std::string out;
  // Filter n is bit n of its word. Status has the bit once the filter has been judged, results
  // once it holds: filter 3 judged and matched gives "8/8", and filter 0 judged without a match
  // gives "1/0".
  for (ResultDataField field : {ResultDataField::kStatus, ResultDataField::kResults}) {
    if (field == ResultDataField::kResults) out += "/";
    for (const auto& element : NANOGetArray(*data, field).value_or(NANOArray{})) {
      // Words are joined without a separator, so the text is clear only while each field has a
      // single word, meaning filter ids below 64. The tests that use this helper stay within that
      // range.
      if (auto* number = std::get_if<NANONumber>(&element)) out += std::to_string(number->unsignedLongLongValue());
    }
  }
  return out;
}

// For tests that change something in the middle of a pass. It compares short words instead of
// whole rows, so times do not take part in the comparison.
class AudiencePassChanges : public AudiencePass {
 protected:
  // audience id -> "status/results" of every stored row, previous rows noted.
  std::map<std::int32_t, std::string> stored() {
    platform::Error error;
    std::map<std::int32_t, std::string> out;
    for (const auto& [id, result] : database->allFilterResults(&error)) {
      // The " after " part appears only once a row has previous results, which bundling sets. The
      // expectations below have no such part because none of the rows was bundled before being
      // read.
      out[id] = wordsOf(result.currentResults) + (result.previousResults.empty() ? "" : " after " + wordsOf(result.previousResults));
    }
    return out;
  }
};

TEST_F(AudiencePassChanges, NewDefinitionsInThePassAreJudgedAtItsNextEvent) {
  ASSERT_TRUE(audience->updateAudiences({audienceOf(1, {valueFilter(0, "purchase", 9)})}));
  ASSERT_TRUE(database->performTransaction([&] {
    VAZAudienceTimestampsCache times;
    if (!run(event("purchase", 12, kStart), &times)) return false;
    // A config arrives between two events of the pass.
    if (!audience->updateAudiences({audienceOf(2, {valueFilter(3, "purchase", 20)})})) return false;
    // Uses the same times cache as the first event, so whatever it gathered before the change must
    // not hide audience 2. The value 30 is above 20, and filter 3 is bit 3, hence "8/8".
    return run(event("purchase", 30, kStart + 1), &times);
  }));
  // Audience 1's match was stored before its filter went; audience 2 is
  // judged by the new filter and audience 1 no more.
  EXPECT_EQ(stored(), (std::map<std::int32_t, std::string>{{1, "1/1"}, {2, "8/8"}}));
}

// Runs its events with no cache and outside a transaction, so each result can be read from the
// database right after the event.
TEST_F(AudiencePassChanges, AResetIsSeenByTheNextEvent) {
  ASSERT_TRUE(audience->updateAudiences({audienceOf(1, {valueFilter(0, "purchase", 9, {.dynamic = true})})}));
  ASSERT_TRUE(run(event("purchase", 12, kStart), nullptr));
  // Shows that there was a match to lose. Without this check, the empty result after the reset
  // would prove nothing.
  EXPECT_EQ(stored(), (std::map<std::int32_t, std::string>{{1, "1/1"}}));
  ASSERT_TRUE(database->reset(nullptr));
  // No definitions are left: the next event stores nothing.
  ASSERT_TRUE(run(event("purchase", 12, kStart + 1), nullptr));
  EXPECT_TRUE(stored().empty());
  // Defined again, the audience starts from nothing: no match of before.
  ASSERT_TRUE(audience->updateAudiences({audienceOf(1, {valueFilter(0, "purchase", 9, {.dynamic = true})})}));
  ASSERT_TRUE(run(event("purchase", 2, kStart + 2), nullptr));
  // Judged but not matched, since 2 is not above 9. A dynamic event filter keeps an earlier match,
  // so a result remembered from before the reset would give "1/1" here.
  EXPECT_EQ(stored(), (std::map<std::int32_t, std::string>{{1, "1/0"}}));
}

TEST_F(AudiencePassChanges, ARolledBackPassLeavesNothingAndIsForgotten) {
  ASSERT_TRUE(audience->updateAudiences({audienceOf(1, {valueFilter(0, "purchase", 9)})}));
  EXPECT_FALSE(database->performTransaction([&] {
    VAZAudienceTimestampsCache times;
    // The event is evaluated first and the false comes after it, so the match exists by the time
    // the transaction is rolled back.
    return run(event("purchase", 12, kStart), &times) && false;  // the bundle failed
  }));
  EXPECT_TRUE(stored().empty());
  // The match of the rolled-back pass does not count: the plain filter is
  // judged again, and does not match.
  ASSERT_TRUE(run(event("purchase", 3, kStart + 1), nullptr));
  // A plain filter that has matched stays matched, so "1/0" is possible only if the evaluator
  // dropped its own memory of the pass along with the stored row.
  EXPECT_EQ(stored(), (std::map<std::int32_t, std::string>{{1, "1/0"}}));
  // An audience that was judged without a match still gets its leaf.
  EXPECT_TRUE(bundle().size() == 1);
}

// The value 12 meets only the first filter, so audience 1 stands at "3/1" when the other write
// arrives. The value 30 then meets both, which gives "3/3". Audience 9 has no definition, and its
// row must survive the end of the pass too.
TEST_F(AudiencePassChanges, AWriteFromElsewhereInThePassKeepsWhatThePassHeldBack) {
  ASSERT_TRUE(audience->updateAudiences({audienceOf(1, {valueFilter(0, "purchase", 9, {.dynamic = true}),
                                                        valueFilter(1, "purchase", 20, {.dynamic = true})})}));
  ASSERT_TRUE(database->performTransaction([&] {
    VAZAudienceTimestampsCache times;
    if (!run(event("purchase", 12, kStart), &times)) return false;
    platform::Error error;
    // These four bytes are one status word of 1 and one results word of 1, which stored() reads
    // back as "1/1".
    if (!database->updateFilterResults({VAZFilterResult{9, {0x08, 0x01, 0x10, 0x01}, {}}}, &error)) return false;
    return run(event("purchase", 30, kStart + 1), &times);
  }));
  EXPECT_EQ(stored(), (std::map<std::int32_t, std::string>{{1, "3/3"}, {9, "1/1"}}));
}

// The evaluator may hold results back during a pass, but they have to reach the database before
// the transaction commits. Reading through the same database object could not tell the two apart.
TEST_F(AudiencePassChanges, HeldBackResultsAreWrittenInTheTransactionThatMadeThem) {
  ASSERT_TRUE(audience->updateAudiences({audienceOf(1, {valueFilter(0, "purchase", 9)})}));
  ASSERT_TRUE(database->performTransaction([&] {
    VAZAudienceTimestampsCache times;
    return run(event("purchase", 12, kStart), &times);
  }));
  // Read by another connection: committed, not only held in memory.
  platform::Error error;
  // Opens the same file name in the same sandbox while the first database is still open, so it
  // sees only what was committed.
  auto other = VAZDatabase::create(VAZDatabaseFileName, nullptr, &error, {temp.sandbox(), rec.monitor});
  ASSERT_TRUE(other) << error.description;
  auto row = other->filterResultForAudienceID(1, &error);
  ASSERT_TRUE(row);
  EXPECT_EQ(wordsOf(row->currentResults), "1/1");
}

// Stands apart from the fixture, whose member order settles which object is destroyed first. Here
// the test chooses.
TEST(AudienceEvaluatorLife, EitherOfEvaluatorAndDatabaseMayGoFirst) {
  LocatorMonitor rec;
  platform::testing::TempSandbox temp;
  // Both rounds use one sandbox, so the second opens the same database file again.
  for (bool databaseFirst : {true, false}) {
    SCOPED_TRACE(databaseFirst ? "database first" : "evaluator first");
    platform::Error error;
    auto database = VAZDatabase::create(VAZDatabaseFileName, nullptr, &error, {temp.sandbox(), rec.monitor});
    ASSERT_TRUE(database) << error.description;
    auto audience = VAZAudience::initWithDatabase(database.get());
    ASSERT_TRUE(audience->updateAudiences({audienceOf(1, {valueFilter(0, "purchase", 9)})}));
    // A second evaluator joins the same database and leaves at once, while the first one stays in
    // use. Its departure must not disturb the transaction that follows.
    auto other = VAZAudience::initWithDatabase(database.get());
    other.reset();  // a writer gone: the database no longer calls it
    VAZParameters parameters{{"value", VAZValue(12.0)}};
    auto aggregates = VAZEventAggregates::initWithName("purchase", 1, 1, 1, kStart);
    // The commit has to reach the remaining evaluator, whose result is read back below, and must
    // not call the one already destroyed.
    ASSERT_TRUE(database->performTransaction(
        [&] { return audience->evaluateFiltersForEventName("purchase", parameters, &*aggregates, kStart, nullptr); }));
    EXPECT_EQ(wordsOf(database->filterResultForAudienceID(1, &error)->currentResults), "1/1");
    // In this round the evaluator outlives its database, so its destructor must not touch it. In
    // the other round the evaluator goes first, and the database is destroyed without it at the
    // end of the loop body.
    if (databaseFirst) database.reset();
    audience.reset();
  }
}

}  // namespace
