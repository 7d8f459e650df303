// The browser's views laid out by its options: the web view, address label
// and toolbar frames, the toolbar's items and the close button.

#include <gtest/gtest.h>

#include "Plugins/ruvado-plugin-inappbrowser/RVDWKInAppBrowserViewController.h"
#include "platform/testing/Display.h"
#include "platform/uikit/Window.h"

namespace uikit = platform::uikit;

namespace {

// Writes the toolbar's items as one line, in order, so that a row can compare them with a single
// string: "~" is a flexible space, "_" a fixed one, and other items give their caption.
std::string captions(const uikit::Toolbar& toolbar) {
  std::string out;
  for (const auto& item : toolbar.items()) {
    if (!out.empty()) out += " ";
    auto system = item->systemItem();
    out += system == uikit::BarButtonSystemItem::FlexibleSpace ? "~"
           : system == uikit::BarButtonSystemItem::FixedSpace  ? "_"
                                                                : item->caption();
  }
  return out;
}

// The toolbar takes 44 points and the address label 21, so with both shown the web view gets H -
// 65. On a screen 800 high that is a web view of 735, the label at 735 and the toolbar at 756.
TEST(InAppBrowserLayout, OptionsDecideFramesAndItems) {
  RUVADO_SKIP_WITHOUT_DISPLAY();
  const double H = uikit::Screen::mainScreen().bounds().size.height;
  struct Row {
    const char* options;
    // A hidden bar keeps its old frame: with location=no the label stays at H - 65, and with
    // toolbar=no the toolbar stays at H - 44. Only the space given to the others changes, so a
    // frame alone does not tell whether a bar is visible. "TOP" is laid out at the bottom because
    // the position is compared with its case.
    double webViewHeight, labelY, toolbarY;
    bool labelHidden;
    const char* items;
  } rows[] = {
      {"", H - 65, H - 65, H - 44, false, "Done ~ \u25C4 _ \u25BA"},
      {"toolbarposition=top", H - 65, H - 21, 0, false, "Done ~ \u25C4 _ \u25BA"},
      {"toolbarposition=TOP", H - 65, H - 65, H - 44, false, "Done ~ \u25C4 _ \u25BA"},
      {"location=no", H - 44, H - 65, H - 44, true, "Done ~ \u25C4 _ \u25BA"},
      {"toolbar=no", H - 21, H - 21, H - 44, false, "Done ~ \u25C4 _ \u25BA"},
      {"lefttoright=yes", H - 65, H - 65, H - 44, false, "\u25C4 _ \u25BA ~ Done"},
      {"hidenavigationbuttons=yes", H - 65, H - 65, H - 44, false, "Done ~"},
      {"hidenavigationbuttons=yes,lefttoright=yes", H - 65, H - 65, H - 44, false, "~ Done"},
  };
  for (const auto& row : rows) {
    auto options = RVDInAppBrowserOptions::parseOptions(row.options);
    auto vc = RVDWKInAppBrowserViewController::initWithBrowserOptions(options, {});
    ASSERT_NE(vc, nullptr) << row.options;
    // What the plugin does with the parsed options.
    vc->showLocationBar(options.location);
    // text() is empty for a position that was not read as text, so an empty string is passed
    // instead.
    vc->showToolBar(options.toolbar, RVDInAppBrowserOptions::text(options.toolbarposition).value_or(""));
    EXPECT_EQ(vc->webView->frame().size.height, row.webViewHeight) << row.options;
    EXPECT_EQ(vc->addressLabel->frame().origin.y, row.labelY) << row.options;
    EXPECT_EQ(vc->addressLabel->isHidden(), row.labelHidden) << row.options;
    EXPECT_EQ(vc->toolbar->frame().origin.y, row.toolbarY) << row.options;
    EXPECT_EQ(captions(*vc->toolbar), row.items) << row.options;
  }
}

// With both bars hidden the web view fills the height H. Showing the toolbar at the top must then
// shrink the web view and also move it down, not only unhide the bar.
TEST(InAppBrowserLayout, ShowingTheToolbarAgainMakesRoomForIt) {
  RUVADO_SKIP_WITHOUT_DISPLAY();
  const double H = uikit::Screen::mainScreen().bounds().size.height;
  auto options = RVDInAppBrowserOptions::parseOptions("toolbar=no,location=no,toolbarposition=top");
  auto vc = RVDWKInAppBrowserViewController::initWithBrowserOptions(options, {});
  ASSERT_NE(vc, nullptr);
  vc->showLocationBar(false);
  vc->showToolBar(false, "top");
  EXPECT_EQ(vc->webView->frame().size.height, H);
  vc->showToolBar(true, "top");
  // The whole frame is compared because the height alone would also fit a toolbar at the bottom; y
  // = 44 proves that the web view starts below the bar.
  EXPECT_EQ(vc->webView->frame(), uikit::makeRect(0, 44, vc->view()->bounds().size.width, H - 44));
}

// The index counts spaces as items too. Left to right, the arrows and their gap are 0 to 2, the
// flexible space is 3 and the close button is 4; without the arrows it is 1, and in the default
// order 0.
TEST(InAppBrowserLayout, ACloseCaptionReplacesTheDoneButtonAtItsPlace) {
  RUVADO_SKIP_WITHOUT_DISPLAY();
  struct Row {
    const char* options;
    std::size_t index;
    const char* items;
    // Without a colour the button gets the default tint 60, 136, 230. "#FFAA00" gives 1, 170 / 255
    // and 0, since AA is 170.
    uikit::Color colour;
  } rows[] = {
      {"hidenavigationbuttons=yes,lefttoright=yes", 1, "~ Back", {60 / 255.0, 136 / 255.0, 230 / 255.0, 1}},
      {"", 0, "Back ~ \u25C4 _ \u25BA", {60 / 255.0, 136 / 255.0, 230 / 255.0, 1}},
      {"lefttoright=yes", 4, "\u25C4 _ \u25BA ~ Back", {1, 170 / 255.0, 0, 1}},
  };
  for (const auto& row : rows) {
    auto options = RVDInAppBrowserOptions::parseOptions(row.options);
    auto vc = RVDWKInAppBrowserViewController::initWithBrowserOptions(options, {});
    ASSERT_NE(vc, nullptr);
    // The default tint has a red part of 60 / 255, so a red of 1 marks the row that passes a
    // colour.
    const bool coloured = row.colour.red == 1;
    vc->setCloseButtonTitle(std::string("Back"), coloured ? std::optional<std::string>("#FFAA00") : std::nullopt,
                            row.index);
    // The full item list shows that the old button was replaced, not joined by a second one.
    EXPECT_EQ(captions(*vc->toolbar), row.items) << row.options;
    EXPECT_EQ(vc->toolbar->items()[row.index]->tintColor(), row.colour) << row.options;
    // The new button still closes the browser.
    EXPECT_EQ(vc->toolbar->items()[row.index], vc->closeButton);
  }
}

}  // namespace
