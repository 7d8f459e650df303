/*
 * Serves the page's calendar calls against an event store that is kept here only once access has
 * been granted. An action with options has them checked on the calling thread, then answers there
 * or hands the work to a background task that picks calendars, searches or changes events and
 * replies through send. The interactive editor goes on to the main loop and answers from its form.
 * The store and the interactive callback id are shared between threads and pass through accessors
 * that lock mutex_. When calendarsToSearch or defaultCalendarOrAnswer returns nullopt, the error
 * has already been sent and the caller just returns.
 */
#include "Plugins/ruvado-plugin-calendar/Calendar.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <ctime>
#include <future>

#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "RuvadoLib/Classes/Public/RVDViewControllerHost.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Hex.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/FormController.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

using platform::Value;
namespace ek = platform::eventkit;
namespace uikit = platform::uikit;

namespace {

constexpr const char* kNoDefaultCalendar = "No default calendar found. Is access to the Calendar blocked for this app?";
constexpr const char* kCouldNotFindCalendar = "Could not find calendar";
constexpr const char* kEditorKind = "eventEditor";
// These titles are also the action values that the editor's completion compares with, so a button
// and its test must use the same constant.
constexpr const char* kEditorCancel = "Cancel";
constexpr const char* kEditorSave = "Save";
// From 2001-01-01 to the far future (4001-01-01) in seconds.
constexpr double kDistantFutureSinceReference = 63113904000.0;
// Subtracted from Unix seconds in openCalendar, because the number in a calshow: address counts
// from this date.
constexpr double kReferenceDate = 978307200.0;  // 2001-01-01T00:00:00Z

// ---- reading the page's options ----

const Value* member(const Value* dictionary, std::string_view key) {
  // A null pointer or a value that is not a dictionary gives nullptr, so lookups can be chained:
  // the id inside a missing options object is simply missing, with no check in between.
  return dictionary && dictionary->isDictionary() ? dictionary->find(key) : nullptr;
}
// Anything but JSON null; a missing key passes.
bool notNull(const Value* v) { return !v || !v->isNull(); }
// There and not JSON null.
bool present(const Value* v) { return v && !v->isNull(); }
std::optional<std::string> text(const Value* v) {
  // A number is taken as its text, so a title given as 2024 becomes "2024". Null, missing and
  // other kinds give nullopt.
  if (!present(v) || !(v->isString() || v->isNumber())) return std::nullopt;
  return v->stringValue();
}
// Missing and null both read 0, so a time that was not given becomes the start of 1970 once it
// passes through dateOf.
double number(const Value* v) { return present(v) ? v->doubleValue() : 0; }
// The page counts time in milliseconds and everything here in seconds: 1500 becomes 1.5.
double dateOf(const Value* v) { return number(v) / 1000.0; }

// The kind each key of the page's dictionaries must have when it is there
// and not null. A key means the same in every action, so one table serves
// them all; texts may be numbers (read as their text).
enum class OptionKind { Text, Number, Count, Object };
struct OptionKey {
  const char* key;
  OptionKind kind;
};
// Keys of the page's outer dictionary. A key that an action reads but that is not listed here or
// in kOptionKeys would get past the kind check and be read with the lenient helpers above, which
// turn a wrong kind into nothing or a default.
constexpr OptionKey kEventKeys[] = {
    {"title", OptionKind::Text},         {"location", OptionKind::Text},     {"notes", OptionKind::Text},
    {"newTitle", OptionKind::Text},      {"newLocation", OptionKind::Text},  {"newNotes", OptionKind::Text},
    {"calendarName", OptionKind::Text},  {"calendarColor", OptionKind::Text}, {"id", OptionKind::Text},
    {"startTime", OptionKind::Number},   {"endTime", OptionKind::Number},    {"newStartTime", OptionKind::Number},
    {"newEndTime", OptionKind::Number},  {"date", OptionKind::Number},       {"fromTime", OptionKind::Number},
    {"options", OptionKind::Object},     {"newOptions", OptionKind::Object},
};
// Keys of the nested options and newOptions objects. The id here selects an event to find or
// modify, while the id in the outer table is the one deleteEventById reads.
constexpr OptionKey kOptionKeys[] = {
    {"calendarName", OptionKind::Text},           {"id", OptionKind::Text},
    {"recurrence", OptionKind::Text},             {"url", OptionKind::Text},
    {"firstReminderMinutes", OptionKind::Number}, {"secondReminderMinutes", OptionKind::Number},
    {"recurrenceEndTime", OptionKind::Number},    {"recurrenceInterval", OptionKind::Count},
};

// Calls the accessor that matches each key's kind and drops the value it returns: the call is made
// for the refusal it raises on a wrong kind. Taking the table by reference to array lets its
// length be deduced, so adding a row needs no other change.
template <std::size_t N>
void checkKinds(const RVDArgument& dictionary, const OptionKey (&keys)[N]) {
  for (const auto& [key, kind] : keys) {
    const RVDArgument value = dictionary.member(key);
    switch (kind) {
      case OptionKind::Text: value.text(); break;
      case OptionKind::Number: value.number(); break;
      // The interval is a whole number from 0 to INT32_MAX, so setRecurrence can later read it
      // without a range check.
      case OptionKind::Count: value.integer(0, INT32_MAX); break;
      case OptionKind::Object: value.object(); break;
    }
  }
}

// The first argument, a dictionary (an empty one when it is missing or
// null). Its keys are checked here, on the command's thread, so that a
// wrong kind is answered before any work starts and no background task
// ever reads one.
Value firstArgument(const RVDInvokedUrlCommand& command) {
  const RVDArgument options = command.argument(0);
  checkKinds(options, kEventKeys);
  // The outer table comes first and has already required options and newOptions to be objects, so
  // their own keys are looked at second.
  checkKinds(options.member("options"), kOptionKeys);
  checkKinds(options.member("newOptions"), kOptionKeys);
  // Returns a copy, which a background task can own after the command has gone.
  if (const Value* v = options.object()) return *v;
  return Value(platform::Dictionary{});
}

std::string describe(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

// A date as log lines show it.
std::string utcDescription(double seconds) {
  // Rounds down and not toward zero, so that times before 1970 land in the right second: -0.5
  // becomes -1, which is 23:59:59 on the last day of 1969.
  std::time_t t = static_cast<std::time_t>(std::floor(seconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buffer;
}

// "yyyy-MM-dd HH:mm:ss" in the local time zone, as the editor shows it.
std::optional<double> parseLocalDateTime(const std::string& textValue) {
  std::tm tm{};
  char rest = 0;
  // The count must be exactly 6. The trailing %c makes it 7 when something follows the seconds, so
  // "2024-05-01 10:00:00x" is refused, and a text cut short gives fewer.
  if (std::sscanf(textValue.c_str(), "%d-%d-%d %d:%d:%d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &rest) != 6)
    return std::nullopt;
  // struct tm counts years from 1900 and months from 0, while the text has the full year and
  // months from 1.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // A negative flag makes mktime work out itself whether summer time applies on that date.
  tm.tm_isdst = -1;
  // mktime carries fields beyond their range over into the next unit instead of failing:
  // 2024-02-30 is read as 1 March 2024.
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(t);
}

double oneCalendarYearFrom(double seconds) {
  std::time_t t = static_cast<std::time_t>(std::floor(seconds));
  std::tm tm{};
  localtime_r(&t, &tm);
  // Moves the calendar year and not a fixed number of seconds, so the local time of day stays the
  // same across leap years and summer time. 29 February 2024 becomes 1 March 2025, since mktime
  // carries the missing day over. The fraction of a second is put back afterwards.
  tm.tm_year += 1;
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm)) + (seconds - std::floor(seconds));
}

double now() { return platform::dispatch::Clock::system()->now(); }

// ---- text matching ----

// Case folded, composed text: letter case is ignored, diacritics count,
// and a composed and a decomposed accent are the same letter.
std::string folded(const std::string& s) {
  // Composes first and folds second, and both sides of a comparison must go through this function.
  // The two strings from GLib belong to the caller, so they are copied into out and then freed.
  gchar* normal = g_utf8_normalize(s.c_str(), static_cast<gssize>(s.size()), G_NORMALIZE_DEFAULT_COMPOSE);
  if (!normal) return s;  // not UTF-8: compared as it is
  gchar* fold = g_utf8_casefold(normal, -1);
  std::string out = fold ? fold : normal;
  g_free(fold);
  g_free(normal);
  return out;
}

struct Condition {
  // Names the event's text field to look in, as a pointer to member, so one loop can test title,
  // location and notes alike.
  std::optional<std::string> Calendar::Event::*field;
  std::string needle;  // folded
};

// ---- event building ----

// The all-day rule: a length of whole days (0 included) makes an all-day
// event ending one second before its end time.
void applyAllDayRule(Calendar::Event& event, double startSeconds, double endSeconds) {
  // Midnight to the next midnight is 86400 seconds, with remainder 0, so the event is all-day and
  // ends at 23:59:59. A length of 90000 seconds leaves 3600 and stays a timed event with its end
  // as given. A fraction of a second is dropped for the test but kept in the end date.
  const double difference = std::trunc(endSeconds - startSeconds);
  // The length is held within 32 bits before the conversion, because casting a double that does
  // not fit is undefined. Neither limit is a multiple of 86400 (INT32_MAX leaves 11647), so a
  // length held there makes a timed event.
  std::int64_t span;
  if (std::isnan(difference)) span = 0;
  else if (difference >= static_cast<double>(INT32_MAX)) span = INT32_MAX;
  else if (difference <= static_cast<double>(INT32_MIN)) span = INT32_MIN;
  else span = static_cast<std::int64_t>(difference);
  if (span % 86400 == 0) {
    event.allDay = true;
    event.endDate = endSeconds - 1.0;
  } else {
    event.endDate = endSeconds;
  }
}

// The reminder alarms of an options dictionary: minutes before the start,
// as seconds relative to it. The offset is worked out in 64 bits, so that
// a large number of minutes cannot wrap around into a time after the start.
void addAlarms(Calendar::Event& event, const Value* options) {
  for (const char* key : {"firstReminderMinutes", "secondReminderMinutes"}) {
    const Value* v = member(options, key);
    // Only an explicit null means no reminder. A missing key counts as 0 minutes and adds an alarm
    // at the start itself.
    if (!notNull(v)) continue;
    const std::int64_t minutes = v ? v->intValue() : 0;
    // 15 minutes become -900, that is 900 seconds before the start. Offsets are appended, so a
    // caller replacing an event's alarms must clear the list first.
    event.alarmOffsets.push_back(minutes * -60);
  }
}

// Sets the rule of the options: it replaces any rule the event had, so a
// changed recurrence never leaves two rules behind.
void setRecurrence(Calendar::Event& event, const Value* options) {
  const Value* word = member(options, "recurrence");
  // An explicit null leaves whatever rule the event has. A missing key goes on and ends as a daily
  // rule, since toEKRecurrenceFrequency takes no word as Daily.
  if (!notNull(word)) return;
  ek::RecurrenceRule rule;
  rule.frequency = Calendar::toEKRecurrenceFrequency(text(word));
  const Value* interval = member(options, "recurrenceInterval");
  // An interval that is missing or null is stored as 0.
  rule.interval = present(interval) ? interval->integerValue() : 0;
  if (const Value* end = member(options, "recurrenceEndTime"); present(end)) rule.until = dateOf(end);
  event.rule = rule;
}

// An explicit null leaves the address alone; a missing key, or a text that does not parse as a
// URL, clears it.
void setURL(Calendar::Event& event, const Value* options) {
  const Value* url = member(options, "url");
  if (!notNull(url)) return;
  auto textValue = text(url);
  if (textValue && platform::URL::parse(*textValue)) event.url = *textValue;
  else event.url.reset();
}

// ---- output ----

const char* participantText(int code, std::initializer_list<const char*> table) {
  // Looks a code up by position: status 2 reads "Accepted", while a negative code or one past the
  // end of the table reads "Unknown".
  if (code < 0 || static_cast<std::size_t>(code) >= table.size()) return "Unknown";
  return table.begin()[code];
}

// Indexed by the number behind ek::Frequency, so the words must stay in the order of that
// enumeration.
const char* kFrequencyWords[] = {"daily", "weekly", "monthly", "yearly"};
// Indexed by the calendar's type. listCalendars checks the type against 6, the length of this
// array, and the two must change together.
const char* kCalendarTypes[] = {"Local", "CalDAV", "Exchange", "Subscription", "Birthday", "Mail"};

}  // namespace

const RVDActionTable& Calendar::actionTable() const {
  // Built on the first call and shared by every instance afterwards. The strings are the action
  // names the page uses, so renaming one breaks pages that call it.
  static const RVDActionTable table = rvdActionTable<Calendar>({
      {"listCalendars", &Calendar::listCalendars},
      {"createCalendar", &Calendar::createCalendar},
      {"deleteCalendar", &Calendar::deleteCalendar},
      {"openCalendar", &Calendar::openCalendar},
      {"hasReadPermission", &Calendar::hasReadPermission},
      {"requestReadPermission", &Calendar::requestReadPermission},
      {"hasWritePermission", &Calendar::hasWritePermission},
      {"requestWritePermission", &Calendar::requestWritePermission},
      {"hasReadWritePermission", &Calendar::hasReadWritePermission},
      {"requestReadWritePermission", &Calendar::requestReadWritePermission},
      {"findEventWithOptions", &Calendar::findEventWithOptions},
      {"findAllEventsInNamedCalendar", &Calendar::findAllEventsInNamedCalendar},
      {"listEventsInRange", &Calendar::listEventsInRange},
      {"createEventWithOptions", &Calendar::createEventWithOptions},
      {"createEventInteractively", &Calendar::createEventInteractively},
      {"modifyEventWithOptions", &Calendar::modifyEventWithOptions},
      {"deleteEvent", &Calendar::deleteEvent},
      {"deleteEventFromNamedCalendar", &Calendar::deleteEventFromNamedCalendar},
      {"deleteEventById", &Calendar::deleteEventById},
  });
  return table;
}

// Asks for access as the plugin starts, so that later actions can tell from the presence of a
// store whether it was granted.
void Calendar::pluginInitialize() { initEventStoreWithCalendarCapabilities(); }

// Blocks the calling thread until the access request is answered. The callback writes to a promise
// on this stack frame, so the wait has to stay in this function; returning earlier would leave the
// callback with a dangling reference.
void Calendar::initEventStoreWithCalendarCapabilities() {
  auto store = EventStore::open(EventStore::defaultFolder());
  std::promise<bool> answer;
  auto granted = answer.get_future();
  store->requestAccess([&answer](bool yes) { answer.set_value(yes); });
  // A refusal changes nothing: no store is set, and one from an earlier grant stays in place.
  if (granted.get()) setEventStore(store);
}

// Judges by the store kept afterwards and not by this one answer, so a grant given earlier still
// counts as OK.
int Calendar::requestCalendarAccess() {
  initEventStoreWithCalendarCapabilities();
  return eventStore() ? RVDCommandStatus_OK : RVDCommandStatus_ERROR;
}

std::shared_ptr<Calendar::EventStore> Calendar::eventStore() const {
  // Hands out a shared pointer copied under the lock, so a caller goes on using its store even if
  // another thread sets a new one meanwhile.
  std::lock_guard lock(mutex_);
  return eventStore_;
}
void Calendar::setEventStore(std::shared_ptr<EventStore> store) {
  std::lock_guard lock(mutex_);
  eventStore_ = std::move(store);
}
std::optional<std::string> Calendar::interactiveCallbackId() const {
  std::lock_guard lock(mutex_);
  return interactiveCallbackId_;
}
void Calendar::setInteractiveCallbackId(std::optional<std::string> callbackId) {
  std::lock_guard lock(mutex_);
  interactiveCallbackId_ = std::move(callbackId);
}

void Calendar::send(const RVDPluginResult& result, const std::optional<std::string>& callbackId) const {
  // With the delegate gone there is nobody left to answer, and the result is dropped.
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, callbackId);
}

// ---- lookups ----

std::optional<Calendar::EKCalendar> Calendar::findEKCalendar(const std::optional<std::string>& name) const {
  if (auto store = eventStore()) {
    for (const auto& calendar : store->calendars()) {
      platform::logf("Calendar: %s", calendar.title.c_str());
      // Matches the title or the identifier exactly, letter case included. With two calendars of
      // the same title, the first one the store lists wins. A missing name matches nothing.
      if (name && (calendar.title == *name || calendar.identifier == *name)) return calendar;
    }
  }
  platform::logf("No match found for calendar with name: %s", describe(name).c_str());
  return std::nullopt;
}

std::optional<ek::Source> Calendar::findEKSource() const {
  auto store = eventStore();
  if (!store) return std::nullopt;
  // Prefers the CalDAV source titled "iCloud" and then the first local one. The list is read once,
  // so both passes look at the same sources. With neither, the callers save the new calendar with
  // an empty source identifier.
  const auto sources = store->sources();
  for (const auto& s : sources)
    if (s.type == ek::kSourceTypeCalDAV && s.title == "iCloud") return s;
  for (const auto& s : sources)
    if (s.type == ek::kSourceTypeLocal) return s;
  return std::nullopt;
}

ek::Frequency Calendar::toEKRecurrenceFrequency(const std::optional<std::string>& word) {
  // An optional without a value equals none of these words, so no word, an unknown word and
  // "Weekly" with a capital all fall through to Daily.
  if (word == "weekly") return ek::Frequency::Weekly;
  if (word == "monthly") return ek::Frequency::Monthly;
  if (word == "yearly") return ek::Frequency::Yearly;
  return ek::Frequency::Daily;
}

// "#FF8000" reads as 0xFF8000, which gives red 1.0, green 128/255 and blue 0. Without the "#" the
// first F is lost and 0x0F8000 remains, with red 15/255. Short forms are not widened: "#f80" is
// the number 0xF80, so red is 0. Text without hexadecimal digits gives black.
RVDCalendarColor Calendar::colorFromHexString(const std::string& textValue) {
  // The first character is skipped whatever it is (it is meant to be "#");
  // then a hexadecimal number, with an optional "0x", as far as it goes.
  std::size_t i = textValue.empty() ? 0 : 1;
  while (i < textValue.size() && std::isspace(static_cast<unsigned char>(textValue[i]))) ++i;
  if (i + 2 < textValue.size() + 1 && textValue.compare(i, 2, "0x") == 0) i += 2;
  else if (textValue.compare(i, 2, "0X") == 0) i += 2;
  // Kept in 64 bits, so that multiplying a value already held at UINT32_MAX by 16 cannot overflow.
  std::uint64_t value = 0;
  for (; i < textValue.size() && platform::hexDigitValue(textValue[i]) >= 0; ++i) {
    value = value * 16 + static_cast<std::uint64_t>(platform::hexDigitValue(textValue[i]));
    if (value > UINT32_MAX) value = UINT32_MAX;  // an overlong number holds at the largest
  }
  RVDCalendarColor color;
  // Only the low 24 bits count, so of eight digits the first two have no effect, and a number held
  // at the limit comes out white.
  color.red = static_cast<double>((value & 0xFF0000) >> 16) / 255.0;
  color.green = static_cast<double>((value & 0xFF00) >> 8) / 255.0;
  color.blue = static_cast<double>(value & 0xFF) / 255.0;
  return color;
}

std::optional<std::vector<Calendar::EKCalendar>> Calendar::calendarsToSearch(
    const Value* calendarName, const std::optional<std::string>& callbackId) const {
  std::vector<EKCalendar> calendars;
  // An explicit null searches every calendar of the store. A name must match one calendar, and a
  // missing key goes the same way with no name, which ends in the not-found answer.
  if (notNull(calendarName)) {
    auto calendar = findEKCalendar(text(calendarName));
    if (!calendar) {
      send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, kCouldNotFindCalendar), callbackId);
      return std::nullopt;
    }
    calendars.push_back(*calendar);
  } else if (auto store = eventStore()) {
    calendars = store->calendars();
  }
  // Reached with an empty list when there is no store, or when the store has no calendars. Both
  // get the same answer, which points to blocked access.
  if (calendars.empty()) {
    send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, kNoDefaultCalendar), callbackId);
    return std::nullopt;
  }
  return calendars;
}

std::optional<Calendar::EKCalendar> Calendar::defaultCalendarOrAnswer(const std::optional<std::string>& callbackId) const {
  std::optional<EKCalendar> calendar;
  if (auto store = eventStore()) calendar = store->defaultCalendarForNewEvents();
  // Covers both a missing store and a store without a default calendar. The answer goes out here,
  // so a caller that gets nullopt must not send another.
  if (!calendar)
    send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, kNoDefaultCalendar), callbackId);
  return calendar;
}

// ---- search and output ----

std::vector<Calendar::Event> Calendar::findEKEventsWithTitle(const Value* title, const Value* location,
                                                             const Value* notes, double startDate, double endDate,
                                                             const std::vector<EKCalendar>& calendars) const {
  auto store = eventStore();
  if (!store) return {};
  // The page's texts are compared as literal text; nothing is built from
  // them, so quotes, backslashes and format marks are just characters.
  std::vector<Condition> conditions;
  // Pairs each text of the page with the event field it is matched against; a further search text
  // needs one more pair here.
  const std::pair<const Value*, std::optional<std::string> Event::*> fields[] = {
      {title, &Event::title}, {location, &Event::location}, {notes, &Event::notes}};
  for (const auto& [value, field] : fields) {
    auto t = text(value);
    // An empty or missing text sets no condition, so it does not restrict the search.
    if (t && !t->empty()) conditions.push_back(Condition{field, folded(*t)});
  }
  std::vector<std::string> ids;
  for (const auto& c : calendars) ids.push_back(c.identifier);
  auto events = store->events(startDate, endDate, ids);
  // With no texts at all, each event of the window and calendars is a match. The delete actions
  // use this search too, so there a call without texts selects the whole window.
  if (conditions.empty()) return events;
  std::vector<Event> out;
  for (auto& e : events) {
    // Every condition must hold, and each is a search for part of the text: "team" finds "Team
    // lunch". An event without the field fails its condition.
    const bool all = std::all_of(conditions.begin(), conditions.end(), [&](const Condition& c) {
      const auto& field = e.*(c.field);
      return field && folded(*field).find(c.needle) != std::string::npos;
    });
    if (all) out.push_back(std::move(e));
  }
  return out;
}

platform::Array Calendar::eventsToDataArray(const std::vector<Event>& events) const {
  auto store = eventStore();
  platform::Array out;
  out.reserve(events.size());
  for (const auto& e : events) {
    platform::Dictionary d;
    std::optional<std::string> calendarTitle;
    // The title is looked up from the event's calendar identifier; without a store, or with a
    // calendar the store no longer knows, it stays empty.
    if (store)
      if (auto c = store->calendarWithIdentifier(e.calendarIdentifier)) calendarTitle = c->title;
    // The leading keys in order; the first missing value ends them.
    if (e.title) {
      d["title"] = Value(*e.title);
      // The id and the dates hang on both titles: an event without a title of its own gets none of
      // these keys, and one whose calendar is unknown gets the title alone.
      if (calendarTitle) {
        d["calendar"] = Value(*calendarTitle);
        d["id"] = Value(e.identifier);
        d["startDate"] = Value(platform::formatLocalDateTime(e.startDate));
        d["endDate"] = Value(platform::formatLocalDateTime(e.endDate));
        d["lastModifiedDate"] = Value(platform::formatLocalDateTime(e.lastModified));
      }
    }
    if (e.location) d["location"] = Value(*e.location);
    if (e.notes) d["message"] = Value(*e.notes);
    if (e.attendees) {
      platform::Array attendees;
      for (const auto& a : *e.attendees) {
        platform::Dictionary ad;
        // The same chain as for the event: an attendee without a name becomes an empty object, and
        // one without an address has only the name.
        if (a.name) {
          ad["name"] = Value(*a.name);
          if (a.url) {
            ad["URL"] = Value(*a.url);
            ad["status"] = Value(participantText(a.status, {"Unknown", "Pending", "Accepted", "Declined", "Tentative",
                                                            "Delegated", "Completed", "In Process"}));
            ad["type"] = Value(participantText(a.type, {"Unknown", "Person", "Room", "Resource", "Group"}));
            ad["role"] = Value(participantText(a.role, {"Unknown", "Required", "Optional", "Chair", "Non Participant"}));
          }
        }
        attendees.push_back(Value(std::move(ad)));
      }
      d["attendees"] = Value(std::move(attendees));
    }
    if (e.rule) {
      platform::Dictionary rule{{"calendar", Value("gregorian")},
                                {"freq", Value(kFrequencyWords[static_cast<int>(e.rule->frequency)])},
                                {"interval", Value(e.rule->interval)}};
      // A rule that never ends has no until key. One that ends after 5 times gives a count of 5
      // and no date; one that ends on a date carries both the date and the count.
      if (e.rule->until || e.rule->count > 0) {
        platform::Dictionary until;
        if (e.rule->until) until["date"] = Value(platform::formatLocalDateTime(*e.rule->until));
        until["count"] = Value(e.rule->count);
        rule["until"] = Value(std::move(until));
      }
      d["rrule"] = Value(std::move(rule));
    }
    out.push_back(Value(std::move(d)));
  }
  return out;
}

// ---- calendars and access ----

void Calendar::listCalendars(const RVDInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // The task holds the plugin by shared pointer, so the plugin lives at least until the answer has
  // been sent.
  delegate->runInBackground([self = std::static_pointer_cast<Calendar>(shared_from_this()), id = command.callbackId()] {
    platform::Array list;
    // Without a store the page gets OK with an empty list, not an error.
    if (auto store = self->eventStore()) {
      for (const auto& c : store->calendars()) {
        platform::Dictionary d{{"id", Value(c.identifier)}, {"name", Value(c.title)}};
        d["type"] = Value(c.type >= 0 && c.type < 6 ? kCalendarTypes[c.type] : "Unknown");
        list.push_back(Value(std::move(d)));
      }
    }
    self->send(RVDPluginResult::resultWithStatusMessageAsArray(RVDCommandStatus_OK, std::move(list)), id);
  });
}

void Calendar::createCalendar(const RVDInvokedUrlCommand& command) {
  const Value options = firstArgument(command);
  auto name = text(member(&options, "calendarName"));
  const Value* color = member(&options, "calendarColor");
  std::optional<std::string> colorText;
  // An explicit null leaves the new calendar without a color of its own. A missing key goes
  // through the conversion as empty text and comes out as "#000000".
  if (notNull(color)) {
    const auto c = colorFromHexString(text(color).value_or(""));
    // Room for "#", six digits and the closing zero. Rounding the product with 255 gives back the
    // byte each channel came from, so the store gets one uniform spelling whatever the page wrote.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", static_cast<int>(std::lround(c.red * 255)),
                  static_cast<int>(std::lround(c.green * 255)), static_cast<int>(std::lround(c.blue * 255)));
    colorText = hex;
  }
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([self = std::static_pointer_cast<Calendar>(shared_from_this()), id = command.callbackId(),
                             name, colorText] {
    // Creating is repeatable: a calendar with this title or identifier is left as it is and
    // answered OK, but with a message in place of the identifier a new one returns.
    if (self->findEKCalendar(name)) {
      self->send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "OK, Calendar already exists"), id);
      return;
    }
    auto store = self->eventStore();
    auto source = self->findEKSource();
    // Starts out as an error, so a missing store takes the same failure path below as a save that
    // was refused.
    platform::Result<EKCalendar> saved = platform::Error{ek::kEventStoreErrorDomain, 0, "No calendar access.", {}};
    if (store)
      saved = store->saveCalendar(EKCalendar{"", name.value_or(""), ek::kCalendarTypeLocal, colorText,
                                             source ? source->identifier : ""});
    if (!saved) {
      platform::logf("could not create calendar, error: %s", saved.error().description.c_str());
      self->send(RVDPluginResult::resultWithStatusMessageAsString(
                     RVDCommandStatus_ERROR, "Calendar could not be created. Is access to the Calendar blocked for this app?"),
                 id);
      return;
    }
    platform::logf("created calendar: %s", saved->title.c_str());
    self->send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, saved->identifier), id);
  });
}

void Calendar::deleteCalendar(const RVDInvokedUrlCommand& command) {
  const Value options = firstArgument(command);
  auto name = text(member(&options, "calendarName"));
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([self = std::static_pointer_cast<Calendar>(shared_from_this()), id = command.callbackId(), name] {
    auto calendar = self->findEKCalendar(name);
    auto store = self->eventStore();
    // Nothing to delete is not an error here: an unknown name or missing access ends with
    // NO_RESULT, while a removal that the store refuses is answered with its description.
    if (!calendar || !store) {
      self->send(RVDPluginResult::resultWithStatus(RVDCommandStatus_NO_RESULT), id);
      return;
    }
    if (auto removed = store->removeCalendar(calendar->identifier); !removed) {
      platform::logf("Error in deleteCalendar: %s", removed.error().description.c_str());
      self->send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, removed.error().description), id);
      return;
    }
    self->send(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), id);
  });
}

// Turns the page's time into a calshow: address: 1704067200000 is 1704067200 seconds, less
// 978307200 gives "calshow:725760000". Opening sends the page no result, and failures are only
// logged.
void Calendar::openCalendar(const RVDInvokedUrlCommand& command) {
  const Value options = firstArgument(command);
  const double date = dateOf(member(&options, "date"));
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([date] {
    const double sinceReference = std::trunc(date - kReferenceDate);
    // The limits of 9.2e18 lie just inside the 64-bit range, because casting a larger double to an
    // integer is undefined.
    const std::int64_t seconds = std::isnan(sinceReference) ? 0
                                 : sinceReference >= 9.2e18 ? INT64_MAX
                                 : sinceReference <= -9.2e18 ? INT64_MIN
                                                              : static_cast<std::int64_t>(sinceReference);
    const std::string url = "calshow:" + std::to_string(seconds);
    // The application object is used on the main loop, so the background task only prepares the
    // address.
    platform::dispatch::main().async([url] {
      auto& app = uikit::Application::sharedApplication();
      if (!app.canOpenURL(url)) {
        platform::logf("No application opens %s", url.c_str());
        return;
      }
      app.openURL(url, {}, [url](bool opened) {
        if (!opened) platform::logf("Opening %s failed", url.c_str());
      });
    });
  });
}

void Calendar::hasReadPermission(const RVDInvokedUrlCommand& command) {
  // A store is kept only after a grant, so its presence is the answer. Reading and writing are not
  // told apart, and the other two checks forward here.
  send(RVDPluginResult::resultWithStatusMessageAsBool(RVDCommandStatus_OK, eventStore() != nullptr), command.callbackId());
}
void Calendar::hasWritePermission(const RVDInvokedUrlCommand& command) { hasReadPermission(command); }
void Calendar::hasReadWritePermission(const RVDInvokedUrlCommand& command) { hasReadPermission(command); }

void Calendar::requestReadPermission(const RVDInvokedUrlCommand& command) {
  // Waits on this thread until the access request is answered. As with the checks, one grant
  // covers reading and writing.
  send(RVDPluginResult::resultWithStatus(static_cast<RVDCommandStatus>(requestCalendarAccess())), command.callbackId());
}
void Calendar::requestWritePermission(const RVDInvokedUrlCommand& command) { requestReadPermission(command); }
void Calendar::requestReadWritePermission(const RVDInvokedUrlCommand& command) { requestReadPermission(command); }

// ---- finding ----

void Calendar::findEventWithOptions(const RVDInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // The capture list is evaluated before the task is handed over, so firstArgument still runs on
  // the command's thread. The task then owns its copy of the options, and the pointers from member
  // refer to that copy.
  delegate->runInBackground([self = std::static_pointer_cast<Calendar>(shared_from_this()), id = command.callbackId(),
                             options = firstArgument(command)] {
    const double start = dateOf(member(&options, "startTime"));
    const double endTime = number(member(&options, "endTime"));
    // Without a positive end time the search runs to one calendar year from now, counted from the
    // present and not from the start time.
    const double end = endTime > 0 ? endTime / 1000.0 : oneCalendarYearFrom(now());
    const Value* inner = member(&options, "options");
    // The calendars are settled first, so an unknown calendar name is answered with an error even
    // when an event id was given.
    auto calendars = self->calendarsToSearch(member(inner, "calendarName"), id);
    if (!calendars) return;
    auto store = self->eventStore();
    std::vector<Event> events;
    const Value* eventId = member(inner, "id");
    // An event found by id is taken as it is; the calendars, the time window and the texts do not
    // filter it.
    if (present(eventId) && store)
      if (auto e = store->eventWithIdentifier(eventId->stringValue())) events.push_back(*e);
    // Also reached when the id matched nothing, so an outdated id falls back to the search by text
    // and time.
    if (events.empty())
      events = self->findEKEventsWithTitle(member(&options, "title"), member(&options, "location"),
                                           member(&options, "notes"), start, end, *calendars);
    self->send(RVDPluginResult::resultWithStatusMessageAsArray(RVDCommandStatus_OK, self->eventsToDataArray(events)), id);
  });
}

void Calendar::findAllEventsInNamedCalendar(const RVDInvokedUrlCommand& command) {
  const Value options = firstArgument(command);
  // This action does its whole search on the calling thread, without a background task.
  auto calendar = findEKCalendar(text(member(&options, "calendarName")));
  auto store = eventStore();
  if (!calendar || !store) {
    send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, kCouldNotFindCalendar), command.callbackId());
    return;
  }
  const double start = now();
  // Looks from the present onward, so the window holds nothing that ended before now. The
  // distant-future span is added to the current time, which puts the end about two thousand years
  // ahead.
  auto events = store->events(start, start + kDistantFutureSinceReference, std::vector{calendar->identifier});
  send(RVDPluginResult::resultWithStatusMessageAsArray(RVDCommandStatus_OK, eventsToDataArray(events)), command.callbackId());
}

void Calendar::listEventsInRange(const RVDInvokedUrlCommand& command) {
  platform::logLine("listEventsInRange invoked");
  const Value options = firstArgument(command);
  // A missing time reads as 0, the start of 1970; there is no fallback to a year ahead as in
  // findEventWithOptions.
  const double start = dateOf(member(&options, "startTime"));
  const double end = dateOf(member(&options, "endTime"));
  platform::logf("startDate: %s", utcDescription(start).c_str());
  platform::logf("endDate: %s", utcDescription(end).c_str());
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([self = std::static_pointer_cast<Calendar>(shared_from_this()), id = command.callbackId(), start, end] {
    std::vector<Event> events;
    // No calendar ids are passed, so the range is not limited to a named calendar. Without a store
    // the answer is OK with an empty list.
    if (auto store = self->eventStore()) events = store->events(start, end);
    self->send(RVDPluginResult::resultWithStatusMessageAsArray(RVDCommandStatus_OK, self->eventsToDataArray(events)), id);
  });
}

// ---- writing ----

namespace {

// Title (when present), location and notes (when not null) of a new event.
void setTexts(Calendar::Event& event, const Value& options) {
  if (const Value* v = member(&options, "title"); present(v)) event.title = text(v);
  if (const Value* v = member(&options, "location"); notNull(v)) event.location = text(v);
  if (const Value* v = member(&options, "notes"); notNull(v)) event.notes = text(v);
}

// Takes the event by reference and reads its identifier after the save, so that an id the store
// gives a new event while saving is the one the page receives.
RVDPluginResult saveResult(Calendar::EventStore& store, Calendar::Event& event) {
  if (auto saved = store.saveEvent(event, ek::Span::ThisEvent); !saved)
    return RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, saved.error().description);
  return RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, event.identifier);
}

}  // namespace

void Calendar::createEventWithOptions(const RVDInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([self = std::static_pointer_cast<Calendar>(shared_from_this()), id = command.callbackId(),
                             options = firstArgument(command)] {
    const Value* inner = member(&options, "options");
    Event event;
    setURL(event, inner);
    setTexts(event, options);
    const double start = dateOf(member(&options, "startTime"));
    // The start is set before the all-day rule runs, which fills in only the end date and the
    // all-day flag.
    event.startDate = start;
    applyAllDayRule(event, start, dateOf(member(&options, "endTime")));

    auto store = self->eventStore();
    std::optional<EKCalendar> calendar;
    const Value* calendarName = member(inner, "calendarName");
    // An explicit null asks for the default calendar. A name that is not found is created on the
    // spot, unlike in createEventInteractively, where it is an error.
    if (!notNull(calendarName)) {
      if (!(calendar = self->defaultCalendarOrAnswer(id))) return;
    } else {
      const auto name = text(calendarName);
      calendar = self->findEKCalendar(name);
      if (!calendar) {
        auto source = self->findEKSource();
        // As in createCalendar, the result starts as an error so that a missing store and a
        // refused save share one answer.
        platform::Result<EKCalendar> made = platform::Error{ek::kEventStoreErrorDomain, 0, "No calendar access.", {}};
        if (store)
          made = store->saveCalendar(EKCalendar{"", name.value_or(""), ek::kCalendarTypeLocal, std::nullopt,
                                                source ? source->identifier : ""});
        if (!made) {
          platform::logf("could not create calendar, error: %s", made.error().description.c_str());
          self->send(RVDPluginResult::resultWithStatusMessageAsString(
                         RVDCommandStatus_ERROR,
                         "Calendar could not be found nor created. Is access to the Calendar blocked for this app?"),
                     id);
          return;
        }
        calendar = *made;
      }
    }
    // From here on a calendar is certain: each path that failed to get one has answered and
    // returned. Its existence also means there was a store to take it from.
    event.calendarIdentifier = calendar->identifier;
    addAlarms(event, inner);
    setRecurrence(event, inner);
    // Read again: a grant may have come since the first read, and a store,
    // once there, never goes away.
    store = self->eventStore();
    self->send(saveResult(*store, event), id);
  });
}

void Calendar::createEventInteractively(const RVDInvokedUrlCommand& command) {
  const Value options = firstArgument(command);
  const Value* inner = member(&options, "options");
  Event event;
  setURL(event, inner);
  const Value* startTime = member(&options, "startTime");
  const Value* endTime = member(&options, "endTime");
  // The event is filled before the task starts, and the task gets a copy. With a null start the
  // end date is taken as given, because the all-day rule needs both ends to measure a length.
  if (notNull(startTime)) event.startDate = dateOf(startTime);
  if (notNull(endTime)) {
    if (!notNull(startTime)) event.endDate = dateOf(endTime);
    else applyAllDayRule(event, dateOf(startTime), dateOf(endTime));
  }
  setTexts(event, options);
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([self = std::static_pointer_cast<Calendar>(shared_from_this()), id = command.callbackId(),
                             options, event]() mutable {
    const Value* inner = member(&options, "options");
    auto store = self->eventStore();
    std::optional<EKCalendar> calendar;
    const Value* calendarName = member(inner, "calendarName");
    if (!notNull(calendarName)) {
      // No calendar is created for the editor: the default one, or one that already exists under
      // the name, has to be there before the form is shown.
      if (!(calendar = self->defaultCalendarOrAnswer(id))) return;
    } else if (!(calendar = self->findEKCalendar(text(calendarName)))) {
      self->send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, kCouldNotFindCalendar), id);
      return;
    }
    event.calendarIdentifier = calendar->identifier;
    addAlarms(event, inner);
    if (notNull(member(inner, "recurrence"))) setRecurrence(event, inner);
    self->setInteractiveCallbackId(id);
    // The form must be built and shown on the main loop. The event is moved into that call, which
    // is why this task is mutable and must not use the event afterwards.
    platform::dispatch::main().async([self, event = std::move(event), id] { self->presentEditor(event, id); });
  });
}

// The editor form of the event. Its answer goes to the callback of the
// call that opened it, so that two editors opened one after the other each
// answer their own call.
void Calendar::presentEditor(Event event, std::optional<std::string> callbackId) {
  // The form carries texts and dates only. The calendar, alarms, recurrence and all-day flag
  // travel in the event copy held by the completion and are saved as createEventInteractively set
  // them.
  auto form = uikit::FormController::formWithKind(kEditorKind, "New Event");
  form->addField({"title", "Title", event.title.value_or(""), true});
  form->addField({"location", "Location", event.location.value_or(""), true});
  form->addField({"notes", "Notes", event.notes.value_or(""), true});
  form->addField({"startDate", "Starts", platform::formatLocalDateTime(event.startDate), true});
  form->addField({"endDate", "Ends", platform::formatLocalDateTime(event.endDate), true});
  form->addField({"url", "URL", event.url.value_or(""), true});
  form->addAction(kEditorCancel);
  form->addAction(kEditorSave);
  // The form's completion holds the plugin weakly, so an editor left open does not keep it alive.
  // If the plugin has gone by then, nothing is saved or answered.
  std::weak_ptr<Calendar> weak = std::static_pointer_cast<Calendar>(shared_from_this());
  form->setCompletion([weak, event, callbackId](const std::string& action, const std::vector<uikit::FormField>& fields) mutable {
    auto self = weak.lock();
    if (!self) return;
    // Whatever action is not Save counts as a cancel and ends the call with NO_RESULT, leaving the
    // store untouched.
    if (action != kEditorSave) {
      self->send(RVDPluginResult::resultWithStatus(RVDCommandStatus_NO_RESULT), callbackId);
      return;
    }
    // An emptied field leaves the event without that text; a date that
    // does not read keeps the one the event had.
    auto textOf = [&](const char* key) -> std::optional<std::string> {
      // The keys asked for below must match those given to addField above; a key that is not on
      // the form reads like an emptied field.
      for (const auto& f : fields)
        if (f.key == key) return f.value.empty() ? std::nullopt : std::optional<std::string>(f.value);
      return std::nullopt;
    };
    event.title = textOf("title");
    event.location = textOf("location");
    event.notes = textOf("notes");
    event.url = textOf("url");
    // The text must read back in the form that formatLocalDateTime wrote, so the parser and that
    // format have to agree. "tomorrow", or an emptied field, leaves the earlier start in place.
    if (auto t = textOf("startDate"); t && parseLocalDateTime(*t)) event.startDate = *parseLocalDateTime(*t);
    if (auto t = textOf("endDate"); t && parseLocalDateTime(*t)) event.endDate = *parseLocalDateTime(*t);
    auto store = self->eventStore();
    if (!store) {
      self->send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, kNoDefaultCalendar), callbackId);
      return;
    }
    self->send(saveResult(*store, event), callbackId);
  });
  // Over what the plugin's view controller shows, or over the key window's
  // when the plugin's view is not in the key window.
  auto host = std::dynamic_pointer_cast<uikit::ViewController>(viewController());
  auto keyWindow = uikit::Application::sharedApplication().keyWindow();
  if (!host || !keyWindow || host->containingWindow() != keyWindow.get())
    host = keyWindow ? keyWindow->rootViewController() : nullptr;
  // Presents from the topmost controller, so the editor appears over a screen that is already
  // being presented.
  auto top = host ? host->topPresentedViewController() : nullptr;
  if (!top || !top->present(form, true)) {
    platform::logLine("Calendar: the event editor could not be shown");
    // Runs the form's Cancel, so the completion answers the waiting call even though the user
    // never saw an editor.
    form->performAction(kEditorCancel);
  }
}

void Calendar::modifyEventWithOptions(const RVDInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([self = std::static_pointer_cast<Calendar>(shared_from_this()), id = command.callbackId(),
                             options = firstArgument(command)] {
    const Value* inner = member(&options, "options");
    const Value* newOptions = member(&options, "newOptions");
    auto calendars = self->calendarsToSearch(member(inner, "calendarName"), id);
    if (!calendars) return;
    auto store = self->eventStore();  // there, since a calendar was found
    std::optional<Event> event;
    // The id is tried first and is not held to the calendars picked above; the search by text and
    // time is the fallback when there is no id or it matches nothing.
    if (const Value* eventId = member(inner, "id"); present(eventId)) event = store->eventWithIdentifier(eventId->stringValue());
    if (!event) {
      auto found = self->findEKEventsWithTitle(member(&options, "title"), member(&options, "location"),
                                               member(&options, "notes"), dateOf(member(&options, "startTime")),
                                               dateOf(member(&options, "endTime")), *calendars);
      // Exactly one match is required: with two or more it is unclear which is meant, so nothing
      // is changed and the call ends with NO_RESULT. The single match is fetched again by its
      // identifier, so both ways continue with the event as the store keeps it.
      if (found.size() == 1) event = store->eventWithIdentifier(found.front().identifier);
    }
    if (!event) {
      self->send(RVDPluginResult::resultWithStatus(RVDCommandStatus_NO_RESULT), id);
      return;
    }
    // Only an explicit null keeps the event in its calendar; any other value has to name an
    // existing one, and a missing key counts as not found. Returning here leaves the stored event
    // as it was, since nothing is saved before the last step.
    if (const Value* name = member(newOptions, "calendarName"); notNull(name)) {
      auto calendar = self->findEKCalendar(text(name));
      if (!calendar) {
        self->send(RVDPluginResult::resultWithStatusMessageAsString(
                       RVDCommandStatus_ERROR, "Could not find calendar passed in newOptions object"),
                   id);
        return;
      }
      event->calendarIdentifier = calendar->identifier;
    }
    // For these five keys null and missing both mean unchanged, so a text can be replaced here but
    // not removed. The all-day rule is not applied to the new times, and the flag keeps its stored
    // value.
    if (const Value* v = member(&options, "newTitle"); present(v)) event->title = text(v);
    if (const Value* v = member(&options, "newLocation"); present(v)) event->location = text(v);
    if (const Value* v = member(&options, "newNotes"); present(v)) event->notes = text(v);
    if (const Value* v = member(&options, "newStartTime"); present(v)) event->startDate = dateOf(v);
    if (const Value* v = member(&options, "newEndTime"); present(v)) event->endDate = dateOf(v);
    // addAlarms appends, so the old reminders are cleared first. They are therefore always
    // replaced as a whole: two nulls in newOptions leave the event with no reminders.
    event->alarmOffsets.clear();
    addAlarms(*event, newOptions);
    // A null recurrence keeps the rule the event already had; otherwise the new one takes its
    // place.
    setRecurrence(*event, newOptions);
    if (notNull(member(newOptions, "url"))) setURL(*event, newOptions);
    self->send(saveResult(*store, *event), id);
  });
}

void Calendar::deleteEvent(const RVDInvokedUrlCommand& command) {
  firstArgument(command);  // a wrong kind is answered as such, before the calendar is looked for
  // The options are read again inside deleteEventFromCalendar, so only the calendar has to be
  // passed along.
  if (auto calendar = defaultCalendarOrAnswer(command.callbackId())) deleteEventFromCalendar(command, *calendar);
}

void Calendar::deleteEventFromNamedCalendar(const RVDInvokedUrlCommand& command) {
  const Value options = firstArgument(command);
  auto calendar = findEKCalendar(text(member(&options, "calendarName")));
  if (!calendar) {
    send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, kCouldNotFindCalendar), command.callbackId());
    return;
  }
  deleteEventFromCalendar(command, *calendar);
}

// Shared last step of the two deletions by search. It removes every event that matches in the
// calendar and the time window, not just the first, so the window and the texts are what limits
// the deletion.
void Calendar::deleteEventFromCalendar(const RVDInvokedUrlCommand& command, const EKCalendar& calendar) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([self = std::static_pointer_cast<Calendar>(shared_from_this()), id = command.callbackId(),
                             options = firstArgument(command), calendar] {
    auto events = self->findEKEventsWithTitle(member(&options, "title"), member(&options, "location"),
                                              member(&options, "notes"), dateOf(member(&options, "startTime")),
                                              dateOf(member(&options, "endTime")), {calendar});
    std::optional<std::string> lastError;
    auto store = self->eventStore();
    // A failed removal does not stop the rest; the last error is the one reported, and events
    // already removed stay removed. The store needs no check here, because events can be found
    // only when there is one.
    for (const auto& e : events)
      if (auto removed = store->removeEvent(e, ek::Span::ThisEvent); !removed) lastError = removed.error().description;
    if (lastError) {
      self->send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, *lastError), id);
      return;
    }
    // Also the answer when nothing matched: an empty search counts as a successful deletion.
    self->send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_OK, "Deleted from " + calendar.title), id);
  });
}

void Calendar::deleteEventById(const RVDInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([self = std::static_pointer_cast<Calendar>(shared_from_this()), id = command.callbackId(),
                             options = firstArgument(command)] {
    auto store = self->eventStore();
    const auto eventId = text(member(&options, "id"));
    std::optional<Event> found;
    // Without access or without an id nothing is looked up, and the page gets the same answer as
    // for an unknown id.
    if (store && eventId) found = store->eventWithIdentifier(*eventId);
    if (!found) {
      self->send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, "Could not find event."), id);
      return;
    }
    // Without a fromTime the event itself is the target; with one, the target becomes its first
    // occurrence in the window that starts there.
    Event target = *found;
    if (const Value* from = member(&options, "fromTime"); present(from)) {
      // Only occurrences of this event count; other events of the calendar
      // in the window are never touched.
      const double start = dateOf(from);
      // Narrowed to the event's own calendar first; the filter after it then keeps only entries
      // with the same identifier.
      auto events = store->events(start, start + kDistantFutureSinceReference, std::vector{found->calendarIdentifier});
      std::erase_if(events, [&](const Event& e) { return e.identifier != found->identifier; });
      // Nothing of the event is left from that time on, so the deletion is already fulfilled and
      // answered OK.
      if (events.empty()) {
        self->send(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), id);
        return;
      }
      target = events.front();  // the events come by start date
    }
    // The span reaches from the target forward. For a weekly event with a fromTime in its third
    // week, the first two occurrences stay, and the third and later ones go.
    if (!store->removeEvent(target, ek::Span::FutureEvents)) {
      self->send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, "Could not delete event."), id);
      return;
    }
    self->send(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), id);
  });
}

void Calendar::createEventWithCalendar(const RVDInvokedUrlCommand& command, const EKCalendar& calendar) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([self = std::static_pointer_cast<Calendar>(shared_from_this()), id = command.callbackId(),
                             options = firstArgument(command), calendar] {
    Event event;
    setTexts(event, options);
    const double start = dateOf(member(&options, "startTime"));
    event.startDate = start;
    applyAllDayRule(event, start, dateOf(member(&options, "endTime")));
    event.calendarIdentifier = calendar.identifier;
    event.alarmOffsets.push_back(-3600);
    auto store = self->eventStore();
    auto saved = store ? store->saveEvent(event, ek::Span::ThisEvent)
                       : platform::Result<void>(platform::Error{ek::kEventStoreErrorDomain, 0, "No calendar access.", {}});
    if (!saved) {
      self->send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, saved.error().description), id);
      return;
    }
    platform::logLine("Reached Success");
    self->send(RVDPluginResult::resultWithStatus(RVDCommandStatus_OK), id);
  });
}
