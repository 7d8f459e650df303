#pragma once
// The presentation and behaviour switches of one opening of the in-app
// browser, and the reader of the caller's option text
// ("location=no,toolbarposition=top").
//
// Text options hold what the reader converted: "toolbarcolor=000000" stores
// the number 0 and "beforeload=yes" the boolean true, so consumers of a text
// option read it through text(), which answers only real text.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

class RVDInAppBrowserOptions {
 public:
  bool location = true;
  bool toolbar = true;
  std::optional<platform::Value> closebuttoncaption;
  std::optional<platform::Value> closebuttoncolor;
  bool lefttoright = false;
  std::optional<platform::Value> toolbarposition = platform::Value("bottom");
  std::optional<platform::Value> toolbarcolor;
  bool toolbartranslucent = true;
  bool hidenavigationbuttons = false;
  std::optional<platform::Value> navigationbuttoncolor;
  bool cleardata = false;
  bool clearcache = false;
  bool clearsessioncache = false;
  bool hidespinner = false;
  std::optional<platform::Value> presentationstyle;
  std::optional<platform::Value> transitionstyle;
  bool enableviewportscale = false;
  bool mediaplaybackrequiresuseraction = false;
  bool allowinlinemediaplayback = false;
  bool hidden = false;
  bool disallowoverscroll = false;
  std::optional<platform::Value> beforeload = platform::Value("");

  // A record with the defaults overridden by the option text. Items that
  // are not key=value with a known key are ignored; the last of a repeated
  // key wins.
  static RVDInAppBrowserOptions parseOptions(std::string_view options);

  // Stores a converted value under the option's name (key-value
  // assignment); false for a name that is no option.
  bool setValueForKey(const platform::Value& value, std::string_view key);

  // The option's text when it holds text, else nullopt.
  static std::optional<std::string> text(const std::optional<platform::Value>& option);
};
