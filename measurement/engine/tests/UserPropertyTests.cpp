// User properties and the user id: validation at the entry, the limits of
// public and per-origin properties, removal, reading back, and the
// personalized-ads property.
#include <gtest/gtest.h>

#include "measurement/engine/tests/support/EngineFixture.h"

namespace measurement::test {
namespace {

using platform::Dictionary;
using platform::Value;

// Both helpers pump after the call, so its effect can be read on the next line. They take the name
// first, while the engine's own calls take the value first.
class UserProperties : public EngineFixture {
 protected:
  void SetUp() override { start(); }
  void set(const std::string& name, const std::optional<Value>& value) {
    VAZAnalytics::setUserPropertyString(value, name);
    pump();
  }
  // Takes the internal entry, which accepts names with a leading underscore and an origin chosen
  // by the caller. The public entry refuses such names.
  void setInternal(const std::string& name, const Value& value, const std::string& origin) {
    VAZAnalytics::setInternalUserProperty(value, name, origin);
    pump();
  }
};

TEST_F(UserProperties, ValidPropertiesAreStoredAndInvalidOnesRefused) {
  struct Case {
    const char* label;
    std::string name;
    std::optional<Value> value;
    bool stored;
  };
  // The long name has 33 characters and the long value 37, and both are already over their limits.
  // A number is refused here because this entry takes strings; numbers have a setter of their own.
  const Case cases[] = {
      {"plain", "favorite_food", Value("pizza"), true},
      {"not a string", "lucky_number", Value(7), false},
      {"reserved prefix", "zidediri_thing", Value("x"), false},
      {"name too long", "a_user_property_name_that_is_long", Value("x"), false},
      {"value too long", "long_value", Value(std::string(37, 'v')), false},
      {"internal name", "_internal", Value("x"), false},
  };
  for (const Case& c : cases) {
    set(c.name, c.value);
    EXPECT_EQ(userAttribute(c.name).has_value(), c.stored) << c.label;
  }
  EXPECT_EQ(*userAttribute("favorite_food")->value().stringValue(), "pizza");
  // The public call names no origin, so the engine files the property under "app". That is the
  // origin whose quota the next tests fill.
  EXPECT_EQ(userAttribute("favorite_food")->origin(), "app");
  // nil removes.
  set("favorite_food", std::nullopt);
  EXPECT_FALSE(userAttribute("favorite_food"));
}

TEST_F(UserProperties, PublicPropertiesStopAtTheirLimitButExistingOnesStillChange) {
  // prop_0 to prop_24 make 25 properties and fill the quota, so prop_25 is the first one too many.
  for (int i = 0; i < 25; ++i) set("prop_" + std::to_string(i), Value("v"));
  set("prop_25", Value("v"));
  EXPECT_FALSE(userAttribute("prop_25"));
  EXPECT_TRUE(rec.hasCode(23084));
  set("prop_3", Value("changed"));
  // Changing a stored property takes no new place, so the limit must be checked only for names not
  // yet stored.
  EXPECT_EQ(*userAttribute("prop_3")->value().stringValue(), "changed");
}

TEST_F(UserProperties, FullSetOfPublicPropertiesDoesNotBlockTheUserID) {
  // 25 public properties of origin "app" fill the public quota. The user id
  // is an internal property of the same origin and has a quota of its own.
  for (int i = 0; i < 25; ++i) set("prop_" + std::to_string(i), Value("v"));
  VAZAnalytics::setUserID(Value("user-1"));
  pump();
  ASSERT_TRUE(userAttribute("_id"));
  EXPECT_EQ(*userAttribute("_id")->value().stringValue(), "user-1");
}

TEST_F(UserProperties, TwentySixthInternalPropertyOfAnOriginIsRefused) {
  // _p0 to _p24 fill the quota of 25 for the origin "fiam". The 26th is refused, while _p3 can
  // still be changed because it already has its place.
  for (int i = 0; i < 25; ++i) setInternal("_p" + std::to_string(i), Value(static_cast<long long>(i)), "fiam");
  setInternal("_p25", Value(25LL), "fiam");
  EXPECT_FALSE(userAttribute("_p25"));
  setInternal("_p3", Value(33LL), "fiam");
  EXPECT_EQ(userAttribute("_p3")->value().int64Value(), 33);
  // Another origin has its own quota.
  setInternal("_q0", Value(1LL), "crash");
  EXPECT_TRUE(userAttribute("_q0"));
}

TEST_F(UserProperties, InvalidOriginIsRefused) {
  // An origin of 33 characters is too long, and the whole property is refused; it is not stored
  // under a shortened origin.
  setInternal("_x", Value(1LL), std::string(33, 'o'));
  EXPECT_FALSE(userAttribute("_x"));
}

TEST_F(UserProperties, ChangingTheUserIDDropsTheAdvertisingResetMarkerAndNilRemovesBoth) {
  VAZAnalytics::setUserID(Value("user-1"));
  pump();
  // The marker is set by hand so that its removal can be seen. Only a real change of the user id
  // may drop it.
  setInternal("_lair", Value(1LL), "auto");
  ASSERT_TRUE(userAttribute("_lair"));
  VAZAnalytics::setUserID(Value("user-1"));  // same id: marker stays
  pump();
  EXPECT_TRUE(userAttribute("_lair"));
  VAZAnalytics::setUserID(Value("user-2"));
  pump();
  EXPECT_FALSE(userAttribute("_lair"));
  // The change to "user-2" removed the marker, so it is set again. Otherwise the check after the
  // nil id would pass without proving anything.
  setInternal("_lair", Value(1LL), "auto");
  VAZAnalytics::setUserID(std::nullopt);
  pump();
  EXPECT_FALSE(userAttribute("_id"));
  EXPECT_FALSE(userAttribute("_lair"));
  // Not a string: refused.
  VAZAnalytics::setUserID(Value(12));
  pump();
  // The id was already removed above, so finding one here could only mean that the number 12 had
  // been stored.
  EXPECT_FALSE(userAttribute("_id"));
}

TEST_F(UserProperties, ReadingBackAnswersPublicOnesUnlessInternalAreAsked) {
  set("color", Value("blue"));
  // The number setter stores a public property as well, so 2.5 must come back as a number next to
  // the string.
  VAZAnalytics::setUserAttributeNumber(Value(2.5), "ratio");
  pump();
  std::optional<Dictionary> publicOnly, all;
  // The answer comes through a callback on callbackQueue, so both optionals are filled only after
  // the pump. They are captured by reference and must outlive it.
  VAZAnalytics::userPropertiesIncludingInternal(false, callbackQueue, [&](Dictionary d) { publicOnly = d; });
  VAZAnalytics::userPropertiesIncludingInternal(true, callbackQueue, [&](Dictionary d) { all = d; });
  pump();
  ASSERT_TRUE(publicOnly && all);
  EXPECT_EQ(publicOnly->at("color"), Value("blue"));
  EXPECT_EQ(publicOnly->at("ratio"), Value(2.5));
  // The test never sets _fot; the engine stores it on its own. It therefore shows whether internal
  // properties are left out or included.
  EXPECT_FALSE(publicOnly->count("_fot"));
  EXPECT_TRUE(all->count("_fot"));
  std::optional<std::int64_t> max;
  VAZAnalytics::maxUserPropertiesForOrigin("crash", callbackQueue, [&](std::int64_t n) { max = n; });
  pump();
  EXPECT_EQ(max, 25);
}

TEST_F(UserProperties, AllowPersonalizedAdsSetsTheNPAPropertyWithoutNameChecks) {
  set("allow_personalized_ads", Value("NO"));
  ASSERT_TRUE(userAttribute("_npa"));
  // The stored value is the reverse of the setting: "NO" to personalized ads gives 1, and "YES"
  // gives 0.
  EXPECT_EQ(userAttribute("_npa")->value().int64Value(), 1);
  set("allow_personalized_ads", Value("YES"));
  EXPECT_EQ(userAttribute("_npa")->value().int64Value(), 0);
  set("allow_personalized_ads", std::nullopt);
  // Passing nil is not the same as "YES": the property goes away altogether instead of becoming 0,
  // and the persisted setting is cleared with it.
  EXPECT_FALSE(userAttribute("_npa"));
  EXPECT_FALSE(persisted->allowPersonalizedAds());
}

TEST_F(UserProperties, DisabledEngineKeepsPropertiesUnchanged) {
  set("kept", Value("v"));
  VAZAnalytics::setAnalyticsEnabled(false);
  pump();
  set("kept", std::nullopt);
  set("new_one", Value("v"));
  // While the engine is disabled a removal is ignored just like a new value, so the property
  // stored before is still there.
  EXPECT_TRUE(userAttribute("kept"));
  EXPECT_FALSE(userAttribute("new_one"));
}

}  // namespace
}  // namespace measurement::test
