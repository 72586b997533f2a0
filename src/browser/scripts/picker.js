// The element picker of a browser view, evaluated in the page when the user starts it. It
// outlines the element under the pointer and, on a click, reports that element (or, on Escape,
// the cancellation) by navigating to a signal URL on a host that cannot resolve; the view's
// navigation handler takes the report and cancels the navigation, so the page stays.
//
// The program fills in the signal host before the script runs.
(() => {
  "use strict";

  const HOST = "__HOST__";
  const HTML_LIMIT = 4000;
  const TEXT_LIMIT = 400;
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

  // The page API keeps the stop function where the program can reach it; without the API the
  // picker still runs, and ends on a click or Escape.
  const api = window.__dmDev;
  const holder = api && api.picker ? api.picker : { stop: null };
  // Starting again replaces a picker that is still running.
  if (typeof holder.stop === "function") {
    holder.stop();
  }

  const root = document.documentElement;
  const box = document.createElement("div");
  box.style.cssText = BOX_STYLE;
  const tag = document.createElement("div");
  tag.style.cssText = TAG_STYLE;
  root.appendChild(box);
  root.appendChild(tag);
  const savedCursor = root.style.cursor;
  root.style.cursor = "crosshair";

  let current = null;

  function send(payload) {
    window.location.href = "https://" + HOST + "/?d=" + encodeURIComponent(JSON.stringify(payload));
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
      html: element.outerHTML.slice(0, HTML_LIMIT),
      text: (element.innerText || "").trim().slice(0, TEXT_LIMIT),
      size: sizeOf(element.getBoundingClientRect()),
      style: style,
    };
  }

  function onMove(event) {
    const target = event.target;
    if (!(target instanceof Element) || target === box || target === tag) {
      return;
    }
    current = target;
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

  // The click picks; the page must not act on it, so it ends here, before the clicked element
  // and its ancestors see it.
  function onClick(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
    const element = current || event.target;
    stop();
    if (element instanceof Element) {
      send(pickOf(element));
    }
  }

  function onKey(event) {
    if (event.key !== "Escape") {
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
