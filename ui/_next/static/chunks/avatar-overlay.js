// Stand-in for the avatar overlay bundle: steps through the sprite sheet's four frames.
(function () {
  "use strict";
  var avatar = document.getElementById("avatar");
  if (!avatar) return;
  var frame = 0;
  setInterval(function () {
    frame = (frame + 1) % 4;
    avatar.style.backgroundPositionX = -32 * frame + "px";
  }, 250);
})();
