// The real application (build/app/ruvado-app, a child process) on a bundle
// of config.xml, www/ and the service plist alone: no Info.plist. Its
// identity comes from config.xml's widget; a page logs an event, a user
// property and a screen through the Zidediri plugin, and the upload reaches
// the loopback measurement host carrying that identity. A bundle that names
// no identifier at all starts no analytics: nothing is uploaded.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/UploadedBundles.h"
#include "measurement/engine/upload/VAZBundleFields.h"
#include "measurement/proto/VAZPBMessages.h"
#include "platform/testing/Display.h"
#include "platform/testing/LoopbackHttpServer.h"
#include "platform/testing/TempSandbox.h"

namespace fs = std::filesystem;

namespace {

// Starts the application executable on a bundle built in a sandbox and judges it from outside, by
// its error output, its exit status and the requests the loopback server recorded. makeBundle
// writes the bundle, runApplication polls the server and decodes the recorded uploads until a
// condition holds or the time is up, and the tests then compare the decoded result. The fixture
// has to put the server's address into the environment before the child is started. The time-out
// is in seconds.
constexpr double kUploadTimeout = 90;

// The bundle's identity as the upload carries it.
struct Identity {
  // Optional, so that a field absent from the upload differs from one sent as an empty string or
  // as zero.
  std::optional<std::string> appID, appVersion, zidediriAppID, platform;
  std::optional<std::int64_t> major, minor, release;
  bool operator==(const Identity&) const = default;
};

// GoogleTest finds this operator through the argument's namespace and uses it to print both sides
// of a failed comparison; it has to stay in the namespace of Identity.
std::ostream& operator<<(std::ostream& out, const Identity& i) {
  auto text = [](const auto& v) {
    if (!v) return std::string("<none>");
    // The choice is made at compile time because std::to_string takes no std::string; with a plain
    // if, the text fields would not compile.
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) {
      return "\"" + *v + "\"";
    } else {
      return std::to_string(*v);
    }
  };
  return out << "{app " << text(i.appID) << ", version " << text(i.appVersion) << " (" << text(i.major) << "."
             << text(i.minor) << "." << text(i.release) << "), zidediri app " << text(i.zidediriAppID)
             << ", platform " << text(i.platform) << "}";
}

struct UploadedBundle {
  Identity identity;
  std::map<std::string, std::map<std::string, std::string>> events;  // name -> parameters (as text)
  std::map<std::string, std::string> userAttributes;
};

std::vector<UploadedBundle> decodeUploads(const std::vector<platform::testing::RecordedRequest>& requests) {
  std::vector<platform::testing::RecordedRequest> uploads;
  for (const auto& request : requests) {
    // Other requests the application makes to the same server, such as a GET, are left out before
    // decoding.
    if (request.method == "POST" && request.path == "/a") uploads.push_back(request);
  }
  std::vector<UploadedBundle> out;
  for (const auto& bundle : app_testing::uploadedBundles(uploads)) {
    UploadedBundle b;
    auto text = [&](MeasurementBundleField id) {
      // The presence test comes first, so a field that was not sent becomes nullopt whatever the
      // getter would give for it.
      return NANOHasField(bundle, id) ? NANOGetString(bundle, id) : std::optional<std::string>();
    };
    auto number = [&](MeasurementBundleField id) {
      return NANOHasField(bundle, id) ? std::optional<std::int64_t>(NANOGetInt32(bundle, id))
                                      : std::optional<std::int64_t>();
    };
    using enum MeasurementBundleField;
    // Filled by position: four texts, then three numbers, in the order Identity declares them. Two
    // texts swapped here or there would still compile and end up under the wrong name.
    b.identity = {text(kAppId),      text(kAppVersion),      text(kRudAppId),
                  text(kPlatform),   number(kAppVersionMajor), number(kAppVersionMinor),
                  number(kAppVersionRelease)};
    for (const auto& event : NANOGetArray<VAZPBEvent>(bundle, MeasurementBundleField::kEvents).value_or(std::vector<VAZPBEvent>{})) {
      // Events of the same name within one bundle share one parameter map: a later event
      // overwrites equal parameters and adds its own. A test that needs separate occurrences can't
      // use this map.
      auto& params = b.events[NANOGetString(event, EventField::kName).value_or("")];
      for (const auto& p : NANOGetArray<VAZPBEventParam>(event, EventField::kParams).value_or(std::vector<VAZPBEventParam>{})) {
        params[NANOGetString(p, EventParamField::kName).value_or("")] = app_testing::eventParamText(p);
      }
    }
    for (const auto& a : NANOGetArray<VAZPBUserAttribute>(bundle, MeasurementBundleField::kUserAttributes)
                             .value_or(std::vector<VAZPBUserAttribute>{})) {
      // Reads the string value alone, so an attribute sent without one is kept under its name with
      // an empty text.
      b.userAttributes[NANOGetString(a, UserAttributeField::kName).value_or("")] = NANOGetString(a, UserAttributeField::kStringValue).value_or("");
    }
    out.push_back(std::move(b));
  }
  return out;
}

// A bundle with the demo's config.xml (its plugins and start page) under
// another widget identity, the demo's bridge and plugin scripts, a page of
// its own and the service plist; no Info.plist.
fs::path makeBundle(const fs::path& root, const std::string& widgetAttributes) {
  // The demo bundle's directory comes from the build as a macro.
  const fs::path demo = RUVADO_APP_BUNDLE_DIR;
  fs::create_directories(root / "www");
  std::ifstream in(demo / "config.xml");
  std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Replaces the opening widget tag up to its first '>', even if it spans several lines, and
  // leaves the elements inside it as they are. If the pattern found nothing, the demo's own
  // identity would remain. A '$' in the new attributes would be read as a replacement pattern, not
  // as text.
  config = std::regex_replace(config, std::regex("<widget [^>]*>"), "<widget " + widgetAttributes + ">");
  std::ofstream(root / "config.xml") << config;
  for (const char* file : {"ruvado.js", "zidediri.js"}) fs::copy_file(demo / "www" / file, root / "www" / file);
  // The three calls are chained by their promises, so the event is logged after the screen name
  // has been set. The test relies on this order when it expects the event's "_sn" to be
  // manifest_home.
  std::ofstream(root / "www" / "index.html") << R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="ruvado.js"></script><script src="zidediri.js"></script></head>
<body><p id="state">waiting</p><script>
document.addEventListener('deviceready', function () {
  var z = window.ZidediriPlugin, state = document.getElementById('state');
  z.setUserProperty('manifest_theme', 'light')
    .then(function () { return z.setScreenName('manifest_home'); })
    .then(function () { return z.logEvent('manifest_opened', { source: 'manifest_page', items: 2 }); })
    .then(function () { state.textContent = 'logged'; }, function (e) { state.textContent = 'failed ' + e; });
});
</script></body></html>
)";
  fs::copy_file(demo / "ZaruroVuvivez-Udev.plist", root / "ZaruroVuvivez-Udev.plist");
  return root;
}

struct AppRun {
  // Holds the exit code after a normal end; a negative value stands for the signal that ended the
  // process, which is why the failure message in runApplication negates it.
  int status = -1;
  std::string errors;
  // The uploads as decoded at the last poll; requests that arrive while the application is
  // quitting are not in here.
  std::vector<UploadedBundle> uploads;
};

// Runs the application until `done` holds for the uploads (or the time-out),
// then quits it with SIGTERM.
AppRun runApplication(const fs::path& bundle, const fs::path& data, platform::testing::LoopbackHttpServer& server,
                      const std::function<bool(const std::vector<UploadedBundle>&)>& done, double timeout) {
  app_testing::ChildProcess app(RUVADO_APP_EXECUTABLE, {"--bundle", bundle.string(), "--data", data.string()},
                                data.string() + "-app");
  AppRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    // Decodes the server's whole record again at each poll, so the condition sees everything
    // received so far and not just what is new.
    run.uploads = decodeUploads(server.requests());
    if (done(run.uploads)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Reached after success and after a time-out alike. The tests expect status 0, so the
  // application has to turn SIGTERM into an ordinary exit.
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait(30)) << "the application did not quit";
  EXPECT_TRUE(app.exited()) << "the application ended on signal " << -app.status();
  run.status = app.status();
  // Read after the wait, so that output written during shutdown is included.
  run.errors = app.errors();
  return run;
}

class ManifestAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same empty 204 goes to each request, so the application gets no config from this server
    // and runs with what its bundle holds.
    server_.setHandler([](const platform::testing::RecordedRequest&) {
      platform::testing::ScriptedResponse response;
      response.status = 204;
      return response;
    });
    setenv("VEVUZO_MEASUREMENT_HOST", server_.url().c_str(), 1);
  }
  // The environment belongs to the whole test process, so the address is taken out again before
  // another test runs.
  void TearDown() override { unsetenv("VEVUZO_MEASUREMENT_HOST"); }

  platform::testing::LoopbackHttpServer server_;
  platform::testing::TempSandbox temp_;
};

TEST_F(ManifestAppTest, ABundleWithoutInfoPlistUploadsThePagesDataUnderTheIdentityOfConfigXml) {
  RUVADO_SKIP_WITHOUT_DISPLAY();
  const fs::path bundle = makeBundle(temp_.path() / "bundle", "id=\"org.example.manifest\" version=\"2.3.4\"");

  auto hasPageData = [](const std::vector<UploadedBundle>& uploads) {
    bool event = false, screen = false, property = false;
    // The flags add up across bundles, because event, screen and property may arrive in different
    // uploads.
    for (const auto& b : uploads) {
      event = event || b.events.count("manifest_opened");
      // The count checks guard the at() calls, which throw on a missing key.
      screen = screen || (b.events.count("_vs") && b.events.at("_vs").count("_sn") &&
                          b.events.at("_vs").at("_sn") == "manifest_home");
      property = property || b.userAttributes.count("manifest_theme");
    }
    return event && screen && property;
  };
  const AppRun run = runApplication(bundle, temp_.path() / "data", server_, hasPageData, kUploadTimeout);

  EXPECT_EQ(run.status, 0) << run.errors;
  ASSERT_TRUE(hasPageData(run.uploads)) << server_.requestCount() << " requests\n" << run.errors;
  // Logged once, at start.
  const std::string identityLine =
      "Ruvado: bundle identifier \"org.example.manifest\" from config.xml, version \"2.3.4\" from config.xml\n";
  EXPECT_NE(run.errors.find(identityLine), std::string::npos) << run.errors;
  // The first and the last occurrence are at the same place just when there is one. Both searches
  // would also agree on npos, so the check before this one is needed.
  EXPECT_EQ(run.errors.find(identityLine), run.errors.rfind(identityLine)) << "logged more than once";
  EXPECT_EQ(run.errors.find("without App ID"), std::string::npos) << run.errors;

  // Identifier and version come from the widget attributes given above, the version also split
  // into its parts: "2.3.4" becomes 2, 3 and 4. The third text is the id in the copied service
  // plist.
  const Identity expected{"org.example.manifest", "2.3.4", "1:1234567890:ios:0123456789abcdef", "ios", 2, 3, 4};
  // The identity has to be right on each bundle, including those that carry none of the page's
  // data.
  for (const auto& b : run.uploads) EXPECT_EQ(b.identity, expected);
  for (const auto& b : run.uploads) {
    if (b.events.count("manifest_opened")) {
      auto params = b.events.at("manifest_opened");
      // The maps must be equal as a whole, so an unexpected parameter fails too. The value of
      // "_si" is not fixed and is copied from the event itself; if it is missing, the expected map
      // holds "?" and the comparison fails. Numbers are compared as text, so items is "2".
      EXPECT_EQ(params, (std::map<std::string, std::string>{{"_o", "app"},
                                                            {"_sc", "MainViewController"},
                                                            {"_si", params.count("_si") ? params.at("_si") : "?"},
                                                            {"_sn", "manifest_home"},
                                                            {"items", "2"},
                                                            {"source", "manifest_page"}}));
    }
    if (b.userAttributes.count("manifest_theme")) {
      EXPECT_EQ(b.userAttributes.at("manifest_theme"), "light");
    }
  }
}

TEST_F(ManifestAppTest, ABundleThatNamesNoIdentifierSaysSoOnceAndStartsNoAnalytics) {
  RUVADO_SKIP_WITHOUT_DISPLAY();
  // Neither source can give an identifier: the widget has no id and makeBundle writes no
  // Info.plist. The version is there to show that it does not help.
  const fs::path bundle = makeBundle(temp_.path() / "bundle", "version=\"2.3.4\"");

  // The page's calls are made; nothing may reach the host in the time an
  // upload would take (15 s after the last event).
  const AppRun run = runApplication(bundle, temp_.path() / "data", server_,
                                    [](const std::vector<UploadedBundle>&) { return false; }, 25);

  EXPECT_EQ(run.status, 0) << run.errors;
  const std::string line =
      "Ruvado: the bundle has no identifier (no CFBundleIdentifier in Info.plist, no id on config.xml's <widget>); "
      "analytics will not start\n";
  EXPECT_NE(run.errors.find(line), std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.find(line), run.errors.rfind(line)) << "logged more than once";
  EXPECT_EQ(run.errors.find("without App ID"), std::string::npos) << run.errors;
  // Stricter than finding no uploads: a request of another kind, such as a config fetch, would
  // fail here as well.
  EXPECT_EQ(server_.requestCount(), 0u);
}

}  // namespace
