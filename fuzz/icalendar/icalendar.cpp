// iCalendar files as the calendar store reads them: any text is read; what
// reads is written and read again, and must give the same series. The
// occurrences of every recurring master are listed as the store lists them.

#include "fuzz/FuzzTarget.h"
#include "platform/eventkit/IcsCodec.h"

using namespace platform::eventkit;

RUVADO_FUZZ_TARGET(icalendar) {
  static const std::string kCalendar = "fuzz-calendar";
  auto series = readIcs(ruvado_fuzz::text(data, size), kCalendar);
  if (!series) return 0;
  for (const Series& s : *series) {
    if (!s.master.rule) continue;
    bool truncated = false;
    (void)occurrenceStarts(s.master, -1e10, 1e10, 500, truncated);
  }
  Calendar calendar;
  calendar.identifier = kCalendar;
  calendar.title = "Fuzz";
  const std::string written = writeIcs(calendar, *series);
  auto again = readIcs(written, kCalendar);
  ruvado_fuzz::check(static_cast<bool>(again), "a written calendar reads");
  ruvado_fuzz::check(again->size() == series->size(), "a calendar reads back with as many series");
  for (std::size_t i = 0; i < series->size(); ++i) {
    const Series& before = (*series)[i];
    const Series& after = (*again)[i];
    ruvado_fuzz::check(after.master == before.master, "a series reads back with the same master");
    ruvado_fuzz::check(after.exceptionDates == before.exceptionDates, "a series reads back with the same exceptions");
    ruvado_fuzz::check(after.overrides == before.overrides, "a series reads back with the same overrides");
  }
  return 0;
}
