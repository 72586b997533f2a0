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
  var joinLimit = 65536;
  // The large string arguments of the next call, sent just before it; null while there are
  // none, so a call without them allocates no list.
  var parts = null;
  document.addEventListener('casement:part', function (event) {
    if (typeof event.detail === 'string') (parts || (parts = [])).push(event.detail);
  });
  document.addEventListener('casement:invoke', function (event) {
    var detail = event.detail;
    var carried = parts;
    parts = null;
    if (typeof detail !== 'string') return;
    // A small call goes as one string, the origin on its first line (a serialized origin holds
    // no line break): the engine carries it more cheaply than a list. A large one stays apart
    // from the origin, which joined to it would cost one more copy of the call.
    var message = carried || detail.length >= joinLimit ? [location.origin, detail].concat(carried || [])
                                                        : location.origin + '\n' + detail;
    handler.postMessage(message).then(forward, ignore);
  });
})();
