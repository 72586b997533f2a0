(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.casement;
  if (!handler) return;
  // Shared by every call (the reply carries its call id), so a call allocates no closures here.
  function forward(reply) {
    if (typeof reply === 'string') {
      document.dispatchEvent(new CustomEvent('casement:reply', { detail: reply }));
    }
  }
  function ignore() {}
  // The large string arguments of the next call, sent just before it.
  var parts = [];
  document.addEventListener('casement:part', function (event) {
    if (typeof event.detail === 'string') parts.push(event.detail);
  });
  document.addEventListener('casement:invoke', function (event) {
    var detail = event.detail;
    var carried = parts;
    parts = [];
    if (typeof detail !== 'string') return;
    var message = [location.origin, detail];
    if (carried.length) message = message.concat(carried);
    handler.postMessage(message).then(forward, ignore);
  });
})();
