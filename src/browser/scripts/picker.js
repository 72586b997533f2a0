// The element picker of a browser view, run in the view's own script world when the user starts
// it: it shares the document with the page but none of the page's objects. It outlines the
// element under the pointer and, on the user's click, reports that element (or, on the user's
// Escape, the cancellation) through the world's message handler, which the page cannot reach.
// Only the user's own input (trusted events) moves, picks or cancels it.
//
// The program fills in the signal host, the message handler's name and the limits of the
// pick's texts before the script runs.
(() => {
  "use strict";

  const HOST = "__HOST__";
  const HTML_LIMIT = __HTML_LIMIT__;
  const TEXT_LIMIT = __TEXT_LIMIT__;
  const SELECTOR_PARTS = 6;
  // State classes name how the element looks at the moment, not which element it is.
  const STATE_CLASS = /^(hover|active|focus)/;
  const STYLE_KEYS = ["display", "position", "font-size", "font-weight", "color", "background-color",
    "padding", "margin", "border-radius", "gap"];

  const BOX_STYLE = "position:fixed;z-index:2147483647;pointer-events:none;box-sizing:border-box;margin:0;" +
    "border:2px solid #3b82f6;background:rgba(59,130,246,.12);border-radius:3px;" +
    "transition:all 40ms ease-out;display:none";
  const TAG_STYLE = "position:fixed;z-index:2147483647;pointer-events:none;margin:0;" +
    "font-weight:600;font-size:11px;line-height:1.4;font-family:monospace;color:#fff;background:#2563eb;" +
    "padding:2px 6px;border-radius:4px;white-space:nowrap;box-shadow:0 2px 6px rgba(0,0,0,.25);display:none";

  // The stop function is kept in this world's own window, where the program's stop expression
  // finds it and the page cannot. Starting again replaces a picker that is still running.
  const holder = window.__kestrovaPicker || (window.__kestrovaPicker = { stop: null });
  if (typeof holder.stop === "function") {
    holder.stop();
  }
  const channel = window.webkit.messageHandlers.__HANDLER__;

  const root = document.documentElement;
  const box = document.createElement("div");
  box.style.cssText = BOX_STYLE;
  const tag = document.createElement("div");
  tag.style.cssText = TAG_STYLE;
  root.appendChild(box);
  root.appendChild(tag);
  const savedCursor = root.style.cursor;
  root.style.cursor = "crosshair";

  function send(payload) {
    channel.postMessage("https://" + HOST + "/?d=" + encodeURIComponent(JSON.stringify(payload)));
  }

  // A text cut to `limit` UTF-16 units, never through the middle of a character.
  function cut(text, limit) {
    const part = text.slice(0, limit);
    return typeof part.toWellFormed === "function" ? part.toWellFormed() : part;
  }

  // Short enough for the tag: state classes stay, since they show what the user sees.
  function labelOf(element) {
    const classes = Array.from(element.classList).slice(0, 2);
    return element.tagName.toLowerCase() +
      (element.id ? "#" + element.id : "") +
      (classes.length > 0 ? "." + classes.join(".") : "");
  }

  function selectorPart(element) {
    let part = element.tagName.toLowerCase();
    const classes = Array.from(element.classList).filter((name) => !STATE_CLASS.test(name)).slice(0, 2);
    if (classes.length > 0) {
      part += "." + classes.map((name) => CSS.escape(name)).join(".");
    }
    const parent = element.parentElement;
    if (parent) {
      const sameTag = Array.from(parent.children).filter((child) => child.tagName === element.tagName);
      if (sameTag.length > 1) {
        part += ":nth-of-type(" + (sameTag.indexOf(element) + 1) + ")";
      }
    }
    return part;
  }

  // From the element up to the nearest id, bounded so a deep page gives a readable selector.
  function selectorOf(element) {
    const parts = [];
    for (let node = element; node && parts.length < SELECTOR_PARTS; node = node.parentElement) {
      if (node.id) {
        parts.unshift("#" + CSS.escape(node.id));
        break;
      }
      parts.unshift(selectorPart(node));
    }
    return parts.join(" > ");
  }

  function sizeOf(rect) {
    return Math.round(rect.width) + "\u00d7" + Math.round(rect.height);
  }

  function pickOf(element) {
    const computed = window.getComputedStyle(element);
    const style = {};
    for (const key of STYLE_KEYS) {
      style[key] = computed.getPropertyValue(key);
    }
    return {
      url: window.location.href,
      title: document.title,
      selector: selectorOf(element),
      label: labelOf(element),
      html: cut(element.outerHTML, HTML_LIMIT),
      text: cut((element.innerText || "").trim(), TEXT_LIMIT),
      size: sizeOf(element.getBoundingClientRect()),
      style: style,
    };
  }

  function onMove(event) {
    const target = event.target;
    if (!event.isTrusted || !(target instanceof Element) || target === box || target === tag) {
      return;
    }
    const rect = target.getBoundingClientRect();
    Object.assign(box.style, {
      left: rect.left + "px",
      top: rect.top + "px",
      width: rect.width + "px",
      height: rect.height + "px",
      display: "block",
    });
    tag.textContent = labelOf(target) + "  " + sizeOf(rect);
    Object.assign(tag.style, {
      left: Math.max(4, rect.left) + "px",
      // Above the element while there is room, else below it.
      top: (rect.top > 24 ? rect.top - 22 : rect.bottom + 4) + "px",
      display: "block",
    });
  }

  // The user's click picks the element it landed on; the page must not act on it, so it ends
  // here, before the clicked element and its ancestors see it. A click the page made itself is
  // left to the page.
  function onClick(event) {
    if (!event.isTrusted) {
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    const element = event.target;
    stop();
    if (element instanceof Element) {
      send(pickOf(element));
    }
  }

  function onKey(event) {
    if (!event.isTrusted || event.key !== "Escape") {
      return;
    }
    event.preventDefault();
    stop();
    send({ cancelled: true });
  }

  function stop() {
    document.removeEventListener("mousemove", onMove, true);
    document.removeEventListener("click", onClick, true);
    document.removeEventListener("keydown", onKey, true);
    box.remove();
    tag.remove();
    root.style.cursor = savedCursor;
    holder.stop = null;
  }

  document.addEventListener("mousemove", onMove, true);
  document.addEventListener("click", onClick, true);
  document.addEventListener("keydown", onKey, true);
  holder.stop = stop;
})();
