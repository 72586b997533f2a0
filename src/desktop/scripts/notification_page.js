(function () {
  'use strict';
  var bridge = window.__CASEMENT__;
  if (!bridge || typeof EventTarget !== 'function') return;
  var EVENT = 'notification-event';
  var HANDLERS = ['click', 'close', 'show', 'error'];
  var shown = new Map();      // the program's number → the page's Notification
  var records = new WeakMap(); // Notification → { id, closed, closeWanted }
  var listening = null;

  function command(name, args) {
    return bridge.invoke('plugin:notification|' + name, args || {});
  }

  function fire(target, type) {
    target.dispatchEvent(new Event(type));
  }

  function onEvent(event) {
    var payload = event.payload || {};
    var target = shown.get(payload.id);
    if (!target) return;
    if (payload.type === 'close') {
      shown.delete(payload.id);
      records.get(target).closed = true;
      fire(target, 'close');
    } else if (payload.type === 'click') {
      fire(target, 'click');
    }
  }

  function listen() {
    if (!listening) listening = bridge.listen(EVENT, onEvent);
    return listening;
  }

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function readOnly(target, values) {
    Object.keys(values).forEach(function (key) {
      Object.defineProperty(target, key, { value: values[key], enumerable: true, configurable: true });
    });
  }

  function closeNow(id) {
    return command('remove_active', { notifications: [{ id: id }] }).catch(function () {});
  }

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length < 1) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      }
      var given = options === undefined || options === null ? {} : options;
      var self = this;
      var record = { id: null, closed: false, closeWanted: false };
      records.set(self, record);
      readOnly(self, {
        title: String(title),
        body: text(given.body),
        tag: text(given.tag),
        icon: text(given.icon),
        dir: given.dir === 'ltr' || given.dir === 'rtl' ? given.dir : 'auto',
        lang: text(given.lang),
        data: given.data === undefined ? null : given.data,
        silent: given.silent === undefined || given.silent === null ? null : Boolean(given.silent),
        requireInteraction: Boolean(given.requireInteraction),
        renotify: Boolean(given.renotify),
        badge: '',
        image: '',
        timestamp: Date.now(),
        actions: []
      });
      var handlers = {};
      HANDLERS.forEach(function (type) {
        Object.defineProperty(self, 'on' + type, {
          get: function () { return handlers[type] || null; },
          set: function (handler) { handlers[type] = typeof handler === 'function' ? handler : null; },
          enumerable: true, configurable: true
        });
        self.addEventListener(type, function (event) {
          if (handlers[type]) handlers[type].call(self, event);
        });
      });
      // A notification with the tag of one still shown takes its place without closing it.
      if (self.tag) {
        shown.forEach(function (other, id) {
          if (other.tag === self.tag) {
            shown.delete(id);
            records.get(other).closed = true;
          }
        });
      }
      listen().then(function () {
        return command('notify', {
          title: self.title, body: self.body, icon: self.icon || null, tag: self.tag || null,
          silent: self.silent === true
        });
      }).then(function (id) {
        record.id = id;
        shown.set(id, self);
        fire(self, 'show');
        if (record.closeWanted) closeNow(id);
      }, function () {
        record.closed = true;
        fire(self, 'error');
      });
    }

    close() {
      var record = records.get(this);
      if (!record || record.closed) return;
      if (record.id === null) {
        record.closeWanted = true;
        return;
      }
      closeNow(record.id);
    }

    static get permission() { return 'granted'; }

    static get maxActions() { return 0; }

    static requestPermission(callback) {
      var answer = command('request_permission').then(function (state) {
        return typeof state === 'string' ? state : 'default';
      }, function () {
        return 'default';
      });
      if (typeof callback === 'function') {
        answer.then(function (state) { callback(state); });
      }
      return answer;
    }
  }

  Object.defineProperty(window, 'Notification', {
    value: Notification, writable: true, configurable: true, enumerable: false
  });
})();
