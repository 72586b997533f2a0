(function () {
  if (window.__CASEMENT__) return;
  var pending = new Map();
  var nextCall = 1;
  var listeners = new Map();
  var nextListener = 1;

  function toBytes(text, start) {
    var bytes = new Uint8Array(text.length - start);
    for (var i = 0; i < bytes.length; i++) bytes[i] = text.charCodeAt(start + i);
    return bytes;
  }

  function take(id) {
    var call = pending.get(id);
    if (call) pending.delete(id);
    return call;
  }

  document.addEventListener('casement:reply', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var reply, call;
    var kind = detail.charCodeAt(0);
    if (kind === 98 /* b */ || kind === 115 /* s */) {
      var cut = detail.indexOf('\n');
      if (cut < 0) return;
      try { reply = JSON.parse(detail.slice(1, cut)); } catch (_) { return; }
      call = take(reply);
      if (call) call.resolve(kind === 98 ? toBytes(detail, cut + 1) : detail.slice(cut + 1));
      return;
    }
    try { reply = JSON.parse(detail); } catch (_) { return; }
    call = take(reply.id);
    if (!call) return;
    if (!reply.ok) call.reject(reply.error);
    else call.resolve(reply.value);
  });

  // Large string arguments travel beside the call's JSON text, named in its "parts": written
  // into the text they would be scanned and copied once more on each side. Only plain objects'
  // own strings that JSON can carry as they are (no lone surrogates) are taken out.
  var partSize = 65536;
  function takeParts(call) {
    var args = call.args;
    if (args === null || typeof args !== 'object' || Object.getPrototypeOf(args) !== Object.prototype ||
        typeof args.toJSON === 'function') return null;
    // Each argument is read once, as JSON.stringify alone would.
    // rest has no prototype, so a key named "__proto__" stays an own key, as JSON reads it.
    var names = Object.keys(args), rest = Object.create(null), keys = null, texts = null;
    for (var i = 0; i < names.length; i++) {
      var value = args[names[i]];
      if (typeof value === 'string' && value.length >= partSize && typeof value.isWellFormed === 'function' &&
          value.isWellFormed()) {
        (keys || (keys = [])).push(names[i]);
        (texts || (texts = [])).push(value);
      } else {
        rest[names[i]] = value;
      }
    }
    call.args = rest;
    if (!keys) return null;
    call.parts = keys;
    return texts;
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var detail, texts;
      try {
        if (args === undefined) {
          // The text JSON.stringify gives for { id, cmd, args: {} }, without the objects.
          detail = '{"id":' + id + ',"cmd":' + JSON.stringify(String(cmd)) + ',"args":{}}';
        } else {
          var call = { id: id, cmd: String(cmd), args: args };
          texts = takeParts(call);
          detail = JSON.stringify(call);
        }
      } catch (error) {
        reject(String(error && error.message || error));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      if (texts) {
        texts.forEach(function (text) {
          document.dispatchEvent(new CustomEvent('casement:part', { detail: text }));
        });
      }
      document.dispatchEvent(new CustomEvent('casement:invoke', { detail: detail }));
    });
  }

  function listen(event, handler) {
    var name = String(event);
    var id = nextListener++;
    var forEvent = listeners.get(name);
    if (!forEvent) { forEvent = new Map(); listeners.set(name, forEvent); }
    forEvent.set(id, handler);
    return invoke('plugin:event|listen', { event: name, handler: id }).then(function () {
      return function unlisten() {
        var current = listeners.get(name);
        if (!current || !current.delete(id)) return Promise.resolve();
        if (!current.size) listeners.delete(name);
        return invoke('plugin:event|unlisten', { event: name, eventId: id });
      };
    }, function (error) {
      forEvent.delete(id);
      throw error;
    });
  }

  function payloadOf(payload) { return payload === undefined ? null : payload; }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payloadOf(payload) });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target: target, event: String(event), payload: payloadOf(payload) });
  }

  // Called by the native side with the payload as JSON text, never as script source. Large
  // strings of an object payload come beside the text, each to go back under its key, where the
  // text holds its place (so the keys keep their order).
  function dispatch(event, payloadText, partKeysText, parts) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    var payload = JSON.parse(payloadText);
    if (partKeysText) {
      var partKeys = JSON.parse(partKeysText);
      for (var i = 0; i < partKeys.length; i++) payload[partKeys[i]] = parts[i];
    }
    Array.from(forEvent.entries()).forEach(function (entry) {
      try { entry[1]({ event: event, id: entry[0], payload: payload }); }
      catch (error) { console.error(error); }
    });
  }

  Object.defineProperty(window, '__CASEMENT__', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, emitTo: emitTo, __dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false
  });
})();
