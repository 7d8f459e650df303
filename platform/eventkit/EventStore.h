#pragma once
// The calendar store: one iCalendar file per calendar in a folder (the
// data folder's Library/Calendars), written whole and atomically after
// every change, and a small index ("index.json": calendar order, the
// default calendar, the sources, whether access is denied).
//
// A calendar file that cannot be read is moved aside (".damaged" added to
// its name) with a log line and its calendar starts empty; it is never
// written over. Every operation takes the store's lock, so the store can
// be used from the main thread and background work at once.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/eventkit/EventTypes.h"
#include "platform/eventkit/IcsCodec.h"
#include "platform/foundation/Error.h"

namespace platform::eventkit {

inline constexpr const char* kEventStoreErrorDomain = "platform.eventkit";

class EventStore {
 public:
  // Recurring events are listed up to this long after the later of the
  // window's start and the series' start, and at most this many
  // occurrences of one series per query.
  static constexpr double kOccurrenceHorizon = 4 * 366 * 86400.0;
  static constexpr std::size_t kOccurrenceLimit = 5000;

  // The folder the application's store lives in: Library/Calendars of the
  // current sandbox.
  static std::filesystem::path defaultFolder();
  // Opens the store in `folder` (made when missing). A store with no
  // calendar gets one local calendar "Calendar", its default.
  static std::shared_ptr<EventStore> open(std::filesystem::path folder,
                                          std::shared_ptr<dispatch::Clock> clock = nullptr);

  // Access. Nothing on Linux guards a local calendar, so access is granted
  // unless it has been set denied (kept in the index).
  bool accessDenied() const;
  void setAccessDenied(bool denied);
  // Answers on the store's own access queue (one thread for every request
  // of every store), never through the main loop, so that a caller may
  // block on the answer anywhere but in a completion of this call.
  void requestAccess(std::function<void(bool granted)> completion) const;

  std::vector<Source> sources() const;
  std::vector<Calendar> calendars() const;
  std::optional<Calendar> calendarWithIdentifier(const std::string& identifier) const;
  std::optional<Calendar> defaultCalendarForNewEvents() const;
  // Adds the calendar (an identifier is given to a new one) or changes it.
  Result<Calendar> saveCalendar(Calendar calendar);
  // Removes the calendar, its events and its file.
  Result<void> removeCalendar(const std::string& identifier);

  // The event as a whole: for a recurring event its first occurrence.
  std::optional<Event> eventWithIdentifier(const std::string& identifier) const;
  // The events and occurrences that overlap [start, end) in the calendars
  // (every calendar when nullopt), by start date.
  std::vector<Event> events(double start, double end,
                            const std::optional<std::vector<std::string>>& calendarIdentifiers = std::nullopt) const;
  // Saves a new event (its identifier is filled in) or a changed one. On a
  // recurring series, ThisEvent writes the occurrence as an exception of
  // its own unless its rule changed; a changed rule, FutureEvents from the
  // first occurrence, or an event that is not an occurrence changes the
  // whole series; FutureEvents from a later occurrence ends the series
  // before it and starts a new one.
  Result<void> saveEvent(Event& event, Span span);
  // Removes the event: on a recurring series ThisEvent leaves that
  // occurrence out, FutureEvents ends the series before it.
  Result<void> removeEvent(const Event& event, Span span);

  std::filesystem::path fileForCalendar(const std::string& identifier) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct CalendarData {
    Calendar calendar;
    std::vector<Series> series;
  };

  EventStore(std::filesystem::path folder, std::shared_ptr<dispatch::Clock> clock);
  void load();
  void loadCalendarFile(CalendarData& data);
  Result<void> writeIndex() const;
  Result<void> writeCalendar(const CalendarData& data) const;
  CalendarData* findCalendar(const std::string& identifier);
  const CalendarData* findCalendar(const std::string& identifier) const;
  // The calendar and series of an event identifier, or nulls.
  std::pair<CalendarData*, Series*> findSeries(const std::string& identifier);
  double now() const;
  static std::string newIdentifier();

  mutable std::mutex mutex_;
  std::filesystem::path folder_;
  std::shared_ptr<dispatch::Clock> clock_;
  std::vector<CalendarData> calendars_;
  std::vector<Source> sources_;
  std::string defaultCalendar_;
  bool denied_ = false;
};

}  // namespace platform::eventkit
