// Where a container comes from: the default container in the bundle,
// preview links, and the sources tried in the order the saved copy's age
// decides, with container data checked before it is used or saved.

#include <gtest/gtest.h>

#include <sys/time.h>

#include "platform/foundation/Files.h"
#include "platform/testing/LogCapture.h"
#include "zizerovuvu/TAGContainerFormat.h"
#include "zizerovuvu/TAGContainerLoader.h"
#include "zizerovuvu/TAGLogger.h"
#include "zizerovuvu/tests/support/TagManagerTestSupport.h"

using namespace zizerovuvu;
using zizerovuvu::fixtures::answer;

namespace {

// Three valid containers that differ only in "source", so a test can tell from the loaded data
// where it came from.
const std::string kShipped = R"({"tags": [], "source": "shipped"})";
const std::string kSaved = R"({"tags": [], "source": "saved"})";
const std::string kDownloaded = R"({"tags": [], "source": "network"})";

platform::network::ScriptedHttpClient::Answer body(int status, const std::string& text) {
  auto a = answer(status);
  a.body.assign(text.begin(), text.end());
  return a;
}

// Previews and the log level are process-wide and would leak from one test into the next. Both
// ends clear the previews; the level is put back to 1 at the end because an accepted preview link
// raises it.
struct ContainerLoaderTest : ::testing::Test {
  ContainerLoaderTest() { TAGContainerLoader::clearPreviewsForTesting(); }
  ~ContainerLoaderTest() override {
    TAGContainerLoader::clearPreviewsForTesting();
    TAGLogger::setLogLevel(1);
  }

  struct Outcome {
    bool called = false;
    std::optional<std::string> data;
    std::optional<std::string> error;
  };
  // Runs one complete load and returns its result. The callback writes to a local by reference,
  // which holds because the queue is run until idle before the function returns. It also checks
  // that the callback comes exactly once.
  Outcome load(const std::string& id = "TAGM-1") { return load(h, id); }
  static Outcome load(fixtures::Harness& h, const std::string& id = "TAGM-1") {
    Outcome outcome;
    auto loader = std::make_shared<TAGContainerLoader>(
        id,
        [&](std::optional<std::string> data, std::optional<std::string> error) {
          EXPECT_FALSE(outcome.called) << "called twice";
          outcome = {true, std::move(data), std::move(error)};
        },
        h.environment);
    loader->start();
    h.queue->runUntilIdle();
    EXPECT_TRUE(outcome.called);
    return outcome;
  }
  std::filesystem::path savedPath() { return savedPath(h); }
  // The file name is a fixed prefix plus the container id, for example "v5resourceTAGM-1".
  static std::filesystem::path savedPath(fixtures::Harness& h, const std::string& id = "TAGM-1") {
    return h.sandbox.sandbox().applicationSupport() / "Vevuzo" / "ZizErovuvu" / ("v5resource" + id);
  }
  void writeSaved(const std::string& content, double ageSeconds) { writeSaved(h, content, ageSeconds); }
  // Writes the saved copy and backdates it against the harness clock, so tests can choose its age
  // without waiting. A negative age puts the file in the future. The assertions leave only this
  // function, not the calling test.
  static void writeSaved(fixtures::Harness& h, const std::string& content, double ageSeconds) {
    std::filesystem::create_directories(savedPath(h).parent_path());
    ASSERT_TRUE(platform::writeFileAtomically(savedPath(h), content));
    const double when = h.clock->now() - ageSeconds;
    // utimes takes the access time and the modification time, in that order; both are set alike,
    // in whole seconds.
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    times[0].tv_usec = times[1].tv_usec = 0;
    ASSERT_EQ(::utimes(savedPath(h).c_str(), times), 0);
  }
  // Tells no data ("none") from data that does not parse ("invalid"), so a failed comparison shows
  // which of the two happened.
  static std::string source(const Outcome& outcome) {
    if (!outcome.data) return "none";
    auto parsed = TAGContainerFormat::parse(*outcome.data);
    return parsed ? parsed->at("source").stringValue() : "invalid";
  }

  fixtures::Harness h;
};

// The container folder is searched before the bundle root, where a file counts only with the
// prefix, in upper or lower case. Within the folder the order is by name: B.json is written first,
// yet A is chosen and B is reported as extra.
TEST_F(ContainerLoaderTest, FindsTheDefaultContainer) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::optional<std::string> id;
    const char* warning;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt, nullptr},
      {"in the container folder, any name", {"container/Shop.json"}, "Shop", nullptr},
      {"first listed wins", {"container/B.json", "container/A.json"}, "A", "Extra container found, will not be loaded: B.json"},
      {"folder before root", {"container/X.json", "TAGM-ROOT.json"}, "X", nullptr},
      {"root with prefix in lower case", {"tagm-low.json"}, "tagm-low", "found at root of application bundle"},
      {"root without the prefix", {"config.json"}, std::nullopt, nullptr},
      {"not json", {"container/TAGM-A.txt"}, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each case, so that bundle files of earlier cases are not found again.
    fixtures::Harness local;
    for (const auto& file : c.files) local.writeBundleFile(file, kShipped);
    platform::testing::LogCapture log;
    EXPECT_EQ(TAGContainerLoader::defaultContainerId(local.environment.bundle), c.id);
    if (c.warning) {
      EXPECT_TRUE(log.contains(c.warning));
    }
  }
}

// The cases enclose the age limit between 11 and 13 hours. A younger copy is used without asking
// the network; an older one is only the fallback for a failed download, but still ranks before the
// shipped file. A copy dated in the future is treated as old, so a wrong clock cannot hold back
// downloads.
TEST_F(ContainerLoaderTest, TheSavedCopysAgeOrdersTheSources) {
  struct Case {
    const char* name;
    std::optional<double> savedAge;  // none: no saved copy
    bool networkAnswers;
    std::string expected;
    std::size_t requests;
  };
  const Case cases[] = {
      {"no saved copy: download", std::nullopt, true, "network", 1},
      {"no saved copy, download fails: shipped", std::nullopt, false, "shipped", 1},
      {"saved 11 hours ago: saved, no request", 11 * 3600.0, true, "saved", 0},
      {"saved 13 hours ago: download", 13 * 3600.0, true, "network", 1},
      {"saved 13 hours ago, download fails: saved", 13 * 3600.0, false, "saved", 1},
      {"saved 13 hours in the future: download", -13 * 3600.0, true, "network", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::Harness local;
    local.writeBundleFile("container/TAGM-1.json", kShipped);
    if (c.savedAge) writeSaved(local, kSaved, *c.savedAge);
    local.http->setDefault(c.networkAnswers ? body(200, kDownloaded) : answer(500));

    auto outcome = load(local);
    EXPECT_EQ(source(outcome), c.expected);
    EXPECT_FALSE(outcome.error);
    ASSERT_EQ(local.http->requests().size(), c.requests);
    if (c.requests) {
      EXPECT_EQ(local.http->requests()[0].url, "https://tagmanager.test/tagm/ios?id=TAGM-1");
    }
    // A successful download also replaces the saved copy on disk.
    if (c.networkAnswers && c.requests) {
      EXPECT_EQ(*platform::readFile(savedPath(local)), kDownloaded);
    }
  }
}

// In every case the reply is refused, the saved copy is used instead and its file stays untouched.
// The 404 carries a perfectly good container, which shows that the status is checked as well as
// the content.
TEST_F(ContainerLoaderTest, DownloadsThatAreNotContainersAreNeverUsedOrSaved) {
  struct Case {
    const char* name;
    platform::network::ScriptedHttpClient::Answer reply;
    const char* logged;
  };
  // The oversized reply has 5 × 1024 × 1024 = 5242880 blanks before a valid container, above the
  // limit of 4194304 bytes. Blanks before JSON are legal, so only the length can be the reason to
  // refuse it.
  const Case cases[] = {
      {"empty 200", body(200, ""), "Can not retrieve container from network. Response: 200"},
      {"captive portal page", body(200, "<html><body>Sign in to the Wi-Fi</body></html>"), "not a container"},
      {"JSON that is no container", body(200, R"({"error": "quota"})"), "not a container"},
      {"404", body(404, kDownloaded), "Can not retrieve container from network. Response: 404"},
      {"transport error", fixtures::transportError(), "Fetching container from network failed: connection reset"},
      // A good container behind megabytes of blanks: longer than any container.
      {"a container longer than the limit", body(200, std::string(5 * 1024 * 1024, ' ') + kDownloaded),
       "Fetching container from network failed: The response body is longer than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.http->enqueue(c.reply);
    // At 20 hours the copy is old enough for the network to be tried first; a younger one would be
    // used without any request.
    writeSaved(kSaved, 20 * 3600.0);
    h.writeBundleFile("container/TAGM-1.json", kShipped);
    platform::testing::LogCapture log;
    auto outcome = load();
    EXPECT_EQ(source(outcome), "saved");
    EXPECT_EQ(*platform::readFile(savedPath()), kSaved);
    EXPECT_TRUE(log.contains(c.logged));
  }
}

// An hour-old copy would normally be used at once, but its content fails the check and the search
// moves on. The second half replaces the shipped file with valid JSON that is an array and not an
// object, which leaves nothing to load.
TEST_F(ContainerLoaderTest, ASavedOrShippedFileThatIsNotAContainerIsSkipped) {
  writeSaved("<html>portal</html>", 3600);
  h.writeBundleFile("container/TAGM-1.json", kShipped);
  EXPECT_EQ(source(load()), "shipped");

  h.writeBundleFile("container/TAGM-1.json", "[1, 2]");
  auto outcome = load();
  EXPECT_FALSE(outcome.data);
  EXPECT_EQ(outcome.error, "No container resources found");
}

// Reachability is asked for the download host before a request is made. The answer no sends the
// loader to the next source with no request at all.
TEST_F(ContainerLoaderTest, WithoutNetworkTheDownloadGivesWayAtOnce) {
  h.reachable = false;
  h.writeBundleFile("container/TAGM-1.json", kShipped);
  platform::testing::LogCapture log;
  TAGLogger::setLogLevel(2);
  EXPECT_EQ(source(load()), "shipped");
  EXPECT_TRUE(h.http->requests().empty());
  EXPECT_TRUE(log.contains("Network not reachable while loading container TAGM-1"));
  EXPECT_EQ(h.hostsChecked, std::vector<std::string>{"tagmanager.test"});
}

// With no file and a 404 the callback still comes, with an error in place of data.
TEST_F(ContainerLoaderTest, NothingAnywhereReportsNoResources) {
  h.http->setDefault(answer(404));
  auto outcome = load("TAGM-none");
  EXPECT_FALSE(outcome.data);
  EXPECT_EQ(outcome.error, "No container resources found");
}

// A link is accepted only with the right scheme and host and a non-empty id. With a preview value
// it also needs the auth value, and then replaces the stored query, percent-decoded, and raises
// the log level to 4. With an empty preview value it removes the stored preview. Anything else
// changes nothing.
TEST_F(ContainerLoaderTest, PreviewLinks) {
  struct Case {
    const char* url;
    // "old" is a marker for the unchanged starting query, not the query itself; none means the
    // preview was removed.
    std::optional<std::string> stored;  // preview query of "C1" afterwards
    int level;
  };
  // Each case starts from a stored preview for C1 ("old").
  const Case cases[] = {
      {"zizerovuvu.c.app://preview?id=C1&tagm_auth=A&tagm_preview=P", "id=C1&tagm_auth=A&tagm_preview=P", 4},
      {"zizerovuvu.c.app://preview?id=C1&tagm_auth=a%20b&tagm_preview=P", "id=C1&tagm_auth=a b&tagm_preview=P", 4},
      {"zizerovuvu.c.app://preview?id=C1&tagm_preview=", std::nullopt, 1},
      {"zizerovuvu.c.app://preview?id=C1&tagm_preview=P", "old", 1},
      {"zizerovuvu.c.app://preview?tagm_auth=A&tagm_preview=P", "old", 1},
      {"zizerovuvu.c.app://preview?id=&tagm_preview=", "old", 1},
      {"other.scheme://preview?id=C1&tagm_preview=", "old", 1},
      {"zizerovuvu.c.app://elsewhere?id=C1&tagm_preview=", "old", 1},
      {"not a url", "old", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TAGLogger::setLogLevel(1);
    TAGContainerLoader::clearPreviewsForTesting();
    TAGContainerLoader::processURL("zizerovuvu.c.app://preview?id=C1&tagm_auth=x&tagm_preview=old");
    // Storing the starting preview has raised the level itself, so it is reset here; the level
    // checked below then comes from the tested link alone.
    TAGLogger::setLogLevel(1);
    TAGContainerLoader::processURL(c.url);
    auto query = TAGContainerLoader::previewQuery("C1");
    if (c.stored == std::optional<std::string>("old")) {
      EXPECT_EQ(query, "id=C1&tagm_auth=x&tagm_preview=old");
    } else {
      EXPECT_EQ(query, c.stored);
    }
    EXPECT_EQ(TAGLogger::logLevel(), c.level);
  }
}

TEST_F(ContainerLoaderTest, APreviewIsDownloadedNeverSavedAndFallsBackToTheShippedCopy) {
  TAGContainerLoader::processURL("zizerovuvu.c.app://preview?id=TAGM-1&tagm_auth=k&tagm_preview=env-7");
  // An hour old, so without the preview this copy would be used and no request made.
  writeSaved(kSaved, 3600);
  h.writeBundleFile("container/TAGM-1.json", kShipped);
  h.http->enqueue(body(200, kDownloaded));
  EXPECT_EQ(source(load()), "network");
  EXPECT_EQ(h.http->requests()[0].url, "https://tagmanager.test/tagm/ios?id=TAGM-1&tagm_auth=k&tagm_preview=env-7");
  EXPECT_EQ(*platform::readFile(savedPath()), kSaved);

  // The preview is still in force for this second load. When its download fails, the saved copy is
  // passed over although it is present and young, and the shipped one is used.
  h.http->enqueue(answer(500));
  EXPECT_EQ(source(load()), "shipped");
}

}  // namespace
