// The option text of the in-app browser read into its record.

#include <gtest/gtest.h>

#include "Plugins/ruvado-plugin-inappbrowser/RVDInAppBrowserOptions.h"

using platform::Value;

namespace {

// Each text here must leave the record as if nothing had been given: no text, empty pieces, an
// empty name, an unknown name, a name without "=", and a piece with two "=". The last shows that
// such a piece is dropped whole, since reading only its "no" would turn location off.
TEST(InAppBrowserOptions, AFreshRecordHoldsTheDefaults) {
  for (const char* text : {"", ",,", "=", "nosuchoption=yes", "location", "location=no=yes"}) {
    const auto o = RVDInAppBrowserOptions::parseOptions(text);
    // These three switches start on, so a page must write "no" to turn them off; the switches
    // checked next start off.
    EXPECT_TRUE(o.location && o.toolbar && o.toolbartranslucent) << text;
    EXPECT_FALSE(o.lefttoright || o.hidenavigationbuttons || o.cleardata || o.clearcache || o.clearsessioncache ||
                 o.hidespinner || o.enableviewportscale || o.mediaplaybackrequiresuseraction ||
                 o.allowinlinemediaplayback || o.hidden || o.disallowoverscroll)
        << text;
    // toolbarposition and beforeload hold a value from the start, while the optional fields
    // checked below hold none.
    EXPECT_EQ(o.toolbarposition, Value("bottom")) << text;
    EXPECT_EQ(o.beforeload, Value("")) << text;
    EXPECT_FALSE(o.closebuttoncaption || o.closebuttoncolor || o.toolbarcolor || o.navigationbuttoncolor ||
                 o.presentationstyle || o.transitionstyle)
        << text;
  }
}

// How a switch gets its value: "yes" and "no" count in upper or lower case, and a number is true
// unless it is zero. The 0.5 row shows that fractions are not cut down to an integer first. Of the
// other texts, "true" gives true, while "off" and nothing after "=" give false.
TEST(InAppBrowserOptions, SwitchesReadYesNoNumbersAndText) {
  struct Row {
    const char* text;
    // The member pointer lets one loop check different fields. A row checks only the field it
    // names, so a text that sets two switches needs two rows to check both.
    bool RVDInAppBrowserOptions::*member;
    bool expected;
  } rows[] = {
      {"location=no", &RVDInAppBrowserOptions::location, false},
      {"LOCATION=NO", &RVDInAppBrowserOptions::location, false},
      {"Location=No", &RVDInAppBrowserOptions::location, false},
      {"toolbar=no", &RVDInAppBrowserOptions::toolbar, false},
      {"hidden=yes", &RVDInAppBrowserOptions::hidden, true},
      {"hidden=1", &RVDInAppBrowserOptions::hidden, true},
      {"hidden=-2", &RVDInAppBrowserOptions::hidden, true},
      {"hidden=0.5", &RVDInAppBrowserOptions::hidden, true},
      {"hidden=0", &RVDInAppBrowserOptions::hidden, false},
      {"hidden=0.0", &RVDInAppBrowserOptions::hidden, false},
      {"hidden=true", &RVDInAppBrowserOptions::hidden, true},
      {"hidden=off", &RVDInAppBrowserOptions::hidden, false},
      {"hidden=", &RVDInAppBrowserOptions::hidden, false},
      // A blank after the comma makes " hidden" no option name.
      {"location=no, hidden=yes", &RVDInAppBrowserOptions::hidden, false},
      {"location=no, hidden=yes", &RVDInAppBrowserOptions::location, false},
      // Repeats: the last one wins.
      {"hidden=yes,hidden=no", &RVDInAppBrowserOptions::hidden, false},
      {"hidden=no,hidden=yes", &RVDInAppBrowserOptions::hidden, true},
      {"toolbartranslucent=no", &RVDInAppBrowserOptions::toolbartranslucent, false},
      {"clearcache=yes,clearsessioncache=yes", &RVDInAppBrowserOptions::clearsessioncache, true},
      {"cleardata=yes", &RVDInAppBrowserOptions::cleardata, true},
      {"disallowoverscroll=yes", &RVDInAppBrowserOptions::disallowoverscroll, true},
  };
  // Each row is parsed into a new record, so no switch carries over from the row before.
  for (const auto& row : rows)
    EXPECT_EQ(RVDInAppBrowserOptions::parseOptions(row.text).*row.member, row.expected) << row.text;
}

// A text option stores the converted value, not the raw text: "000000" becomes the number 0 and
// "yes" becomes true, even for a colour or a caption. Text that is neither keeps its case, so
// "TOP" stays "TOP", and "1.2.3" stays text because it is not one number.
TEST(InAppBrowserOptions, TextOptionsKeepWhatTheReaderConverted) {
  struct Row {
    const char* text;
    std::optional<Value> RVDInAppBrowserOptions::*member;
    // A null Value means that nothing may be stored, as for "a=b", where the second "=" drops the
    // piece.
    Value expected;
  } rows[] = {
      {"closebuttoncaption=Close", &RVDInAppBrowserOptions::closebuttoncaption, Value("Close")},
      {"toolbarcolor=#FFAA00", &RVDInAppBrowserOptions::toolbarcolor, Value("#FFAA00")},
      {"toolbarcolor=000000", &RVDInAppBrowserOptions::toolbarcolor, Value(0)},
      {"toolbarposition=TOP", &RVDInAppBrowserOptions::toolbarposition, Value("TOP")},
      {"presentationstyle=PageSheet", &RVDInAppBrowserOptions::presentationstyle, Value("PageSheet")},
      {"beforeload=GET", &RVDInAppBrowserOptions::beforeload, Value("GET")},
      {"beforeload=get", &RVDInAppBrowserOptions::beforeload, Value("get")},
      {"beforeload=yes", &RVDInAppBrowserOptions::beforeload, Value(true)},
      {"beforeload=no", &RVDInAppBrowserOptions::beforeload, Value(false)},
      {"beforeload=1", &RVDInAppBrowserOptions::beforeload, Value(1)},
      {"beforeload=-1.5", &RVDInAppBrowserOptions::beforeload, Value(-1.5)},
      {"beforeload=1.2.3", &RVDInAppBrowserOptions::beforeload, Value("1.2.3")},
      {"closebuttoncaption=a=b", &RVDInAppBrowserOptions::closebuttoncaption, Value()},
      {"closebuttoncaption=One,closebuttoncaption=Two", &RVDInAppBrowserOptions::closebuttoncaption, Value("Two")},
  };
  for (const auto& row : rows) {
    // The stored value is held as its own object, so it does not depend on the parsed record
    // living past this statement.
    const auto stored = RVDInAppBrowserOptions::parseOptions(row.text).*row.member;
    if (row.expected.isNull()) {
      EXPECT_FALSE(stored.has_value()) << row.text;
    } else {
      // This must stop the test before the next line dereferences an empty optional.
      ASSERT_TRUE(stored.has_value()) << row.text;
      EXPECT_EQ(*stored, row.expected) << row.text;
      // Integral and fractional numbers stay apart.
      EXPECT_EQ(stored->type(), row.expected.type()) << row.text;
    }
  }
  // text() gives back only real text. "yes" was converted to true, so it yields nullopt, while
  // "post" comes through unchanged.
  EXPECT_EQ(RVDInAppBrowserOptions::text(RVDInAppBrowserOptions::parseOptions("beforeload=yes").beforeload),
            std::nullopt);
  EXPECT_EQ(RVDInAppBrowserOptions::text(RVDInAppBrowserOptions::parseOptions("beforeload=post").beforeload),
            "post");
}

}  // namespace
