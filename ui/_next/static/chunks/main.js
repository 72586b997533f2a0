// Stand-in for the web export's application bundle. It does what the real interface does with
// the native side, and no more: reports that it loaded, asks for the backend's endpoint and
// shows it, reports the hub's health to the tray, and shows the desktop actions it drains
// after each "desktop-action-pending" event.
(function () {
  "use strict";
  document.documentElement.classList.add("loaded");

  var native = window.__CASEMENT__;
  var status = document.getElementById("status");
  if (!native) {
    status.textContent = "Native bridge unavailable.";
    return;
  }
  var HEALTH_PERIOD_MS = 15000;

  var actionsList = document.createElement("ol");
  actionsList.id = "actions";
  status.insertAdjacentElement("afterend", actionsList);

  function quietly(promise) {
    return promise.catch(function (error) { console.warn(String(error)); });
  }

  // The native side keeps what was queued until it is drained, so a drain at start also picks
  // up actions queued before this page listened (a deep link that launched the program).
  function drainActions() {
    return quietly(native.invoke("drain_desktop_actions").then(function (actions) {
      actions.forEach(function (action) {
        var item = document.createElement("li");
        item.className = "action";
        item.textContent = JSON.stringify(action);
        actionsList.appendChild(item);
      });
      window.__KESTROVA_STANDIN__.actions = window.__KESTROVA_STANDIN__.actions.concat(actions);
    }));
  }

  function reportHealth(healthy) {
    return quietly(native.invoke("set_tray_status", { hubHealthy: healthy, runningSessions: 0 }));
  }

  function checkBackend() {
    return native.invoke("get_desktop_backend_endpoint").then(function (endpoint) {
      window.__KESTROVA_STANDIN__.endpoint = endpoint;
      status.textContent = "Backend at " + endpoint;
      status.dataset.state = "connected";
      return reportHealth(true);
    }, function (error) {
      window.__KESTROVA_STANDIN__.endpoint = null;
      status.textContent = "Backend unavailable: " + String(error);
      status.dataset.state = "error";
      return reportHealth(false);
    });
  }

  // What tests and the curious can read back.
  window.__KESTROVA_STANDIN__ = { endpoint: undefined, actions: [] };

  quietly(native.invoke("live_update_ui_ready"));
  quietly(native.listen("desktop-action-pending", drainActions)).then(drainActions);
  checkBackend().then(function () {
    setInterval(checkBackend, HEALTH_PERIOD_MS);
  });
})();
