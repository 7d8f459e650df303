/*
 * Captures the exception being handled together with a textual call stack, and later condenses
 * both into a length-limited description. The two halves meet in the line format: callStack()
 * writes lines separated by blanks, and symbolFromStackFrame() splits them again, so a change to
 * one needs the other.
 */
#include "tracker/TRKExceptionParser.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "platform/foundation/Log.h"
#include "platform/foundation/Utf16.h"

namespace tracker {
namespace {

// Splits at runs of blanks, so no piece is empty. The pieces are views into the line, which must
// outlive them.
std::vector<std::string_view> pieces(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r')) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string demangled(const char* name) {
  int status = 0;
  // With a null buffer the function allocates the result, which is copied into a string before
  // being freed. On failure the raw name is kept.
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = (status == 0 && readable) ? readable : name;
  std::free(readable);
  return result;
}

}  // namespace

std::vector<std::string> TRKException::callStack() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    Dl_info info{};
    std::string image = "?";
    std::string symbol;
    long offset = 0;
    if (::dladdr(frames[i], &info)) {
      if (info.dli_fname) {
        std::string_view path(info.dli_fname);
        if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
        if (!path.empty()) image = std::string(path);
      }
      if (info.dli_sname) {
        symbol = info.dli_sname;  // mangled: a symbol must not contain blanks
        offset = static_cast<char*>(frames[i]) - static_cast<char*>(info.dli_saddr);
      }
    }
    if (symbol.empty()) {
      // With a one-word image name this line has only three pieces, so the parser finds no symbol
      // and the description skips the frame.
      lines.push_back(platform::format("%d %s %p", i, image.c_str(), frames[i]));
    } else {
      lines.push_back(platform::format("%d %s %p %s + %ld", i, image.c_str(), frames[i], symbol.c_str(), offset));
    }
  }
  return lines;
}

std::optional<TRKException> TRKException::current() {
  std::exception_ptr pending = std::current_exception();
  if (!pending) return std::nullopt;
  TRKException exception;
  if (const std::type_info* type = abi::__cxa_current_exception_type()) exception.name = demangled(type->name());
  try {
    // Rethrowing is the way to reach what() through an exception_ptr; anything not derived from
    // std::exception leaves the reason empty.
    std::rethrow_exception(pending);
  } catch (const std::exception& e) {
    exception.reason = e.what();
  } catch (...) {
  }
  if (exception.name.empty()) exception.name = "unknown exception";
  // Taken at the point of handling: in a catch block, the frames between throw and catch are
  // already unwound.
  exception.callStackSymbols = callStack();
  return exception;
}

std::optional<std::string> TRKExceptionParser::symbolFromStackFrame(std::string_view line) {
  auto parts = pieces(line);
  if (parts.size() < 4) return std::nullopt;
  // Leaves out frames of NSException class methods.
  if (parts[3] == "+[NSException") return std::nullopt;
  // Four pieces (no offset): the fourth is the symbol.
  if (parts.size() == 4 || parts[4] == "+") return std::string(parts[3]);
  // A method symbol such as "-[Foo bar:]" contains a blank and was split in two, so its halves are
  // joined again.
  return std::string(parts[3]) + " " + std::string(parts[4]);
}

std::string TRKExceptionParser::exceptionDescription(const TRKException& exception, std::size_t maxLength) {
  std::string description = exception.name;
  auto limited = [&] {
    if (maxLength != 0 && platform::utf16Length(description) > maxLength) {
      description = platform::truncateUtf16(description, maxLength);
    }
    return description;
  };
  const auto& lines = exception.callStackSymbols;
  if (lines.size() >= 3) {
    bool first = true;
    // Frames 0 and 1 are normally callStack() and current() themselves.
    for (std::size_t i = 2; i < lines.size(); ++i) {
      auto symbol = symbolFromStackFrame(lines[i]);
      if (!symbol) continue;
      // Added only once a symbol is found, so a stack without symbols gives just the name.
      if (first) description += "\nTrace:";
      first = false;
      description += "\n" + *symbol;
      // Further frames would be cut off anyway. With a limit of 10, "Err" plus the heading is 10
      // units, and adding "\nfoo" makes 14, which is cut back to the heading.
      if (maxLength != 0 && platform::utf16Length(description) >= maxLength) return limited();
    }
  }
  return limited();
}

}  // namespace tracker
