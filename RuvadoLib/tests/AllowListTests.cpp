/*
 * Checks which URLs a list of origin patterns admits, and what the navigation filter built on two
 * such lists does with a request: load it, open it outside the application or refuse it. The list
 * tests build RVDAllowList directly from strings. The filter tests write a config.xml into a
 * temporary sandbox, start the filter on it and watch the captured log and a scripted URL opener.
 * A last test feeds truncated and mutated origins and URLs to both.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Private/Plugins/RVDIntentAndNavigationFilter/RVDIntentAndNavigationFilter.h"
#include "RuvadoLib/Classes/Public/RVDAllowList.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "platform/foundation/Sandbox.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"
#include "platform/uikit/Application.h"

using platform::testing::LogCapture;
using platform::webkit::NavigationType;
using platform::webkit::URLRequest;

namespace {

struct AllowCase {
  std::vector<std::string> origins;
  std::string url;
  bool allowed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AllowCase. The quotes tell an empty list, which prints nothing after "against", from a list
// holding one empty origin, which prints ''.
void PrintTo(const AllowCase& c, std::ostream* os) {
  *os << c.url << " against";
  for (const auto& o : c.origins) *os << " '" << o << "'";
}

class AllowListCases : public ::testing::TestWithParam<AllowCase> {};

// The second argument keeps rejections out of the log, since only the answer matters here.
TEST_P(AllowListCases, DecidesTheURL) {
  const AllowCase& c = GetParam();
  RVDAllowList list(c.origins);
  EXPECT_EQ(list.URLIsAllowed(c.url, false), c.allowed);
}

// Each row gives the origins, the URL and the expected answer. In the first group "badexample.com"
// fails because a subdomain must end in a dot before "example.com", and "example.com.evil.org"
// fails because the host has to stop where the pattern's host stops.
INSTANTIATE_TEST_SUITE_P(
    Origins, AllowListCases,
    ::testing::Values(
        // A wildcard subdomain admits the domain itself, its subdomains and
        // every path, under the pattern's scheme only.
        AllowCase{{"https://*.example.com/*"}, "https://example.com", true},
        AllowCase{{"https://*.example.com/*"}, "https://example.com/", true},
        AllowCase{{"https://*.example.com/*"}, "https://a.b.example.com/x/y?q=1", true},
        AllowCase{{"https://*.example.com/*"}, "http://example.com/", false},
        AllowCase{{"https://*.example.com/*"}, "https://badexample.com/", false},
        AllowCase{{"https://*.example.com/*"}, "https://example.com.evil.org/", false},
        AllowCase{{"https://*.example.com/*"}, "https://a_b.example.com/", false},
        // Hosts compare without regard to case, paths with it.
        AllowCase{{"https://Example.COM/Docs/*"}, "https://example.com/Docs/a", true},
        AllowCase{{"https://example.com/Docs/*"}, "https://example.com/docs/a", false},
        // A trailing "/*" also matches the bare folder, nothing longer.
        AllowCase{{"https://example.com/docs/*"}, "https://example.com/docs", true},
        AllowCase{{"https://example.com/docs/*"}, "https://example.com/docsx", false},
        AllowCase{{"https://example.com/a*b"}, "https://example.com/aXYZb", true},
        AllowCase{{"https://example.com/a*b"}, "https://example.com/aXYZbc", false},
        AllowCase{{"https://example.com/a.b"}, "https://example.com/aXb", false},
        // Ports: a pattern with one needs it written in the URL.
        AllowCase{{"http://example.com:8080/*"}, "http://example.com:8080/x", true},
        AllowCase{{"http://example.com:8080/*"}, "http://example.com/x", false},
        AllowCase{{"http://example.com:8080/*"}, "http://example.com:8081/x", false},
        AllowCase{{"http://example.com/*"}, "http://example.com:8080/x", true},
        // Only ASCII digits make a port: the origin ends before other ones.
        AllowCase{{"http://example.com:\u0668\u0660/*"}, "http://example.com:8080/x", true},
        // No scheme: http and https only.
        AllowCase{{"example.com"}, "http://example.com/", true},
        AllowCase{{"example.com"}, "https://example.com/any/path", true},
        AllowCase{{"example.com"}, "ftp://example.com/", false},
        // Schemes outside the web ones must be named.
        AllowCase{{"tel:*"}, "tel:+44123", true},
        AllowCase{{"tel:*"}, "sms:+44123", false},
        AllowCase{{"https://*"}, "mailto:a@b.c", false},
        // File and content origins without a host cover every host.
        AllowCase{{"file://"}, "file:///var/app/www/index.html", true},
        AllowCase{{"app://"}, "app://localhost/index.html", true},
        AllowCase{{"app://"}, "app://other/index.html", true},
        // "*" allows everything; a scheme "*" admits every scheme.
        AllowCase{{"*"}, "custom-scheme://anything", true},
        AllowCase{{"*://example.com/*"}, "gopher://example.com/x", true},
        AllowCase{{"*://example.com/*"}, "https://other.com/x", false},
        // An empty list and malformed URLs allow nothing.
        AllowCase{{}, "https://example.com/", false},
        AllowCase{{""}, "https://example.com/", false},
        AllowCase{{"", "tel:*"}, "http://example.com/", false},
        AllowCase{{"https://example.com/*"}, "not a url", false},
        AllowCase{{"https://example.com/*"}, "/relative/path", false}));

TEST(AllowList, RegexTextOfOnePatternPart) {
  EXPECT_EQ(RVDAllowListPattern::regexFromPattern("/docs/*", true), "\\/docs(\\/.*)?$");
  EXPECT_EQ(RVDAllowListPattern::regexFromPattern("a*b", true), "a.*b$");
  EXPECT_EQ(RVDAllowListPattern::regexFromPattern("a*b", false), "a\\*b$");
  EXPECT_EQ(RVDAllowListPattern::regexFromPattern("example.com", false), "example\\.com$");
}

TEST(AllowList, SchemesAndOriginsThatAreDropped) {
  RVDAllowList list({"tel:*", "%%%", ""});
  // https and ftps pass although no origin names them, whereas tel passes only because of "tel:*",
  // and sms, named nowhere, is refused.
  EXPECT_TRUE(list.schemeIsAllowed("https"));
  EXPECT_TRUE(list.schemeIsAllowed("ftps"));
  EXPECT_TRUE(list.schemeIsAllowed("tel"));
  EXPECT_FALSE(list.schemeIsAllowed("sms"));
  ASSERT_TRUE(list.permittedSchemes());
  // The one recorded scheme is tel: "%%%" names no scheme, and the empty origin adds nothing.
  EXPECT_EQ(list.permittedSchemes()->size(), 1u);
  // Only "tel:*" and the host "%%%" under http and https made patterns.
  ASSERT_TRUE(list.allowList());
  EXPECT_EQ(list.allowList()->size(), 3u);

  LogCapture log;
  // A "*" among the origins lifts all limits wherever it stands in the list. Both the patterns and
  // the schemes are then absent, which means no restriction, unlike an empty list, which allows
  // nothing.
  RVDAllowList unlimited({"https://a.com", "*", "tel:*"});
  EXPECT_TRUE(log.contains("Unlimited access to network resources"));
  EXPECT_FALSE(unlimited.allowList());
  EXPECT_FALSE(unlimited.permittedSchemes());
  EXPECT_TRUE(unlimited.schemeIsAllowed("anything"));
}

TEST(AllowList, RejectionIsLoggedOnlyWhenAsked) {
  RVDAllowList list({"https://example.com/*"});
  LogCapture log;
  EXPECT_FALSE(list.URLIsAllowed("https://other.org/x", false));
  EXPECT_TRUE(log.lines().empty());
  // Leaving out the second argument logs the rejection, so the capture that was empty a moment ago
  // now holds the line.
  EXPECT_FALSE(list.URLIsAllowed("https://other.org/x"));
  EXPECT_TRUE(log.contains("ERROR allowList rejection: url='https://other.org/x'"));
  // The URL takes the place of "%@" in the format: "x:y" gives "refused x:y here".
  list.setAllowListRejectionFormatString("refused %@ here");
  EXPECT_EQ(list.errorStringForURL("x:y"), "refused x:y here");
}

// A matcher that recursed once per character could run out of stack on 200,000 of them. The first
// URL has to match through a trailing wildcard. The second ends in "y" where the pattern wants
// "z", so the refusal comes only after the long path has been considered.
TEST(AllowList, VeryLongPathsAreMatchedWithoutExhaustingTheStack) {
  RVDAllowList list({"https://example.com/a/*", "https://example.com/*z"});
  const std::string longPath(200000, 'b');
  EXPECT_TRUE(list.URLIsAllowed("https://example.com/a/" + longPath, false));
  EXPECT_FALSE(list.URLIsAllowed("https://example.com/" + longPath + "y", false));
}

// An address needs exactly four parts, each a number up to 255 or a "*". "1..2.3" has four parts
// but one is empty, so it fails.
TEST(AllowList, IPv4AddressShape) {
  struct {
    const char* text;
    bool ip;
  } cases[] = {{"192.168.0.1", true}, {"10.*.*.1", true}, {"256.1.1.1", false},
               {"1.2.3", false},      {"1.2.3.4.5", false}, {"a.b.c.d", false}, {"1..2.3", false}};
  for (const auto& c : cases) EXPECT_EQ(RVDAllowList::isIPv4Address(c.text), c.ip) << c.text;
}

// --- The filter ---------------------------------------------------------------

class FilterTest : public ::testing::Test {
 protected:
  // The main bundle and the opener are replaced before a test builds its filter, so that openings
  // are recorded in opener_, where the tests count them.
  void SetUp() override {
    env_.setMainBundle(platform::Bundle(sandbox_.path()));
    opener_ = std::make_shared<platform::uikit::ScriptedURLOpener>();
    env_.setURLOpener(opener_);
  }

  // Starts a filter on a config.xml whose widget element holds `body`. Passing nullopt as the
  // scheme leaves the application without one of its own. A second call in the same test
  // overwrites the file and replaces vc_.
  std::shared_ptr<RVDIntentAndNavigationFilter> filterFor(const std::string& body,
                                                          std::optional<std::string> appScheme = "app") {
    const auto path = sandbox_.path() / "config.xml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(path) << "<?xml version='1.0' encoding='utf-8'?>\n<widget>" << body << "</widget>";
    vc_ = RVDViewController::create();
    vc_->setConfigFile(path.string());
    vc_->setAppScheme(std::move(appScheme));
    auto filter = std::make_shared<RVDIntentAndNavigationFilter>();
    filter->initWithWebViewEngine(nullptr);
    filter->setViewController(vc_);
    // Comes last, because the filter needs its view controller, and through it the config file and
    // the scheme, to build its lists.
    filter->pluginInitialize();
    return filter;
  }

  platform::testing::TempSandbox sandbox_;
  // Declared after sandbox_ and so destroyed before it: the environment goes while the directory
  // its main bundle points to still exists.
  platform::testing::ScopedEnvironment env_;
  std::shared_ptr<platform::uikit::ScriptedURLOpener> opener_;
  std::shared_ptr<RVDViewController> vc_;
};

// A request counts as top level when its main document URL is its own URL; the filter treats
// script navigations differently on that ground.
URLRequest topLevel(const std::string& url) {
  URLRequest r = URLRequest::requestWithURL(url);
  r.mainDocumentURL = url;
  return r;
}

// The main document is another page here, as for a frame or a resource inside it.
URLRequest subresource(const std::string& url) {
  URLRequest r = URLRequest::requestWithURL(url);
  r.mainDocumentURL = "app://localhost/index.html";
  return r;
}

TEST_F(FilterTest, DecidesATableOfNavigations) {
  auto filter = filterFor(
      "<allow-navigation href='https://*.example.com/*'/>"
      "<allow-navigation href='http://localhost:8080/*'/>"
      "<allow-intent href='tel:*'/>"
      "<allow-intent href='https://maps.example.org/*'/>"
      "<allow-intent/>");
  ASSERT_TRUE(filter->allowNavigationsList());
  EXPECT_EQ(filter->allowNavigations(),
            (std::vector<std::string>{"file://", "app://", "https://*.example.com/*", "http://localhost:8080/*"}));
  // The allow-intent element without an href adds no entry.
  EXPECT_EQ(filter->allowIntents(), (std::vector<std::string>{"tel:*", "https://maps.example.org/*"}));

  using V = RVDNavigationFilterValue;
  struct {
    const char* url;
    V value;
  } cases[] = {
      {"file:///var/www/index.html", V::LoadInWebView},
      {"app://localhost/page.html", V::LoadInWebView},
      {"https://example.com/", V::LoadInWebView},
      {"https://api.example.com/v1", V::LoadInWebView},
      {"http://example.com/", V::Refuse},
      {"http://localhost:8080/x", V::LoadInWebView},
      {"http://localhost/x", V::Refuse},
      {"http://localhost:9090/x", V::Refuse},
      {"tel:+441234", V::OpenExternally},
      {"https://maps.example.org/here", V::OpenExternally},
      {"https://maps.example.org.evil.net/here", V::Refuse},
      {"mailto:someone@example.com", V::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(filter->filterUrl(c.url), c.value) << c.url;
}

// An intent match alone does not open the URL: a tapped link opens, a script navigation opens only
// at top level, and a form submission does not. Those unopened tel rows are dropped without a log
// line. A URL on neither list logs the internal rejection, and the external one as well when it
// came from a tapped link.
TEST_F(FilterTest, ActsOnTheOutcomeWithTheRightLogLinesAndOpenings) {
  auto filter = filterFor("<allow-navigation href='https://ok.example/*'/><allow-intent href='tel:*'/>");
  struct {
    const char* url;
    URLRequest request;
    NavigationType type;
    bool load;
    bool opened;
    bool internalLine;
    bool externalLine;
  } cases[] = {
      {"https://ok.example/a", topLevel("https://ok.example/a"), NavigationType::LinkActivated, true, false, false, false},
      {"tel:1 tapped", topLevel("tel:1"), NavigationType::LinkActivated, false, true, false, false},
      {"tel:2 by script, top level", topLevel("tel:2"), NavigationType::Other, false, true, false, false},
      {"tel:3 by script, not top level", subresource("tel:3"), NavigationType::Other, false, false, false, false},
      {"tel:4 by a form", topLevel("tel:4"), NavigationType::FormSubmitted, false, false, false, false},
      {"https link refused", topLevel("https://no.example/"), NavigationType::LinkActivated, false, false, true, true},
      {"https by script refused", topLevel("https://no.example/s"), NavigationType::Other, false, false, true, false},
  };
  for (const auto& c : cases) {
    // A new capture for each row keeps the lines of earlier rows out of its checks.
    LogCapture log;
    // The opener keeps its list across rows, so an opening shows as growth of the count rather
    // than as a count of one.
    const std::size_t openedBefore = opener_->openedURLs().size();
    EXPECT_EQ(filter->shouldOverrideLoadWithRequest(c.request, c.type), c.load) << c.url;
    EXPECT_EQ(opener_->openedURLs().size() > openedBefore, c.opened) << c.url;
    EXPECT_EQ(log.contains("ERROR Internal navigation rejected - <allow-navigation> not set for url='" +
                           c.request.URL + "'"),
              c.internalLine)
        << c.url;
    EXPECT_EQ(log.contains("ERROR External navigation rejected - <allow-intent> not set for url='" +
                           c.request.URL + "'"),
              c.externalLine)
        << c.url;
    // Rows that expect no internal rejection must log nothing at all, which also catches lines the
    // two checks above do not name.
    if (!c.internalLine) {
      EXPECT_TRUE(log.lines().empty()) << c.url;
    }
  }
}

TEST_F(FilterTest, WithoutEntriesOnlyFilesAndTheAppSchemeLoad) {
  auto filter = filterFor("", std::nullopt);
  EXPECT_EQ(filter->allowNavigations(), std::vector<std::string>{"file://"});
  EXPECT_EQ(filter->filterUrl("file:///a.html"), RVDNavigationFilterValue::LoadInWebView);
  EXPECT_EQ(filter->filterUrl("app://localhost/"), RVDNavigationFilterValue::Refuse);
  EXPECT_EQ(filter->filterUrl("https://example.com/"), RVDNavigationFilterValue::Refuse);
}

// The star covers schemes as well as hosts, so "weird:thing" loads too.
TEST_F(FilterTest, AStarNavigationEntryLoadsEverything) {
  auto filter = filterFor("<allow-navigation href='*'/>");
  EXPECT_EQ(filter->filterUrl("https://anything.example/x"), RVDNavigationFilterValue::LoadInWebView);
  EXPECT_EQ(filter->filterUrl("weird:thing"), RVDNavigationFilterValue::LoadInWebView);
}

TEST_F(FilterTest, AMalformedConfigLeavesNoListsAndRefusesEverything) {
  // The capture starts before filterFor because the config is parsed, and the error logged, inside
  // that call.
  LogCapture log;
  auto filter = filterFor("<allow-navigation href='*'/><broken");
  EXPECT_TRUE(log.contains("config.xml parse error line"));
  // The "*" entry stands before the broken tag, yet nothing read up to there is kept. A missing
  // list refuses everything, even the file URLs that otherwise load without an entry; it must not
  // be confused with an unlimited list, which allows everything.
  EXPECT_FALSE(filter->allowNavigationsList());
  EXPECT_EQ(filter->filterUrl("file:///a.html"), RVDNavigationFilterValue::Refuse);
  EXPECT_FALSE(filter->shouldOverrideLoadWithRequest(topLevel("file:///a.html"), NavigationType::Other));
}

}  // namespace

namespace {

// Origins come from config.xml and URLs from the page: every prefix and a
// run of byte mutations of real ones must give an answer, never a crash.
TEST(AllowList, TruncatedAndMutatedInputAlwaysGetsAnAnswer) {
  const std::vector<std::string> seeds = {
      "https://*.example.com/docs/*", "http://127.0.0.1:8080/a*b", "tel:*", "*://x.org/*", "file://",
      "example.com:99/p", "https://[::1]:443/x?y#z", "app://localhost/index.html?x=%20#f"};
  // The fixed start value makes every run produce the same inputs, so a failure can be repeated.
  std::uint32_t state = 12345;
  auto next = [&state] {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The low bits of such a
    // generator repeat after short periods, so the lowest eight are shifted away before the
    // callers take remainders.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::vector<std::string> inputs;
  for (const std::string& seed : seeds) {
    // The bound is inclusive, so both the empty string and the whole seed are inputs: "tel:*"
    // gives six prefixes, from "" to "tel:*", followed by its 200 mutations.
    for (std::size_t n = 0; n <= seed.size(); ++n) inputs.push_back(seed.substr(0, n));
    for (int i = 0; i < 200; ++i) {
      std::string mutated = seed;
      const int edits = 1 + static_cast<int>(next() % 4);
      // Erasing can empty a short seed, and the remainder by its size just below would then divide
      // by zero.
      for (int e = 0; e < edits && !mutated.empty(); ++e) {
        const std::size_t at = next() % mutated.size();
        switch (next() % 3) {
          case 0: mutated[at] = static_cast<char>(next() % 256); break;
          case 1: mutated.erase(at, 1); break;
          // The literal holds ten characters, so the index 0 to 9 never reaches its terminating
          // null. They are the characters that separate the parts of an origin or a URL.
          default: mutated.insert(at, 1, "*:/.?#%[]@"[next() % 10]); break;
        }
      }
      inputs.push_back(mutated);
    }
  }
  std::vector<std::string> origins;
  for (const std::string& input : inputs) {
    if (input != "*") origins.push_back(input);  // "*" would make every answer yes
  }
  RVDAllowList list(origins);
  ASSERT_TRUE(list.allowList());
  // More patterns than the eight seeds shows that many damaged origins were accepted and really
  // take part in the matching.
  EXPECT_GT(list.allowList()->size(), seeds.size());
  // Broken origins only add patterns: they never take away what the good
  // ones allow, so everything the seeds alone allow stays allowed.
  RVDAllowList good(seeds);
  std::size_t allowedByGood = 0;
  // The same strings now serve as URLs. The filter call passes one list in both roles and its
  // result is dropped, since it only has to return.
  for (const std::string& url : inputs) {
    const bool allowed = list.URLIsAllowed(url, false);
    (void)RVDIntentAndNavigationFilter::filterUrl(url, &list, &list);
    // Just one direction is compared: the larger list may allow more than the seeds do, but not
    // less.
    if (!good.URLIsAllowed(url, false)) continue;
    ++allowedByGood;
    EXPECT_TRUE(allowed) << url;
  }
  // Without this the loop would also pass if the seeds allowed no input and the expectation above
  // were never reached.
  EXPECT_GT(allowedByGood, seeds.size()) << "the comparison checked next to nothing";
}

}  // namespace
