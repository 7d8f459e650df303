// ruvado.plugins.calendar: calendars and events in the application's own
// calendar store. Dates are Date objects or milliseconds since 1970;
// options: {calendarName, firstReminderMinutes, secondReminderMinutes,
// recurrence ("daily", "weekly", "monthly", "yearly"), recurrenceInterval,
// recurrenceEndTime, url}. Every call answers success or error(message).
(function () {
  var exec = ruvado.require('ruvado/exec');
  ruvado.plugins = ruvado.plugins || {};
  function time(date) {
    if (date === undefined || date === null) return null;
    return date instanceof Date ? date.getTime() : Number(date);
  }
  function orNull(value) { return value === undefined ? null : value; }
  function eventOptions(options) {
    options = options || {};
    return {
      calendarName: orNull(options.calendarName),
      firstReminderMinutes: orNull(options.firstReminderMinutes),
      secondReminderMinutes: orNull(options.secondReminderMinutes),
      recurrence: orNull(options.recurrence),
      recurrenceInterval: options.recurrenceInterval === undefined || options.recurrenceInterval === null
        ? 1 : options.recurrenceInterval,
      recurrenceEndTime: time(options.recurrenceEndTime),
      url: orNull(options.url)
    };
  }
  function call(action, args, success, error) { exec(success || null, error || null, 'Calendar', action, args); }
  function event(title, location, notes, startDate, endDate) {
    return { title: orNull(title), location: orNull(location), notes: orNull(notes),
      startTime: time(startDate), endTime: time(endDate) };
  }
  var calendar = ruvado.plugins.calendar = {
    listCalendars: function (success, error) { call('listCalendars', [], success, error); },
    createCalendar: function (name, color, success, error) {
      call('createCalendar', [{ calendarName: orNull(name), calendarColor: orNull(color) }], success, error);
    },
    deleteCalendar: function (name, success, error) {
      call('deleteCalendar', [{ calendarName: orNull(name) }], success, error);
    },
    openCalendar: function (date, success, error) {
      call('openCalendar', [{ date: time(date === undefined ? new Date() : date) }], success, error);
    },
    hasReadWritePermission: function (success, error) { call('hasReadWritePermission', [], success, error); },
    requestReadWritePermission: function (success, error) { call('requestReadWritePermission', [], success, error); },
    createEvent: function (title, location, notes, startDate, endDate, options, success, error) {
      var e = event(title, location, notes, startDate, endDate);
      e.options = eventOptions(options);
      call('createEventWithOptions', [e], success, error);
    },
    createEventInteractively: function (title, location, notes, startDate, endDate, options, success, error) {
      var e = event(title, location, notes, startDate, endDate);
      e.options = eventOptions(options);
      call('createEventInteractively', [e], success, error);
    },
    // Events matching every given text between the dates; options.id finds one event.
    findEvent: function (title, location, notes, startDate, endDate, options, success, error) {
      var e = event(title, location, notes, startDate, endDate);
      options = options || {};
      e.options = { calendarName: orNull(options.calendarName), id: orNull(options.id) };
      call('findEventWithOptions', [e], success, error);
    },
    listEventsInRange: function (startDate, endDate, success, error) {
      call('listEventsInRange', [{ startTime: time(startDate), endTime: time(endDate) }], success, error);
    },
    findAllEventsInNamedCalendar: function (name, success, error) {
      call('findAllEventsInNamedCalendar', [{ calendarName: orNull(name) }], success, error);
    },
    // changes: {title, location, notes, startDate, endDate, options}.
    modifyEvent: function (title, location, notes, startDate, endDate, changes, success, error) {
      var e = event(title, location, notes, startDate, endDate);
      changes = changes || {};
      e.newTitle = orNull(changes.title);
      e.newLocation = orNull(changes.location);
      e.newNotes = orNull(changes.notes);
      e.newStartTime = time(changes.startDate);
      e.newEndTime = time(changes.endDate);
      e.newOptions = eventOptions(changes.options);
      call('modifyEventWithOptions', [e], success, error);
    },
    deleteEvent: function (title, location, notes, startDate, endDate, success, error) {
      call('deleteEvent', [event(title, location, notes, startDate, endDate)], success, error);
    },
    deleteEventFromNamedCalendar: function (title, location, notes, startDate, endDate, name, success, error) {
      var e = event(title, location, notes, startDate, endDate);
      e.calendarName = orNull(name);
      call('deleteEventFromNamedCalendar', [e], success, error);
    },
    // fromDate: delete this occurrence and every later one of a series.
    deleteEventById: function (id, fromDate, success, error) {
      call('deleteEventById', [{ id: orNull(id), fromTime: time(fromDate) }], success, error);
    }
  };
  calendar.createEventWithOptions = calendar.createEvent;
})();
