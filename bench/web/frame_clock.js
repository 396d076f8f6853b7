// page_bench's look at the page's own frame clock, added to every document before the page's
// scripts run (Page.addScriptToEvaluateOnNewDocument); the page itself is unchanged. Each
// requestAnimationFrame callback of the game's main loop is kept with the frame's timestamp (the
// browser's begin of that frame) and how long the loop's work took on the main thread. The game
// flags its WebGL2 context before it starts its loop, so callbacks before that are not its own.
(function () {
  "use strict";
  var request = window.requestAnimationFrame.bind(window);
  var frames = [];
  var firstEnd = null;
  window.requestAnimationFrame = function (callback) {
    return request(function (timestamp) {
      var start = performance.now();
      try {
        callback(timestamp);
      } finally {
        var end = performance.now();
        if (window.hoserush && window.hoserush.webgl2) {
          if (firstEnd === null) firstEnd = end;
          frames.push([timestamp, end - start]);
        }
      }
    });
  };
  window.hoserushFrameClock = {
    // performance.now() when the game's first frame was done: milliseconds since navigation.
    firstFrameEnd: function () { return firstEnd; },
    restart: function () { frames = []; },
    // [timestamp, work] of each frame since the last restart or take.
    take: function () { var kept = frames; frames = []; return kept; }
  };
})();
