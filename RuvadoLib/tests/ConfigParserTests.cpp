/*
 * Pins down how widget configuration XML turns into settings, plugin mappings and start-up lists,
 * and how typed values are read back from those settings. The parser tests hand text to a new
 * RVDConfigParser, check the result of parse, then read what it gathered through its accessors.
 * One test goes a layer lower and records the raw callbacks of RVDXMLParser. The preference tests
 * need no XML: they fill a platform::Dictionary, the type that settings() is compared with, and
 * query it through the free functions. Malformed text, missing names and values of the wrong kind
 * are covered as well as good input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/BridgeFixture.h"
#include "RuvadoLib/Classes/Public/RVDConfigParser.h"
#include "RuvadoLib/Classes/Public/RuvadoPreferences.h"
#include "platform/testing/LogCapture.h"

using platform::Value;

namespace {

// One document that packs in the edge cases: keys differing only in case, a param outside a
// feature, a feature without a name, repeated content elements, a prefixed preference. Several
// tests share it, so a changed entry shifts the expected lists in more than one place.
const char* kConfig = R"(<?xml version='1.0' encoding='utf-8'?>
<widget id="org.example.app" version="1.0.0" xmlns="http://www.w3.org/ns/widgets">
  <name>Demo</name>
  <content src="first.html" />
  <preference name="DisallowOverscroll" value="true" />
  <preference name="FadeSplashScreenDuration" value="250" />
  <preference name="Removed" value="x" />
  <preference name="REMOVED" />
  <param name="ios-package" value="Stray" onload="true" />
  <feature name="Device">
    <param name="ios-package" value="RVDDevice" />
  </feature>
  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="RVDIntentAndNavigationFilter" />
    <param name="onload" value="true" />
  </feature>
  <feature name="Capitalised">
    <param name="ios-package" value="CapPlugin" />
    <param name="onload" value="True" />
  </feature>
  <feature name="AttrOnload">
    <param name="ios-package" value="AttrPlugin" onload="TRUE" />
  </feature>
  <feature name="Twice">
    <param name="ios-package" value="TwicePlugin" onload="true" />
    <param name="onload" value="true" />
  </feature>
  <feature name="Unmapped">
    <param name="ios-package" value="Gone" />
    <param name="IOS-PACKAGE" />
  </feature>
  <feature>
    <param name="ios-package" value="Nameless" onload="true" />
  </feature>
  <feature name="NamelessParam">
    <param value="x" onload="true" />
  </feature>
  <content src="index.html?x=1#top" />
  <allow-navigation href="https://*.example.org/*" />
  <allow-navigation />
  <allow-intent href="tel:*" />
  <allow-intent href="mailto:*" />
  <ns:preference xmlns:ns="urn:x" name="Prefixed" value="1" />
</widget>
)";

TEST(RVDConfigParser, ReadsPreferencesFeaturesStartPageAndAllowEntries) {
  RVDConfigParser parser;
  ASSERT_TRUE(parser.parse(kConfig).ok());

  // Keys are stored in lower case, which is why the valueless REMOVED deletes the earlier
  // "Removed" entry. The prefixed ns:preference leaves no entry, because elements are matched by
  // their name as written.
  EXPECT_EQ(parser.settings(), (platform::Dictionary{{"disallowoverscroll", Value("true")},
                                                     {"fadesplashscreenduration", Value("250")}}));
  // A package param counts only inside a named feature, so Stray and Nameless are absent. Unmapped
  // is absent too: its second package param has no value and takes the mapping "Gone" away again.
  EXPECT_EQ(parser.pluginsDict(), (std::map<std::string, std::string>{
                                      {"device", "RVDDevice"},
                                      {"intentandnavigationfilter", "RVDIntentAndNavigationFilter"},
                                      {"capitalised", "CapPlugin"},
                                      {"attronload", "AttrPlugin"},
                                      {"twice", "TwicePlugin"},
                                  }));
  // Both an onload attribute and an onload param add the feature's name, without removing
  // duplicates, so "twice" appears two times. "TRUE" on the attribute counts, while "True" as the
  // param's value does not. The list is independent of the plugin map: namelessparam is here
  // although it maps to no class.
  EXPECT_EQ(parser.startupPluginNames(),
            (std::vector<std::string>{"intentandnavigationfilter", "attronload", "twice", "twice", "namelessparam"}));
  // The last content element wins, and its query and fragment are kept.
  EXPECT_EQ(parser.startPage(), "index.html?x=1#top");
  // The allow-navigation without an href adds nothing, not even an empty string.
  EXPECT_EQ(parser.allowNavigations(), std::vector<std::string>{"https://*.example.org/*"});
  EXPECT_EQ(parser.allowIntents(), (std::vector<std::string>{"tel:*", "mailto:*"}));
  // The name of the current feature must be cleared once its element closes; otherwise a later
  // param directly under the widget would be credited to it.
  EXPECT_EQ(parser.featureName(), std::nullopt);
}

TEST(RVDConfigParser, ReadsTheWidgetsNameAndFirstIcon) {
  struct Case {
    std::string body;
    std::optional<std::string> name;
    std::optional<std::string> icon;
  };
  // Outer whitespace is trimmed but inner spacing stays, and entities and CDATA join the
  // surrounding text. A name that is blank after trimming counts as absent. In the last case é
  // takes two UTF-8 bytes but one UTF-16 unit, so é plus 1023 letters fills the limit with 1025
  // bytes, and the final é is dropped.
  const std::vector<Case> cases = {
      {"<name>Demo</name>", "Demo", std::nullopt},
      {"<name>\n   Two &amp; Words \t\n</name><icon src='res/a.png'/><icon src='res/b.png'/>", "Two & Words",
       "res/a.png"},
      {"<name>Caf\xc3\xa9 <![CDATA[<b>]]></name>", "Caf\xc3\xa9 <b>", std::nullopt},
      {"<name>   </name>", std::nullopt, std::nullopt},
      // Only the widget's own name counts, and the first one.
      {"<feature name='F'><name>Inner</name></feature><name>Outer</name><name>Later</name>", "Outer", std::nullopt},
      {"", std::nullopt, std::nullopt},
      // A huge name is cut to 1024 UTF-16 units, never inside a character.
      {"<name>" + std::string(3000, 'x') + "</name>", std::string(1024, 'x'), std::nullopt},
      {"<name>\xc3\xa9" + std::string(1023, 'e') + "\xc3\xa9</name>", "\xc3\xa9" + std::string(1023, 'e'),
       std::nullopt},
  };
  for (const auto& c : cases) {
    RVDConfigParser parser;
    // The message shows just the first 60 bytes of the body, since two of the cases run to
    // thousands.
    ASSERT_TRUE(parser.parse("<widget id='a'>" + c.body + "</widget>").ok()) << c.body.substr(0, 60);
    EXPECT_EQ(parser.name(), c.name) << c.body.substr(0, 60);
    EXPECT_EQ(parser.iconSource(), c.icon) << c.body.substr(0, 60);
  }
}

// Both values come from the document element alone, and only if it is a widget. An empty attribute
// gives an empty string while a missing one gives nullopt, so callers can tell the two apart. The
// nested widget's version "9" must not fill the gap left by the outer one.
TEST(RVDConfigParser, ReadsTheWidgetsIdentifierAndVersion) {
  const struct {
    const char* label;
    const char* xml;
    std::optional<std::string> id;
    std::optional<std::string> version;
  } cases[] = {
      {"full config", kConfig, "org.example.app", "1.0.0"},
      {"no version", "<widget id=\"a.b\"/>", "a.b", std::nullopt},
      {"empty attributes", "<widget id=\"\" version=\"\"/>", "", ""},
      {"another document element", "<config id=\"a.b\" version=\"1\"/>", std::nullopt, std::nullopt},
      {"a widget inside another element", "<config><widget id=\"a.b\" version=\"1\"/></config>", std::nullopt,
       std::nullopt},
      {"a second widget inside the first", "<widget id=\"a.b\"><widget id=\"c.d\" version=\"9\"/></widget>",
       "a.b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RVDConfigParser parser;
    ASSERT_TRUE(parser.parse(c.xml).ok());
    EXPECT_EQ(parser.widgetId(), c.id);
    EXPECT_EQ(parser.widgetVersion(), c.version);
  }
}

TEST(RVDConfigParser, NoContentMeansNoStartPage) {
  RVDConfigParser parser;
  ASSERT_TRUE(parser.parse("<widget><preference name='A' value='b'/></widget>").ok());
  EXPECT_EQ(parser.startPage(), std::nullopt);
  EXPECT_TRUE(parser.pluginsDict().empty());
  EXPECT_TRUE(parser.startupPluginNames().empty());
}

TEST(RVDConfigParser, PreferenceWithoutANameIsIgnoredWithALogLine) {
  platform::testing::LogCapture log;
  RVDConfigParser parser;
  // Only a missing name attribute makes a preference invalid. An empty name is still a name, and
  // is stored under the empty key.
  ASSERT_TRUE(parser.parse("<widget><preference value='b'/><preference name='' value='e'/></widget>").ok());
  EXPECT_EQ(parser.settings(), (platform::Dictionary{{"", Value("e")}}));
  EXPECT_TRUE(log.contains("config.xml: a preference without a name is ignored"));
}

TEST(RVDConfigParser, MalformedFileStopsWithItsPosition) {
  struct Case {
    const char* xml;
    const char* description;
  };
  // Lines and columns count from 1. For a mismatched end tag the position is that of its name,
  // after "</": in the second case 8 characters of widget tag and 31 of preference tag put "<" at
  // column 40 and the name at 42. An unknown entity is reported at its ampersand.
  const Case cases[] = {
      {"<widget>\n  <feature name='a'>\n</widget>", "config.xml parse error line 3 col 3"},
      {"<widget><preference name='a' value='b'></widget>", "config.xml parse error line 1 col 42"},
      {"", "config.xml parse error line 1 col 1"},
      {"<widget>&bogus;</widget>", "config.xml parse error line 1 col 9"},
  };
  for (const auto& c : cases) {
    platform::testing::LogCapture log;
    RVDConfigParser parser;
    auto result = parser.parse(c.xml);
    ASSERT_FALSE(result.ok()) << c.xml;
    EXPECT_EQ(result.error().description, c.description) << c.xml;
    EXPECT_EQ(result.error().domain, RVDConfigParser::kErrorDomain);
    // The failure is both returned and logged, with the same text.
    EXPECT_TRUE(log.contains(c.description)) << c.xml;
  }
}

TEST(RVDConfigParser, MissingFileIsAnError) {
  RVDConfigParser parser;
  EXPECT_FALSE(parser.parseFile("/nonexistent/config.xml").ok());
}

TEST(RVDXMLParser, ReportsDocumentBoundariesAndNamesAsWritten) {
  // Flattens each callback into one string, so that a single vector comparison checks names,
  // attributes and order together.
  struct Recorder : RVDXMLParserDelegate {
    std::vector<std::string> events;
    void parserDidStartDocument(RVDXMLParser&) override { events.push_back("start"); }
    void parserDidEndDocument(RVDXMLParser&) override { events.push_back("end"); }
    void parserDidStartElement(RVDXMLParser&, const std::string& name, const Attributes& attributes) override {
      std::string e = "<" + name;
      for (const auto& [k, v] : attributes) e += " " + k + "=" + v;
      events.push_back(e);
    }
    void parserDidEndElement(RVDXMLParser&, const std::string& name) override { events.push_back("/" + name); }
  } recorder;
  // Prefixes are kept and not resolved to their namespace, and the xmlns:a declaration arrives as
  // an ordinary attribute.
  RVDXMLParser parser("<w xmlns:a='urn:a'><a:x a:k='1' k='2'/></w>");
  ASSERT_TRUE(parser.parse(recorder).ok());
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"start", "<w xmlns:a=urn:a", "<a:x a:k=1 k=2", "/a:x", "/w", "end"}));
}

TEST(RuvadoPreferences, BooleansReadTheSameInEveryCase) {
  struct Case {
    Value value;
    bool defaultValue;
    bool expected;
  };
  // Text is compared without regard to case, and numbers count only when they equal 1 or 0.
  // Everything else, such as "yes", "on", 2 or an array, yields the caller's default, which is why
  // "yes" and 2 are listed with both defaults.
  const Case cases[] = {
      {Value("true"), false, true},   {Value("TRUE"), false, true},  {Value("True"), false, true},
      {Value("1"), false, true},      {Value("false"), true, false}, {Value("FALSE"), true, false},
      {Value("0"), true, false},      {Value("yes"), false, false},  {Value("yes"), true, true},
      {Value("on"), true, true},      {Value(""), false, false},     {Value(""), true, true},
      {Value(1), false, true},        {Value(0), true, false},       {Value(true), false, true},
      {Value(false), true, false},    {Value(2), false, false},      {Value(2), true, true},
      {Value(1.0), false, true},      {Value(platform::Array{}), true, true},
  };
  for (const auto& c : cases) {
    platform::testing::LogCapture log;
    platform::Dictionary settings;
    setRuvadoSetting(settings, c.value, "DisallowOverscroll");
    for (const char* key : {"DisallowOverscroll", "disallowoverscroll", "DISALLOWOVERSCROLL"}) {
      EXPECT_EQ(ruvadoBoolSettingForKey(settings, key, c.defaultValue), c.expected)
          << c.value.description() << " default " << c.defaultValue << " key " << key;
    }
    // A value that is present but unusable falls back silently; only an absent key is logged, as
    // the next test shows.
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(RuvadoPreferences, AbsentBooleanIsLoggedWithItsDefault) {
  platform::testing::LogCapture log;
  platform::Dictionary settings;
  EXPECT_TRUE(ruvadoBoolSettingForKey(settings, "AutoHideSplashScreen", true));
  EXPECT_FALSE(ruvadoBoolSettingForKey(settings, "Other", false));
  // The log line quotes the key as the caller spelled it, not in its lower-case form.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "The preference key \"AutoHideSplashScreen\" is not defined and will default to \"TRUE\"",
                             "The preference key \"Other\" is not defined and will default to \"FALSE\""}));
}

TEST(RuvadoPreferences, FloatsReadAsSinglePrecision) {
  // These entries bypass setRuvadoSetting, so their keys must already be in lower case for the
  // lookups of "N" and "TEXT" to find them.
  platform::Dictionary settings{{"n", Value("250")},   {"text", Value("abc")},         {"frac", Value("0.1")},
                                {"num", Value(3)},     {"lead", Value(" 12.5px")},     {"list", Value(platform::Array{})}};
  EXPECT_EQ(ruvadoFloatSettingForKey(settings, "N", 1), 250.0);
  // Text that does not start with a number reads as 0, not as the default 7. The default is kept
  // for absent keys and for values such as a list.
  EXPECT_EQ(ruvadoFloatSettingForKey(settings, "text", 7), 0.0);
  // The value passes through a float before it is widened to double, so the result differs
  // slightly from the double 0.1.
  EXPECT_EQ(ruvadoFloatSettingForKey(settings, "frac", 7), static_cast<double>(0.1f));
  EXPECT_EQ(ruvadoFloatSettingForKey(settings, "num", 7), 3.0);
  // Leading space is skipped and reading stops at the first character that cannot belong to the
  // number.
  EXPECT_EQ(ruvadoFloatSettingForKey(settings, "lead", 7), 12.5);
  EXPECT_EQ(ruvadoFloatSettingForKey(settings, "absent", 7.5), 7.5);
  EXPECT_EQ(ruvadoFloatSettingForKey(settings, "list", 7.5), 7.5);
  EXPECT_EQ(ruvadoSettingForKey(settings, "absent"), nullptr);
  // The lookup returns a null pointer for an absent key, so this must stop the test before the
  // next line dereferences it.
  ASSERT_NE(ruvadoSettingForKey(settings, "TEXT"), nullptr);
  EXPECT_EQ(*ruvadoSettingForKey(settings, "TEXT"), Value("abc"));
}

}  // namespace
