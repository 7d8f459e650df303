/*
 * Runs a program as a child through fork and exec, with its standard output and error sent to two
 * files that are read back whole on request. The constructor starts the child, and a wait polls
 * until it ends or the deadline passes, then records how and when. While running_ is set the child
 * has not been reaped, so its pid is still valid for signals and for the destructor's kill.
 */
#include "ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace app_testing {
namespace {

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::int64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& outputStem)
    : out_(outputStem.string() + ".out"), err_(outputStem.string() + ".err") {
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, which must not change before execv; execv needs the
  // null at the end.
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Text still buffered here would be copied into the child and written a second time by its
  // freopen.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    if (!std::freopen(out_.c_str(), "w", stdout) || !std::freopen(err_.c_str(), "w", stderr)) _exit(126);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit keeps the child from running the exit handlers it
    // inherited.
    _exit(127);
  }
  running_ = pid_ > 0;
}

ChildProcess::~ChildProcess() {
  if (running_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::wait(double seconds) {
  if (!running_) return exited_ || status_ != -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  endedNanos_ = monotonicNanos();
  running_ = false;
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    status_ = -SIGKILL;
    return false;
  }
  exited_ = WIFEXITED(status);
  // Exit code 3 gives 3; an end by SIGTERM, signal 15, gives -15.
  status_ = exited_ ? WEXITSTATUS(status) : -WTERMSIG(status);
  return true;
}

void ChildProcess::signal(int signalNumber) {
  if (running_) kill(pid_, signalNumber);
}

std::string ChildProcess::output() const { return readText(out_); }
std::string ChildProcess::errors() const { return readText(err_); }

std::filesystem::path makeChildBundle(const std::filesystem::path& root, const std::string& identifier,
                                      const std::filesystem::path& servicePlist) {
  std::filesystem::create_directories(root / "www");
  std::ofstream(root / "config.xml") << "<?xml version='1.0' encoding='utf-8'?>\n"
                                        "<widget id=\"" << identifier << "\" version=\"2.3.4\">\n"
                                        "  <content src=\"index.html\" />\n"
                                        "</widget>\n";
  std::ofstream(root / "www" / "index.html") << "<html><body>child</body></html>\n";
  // Throws when the file is already there, so a root can take the same plist only once.
  std::filesystem::copy_file(servicePlist, root / servicePlist.filename());
  return root;
}

}  // namespace app_testing
