/*
 * Runs an embedded Python script in a child process to turn an iCalendar file into text, and
 * switches the process's time zone for a scope. The reader quotes script and path into one shell
 * command, drains the child's output, then lets the exit status decide between result and error
 * text. The zone guard changes TZ, which is process-wide and inherited by such children, so nested
 * guards must end in reverse order.
 */
#include "platform/testing/IcsReader.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform::testing {

namespace {

// Rules are expanded on naive wall time and each occurrence is localized afterwards, so a 09:00
// start stays 09:00 across a daylight saving change while its UTC instant moves. UNTIL is taken
// out first, because dateutil refuses a zoned UNTIL with a naive start, and is then compared with
// each occurrence by hand. A count of 0 leaves the occurrence list out.
constexpr const char* kScript = R"PY(
import sys, datetime
import dateutil.rrule, icalendar, pytz

def when(v):
    d = v.dt if hasattr(v, 'dt') else v
    if isinstance(d, datetime.datetime):
        if d.tzinfo is None:
            return d.strftime('%Y-%m-%dT%H:%M:%S') + ' floating'
        u = d.astimezone(pytz.utc).strftime('%Y-%m-%dT%H:%M:%SZ')
        zone = getattr(d.tzinfo, 'zone', None) or str(d.tzinfo)
        if zone == 'UTC':
            return u + ' UTC'
        return u + ' ' + d.strftime('%H:%M') + ' ' + zone
    return d.isoformat() + ' date'

def occurrences(ev, count):
    start = ev['DTSTART'].dt
    rule = ev['RRULE']
    until = rule.get('UNTIL', [None])[0]
    plain = icalendar.vRecur(rule)
    plain.pop('UNTIL', None)
    naive = start.replace(tzinfo=None) if isinstance(start, datetime.datetime) else start
    if not isinstance(naive, datetime.datetime):
        naive = datetime.datetime.combine(naive, datetime.time())
    out = []
    for o in dateutil.rrule.rrulestr(plain.to_ical().decode(), dtstart=naive):
        if len(out) >= count:
            break
        if isinstance(start, datetime.datetime) and start.tzinfo is not None:
            zone = getattr(start.tzinfo, 'zone', None)
            local = pytz.timezone(zone).localize(o) if zone else o.replace(tzinfo=start.tzinfo)
        elif isinstance(start, datetime.datetime):
            local = o
        else:
            local = o.date()
        if until is not None:
            limit = until if not isinstance(until, datetime.datetime) or until.tzinfo else until
            try:
                if local > limit:
                    break
            except TypeError:
                if o > until.replace(tzinfo=None):
                    break
        out.append(when(local))
    return ','.join(out)

cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
count = int(sys.argv[2])
for c in cal.walk():
    if c.name == 'VTIMEZONE':
        print('VTIMEZONE ' + str(c['TZID']))
    if c.name != 'VEVENT':
        continue
    line = [str(c.get('UID')), str(c.get('SUMMARY')), 'start ' + when(c['DTSTART'])]
    if 'DTEND' in c:
        line.append('end ' + when(c['DTEND']))
    if 'RECURRENCE-ID' in c:
        line.append('recurrence-id ' + when(c['RECURRENCE-ID']))
    if 'RRULE' in c:
        line.append('rrule ' + c['RRULE'].to_ical().decode())
        if count:
            line.append(occurrences(c, count))
    if 'EXDATE' in c:
        ex = c['EXDATE'] if isinstance(c['EXDATE'], list) else [c['EXDATE']]
        line.append('exdate ' + ','.join(when(d) for e in ex for d in e.dts))
    print(' | '.join(line))
)PY";

// Makes one literal shell word: an embedded quote closes the string, adds an escaped quote and
// reopens it, so it's becomes 'it'\''s'. The script is full of single quotes and depends on this.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string readIcsIndependently(const std::filesystem::path& file, int occurrences) {
  // The system's python, where Debian's python3-icalendar is installed.
  const std::string command = "/usr/bin/python3 -c " + quoted(kScript) + " " + quoted(file.string()) + " " +
                              std::to_string(occurrences) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  // Null means the pipe or the shell process could not be made. A missing interpreter shows up
  // later, as the shell's exit status 127.
  if (!pipe) return "error: python3 cannot be started";
  std::string out;
  std::array<char, 4096> buffer;
  // Reads to end of file before pclose, since a child with more output than the pipe holds would
  // otherwise be cut off.
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
  const int status = pclose(pipe);
  // Any nonzero wait status counts, exit code or signal alike. As stderr is merged in, the text
  // then carries the Python traceback, after whatever lines were already printed.
  if (status != 0) return "error: " + out;
  return out;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (const char* tz = std::getenv("TZ")) {
    had_ = true;
    // Copied, because the setenv below may invalidate the pointer from getenv.
    previous_ = tz;
  }
  setenv("TZ", zone, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // An unset TZ and an empty one mean different things to the C library, hence the flag beside the
  // string.
  if (had_) setenv("TZ", previous_.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace platform::testing
