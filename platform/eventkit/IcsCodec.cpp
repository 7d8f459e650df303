#include "platform/eventkit/IcsCodec.h"

#include <libical/ical.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "platform/foundation/Utf16.h"

namespace platform::eventkit {

namespace {

constexpr const char* kAllDayProperty = "X-RUVADO-ALL-DAY";

struct ComponentDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

icaltimezone* utc() { return icaltimezone_get_utc_timezone(); }

// A zone libical knows by its zone database name; null for none or UTC.
icaltimezone* zoneNamed(const std::optional<std::string>& name) {
  if (!name || name->empty()) return nullptr;
  icaltimezone* zone = icaltimezone_get_builtin_timezone(name->c_str());
  return zone == utc() ? nullptr : zone;
}

icaltimetype toIcalTime(double seconds, icaltimezone* zone = nullptr) {
  if (!zone) zone = utc();
  icaltimetype t = icaltime_from_timet_with_zone(static_cast<time_t>(std::floor(seconds)), 0, zone);
  // The local time comes back marked as UTC, which would write it with a Z.
  t.zone = zone;
  return t;
}

double fromIcalTime(icaltimetype t) {
  if (icaltime_is_null_time(t)) return 0;
  return static_cast<double>(icaltime_as_timet_with_zone(t, t.zone ? t.zone : utc()));
}

// The zone local dates are read and written in: the event's, else the
// device's.
icaltimezone* localZone(const Event& e) {
  if (icaltimezone* zone = zoneNamed(e.timeZone)) return zone;
  return zoneNamed(deviceTimeZone());
}

bool isLocalMidnight(double seconds, icaltimezone* zone) {
  if (seconds != std::floor(seconds)) return false;
  const icaltimetype t = toIcalTime(seconds, zone);
  return t.hour == 0 && t.minute == 0 && t.second == 0;
}

// An all-day event from a local midnight to a later one (its end is kept one
// second before that midnight) is a span of whole days that other calendar
// applications know as dates.
bool writtenAsDates(const Event& e) {
  if (!e.allDay || e.endDate + 1 <= e.startDate) return false;
  icaltimezone* zone = localZone(e);
  return isLocalMidnight(e.startDate, zone) && isLocalMidnight(e.endDate + 1, zone);
}

icaltimetype toIcalDate(double seconds, icaltimezone* zone) {
  icaltimetype t = toIcalTime(seconds, zone);
  t.is_date = 1;
  t.hour = t.minute = t.second = 0;
  t.zone = nullptr;
  return t;
}

// How the times of one series are written: as dates, in a zone (with its
// TZID), or in UTC.
struct TimeForm {
  bool dates = false;
  icaltimezone* zone = nullptr;  // for dates: the zone of their midnights
  std::string tzid;
};

TimeForm timeFormOf(const Event& e) {
  TimeForm form;
  if (writtenAsDates(e)) {
    form.dates = true;
    form.zone = localZone(e);
  } else if (icaltimezone* zone = zoneNamed(e.timeZone)) {
    form.zone = zone;
    form.tzid = *e.timeZone;
  }
  return form;
}

icalproperty* timeProperty(icalproperty* (*make)(icaltimetype), double seconds, const TimeForm& form) {
  if (form.dates) {
    icalproperty* p = make(toIcalDate(seconds, form.zone));
    icalproperty_add_parameter(p, icalparameter_new_value(ICAL_VALUE_DATE));
    return p;
  }
  icalproperty* p = make(toIcalTime(seconds, form.zone));
  if (!form.tzid.empty()) icalproperty_add_parameter(p, icalparameter_new_tzid(form.tzid.c_str()));
  return p;
}

// A time as read from a property: in the zone its TZID names (our own
// VTIMEZONE, libical's zone of that name, or the file's definition), in
// UTC, or a date at local midnight.
struct ReadTime {
  double seconds = 0;
  bool date = false;
  std::optional<std::string> zoneName;  // a zone libical knows by this name
};

// A date of the calendar as written (no 85th day of a 58th month; libical
// would read it as another date, and write that one) and a time of a day.
bool isCalendarTime(const icaltimetype& t) {
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > icaltime_days_in_month(t.month, t.year))
    return false;
  return t.is_date || (t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second <= 60);
}

std::optional<ReadTime> readTime(icalcomponent* root, icalproperty* p, icaltimetype t) {
  if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t) || !isCalendarTime(t)) return std::nullopt;
  ReadTime out;
  if (t.is_date) {
    out.date = true;
    out.zoneName = deviceTimeZone();
    icaltimezone* zone = zoneNamed(out.zoneName);
    t.zone = nullptr;
    out.seconds = static_cast<double>(icaltime_as_timet_with_zone(t, zone ? zone : utc()));
    return out;
  }
  icaltimezone* zone = icaltime_is_utc(t) ? utc() : nullptr;
  if (icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER); tzid && !zone) {
    const char* name = icalparameter_get_tzid(tzid);
    if (name && (zone = zoneNamed(std::string(name)))) {
      out.zoneName = name;
    } else if (name && root) {
      zone = icalcomponent_get_timezone(root, name);
      if (!zone) zone = icaltimezone_get_builtin_timezone_from_tzid(name);
    }
  }
  // Floating times, and zones nobody defines, read as UTC, as they always have.
  t.zone = nullptr;
  out.seconds = static_cast<double>(icaltime_as_timet_with_zone(t, zone ? zone : utc()));
  return out;
}

icaldurationtype durationFromSeconds(std::int64_t seconds) {
  icaldurationtype d = icaldurationtype_null_duration();
  d.is_neg = seconds < 0;
  std::uint64_t magnitude = seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  const std::uint64_t days = magnitude / 86400;
  d.days = days > UINT_MAX ? UINT_MAX : static_cast<unsigned>(days);
  magnitude %= 86400;
  d.hours = static_cast<unsigned>(magnitude / 3600);
  d.minutes = static_cast<unsigned>(magnitude % 3600 / 60);
  d.seconds = static_cast<unsigned>(magnitude % 60);
  return d;
}

std::int64_t secondsFromDuration(icaldurationtype d) {
  const std::int64_t magnitude = (static_cast<std::int64_t>(d.weeks) * 7 + d.days) * 86400 +
                                 static_cast<std::int64_t>(d.hours) * 3600 + d.minutes * 60 + d.seconds;
  return d.is_neg ? -magnitude : magnitude;
}

icalrecurrencetype toIcalRule(const RecurrenceRule& rule) {
  icalrecurrencetype r;
  icalrecurrencetype_clear(&r);
  switch (rule.frequency) {
    case Frequency::Daily: r.freq = ICAL_DAILY_RECURRENCE; break;
    case Frequency::Weekly: r.freq = ICAL_WEEKLY_RECURRENCE; break;
    case Frequency::Monthly: r.freq = ICAL_MONTHLY_RECURRENCE; break;
    case Frequency::Yearly: r.freq = ICAL_YEARLY_RECURRENCE; break;
  }
  // The file format holds intervals of 1 to 32767.
  r.interval = static_cast<short>(std::clamp<std::int64_t>(rule.interval, 1, SHRT_MAX));
  if (rule.until) r.until = toIcalTime(*rule.until);
  if (rule.count > 0) r.count = static_cast<int>(std::min<std::int64_t>(rule.count, INT_MAX));
  return r;
}

std::optional<RecurrenceRule> fromIcalRule(const icalrecurrencetype& r) {
  RecurrenceRule rule;
  switch (r.freq) {
    case ICAL_DAILY_RECURRENCE: rule.frequency = Frequency::Daily; break;
    case ICAL_WEEKLY_RECURRENCE: rule.frequency = Frequency::Weekly; break;
    case ICAL_MONTHLY_RECURRENCE: rule.frequency = Frequency::Monthly; break;
    case ICAL_YEARLY_RECURRENCE: rule.frequency = Frequency::Yearly; break;
    default: return std::nullopt;  // rules finer than a day are not kept
  }
  rule.interval = r.interval < 1 ? 1 : r.interval;
  if (!icaltime_is_null_time(r.until)) rule.until = fromIcalTime(r.until);
  rule.count = r.count;
  return rule;
}

struct ParticipantCode {
  int code;
  int value;
};
constexpr ParticipantCode kStatusCodes[] = {
    {1, ICAL_PARTSTAT_NEEDSACTION}, {2, ICAL_PARTSTAT_ACCEPTED},  {3, ICAL_PARTSTAT_DECLINED},
    {4, ICAL_PARTSTAT_TENTATIVE},   {5, ICAL_PARTSTAT_DELEGATED}, {6, ICAL_PARTSTAT_COMPLETED},
    {7, ICAL_PARTSTAT_INPROCESS}};
constexpr ParticipantCode kTypeCodes[] = {
    {1, ICAL_CUTYPE_INDIVIDUAL}, {2, ICAL_CUTYPE_ROOM}, {3, ICAL_CUTYPE_RESOURCE}, {4, ICAL_CUTYPE_GROUP}};
constexpr ParticipantCode kRoleCodes[] = {
    {1, ICAL_ROLE_REQPARTICIPANT}, {2, ICAL_ROLE_OPTPARTICIPANT}, {3, ICAL_ROLE_CHAIR}, {4, ICAL_ROLE_NONPARTICIPANT}};

template <std::size_t N>
std::optional<int> valueFor(const ParticipantCode (&table)[N], int code) {
  for (const auto& row : table)
    if (row.code == code) return row.value;
  return std::nullopt;
}
template <std::size_t N>
int codeFor(const ParticipantCode (&table)[N], int value) {
  for (const auto& row : table)
    if (row.value == value) return row.code;
  return 0;
}

// A carriage return inside a line is no line end in a file whose lines end
// in line feeds, but libical reads it as a value's character and writes it
// out as it is, where the next read takes it for a line end. Read it as the
// line break it stands for in a text value, so that a written file reads back
// as the same events; a file without line feeds is left as it is.
std::string withBareCarriageReturnsEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const bool hasLineFeeds = text.find('\n') != std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hasLineFeeds && text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      out += "\\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// A control character other than the tab and the line feed has no place in
// an iCalendar file: text values are written with line feeds for carriage
// returns and a space for each other one, so a file this store writes is
// one it (and every other reader) reads back.
bool isForbiddenControl(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  return (byte < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') || byte == 0x7f;
}

std::string asTextValue(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 == text.size() || text[i + 1] != '\n') out += '\n';
    } else {
      out += isForbiddenControl(text[i]) ? ' ' : text[i];
    }
  }
  return out;
}

// libical's reader drops the spaces and tabs that end a value, but a value
// can decode to some (an unknown escape reads as a space): a value read is
// taken as it will read back once written.
std::string withoutTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(" \t") + 1);
  return text;
}

// A parameter value (an attendee's name) cannot hold control characters:
// libical writes each of them but the tab as a space, and its reader drops
// the spaces and tabs that end an unquoted value. Read and write a name as
// it will read back: those characters as spaces, none at its end.
std::string asParameterValue(std::string text) {
  for (char& ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte < 0x20 && ch != '\t') || byte == 0x7f) ch = ' ';
  }
  return withoutTrailingBlanks(std::move(text));
}

void addText(icalcomponent* c, icalproperty* (*make)(const char*), const std::optional<std::string>& text) {
  if (text) icalcomponent_add_property(c, make(asTextValue(*text).c_str()));
}

// `seriesForm` is the form of the series' own start, which RECURRENCE-ID
// and EXDATE take.
icalcomponent* eventComponent(const Event& e, std::optional<double> recurrenceId, const std::vector<double>& exdates,
                              const TimeForm& seriesForm) {
  const TimeForm form = timeFormOf(e);
  icalcomponent* c = icalcomponent_new(ICAL_VEVENT_COMPONENT);
  icalcomponent_add_property(c, icalproperty_new_uid(asTextValue(e.identifier).c_str()));
  icalcomponent_add_property(c, icalproperty_new_dtstamp(toIcalTime(e.lastModified)));
  icalcomponent_add_property(c, icalproperty_new_lastmodified(toIcalTime(e.lastModified)));
  if (recurrenceId) icalcomponent_add_property(c, timeProperty(icalproperty_new_recurrenceid, *recurrenceId, seriesForm));
  icalcomponent_add_property(c, timeProperty(icalproperty_new_dtstart, e.startDate, form));
  // Dates end at the midnight after the last day.
  icalcomponent_add_property(c, timeProperty(icalproperty_new_dtend, form.dates ? e.endDate + 1 : e.endDate, form));
  addText(c, icalproperty_new_summary, e.title);
  addText(c, icalproperty_new_location, e.location);
  addText(c, icalproperty_new_description, e.notes);
  addText(c, icalproperty_new_url, e.url);
  if (e.allDay && !form.dates) {
    icalproperty* p = icalproperty_new_x("TRUE");
    icalproperty_set_x_name(p, kAllDayProperty);
    icalcomponent_add_property(c, p);
  }
  if (e.rule) icalcomponent_add_property(c, icalproperty_new_rrule(toIcalRule(*e.rule)));
  for (double d : exdates) icalcomponent_add_property(c, timeProperty(icalproperty_new_exdate, d, seriesForm));
  if (e.attendees) {
    for (const auto& a : *e.attendees) {
      icalproperty* p = icalproperty_new_attendee(a.url.value_or("").c_str());
      if (a.name) icalproperty_add_parameter(p, icalparameter_new_cn(asParameterValue(*a.name).c_str()));
      if (auto v = valueFor(kStatusCodes, a.status))
        icalproperty_add_parameter(p, icalparameter_new_partstat(static_cast<icalparameter_partstat>(*v)));
      if (auto v = valueFor(kTypeCodes, a.type))
        icalproperty_add_parameter(p, icalparameter_new_cutype(static_cast<icalparameter_cutype>(*v)));
      if (auto v = valueFor(kRoleCodes, a.role))
        icalproperty_add_parameter(p, icalparameter_new_role(static_cast<icalparameter_role>(*v)));
      icalcomponent_add_property(c, p);
    }
  }
  for (std::int64_t offset : e.alarmOffsets) {
    icalcomponent* alarm = icalcomponent_new(ICAL_VALARM_COMPONENT);
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icalcomponent_add_property(alarm, icalproperty_new_description("Reminder"));
    icaltriggertype trigger;
    trigger.time = icaltime_null_time();
    trigger.duration = durationFromSeconds(offset);
    icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
    icalcomponent_add_component(c, alarm);
  }
  return c;
}

std::optional<std::string> textOf(icalcomponent* c, icalproperty_kind kind) {
  icalproperty* p = icalcomponent_get_first_property(c, kind);
  if (!p) return std::nullopt;
  const char* text = icalproperty_get_value_as_string(p);
  if (kind == ICAL_SUMMARY_PROPERTY) text = icalproperty_get_summary(p);
  else if (kind == ICAL_LOCATION_PROPERTY) text = icalproperty_get_location(p);
  else if (kind == ICAL_DESCRIPTION_PROPERTY) text = icalproperty_get_description(p);
  return withoutTrailingBlanks(text ? text : "");
}

// The event of a VEVENT; nullopt when its start cannot be read.
std::optional<Event> readEvent(icalcomponent* root, icalcomponent* c, const std::string& calendarIdentifier) {
  Event e;
  e.calendarIdentifier = calendarIdentifier;
  if (const char* uid = icalcomponent_get_uid(c)) e.identifier = withoutTrailingBlanks(uid);
  icalproperty* start = icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY);
  if (!start) return std::nullopt;
  const auto startTime = readTime(root, start, icalproperty_get_dtstart(start));
  if (!startTime) return std::nullopt;
  e.startDate = startTime->seconds;
  e.timeZone = startTime->zoneName;
  e.allDay = startTime->date;
  if (icalproperty* end = icalcomponent_get_first_property(c, ICAL_DTEND_PROPERTY)) {
    const auto endTime = readTime(root, end, icalproperty_get_dtend(end));
    if (!endTime) return std::nullopt;
    e.endDate = endTime->date ? endTime->seconds - 1 : endTime->seconds;
  } else {
    // A date alone is that one day.
    e.endDate = startTime->date ? e.startDate + 86400 - 1 : e.startDate;
  }
  if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_LASTMODIFIED_PROPERTY))
    e.lastModified = fromIcalTime(icalproperty_get_lastmodified(p));
  e.title = textOf(c, ICAL_SUMMARY_PROPERTY);
  e.location = textOf(c, ICAL_LOCATION_PROPERTY);
  e.notes = textOf(c, ICAL_DESCRIPTION_PROPERTY);
  e.url = textOf(c, ICAL_URL_PROPERTY);
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_X_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_X_PROPERTY)) {
    const char* name = icalproperty_get_x_name(p);
    if (name && std::string_view(name) == kAllDayProperty) e.allDay = true;
  }
  // A file may carry several rules; the last one is the series' rule.
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY))
    if (auto rule = fromIcalRule(icalproperty_get_rrule(p))) e.rule = rule;
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ATTENDEE_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_ATTENDEE_PROPERTY)) {
    if (!e.attendees) e.attendees.emplace();
    Attendee a;
    if (const char* url = icalproperty_get_attendee(p); url && *url) a.url = url;
    if (icalparameter* q = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER)) {
      const char* name = icalparameter_get_cn(q);
      a.name = asParameterValue(name ? name : "");
    }
    if (icalparameter* q = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER))
      a.status = codeFor(kStatusCodes, icalparameter_get_partstat(q));
    if (icalparameter* q = icalproperty_get_first_parameter(p, ICAL_CUTYPE_PARAMETER))
      a.type = codeFor(kTypeCodes, icalparameter_get_cutype(q));
    if (icalparameter* q = icalproperty_get_first_parameter(p, ICAL_ROLE_PARAMETER))
      a.role = codeFor(kRoleCodes, icalparameter_get_role(q));
    e.attendees->push_back(std::move(a));
  }
  for (icalcomponent* alarm = icalcomponent_get_first_component(c, ICAL_VALARM_COMPONENT); alarm;
       alarm = icalcomponent_get_next_component(c, ICAL_VALARM_COMPONENT)) {
    icalproperty* p = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    if (!p) continue;
    icaltriggertype trigger = icalproperty_get_trigger(p);
    if (!icaltime_is_null_time(trigger.time))
      e.alarmOffsets.push_back(static_cast<std::int64_t>(fromIcalTime(trigger.time) - e.startDate));
    else
      e.alarmOffsets.push_back(secondsFromDuration(trigger.duration));
  }
  return e;
}

// Every zone the calendar's times name, once, for its VTIMEZONE.
void addTimeZones(icalcomponent* root, const std::vector<Series>& series) {
  std::set<std::string> names;
  for (const auto& s : series) {
    if (!timeFormOf(s.master).tzid.empty()) names.insert(*s.master.timeZone);
    for (const auto& [when, o] : s.overrides)
      if (!timeFormOf(o).tzid.empty()) names.insert(*o.timeZone);
  }
  for (const auto& name : names) {
    icalcomponent* definition = icaltimezone_get_component(zoneNamed(name));
    if (!definition) continue;
    icalcomponent* copy = icalcomponent_new_clone(definition);
    // Named as the zone database names it, which every reader knows.
    if (icalproperty* tzid = icalcomponent_get_first_property(copy, ICAL_TZID_PROPERTY))
      icalproperty_set_tzid(tzid, name.c_str());
    icalcomponent_add_component(root, copy);
  }
}

}  // namespace

std::optional<std::string> deviceTimeZone() {
  std::string name;
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    name = tz[0] == ':' ? tz + 1 : tz;
  } else {
    std::error_code ec;
    name = std::filesystem::read_symlink("/etc/localtime", ec).string();
  }
  // A path into the zone database names its zone by what follows it.
  if (const auto at = name.find("zoneinfo/"); at != std::string::npos) name = name.substr(at + 9);
  if (!zoneNamed(name)) return std::nullopt;
  return name;
}

std::string writeIcs(const Calendar& calendar, const std::vector<Series>& series) {
  ComponentPtr root(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  icalcomponent_add_property(root.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(root.get(), icalproperty_new_prodid("-//Ruvado//Calendar//EN"));
  icalproperty* name = icalproperty_new_x(asTextValue(calendar.title).c_str());
  icalproperty_set_x_name(name, "X-WR-CALNAME");
  icalcomponent_add_property(root.get(), name);
  addTimeZones(root.get(), series);
  for (const auto& s : series) {
    const TimeForm seriesForm = timeFormOf(s.master);
    icalcomponent_add_component(root.get(), eventComponent(s.master, std::nullopt, s.exceptionDates, seriesForm));
    for (const auto& [recurrenceId, e] : s.overrides)
      icalcomponent_add_component(root.get(), eventComponent(e, recurrenceId, {}, seriesForm));
  }
  char* text = icalcomponent_as_ical_string_r(root.get());
  std::string out = text ? text : "";
  free(text);
  return out;
}

namespace {

Result<std::vector<Series>> parseIcs(std::string_view text, const std::string& calendarIdentifier) {
  if (!isValidUtf8(text)) return Error{"platform.eventkit", 1, "not UTF-8 text", {}};
  std::string copy = withBareCarriageReturnsEscaped(text);
  // Files written before control characters were kept out of them still
  // open: each reads as the space it is written back as.
  std::replace_if(copy.begin(), copy.end(), isForbiddenControl, ' ');
  ComponentPtr root(icalparser_parse_string(copy.c_str()));
  if (!root || icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT)
    return Error{"platform.eventkit", 1, "not an iCalendar object", {}};
  const auto unreadable = [](const char* uid, const char* what) {
    return Error{"platform.eventkit", 2, std::string("the event ") + (uid ? uid : "") + " has " + what, {}};
  };
  std::vector<Series> series;
  std::vector<std::pair<double, Event>> overrides;
  for (icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT); c;
       c = icalcomponent_get_next_component(root.get(), ICAL_VEVENT_COMPONENT)) {
    // libical leaves an X-LIC-ERROR where a value could not be parsed.
    if (icalcomponent_count_errors(c) > 0) return unreadable(icalcomponent_get_uid(c), "a property that cannot be read");
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY)) {
      const icaltimetype until = icalproperty_get_rrule(p).until;
      if (!icaltime_is_null_time(until) && !isCalendarTime(until))
        return unreadable(icalcomponent_get_uid(c), "a rule whose end cannot be read");
    }
    auto read = readEvent(root.get(), c, calendarIdentifier);
    if (!read) return unreadable(icalcomponent_get_uid(c), "a start or end that cannot be read");
    Event e = std::move(*read);
    if (e.identifier.empty()) continue;
    if (icalproperty* rid = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY)) {
      const auto when = readTime(root.get(), rid, icalproperty_get_recurrenceid(rid));
      if (!when) return unreadable(icalcomponent_get_uid(c), "a RECURRENCE-ID that cannot be read");
      e.rule.reset();
      e.occurrenceDate = when->seconds;
      overrides.emplace_back(when->seconds, std::move(e));
      continue;
    }
    Series s;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY)) {
      const auto when = readTime(root.get(), p, icalproperty_get_exdate(p));
      if (!when) return unreadable(icalcomponent_get_uid(c), "an EXDATE that cannot be read");
      s.exceptionDates.push_back(when->seconds);
    }
    s.master = std::move(e);
    series.push_back(std::move(s));
  }
  for (auto& [when, e] : overrides) {
    auto it = std::find_if(series.begin(), series.end(),
                           [&id = e.identifier](const Series& s) { return s.master.identifier == id; });
    if (it != series.end()) it->overrides.insert_or_assign(when, std::move(e));
  }
  return series;
}

bool sameSeries(const std::vector<Series>& a, const std::vector<Series>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Series& x, const Series& y) {
    return x.master == y.master && x.exceptionDates == y.exceptionDates && x.overrides == y.overrides;
  });
}

}  // namespace

// A file is taken as the events it reads back as once this store writes it:
// where libical reads some text otherwise than it writes it (blanks, escapes
// and forms of values no rule here foresaw), the events written are the
// events read, and a rewrite never changes what a calendar holds. A file
// that does not settle at the second pass is unreadable.
Result<std::vector<Series>> readIcs(std::string_view text, const std::string& calendarIdentifier) {
  auto first = parseIcs(text, calendarIdentifier);
  if (!first) return first;
  Calendar scratch;
  scratch.identifier = calendarIdentifier;
  auto second = parseIcs(writeIcs(scratch, *first), calendarIdentifier);
  if (!second) return Error{"platform.eventkit", 2, "events that cannot be written back: " + second.error().description, {}};
  if (sameSeries(*first, *second)) return first;
  auto third = parseIcs(writeIcs(scratch, *second), calendarIdentifier);
  if (!third || !sameSeries(*second, *third))
    return Error{"platform.eventkit", 2, "events that do not read back as they are written", {}};
  return second;
}

std::vector<double> occurrenceStarts(const Event& master, double from, double to, std::size_t limit, bool& truncated) {
  truncated = false;
  std::vector<double> starts;
  if (!master.rule) return starts;
  const double length = std::max(0.0, master.endDate - master.startDate);
  // Occurrences repeat at the same local time of the series' zone (the
  // local midnight for dates), whatever its offset from UTC on the day.
  const TimeForm form = timeFormOf(master);
  icalrecur_iterator* it = icalrecur_iterator_new(toIcalRule(*master.rule), toIcalTime(master.startDate, form.zone));
  if (!it) return starts;
  // Jump close to the window; a rule with a count has to be walked from
  // its first occurrence.
  const double skipTo = from - length;
  if (master.rule->count == 0 && skipTo > master.startDate)
    icalrecur_iterator_set_start(it, toIcalTime(skipTo, form.zone));
  std::size_t steps = 0;
  for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t); t = icalrecur_iterator_next(it)) {
    const double start = static_cast<double>(icaltime_as_timet_with_zone(t, form.zone ? form.zone : utc()));
    if (start >= to) break;
    if (++steps > limit) {
      truncated = true;
      break;
    }
    if (start + length >= from) starts.push_back(start);
  }
  icalrecur_iterator_free(it);
  return starts;
}

}  // namespace platform::eventkit
