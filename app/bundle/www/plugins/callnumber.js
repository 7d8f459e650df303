// ruvado.plugins.callNumber(success, error, number): hands tel:<number> to
// the desktop's handler. error gets "NoFeatureCallSupported" or
// "CouldNotCallPhoneNumber".
(function () {
  var exec = ruvado.require('ruvado/exec');
  ruvado.plugins = ruvado.plugins || {};
  ruvado.plugins.callNumber = function (success, error, number) {
    exec(success || null, error || null, 'CallNumber', 'callNumber',
      [number === undefined || number === null ? '' : String(number)]);
  };
})();
