// The page helper of a browser view. Added to the top frame of every page before the page's own
// scripts, it records what the page logs and loads, offers the program a small API under
// window.__dmDev, and reaches the program by navigating to a signal URL on a host that cannot
// resolve; the view's navigation handler reads that URL and cancels the navigation.
//
// The program fills in the signal host and the JSON array of the shortcuts it handles before
// the script runs.
(() => {
  "use strict";

  // Once per page, and only in the top frame: a frame's page is not the view's page.
  if ("__dmDev" in window || window.self !== window.top) {
    return;
  }

  const HOST = "__HOST__";
  const KEYS = __KEYS__;

  // The page's memory stays bounded however much it logs or loads.
  const LIST_LIMIT = 1000;
  const OBJECT_TEXT_LIMIT = 8000;
  // Signal URLs stay bounded too.
  const IMAGE_LIMIT = 500000;
  const SELECTION_LIMIT = 20000;

  const LOGIN_KEY = "__dmLogin";
  const LOGIN_LIFETIME_MS = 120000;
  const LOGIN_FIELD_LIMIT = 1024;
  const LOGIN_WORDS = /log in|login|sign in|signin|continue|next|submit/i;

  const logs = [];
  const net = [];
  let seq = 0;
  let muted = false;
  let pendingLogin = null;

  function signal(path) {
    window.location.href = "https://" + HOST + path;
  }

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
    list.push(entry);
    if (list.length > LIST_LIMIT) {
      list.splice(0, list.length - LIST_LIMIT);
    }
  }

  function drain(since) {
    let from = Number(since);
    if (Number.isNaN(from)) {
      from = 0;
    }
    const newer = (entry) => entry.seq > from;
    return JSON.stringify({ logs: logs.filter(newer), net: net.filter(newer), seq: seq });
  }

  function clear() {
    logs.length = 0;
    net.length = 0;
  }

  function log(level, text) {
    store(logs, { level: String(level), text: String(text), time: Date.now(), fromConsole: true });
  }

  // ---- Values as text ----

  function plainText(value) {
    try {
      return String(value);
    } catch (ignored) {
      // An object without a prototype has no text form of its own.
      return Object.prototype.toString.call(value);
    }
  }

  // JSON that survives cycles, big integers and functions, cut so one logged object cannot
  // hold the page's memory.
  function objectText(value) {
    const seen = new WeakSet();
    const json = JSON.stringify(value, (key, item) => {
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
        return value.stack || String(value);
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
      return String(value);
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
          store(logs, { level: level, text: args.map(safe).join(" "), time: Date.now() });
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
      store(logs, { level: "error", text: failedLoadText(target), time: Date.now() });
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
      time: Date.now(),
      source: source,
      uncaught: true,
    });
  }

  function onUnhandledRejection(event) {
    store(logs, {
      level: "error",
      text: "Uncaught (in promise) " + safe(event.reason),
      time: Date.now(),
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
      return new URL(String(url), window.location.href).href;
    } catch (ignored) {
      return String(url);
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
      method: String(method || "GET").toUpperCase(),
      url: absoluteUrl(url),
      status: 0,
      type: kind,
      mime: "",
      size: null,
      duration: null,
      time: Date.now(),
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

  // ---- Shortcuts ----

  const SYMBOL_KEYS = { Equal: "=", Minus: "-", BracketLeft: "[", BracketRight: "]", Slash: "/" };

  // The physical key, so a shortcut works whatever the keyboard layout prints.
  function keyName(code) {
    if (/^Key[A-Z]$/.test(code)) {
      return code.charAt(3).toLowerCase();
    }
    if (/^Digit[0-9]$/.test(code)) {
      return code.charAt(5);
    }
    return Object.prototype.hasOwnProperty.call(SYMBOL_KEYS, code) ? SYMBOL_KEYS[code] : null;
  }

  function onShortcut(event) {
    // Control is the command key here; the Command key counts too where the page sees it.
    if (!event.ctrlKey && !event.metaKey) {
      return;
    }
    const name = keyName(event.code);
    if (name === null) {
      return;
    }
    const combination = (event.altKey ? "alt+" : "") + (event.shiftKey ? "shift+" : "") + name;
    // Anything the program does not handle stays the page's.
    if (!KEYS.includes(combination)) {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    signal("/key?k=" + encodeURIComponent(combination));
  }

  // ---- Context menu ----

  // WebKit selects the word or link under the pointer before the menu event, so only what was
  // selected before the button went down is the user's selection.
  let selectionBeforeClick = "";

  function currentSelection() {
    const selection = window.getSelection();
    return selection ? String(selection) : "";
  }

  function onMouseDown(event) {
    if (event.button === 2 || event.ctrlKey) {
      selectionBeforeClick = currentSelection();
    }
  }

  function isEditable(element) {
    return element.closest('input, textarea, select, [contenteditable=""], [contenteditable="true" i]') !== null;
  }

  function linkOf(element) {
    const link = element.closest("a[href], area[href]");
    return link && typeof link.href === "string" ? link.href : "";
  }

  function imageOf(element) {
    const image = element.closest("img");
    const source = image ? image.currentSrc || image.src || "" : "";
    return source.length > IMAGE_LIMIT ? "" : source;
  }

  function selectionOf() {
    const before = selectionBeforeClick;
    return before !== "" && before === currentSelection() ? before.slice(0, SELECTION_LIMIT) : "";
  }

  function history(member) {
    const navigation = window.navigation;
    return navigation && typeof navigation[member] === "boolean" ? navigation[member] : null;
  }

  function showMenu(event) {
    const target = event.target;
    // Text fields keep WebKit's own menu, and a page that handles the menu itself keeps it.
    if (event.defaultPrevented || !(target instanceof Element) || isEditable(target)) {
      return;
    }
    event.preventDefault();
    const payload = {
      link: linkOf(target),
      image: imageOf(target),
      selection: selectionOf(),
      canGoBack: history("canGoBack"),
      canGoForward: history("canGoForward"),
    };
    signal("/menu?d=" + encodeURIComponent(JSON.stringify(payload)));
  }

  // Registered anew for each menu event, at the end of the window's list, so it runs after
  // the listeners the page added in the meantime and sees whether they took the event.
  const menuListener = quietly(showMenu);
  function onContextMenuCapture() {
    window.removeEventListener("contextmenu", menuListener, false);
    window.addEventListener("contextmenu", menuListener, false);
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
      const saved = JSON.parse(text);
      if (saved && saved.origin === window.location.origin && Date.now() - saved.at < LOGIN_LIFETIME_MS) {
        pendingLogin = saved;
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
    pendingLogin = {
      origin: window.location.origin,
      username: usernameFor(field).slice(0, LOGIN_FIELD_LIMIT),
      password: field.value,
      at: Date.now(),
    };
    try {
      window.sessionStorage.setItem(LOGIN_KEY, JSON.stringify(pendingLogin));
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
    if (!login || login.origin !== window.location.origin) {
      return "";
    }
    return JSON.stringify({ origin: login.origin, username: login.username, password: login.password });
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
  window.addEventListener("keydown", quietly(onShortcut), true);
  window.addEventListener("mousedown", quietly(onMouseDown), true);
  window.addEventListener("contextmenu", quietly(onContextMenuCapture), true);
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
