// The engine's sound: what a device installed late is handed, what a swap stops, the dropped
// repeats, and the volume by distance.
#include <gtest/gtest.h>

#include "platform/audio.hpp"
#include "platform/engine.hpp"

using namespace hr;

namespace {

RecordingAudioDevice& Install(Engine& e) {
    auto d = std::make_unique<RecordingAudioDevice>();
    RecordingAudioDevice& ref = *d;
    e.audio().SetDevice(std::move(d));
    return ref;
}

TEST(AudioTest, ADeviceInstalledLaterGetsTheVolumeTheRunningLoopsAndTheMusic) {
    Engine e;
    Audio& audio = e.audio();
    audio.SetVolume(0.3f);
    SoundLoop water;
    water.Start(audio, "water_loop", 0.8f);
    int crackle = audio.StartLoop("fire_crackle");
    audio.StopLoop(crackle);
    audio.PlayMusic("menu_music");
    audio.Play("button");  // nothing plays it, and nothing keeps it for later

    RecordingAudioDevice& first = Install(e);
    EXPECT_EQ(first.masterVolumes, std::vector<float>{0.3f});
    EXPECT_EQ(first.played, std::vector<std::string>{"water_loop"});
    EXPECT_EQ(first.lastVolume["water_loop"], 0.8f);
    EXPECT_EQ(first.music, "menu_music");

    // A swap stops everything on the old device and carries it to the new one.
    auto next = std::make_unique<RecordingAudioDevice>();
    RecordingAudioDevice& second = *next;
    audio.SetDevice(std::move(next));  // the first device is gone with its loops
    ASSERT_EQ(second.loops.size(), 1u);
    EXPECT_EQ(second.loops.begin()->second, "water_loop");
    EXPECT_EQ(second.music, "menu_music");

    water.Stop();
    audio.StopMusic();
    EXPECT_TRUE(second.loops.empty());
    EXPECT_TRUE(second.music.empty());
    audio.SetVolume(2);
    EXPECT_EQ(second.masterVolumes.back(), 1.0f) << "the volume stays within 0 to 1";
}

TEST(AudioTest, ALoopStopsWithItsOwner) {
    Engine e;
    RecordingAudioDevice& d = Install(e);
    {
        SoundLoop crackle;
        crackle.Start(e.audio(), "fire_crackle");
        crackle.Start(e.audio(), "fire_crackle");  // a restart, not a second loop
        EXPECT_EQ(d.loops.size(), 1u);
    }
    EXPECT_TRUE(d.loops.empty());
}

TEST(AudioTest, TheSameShortSoundWithinATenthOfASecondIsDropped) {
    Engine e;
    RecordingAudioDevice& d = Install(e);
    e.audio().Play("water_hiss");
    e.audio().Play("water_hiss");
    e.audio().Play("button");  // another sound is not held back
    e.SetTimeScale(0);         // real time counts, so a paused game still drops repeats
    for (int i = 0; i < 5; ++i) e.Step(1.0 / 60);
    e.audio().Play("water_hiss");
    e.Step(1.0 / 60);
    e.Step(1.0 / 60);
    e.audio().Play("water_hiss");
    EXPECT_EQ(d.played, (std::vector<std::string>{"water_hiss", "button", "water_hiss"}));
}

TEST(AudioTest, VolumeFallsWithDistanceBeyondTheStreet) {
    struct Case {
        float metres, volume;
    } cases[] = {{0, 1}, {12, 1}, {20, 1}, {40, 0.5f}, {80, 0.25f}};
    for (Case c : cases) EXPECT_FLOAT_EQ(Audio::VolumeByDistance(c.metres), c.volume) << c.metres;
}

}  // namespace
