// The browser half of WebAudio (web_audio.hpp): one AudioContext, the decoded sounds, the
// voices and the music, the unlock by the first gesture's end, and window.hoserush.audio for the
// page's tests.
mergeInto(LibraryManager.library, {
  $HrAudio__deps: ['$FS'],
  $HrAudio: {
    context: null,
    master: null,
    dir: '',
    unlocked: false,
    buffers: {},   // sound -> AudioBuffer, or null: no file, or not decodable
    decoding: {},  // sound -> the voices waiting for it
    voices: {},    // voice id -> {sound, volume, loop, source, gain}
    nextVoice: 1,
    music: null,   // the music's voice, kept apart from the others
    warned: {},
    // The end of a gesture: what browsers let unlock sound (a touchstart is not one on phones).
    gestures: ['touchend', 'pointerup', 'click', 'keydown'],
    probe: {played: 0},

    warnOnce: function(sound, why) {
      if (HrAudio.warned[sound]) return;
      HrAudio.warned[sound] = true;
      err("sound '" + sound + "' cannot be played: " + why);
    },

    // Reads and decodes a sound once; `then` runs when its buffer (or null) is known.
    load: function(sound) {
      if (sound in HrAudio.buffers) return;
      if (HrAudio.decoding[sound]) return;
      var bytes;
      try {
        bytes = FS.readFile(HrAudio.dir + '/' + sound + '.wav');
      } catch (e) {
        HrAudio.buffers[sound] = null;
        HrAudio.warnOnce(sound, 'no such file');
        return;
      }
      HrAudio.decoding[sound] = [];
      // decodeAudioData takes the buffer over: a copy of the file's bytes.
      var copy = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
      var done = function(buffer) {
        HrAudio.buffers[sound] = buffer;
        if (!buffer) HrAudio.warnOnce(sound, 'the browser cannot decode it');
        var waiting = HrAudio.decoding[sound] || [];  // none once the device is closed
        delete HrAudio.decoding[sound];
        waiting.forEach(HrAudio.startIfReady);
      };
      // The callback form: older Safari has no promise here.
      HrAudio.context.decodeAudioData(copy, done, function() { done(null); });
    },

    // Starts a voice when the context is unlocked and its sound decoded; a voice asked for
    // sooner waits (loops, music) or was dropped before it got here (short sounds).
    startIfReady: function(voice) {
      if (voice.source || voice.stopped || !HrAudio.unlocked) return;
      var buffer = HrAudio.buffers[voice.sound];
      if (buffer === undefined) {
        HrAudio.decoding[voice.sound].push(voice);
        return;
      }
      if (!buffer) return;
      var ctx = HrAudio.context;
      voice.source = ctx.createBufferSource();
      voice.source.buffer = buffer;
      voice.source.loop = voice.loop;
      voice.gain = ctx.createGain();
      voice.gain.gain.value = voice.volume;
      voice.source.connect(voice.gain);
      voice.gain.connect(HrAudio.master);
      if (!voice.loop) voice.source.onended = function() { delete HrAudio.voices[voice.id]; };
      voice.source.start();
      HrAudio.probe.played++;
    },

    stopVoice: function(voice) {
      if (!voice) return;
      voice.stopped = true;
      if (voice.source) {
        voice.source.onended = null;
        voice.source.stop();
        voice.source.disconnect();
        voice.gain.disconnect();
      }
    },

    unlock: function() {
      var ctx = HrAudio.context;
      if (HrAudio.unlocked || !ctx || document.hidden) return;
      // Resumed inside the gesture; a silent sample played in it too, which some phones need.
      ctx.resume();
      var silence = ctx.createBufferSource();
      silence.buffer = ctx.createBuffer(1, 1, 22050);
      silence.connect(ctx.destination);
      silence.start();
      HrAudio.unlocked = true;
      HrAudio.gestures.forEach(function(name) {
        window.removeEventListener(name, HrAudio.unlock, true);
      });
      Object.keys(HrAudio.voices).forEach(function(id) {
        HrAudio.startIfReady(HrAudio.voices[id]);
      });
      if (HrAudio.music) HrAudio.startIfReady(HrAudio.music);
    },

    visibility: function() {
      var ctx = HrAudio.context;
      if (!ctx) return;
      if (document.hidden) ctx.suspend();
      else if (HrAudio.unlocked) ctx.resume();
    },
  },

  hr_audio_open__deps: ['$HrAudio'],
  hr_audio_open: function(dir) {
    HrAudio.dir = UTF8ToString(dir);
    var Context = window.AudioContext || window.webkitAudioContext;
    window.hoserush = window.hoserush || {};
    window.hoserush.audio = HrAudio.probe;
    HrAudio.probe.state = function() { return HrAudio.context ? HrAudio.context.state : 'none'; };
    HrAudio.probe.unlocked = function() { return HrAudio.unlocked; };
    // The master volume the game set (its sound setting); null with no Web Audio.
    HrAudio.probe.volume = function() { return HrAudio.master ? HrAudio.master.gain.value : null; };
    if (!Context) {
      err('sound: this browser has no Web Audio; the game is silent');
      return;
    }
    var ctx = HrAudio.context = new Context();
    // Suspended until the first gesture, whatever the browser would have allowed.
    if (ctx.state === 'running') ctx.suspend();
    HrAudio.master = ctx.createGain();
    HrAudio.master.connect(ctx.destination);
    HrAudio.gestures.forEach(function(name) {
      window.addEventListener(name, HrAudio.unlock, true);
    });
    document.addEventListener('visibilitychange', HrAudio.visibility);
    try {
      FS.readdir(HrAudio.dir).forEach(function(file) {
        if (file.endsWith('.wav')) HrAudio.load(file.slice(0, -4));
      });
    } catch (e) {
      err('sound: no sounds folder at ' + HrAudio.dir);
    }
  },

  hr_audio_close__deps: ['$HrAudio'],
  hr_audio_close: function() {
    if (!HrAudio.context) return;
    HrAudio.gestures.forEach(function(name) {
      window.removeEventListener(name, HrAudio.unlock, true);
    });
    document.removeEventListener('visibilitychange', HrAudio.visibility);
    HrAudio.context.close();
    HrAudio.context = null;
    HrAudio.voices = {};
    HrAudio.music = null;
    HrAudio.unlocked = false;
    HrAudio.buffers = {};
    HrAudio.decoding = {};
  },

  hr_audio_play__deps: ['$HrAudio'],
  hr_audio_play: function(sound, volume, loop) {
    if (!HrAudio.context) return 0;
    sound = UTF8ToString(sound);
    HrAudio.load(sound);
    if (HrAudio.buffers[sound] === null) return 0;
    if (!loop && !HrAudio.unlocked) return 0;  // no sound before the first gesture
    var voice = {id: HrAudio.nextVoice++, sound: sound, volume: volume, loop: !!loop};
    HrAudio.voices[voice.id] = voice;
    HrAudio.startIfReady(voice);
    return voice.id;
  },

  hr_audio_stop__deps: ['$HrAudio'],
  hr_audio_stop: function(id) {
    HrAudio.stopVoice(HrAudio.voices[id]);
    delete HrAudio.voices[id];
  },

  hr_audio_play_music__deps: ['$HrAudio'],
  hr_audio_play_music: function(sound, volume) {
    if (!HrAudio.context) return;
    HrAudio.stopVoice(HrAudio.music);
    sound = UTF8ToString(sound);
    HrAudio.load(sound);
    HrAudio.music = {id: 0, sound: sound, volume: volume, loop: true};
    HrAudio.startIfReady(HrAudio.music);
  },

  hr_audio_stop_music__deps: ['$HrAudio'],
  hr_audio_stop_music: function() {
    HrAudio.stopVoice(HrAudio.music);
    HrAudio.music = null;
  },

  hr_audio_set_master__deps: ['$HrAudio'],
  hr_audio_set_master: function(volume) {
    if (HrAudio.master) HrAudio.master.gain.value = volume;
  },
});
