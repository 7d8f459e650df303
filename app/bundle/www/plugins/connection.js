// navigator.connection.type: the current network type from the network
// status plugin, kept up to date. The document gets "online" and "offline"
// events when the type changes to or from "none".
(function () {
  var exec = ruvado.require('ruvado/exec');
  window.Connection = {
    UNKNOWN: 'unknown', ETHERNET: 'ethernet', WIFI: 'wifi', CELL_2G: '2g', CELL_3G: '3g',
    CELL_4G: '4g', CELL: 'cellular', NONE: 'none'
  };
  var connection = { type: 'unknown' };
  try {
    Object.defineProperty(navigator, 'connection', { value: connection, configurable: true });
  } catch (e) {
    navigator.ruvadoConnection = connection;
  }
  function changed(type) {
    var was = connection.type;
    connection.type = type;
    if (was === type) return;
    if (type === 'none') document.dispatchEvent(new Event('offline'));
    else if (was === 'none') document.dispatchEvent(new Event('online'));
  }
  // success(type) on every change; the plugin keeps this callback.
  connection.getInfo = function (success, error) {
    exec(function (type) { changed(type); if (success) success(type); }, error,
      'NetworkStatus', 'getConnectionInfo', []);
  };
  connection.getInfo();
})();
