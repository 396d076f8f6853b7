/*
 * Audio keeps the wanted state (volume, running loops, music) apart from the device, so each call
 * works without one and SetDevice can replay that state on a new one. Callers hold loop ids from
 * Audio, while the voice numbers underneath belong to the current device and change with it.
 */
#include "platform/audio.hpp"

#include <algorithm>

#include "platform/engine.hpp"
#include "platform/render.hpp"

namespace hr {

namespace {
constexpr double kRetriggerSeconds = 0.1;
// The menu music sits under the button presses.
constexpr float kMusicVolume = 0.5f;
// The camera looks down on the street from about 20 m; nearer than this is full volume.
constexpr float kFullVolumeMetres = 20;
}  // namespace

int RecordingAudioDevice::Play(const std::string& sound, float volume, bool loop) {
    int voice = nextVoice++;
    played.push_back(sound);
    lastVolume[sound] = volume;
    if (loop) loops[voice] = sound;
    return voice;
}

void RecordingAudioDevice::Stop(int voice) {
    loops.erase(voice);
}

void RecordingAudioDevice::PlayMusic(const std::string& sound, float volume) {
    music = sound;
    lastVolume[sound] = volume;
}

Audio::~Audio() {
    SetDevice(nullptr);
}

// The old device is silenced while its voice numbers still mean something. They are then zeroed,
// because a new device gives out its own, and the loops and music are started again under the same
// ids.
void Audio::SetDevice(std::unique_ptr<AudioDevice> device) {
    if (device_) {
        for (auto& [id, loop] : loops_) device_->Stop(loop.voice);
        device_->StopMusic();
    }
    device_ = std::move(device);
    for (auto& [id, loop] : loops_) loop.voice = 0;
    if (!device_) return;
    device_->SetMasterVolume(volume_);
    for (auto& [id, loop] : loops_) loop.voice = device_->Play(loop.sound, loop.volume, true);
    if (!music_.empty()) device_->PlayMusic(music_, kMusicVolume);
}

void Audio::SetVolume(float volume) {
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (device_) device_->SetMasterVolume(volume_);
}

void Audio::Play(const std::string& sound, float volume) {
    auto last = lastStart_.find(sound);
    // A dropped request does not renew the time: asked for at 0, 0.04, 0.08 and 0.12 s, a sound
    // starts at 0 and at 0.12.
    if (last != lastStart_.end() && time_.realTime - last->second < kRetriggerSeconds) return;
    lastStart_[sound] = time_.realTime;
    if (device_) device_->Play(sound, volume, false);
}

void Audio::PlayAt(const std::string& sound, Vec3 where, float volume) {
    Play(sound, volume * VolumeAt(where));
}

int Audio::StartLoop(const std::string& sound, float volume) {
    int id = nextLoop_++;
    Loop& loop = loops_[id];
    loop.sound = sound;
    loop.volume = volume;
    if (device_) loop.voice = device_->Play(sound, volume, true);
    return id;
}

void Audio::StopLoop(int id) {
    auto it = loops_.find(id);
    if (it == loops_.end()) return;
    // Voice 0 means the device could not start this loop or there was none, so there is nothing to
    // stop.
    if (device_ && it->second.voice) device_->Stop(it->second.voice);
    loops_.erase(it);
}

void Audio::PlayMusic(const std::string& sound) {
    // Asking for the current track again lets it run on instead of restarting it.
    if (music_ == sound) return;
    music_ = sound;
    if (device_) device_->PlayMusic(sound, kMusicVolume);
}

void Audio::StopMusic() {
    if (music_.empty()) return;
    music_.clear();
    if (device_) device_->StopMusic();
}

float Audio::VolumeByDistance(float metres) {
    if (metres <= kFullVolumeMetres) return 1;
    // At 40 m this gives 20 / 40 = 0.5.
    return kFullVolumeMetres / metres;
}

float Audio::VolumeAt(Vec3 where) {
    Camera* camera = Camera::main();
    if (!camera) return 1;
    return VolumeByDistance((where - camera->gameObject()->position()).Length());
}

void SoundLoop::Start(Audio& audio, const std::string& sound, float volume) {
    // Ends the loop held so far; otherwise its id would be overwritten and it could no longer be
    // stopped from here.
    Stop();
    audio_ = &audio;
    id_ = audio.StartLoop(sound, volume);
}

void SoundLoop::Stop() {
    if (audio_ && id_) audio_->StopLoop(id_);
    id_ = 0;
}

}  // namespace hr
