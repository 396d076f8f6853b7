#pragma once
// The sound card through SDL2_mixer: the window's speaker. Sounds are WAV files of the sounds
// folder, loaded on first use and kept; each playing sound takes one of the mixer's channels.
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/audio.hpp"

struct Mix_Chunk;
typedef struct _Mix_Music Mix_Music;

namespace hr::desktop {

class MixerAudio : public AudioDevice {
public:
    // Null with the reason when no sound card can be opened.
    static std::unique_ptr<MixerAudio> Open(std::filesystem::path soundsDir, std::string& why);
    ~MixerAudio() override;

    int Play(const std::string& sound, float volume, bool loop) override;
    void Stop(int voice) override;
    void PlayMusic(const std::string& sound, float volume) override;
    void StopMusic() override;
    void SetMasterVolume(float volume) override;

private:
    explicit MixerAudio(std::filesystem::path soundsDir) : dir_(std::move(soundsDir)) {}
    Mix_Chunk* Load(const std::string& sound);
    void ApplyMusicVolume();

    std::filesystem::path dir_;
    std::map<std::string, Mix_Chunk*> chunks_;  // null: the file is missing (warned once)
    std::vector<int> channelVoice_;             // which voice each channel plays
    int nextVoice_ = 1;
    Mix_Music* music_ = nullptr;
    float musicVolume_ = 1;
    float master_ = 1;
};

}  // namespace hr::desktop
