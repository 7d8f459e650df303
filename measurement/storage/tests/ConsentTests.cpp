/*
 * Checks how consent values are combined and reported by VAZConsentSettingsUtil, whose state
 * belongs to the process and not to an object. A test feeds it dictionaries of consent types, then
 * reads the outcome back as answers per type, a short signals string and a diagnostics string. The
 * fixture resets the state before and after a test, because values left behind would change the
 * strings the next one expects.
 */
#include <gtest/gtest.h>

#include "measurement/storage/VAZConsentSettingsUtil.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TempSandbox.h"

using namespace measurement;
using platform::Dictionary;
using platform::Value;

namespace {

class Consent : public ::testing::Test {
 protected:
  Consent() { fresh(); }
  ~Consent() override { fresh(); }
  // The version is set as well as the settings, so that a test ending on version 2 cannot turn the
  // next one's "G1--" into "G2gg".
  static void fresh() {
    VAZConsentSettingsUtil::clearAllSettings();
    VAZConsentSettingsUtil::setVersion(1);
  }
};

TEST_F(Consent, FreshProcess) {
  EXPECT_EQ(VAZConsentSettingsUtil::consentSignals(), "G1--");
  EXPECT_EQ(VAZConsentSettingsUtil::consentDiagnostics(), "19999");
  EXPECT_EQ(VAZConsentSettingsUtil::description(), "ad_storage is granted. analytics_storage is granted.");
  EXPECT_FALSE(VAZConsentSettingsUtil::isAdStorageDenied());
  EXPECT_FALSE(VAZConsentSettingsUtil::isAnalyticsStorageDenied());
  EXPECT_FALSE(VAZConsentSettingsUtil::isAdUserDataDenied());
  EXPECT_FALSE(VAZConsentSettingsUtil::adPersonalization());
  EXPECT_EQ(VAZConsentSettingsUtil::consentSource(), 100);
}

TEST_F(Consent, SignalsFromSettingsAndVersion) {
  // Version 1 writes 1, 0 or - for granted, denied and no usable value, version 2 writes G, D or
  // g. Denied ad_storage with granted analytics_storage is therefore "G101" under 1 and "G2DG"
  // under 2.
  struct Case {
    Dictionary settings;
    std::int64_t version;
    std::string signals;
  } cases[] = {
      {{}, 2, "G2gg"},
      {{{"ad_storage", Value("denied")}, {"analytics_storage", Value("granted")}}, 1, "G101"},
      {{{"ad_storage", Value("denied")}, {"analytics_storage", Value("granted")}}, 2, "G2DG"},
      {{{"ad_storage", Value("DENIED")}}, 1, "G10-"},  // status compares without case
      {{{"ad_storage", Value(2)}}, 1, "G1--"},         // a number matches nothing
      {{{"analytics_storage", Value("maybe")}}, 2, "G2gg"},
  };
  for (const Case& c : cases) {
    // The reset puts the version back to 1, so the case's own version has to be set after it.
    fresh();
    VAZConsentSettingsUtil::setConsentSettings(c.settings);
    VAZConsentSettingsUtil::setVersion(c.version);
    EXPECT_EQ(VAZConsentSettingsUtil::consentSignals(), c.signals);
  }
  // The last case left version 2, and asking for 3 still reads 2.
  VAZConsentSettingsUtil::setVersion(3);
  EXPECT_EQ(VAZConsentSettingsUtil::version(), 2);
}

TEST_F(Consent, SourcesCombineByPriority) {
  // The app's API call (10) sets all four types in this run.
  VAZConsentSettingsUtil::updateSettings({{"ad_storage", Value("granted")},
                                          {"analytics_storage", Value("granted")},
                                          {"ad_user_data", Value("denied")},
                                          {"ad_personalization", Value("granted")}});
  EXPECT_EQ(VAZConsentSettingsUtil::consentSource(), 100);  // merging leaves the source alone
  // A lower number is a higher priority: with 10 current, another 10 is accepted and 20 is not.
  VAZConsentSettingsUtil::setConsentSource(10);
  EXPECT_EQ(VAZConsentSettingsUtil::consentDiagnostics(), "15555");
  EXPECT_TRUE(VAZConsentSettingsUtil::isConsentSourceHigherPriority(10));   // equal priority is taken
  EXPECT_FALSE(VAZConsentSettingsUtil::isConsentSourceHigherPriority(20));  // Info.plist defaults lose
  EXPECT_TRUE(VAZConsentSettingsUtil::isAdUserDataDenied());
  EXPECT_EQ(VAZConsentSettingsUtil::adPersonalization(), 1);

  struct Case {
    std::int64_t source;
    char digit;
  } sources[] = {{20, '3'}, {40, '4'}, {30, '5'}, {100, '0'}};
  // The stored values stay as they are while the digit follows the source. Source 100 gives 0
  // here, not the 9 of a fresh process, because a value is present.
  for (const Case& c : sources) {
    VAZConsentSettingsUtil::setConsentSource(c.source);
    EXPECT_EQ(VAZConsentSettingsUtil::consentDiagnostics()[1], c.digit) << c.source;
  }
  // Clearing the settings also puts the source back to 100.
  VAZConsentSettingsUtil::setConsentSettings(std::nullopt);
  EXPECT_EQ(VAZConsentSettingsUtil::consentSource(), 100);
  VAZConsentSettingsUtil::unsetAdPersonalization();
}

TEST_F(Consent, ServerDefaultsAndDelegations) {
  VAZConsentSettingsUtil::setDefaultSettings(Dictionary{
      {"ad_storage", Value("denied")}, {"ad_personalization", Value("denied")}, {"ad_user_data", Value("denied")}});
  EXPECT_FALSE(VAZConsentSettingsUtil::isAdStorageDenied());  // storage types never take defaults
  EXPECT_EQ(VAZConsentSettingsUtil::adPersonalization(), 0);
  EXPECT_TRUE(VAZConsentSettingsUtil::isAdUserDataDenied());
  // The two storage types stay at 9, as with nothing set; the two types that accept a default show
  // 1.
  EXPECT_EQ(VAZConsentSettingsUtil::consentDiagnostics(), "19911");

  // ad_user_data now takes its answer from ad_storage, which outranks the denied default as long
  // as ad_storage has a value.
  VAZConsentSettingsUtil::setDelegatedSettings(Dictionary{{"ad_user_data", Value("ad_storage")}});
  VAZConsentSettingsUtil::setConsentSettings(Dictionary{{"ad_storage", Value("granted")}});
  EXPECT_FALSE(VAZConsentSettingsUtil::isAdUserDataDenied());  // the delegate decides
  EXPECT_EQ(VAZConsentSettingsUtil::consentDiagnostics()[3], '2');
  // The new dictionary replaces the earlier one whole, so the granted ad_storage is gone and the
  // delegation finds nothing to read.
  VAZConsentSettingsUtil::setConsentSettings(Dictionary{{"analytics_storage", Value("granted")}});
  EXPECT_TRUE(VAZConsentSettingsUtil::isAdUserDataDenied());  // no delegate value: the default
}

TEST_F(Consent, Withdrawal) {
  // With no previous settings a denial counts as a withdrawal, but a repeated denial does not, nor
  // does a previous value that is no dictionary.
  struct Case {
    std::optional<Value> previous;
    Dictionary current;
    bool withdrawn;
  } cases[] = {
      {Value(Dictionary{{"analytics_storage", Value("granted")}}), {{"analytics_storage", Value("denied")}}, true},
      {std::nullopt, {{"ad_storage", Value("denied")}}, true},
      {Value(Dictionary{{"ad_storage", Value("denied")}}), {{"ad_storage", Value("denied")}}, false},
      {Value(Dictionary{}), {{"ad_user_data", Value("denied")}, {"ad_personalization", Value("denied")}}, false},
      {Value("not a dictionary"), {{"ad_storage", Value("denied")}}, false},
  };
  for (const Case& c : cases) {
    // Setting replaces the previous case's dictionary, so no reset is needed between cases.
    VAZConsentSettingsUtil::setConsentSettings(c.current);
    EXPECT_EQ(VAZConsentSettingsUtil::didWithdrawPreviousConsent(c.previous), c.withdrawn);
  }
}

TEST_F(Consent, PlistDefaultsAndDictionaryFilter) {
  platform::testing::TempSandbox temp;
  // The plist goes into a temporary directory that then serves as the bundle. Its third key holds
  // the string "no" instead of a boolean and yields no entry in the result.
  ASSERT_TRUE(
      platform::plist::writeFile(Value(Dictionary{{"VEVUZO_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", Value(false)},
                                                  {"VEVUZO_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", Value(true)},
                                                  {"VEVUZO_ANALYTICS_DEFAULT_ALLOW_AD_USER_DATA", Value("no")}}),
                                 temp.path() / "Info.plist"));
  EXPECT_EQ(VAZConsentSettingsUtil::consentSettingsFromPlist(platform::Bundle(temp.path())),
            (Dictionary{{"ad_storage", Value("denied")}, {"analytics_storage", Value("granted")}}));
  // The filter goes by key alone: the number 5 stays under ad_storage, while a well-formed value
  // under an unknown key is dropped.
  EXPECT_EQ(
      VAZConsentSettingsUtil::consentSettingsFromDictionary({{"ad_storage", Value(5)}, {"other", Value("granted")}}),
      (Dictionary{{"ad_storage", Value(5)}}));
}

}  // namespace
