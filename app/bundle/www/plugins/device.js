// window.device: what the Device plugin says about this machine. Filled in
// as soon as the plugin answers; device.getInfo() asks again.
(function () {
  var exec = ruvado.require('ruvado/exec');
  var device = window.device = {
    available: false, platform: null, version: null, uuid: null, ruvado: null,
    model: null, manufacturer: null, isVirtual: null, serial: null
  };
  device.getInfo = function (success, error) {
    exec(function (info) {
      for (var key in info) if (Object.prototype.hasOwnProperty.call(info, key)) device[key] = info[key];
      device.available = true;
      if (success) success(info);
    }, error, 'Device', 'getDeviceInfo', []);
  };
  device.getInfo();
})();
