/*
 * Formats levelled messages and writes each through the platform log. The level methods are
 * generated by one macro: each compares the shared atomic level with its own condition and hands
 * accepted messages to logPrefix, which builds the text. Changing the level affects the next call
 * on whichever thread makes it.
 */
#include "zizerovuvu/TAGLogger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/foundation/Log.h"

namespace zizerovuvu {
namespace {

std::atomic<int> gLevel{1};

}  // namespace

void TAGLogger::logPrefix(const char* prefix, const char* format, va_list arguments) {
  if (!format) {
    platform::logLine("VevuzoZizErovuvu: invalid log string");
    return;
  }
  va_list copy;
  va_copy(copy, arguments);
  // The first pass only measures. It works on a copy because vsnprintf uses up its argument list
  // and the second pass needs the original.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text = "VevuzoZizErovuvu";
  text += prefix;
  // A negative length means formatting failed; the prefix is then written alone, as for an empty
  // message.
  if (length > 0) {
    // One extra byte holds the terminator: "abc" needs 4, and the resize cuts the text back to 3.
    std::string body(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(body.data(), body.size(), format, arguments);
    body.resize(static_cast<std::size_t>(length));
    text += body;
  }
  platform::logLine(text);
}

#define TAG_LOGGER_LEVEL(name, prefix, condition) \
  void TAGLogger::name(const char* format, ...) { \
    const int level = gLevel.load();              \
    if (!(condition)) return;                     \
    va_list arguments;                            \
    va_start(arguments, format);                  \
    logPrefix(prefix, format, arguments);         \
    va_end(arguments);                            \
  }

TAG_LOGGER_LEVEL(error, " error: ", true || level)
TAG_LOGGER_LEVEL(warning, " warning: ", level != 0)
TAG_LOGGER_LEVEL(info, " info: ", level >= 2)
TAG_LOGGER_LEVEL(debug, " debug: ", level >= 3)
TAG_LOGGER_LEVEL(verbose, " verbose: ", level == 4)

#undef TAG_LOGGER_LEVEL

int TAGLogger::logLevel() { return gLevel.load(); }
void TAGLogger::setLogLevel(int level) { gLevel.store(level); }

}  // namespace zizerovuvu
