#pragma once
// The page's calendar: calendars and access, writing events (silently or
// through an editor form), finding them and handing them to the page as
// dictionaries. Everything goes through the calendar store of the data
// folder (platform/eventkit); without access the plugin has no store and
// finds nothing.
//
// Options are read as pages send them: a key that is missing passes the
// "not null" test and reads as nothing (a number 0, no text, no calendar);
// a key that is "present" is there and not JSON null.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginResult.h"
#include "platform/eventkit/EventStore.h"
#include "platform/foundation/Value.h"

struct RVDCalendarColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
  friend bool operator==(const RVDCalendarColor&, const RVDCalendarColor&) = default;
};

class Calendar : public RVDPlugin {
 public:
  using EventStore = platform::eventkit::EventStore;
  using Event = platform::eventkit::Event;
  using EKCalendar = platform::eventkit::Calendar;

  const RVDActionTable& actionTable() const override;
  void pluginInitialize() override;

  // Opens the store and asks for access, waiting for the answer (which
  // never needs the main loop); keeps the store when access is granted.
  void initEventStoreWithCalendarCapabilities();
  // Asks again; 1 (OK) when the plugin then has a store, else 9 (ERROR).
  int requestCalendarAccess();

  // Calendars and access.
  void listCalendars(const RVDInvokedUrlCommand& command);
  void createCalendar(const RVDInvokedUrlCommand& command);
  void deleteCalendar(const RVDInvokedUrlCommand& command);
  void openCalendar(const RVDInvokedUrlCommand& command);
  void hasReadPermission(const RVDInvokedUrlCommand& command);
  void requestReadPermission(const RVDInvokedUrlCommand& command);
  void hasWritePermission(const RVDInvokedUrlCommand& command);
  void requestWritePermission(const RVDInvokedUrlCommand& command);
  void hasReadWritePermission(const RVDInvokedUrlCommand& command);
  void requestReadWritePermission(const RVDInvokedUrlCommand& command);

  // Finding events.
  void findEventWithOptions(const RVDInvokedUrlCommand& command);
  void findAllEventsInNamedCalendar(const RVDInvokedUrlCommand& command);
  void listEventsInRange(const RVDInvokedUrlCommand& command);

  // Writing events.
  void createEventWithOptions(const RVDInvokedUrlCommand& command);
  void createEventInteractively(const RVDInvokedUrlCommand& command);
  void modifyEventWithOptions(const RVDInvokedUrlCommand& command);
  void deleteEvent(const RVDInvokedUrlCommand& command);
  void deleteEventFromNamedCalendar(const RVDInvokedUrlCommand& command);
  void deleteEventById(const RVDInvokedUrlCommand& command);
  // Deletes the events of the command's search in one calendar and answers.
  void deleteEventFromCalendar(const RVDInvokedUrlCommand& command, const EKCalendar& calendar);
  // Creates the command's event in the calendar with one alarm an hour
  // before its start (no page action leads here).
  void createEventWithCalendar(const RVDInvokedUrlCommand& command, const EKCalendar& calendar);

  // The calendar whose title, or else identifier, is `name` (the first in
  // the store's order that matches either way).
  std::optional<EKCalendar> findEKCalendar(const std::optional<std::string>& name) const;
  // The source new calendars go in: a CalDAV "iCloud" one, else the first
  // local one.
  std::optional<platform::eventkit::Source> findEKSource() const;
  // The events of the window in the calendars whose title, location and
  // notes contain the given texts (literal text, letter case ignored,
  // diacritics significant); JSON null or empty texts are not used.
  std::vector<Event> findEKEventsWithTitle(const platform::Value* title, const platform::Value* location,
                                           const platform::Value* notes, double startDate, double endDate,
                                           const std::vector<EKCalendar>& calendars) const;
  // The page's form of the events.
  platform::Array eventsToDataArray(const std::vector<Event>& events) const;

  static platform::eventkit::Frequency toEKRecurrenceFrequency(const std::optional<std::string>& word);
  static RVDCalendarColor colorFromHexString(const std::string& text);

  std::shared_ptr<EventStore> eventStore() const;
  void setEventStore(std::shared_ptr<EventStore> store);
  std::optional<std::string> interactiveCallbackId() const;
  void setInteractiveCallbackId(std::optional<std::string> callbackId);

 private:
  void send(const RVDPluginResult& result, const std::optional<std::string>& callbackId) const;
  void presentEditor(Event event, std::optional<std::string> callbackId);
  // The calendars a find or a change searches: the one named (not null),
  // or every calendar for JSON null. Answers the failure itself (nullopt).
  std::optional<std::vector<EKCalendar>> calendarsToSearch(const platform::Value* calendarName,
                                                           const std::optional<std::string>& callbackId) const;
  // The default calendar for new events, or the failure answered (nullopt).
  std::optional<EKCalendar> defaultCalendarOrAnswer(const std::optional<std::string>& callbackId) const;

  mutable std::mutex mutex_;
  std::shared_ptr<EventStore> eventStore_;
  std::optional<std::string> interactiveCallbackId_;
};
