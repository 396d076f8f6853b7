#pragma once
// Sound: the game asks for sounds by name (a file of assets/sounds/); the speaker behind them is
// an AudioDevice that the program installs. A headless run installs none and stays silent; a
// window opens the sound card (SDL2_mixer, src/app/desktop/mixer_audio.*); tests record.
// The global volume (the settings window's sound toggle) is kept here and handed to whichever
// device plays, so a device opened later starts at the chosen volume.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/math.hpp"

namespace hr {

struct Time;

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Starts a sound; a voice id above 0, or 0 when it cannot play (no file, no free channel).
    virtual int Play(const std::string& sound, float volume, bool loop) = 0;
    virtual void Stop(int voice) = 0;
    // One music track at a time, looping until stopped.
    virtual void PlayMusic(const std::string& sound, float volume) = 0;
    virtual void StopMusic() = 0;
    // 0 silences everything, music included; 1 is full volume.
    virtual void SetMasterVolume(float volume) = 0;
};

// Remembers what was asked of the speaker; what tests install.
class RecordingAudioDevice : public AudioDevice {
public:
    int Play(const std::string& sound, float volume, bool loop) override;
    void Stop(int voice) override;
    void PlayMusic(const std::string& sound, float volume) override;
    void StopMusic() override { music.clear(); }
    void SetMasterVolume(float volume) override { masterVolumes.push_back(volume); }

    std::vector<std::string> played;   // every start, loops included, in order
    std::map<int, std::string> loops;  // loops still running, by voice
    std::map<std::string, float> lastVolume;
    std::string music;
    std::vector<float> masterVolumes;
    int nextVoice = 1;
};

class Audio {
public:
    explicit Audio(const Time& time) : time_(time) {}
    ~Audio();
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    // Null leaves the game silent. Running loops and the music carry over to the new device.
    void SetDevice(std::unique_ptr<AudioDevice> device);
    AudioDevice* device() const { return device_.get(); }

    float volume() const { return volume_; }
    void SetVolume(float volume);

    // A short sound. The same sound started again within a tenth of a second is dropped, so a
    // stream of water hits reads as one hiss and does not use up the mixer's channels.
    void Play(const std::string& sound, float volume = 1);
    // Quieter the further `where` is from the camera.
    void PlayAt(const std::string& sound, Vec3 where, float volume = 1);
    // A loop until StopLoop; the id stays valid across device changes.
    int StartLoop(const std::string& sound, float volume = 1);
    void StopLoop(int id);
    void PlayMusic(const std::string& sound);
    void StopMusic();
    const std::string& music() const { return music_; }

    // What every button plays when clicked.
    static inline const char* kClickSound = "button";

    // 1 up to a few metres beyond the camera's view of the street, then falling with distance.
    static float VolumeByDistance(float metres);
    static float VolumeAt(Vec3 where);

private:
    struct Loop {
        std::string sound;
        float volume = 1;
        int voice = 0;
    };
    const Time& time_;
    std::unique_ptr<AudioDevice> device_;
    float volume_ = 1;
    std::map<int, Loop> loops_;
    int nextLoop_ = 1;
    std::string music_;
    std::map<std::string, double> lastStart_;
};

// A loop owned by a component: stops when told, or when its owner goes.
class SoundLoop {
public:
    SoundLoop() = default;
    ~SoundLoop() { Stop(); }
    SoundLoop(const SoundLoop&) = delete;
    SoundLoop& operator=(const SoundLoop&) = delete;
    void Start(Audio& audio, const std::string& sound, float volume = 1);
    void Stop();
    bool playing() const { return id_ != 0; }

private:
    Audio* audio_ = nullptr;
    int id_ = 0;
};

}  // namespace hr
