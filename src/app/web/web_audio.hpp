#pragma once
// The page's speaker on Web Audio: the WAV files of the sounds folder (packed into the page's
// file system) decoded once at the start, each voice a buffer source through its own gain, the
// music one looping source, all through a master gain (the sound toggle). Browsers let a page
// make sound only after a gesture: the context is made suspended and resumed inside the end of
// the player's first touch, click or key (a touchstart does not count on phones). Until then a
// short sound is dropped quietly; loops and the music wait and start at the unlock. A hidden tab
// suspends the context and a shown one resumes it. The JavaScript half is web_audio.js; the
// page's tests read its state in window.hoserush.audio (docs/web.md).
#include <filesystem>
#include <string>

#include "platform/audio.hpp"

namespace hr {
class Engine;
}

namespace hr::web {

class WebAudio : public AudioDevice {
public:
    explicit WebAudio(const std::filesystem::path& soundsDir);
    ~WebAudio() override;
    WebAudio(const WebAudio&) = delete;
    WebAudio& operator=(const WebAudio&) = delete;

    // 0 for a sound with no file, or a short one asked for before the unlock.
    int Play(const std::string& sound, float volume, bool loop) override;
    void Stop(int voice) override;
    void PlayMusic(const std::string& sound, float volume) override;
    void StopMusic() override;
    void SetMasterVolume(float volume) override;
};

// The page's sound, called once at its start: the engine's speaker on Web Audio, its sounds in
// the assets folder's sounds/.
void InstallAudio(Engine& engine);

}  // namespace hr::web
