// A scheme task's file body: the range stream WebKit reads, and the order
// rules of didFinishWithFile (the descriptor is never leaked).

#include <fcntl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/testing/LogCapture.h"
#include "platform/testing/TempSandbox.h"
#include "platform/webkit/FileRangeInputStream.h"
#include "platform/webkit/URLSchemeTask.h"

namespace platform::webkit {
namespace {

class FileBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The alphabet repeats over 100000 bytes, so a range that starts at the wrong offset nearly
    // always shows different letters, and the longer ranges need many reads of the 8192-byte
    // buffer in drain.
    for (int i = 0; i < 100000; ++i) bytes_ += static_cast<char>('a' + i % 26);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test opens it.
    std::ofstream(file(), std::ios::binary) << bytes_;
  }
  std::filesystem::path file() const { return temp_.path() / "body.bin"; }
  int openFile() const { return ::open(file().c_str(), O_RDONLY | O_CLOEXEC); }

  // Everything the stream gives, read in small pieces as WebKit does.
  static std::string drain(GInputStream* stream) {
    std::string out;
    char buffer[8192];
    for (;;) {
      GError* error = nullptr;
      const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
      EXPECT_EQ(error, nullptr);
      if (error) g_error_free(error);
      // Zero is the end of the stream and a negative count is an error; both end the loop, so a
      // failing stream cannot keep it running.
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  testing::TempSandbox temp_;
  std::string bytes_;
};

TEST_F(FileBodyTest, TheStreamGivesExactlyItsRange) {
  struct Case {
    std::uint64_t offset, length;
    std::size_t expectedLength;  // shorter when the range runs past the end
  };
  // {90000, 20000} asks for 10000 bytes more than the file has and gets the 10000 that exist;
  // {200000, 10} starts past the end and gets none, without an error.
  const Case cases[] = {
      {0, 100000, 100000}, {0, 1, 1}, {99999, 1, 1}, {12345, 50000, 50000},
      {0, 0, 0},           {90000, 20000, 10000},    {200000, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    // The descriptor is handed straight to the stream and the test keeps no copy of it to close.
    GInputStream* stream = newFileRangeInputStream(openFile(), c.offset, c.length);
    // substr throws when its start lies beyond the string, so the offset is capped at the size:
    // 200000 becomes 100000, which gives the empty string.
    EXPECT_EQ(drain(stream), bytes_.substr(std::min<std::size_t>(c.offset, bytes_.size()), c.expectedLength));
    g_object_unref(stream);
  }
}

TEST_F(FileBodyTest, AnAsynchronousReadGivesItsBytesAndTheStreamCloses) {
  GInputStream* stream = newFileRangeInputStream(openFile(), 10, 5);
  struct State {
    char buffer[16] = {};
    // Neither a byte count nor the -1 of a failed read, so a value of -2 means the callback never
    // stored a result.
    gssize read = -2;
    bool done = false;
  } state;
  // The read writes into state, which lives on this stack frame, so the test must keep turning the
  // main loop until the callback has set done.
  g_input_stream_read_async(
      stream, state.buffer, sizeof state.buffer, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        s->read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        s->done = true;
      },
      &state);
  while (!state.done) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(std::string(state.buffer, state.read > 0 ? static_cast<std::size_t>(state.read) : 0),
            bytes_.substr(10, 5));
  ASSERT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
  g_object_unref(stream);
}

// Answers nothing to WebKit; records what it was given.
class RecordingTask : public URLSchemeTask {
 public:
  explicit RecordingTask(URLRequest request) : URLSchemeTask(std::move(request)) {}
  int deliveredFd = -1;
  std::uint64_t offset = 0, length = 0;
  bool failed = false;

 protected:
  // Notes the descriptor but does not close it. After a successful delivery the test has to close
  // it itself.
  void deliverFile(const URLResponse&, int fd, std::uint64_t o, std::uint64_t l) override {
    deliveredFd = fd;
    offset = o;
    length = l;
  }
  void deliverError(const Error&) override { failed = true; }
};

// F_GETFD fails on a closed descriptor. The number could be reused by a later open, so the tests
// ask before they open another file.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST_F(FileBodyTest, AFileBodyComesLastAndItsDescriptorIsNeverLeaked) {
  testing::LogCapture log;
  const URLResponse ok = URLResponse::http("app://h/f", 200, {{"Content-Type", "text/plain"}});
  {
    RecordingTask task(URLRequest::requestWithURL("app://h/f"));
    ASSERT_TRUE(task.didReceiveResponse(ok));
    const int fd = openFile();
    // The response came first and no data was sent, so the file is delivered with its range
    // untouched and the task is finished.
    ASSERT_TRUE(task.didFinishWithFile(fd, 3, 7));
    EXPECT_EQ(task.deliveredFd, fd);
    EXPECT_EQ(task.offset, 3u);
    EXPECT_EQ(task.length, 7u);
    EXPECT_TRUE(task.isFinished());
    ::close(fd);
    // After the end nothing more is taken, and the descriptor is closed.
    const int late = openFile();
    EXPECT_FALSE(task.didFinishWithFile(late, 0, 1));
    EXPECT_FALSE(isOpen(late));
  }
  {
    // Without a response, or after data, the request fails.
    RecordingTask noResponse(URLRequest::requestWithURL("app://h/f"));
    const int fd = openFile();
    // On refusal the task closes the descriptor it was given, so the caller must not close it
    // again.
    EXPECT_FALSE(noResponse.didFinishWithFile(fd, 0, 1));
    EXPECT_TRUE(noResponse.failed);
    EXPECT_FALSE(isOpen(fd));

    RecordingTask afterData(URLRequest::requestWithURL("app://h/f"));
    afterData.didReceiveResponse(ok);
    afterData.didReceiveData(std::string_view("x"));
    const int fd2 = openFile();
    EXPECT_FALSE(afterData.didFinishWithFile(fd2, 0, 1));
    EXPECT_TRUE(afterData.failed);
    EXPECT_FALSE(isOpen(fd2));
  }
  EXPECT_TRUE(log.contains("URLSchemeTask: didFinishWithFile needs a response and no data before it"));
}

}  // namespace
}  // namespace platform::webkit
