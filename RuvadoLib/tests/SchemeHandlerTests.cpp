// The app scheme handler against a scripted task: which file each request
// path reaches, what is refused, and how byte ranges are answered.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDURLSchemeHandler.h"
#include "RuvadoLib/Classes/Public/RVDViewController.h"
#include "platform/foundation/Sandbox.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TempSandbox.h"

namespace fs = std::filesystem;
using platform::testing::LogCapture;
using platform::webkit::URLRequest;
using platform::webkit::URLResponse;

namespace {

// Records the answer; a file body is read back from its descriptor.
class ScriptedSchemeTask : public platform::webkit::URLSchemeTask {
 public:
  explicit ScriptedSchemeTask(URLRequest request) : URLSchemeTask(std::move(request)) {}

  // Stays empty until deliver() or deliverFile() runs, and deliverError() leaves it empty, so the
  // tests assert it before they read a status or header.
  std::optional<URLResponse> response;
  std::string body;
  bool finished = false;
  // Set by deliverFile() alone. Both delivery calls fill body, so this flag is what tells a body
  // read from a descriptor from one handed over in memory.
  bool fromFile = false;

 protected:
  void deliver(const URLResponse& r, std::string b) override {
    response = r;
    body = std::move(b);
    finished = true;
  }
  // The task owns the descriptor it is given and closes it here. pread() takes the offset as an
  // argument, so the read does not depend on the descriptor's current position.
  void deliverFile(const URLResponse& r, int fd, std::uint64_t offset, std::uint64_t length) override {
    response = r;
    body.resize(length);
    const ssize_t n = ::pread(fd, body.data(), length, static_cast<off_t>(offset));
    // A failed read returns -1, which would become a huge size if cast directly, so it is turned
    // into an empty body. A short read shrinks the body to the bytes that arrived and then shows
    // up as a mismatch in the test.
    body.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    ::close(fd);
    finished = fromFile = true;
  }
  // Marks the task finished without a response, so a case that ends in an error passes the check
  // in answer() and stops at the test's ASSERT_TRUE(task->response).
  void deliverError(const platform::Error&) override { finished = true; }
};

// Lays out a bundle in a temporary folder, with files both inside www and beside it, and puts a
// handler with a real view controller on top. Members are destroyed in reverse order, so the
// handler and controller go before the folder that holds their files.
class SchemeHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write("www/index.html", "<html>start</html>");
    write("www/style.css", "body{}");
    write("www/sub/page.txt", "inside");
    // Lies next to www and not in it, which makes it the target that the escaping paths try to
    // reach.
    write("secret.txt", "secret");
    std::string bytes;
    // The pattern repeats after 251 bytes and not at a round offset, so a body read from the wrong
    // place differs: byte 0 is 0, byte 500 is 249 and byte 990 is 237.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i % 251);
    write("www/data.bin", bytes);
    write("www/clip.mp3", bytes);
    // Link targets are relative to the folder of the link. From www, "../secret.txt" is the file
    // in the bundle, and "up" is the bundle itself, so "/up/secret.txt" escapes through a linked
    // folder and not through a linked file.
    fs::create_symlink("../secret.txt", www() / "out.txt");
    fs::create_symlink("sub/page.txt", www() / "in.txt");
    fs::create_symlink("..", www() / "up");
    // The main bundle is replaced before the controller and handler are created, so neither is set
    // up against the bundle of the test program.
    env_.setMainBundle(platform::Bundle(bundle()));
    vc_ = RVDViewController::create();
    vc_->setAppScheme("app");
    vc_->setStartPage("index.html");
    handler_ = std::make_shared<RVDURLSchemeHandler>(vc_);
  }
  fs::path bundle() const { return temp_.path() / "bundle"; }
  fs::path www() const { return bundle() / "www"; }
  void write(const std::string& relative, const std::string& text) {
    const auto path = bundle() / relative;
    // Opening an ofstream does not create missing folders, so "www/sub" has to exist before
    // page.txt is written.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Sends one request and returns the task with the recorded answer. The URL goes in as written,
  // with its percent escapes intact, and an empty range means no "Range" header at all. The
  // handler has to answer before startURLSchemeTask() returns, because finished is checked right
  // after it.
  std::shared_ptr<ScriptedSchemeTask> answer(const std::string& url, const std::string& range = "") {
    URLRequest request = URLRequest::requestWithURL(url);
    if (!range.empty()) request.allHTTPHeaderFields["Range"] = range;
    auto task = std::make_shared<ScriptedSchemeTask>(request);
    handler_->startURLSchemeTask(task);
    EXPECT_TRUE(task->finished) << url;
    return task;
  }

  platform::testing::TempSandbox temp_;
  platform::testing::ScopedEnvironment env_;
  std::shared_ptr<RVDViewController> vc_;
  std::shared_ptr<RVDURLSchemeHandler> handler_;
};

TEST_F(SchemeHandlerTest, RequestPathsStayInsideTheWebFolder) {
  // An absolute path, so "/_app_file_" plus this string names the file directly. It is in the
  // bundle but outside www, which is why this route serves it while the relative paths to the same
  // file are refused.
  const std::string secret = (bundle() / "secret.txt").string();
  struct Case {
    std::string path;
    int status;
    std::string body;     // of a 200
    std::string type;     // "Content-Type"
    bool refused;         // logged as refused
  };
  const std::vector<Case> cases = {
      {"/style.css", 200, "body{}", "text/css", false},
      {"/sub/page.txt", 200, "inside", "text/plain", false},
      {"/", 200, "<html>start</html>", "text/html", false},
      {"/client/route", 200, "<html>start</html>", "text/html", false},
      {"/sub/%2e%2e/style.css", 200, "body{}", "text/css", false},  // stays inside
      // An encoded slash is one segment to the web view, two to the file system.
      {"/..%2Fsecret.txt", 404, "", "text/plain", true},
      {"/..%2F..%2Fsecret.txt", 404, "", "text/plain", true},
      {"/%2e%2e%2fsecret.txt", 404, "", "text/plain", true},
      {"/x/..%2f..%2fsecret.txt", 404, "", "text/plain", true},
      {"/%2e%2e/secret.txt", 404, "", "text/plain", true},
      {"/sub/%2e%2e/%2e%2e/secret.txt", 404, "", "text/plain", true},
      // Decoded once only: a name with "%2e" in it, which does not exist.
      {"/%252e%252e%252fsecret.txt", 404, "", "text/plain", false},
      // The name would end at the NUL, the type would come from ".txt".
      {"/index.html%00.txt", 404, "", "text/plain", true},
      // Links: out of www refused, inside www followed (the type is the link's name).
      {"/out.txt", 404, "", "text/plain", true},
      {"/up/secret.txt", 404, "", "text/plain", true},
      {"/in.txt", 200, "inside", "text/plain", false},
      {"/missing.png", 404, "", "image/png", false},
      // Absolute device paths keep their route.
      {"/_app_file_" + secret, 200, "secret", "text/plain", false},
      {"/_app_file_" + secret + ".gone", 404, "", "application/octet-stream", false},
      {"/_app_file_" + secret + "%00.html", 404, "", "text/html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new capture for each case, so that a refusal logged by one path cannot satisfy the check
    // of the next.
    LogCapture log;
    auto task = answer("app://localhost" + c.path);
    ASSERT_TRUE(task->response);
    EXPECT_EQ(task->response->statusCode, c.status);
    EXPECT_EQ(task->body, c.body);
    EXPECT_EQ(task->response->allHeaderFields["Content-Type"], c.type);
    EXPECT_EQ(task->response->allHeaderFields["Cache-Control"], "no-cache");
    EXPECT_EQ(log.contains("RVDURLSchemeHandler: refused app://localhost" + c.path), c.refused) << log.lines().size();
  }
  // Another scheme never reaches a file.
  EXPECT_EQ(answer("other://localhost/style.css")->response->statusCode, 404);
}

// A file in the user's home folder, outside every folder of the
// application; removed at the end of the test.
class HomeFile {
 public:
  HomeFile() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return;
    // mkstemp() overwrites the six X characters in place, so the name needs a writable buffer and
    // holds the real file name afterwards.
    std::string name = std::string(home) + "/.ruvado-scheme-test-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return;
    const std::string text = "private";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // The path is published once the whole text is on disk. If HOME is unset, creation fails or
    // the write is short, path_ stays empty, and the test then leaves out the case that needs this
    // file.
    if (written) path_ = name;
    else ::unlink(name.c_str());
  }
  ~HomeFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The check has to follow a path to its real target. Of the links in Documents, "bundled.txt" ends
// in the bundle and is served, while "passwd.txt", "beside.txt" and the folder "etc" lead
// elsewhere and are refused.
TEST_F(SchemeHandlerTest, DeviceFilesAreServedOnlyFromTheApplicationsFolders) {
  // The data folder gets a temporary root of its own, apart from the one that holds the bundle.
  // That leaves "beside.txt", next to the bundle, outside both permitted folders.
  platform::testing::TempSandbox data;
  env_.setSandbox(data.sandbox());

  const fs::path documents = data.sandbox().documents();
  std::ofstream(documents / "note.txt") << "stored note";
  std::ofstream(data.path() / "Library" / "auth.db") << "hashes";
  std::ofstream(temp_.path() / "beside.txt") << "beside the bundle";
  fs::create_symlink("/etc/passwd", documents / "passwd.txt");
  fs::create_symlink(temp_.path() / "beside.txt", documents / "beside.txt");
  fs::create_symlink(bundle() / "secret.txt", documents / "bundled.txt");
  fs::create_symlink("/etc", documents / "etc");
  HomeFile home;
  // If this file were absent, a 404 for it would say nothing about the folder check.
  ASSERT_TRUE(fs::exists("/etc/passwd"));

  const std::string docs = documents.string();
  struct Case {
    std::string path;  // after "/_app_file_"
    int status;
    std::string body;  // of a 200
    std::string type;
    bool refused;      // logged as outside the application's folders
  };
  std::vector<Case> cases = {
      // Inside the data folder and the bundle: served.
      {docs + "/note.txt", 200, "stored note", "text/plain", false},
      {(data.path() / "Library" / "auth.db").string(), 200, "hashes", "application/octet-stream", false},
      {(bundle() / "secret.txt").string(), 200, "secret", "text/plain", false},
      {(www() / "style.css").string(), 200, "body{}", "text/css", false},
      {docs + "/../Documents/note.txt", 200, "stored note", "text/plain", false},
      {docs + "/bundled.txt", 200, "secret", "text/plain", false},  // a link into the bundle
      {docs + "/missing.txt", 404, "", "text/plain", false},
      // Anything else the user can read: refused.
      {"/etc/passwd", 404, "", "text/html", true},
      {(temp_.path() / "beside.txt").string(), 404, "", "text/plain", true},
      {docs + "/passwd.txt", 404, "", "text/plain", true},  // a link out of the data folder
      {docs + "/beside.txt", 404, "", "text/plain", true},
      {docs + "/etc/passwd", 404, "", "text/html", true},  // through a linked folder
      {docs + "/../../../../../../../../etc/passwd", 404, "", "text/html", true},
      {docs + "/..%2F..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd", 404, "", "text/html", true},
      {"%2Fetc%2Fpasswd", 404, "", "text/html", true},
      {"/_app_file_/etc/passwd", 404, "", "text/html", true},
      {"/%65tc/passwd", 404, "", "text/html", true},
  };
  // The name is known only at run time, so this case is appended to the table. Like "/etc/passwd",
  // the name has no extension and expects "text/html".
  if (!home.path().empty()) cases.push_back({home.path(), 404, "", "text/html", true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture log;
    const std::string url = "app://localhost/_app_file_" + c.path;
    auto task = answer(url);
    ASSERT_TRUE(task->response);
    EXPECT_EQ(task->response->statusCode, c.status);
    EXPECT_EQ(task->body, c.body);
    EXPECT_EQ(task->response->allHeaderFields["Content-Type"], c.type);
    EXPECT_EQ(task->response->allHeaderFields["Cache-Control"], "no-cache");
    // The reason is part of the expected text, so a refusal on other grounds would not count.
    // "missing.txt" in Documents expects a 404 without this line.
    EXPECT_EQ(log.contains("RVDURLSchemeHandler: refused " + url +
                           ": a file outside the application's data folder and bundle"),
              c.refused);
  }
}

TEST_F(SchemeHandlerTest, RangesAreAnsweredWithTheirBytes) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i % 251);
  struct Case {
    std::string range;
    int status;
    // For a 416 both are 0, so the expected slice is empty and the body must be too.
    std::size_t first, length;  // of the body within the file
    std::string contentRange;   // "" for none
  };
  // The file has bytes 0 to 999. "bytes=995-2000" is clipped at 999, which leaves 999 - 995 + 1 =
  // 5 bytes. "bytes=-10" asks for the last ten, from 990, and "bytes=-5000" covers the whole file
  // but is still a 206. "bytes=1000-" starts one past the last byte, so nothing can be sent.
  const std::vector<Case> cases = {
      {"", 200, 0, 1000, ""},
      {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
      {"bytes=990-", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=995-2000", 206, 995, 5, "bytes 995-999/1000"},
      {"bytes=999-999", 206, 999, 1, "bytes 999-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=-0", 416, 0, 0, "bytes */1000"},
      // Not one well-formed range: the whole file.
      {"bytes=5-1", 200, 0, 1000, ""},
      {"bytes=0-1,5-6", 200, 0, 1000, ""},
      {"items=0-1", 200, 0, 1000, ""},
      {"bytes=a-b", 200, 0, 1000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    auto task = answer("app://localhost/data.bin", c.range);
    ASSERT_TRUE(task->response);
    EXPECT_EQ(task->response->statusCode, c.status);
    EXPECT_EQ(task->body, bytes.substr(c.first, c.length));
    auto& fields = task->response->allHeaderFields;
    // The header is read only if it is present, so a missing one compares equal to the empty
    // string in the table.
    EXPECT_EQ(fields.count("Content-Range") ? fields["Content-Range"] : "", c.contentRange);
    EXPECT_EQ(fields["Content-Type"], "application/octet-stream");
    if (c.status != 416) {
      EXPECT_TRUE(task->fromFile) << "a file body is streamed, never copied";
    }
  }
  // A media file: the plain answer without a range, 206 with one.
  auto whole = answer("app://localhost/clip.mp3");
  // clip.mp3 holds the same bytes as data.bin, yet a request without a range gives no status code
  // here, where data.bin gives 200. The length is then carried by expectedContentLength.
  EXPECT_FALSE(whole->response->statusCode.has_value());
  EXPECT_EQ(whole->response->expectedContentLength, 1000);
  EXPECT_EQ(whole->body, bytes);
  auto part = answer("app://localhost/clip.mp3", "bytes=500-");
  EXPECT_EQ(part->response->statusCode, 206);
  EXPECT_EQ(part->response->MIMEType, "audio/mpeg");
  EXPECT_EQ(part->body, bytes.substr(500));
}

}  // namespace
