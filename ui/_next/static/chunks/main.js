// Stand-in for the web export's application bundle: it only shows that the page has loaded.
(function () {
  "use strict";
  document.documentElement.classList.add("loaded");
})();
