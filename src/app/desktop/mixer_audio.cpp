#include "app/desktop/mixer_audio.hpp"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>

#include "platform/log.hpp"

namespace hr::desktop {

namespace {
// Water, a fire per burning house and the short sounds on top.
constexpr int kChannels = 24;

int MixerLevel(float volume) {
    return int(std::lround(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME));
}
}  // namespace

std::unique_ptr<MixerAudio> MixerAudio::Open(std::filesystem::path soundsDir, std::string& why) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        why = SDL_GetError();
        return nullptr;
    }
    // Opening a card that is not there makes ALSA print its own complaints; the list says so
    // quietly (-1 is a driver that cannot tell, and is tried).
    if (SDL_GetNumAudioDevices(0) == 0) {
        why = std::string(SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "audio") +
              " lists no sound card";
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    // The card in the sounds' own form (tools/make_sounds.py: 22.05 kHz, 16-bit, mono; nothing
    // is panned): they are kept as they are, not converted to four times their size at load,
    // and the system resamples the one mixed stream. 512 frames: the 23 ms of 1024 at 44.1 kHz.
    if (Mix_OpenAudio(22050, AUDIO_S16SYS, 1, 512) != 0) {
        why = Mix_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    std::unique_ptr<MixerAudio> mixer(new MixerAudio(std::move(soundsDir)));
    mixer->channelVoice_.assign(size_t(Mix_AllocateChannels(kChannels)), 0);
    return mixer;
}

MixerAudio::~MixerAudio() {
    Mix_HaltChannel(-1);
    Mix_HaltMusic();
    if (music_) Mix_FreeMusic(music_);
    for (auto& [name, chunk] : chunks_)
        if (chunk) Mix_FreeChunk(chunk);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

Mix_Chunk* MixerAudio::Load(const std::string& sound) {
    auto it = chunks_.find(sound);
    if (it != chunks_.end()) return it->second;
    std::filesystem::path file = dir_ / (sound + ".wav");
    Mix_Chunk* chunk = Mix_LoadWAV(file.c_str());
    if (!chunk) LogWarning("sound '", sound, "' cannot be played: ", Mix_GetError());
    chunks_[sound] = chunk;
    return chunk;
}

int MixerAudio::Play(const std::string& sound, float volume, bool loop) {
    Mix_Chunk* chunk = Load(sound);
    if (!chunk) return 0;
    int channel = Mix_PlayChannel(-1, chunk, loop ? -1 : 0);
    if (channel < 0 || size_t(channel) >= channelVoice_.size()) return 0;  // every channel busy
    Mix_Volume(channel, MixerLevel(volume));
    int voice = nextVoice_++;
    channelVoice_[size_t(channel)] = voice;
    return voice;
}

void MixerAudio::Stop(int voice) {
    // A channel that has since taken another sound belongs to that one.
    for (size_t c = 0; c < channelVoice_.size(); ++c)
        if (channelVoice_[c] == voice) {
            Mix_HaltChannel(int(c));
            channelVoice_[c] = 0;
        }
}

void MixerAudio::PlayMusic(const std::string& sound, float volume) {
    StopMusic();
    std::filesystem::path file = dir_ / (sound + ".wav");
    music_ = Mix_LoadMUS(file.c_str());
    if (!music_) {
        LogWarning("music '", sound, "' cannot be played: ", Mix_GetError());
        return;
    }
    musicVolume_ = volume;
    ApplyMusicVolume();
    Mix_PlayMusic(music_, -1);
}

void MixerAudio::StopMusic() {
    if (!music_) return;
    Mix_HaltMusic();
    Mix_FreeMusic(music_);
    music_ = nullptr;
}

void MixerAudio::SetMasterVolume(float volume) {
    master_ = volume;
    Mix_MasterVolume(MixerLevel(volume));
    ApplyMusicVolume();
}

void MixerAudio::ApplyMusicVolume() {
    // The mixer's master volume leaves music alone, so the toggle reaches it here.
    Mix_VolumeMusic(MixerLevel(master_ * musicVolume_));
}

}  // namespace hr::desktop
