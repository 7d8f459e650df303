// ruvado.plugins.inAppBrowser.open(url, target, options): "_self" loads the
// URL in this web view, "_system" hands it to the desktop, anything else
// ("_blank") opens the in-app browser window. The object returned has
// addEventListener(type, fn) for "loadstart", "loadstop", "loaderror",
// "beforeload", "message" and "exit", and close, show, hide, executeScript
// and insertCSS.
(function () {
  var exec = ruvado.require('ruvado/exec');
  ruvado.plugins = ruvado.plugins || {};
  function optionText(options) {
    if (options === undefined || options === null) return '';
    if (typeof options === 'string') return options;
    return Object.keys(options).map(function (key) {
      var v = options[key];
      return key + '=' + (v === true ? 'yes' : v === false ? 'no' : String(v));
    }).join(',');
  }
  function Browser() { this.listeners = {}; }
  Browser.prototype.addEventListener = function (type, fn) {
    (this.listeners[type] = this.listeners[type] || []).push(fn);
  };
  Browser.prototype.removeEventListener = function (type, fn) {
    var list = this.listeners[type] || [];
    var i = list.indexOf(fn);
    if (i >= 0) list.splice(i, 1);
  };
  Browser.prototype.fire = function (event) {
    (this.listeners[event.type] || []).slice().forEach(function (fn) { fn(event); });
  };
  Browser.prototype.close = function () { exec(null, null, 'InAppBrowser', 'close', []); };
  Browser.prototype.show = function () { exec(null, null, 'InAppBrowser', 'show', []); };
  Browser.prototype.hide = function () { exec(null, null, 'InAppBrowser', 'hide', []); };
  Browser.prototype.loadAfterBeforeload = function (url) {
    exec(null, null, 'InAppBrowser', 'loadAfterBeforeload', [String(url)]);
  };
  // details: {code} or {file}; callback(results) once it ran.
  function inject(codeAction, fileAction) {
    return function (details, callback) {
      details = details || {};
      var file = details.file !== undefined && details.file !== null;
      exec(callback || null, null, 'InAppBrowser', file ? fileAction : codeAction,
        [String(file ? details.file : details.code === undefined ? '' : details.code)]);
    };
  }
  Browser.prototype.executeScript = inject('injectScriptCode', 'injectScriptFile');
  Browser.prototype.insertCSS = inject('injectStyleCode', 'injectStyleFile');
  ruvado.plugins.inAppBrowser = {
    open: function (url, target, options) {
      var browser = new Browser();
      exec(function (event) { if (event && event.type) browser.fire(event); },
        function (event) { if (event && event.type) browser.fire(event); },
        'InAppBrowser', 'open',
        [String(url), target === undefined || target === null || target === '' ? '_self' : String(target),
          optionText(options)]);
      return browser;
    }
  };
})();
