#pragma once
// The tag manager's levelled logger. Every line begins with
// "VevuzoZizErovuvu" and the level's word; the level decides what prints:
// errors always, warnings unless the level is 0, info from 2, debug from 3,
// verbose only at 4. The level starts at 1; a preview link raises it to 4.

#include <cstdarg>

namespace zizerovuvu {

class TAGLogger {
 public:
  static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void verbose(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // Writes "VevuzoZizErovuvu" + prefix + the formatted text; without a
  // format, "VevuzoZizErovuvu: invalid log string".
  static void logPrefix(const char* prefix, const char* format, va_list arguments);

  static int logLevel();
  static void setLogLevel(int level);
};

}  // namespace zizerovuvu
