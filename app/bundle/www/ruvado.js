/*
 * The page half of the native bridge.
 *
 *   var exec = ruvado.require('ruvado/exec');
 *   exec(success, fail, 'Service', 'action', [args...]);
 *
 * A call is posted to the native message handler "ruvado" as the array
 * [callbackId, service, action, args]. Byte data (ArrayBuffer or typed
 * arrays) travels as {"RVDType": "ArrayBuffer", "data": <Base64>}. Answers
 * come back through exec.nativeCallback(callbackId, status, message,
 * keepCallback, isFromNative); status 1 (OK) calls success, any status but
 * 0 (NO_RESULT) calls fail, and the callbacks are dropped unless the answer
 * asks to keep them.
 *
 * While native code evaluates script through exec.nativeEvalAndFetch, calls
 * wait in the page and are handed back as the JSON text of their array, so
 * native code runs them in order right after the script. Without a message
 * handler calls wait for exec.nativeFetchMessages().
 *
 * ruvado.fireDocumentEvent(type, data) dispatches a document event with
 * data's members copied onto it. "deviceready" is fired once the document
 * has loaded and is sticky: a listener added afterwards still runs, on the
 * next turn.
 */
(function (global) {
  'use strict';

  if (global.ruvado && typeof global.ruvado.require === 'function') {
    return; // loaded twice: keep the first bridge and its callbacks
  }

  var STATUS_NO_RESULT = 0;
  var STATUS_OK = 1;

  function log(text) {
    if (global.console && typeof global.console.log === 'function') {
      global.console.log(text);
    }
  }

  function later(fn) {
    if (typeof global.setTimeout === 'function') {
      global.setTimeout(fn, 0);
    } else {
      fn();
    }
  }

  // --- Base64 (no btoa/atob in every engine) -------------------------------

  var ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  var DECODE = {};
  for (var a = 0; a < ALPHABET.length; a++) {
    DECODE[ALPHABET.charAt(a)] = a;
  }

  function bytesToBase64(bytes) {
    var out = '';
    var i = 0;
    for (; i + 2 < bytes.length; i += 3) {
      var n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out += ALPHABET.charAt((n >> 18) & 63) + ALPHABET.charAt((n >> 12) & 63) +
        ALPHABET.charAt((n >> 6) & 63) + ALPHABET.charAt(n & 63);
    }
    var rest = bytes.length - i;
    if (rest === 1) {
      var one = bytes[i] << 16;
      out += ALPHABET.charAt((one >> 18) & 63) + ALPHABET.charAt((one >> 12) & 63) + '==';
    } else if (rest === 2) {
      var two = (bytes[i] << 16) | (bytes[i + 1] << 8);
      out += ALPHABET.charAt((two >> 18) & 63) + ALPHABET.charAt((two >> 12) & 63) +
        ALPHABET.charAt((two >> 6) & 63) + '=';
    }
    return out;
  }

  // An ArrayBuffer of the Base64 text; characters outside the alphabet are
  // skipped, as the native side only ever sends clean text.
  function base64ToArrayBuffer(text) {
    var clean = String(text).replace(/[^A-Za-z0-9+/]/g, '');
    var length = Math.floor(clean.length * 3 / 4);
    var bytes = new Uint8Array(length);
    var j = 0;
    for (var i = 0; i < clean.length; i += 4) {
      var n = (DECODE[clean.charAt(i)] << 18) | (DECODE[clean.charAt(i + 1)] << 12) |
        ((DECODE[clean.charAt(i + 2)] || 0) << 6) | (DECODE[clean.charAt(i + 3)] || 0);
      if (j < length) bytes[j++] = (n >> 16) & 255;
      if (j < length) bytes[j++] = (n >> 8) & 255;
      if (j < length) bytes[j++] = n & 255;
    }
    return bytes.buffer;
  }

  // --- Modules --------------------------------------------------------------

  var modules = {};

  function define(id, factory) {
    modules[id] = { factory: factory, built: false, exports: undefined };
  }

  function require(id) {
    var module = modules[id];
    if (!module) {
      throw new Error('module ' + id + ' not found');
    }
    if (!module.built) {
      module.built = true;
      module.exports = module.factory();
    }
    return module.exports;
  }

  // --- ruvado/exec -------------------------------------------------------------

  define('ruvado/exec', function () {
    var callbacks = {};
    var nextCallbackId = Math.floor(Math.random() * 1000000000);
    var waitingCommands = [];
    var evalDepth = 0;

    function isBytes(value) {
      return (typeof ArrayBuffer !== 'undefined') &&
        (value instanceof ArrayBuffer || (ArrayBuffer.isView && ArrayBuffer.isView(value)));
    }

    function toNativeArgument(value) {
      if (!isBytes(value)) {
        return value;
      }
      var bytes = value instanceof ArrayBuffer ?
        new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
      return { RVDType: 'ArrayBuffer', data: bytesToBase64(bytes) };
    }

    function fromNativeMessage(message) {
      if (message && typeof message === 'object') {
        if (message.RVDType === 'ArrayBuffer') {
          return base64ToArrayBuffer(message.data);
        }
        if (message.RVDType === 'MultiPart' && Array.isArray(message.messages)) {
          return message.messages.map(fromNativeMessage);
        }
      }
      return message;
    }

    function messageHandler() {
      var webkit = global.webkit;
      return webkit && webkit.messageHandlers && webkit.messageHandlers.ruvado;
    }

    // Whether an own "__proto__" key sits anywhere in the value. A posted
    // message is copied by structured clone, which makes such a key the
    // copy's prototype and so loses it; those calls go as JSON text.
    function hasProtoKey(value, depth) {
      if (!value || typeof value !== 'object' || depth > 100 || isBytes(value)) return false;
      if (!Array.isArray(value) && Object.prototype.hasOwnProperty.call(value, '__proto__')) return true;
      for (var key in value) {
        if (Object.prototype.hasOwnProperty.call(value, key) && hasProtoKey(value[key], depth + 1)) return true;
      }
      return false;
    }

    function exec(success, fail, service, action, args) {
      args = Array.isArray(args) ? args.map(toNativeArgument) : [];
      var callbackId = 'INVALID'; // answers for it are dropped by the native side
      if (typeof success === 'function' || typeof fail === 'function') {
        // Native code accepts only letters, digits, ".", "_" and "-", and
        // at most 100 of them: a long service name is cut to leave room for
        // the counter.
        callbackId = String(service).replace(/[^A-Za-z0-9._-]/g, '_').slice(0, 64) + nextCallbackId++;
        callbacks[callbackId] = { success: success, fail: fail };
      }
      var command = [callbackId, String(service), String(action), args];
      var handler = messageHandler();
      if (evalDepth > 0 || !handler) {
        waitingCommands.push(command);
      } else if (hasProtoKey(args, 0)) {
        var text;
        try {
          text = JSON.stringify(command);
        } catch (e) {
          log('exec: ' + service + '.' + action + ' dropped, its arguments cannot be sent: ' + e);
          delete callbacks[callbackId];
          return;
        }
        handler.postMessage(text);
      } else {
        handler.postMessage(command);
      }
    }

    exec.nativeCallback = function (callbackId, status, message, keepCallback, isFromNative) {
      var callback = callbacks[callbackId];
      if (!callback) {
        return;
      }
      var value = fromNativeMessage(message);
      try {
        if (status === STATUS_OK) {
          if (typeof callback.success === 'function') callback.success(value);
        } else if (status !== STATUS_NO_RESULT) {
          if (typeof callback.fail === 'function') callback.fail(value);
        }
      } catch (e) {
        log('Error in ' + (status === STATUS_OK ? 'Success' : 'Error') + ' callbackId: ' + callbackId + ' : ' + e);
      } finally {
        if (!keepCallback) {
          delete callbacks[callbackId];
        }
      }
    };

    // Each call is written on its own: one whose arguments JSON cannot hold
    // (a cycle, a BigInt) is logged and dropped instead of failing every
    // fetch after it, which would leave the calls behind it waiting for ever.
    exec.nativeFetchMessages = function () {
      var commands = waitingCommands;
      waitingCommands = [];
      var texts = [];
      for (var i = 0; i < commands.length; i++) {
        try {
          texts.push(JSON.stringify(commands[i]));
        } catch (e) {
          log('exec: ' + commands[i][1] + '.' + commands[i][2] + ' dropped, its arguments cannot be sent: ' + e);
          delete callbacks[commands[i][0]];
        }
      }
      return texts.length === 0 ? '' : '[' + texts.join(',') + ']';
    };

    exec.nativeEvalAndFetch = function (fn) {
      evalDepth++;
      try {
        fn();
      } catch (e) {
        log('exception nativeEvalAndFetch : ' + e);
      } finally {
        evalDepth--;
      }
      return exec.nativeFetchMessages();
    };

    return exec;
  });

  // --- Document events --------------------------------------------------------

  var doc = global.document;
  var deviceReadyEvent = null;

  function makeEvent(type, data) {
    var event;
    if (typeof global.Event === 'function') {
      event = new global.Event(type, { bubbles: false, cancelable: false });
    } else {
      event = doc.createEvent('Events');
      event.initEvent(type, false, false);
    }
    if (data && typeof data === 'object') {
      for (var key in data) {
        if (Object.prototype.hasOwnProperty.call(data, key)) {
          event[key] = data[key];
        }
      }
    }
    return event;
  }

  // Dispatched at once, also for "pause", which must reach the page before
  // the application is suspended.
  function fireDocumentEvent(type, data, bNoDetach) {
    if (!doc) {
      return;
    }
    var event = makeEvent(type, data);
    if (type === 'deviceready') {
      if (deviceReadyEvent) {
        return; // once per page
      }
      deviceReadyEvent = event;
    }
    doc.dispatchEvent(event);
  }

  if (doc && typeof doc.addEventListener === 'function') {
    var addEventListener = doc.addEventListener;
    doc.addEventListener = function (type, listener, options) {
      if (deviceReadyEvent && String(type).toLowerCase() === 'deviceready' && listener) {
        var event = deviceReadyEvent;
        later(function () {
          if (typeof listener === 'function') {
            listener.call(doc, event);
          } else if (typeof listener.handleEvent === 'function') {
            listener.handleEvent(event);
          }
        });
        return;
      }
      return addEventListener.call(doc, type, listener, options);
    };

    var fireDeviceReady = function () {
      fireDocumentEvent('deviceready');
    };
    if (doc.readyState === 'loading') {
      addEventListener.call(doc, 'DOMContentLoaded', fireDeviceReady, false);
    } else {
      later(fireDeviceReady);
    }
  }

  global.ruvado = {
    require: require,
    fireDocumentEvent: fireDocumentEvent
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
