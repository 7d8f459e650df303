// The real program, started as a user starts it: its command line, what it
// prints, and what its pages see (their console reaches standard error with
// --debug). Runs that show a page need a display (run under xvfb-run).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "platform/testing/Display.h"

namespace fs = std::filesystem;

namespace {

// The result of one run. The -1 also stays when the pipes could not be made, so a test that
// expects a real exit status fails in that case too.
struct AppOutput {
  int status = -1;  // exit status; -1 when it did not exit by itself
  std::string out;
  std::string err;
};

// Starts the program with the arguments in the environment given (added to
// a copy of ours, with the names in `unset` removed), collects both outputs
// and waits for its exit. When `until` appears on standard error the
// program is sent SIGTERM (it quits as on the desktop); it is killed after
// `timeout` seconds.
AppOutput runApp(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
           const std::string& until = {}, double timeout = 60) {
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    // The tester's own XDG folders must not leak in. Without them the program falls back to
    // folders under HOME, which the tests set and then inspect. The removal comes before the given
    // entries, so a test can still set one of these names itself.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) ::unsetenv(name);
    // putenv keeps the pointer and makes no copy. The strings live in the child's copy of the
    // caller's vector, which stays untouched until execv replaces the process.
    for (const auto& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    // The full path is passed as argv[0], and the program begins its error messages with it. That
    // is why the tests can compare them with kProgram.
    static std::string program = RUVADO_APP_PATH;
    argv.push_back(program.data());
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent has closed its write ends by now. If it still held them, read would never report
  // the end of the output, and each run would last until the deadline.
  AppOutput run;
  bool signalled = false;
  // One deadline covers the whole run, however often output arrives, and the steady clock is not
  // moved by changes of the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    // The cast drops fractions, so with less than a millisecond left the count is 0 and the run is
    // treated as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      // The pipes still open are closed after the loop, and waitpid collects the killed process.
      // Its status stays -1, as it ended by a signal.
      break;
    }
    // Zero is a timeout and a negative result an error such as an interrupted call. Both go back
    // to the top, where the time left is worked out again.
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writers are gone may report POLLHUP without POLLIN, and it must still be read
      // to reach its end. Finished pipes have descriptor -1, which poll skips.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        // The loop ends when both pipes are at their end, not when the program exits. A process it
        // started that inherited the pipes keeps the loop going as well.
        --open;
        continue;
      }
      (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
    }
    // The whole text is searched after each round of reads, so a marker split between two reads is
    // still found. The flag makes sure that SIGTERM is sent once.
    if (!signalled && !until.empty() && run.err.find(until) != std::string::npos) {
      signalled = true;
      ::kill(pid, SIGTERM);
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The program handles SIGTERM by leaving its main loop and returning normally, so a run ended by
  // its marker reports 0. A process that died of the signal would leave -1.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so a program started
  // afterwards reads the complete text. An existing file is replaced.
  std::ofstream(path) << text;
}

// A temporary folder with a home, a runtime folder and a bundle whose
// page's script is given.
class AppFolder {
 public:
  AppFolder() {
    // The process id separates test programs running at once, and the counter separates folders
    // within one program. The removal below clears what an earlier process with the same id may
    // have left.
    root_ = fs::temp_directory_path() / ("ruvado-cli-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
    fs::remove_all(root_);
    fs::create_directories(home());
    fs::create_directories(runtime());
    // A runtime folder has to be accessible to its owner alone, which the default creation mode
    // does not give.
    fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
  }
  ~AppFolder() { fs::remove_all(root_); }

  fs::path home() const { return root_ / "home"; }
  fs::path runtime() const { return root_ / "run"; }
  // The constructor creates neither this folder nor the data folders: makeBundle writes the
  // bundle, and the program creates its data folder itself.
  fs::path bundle() const { return root_ / "bundle"; }
  fs::path data(const std::string& name) const { return root_ / ("data-" + name); }
  const fs::path& root() const { return root_; }

  // A session as the desktop gives one, with the home folder ours.
  std::vector<std::string> environment() const {
    return {"HOME=" + home().string(), "XDG_RUNTIME_DIR=" + runtime().string(),
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"};
  }

  // Writes the three files of a bundle, and may be called again on the same folder to change the
  // page or the configuration. An empty config selects the default one below.
  void makeBundle(const std::string& pageScript, const std::string& config = {}) const {
    writeFile(bundle() / "config.xml",
              config.empty() ? R"(<?xml version='1.0' encoding='utf-8'?>
<widget id="org.ruvado.clitest" version="1.0.0">
  <name>Command line test</name>
  <content src="index.html" />
  <preference name="scheme" value="app" />
  <preference name="hostname" value="localhost" />
  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="RVDIntentAndNavigationFilter" />
    <param name="onload" value="true" />
  </feature>
  <feature name="HandleOpenURL">
    <param name="ios-package" value="RVDHandleOpenURL" />
    <param name="onload" value="true" />
  </feature>
</widget>
)"
                             : config);
    // The script tag in the head is loaded before the body's script runs, so the page script can
    // use what ruvado.js defines. The text is pasted in unescaped and must not contain a closing
    // script tag.
    writeFile(bundle() / "www" / "index.html",
              "<!doctype html><html><head><meta charset='utf-8'><script src='ruvado.js'></script></head>"
              "<body><script>" +
                  pageScript + "</script></body></html>");
    // The copy comes from the built application bundle, so the pages run with the real script.
    // Overwriting is needed for a second makeBundle call, where the file already exists.
    fs::copy_file(fs::path(RUVADO_APP_BUNDLE_DIR) / "www" / "ruvado.js", bundle() / "www" / "ruvado.js",
                  fs::copy_options::overwrite_existing);
  }

 private:
  static inline int count_ = 0;
  fs::path root_;
};

// Every line of the text that holds the part.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline removes the line break and also returns a last line that has none, so callers can
  // compare whole lines. Their order is kept.
  for (std::string line; std::getline(in, line);) {
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

const std::string kProgram = RUVADO_APP_PATH;

TEST(CommandLineTest, HelpListsEveryOptionOnStandardOutput) {
  const AppOutput run = runApp({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // output begins with the usage line. The usage shows the program's file name, not its path.
  EXPECT_EQ(run.out.rfind("Usage:\n  " + fs::path(kProgram).filename().string() + " [OPTION", 0), 0u) << run.out;
  for (const char* option : {"--bundle=DIR", "--data=DIR", "--exit-after=SECONDS", "--inspect", "--debug", "--quiet",
                             "--version", "--help", "[URL|FILE]", "InspectableWebview"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

TEST(CommandLineTest, VersionIsThePlatformVersion) {
  const AppOutput run = runApp({"--version"});
  EXPECT_EQ(run.status, 0);
  // The complete output is compared, including the line break, so an extra line would fail the
  // test.
  EXPECT_EQ(run.out, "Ruvado 7.0.1\n");
  EXPECT_EQ(run.err, "");
}

TEST(CommandLineTest, BadCommandLinesExitWithAClearMessage) {
  AppFolder folder;
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // "nan" has its own case because number parsers commonly accept it, while it is no usable time:
  // the check for a limit >= 0 in main would be false for it, and the run would have no limit.
  const std::vector<Case> cases = {
      {{"--frobnicate"}, "Unknown option --frobnicate"},
      {{"--exit-after", "soon"}, "--exit-after needs a number of seconds, not 'soon'"},
      {{"--exit-after", "-1"}, "--exit-after needs a number of seconds, not '-1'"},
      {{"--exit-after", "nan"}, "--exit-after needs a number of seconds, not 'nan'"},
      {{"--bundle"}, "Missing argument for --bundle"},
      {{"--debug", "--quiet"}, "--debug and --quiet exclude each other"},
      {{"a://one", "b://two"}, "only one URL or file can be opened"},
      {{(folder.root() / "no-such-file.html").string()},
       "no such file: " + (folder.root() / "no-such-file.html").string()},
  };
  for (const auto& c : cases) {
    // These runs need no display, since main returns on a failed parse before it opens GTK. Status
    // 2 sets them apart from the failures main reports later, with EXIT_FAILURE.
    const AppOutput run = runApp(c.arguments, folder.environment());
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    EXPECT_EQ(run.err, kProgram + ": " + c.message + "\nRun '" + kProgram + " --help' to see the options.\n");
  }
  // A rejected command line ends before the data folder is made, so after all the cases the home
  // folder must still be empty.
  EXPECT_TRUE(fs::is_empty(folder.home()));
}

TEST(CommandLineTest, ArgumentsBecomeURLs) {
  AppFolder folder;
  writeFile(folder.root() / "page one.html", "x");
  const std::string cwd = fs::current_path().string();
  // urlOfArgument is called in this process, so relative names resolve against the test's own
  // current folder. That folder is shared by the whole process and is put back at the end; a
  // failed EXPECT does not skip that step.
  fs::current_path(folder.root());
  struct Case {
    std::string argument;
    std::optional<std::string> url;
  };
  // The space shows the difference between the two kinds: in a file name it becomes %20, in a URL
  // it stays. No value means that the argument is neither a URL nor an existing file.
  const std::vector<Case> cases = {
      {"ruvado-demo://open/item?id=7", "ruvado-demo://open/item?id=7"},
      {"https://example.org/a b", "https://example.org/a b"},  // a URL is handed on as given
      {"page one.html", "file://" + (folder.root() / "page%20one.html").string()},
      {(folder.root() / "page one.html").string(), "file://" + (folder.root() / "page%20one.html").string()},
      {"./missing.html", std::nullopt},
      {"C:/drive", std::nullopt},  // one letter is no scheme: a (missing) file
  };
  for (const auto& c : cases) EXPECT_EQ(urlOfArgument(c.argument), c.url) << c.argument;
  fs::current_path(cwd);
}

TEST(CommandLineTest, DefaultBundleIsTheOneBesideTheProgram) {
  // The build tree links the demo bundle beside the program; the test
  // runs from another folder.
  const AppOutput run = runApp({"--version"});
  ASSERT_EQ(run.status, 0);
  // is_regular_file follows links, so a linked bundle folder passes as long as its target has a
  // config.xml.
  EXPECT_TRUE(fs::is_regular_file(fs::path(kProgram).parent_path() / "bundle" / "config.xml"));
}

class AppRun : public ::testing::Test {
 protected:
  // The skip is on the fixture, so without a display just the tests that show a page are left out,
  // and the plain CommandLineTest cases still run.
  void SetUp() override { RUVADO_SKIP_WITHOUT_DISPLAY(); }
};

// Each data folder has its own local storage, and nothing is written in
// the home folder.
TEST_F(AppRun, EachDataFolderHasItsOwnLocalStorage) {
  AppFolder folder;
  // The page reads the stored value before writing it, so each run prints what an earlier run
  // left. The max-age makes the cookie outlive the session, so it belongs in the cookie file
  // checked below.
  folder.makeBundle(R"(
    document.addEventListener('deviceready', function () {
      var seen = localStorage.getItem('who');
      localStorage.setItem('who', location.search.slice(1) || 'someone');
      document.cookie = 'c=1; max-age=3600';
      console.log('seen ' + seen);
    });)");
  // Runs the page with the named data folder and returns its console lines. No marker is given, so
  // the run ends by its own three-second limit.
  auto runWith = [&](const std::string& data) {
    AppOutput run = runApp({"--bundle", folder.bundle().string(), "--data", folder.data(data).string(), "--debug",
                      "--exit-after", "3"},
                     folder.environment());
    EXPECT_EQ(run.status, 0) << run.err;
    return linesWith(run.err, "Page console.log:");
  };
  // The order matters: the first run finds "a" empty, the second finds the value the first one
  // stored, and "b" is still empty although "a" now holds a value.
  EXPECT_EQ(runWith("a"), std::vector<std::string>{"[info] Page console.log: seen null"});
  EXPECT_EQ(runWith("a"), std::vector<std::string>{"[info] Page console.log: seen someone"});
  EXPECT_EQ(runWith("b"), std::vector<std::string>{"[info] Page console.log: seen null"});
  // The page's data is in the data folder.
  EXPECT_TRUE(fs::is_directory(folder.data("a") / "Library" / "WebKit"));
  EXPECT_TRUE(fs::is_regular_file(folder.data("a") / "Library" / "WebKit" / "cookies.sqlite"));
  EXPECT_TRUE(fs::is_directory(folder.data("a") / "Library" / "Caches" / "WebKit"));
  // The paths are collected instead of counted, so that a failure prints which files were written
  // there.
  std::vector<std::string> inHome;
  for (const auto& entry : fs::recursive_directory_iterator(folder.home())) inHome.push_back(entry.path().string());
  EXPECT_EQ(inHome, std::vector<std::string>{});
}

// Without --data each application has its own folder, named by its bundle
// identifier, so two applications never see each other's page data, and an
// identifier cannot name a folder outside.
TEST_F(AppRun, WithoutADataFolderEachApplicationHasItsOwn) {
  AppFolder folder;
  const std::string page = R"(
    document.addEventListener('deviceready', function () {
      var seen = localStorage.getItem('who');
      localStorage.setItem('who', 'someone');
      console.log('seen ' + seen);
    });)";
  // Builds a configuration that differs in its identifier alone. The id goes into the attribute
  // unescaped, so it must not contain quotes or markup.
  auto configFor = [](const std::string& id) {
    return "<?xml version='1.0' encoding='utf-8'?>\n<widget id=\"" + id + "\" version=\"1.0.0\">\n"
           "  <content src=\"index.html\" />\n"
           "  <feature name=\"IntentAndNavigationFilter\">\n"
           "    <param name=\"ios-package\" value=\"RVDIntentAndNavigationFilter\" />\n"
           "    <param name=\"onload\" value=\"true\" />\n"
           "  </feature>\n</widget>\n";
  };
  // Each call rewrites the same bundle folder, so a difference between runs comes from the
  // identifier and not from the bundle's path. Without --data the program picks the folder itself.
  auto runAs = [&](const std::string& id) {
    folder.makeBundle(page, configFor(id));
    AppOutput run = runApp({"--bundle", folder.bundle().string(), "--debug", "--exit-after", "3"}, folder.environment());
    EXPECT_EQ(run.status, 0) << run.err;
    return linesWith(run.err, "Page console.log:");
  };
  EXPECT_EQ(runAs("org.example.one"), std::vector<std::string>{"[info] Page console.log: seen null"});
  EXPECT_EQ(runAs("org.example.one"), std::vector<std::string>{"[info] Page console.log: seen someone"});
  EXPECT_EQ(runAs("org.example.two"), std::vector<std::string>{"[info] Page console.log: seen null"});
  // Each "/" becomes "_" and the dots stay, so the folder is ".._.._escape". It is new, hence the
  // null.
  EXPECT_EQ(runAs("../../escape"), std::vector<std::string>{"[info] Page console.log: seen null"});
  const fs::path share = folder.home() / ".local" / "share" / "ruvado";
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(share)) folders.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison. Four
  // runs leave three folders, as the first two share one.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{".._.._escape", "org.example.one", "org.example.two"}));
  EXPECT_TRUE(fs::is_directory(share / "org.example.one" / "Library" / "WebKit"));
  // This is where the raw identifier would lead: from .local/share/ruvado, "../.." goes up to
  // .local, and "escape" would lie there.
  EXPECT_FALSE(fs::exists(folder.home() / ".local" / "escape"));
  EXPECT_FALSE(fs::exists(folder.root() / "escape"));
}

TEST_F(AppRun, URLArgumentReachesThePageHandleOpenURL) {
  AppFolder folder;
  folder.makeBundle(R"(
    function handleOpenURL(url) { console.log('opened ' + url); }
    document.addEventListener('deviceready', function () { console.log('ready'); });)");
  writeFile(folder.root() / "note.txt", "x");
  struct Case {
    std::string argument;
    std::string line;
  };
  // The first argument has a scheme and reaches the page unchanged. The second is a plain path,
  // which the page must receive as a file URL.
  const std::vector<Case> cases = {
      {"ruvado-clitest://item/7?from=cli", "[info] Page console.log: opened ruvado-clitest://item/7?from=cli"},
      {(folder.root() / "note.txt").string(), "[info] Page console.log: opened file://" +
                                                  (folder.root() / "note.txt").string()},
  };
  for (const auto& c : cases) {
    // The run normally ends as soon as the page has printed the URL. If it never does, the 30
    // seconds end the program before the 60-second kill, and the line comparison then fails with
    // the log shown.
    const AppOutput run = runApp({"--bundle", folder.bundle().string(), "--data", folder.data("u").string(), "--debug",
                            "--exit-after", "30", c.argument},
                           folder.environment(), "Page console.log: opened");
    EXPECT_EQ(run.status, 0) << run.err;
    // Comparing the whole list also catches a URL delivered twice before the program quits.
    EXPECT_EQ(linesWith(run.err, "Page console.log: opened"), std::vector<std::string>{c.line}) << run.err;
  }
}

TEST_F(AppRun, DebugCopiesThePageConsoleAndUncaughtErrors) {
  AppFolder folder;
  // Of the three messages the page posts itself, one line is expected: the object is no array and
  // 7 is no text, so both are dropped, while the unknown kind 'shout' comes out as a log line.
  folder.makeBundle(R"(
    document.addEventListener('deviceready', function () {
      console.warn('careful', {n: 1});
      console.error('bad');
      console.debug('detail', 2);
      // What a page posts itself: wrong shapes are dropped, unknown kinds
      // are plain log lines, and long texts are cut.
      webkit.messageHandlers.ruvado_console.postMessage({kind: 'error'});
      webkit.messageHandlers.ruvado_console.postMessage(['error', 7]);
      webkit.messageHandlers.ruvado_console.postMessage(['shout', 'forged']);
      console.log('x'.repeat(5000));
      setTimeout(function () { throw new Error('thrown'); }, 0);
      setTimeout(function () { console.log('done'); }, 50);
    });)");
  // The 'done' timer is set 50 ms later than the one that throws, so the error should be logged
  // before the marker ends the run.
  const AppOutput run = runApp({"--bundle", folder.bundle().string(), "--data", folder.data("d").string(), "--debug",
                          "--exit-after", "30"},
                         folder.environment(), "Page console.log: done");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(linesWith(run.err, "Page "),
            (std::vector<std::string>{"[warning] Page console.warn: careful {\"n\":1}", "[error] Page console.error: bad",
                                      "[debug] Page console.debug: detail 2", "[info] Page console.log: forged",
                                      "[info] Page console.log: " + std::string(1024, 'x') + "[...]",
                                      "[error] Page error: Error: thrown at app://localhost/index.html:12:57",
                                      "[info] Page console.log: done"}));
}

TEST_F(AppRun, QuietKeepsWarningsAndErrorsOnly) {
  AppFolder folder;
  // A call to a service config.xml does not name logs an error.
  folder.makeBundle(R"(
    document.addEventListener('deviceready', function () {
      ruvado.require('ruvado/exec')(null, function () {}, 'Nowhere', 'go', []);
    });)");
  // The complete log line with its level, since it is compared as a whole below. The marker passed
  // to runApp is just a part of it.
  const std::string errorLine =
      "[error] ERROR: Plugin 'Nowhere' not found, or is not a RVDPlugin. Check your plugin mapping in config.xml.";
  // This run without --quiet is the control: it proves that the same page and bundle do produce
  // [info] lines, so their absence in the second run is due to the option.
  const AppOutput loud = runApp({"--bundle", folder.bundle().string(), "--data", folder.data("q").string(),
                           "--exit-after", "30"},
                          folder.environment(), "Plugin 'Nowhere' not found");
  EXPECT_EQ(loud.status, 0);
  EXPECT_FALSE(linesWith(loud.err, "[info] ").empty()) << loud.err;
  const AppOutput quiet = runApp({"--bundle", folder.bundle().string(), "--data", folder.data("q").string(), "--quiet",
                            "--exit-after", "30"},
                           folder.environment(), "Plugin 'Nowhere' not found");
  EXPECT_EQ(quiet.status, 0);
  // The error must appear exactly once with nothing before or after it on its line. This also
  // shows that the quiet run got as far as the failing call, so the two empty lists below mean
  // something.
  EXPECT_EQ(linesWith(quiet.err, errorLine), std::vector<std::string>{errorLine}) << quiet.err;
  EXPECT_EQ(linesWith(quiet.err, "[info] "), std::vector<std::string>{});
  EXPECT_EQ(linesWith(quiet.err, "[debug] "), std::vector<std::string>{});
}

}  // namespace
