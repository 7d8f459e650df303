/*
 * Keeps calendars and their events in memory and mirrors them in a folder: an index for sources,
 * calendars, the default and the access flag, and one .ics file per calendar. Opening a store
 * loads these and fills in what is missing. Queries and changes take the store's mutex, and a
 * change rewrites the files it touches before it returns. A recurring event is held once, as a
 * master with its rule, changed occurrences keyed by their original start, and excluded dates;
 * queries expand it into occurrences, and saves and removals fold an occurrence's change back into
 * it.
 */
#include "platform/eventkit/EventStore.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <system_error>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Hex.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"

namespace platform::eventkit {

namespace {

// One queue answers every access request of every store: the process's quit
// path stops it, where a thread per request would outlive it.
dispatch::SerialQueue& accessAnswers() {
  // Made at the first request and held by the static from then on, so the returned reference does
  // not depend on the lifetime of a store.
  static const std::shared_ptr<dispatch::SerialQueue> queue = dispatch::SerialQueue::create("EventStoreAccess");
  return *queue;
}

constexpr const char* kIndexFile = "index.json";
constexpr const char* kLocalSourceIdentifier = "local";

Error storeError(std::int64_t code, std::string description) {
  return Error{kEventStoreErrorDomain, code, std::move(description), {}};
}

// The range includes from and excludes to. For the range 100 to 200, an event from 50 to 100 is
// out, one from 100 to 100 is in and one starting at 200 is out. Taking the larger of start and
// end treats an event that ends before it starts as having no length.
bool overlaps(double start, double end, double from, double to) {
  if (start >= to) return false;
  return std::max(start, end) > from || start >= from;
}

// Gives the changed copy if one is stored under this exact start, otherwise the master moved there
// with its length kept: a master from 100 to 160 yields 500 to 560 for a start of 500. The lookup
// compares doubles exactly, so start has to be the value the rule produced, not the time the
// occurrence was moved to.
Event occurrenceOf(const Series& s, double start) {
  if (auto it = s.overrides.find(start); it != s.overrides.end()) {
    Event changed = it->second;
    changed.rule = s.master.rule;  // an occurrence tells the rule of its series
    return changed;
  }
  Event e = s.master;
  e.endDate = start + (s.master.endDate - s.master.startDate);
  e.startDate = start;
  e.occurrenceDate = start;
  return e;
}

}  // namespace

std::filesystem::path EventStore::defaultFolder() { return Sandbox::current().library() / "Calendars"; }

// A null clock selects the system clock.
EventStore::EventStore(std::filesystem::path folder, std::shared_ptr<dispatch::Clock> clock)
    : folder_(std::move(folder)), clock_(clock ? std::move(clock) : dispatch::Clock::system()) {}

std::shared_ptr<EventStore> EventStore::open(std::filesystem::path folder, std::shared_ptr<dispatch::Clock> clock) {
  std::shared_ptr<EventStore> store(new EventStore(std::move(folder), std::move(clock)));
  std::lock_guard lock(store->mutex_);
  store->load();
  return store;
}

double EventStore::now() const { return clock_->now(); }

// The generator is shared by all stores of the process, so it has a mutex of its own; a store's
// mutex would not keep two stores apart.
std::string EventStore::newIdentifier() {
  static std::mutex m;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(m);
  const std::uint64_t halves[] = {random(), random()};
  std::array<std::uint8_t, 16> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Takes the bytes from the highest down: i = 0 shifts the first number by 56, i = 7 by 0, and
    // i = 8 starts again at 56 with the second number.
    bytes[i] = static_cast<std::uint8_t>(halves[i / 8] >> (56 - 8 * (i % 8)));
  }
  return platform::uuidString(bytes, platform::HexCase::Upper);
}

// load relies on this form when there is no index: it takes the file name without its extension as
// the calendar's identifier.
std::filesystem::path EventStore::fileForCalendar(const std::string& identifier) const {
  return folder_ / (identifier + ".ics");
}

// Failures are logged and not returned, and the gaps are filled, so the store ends up with at
// least one source, one calendar and a default that exists. Neither this method nor the helpers it
// calls lock the mutex; the caller holds it.
void EventStore::load() {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) logf("EventStore: cannot make the folder %s: %s", folder_.c_str(), ec.message().c_str());
  // Stays false for a missing index as well as an unreadable one, and both lead to the scan of the
  // folder below.
  bool indexRead = false;
  if (auto text = readFile(folder_ / kIndexFile)) {
    if (auto index = json::parse(*text); index && index->isDictionary()) {
      indexRead = true;
      if (const Value* list = index->find("sources"); list && list->isArray())
        for (const auto& s : *list->asArray())
          if (s.isDictionary())
            sources_.push_back(Source{s.find("id") ? s.find("id")->stringValue() : "",
                                      s.find("title") ? s.find("title")->stringValue() : "",
                                      s.find("type") ? s.find("type")->intValue() : kSourceTypeLocal});
      if (const Value* list = index->find("calendars"); list && list->isArray())
        for (const auto& c : *list->asArray()) {
          // The identifier names the calendar's file, so an entry without one is skipped. Other
          // missing fields leave the defaults of Calendar in place.
          if (!c.isDictionary() || !c.find("id")) continue;
          Calendar calendar;
          calendar.identifier = c.find("id")->stringValue();
          if (const Value* v = c.find("title")) calendar.title = v->stringValue();
          if (const Value* v = c.find("type")) calendar.type = v->intValue();
          if (const Value* v = c.find("color"); v && v->isString()) calendar.color = v->stringValue();
          if (const Value* v = c.find("source")) calendar.sourceIdentifier = v->stringValue();
          calendars_.push_back(CalendarData{std::move(calendar), {}});
        }
      if (const Value* v = index->find("defaultCalendar")) defaultCalendar_ = v->stringValue();
      // Any value other than "denied" reads as granted.
      if (const Value* v = index->find("access")) denied_ = v->stringValue() == "denied";
    } else {
      // The index is small and can be rebuilt; the calendar files are what
      // must not be lost, so the unreadable index is kept beside them.
      logf("EventStore: the index %s cannot be read and is moved aside", (folder_ / kIndexFile).c_str());
      // Has to happen before the end of load, where a new index is written under the same name.
      std::filesystem::rename(folder_ / kIndexFile, folder_ / "index.json.damaged", ec);
    }
  }
  if (!indexRead) {
    // Calendar files without an index (a damaged index, or files put here
    // by hand) are taken in under their file names.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      // Also passes over files that were set aside earlier, because "x.ics.damaged" has the
      // extension ".damaged".
      if (entry.path().extension() != ".ics") continue;
      Calendar calendar;
      calendar.identifier = entry.path().stem().string();
      calendar.title = calendar.identifier;
      calendars_.push_back(CalendarData{std::move(calendar), {}});
    }
  }
  // Comes before the default calendar is made, which takes the identifier of the first source.
  if (sources_.empty()) sources_.push_back(Source{kLocalSourceIdentifier, "Default", kSourceTypeLocal});
  for (auto& data : calendars_) loadCalendarFile(data);
  bool changed = !indexRead;
  // True for a new folder, and also for an index that lists no usable calendar.
  if (calendars_.empty()) {
    Calendar calendar{newIdentifier(), "Calendar", kCalendarTypeLocal, std::nullopt, sources_.front().identifier};
    calendars_.push_back(CalendarData{calendar, {}});
    if (auto r = writeCalendar(calendars_.back()); !r)
      logf("EventStore: cannot write %s: %s", fileForCalendar(calendar.identifier).c_str(), r.error().description.c_str());
    changed = true;
  }
  // The index may lack a default or name a calendar that is gone. The list cannot be empty here,
  // so front() is valid.
  if (!findCalendar(defaultCalendar_)) {
    defaultCalendar_ = calendars_.front().calendar.identifier;
    changed = true;
  }
  // An ordinary opening with a complete index writes nothing.
  if (changed) {
    if (auto r = writeIndex(); !r) logf("EventStore: cannot write the index: %s", r.error().description.c_str());
  }
}

// Fills in the series of one calendar. A missing file just leaves it empty; a file that cannot be
// read or parsed is moved aside, because the next writeCalendar would otherwise replace its
// content with the little that is in memory.
void EventStore::loadCalendarFile(CalendarData& data) {
  const auto path = fileForCalendar(data.calendar.identifier);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  auto text = readFile(path);
  if (text) {
    if (auto series = readIcs(*text, data.calendar.identifier)) {
      data.series = std::move(*series);
      return;
    }
  }
  auto aside = path;
  aside += ".damaged";
  // Looks for a free name so that an earlier damaged file is kept: first ".damaged", then
  // ".damaged-2", ".damaged-3" and so on.
  for (int n = 2; std::filesystem::exists(aside, ec); ++n) {
    aside = path;
    aside += ".damaged-" + std::to_string(n);
  }
  std::filesystem::rename(path, aside, ec);
  logf("EventStore: the calendar file %s cannot be read; it is moved to %s and the calendar \"%s\" starts empty",
       path.c_str(), aside.c_str(), data.calendar.title.c_str());
}

// The keys have to match those that load looks up. Like the other helpers it takes no lock and
// expects the caller to hold the mutex.
Result<void> EventStore::writeIndex() const {
  Array sources, calendars;
  for (const auto& s : sources_)
    sources.push_back(Dictionary{{"id", Value(s.identifier)}, {"title", Value(s.title)}, {"type", Value(s.type)}});
  for (const auto& d : calendars_) {
    Dictionary c{{"id", Value(d.calendar.identifier)},
                 {"title", Value(d.calendar.title)},
                 {"type", Value(d.calendar.type)},
                 {"source", Value(d.calendar.sourceIdentifier)}};
    // Left out when unset, so that load leaves the color unset again.
    if (d.calendar.color) c["color"] = Value(*d.calendar.color);
    calendars.push_back(std::move(c));
  }
  Dictionary index{{"sources", Value(std::move(sources))},
                   {"calendars", Value(std::move(calendars))},
                   {"defaultCalendar", Value(defaultCalendar_)},
                   {"access", Value(denied_ ? "denied" : "granted")}};
  auto text = json::write(Value(std::move(index)), {true});
  // Returns before the file is touched, so the index on disk stays as it was.
  if (!text) return text.error();
  return writeFileAtomically(folder_ / kIndexFile, *text);
}

// Writes the whole calendar from memory, so a change to one event rewrites the file with all its
// series.
Result<void> EventStore::writeCalendar(const CalendarData& data) const {
  return writeFileAtomically(fileForCalendar(data.calendar.identifier), writeIcs(data.calendar, data.series));
}

// The pointer leads into calendars_ and must not be kept across an insertion or removal there.
// Null means that no calendar has this identifier.
EventStore::CalendarData* EventStore::findCalendar(const std::string& identifier) {
  for (auto& d : calendars_)
    if (d.calendar.identifier == identifier) return &d;
  return nullptr;
}
// Shares the search above; the cast is undone by the const pointer it returns.
const EventStore::CalendarData* EventStore::findCalendar(const std::string& identifier) const {
  return const_cast<EventStore*>(this)->findCalendar(identifier);
}

// Matches the master's identifier, which its generated occurrences carry too, so an occurrence
// leads back to its series. Both pointers are null if nothing matches, and both go stale when the
// lists they point into change.
std::pair<EventStore::CalendarData*, Series*> EventStore::findSeries(const std::string& identifier) {
  for (auto& d : calendars_)
    for (auto& s : d.series)
      if (s.master.identifier == identifier) return {&d, &s};
  return {nullptr, nullptr};
}

bool EventStore::accessDenied() const {
  std::lock_guard lock(mutex_);
  return denied_;
}

void EventStore::setAccessDenied(bool denied) {
  std::lock_guard lock(mutex_);
  denied_ = denied;
  if (auto r = writeIndex(); !r) logf("EventStore: cannot write the index: %s", r.error().description.c_str());
}

// The answer is settled at the time of the call, so a later setAccessDenied does not alter it. The
// completion runs on the access queue after this method's lock is released, and the block holds no
// reference to the store.
void EventStore::requestAccess(std::function<void(bool)> completion) const {
  const bool granted = !accessDenied();
  accessAnswers().async([completion = std::move(completion), granted] { completion(granted); });
}

std::vector<Source> EventStore::sources() const {
  std::lock_guard lock(mutex_);
  return sources_;
}

std::vector<Calendar> EventStore::calendars() const {
  std::lock_guard lock(mutex_);
  std::vector<Calendar> out;
  for (const auto& d : calendars_) out.push_back(d.calendar);
  return out;
}

std::optional<Calendar> EventStore::calendarWithIdentifier(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  if (const auto* d = findCalendar(identifier)) return d->calendar;
  return std::nullopt;
}

std::optional<Calendar> EventStore::defaultCalendarForNewEvents() const {
  std::lock_guard lock(mutex_);
  if (const auto* d = findCalendar(defaultCalendar_)) return d->calendar;
  return std::nullopt;
}

// An empty identifier makes a new calendar, a known one updates it, and an unknown one is added as
// given. The returned copy carries the identifier, which a caller saving a new calendar needs.
Result<Calendar> EventStore::saveCalendar(Calendar calendar) {
  std::lock_guard lock(mutex_);
  if (calendar.sourceIdentifier.empty())
    return storeError(1, "The calendar has no source.");
  if (calendar.identifier.empty()) {
    calendar.identifier = newIdentifier();
    calendars_.push_back(CalendarData{calendar, {}});
  } else if (auto* d = findCalendar(calendar.identifier)) {
    // Replaces only the calendar's properties; its series stay.
    d->calendar = calendar;
  } else {
    calendars_.push_back(CalendarData{calendar, {}});
  }
  // Searched again because push_back may have moved the entries. All three branches leave an entry
  // with this identifier, so the result is not null.
  auto* data = findCalendar(calendar.identifier);
  if (auto r = writeCalendar(*data); !r) return r.error();
  if (auto r = writeIndex(); !r) return r.error();
  return calendar;
}

Result<void> EventStore::removeCalendar(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(calendars_.begin(), calendars_.end(),
                         [&](const CalendarData& d) { return d.calendar.identifier == identifier; });
  if (it == calendars_.end()) return storeError(2, "The calendar is not in this store.");
  calendars_.erase(it);
  // The first remaining calendar takes over as default. With none left the identifier is empty,
  // and the next opening makes a new calendar.
  if (defaultCalendar_ == identifier) defaultCalendar_ = calendars_.empty() ? "" : calendars_.front().calendar.identifier;
  // The index goes first: if that write fails, the calendar's file is still there. A file that
  // remains without an index entry is not taken in again, since load scans the folder only when it
  // has no index.
  if (auto r = writeIndex(); !r) return r.error();
  std::error_code ec;
  std::filesystem::remove(fileForCalendar(identifier), ec);
  return {};
}

// A single event comes back as stored. For a series the result is the occurrence at the master's
// start, in its changed form if it has one.
std::optional<Event> EventStore::eventWithIdentifier(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto [data, series] = const_cast<EventStore*>(this)->findSeries(identifier);
  if (!series) return std::nullopt;
  if (!series->master.rule) return series->master;
  return occurrenceOf(*series, series->master.startDate);
}

// Lists what overlaps the range from start up to but not including end. No identifier list means
// all calendars, while an empty list matches none.
std::vector<Event> EventStore::events(double start, double end,
                                      const std::optional<std::vector<std::string>>& calendarIdentifiers) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  std::size_t cut = 0;
  std::string firstCut;
  for (const auto& d : calendars_) {
    if (calendarIdentifiers && std::find(calendarIdentifiers->begin(), calendarIdentifiers->end(),
                                         d.calendar.identifier) == calendarIdentifiers->end())
      continue;
    for (const auto& s : d.series) {
      if (!s.master.rule) {
        if (overlaps(s.master.startDate, s.master.endDate, start, end)) out.push_back(s.master);
        continue;
      }
      // Counted from the later of the query's start and the series' start, so a query far in the
      // future still gets the full horizon, while an endless rule with a huge end stays bounded.
      const double horizon = std::max(start, s.master.startDate) + kOccurrenceHorizon;
      const double to = std::min(end, horizon);
      bool truncated = false;
      auto starts = occurrenceStarts(s.master, start, to, kOccurrenceLimit, truncated);
      // A rule that ends before the shortened range does has nothing beyond it, so shortening the
      // range lost nothing and is not reported.
      const bool endsBefore = s.master.rule->until && *s.master.rule->until < to;
      if ((to < end && !endsBefore) || truncated) {
        // The increment yields the old value, so only the first series that was cut supplies the
        // title while all of them are counted.
        if (cut++ == 0) firstCut = s.master.title.value_or("");
      }
      for (double when : starts) {
        // Compared exactly: an excluded date has to equal the start that the rule produces.
        if (std::find(s.exceptionDates.begin(), s.exceptionDates.end(), when) != s.exceptionDates.end()) continue;
        Event e = occurrenceOf(s, when);
        // A changed occurrence may lie elsewhere than the start it is stored under, so the range
        // is checked again with its real dates.
        if (overlaps(e.startDate, e.endDate, start, end)) out.push_back(std::move(e));
      }
    }
  }
  // One line per query, however many series it cut.
  if (cut > 0)
    logf("EventStore: the occurrences of %zu recurring event(s), \"%s\" first, are listed up to four years ahead "
         "(at most %zu of each) only",
         cut, firstCut.c_str(), kOccurrenceLimit);
  // Events were gathered calendar by calendar; the stable sort keeps that order among equal
  // starts.
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.startDate < b.startDate; });
  return out;
}

// Updates the caller's event as well: its modification time, limited alarm offsets and, for a new
// event, its zone and identifier. An occurrence of a series is stored as a changed occurrence, as
// the start of a new series or as a shift of the whole series, depending on the span and on
// whether the rule changed.
Result<void> EventStore::saveEvent(Event& event, Span span) {
  std::lock_guard lock(mutex_);
  auto* target = findCalendar(event.calendarIdentifier);
  if (!target) return storeError(3, "No calendar has been set.");
  event.lastModified = now();
  // The file format carries alarm offsets of about 68 years at most; a
  // larger one is held at that limit, before or after the start as it was.
  for (auto& offset : event.alarmOffsets) offset = std::clamp<std::int64_t>(offset, -INT32_MAX, INT32_MAX);
  if (event.identifier.empty()) {
    // A new event keeps the local time of the zone it was made in.
    if (!event.timeZone) event.timeZone = deviceTimeZone();
    event.identifier = newIdentifier();
    // A new event is a master of its own and stands for no occurrence of another series.
    event.occurrenceDate.reset();
    target->series.push_back(Series{event, {}, {}});
    return writeCalendar(*target);
  }
  auto [home, series] = findSeries(event.identifier);
  if (!series) return storeError(4, "The event does not belong to this store.");
  if (home != target) {
    // A series moves as a whole.
    Series moved = std::move(*series);
    // The pointer difference is the series' index. The content was moved out beforehand because
    // erase shifts the later entries down over this place.
    home->series.erase(home->series.begin() + (series - home->series.data()));
    if (auto r = writeCalendar(*home); !r) return r.error();
    // Each changed occurrence carries its own calendar identifier and has to follow the master.
    for (auto& [when, o] : moved.overrides) o.calendarIdentifier = target->calendar.identifier;
    moved.master.calendarIdentifier = target->calendar.identifier;
    target->series.push_back(std::move(moved));
    // The old pointers refer to the erased place, so both are set to the new one before the save
    // goes on. The target's file is written by the common return at the end.
    home = target;
    series = &target->series.back();
  }
  Series& s = *series;
  const bool recurring = s.master.rule.has_value();
  const bool ruleChanged = event.rule != s.master.rule;
  // The occurrence's original start, which identifies it in the series; event.startDate may
  // already hold the new time.
  const double occurrence = event.occurrenceDate.value_or(s.master.startDate);
  // A changed rule cannot belong to one occurrence, so such a save goes on to the whole series
  // even with Span::ThisEvent.
  if (recurring && event.occurrenceDate && !ruleChanged && span == Span::ThisEvent) {
    Event changed = event;
    // The rule is kept in the master alone; occurrenceOf puts it back when the occurrence is read.
    changed.rule.reset();
    s.overrides.insert_or_assign(occurrence, std::move(changed));
  } else if (recurring && event.occurrenceDate && span == Span::FutureEvents && occurrence > s.master.startDate) {
    // Splits the series: the old one ends a second before this occurrence, so for an occurrence at
    // 1000 it runs until 999. The count is zeroed because the date now sets the end.
    s.master.rule->until = occurrence - 1;
    s.master.rule->count = 0;
    // Changes from the split on no longer match an occurrence of the old series, and the new one
    // starts without any.
    std::erase_if(s.overrides, [&](const auto& o) { return o.first >= occurrence; });
    Event next = event;
    next.identifier = newIdentifier();
    next.occurrenceDate.reset();
    // This may move the entries of the list and leave s dangling, so only home is used after it.
    home->series.push_back(Series{next, {}, {}});
    event.identifier = next.identifier;
  } else {
    // The whole series: an occurrence's shift moves every occurrence.
    Event master = event;
    // Applies the occurrence's shift to the master: with a master at 100, moving the occurrence at
    // 700 to 730 puts the master at 130. Without an occurrence date the master simply takes the
    // event's start. The length comes from the saved event.
    master.startDate = s.master.startDate + (event.startDate - occurrence);
    master.endDate = master.startDate + (event.endDate - event.startDate);
    master.occurrenceDate.reset();
    s.master = std::move(master);
  }
  return writeCalendar(*home);
}

// Uses only the identifier and the occurrence date of the given event; the rest comes from the
// stored series.
Result<void> EventStore::removeEvent(const Event& event, Span span) {
  std::lock_guard lock(mutex_);
  auto [home, series] = findSeries(event.identifier);
  if (!series) return storeError(5, "The event does not belong to this store.");
  Series& s = *series;
  const double occurrence = event.occurrenceDate.value_or(s.master.startDate);
  // Removing the future from the first occurrence on leaves nothing, so the series is erased
  // instead of being given an end before its start.
  const bool whole = !s.master.rule || (span == Span::FutureEvents && occurrence <= s.master.startDate);
  if (whole) {
    home->series.erase(home->series.begin() + (series - home->series.data()));
  } else if (span == Span::ThisEvent) {
    // The occurrence is excluded by its original start, so its changed form is of no more use. The
    // search below keeps a repeated removal from adding the date twice.
    s.overrides.erase(occurrence);
    if (std::find(s.exceptionDates.begin(), s.exceptionDates.end(), occurrence) == s.exceptionDates.end())
      s.exceptionDates.push_back(occurrence);
  } else {
    // The same cut as in saveEvent, but no new series follows. Changes and exclusions at or after
    // the cut go too, since the rule no longer reaches them.
    s.master.rule->until = occurrence - 1;
    s.master.rule->count = 0;
    std::erase_if(s.overrides, [&](const auto& o) { return o.first >= occurrence; });
    std::erase_if(s.exceptionDates, [&](double d) { return d >= occurrence; });
  }
  return writeCalendar(*home);
}

}  // namespace platform::eventkit
