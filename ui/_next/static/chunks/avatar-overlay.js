// Stand-in for the avatar overlay bundle: draws the chosen avatar's sprite sheet, stepping
// through its four frames, redraws it when the choice changes, and offers the overlay's two
// actions: hide the avatar, open the main window.
(function () {
  "use strict";
  var avatar = document.getElementById("avatar");
  if (!avatar) return;

  // What tests and the curious can read back.
  var state = window.__KESTROVA_AVATAR__ = { selected: null, shown: 0, changed: 0, error: null };

  var frame = 0;
  setInterval(function () {
    frame = (frame + 1) % 4;
    avatar.style.backgroundPositionX = -32 * frame + "px";
  }, 250);

  var native = window.__CASEMENT__;
  if (!native) return;

  function report(error) {
    state.error = String(error);
  }

  function draw() {
    return native.invoke("get_selected_avatar").then(function (selected) {
      state.selected = selected;
      avatar.style.backgroundImage = "url(" + JSON.stringify(selected.spriteUrl) + ")";
      avatar.setAttribute("aria-label", selected.displayName);
      avatar.title = selected.description;
    }, report);
  }

  function act(action) {
    return function () {
      native.invoke("handle_avatar_overlay_action", { action: action }).catch(report);
    };
  }
  document.getElementById("hide-avatar").addEventListener("click", act("hide-avatar"));
  document.getElementById("open-trelk").addEventListener("click", act("open-trelk"));

  Promise.all([
    native.listen("avatar-changed", function () { state.changed += 1; draw(); }),
    native.listen("avatar-shown", function () { state.shown += 1; }),
  ]).then(function () { state.listening = true; }, report);
  draw();
})();
