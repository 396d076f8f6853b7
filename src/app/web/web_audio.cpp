/*
 * Passes the calls of the audio device interface straight to JavaScript functions, with names and
 * paths as C strings and loudness as a double. The class keeps no state in C++: the constructor
 * opens the page's audio, the destructor closes it, and a voice is just the number that the play
 * call returned. InstallAudio hands the device to the engine, which then owns it.
 */
#include "app/web/web_audio.hpp"

#include <algorithm>
#include <memory>

#include "platform/engine.hpp"

// web_audio.js
extern "C" {
void hr_audio_open(const char* soundsDir);
void hr_audio_close();
int hr_audio_play(const char* sound, double volume, int loop);
void hr_audio_stop(int voice);
void hr_audio_play_music(const char* sound, double volume);
void hr_audio_stop_music();
void hr_audio_set_master(double volume);
}

namespace hr::web {
namespace {
// The range is enforced here for voices, music and master alike: 1.5 goes out as 1.0 and -0.2 as
// 0.0.
double Level(float volume) {
    return std::clamp(double(volume), 0.0, 1.0);
}
}  // namespace

WebAudio::WebAudio(const std::filesystem::path& soundsDir) {
    hr_audio_open(soundsDir.c_str());
}

WebAudio::~WebAudio() {
    hr_audio_close();
}

int WebAudio::Play(const std::string& sound, float volume, bool loop) {
    return hr_audio_play(sound.c_str(), Level(volume), loop ? 1 : 0);
}

void WebAudio::Stop(int voice) {
    hr_audio_stop(voice);
}

void WebAudio::PlayMusic(const std::string& sound, float volume) {
    hr_audio_play_music(sound.c_str(), Level(volume));
}

void WebAudio::StopMusic() {
    hr_audio_stop_music();
}

void WebAudio::SetMasterVolume(float volume) {
    hr_audio_set_master(Level(volume));
}

void InstallAudio(Engine& engine) {
    engine.audio().SetDevice(std::make_unique<WebAudio>(engine.options().assetsDir / "sounds"));
}

}  // namespace hr::web
