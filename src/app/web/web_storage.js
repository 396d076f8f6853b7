// The browser half of the page's storage (web_storage.hpp): the tab's claim on the game, the
// IndexedDB mount and its syncs, and window.hoserush.storage for the page's tests.
mergeInto(LibraryManager.library, {
  $HrStorage__deps: ['$FS', '$IDBFS'],
  $HrStorage: {
    // StorageOutcome's numbers.
    Kept: 0, NotKept: 1, AnotherTab: 2,
    lockName: 'hoserush-game',
    owner: false,
    kept: false,
    queued: false,  // a sync waits for the end of this turn of the event loop
    syncing: false,
    again: false,   // a file was written while the sync ran
    syncs: 0,
    failures: 0,
    whenIdle: [],   // what waits for the files to be in IndexedDB (a departure from the page)

    // Calls `then(true)` when this tab holds the game, for as long as the tab lives, or
    // `then(false)` when another tab does. Web Locks where the browser has them (secure
    // contexts: https and localhost); elsewhere (a phone on the local network over plain http)
    // tabs ask each other on a BroadcastChannel, and a tab that hears no answer in a quarter of
    // a second holds the game.
    claim: function(then) {
      if (typeof navigator === 'object' && navigator.locks && navigator.locks.request) {
        navigator.locks.request(HrStorage.lockName, {ifAvailable: true}, function(lock) {
          then(lock !== null);
          if (lock) return new Promise(function() {}); // never released: the tab's life
        }).catch(function() { HrStorage.ask(then); }); // refused before it was asked (a sandbox)
        return;
      }
      HrStorage.ask(then);
    },

    ask: function(then) {
      if (typeof BroadcastChannel !== 'function') return then(true);
      var channel = new BroadcastChannel(HrStorage.lockName);
      var decided = false;
      channel.onmessage = function(message) {
        if (message.data === 'who plays?' && HrStorage.owner) channel.postMessage('playing');
        if (message.data === 'playing' && !decided) {
          decided = true;
          then(false);
        }
      };
      channel.postMessage('who plays?');
      setTimeout(function() {
        if (decided) return;
        decided = true;
        then(true);
      }, 250);
    },

    // Asks the browser once not to clear the storage when space runs low.
    persist: function() {
      if (typeof navigator !== 'object' || !navigator.storage || !navigator.storage.persist) {
        out('storage: this browser cannot be asked to keep the storage');
        return;
      }
      navigator.storage.persist().then(function(granted) {
        out(granted ? 'storage: the browser keeps the storage'
                    : 'storage: the browser may clear the storage when space runs low');
      }, function() { out('storage: the browser did not answer whether it keeps the storage'); });
    },

    sync: function() {
      HrStorage.queued = false;
      HrStorage.syncing = true;
      FS.syncfs(false, function(e) {
        HrStorage.syncing = false;
        HrStorage.syncs++;
        if (e) {
          HrStorage.failures++;
          err('storage: the data folder could not be written to the browser\'s storage');
        }
        if (HrStorage.again) {
          HrStorage.again = false;
          HrStorage.written();
        } else {
          HrStorage.idleNow();
        }
      });
    },

    idle: function() { return !HrStorage.queued && !HrStorage.syncing && !HrStorage.again; },

    // Runs `then` once nothing written waits to reach IndexedDB: at once when idle, else after
    // the sync that takes the last write. A failed sync lets it run too (and is counted).
    afterSync: function(then) {
      HrStorage.whenIdle.push(then);
      if (HrStorage.idle()) setTimeout(HrStorage.idleNow, 0);
    },

    idleNow: function() {
      if (!HrStorage.idle()) return;
      var waiting = HrStorage.whenIdle;
      HrStorage.whenIdle = [];
      waiting.forEach(function(then) { then(); });
    },

    written: function() {
      if (HrStorage.syncing) {
        HrStorage.again = true;
      } else if (!HrStorage.queued) {
        HrStorage.queued = true;
        setTimeout(HrStorage.sync, 0);
      }
    },
  },

  hr_storage_open__deps: ['$HrStorage'],
  hr_storage_open: function(folderPointer) {
    var folder = UTF8ToString(folderPointer);
    if (typeof window === 'object') {
      window.hoserush = window.hoserush || {};
      window.hoserush.storage = {
        owner: function() { return HrStorage.owner; },
        kept: function() { return HrStorage.kept; },
        syncs: function() { return HrStorage.syncs; },
        failures: function() { return HrStorage.failures; },
        // Nothing written waits to reach IndexedDB: a reload now keeps every file.
        idle: HrStorage.idle,
      };
    }
    HrStorage.claim(function(owner) {
      if (!owner) {
        _hr_storage_ready(HrStorage.AnotherTab);
        return;
      }
      HrStorage.owner = true;
      try {
        FS.mkdirTree(folder);
        FS.mount(IDBFS, {}, folder);
      } catch (e) {
        _hr_storage_ready(HrStorage.NotKept);
        return;
      }
      FS.syncfs(true, function(e) {
        HrStorage.kept = !e;
        if (HrStorage.kept) HrStorage.persist();
        _hr_storage_ready(HrStorage.kept ? HrStorage.Kept : HrStorage.NotKept);
      });
    });
  },

  // The tab goes to `url` (a login or the wallet, which send the player back to this page) once
  // the files the game wrote before leaving, the login's state among them, are kept.
  hr_storage_leave_for__deps: ['$HrStorage'],
  hr_storage_leave_for: function(urlPointer) {
    var url = UTF8ToString(urlPointer);
    HrStorage.afterSync(function() { window.location.assign(url); });
  },

  hr_storage_written__deps: ['$HrStorage'],
  hr_storage_written: function() {
    HrStorage.written();
  },
});
