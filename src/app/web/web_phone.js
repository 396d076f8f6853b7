// The browser half of the page's phone services (web_phone.hpp): a share, a copy and a
// vibration, and the queue of calls that need the player's gesture.
mergeInto(LibraryManager.library, {
  $HrGesture: {
    waiting: [],
    listening: false,

    // Runs `call` while the browser counts a touch as fresh (the touch the game read a frame
    // later), else inside the next touchend or click.
    add: function(call) {
      var fresh = typeof navigator === 'object' && navigator.userActivation &&
                  navigator.userActivation.isActive;
      if (fresh) return HrGesture.run(call);
      HrGesture.waiting.push(call);
      if (HrGesture.listening) return;
      HrGesture.listening = true;
      var drain = function() {
        var calls = HrGesture.waiting;
        HrGesture.waiting = [];
        calls.forEach(HrGesture.run);
      };
      window.addEventListener('touchend', drain, true);
      window.addEventListener('click', drain, true);
    },

    run: function(call) {
      try {
        call();
      } catch (e) {
        err('phone: ' + e.name);
      }
    },

    // The old copy command through a hidden text area: what a page without navigator.clipboard
    // (plain http on a network address) has, inside a gesture.
    copyByCommand: function(text) {
      var area = document.createElement('textarea');
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.appendChild(area);
      area.select();
      var done = false;
      try { done = document.execCommand('copy'); } catch (e) { done = false; }
      document.body.removeChild(area);
      if (!done) err('phone: the browser did not copy the text');
    },

    copy: function(text) {
      if (navigator.clipboard && navigator.clipboard.writeText) {
        navigator.clipboard.writeText(text).catch(function() { HrGesture.copyByCommand(text); });
      } else {
        HrGesture.copyByCommand(text);
      }
    },
  },

  hr_phone_copy__deps: ['$HrGesture'],
  hr_phone_copy: function(textPointer) {
    var text = UTF8ToString(textPointer);
    HrGesture.add(function() { HrGesture.copy(text); });
  },

  hr_phone_can_share: function() {
    return typeof navigator === 'object' && typeof navigator.share === 'function' ? 1 : 0;
  },

  // The share sheet; a share the browser refuses (not a player's cancel) goes to the clipboard.
  hr_phone_share__deps: ['$HrGesture'],
  hr_phone_share: function(textPointer, titlePointer) {
    var text = UTF8ToString(textPointer);
    var title = UTF8ToString(titlePointer);
    HrGesture.add(function() {
      var data = title ? {title: title, text: text} : {text: text};
      navigator.share(data).catch(function(e) {
        if (e && e.name === 'AbortError') return;
        HrGesture.copy(text);
      });
    });
  },

  hr_phone_vibrate: function(milliseconds) {
    if (typeof navigator === 'object' && navigator.vibrate) navigator.vibrate(milliseconds);
  },
});
