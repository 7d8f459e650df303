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
    // Auth: sign-in and credentials (a credential object is {id} or {verificationId, code}).
    createUserWithEmailAndPassword: function (email, password) {
      return promise('createUserWithEmailAndPassword', [email, password]);
    },
    signInUserWithEmailAndPassword: function (email, password) {
      return promise('signInUserWithEmailAndPassword', [email, password]);
    },
    authenticateUserWithEmailAndPassword: function (email, password) {
      return promise('authenticateUserWithEmailAndPassword', [email, password]);
    },
    signInUserWithCustomToken: function (token) { return promise('signInUserWithCustomToken', [token]); },
    signInUserAnonymously: function () { return promise('signInUserAnonymously'); },
    authenticateUserWithVevuzo: function (success, error) { exec('authenticateUserWithVevuzo', [], success, error); },
    authenticateUserWithMicrosoft: function (locale) { return promise('authenticateUserWithMicrosoft', [locale || null]); },
    authenticateUserWithOAuth: function (providerId, customParameters, scopes) {
      return promise('authenticateUserWithOAuth', [providerId, customParameters || {}, scopes || null]);
    },
    authenticateUserWithFacebook: function (accessToken) { return promise('authenticateUserWithFacebook', [accessToken]); },
    signInWithCredential: function (credential) { return promise('signInWithCredential', [credential]); },
    reauthenticateWithCredential: function (credential) { return promise('reauthenticateWithCredential', [credential]); },
    linkUserWithCredential: function (credential) { return promise('linkUserWithCredential', [credential]); },
    signOutUser: function () { return promise('signOutUser'); },
    // Auth: the signed-in user.
    isUserSignedIn: function () { return promise('isUserSignedIn'); },
    getCurrentUser: function () { return promise('getCurrentUser'); },
    reloadCurrentUser: function () { return promise('reloadCurrentUser'); },
    updateUserProfile: function (profile) { return promise('updateUserProfile', [profile]); },
    updateUserEmail: function (email) { return promise('updateUserEmail', [email]); },
    verifyBeforeUpdateEmail: function (email) { return promise('verifyBeforeUpdateEmail', [email]); },
    sendUserEmailVerification: function (settings) { return promise('sendUserEmailVerification', [settings || null]); },
    updateUserPassword: function (password) { return promise('updateUserPassword', [password]); },
    sendUserPasswordResetEmail: function (email) { return promise('sendUserPasswordResetEmail', [email]); },
    deleteUser: function () { return promise('deleteUser'); },
    getClaims: function () { return promise('getClaims'); },
    setLanguageCode: function (code) { return promise('setLanguageCode', [code]); },
    useAuthEmulator: function (host, port) { return promise('useAuthEmulator', [host, port]); },
    // Auth: phone numbers and second factors.
    verifyPhoneNumber: function (phoneNumber) { return promise('verifyPhoneNumber', [phoneNumber]); },
    enrollSecondAuthFactor: function (phoneNumber, options) {
      return promise('enrollSecondAuthFactor', [phoneNumber, options || {}]);
    },
    verifySecondAuthFactor: function (params) { return promise('verifySecondAuthFactor', [params || {}]); },
    listEnrolledSecondAuthFactors: function () { return promise('listEnrolledSecondAuthFactors'); },
    unenrollSecondAuthFactor: function (index) { return promise('unenrollSecondAuthFactor', [index]); },
    // Docstore: documents.
    addDocumentToDocstoreCollection: function (document, collection, timestamp) {
      return promise('addDocumentToDocstoreCollection', [document, collection, !!timestamp]);
    },
    setDocumentInDocstoreCollection: function (id, document, collection, timestamp) {
      return promise('setDocumentInDocstoreCollection', [id, document, collection, !!timestamp]);
    },
    updateDocumentInDocstoreCollection: function (id, fields, collection, timestamp) {
      return promise('updateDocumentInDocstoreCollection', [id, fields, collection, !!timestamp]);
    },
    deleteDocumentFromDocstoreCollection: function (id, collection) {
      return promise('deleteDocumentFromDocstoreCollection', [id, collection]);
    },
    documentExistsInDocstoreCollection: function (id, collection) {
      return promise('documentExistsInDocstoreCollection', [id, collection]);
    },
    fetchDocumentInDocstoreCollection: function (id, collection) {
      return promise('fetchDocumentInDocstoreCollection', [id, collection]);
    },
    // Docstore: collections and listeners. Listeners call back first with
    // {eventType: "id", id}, then with {eventType: "change", ...} per snapshot.
    fetchDocstoreCollection: function (collection, filters) {
      return promise('fetchDocstoreCollection', [collection, filters || null]);
    },
    listenToDocumentInDocstoreCollection: function (id, collection, includeMetadata, success, error) {
      var args = includeMetadata ? [id, collection, true] : [id, collection];
      exec('listenToDocumentInDocstoreCollection', args, success, error);
    },
    listenToDocstoreCollection: function (collection, filters, includeMetadata, success, error) {
      var args = includeMetadata ? [collection, filters || null, true] : [collection, filters || null];
      exec('listenToDocstoreCollection', args, success, error);
    },
    removeDocstoreListener: function (id) { return promise('removeDocstoreListener', [id]); },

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
