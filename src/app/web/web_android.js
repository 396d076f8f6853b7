// The browser half of the page's Android side (web_android.hpp): the tab goes to an intent
// address inside the player's touch, through the gesture queue of web_phone.js; the user agent
// it is decided by.
mergeInto(LibraryManager.library, {
    // navigator.userAgent's UTF-8 bytes, and the text itself into `out`.
  hr_android_user_agent_size: function() {
    return typeof navigator === 'object' && navigator.userAgent ? lengthBytesUTF8(navigator.userAgent) : 0;
  },
  hr_android_user_agent: function(out, capacity) {
    stringToUTF8(navigator.userAgent, out, capacity);
  },

  hr_android_open__deps: ['$HrGesture'],
    hr_android_open: function(addressPointer) {
        var address = UTF8ToString(addressPointer);
        HrGesture.add(function() { window.location.href = address; });
    },
});
