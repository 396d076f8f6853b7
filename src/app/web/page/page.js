// The page's own script: it checks that this browser can play (WebAssembly, WebGL2) before
// loading anything, fetches the game's module and packed files with a progress bar, starts the
// game, and hands the hidden text input's typing to it. The names and sizes in `files` are
// filled in when the page's folder is written (cmake/web_page_files.cmake).
(function () {
  "use strict";
  var files = {
    js: "@MODULE_JS@",
    wasm: "@MODULE_WASM@",
    wasmSize: Number("@MODULE_WASM_SIZE@"),
    data: "@MODULE_DATA@",
    dataSize: Number("@MODULE_DATA_SIZE@")
  };
  var canvas, keys, loading, progress, status;
  var failed = false;

  // A login or the wallet comes back to this page's own address with its answer in the query.
  // The game reads it as the address it was opened with; the address bar drops it at once, so a
  // reload, a bookmark or a shared address never carries the one-time code.
  var pageAddress = location.origin + location.pathname;
  var returned = location.search ? location.href : "";
  if (returned) history.replaceState(null, "", location.pathname + location.hash);

  function fail(text) {
    if (failed) return;
    failed = true;
    document.getElementById("failure-text").textContent = text;
    document.getElementById("failure").hidden = false;
    if (loading) loading.hidden = true;
    if (canvas) canvas.hidden = true;
  }

  function missing() {
    if (typeof WebAssembly !== "object" || typeof WebAssembly.instantiate !== "function")
      return "Hoserush needs WebAssembly, which this browser does not have or has turned off. " +
        "Open this page in a recent Chrome, Firefox, Safari or Edge.";
    var gl = null;
    try {
      gl = document.createElement("canvas").getContext("webgl2");
    } catch (e) {
      gl = null;
    }
    if (!gl)
      return "Hoserush needs WebGL2 to draw, which this browser or device does not offer. " +
        "Turn on hardware acceleration, or open this page in a recent Chrome, Firefox, Safari or Edge.";
    var lose = gl.getExtension("WEBGL_lose_context");
    if (lose) lose.loseContext();
    return null;
  }

  // A file's bytes, counting them as they come.
  function fetchCounted(name, onBytes) {
    return fetch(name, { credentials: "same-origin" }).then(function (response) {
      if (!response.ok) throw new Error(name + ": " + response.status);
      if (!response.body || !response.body.getReader)
        return response.arrayBuffer().then(function (b) { onBytes(b.byteLength); return b; });
      var reader = response.body.getReader();
      var parts = [];
      var length = 0;
      function pump() {
        return reader.read().then(function (step) {
          if (step.done) {
            var all = new Uint8Array(length);
            var at = 0;
            parts.forEach(function (p) { all.set(p, at); at += p.length; });
            return all.buffer;
          }
          parts.push(step.value);
          length += step.value.length;
          onBytes(step.value.length);
          return pump();
        });
      }
      return pump();
    });
  }

  // The phone's keyboard: the hidden input holds one space, so that a soft keyboard's delete
  // (which sends no key of its own) shows as the space gone. Words being composed are taken
  // when they are done.
  var kept = " ";
  var composing = false;
  function call(name, types, args) {
    if (window.Module && Module.calledRun) Module.ccall(name, null, types, args);
  }
  function resetKeys() {
    keys.value = kept;
    try { keys.setSelectionRange(kept.length, kept.length); } catch (e) { /* not focused */ }
  }
  function takeKeys() {
    var value = keys.value;
    if (value.length < kept.length) call("hoserush_edit", ["number"], [0]);
    else if (value !== kept)
      call("hoserush_type", ["string"], [value.indexOf(kept) === 0 ? value.slice(kept.length) : value]);
    resetKeys();
  }
  function keyboard(on) {
    if (on) {
      resetKeys();
      keys.focus({ preventScroll: true });
    } else if (document.activeElement === keys) {
      keys.blur();
    }
  }
  function listenToKeys() {
    keys.addEventListener("compositionstart", function () { composing = true; });
    keys.addEventListener("compositionend", function () { composing = false; takeKeys(); });
    keys.addEventListener("input", function () { if (!composing) takeKeys(); });
    // A keyboard's own Enter and Backspace; Escape goes on to the game as the back key.
    keys.addEventListener("keydown", function (e) {
      if (composing) return;
      var edit = e.key === "Backspace" ? 0 : e.key === "Enter" ? 1 : -1;
      if (edit < 0) return;
      e.preventDefault();
      e.stopPropagation();
      call("hoserush_edit", ["number"], [edit]);
    });
  }

  function start() {
    canvas = document.getElementById("canvas");
    keys = document.getElementById("keys");
    loading = document.getElementById("loading");
    progress = document.getElementById("progress");
    status = document.getElementById("status");
    var why = missing();
    if (why) { fail(why); return; }

    // The mouse stays with the canvas that it pressed, also when a drag leaves it.
    canvas.addEventListener("pointerdown", function (e) {
      if (e.pointerType === "mouse") canvas.setPointerCapture(e.pointerId);
    });
    canvas.addEventListener("contextmenu", function (e) { e.preventDefault(); });
    document.addEventListener("gesturestart", function (e) { e.preventDefault(); });
    listenToKeys();

    var total = files.wasmSize + files.dataSize;
    var got = 0;
    function counted(n) {
      got += n;
      progress.style.width = Math.min(100, (100 * got) / total).toFixed(1) + "%";
    }
    Promise.all([fetchCounted(files.wasm, counted), fetchCounted(files.data, counted)])
      .then(function (loaded) {
        status.textContent = "Starting…";
        window.Module = {
          canvas: canvas,
          wasmBinary: loaded[0],
          getPreloadedPackage: function () { return loaded[1]; },
          locateFile: function (path) { return path; },
          print: function (text) { console.log(text); },
          printErr: function (text) { console.warn(text); },
          onAbort: function () { fail("The game stopped with an error. Reload the page to play again."); }
        };
        var script = document.createElement("script");
        script.src = files.js;
        script.onerror = function () { fail("The game could not be loaded. Check the connection and reload the page."); };
        document.body.appendChild(script);
      })
      .catch(function () {
        fail("The game could not be loaded. Check the connection and reload the page.");
      });
  }

  // What the browser tests read of the game (src/app/web/probe.hpp): a JSON query in, JSON
  // text out; "null" until the game runs.
  window.hoserush = window.hoserush || {};
  window.hoserush.probe = function (query) {
    if (!window.Module || !Module.calledRun) return "null";
    var text = typeof query === "string" ? query : JSON.stringify(query);
    return Module.ccall("hoserush_probe", "string", ["string"], [text]);
  };
  // For the tests too: at least `steps` steps of the game every frame (0: the real time's alone),
  // so that a 120 s tournament run plays in a quarter of the time at 4 (src/app/web/page.hpp).
  window.hoserush.fastForward = function (steps) {
    if (window.Module && Module.calledRun) Module.ccall("hoserush_fast_forward", null, ["number"], [steps]);
  };

  // Plain http on a network address is no secure context: the browser grants no clipboard, no
  // share sheet and no lasting storage there. Said once, for a few seconds, over the game; the
  // game falls back (the copy command, a tab's claim by message, storage that may be cleared).
  var kInsecureNotice = "This address is plain http: no sharing, no clipboard, and the browser " +
    "may clear your progress. Open the game's https address to keep it.";
  function insecureNotice() {
    if (window.isSecureContext !== false) return;
    var notice = document.getElementById("notice");
    notice.textContent = kInsecureNotice;
    notice.hidden = false;
    setTimeout(function () { notice.hidden = true; }, 8000);
  }

  window.hoserushPage = {
    fail: function (why) { fail("The game could not start: " + why + "."); },
    started: function () { loading.hidden = true; insecureNotice(); },
    address: function () { return pageAddress; },
    returned: function () { return returned; },
    keyboard: keyboard
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
