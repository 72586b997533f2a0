// The page signals of a browser view: the application's shortcuts and the right-click that
// opens the program's page menu. Added to the top frame of every page, in the view's own script
// world: it shares the document with the page but none of the page's objects, so the page can
// neither change what it does nor reach the message handler it speaks through. It acts only on
// the user's own input (trusted events); what the page dispatches itself is left alone.
//
// The program fills in the signal host, the message handler's name, the JSON array of the
// shortcuts it handles and the limits of the menu's payload before the script runs.
(() => {
  "use strict";

  const HOST = "__HOST__";
  const KEYS = __KEYS__;
  const IMAGE_LIMIT = __IMAGE_LIMIT__;
  const SELECTION_LIMIT = __SELECTION_LIMIT__;
  const channel = window.webkit.messageHandlers.__HANDLER__;

  function signal(path) {
    channel.postMessage("https://" + HOST + path);
  }

  // A text cut to `limit` UTF-16 units, never through the middle of a character.
  function cut(text, limit) {
    const part = text.slice(0, limit);
    return typeof part.toWellFormed === "function" ? part.toWellFormed() : part;
  }

  // Runs a listener's work on the user's own events only, without ever letting it disturb the
  // page.
  function trusted(work) {
    return function (event) {
      if (!event.isTrusted) {
        return;
      }
      try {
        work(event);
      } catch (ignored) {
        // Nothing of the page depends on it.
      }
    };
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
    return before !== "" && before === currentSelection() ? cut(before, SELECTION_LIMIT) : "";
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
  const menuListener = trusted(showMenu);
  function onContextMenuCapture() {
    window.removeEventListener("contextmenu", menuListener, false);
    window.addEventListener("contextmenu", menuListener, false);
  }

  window.addEventListener("keydown", trusted(onShortcut), true);
  window.addEventListener("mousedown", trusted(onMouseDown), true);
  window.addEventListener("contextmenu", trusted(onContextMenuCapture), true);
})();
