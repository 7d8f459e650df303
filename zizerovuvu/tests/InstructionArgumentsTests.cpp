// The instructions' arguments through a container: event parameters of
// each kind reach what is logged and stored with their types (a whole
// number is Int, -0 and numbers beyond 2^53 stay Double), as the runtime's
// conversions of values to and from the script keep them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "zizerovuvu/TAGRuntime.h"
#include "zizerovuvu/tests/support/TagManagerTestSupport.h"

using namespace zizerovuvu;
using platform::Dictionary;
using platform::Value;

namespace {

// The value with every type spelled out, so Int 1 and Double 1 differ.
std::string typed(const Value& value) {
  // Containers call this function again for their members, so a type that changes at any depth
  // changes the text.
  switch (value.type()) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return value.boolValue() ? "true" : "false";
    case Value::Type::Int:
    case Value::Type::UInt:
      return "I" + value.stringValue();
    case Value::Type::Double: {
      char text[64];
      // The sign is added separately from the digits: 1.25 gives "D1.25" and -0 gives "D-0-". The
      // longest finite double needs about 25 characters, well within the buffer.
      std::snprintf(text, sizeof text, "D%.17g%s", value.doubleValue(), std::signbit(value.doubleValue()) ? "-" : "");
      return text;
    }
    case Value::Type::String:
      return "S'" + *value.asString() + "'";
    case Value::Type::Data:
      return "data(" + std::to_string(value.asData()->size()) + ")";
    case Value::Type::Date:
      return "date(" + std::to_string(value.asDate()->secondsSince1970) + ")";
    case Value::Type::Array: {
      std::string out = "[";
      // The comma follows every element, so an empty array is "[]" and a single Int 1 is "[I1,]".
      for (const auto& element : *value.asArray()) out += typed(element) + ",";
      return out + "]";
    }
    case Value::Type::Dictionary: {
      std::string out = "{";
      for (const auto& [key, member] : *value.asDictionary()) out += key + ":" + typed(member) + ",";
      return out + "}";
    }
  }
  // Reached only by a type that has no case above; the text matches none of the expectations
  // below.
  return "?";
}

// Event parameters of each kind, through a measurement event and a pixel.
TEST(InstructionArgumentsTest, WhatAContainerLogsAndStoresKeepsEveryType) {
  struct Through {
    const char* name;
    Value parameter;
    // Spliced twice into the expected text of the logged parameters, so it must use exactly the
    // notation that typed produces.
    std::string loggedValue;  // typed
    std::string pixelURL;
  };
  // 9007199254740994 is a whole number beyond 2^53 and must remain a Double, while 42 must come
  // back as an Int. In the URLs the value turns into percent-encoded text, where true is 1 and -0
  // keeps its minus sign.
  const std::vector<Through> cases{
      {"whole", Value(42), "I42", "https://px.test/p?v=42"},
      {"fraction", Value(1.25), "D1.25", "https://px.test/p?v=1.25"},
      {"negative zero", Value(-0.0), "D-0-", "https://px.test/p?v=-0"},
      {"beyond 2^53", Value(9007199254740994.0), "D9007199254740994", "https://px.test/p?v=9007199254740994"},
      {"text", Value("caf\xC3\xA9 & \"x\""), "S'caf\xC3\xA9 & \"x\"'", "https://px.test/p?v=caf%C3%A9%20%26%20%22x%22"},
      {"true", Value(true), "true", "https://px.test/p?v=1"},
      {"nested", Value(Dictionary{{"k", Value(platform::Array{Value(1), Value("two")})}}), "{k:[I1,S'two',],}",
       "https://px.test/p?v=%7B%22k%22%20%3D%20%5B1,%20%22two%22%5D%7D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Logged events and stored hits would otherwise carry over between cases and break the checks
    // for exactly one of each.
    fixtures::Harness h;
    auto store = TAGHitStore::create(h.queue, h.sandbox.sandbox().library(), h.clock, &h.center);
    // Work that creating the store put on the queue runs before the runtime starts to use the
    // store.
    h.queue->runUntilIdle();
    // Both tags fire on the same trigger and read the same variable, so a single event shows the
    // logging path and the hit path for one value.
    TAGRuntime runtime("TAGM-T",
                       R"({"variables": {"value": {"type": "eventParameter", "key": "value"}},
                           "triggers": {"t": {"event": "e"}},
                           "tags": [{"type": "measurementEvent", "eventName": "derived",
                                     "parameters": {"v": "{{value}}", "list": ["{{value}}", 3]},
                                     "firingTriggers": ["t"]},
                                    {"type": "pixel", "url": "https://px.test/p", "parameters": {"v": "{{value}}"},
                                     "firingTriggers": ["t"]}]})",
                       store, nullptr, h.environment,
                       TAGRuntime::runtimeScript(platform::Bundle(RUVADO_APP_BUNDLE_DIR)));
    ASSERT_TRUE(runtime.isStarted());
    // With passthrough false the event is evaluated but not logged under its own name, which
    // leaves one logged event.
    runtime.evaluateEvent(TAGPendingEvent("e", "app+tagm", Dictionary{{"value", c.parameter}}, 1'700'000'000.5, false));
    auto logged = h.analytics->loggedEvents();
    // The checks below index the first element, so a wrong count must end the test here.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].origin, "app+tagm");
    EXPECT_TRUE(logged[0].isPublic);
    EXPECT_EQ(logged[0].name, "derived");
    ASSERT_TRUE(logged[0].parameters);
    // The value is expected in two places, inside the list and on its own. For 1.25 the text is
    // "{list:[D1.25,I3,],v:D1.25,}".
    EXPECT_EQ(typed(Value(*logged[0].parameters)),
              "{list:[" + c.loggedValue + ",I3,],v:" + c.loggedValue + ",}");
    // The event's own time is kept, including its half second.
    EXPECT_DOUBLE_EQ(logged[0].timestamp, 1'700'000'000.5);
    EXPECT_TRUE(logged[0].ignoreEnabled);
    EXPECT_TRUE(logged[0].ignoreInterceptor);
    auto hits = fixtures::storedHits(h, *store);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].URL, c.pixelURL);
    EXPECT_EQ(hits[0].method, "GET");
    // Nothing in the pixel tag sets headers, a body or a unique id.
    EXPECT_FALSE(hits[0].headers);
    EXPECT_FALSE(hits[0].body);
    EXPECT_FALSE(hits[0].uniqueId);
  }
}

}  // namespace
