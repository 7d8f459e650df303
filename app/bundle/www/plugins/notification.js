// navigator.notification: native alert, confirm and prompt dialogs and the
// beep, with the titles and buttons the dialogs plugin shows by default.
(function () {
  var exec = ruvado.require('ruvado/exec');
  function text(value, fallback) {
    return value === undefined || value === null ? fallback : String(value);
  }
  // A list of labels, or one text of comma-separated labels.
  function labels(value, fallback) {
    if (value === undefined || value === null) return fallback;
    if (typeof value === 'string') return value.split(',');
    return Array.prototype.map.call(value, function (label) { return String(label); });
  }
  function answer(callback) { return callback || function () {}; }
  navigator.notification = {
    // callback() once the dialog is dismissed.
    alert: function (message, callback, title, buttonName) {
      exec(answer(callback), null, 'Notification', 'alert',
        [text(message, ''), text(title, 'Alert'), text(buttonName, 'OK')]);
    },
    // callback(index): the 1-based index of the button pressed, 0 when dismissed.
    confirm: function (message, callback, title, buttonLabels) {
      exec(answer(callback), null, 'Notification', 'confirm',
        [text(message, ''), text(title, 'Confirm'), labels(buttonLabels, ['OK', 'Cancel'])]);
    },
    // callback({buttonIndex, input1}).
    prompt: function (message, callback, title, buttonLabels, defaultText) {
      exec(answer(callback), null, 'Notification', 'prompt',
        [text(message, ''), text(title, 'Prompt'), labels(buttonLabels, ['OK', 'Cancel']), text(defaultText, '')]);
    },
    beep: function (times) {
      exec(null, null, 'Notification', 'beep', [times === undefined || times === null ? 1 : Number(times)]);
    }
  };
})();
