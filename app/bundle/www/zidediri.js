// The page's side of the Zidediri plugin: window.ZidediriPlugin calls the
// native actions through the bridge, and receives what the native side
// pushes (application state, auth changes, installation id changes) as
// document events
// "zidediri.<name>".
(function () {
  'use strict';
  var SERVICE = 'ZidediriPlugin';

  function exec(action, args, success, error) {
    ruvado.require('ruvado/exec')(success || null, error || null, SERVICE, action, args || []);
  }
  function promise(action, args) {
    return new Promise(function (resolve, reject) { exec(action, args, resolve, reject); });
  }
  function emit(name, detail) {
    document.dispatchEvent(new CustomEvent('zidediri.' + name, { detail: detail }));
  }

  window.ZidediriPlugin = {
    // Analytics.
    logEvent: function (name, parameters) { return promise('logEvent', [name, parameters]); },
    setScreenName: function (name) { return promise('setScreenName', [name]); },
    setUserId: function (id) { return promise('setUserId', [id]); },
    setUserProperty: function (name, value) { return promise('setUserProperty', [name, value]); },
    setAnalyticsCollectionEnabled: function (enabled) { return promise('setAnalyticsCollectionEnabled', [enabled]); },
    isAnalyticsCollectionEnabled: function () { return promise('isAnalyticsCollectionEnabled'); },
    initiateOnDeviceConversionMeasurement: function (options) {
      return promise('initiateOnDeviceConversionMeasurement', [options]);
    },

    // Messaging.
    getToken: function () { return promise('getToken'); },
    getAPNSToken: function () { return promise('getAPNSToken'); },
    onMessageReceived: function (success, error) { exec('onMessageReceived', [], success, error); },
    onTokenRefresh: function (success, error) { exec('onTokenRefresh', [], success, error); },
    onApnsTokenReceived: function (success, error) { exec('onApnsTokenReceived', [], success, error); },
    onOpenSettings: function (success, error) { exec('onOpenSettings', [], success, error); },
    subscribe: function (topic) { return promise('subscribe', [topic]); },
    unsubscribe: function (topic) { return promise('unsubscribe', [topic]); },
    unregister: function () { return promise('unregister'); },
    isAutoInitEnabled: function () { return promise('isAutoInitEnabled'); },
    setAutoInitEnabled: function (enabled) { return promise('setAutoInitEnabled', [enabled]); },
    hasPermission: function () { return promise('hasPermission'); },
    grantPermission: function (requestWithProvidesAppNotificationSettings) {
      return promise('grantPermission', [!!requestWithProvidesAppNotificationSettings]);
    },
    hasCriticalPermission: function () { return promise('hasCriticalPermission'); },
    grantCriticalPermission: function () { return promise('grantCriticalPermission'); },
    setBadgeNumber: function (number) { return promise('setBadgeNumber', [number]); },
    getBadgeNumber: function () { return promise('getBadgeNumber'); },
    clearAllNotifications: function () { return promise('clearAllNotifications'); },
    getId: function () { return promise('getId'); },

    // Crash reporting.
    setCrashReportingCollectionEnabled: function (enabled) {
      return promise('setCrashReportingCollectionEnabled', [enabled]);
    },
    isCrashReportingCollectionEnabled: function () { return promise('isCrashReportingCollectionEnabled'); },
    didCrashOnPreviousExecution: function () { return promise('didCrashOnPreviousExecution'); },
    logError: function (message, stackFrames) {
      return promise('logError', stackFrames === undefined ? [message] : [message, stackFrames]);
    },
    logMessage: function (message) { return promise('logMessage', [message]); },
    setCrashReportingCustomKey: function (key, value) { return promise('setCrashReportingCustomKey', [key, value]); },
    setCrashReportingUserId: function (id) { return promise('setCrashReportingUserId', [id]); },
    sendCrash: function () { exec('sendCrash', []); },

    // Remote config.
    setConfigSettings: function (fetchTimeout, minimumFetchInterval) {
      return promise('setConfigSettings', [fetchTimeout === undefined ? null : fetchTimeout,
        minimumFetchInterval === undefined ? null : minimumFetchInterval]);
    },
    setDefaults: function (defaults) { return promise('setDefaults', [defaults]); },
    fetch: function (cacheExpirationSeconds) {
      return promise('fetch', cacheExpirationSeconds === undefined ? [] : [cacheExpirationSeconds]);
    },
    activateFetched: function () { return promise('activateFetched'); },
    fetchAndActivate: function () { return promise('fetchAndActivate'); },
    resetRemoteConfig: function () { return promise('resetRemoteConfig'); },
    getAll: function () { return promise('getAll'); },
    getValue: function (key) { return promise('getValue', [key]); },
    getInfo: function () { return promise('getInfo'); },

    // Performance.
    setPerformanceCollectionEnabled: function (enabled) {
      return promise('setPerformanceCollectionEnabled', [enabled]);
    },
    isPerformanceCollectionEnabled: function () { return promise('isPerformanceCollectionEnabled'); },
    startTrace: function (name) { return promise('startTrace', [name]); },
    incrementCounter: function (name, counter) { return promise('incrementCounter', [name, counter]); },
    stopTrace: function (name) { return promise('stopTrace', [name]); },

    // Callable functions and installations.
    functionsHttpsCallable: function (name, data) {
      return promise('functionsHttpsCallable', [name, data === undefined ? null : data]);
    },
    getInstallationId: function () { return promise('getInstallationId'); },
    getInstallationToken: function () { return promise('getInstallationToken'); },
    deleteInstallationId: function () { return promise('deleteInstallationId'); },

    // Pushed by the native side.
    _onAuthStateChange: function (signedIn) { emit('authstatechange', { signedIn: signedIn }); },
    _onAuthIdTokenChange: function (details) { emit('idtokenchange', details || null); },
    _applicationDidBecomeActive: function () { emit('active'); },
    _applicationDidEnterBackground: function () { emit('background'); },
    _onInstallationIdChangeCallback: function (installationId) {
      emit('installationidchange', { installationId: installationId });
    }
  };
})();
