// The app scheme in the real application: what a hostile page can reach,
// and large files and byte ranges.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/WebShellFixture.h"

using namespace ruvado_web_test;
using platform::Value;

namespace {

// Resident and peak resident memory of this process, in bytes.
std::size_t memoryField(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size())) * 1024;
  }
  return 0;
}
// Restarts the peak count from the current size.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST_F(WebShellTest, APageCannotReadFilesOutsideWww) {
  write("secret.txt", "outside the web folder");
  write("www/inside.txt", "inside");
  std::filesystem::create_symlink("../secret.txt", www() / "link.txt");
  ASSERT_TRUE(launchAndWait());
  platform::testing::LogCapture log;
  evaluate(R"(
    window.statuses = null;
    Promise.all(['/..%2Fsecret.txt', '/inside%2F..%2F..%2Fsecret.txt', '/%2e%2e%2fsecret.txt',
                 '/index.html%00.txt', '/link.txt', '/inside.txt'].map(function (path) {
      return fetch(path).then(function (r) { return r.text().then(function (t) { return [r.status, t]; }); },
                              function (e) { return ['failed', String(e)]; });
    })).then(function (all) { window.statuses = all; });
  )");
  ASSERT_TRUE(waitFor("window.statuses"));
  auto row = [](int status, const char* text) { return Value(platform::Array{Value(status), Value(text)}); };
  EXPECT_EQ(evaluate("window.statuses"),
            Value(platform::Array{row(404, ""), row(404, ""), row(404, ""), row(404, ""), row(404, ""),
                                  row(200, "inside")}));
  EXPECT_TRUE(log.contains("RVDURLSchemeHandler: refused app://localhost/..%2Fsecret.txt"));
}

TEST_F(WebShellTest, ALargeFileStreamsWithBoundedMemoryAndRangesGetTheirBytes) {
  // 200 MiB, sparse, with the MiB's number written at the start of each MiB.
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr int kSize = 200;
  {
    std::filesystem::create_directories(www());
    const int fd = ::open((www() / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize * kMiB)), 0);
    for (int i = 0; i < kSize; ++i) {
      char marker[9];
      std::snprintf(marker, sizeof marker, "%08d", i);
      ASSERT_EQ(::pwrite(fd, marker, 8, static_cast<off_t>(i * kMiB)), 8);
    }
    ::close(fd);
  }
  ASSERT_TRUE(launchAndWait());
  const std::size_t before = memoryField("VmRSS:");
  resetPeakMemory();
  // The page reads the body as a stream and checks the length, every
  // marker, and a sample of the zeros between them.
  evaluate(R"(
    window.big = null;
    fetch('/big.bin').then(function (r) {
      var reader = r.body.getReader(), total = 0, bad = 0, marker = '', status = r.status;
      function check(chunk, i, position) {
        var at = position % 1048576;
        if (at >= 8) { if (chunk[i] !== 0) bad++; return; }
        marker += String.fromCharCode(chunk[i]);
        if (at === 7) {
          if (parseInt(marker, 10) !== Math.floor(position / 1048576)) bad++;
          marker = '';
        }
      }
      function pump() {
        return reader.read().then(function (part) {
          if (part.done) { window.big = {status: status, total: total, bad: bad}; return; }
          var chunk = part.value, end = total + chunk.length;
          // Every byte of a marker, and every 4093rd byte.
          var next = Math.ceil(total / 1048576) * 1048576;
          for (var m = next - 1048576; m < end; m += 1048576) {
            for (var p = Math.max(m, total); p < Math.min(m + 8, end); p++) check(chunk, p - total, p);
          }
          for (var q = Math.ceil(total / 4093) * 4093; q < end; q += 4093) {
            if (q % 1048576 >= 8) check(chunk, q - total, q);
          }
          total = end;
          return pump();
        });
      }
      return pump();
    }).catch(function (e) { window.big = {error: String(e)}; });
  )");
  // Asked four times a second: every question is a round trip to the page
  // that the body's chunks would wait behind.
  double lastAsked = 0;
  ASSERT_TRUE(platform::dispatch::runUntil(
      [&] {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (now - lastAsked < 0.25) return false;
        lastAsked = now;
        return evaluate("!!window.big") == Value(true);
      },
      180));
  const std::size_t peak = memoryField("VmHWM:");
  EXPECT_EQ(evaluate("window.big"),
            Value(platform::Dictionary{{"status", Value(200)}, {"total", Value(static_cast<std::int64_t>(kSize * kMiB))},
                                       {"bad", Value(0)}}));
  // The whole file would be 200 MiB; the application must not come near it.
  EXPECT_LT(peak, before + 100 * kMiB) << "before " << before / kMiB << " MiB, peak " << peak / kMiB << " MiB";

  // A range across the marker of MiB 100.
  evaluate(R"(
    window.part = null;
    fetch('/big.bin', {headers: {Range: 'bytes=104857596-104857611'}}).then(function (r) {
      return r.arrayBuffer().then(function (b) {
        window.part = {status: r.status, range: r.headers.get('Content-Range'),
                       bytes: Array.prototype.slice.call(new Uint8Array(b))};
      });
    });
  )");
  ASSERT_TRUE(waitFor("window.part"));
  platform::Array bytes = {Value(0), Value(0), Value(0), Value(0)};
  for (char c : std::string("00000100")) bytes.push_back(Value(static_cast<int>(c)));
  for (int i = 0; i < 4; ++i) bytes.push_back(Value(0));
  EXPECT_EQ(evaluate("window.part"),
            Value(platform::Dictionary{{"status", Value(206)},
                                       {"range", Value("bytes 104857596-104857611/" + std::to_string(kSize * kMiB))},
                                       {"bytes", Value(bytes)}}));
}

}  // namespace
