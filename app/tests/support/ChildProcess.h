#pragma once
// A program run as a child process by a test: its standard output and
// error go to files, and it is waited for with a deadline (killed past it).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace app_testing {

class ChildProcess {
 public:
  // Starts `program` with `arguments`; its output goes to `outputStem`.out
  // and `outputStem`.err.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& outputStem);
  // Kills a child still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the end, at most `seconds`; past them the child is killed.
  // True when it ended on its own.
  bool wait(double seconds);
  void signal(int signalNumber);

  bool exited() const { return exited_; }    // ended by exit, not by a signal
  int status() const { return status_; }      // the exit status, or -signal
  std::int64_t endedNanos() const { return endedNanos_; }  // CLOCK_MONOTONIC
  std::string output() const;
  std::string errors() const;

 private:
  pid_t pid_ = -1;
  bool running_ = false;
  bool exited_ = false;
  int status_ = -1;
  std::int64_t endedNanos_ = 0;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

std::int64_t monotonicNanos();

// A bundle for the child programs under `root`: config.xml with the given
// identifier, a page, and the service plist copied from `servicePlist`;
// no Info.plist. Answers `root`.
std::filesystem::path makeChildBundle(const std::filesystem::path& root, const std::string& identifier,
                                      const std::filesystem::path& servicePlist);

}  // namespace app_testing
