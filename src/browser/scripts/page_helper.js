// The page helper of a browser view. Added to the top frame of every page before the page's own
// scripts, in the page's world, it records what the page logs and loads and offers the program
// a small API under window.__dmDev. It sends nothing: the view's signals come from a world of
// the program's own, which the page cannot reach. The page can replace the built-ins of its
// world at any time, so the answers of the API go only through built-ins taken before it could,
// and through objects without a prototype (which no replaced toJSON can speak for).
(() => {
  "use strict";

  // Once per page, and only in the top frame: a frame's page is not the view's page.
  if ("__dmDev" in window || window.self !== window.top) {
    return;
  }

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const now = Date.now;
  const toNumber = Number;
  const isNaN = Number.isNaN;
  const toText = String;
  const withoutPrototype = (object) => Object.setPrototypeOf(object, null);
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const filter = uncurry(Array.prototype.filter);
  const push = uncurry(Array.prototype.push);
  const splice = uncurry(Array.prototype.splice);

  // The page's memory stays bounded however much it logs or loads.
  const LIST_LIMIT = 1000;
  const OBJECT_TEXT_LIMIT = 8000;

  const LOGIN_KEY = "__dmLogin";
  const LOGIN_LIFETIME_MS = 120000;
  const LOGIN_FIELD_LIMIT = 1024;
  const LOGIN_WORDS = /log in|login|sign in|signin|continue|next|submit/i;

  const logs = withoutPrototype([]);
  const net = withoutPrototype([]);
  let seq = 0;
  let muted = false;
  let pendingLogin = null;

  // Runs a listener's bookkeeping without ever letting it disturb the page.
  function quietly(work) {
    return function (event) {
      try {
        work(event);
      } catch (ignored) {
        // Nothing of the page depends on the bookkeeping.
      }
    };
  }

  // ---- Lists ----

  // One counter for both lists, so a reader can ask for everything newer than what it saw.
  function store(list, entry) {
    seq += 1;
    entry.seq = seq;
    push(list, withoutPrototype(entry));
    if (list.length > LIST_LIMIT) {
      splice(list, 0, list.length - LIST_LIMIT);
    }
  }

  function drain(since) {
    let from = toNumber(since);
    if (isNaN(from)) {
      from = 0;
    }
    const newer = (entry) => entry.seq > from;
    return stringify(withoutPrototype({
      logs: withoutPrototype(filter(logs, newer)),
      net: withoutPrototype(filter(net, newer)),
      seq: seq,
    }));
  }

  function clear() {
    logs.length = 0;
    net.length = 0;
  }

  function log(level, text) {
    store(logs, { level: toText(level), text: toText(text), time: now(), fromConsole: true });
  }

  // ---- Values as text ----

  function plainText(value) {
    try {
      return toText(value);
    } catch (ignored) {
      // An object without a prototype has no text form of its own.
      return Object.prototype.toString.call(value);
    }
  }

  // JSON that survives cycles, big integers and functions, cut so one logged object cannot
  // hold the page's memory.
  function objectText(value) {
    const seen = new WeakSet();
    const json = stringify(value, (key, item) => {
      if (typeof item === "bigint") {
        return item.toString() + "n";
      }
      if (typeof item === "function") {
        return "\u0192";
      }
      if (item !== null && typeof item === "object") {
        if (seen.has(item)) {
          return "[Circular]";
        }
        seen.add(item);
      }
      return item;
    }, 2);
    return json === undefined ? plainText(value) : json.slice(0, OBJECT_TEXT_LIMIT);
  }

  function safe(value) {
    try {
      if (value instanceof Error) {
        return value.stack || toText(value);
      }
      if (typeof value === "string") {
        return value;
      }
      if (typeof value === "function") {
        return "\u0192 " + (value.name || "anonymous") + "()";
      }
      if (value instanceof Element) {
        return "<" + value.tagName.toLowerCase() + (value.id ? "#" + value.id : "") + ">";
      }
      if (value !== null && typeof value === "object") {
        return objectText(value);
      }
      return toText(value);
    } catch (ignored) {
      return plainText(value);
    }
  }

  // ---- Console and errors ----

  function captureConsole() {
    for (const level of ["log", "info", "warn", "error", "debug"]) {
      const original = console[level];
      if (typeof original !== "function") {
        continue;
      }
      console[level] = function (...args) {
        try {
          store(logs, { level: level, text: args.map(safe).join(" "), time: now() });
        } catch (ignored) {
          // The page's own call below matters more than the record.
        }
        return original.apply(this, args);
      };
    }
  }

  function failedLoadText(element) {
    return "Failed to load " +
      (element.currentSrc || element.src || element.href || element.tagName.toLowerCase());
  }

  function onError(event) {
    const target = event.target;
    // A resource that did not load reports on its element; script errors on the window.
    if (target instanceof Element) {
      store(logs, { level: "error", text: failedLoadText(target), time: now() });
      return;
    }
    const error = event.error;
    let source = event.filename || "";
    if (event.lineno) {
      source += ":" + event.lineno + ":" + event.colno;
    }
    store(logs, {
      level: "error",
      text: "Uncaught " + ((error && error.stack) || event.message),
      time: now(),
      source: source,
      uncaught: true,
    });
  }

  function onUnhandledRejection(event) {
    store(logs, {
      level: "error",
      text: "Uncaught (in promise) " + safe(event.reason),
      time: now(),
      uncaught: true,
    });
  }

  function captureErrors() {
    window.addEventListener("error", quietly(onError), true);
    window.addEventListener("unhandledrejection", quietly(onUnhandledRejection), true);
  }

  // ---- Network ----

  function absoluteUrl(url) {
    try {
      return new URL(toText(url), window.location.href).href;
    } catch (ignored) {
      return toText(url);
    }
  }

  // A length counts only when the header gives a real size.
  function byteLength(text) {
    const length = Number(text);
    return Number.isFinite(length) && length > 0 ? length : null;
  }

  function networkEntry(kind, method, url) {
    return {
      kind: kind,
      method: toText(method || "GET").toUpperCase(),
      url: absoluteUrl(url),
      status: 0,
      type: kind,
      mime: "",
      size: null,
      duration: null,
      time: now(),
    };
  }

  function fetchEntry(input, init) {
    const request = input !== null && typeof input === "object" ? input : null;
    const method = (init && init.method) || (request && request.method);
    return networkEntry("fetch", method, request && request.url ? request.url : input);
  }

  function captureFetch() {
    const original = window.fetch;
    if (typeof original !== "function") {
      return;
    }
    window.fetch = function (input, init) {
      const started = performance.now();
      let entry = null;
      try {
        entry = fetchEntry(input, init);
      } catch (ignored) {
        // An input the record cannot describe still goes to the page's fetch.
      }
      const pending = original.apply(this, arguments);
      if (entry === null) {
        return pending;
      }
      return pending.then((response) => {
        entry.duration = performance.now() - started;
        try {
          entry.status = response.status;
          entry.mime = response.headers.get("content-type") || "";
          entry.size = byteLength(response.headers.get("content-length"));
        } catch (ignored) {
          // The response goes back to the page whatever its headers say.
        }
        store(net, entry);
        return response;
      }, (failure) => {
        entry.error = plainText(failure);
        entry.duration = performance.now() - started;
        store(net, entry);
        throw failure;
      });
    };
  }

  function finishXhr(xhr, entry, started) {
    entry.status = xhr.status;
    entry.duration = performance.now() - started;
    try {
      entry.mime = xhr.getResponseHeader("content-type") || "";
      let size = byteLength(xhr.getResponseHeader("content-length"));
      if (size === null && (xhr.responseType === "" || xhr.responseType === "text")) {
        size = xhr.responseText.length;
      }
      entry.size = size;
    } catch (ignored) {
      // Headers the page may not read leave the record without them.
    }
    if (entry.status === 0) {
      entry.error = "failed";
    }
    store(net, entry);
  }

  function captureXhr() {
    const Request = window.XMLHttpRequest;
    if (typeof Request !== "function") {
      return;
    }
    const open = Request.prototype.open;
    const send = Request.prototype.send;
    Request.prototype.open = function (method, url) {
      try {
        this.__dm = networkEntry("xhr", method, url);
      } catch (ignored) {
        // The request still opens.
      }
      return open.apply(this, arguments);
    };
    Request.prototype.send = function () {
      const entry = this.__dm;
      if (entry) {
        const started = performance.now();
        this.addEventListener("loadend", quietly(() => finishXhr(this, entry, started)));
      }
      return send.apply(this, arguments);
    };
  }

  function timingEntry(timing) {
    const isDocument = timing.entryType === "navigation";
    return {
      kind: isDocument ? "document" : "resource",
      method: "GET",
      url: timing.name,
      status: timing.responseStatus || null,
      type: isDocument ? "document" : timing.initiatorType,
      mime: "",
      size: timing.transferSize || timing.encodedBodySize || null,
      duration: timing.duration,
      time: Math.round(performance.timeOrigin + timing.startTime),
    };
  }

  // Documents and resources the page loads by itself; its fetch and XHR calls are recorded by
  // the wrappers, with more detail.
  function observeLoads() {
    // WebKit can report the page's own navigation timing more than once.
    const seen = new WeakSet();
    try {
      const observer = new PerformanceObserver((list) => {
        for (const timing of list.getEntries()) {
          if (seen.has(timing) || timing.initiatorType === "fetch" || timing.initiatorType === "xmlhttprequest") {
            continue;
          }
          seen.add(timing);
          store(net, timingEntry(timing));
        }
      });
      observer.observe({ entryTypes: ["navigation", "resource"] });
    } catch (ignored) {
      // An engine without the observer only loses these records.
    }
  }

  // ---- Logins ----

  // A login submitted on one page is taken on the next page of the same origin, soon after.
  function restoreLogin() {
    try {
      const text = window.sessionStorage.getItem(LOGIN_KEY);
      if (text === null) {
        return;
      }
      window.sessionStorage.removeItem(LOGIN_KEY);
      const saved = parse(text);
      const origin = window.location.origin;
      if (saved && saved.origin === origin && now() - saved.at < LOGIN_LIFETIME_MS) {
        pendingLogin = withoutPrototype({
          origin: origin,
          username: toText(saved.username),
          password: toText(saved.password),
          at: toNumber(saved.at),
        });
      }
    } catch (ignored) {
      // Storage the page may not use holds nothing for it.
    }
  }

  function isVisible(element) {
    return element.offsetWidth > 0 || element.offsetHeight > 0 || element.getClientRects().length > 0;
  }

  function passwordFields() {
    return Array.from(document.querySelectorAll('input[type="password" i]'));
  }

  function hasLoginForm() {
    return passwordFields().some(isVisible);
  }

  function autocompleteNamesUser(input) {
    const tokens = (input.getAttribute("autocomplete") || "").toLowerCase().split(/\s+/);
    return tokens.includes("username") || tokens.includes("email");
  }

  function isTextInput(input) {
    return ["text", "email", "tel", ""].includes((input.getAttribute("type") || "").toLowerCase());
  }

  function precedes(input, field) {
    return (field.compareDocumentPosition(input) & Node.DOCUMENT_POSITION_PRECEDING) !== 0;
  }

  function usernameFor(field) {
    const scope = field.form ? Array.from(field.form.elements) : Array.from(document.querySelectorAll("input"));
    const inputs = scope.filter((element) => element instanceof HTMLInputElement);
    const named = inputs.find(autocompleteNamesUser);
    if (named && named.value) {
      return named.value;
    }
    const before = inputs.filter((input) =>
      precedes(input, field) && isTextInput(input) && input.value && isVisible(input));
    return before.length > 0 ? before[before.length - 1].value : "";
  }

  function inScope(field, scope) {
    if (!scope || scope === document || typeof scope.contains !== "function") {
      return true;
    }
    return scope.contains(field);
  }

  function captureLogin(scope) {
    const field = passwordFields().find((input) => input.value && isVisible(input) && inScope(input, scope));
    if (!field || field.value.length > LOGIN_FIELD_LIMIT) {
      return;
    }
    // The origin is the frame's own: the page cannot change what its location says.
    pendingLogin = withoutPrototype({
      origin: window.location.origin,
      username: toText(toText(usernameFor(field)).slice(0, LOGIN_FIELD_LIMIT)),
      password: toText(field.value),
      at: now(),
    });
    try {
      window.sessionStorage.setItem(LOGIN_KEY, stringify(pendingLogin));
    } catch (ignored) {
      // The login is still held for this page.
    }
  }

  function isSubmitControl(control) {
    const type = (control.getAttribute("type") || "").toLowerCase();
    return type === "submit" || (control.tagName === "BUTTON" && !control.hasAttribute("type"));
  }

  function controlText(control) {
    return (control.textContent || "").trim() || control.value || control.getAttribute("aria-label") || "";
  }

  // Many sites log in with a script behind a button rather than a form submission.
  function onLoginClick(event) {
    const target = event.target;
    if (!(target instanceof Element)) {
      return;
    }
    const control = target.closest('button, input[type="submit" i], input[type="button" i], [role="button"]');
    if (control === null) {
      return;
    }
    const form = control.form || control.closest("form");
    if (form && isSubmitControl(control)) {
      captureLogin(form);
    } else if (LOGIN_WORDS.test(controlText(control))) {
      captureLogin(form || document);
    }
  }

  function onLoginEnter(event) {
    const field = event.target;
    if (event.key === "Enter" && field instanceof HTMLInputElement && field.type === "password") {
      captureLogin(field.form || document);
    }
  }

  // Only the program takes the login, once; the script never sends it anywhere.
  function takeLogin() {
    const login = pendingLogin;
    pendingLogin = null;
    try {
      window.sessionStorage.removeItem(LOGIN_KEY);
    } catch (ignored) {
      // Nothing was stored then.
    }
    const origin = window.location.origin;
    if (!login || login.origin !== origin) {
      return "";
    }
    return stringify(withoutPrototype({ origin: origin, username: login.username, password: login.password }));
  }

  // ---- Mute ----

  function mute(on) {
    muted = !!on;
    for (const media of document.querySelectorAll("audio, video")) {
      media.muted = muted;
    }
    return muted;
  }

  // Media the page adds or starts later stay silent too.
  function onPlay(event) {
    const media = event.target;
    if (muted && media && "muted" in media) {
      media.muted = true;
    }
  }

  // ---- Installation ----

  captureConsole();
  captureErrors();
  captureFetch();
  captureXhr();
  observeLoads();
  restoreLogin();
  window.addEventListener("submit", quietly((event) => captureLogin(event.target)), true);
  window.addEventListener("click", quietly(onLoginClick), true);
  window.addEventListener("keydown", quietly(onLoginEnter), true);
  window.addEventListener("play", quietly(onPlay), true);

  // Last, so the API exists only once everything behind it is in place. The page can neither
  // replace it nor see it among the window's properties.
  Object.defineProperty(window, "__dmDev", {
    value: Object.freeze({
      drain: drain,
      clear: clear,
      log: log,
      mute: mute,
      takeLogin: takeLogin,
      hasLoginForm: hasLoginForm,
      safe: safe,
      picker: Object.seal({ stop: null }),
    }),
  });
})();
