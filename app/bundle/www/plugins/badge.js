// ruvado.plugins.badge: the number on the application's launcher icon.
// Every callback gets the plugin's answer (the badge number, or true/false
// for the permission).
(function () {
  var exec = ruvado.require('ruvado/exec');
  ruvado.plugins = ruvado.plugins || {};
  function call(action, args, callback) { exec(callback || null, callback || null, 'Badge', action, args); }
  var badge = ruvado.plugins.badge = {
    set: function (number, callback) { call('set', [Math.trunc(Number(number)) || 0], callback); },
    get: function (callback) { call('get', [], callback); },
    clear: function (callback) { call('clear', [], callback); },
    increase: function (count, callback) {
      badge.get(function (n) { badge.set(n + (count === undefined || count === null ? 1 : Number(count)), callback); });
    },
    decrease: function (count, callback) {
      badge.get(function (n) {
        badge.set(Math.max(0, n - (count === undefined || count === null ? 1 : Number(count))), callback);
      });
    },
    hasPermission: function (callback) { call('check', [], callback); },
    requestPermission: function (callback) { call('request', [], callback); },
    // The page's own badge settings, kept by the plugin: {autoClear}.
    configure: function (config) {
      config = config || {};
      call('save', [{ autoClear: !!config.autoClear }]);
    },
    // callback(config): what configure() kept, or null.
    loadConfig: function (callback) { call('load', [], callback); }
  };
})();
