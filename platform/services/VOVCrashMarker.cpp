/*
 * Leaves a small text file when the process dies and reads it back on a later launch. install()
 * copies the path into a static buffer and hooks the fatal signals and std::terminate; the hooks
 * write the marker, then pass the crash on to whatever handled it before. gWritten is shared by
 * the hooks and write(), so the cause recorded first survives the SIGABRT that usually follows.
 * install() and uninstall() take turns under gInstallMutex, which the hooks do not touch.
 */
#include "platform/services/VOVCrashMarker.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

namespace services {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t kPathCapacity = 4096;

// Read by the handlers: prepared before they are installed, never freed.
char gPath[kPathCapacity];
// One crash often raises a second, as terminate ends in SIGABRT; once this is set the handlers
// leave the marker alone. sig_atomic_t keeps each access whole when a signal interrupts it.
volatile sig_atomic_t gWritten = 0;
// Indexed by signal number, so onSignal finds the earlier action without a search.
struct sigaction gPrevious[NSIG];
std::terminate_handler gPreviousTerminate = nullptr;
bool gInstalled = false;
std::mutex gInstallMutex;
// Room for the handlers when the stack itself overflowed.
alignas(16) char gAlternateStack[64 * 1024];

std::size_t appendText(char* out, std::size_t at, std::size_t capacity, const char* text) {
  while (*text && at + 1 < capacity) out[at++] = *text++;
  return at;
}

// Digits come out lowest first and are copied in reverse: 305 is held as 5, 0, 3 and written as
// 305. The do loop makes 0 print one digit.
std::size_t appendNumber(char* out, std::size_t at, std::size_t capacity, long long value) {
  char digits[24];
  std::size_t n = 0;
  bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the lowest long long from overflowing.
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < sizeof digits);
  if (negative && at + 1 < capacity) out[at++] = '-';
  while (n && at + 1 < capacity) out[at++] = digits[--n];
  return at;
}

// Async-signal-safe: no allocation, no locks, no stdio.
void writeMarkerAt(const char* path, const char* reason, int signal) {
  char text[160];
  std::size_t n = 0;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  n = appendText(text, n, sizeof text, "reason ");
  n = appendText(text, n, sizeof text, reason);
  n = appendText(text, n, sizeof text, "\nsignal ");
  n = appendNumber(text, n, sizeof text, signal);
  n = appendText(text, n, sizeof text, "\ntime_ms ");
  n = appendNumber(text, n, sizeof text, static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
  n = appendText(text, n, sizeof text, "\n");
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  // write may accept only part of the text, so the loop goes on from there.
  while (done < n) {
    ssize_t w = ::write(fd, text + done, n - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  ::fsync(fd);
  ::close(fd);
}

void onSignal(int signal, siginfo_t*, void*) {
  if (!gWritten) {
    gWritten = 1;
    writeMarkerAt(gPath, "signal", signal);
  }
  // Let the signal do what it would have done without us: the previous
  // handler, or the default action (an ignored fatal signal would return
  // into the faulting instruction forever).
  struct sigaction previous = gPrevious[signal];
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
  sigaction(signal, &previous, nullptr);
  // The signal is blocked while its own handler runs, so this one stays pending and then meets the
  // action restored above.
  raise(signal);  // delivered once this handler returns
}

[[noreturn]] void onTerminate() {
  if (!gWritten) {
    gWritten = 1;
    writeMarkerAt(gPath, "terminate", 0);
  }
  // The earlier handler normally ends the process itself; the abort below covers having none.
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

}  // namespace

bool VOVCrashMarker::install(const std::filesystem::path& markerPath) {
  std::lock_guard lock(gInstallMutex);
  const std::string text = markerPath.string();
  if (text.empty() || text.size() >= kPathCapacity) {
    platform::logf("[Zidediri] The crash marker path is unusable (%zu bytes); crashes are not marked.", text.size());
    return false;
  }
  // Handlers may already be in place: keep them out while the path changes.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::memcpy(gPath, text.c_str(), text.size() + 1);
  // Lets the handlers write again, now to the new path.
  gWritten = 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (gInstalled) return true;

  stack_t stack{};
  stack.ss_sp = gAlternateStack;
  stack.ss_size = sizeof gAlternateStack;
  sigaltstack(&stack, nullptr);
  for (int signal : kSignals) {
    struct sigaction action {};
    action.sa_sigaction = onSignal;
    // SA_ONSTACK runs the handler on the alternate stack; after a stack overflow the normal one
    // has no room for it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &gPrevious[signal]);
  }
  gPreviousTerminate = std::set_terminate(onTerminate);
  gInstalled = true;
  return true;
}

void VOVCrashMarker::uninstall() {
  std::lock_guard lock(gInstallMutex);
  if (!gInstalled) return;
  for (int signal : kSignals) sigaction(signal, &gPrevious[signal], nullptr);
  std::set_terminate(gPreviousTerminate);
  gPreviousTerminate = nullptr;
  gInstalled = false;
}

void VOVCrashMarker::write(const std::filesystem::path& markerPath, const char* reason) {
  gWritten = 1;
  writeMarkerAt(markerPath.c_str(), reason, 0);
}

std::optional<VOVCrashMarker::Crash> VOVCrashMarker::read(const std::filesystem::path& markerPath) {
  std::error_code ec;
  if (!std::filesystem::exists(markerPath, ec)) return std::nullopt;
  Crash crash;
  crash.reason = "unknown";
  auto bytes = platform::readFile(markerPath);
  if (!bytes) return crash;
  std::istringstream lines(*bytes);
  std::string line;
  while (std::getline(lines, line)) {
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "reason" && !value.empty()) {
      crash.reason = value;
    } else if (key == "signal") {
      crash.signal = std::atoi(value.c_str());
    } else if (key == "time_ms") {
      crash.time = static_cast<double>(std::atoll(value.c_str())) / 1000.0;
    }
  }
  return crash;
}

}  // namespace services
