// What the desktop shows of the application's window, as config.xml
// describes it, and what a config.xml that cannot be read shows in it.

#include <gtk/gtk.h>

#include <string>

#include "support/WebShellFixture.h"
#include "platform/uikit/Gtk.h"

using namespace ruvado_web_test;

namespace {

// What the desktop shows of a window.
struct Shown {
  std::string title;
  // The name assistive technology reads, taken from ATK and kept apart from the title so that the
  // tests check both.
  std::string accessibleName;
  int width = 0;
  int height = 0;
  bool resizable = false;
  bool hasIcon = false;
  bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by its name and argument type, so a failed comparison prints {'Plain',
// 'Plain', 1024x700, resizable, icon} instead of raw bytes.
void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{'" << s.title << "', '" << s.accessibleName << "', " << s.width << "x" << s.height
      << (s.resizable ? ", resizable" : ", fixed") << (s.hasIcon ? ", icon}" : ", no icon}");
}

class WindowTest : public WebShellTest {
 protected:
  // Real top-level windows, as the application shows.
  void SetUp() override {
    WebShellTest::SetUp();
    // Recorded only once per test: a second SetUp must not take the value set below for the one to
    // restore.
    if (!windowsBefore_) windowsBefore_ = platform::uikit::gtkWindowsEnabled();  // SetUpAgain comes here too
    platform::uikit::setGtkWindowsEnabled(true);
  }
  void TearDown() override {
    // The shell goes first, so its window is released and the main loop drained before the window
    // setting changes back.
    WebShellTest::TearDown();
    platform::uikit::setGtkWindowsEnabled(windowsBefore_.value_or(false));
  }
  std::optional<bool> windowsBefore_;

  GtkWindow* gtkWindow() const {
    auto window = delegate_ ? delegate_->window() : nullptr;
    return window ? window->gtkWindow() : nullptr;
  }
  // Needs a window, so shown() calls it only after its null check. A missing ATK object or name
  // gives an empty string.
  std::string accessibleName() const {
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gtkWindow()));
    const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
    return name ? name : "";
  }
  // Writes a 16x16 opaque PNG below the bundle root. The ASSERT leaves only this helper, so a
  // failed save is recorded but the calling test runs on.
  void writeIcon(const std::string& relative) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    const auto path = bundle() / relative;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }
  // Without a window this returns the defaults, an empty title and 0x0, which match none of the
  // expected values.
  Shown shown() const {
    Shown s;
    GtkWindow* w = gtkWindow();
    if (!w) return s;
    // GTK returns null for a title never set, and a std::string must not be built from null.
    s.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    s.accessibleName = accessibleName();
    // The size asked for, not the one allocated, so a window manager cannot change the result.
    gtk_window_get_default_size(w, &s.width, &s.height);
    s.resizable = gtk_window_get_resizable(w);
    s.hasIcon = gtk_window_get_icon(w) != nullptr;
    return s;
  }
};


TEST_F(WindowTest, TitleSizeResizabilityAndIconComeFromConfigXml) {
  writeIcon("res/app-icon.png");
  ASSERT_TRUE(launchAndWait("<name>\n   Window Test &amp; Co\n </name>\n<icon src='res/app-icon.png'/>\n",
                            "<preference name='WindowWidth' value='640'/>"
                            "<preference name='WindowHeight' value='480'/>"
                            "<preference name='WindowResizable' value='false'/>"));
  EXPECT_EQ(shown(), (Shown{"Window Test & Co", "Window Test & Co", 640, 480, false, true}));
}

TEST_F(WindowTest, DefaultsFitALaptopScreen) {
  // No name, no preferences, no Info.plist, no icon.
  ASSERT_TRUE(launchAndWait());
  EXPECT_EQ(shown(), (Shown{"Ruvado", "Ruvado", 1024, 700, true, false}));
  // The bundle's icon.png is the icon when config.xml names none.
  TearDown();
  // This deletes the whole bundle, so the icon has to be written after it.
  SetUpAgain();
  writeIcon("icon.png");
  ASSERT_TRUE(launchAndWait("<name>Plain</name>\n"));
  EXPECT_EQ(shown(), (Shown{"Plain", "Plain", 1024, 700, true, true}));
}

TEST_F(WindowTest, HostilePreferencesAndIconsFallBackWithALogLine) {
  platform::testing::LogCapture log;
  write("notes.txt", "not an image");
  ASSERT_TRUE(launchAndWait("<name>" + std::string(5000, 'n') + "</name>\n<icon src='../../../etc/hostname'/>\n",
                            "<preference name='WindowWidth' value='12'/>"
                            "<preference name='WindowHeight' value='480px'/>"));
  // The name is cut to 1024 units; an icon outside the bundle is not read.
  EXPECT_EQ(shown(), (Shown{std::string(1024, 'n'), std::string(1024, 'n'), 1024, 700, true, false}));
  // 12 is a number but lies below 100; 480px is refused whole rather than read as 480. Each
  // preference falls back on its own.
  EXPECT_TRUE(log.contains("The preference WindowWidth must be a number of pixels from 100 to 16384, not '12'; 1024 is used"));
  EXPECT_TRUE(log.contains("The preference WindowHeight must be a number of pixels from 100 to 16384, not '480px'; 700 is used"));
  TearDown();
  SetUpAgain();
  write("notes.txt", "not an image");
  ASSERT_TRUE(launchAndWait("<icon src='notes.txt'/>\n"));
  EXPECT_FALSE(shown().hasIcon);
  // The capture spans both launches, so this also proves that the unreadable icon is logged
  // exactly once.
  EXPECT_EQ(log.count("Window: the icon " + (bundle() / "notes.txt").string() + " cannot be read"), 1u);
}

TEST_F(WindowTest, BrokenConfigXmlIsShownWithItsLineAndColumn) {
  platform::testing::LogCapture log;
  ASSERT_TRUE(launch("<name>Broken</nme>\n"));
  ASSERT_TRUE(waitFor("document.getElementById('error')"));
  const std::string expected =
      "ERROR: config.xml could not be read: config.xml parse error line 7 col 15 (mismatched tag)";
  EXPECT_EQ(evaluate("document.body.innerText"), platform::Value(expected));
  EXPECT_TRUE(log.contains(expected));
  EXPECT_TRUE(log.contains("config.xml parse error line 7 col 15 (mismatched tag)"));
}

TEST_F(WindowTest, ConfigXmlErrorTextIsShownAsTextNotMarkup) {
  // The parser's position text is all that reaches the page; an element
  // name cannot bring markup into it, but a broken file still shows.
  ASSERT_TRUE(launch("<name>x</name>\n<b onload='x'>&bogus;</b>\n"));
  ASSERT_TRUE(waitFor("document.getElementById('error')"));
  EXPECT_EQ(evaluate("document.body.innerText"),
            platform::Value("ERROR: config.xml could not be read: config.xml parse error line 8 col 15 (undefined entity)"));
  // The error element is the body's only child, so no <b> was created from the file.
  EXPECT_EQ(evaluate("document.body.children.length"), platform::Value(1));
}

}  // namespace

namespace {

// --inspect turns developer extras on whatever config.xml says; without it
// config.xml's InspectableWebview decides.
TEST_F(WindowTest, InspectOptionOverridesInspectableWebview) {
  struct Case {
    bool inspect;
    const char* preference;
    bool inspectable;
  };
  // The first row shows that a missing preference means inspectable; the last, that the option
  // wins over an explicit false.
  const Case cases[] = {
      {false, "", true},
      {false, "<preference name='InspectableWebview' value='false'/>", false},
      {true, "<preference name='InspectableWebview' value='false'/>", true},
  };
  bool first = true;
  for (const auto& c : cases) {
    // The fixture has already set up the shell for the first case.
    if (!first) {
      TearDown();
      SetUpAgain();
    }
    first = false;
    RVDWebViewDeveloperOptions options;
    options.inspect = c.inspect;
    RVDWebViewEngine::setDeveloperOptions(options);
    const bool launched = launchAndWait("", c.preference);
    // The options are static and outlive the test, so they are reset before the ASSERT, which
    // could return early and leave them on for later tests.
    RVDWebViewEngine::setDeveloperOptions({});
    ASSERT_TRUE(launched);
    EXPECT_EQ(engine_->wkWebView()->isInspectable(), c.inspectable) << c.inspect << " " << c.preference;
  }
}

}  // namespace
