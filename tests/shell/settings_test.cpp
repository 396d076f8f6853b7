/*
 * Drives the settings window, and the button that opens it, in a small game scene and checks what
 * they change outside themselves: the time scale, the audio volume and the vibration switch. Open
 * installs a recording vibrator and loads a scene whose window starts inactive, with one image for
 * each toggle. Time scale and volume belong to the engine, but the vibration switch is static and
 * outlives scenes, so it is reset both before and after each test.
 */
#include "platform/android.hpp"
#include "platform/audio.hpp"
#include "shell/settings.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

class SettingsTest : public hr::test::GameFixture {
protected:
    // Shared with the Android bridge, which pulses it while the tests read the recorded pulses.
    std::shared_ptr<RecordingVibrator> vibrator = std::make_shared<RecordingVibrator>();
    void Open() {
        AndroidBridge::Install(std::make_unique<SimpleAndroidBridge>(vibrator));
        PhoneVIbrateCustom::ResetForTests();
        WriteScene("game.json", json::parse(R"({"objects": [
          {"name": "Window", "active": false, "components": [
            {"type": "SettingsWindow", "_soundButton": "Sound", "_vibroButton": "Vibro",
             "_enabledSoundSprite": "sound_on", "_disabledSoundSprite": "sound_off",
             "_enabledVibroSprite": "vibro_on", "_disabledVibroSprite": "vibro_off"}],
           "children": [{"name": "Sound", "components": [{"type": "Image", "sprite": "sound_on"}]},
                        {"name": "Vibro", "components": [{"type": "Image", "sprite": "vibro_on"}]}]},
          {"name": "Button", "components": [{"type": "SettingsButton", "_settingsWindow": "/Window"}]}]})"));
        Start();
        ASSERT_TRUE(LoadGame());
    }
    void TearDown() override {
        PhoneVIbrateCustom::ResetForTests();
        GameFixture::TearDown();
    }
    SettingsWindow* Window() { return Get<SettingsWindow>("Window"); }
};

TEST_F(SettingsTest, TheSettingsButtonPausesAndResumes) {
    Open();
    auto* button = Get<SettingsButton>("Button");
    button->OpenWindow();
    EXPECT_TRUE(Find("Window")->activeSelf());
    EXPECT_EQ(engine->timeScale(), 0.0f);
    // The same call closes the window when it is already open, and puts the time scale back from 0
    // to 1.
    button->OpenWindow();
    EXPECT_FALSE(Find("Window")->activeSelf());
    EXPECT_EQ(engine->timeScale(), 1.0f);
    // The window's own open and close must pause and resume in the same way, without the button.
    Window()->OpenWindow();
    EXPECT_EQ(engine->timeScale(), 0.0f);
    Window()->CloseWindow();
    EXPECT_EQ(engine->timeScale(), 1.0f);
    EXPECT_FALSE(Find("Window")->activeSelf());
}

TEST_F(SettingsTest, SoundTogglesBetweenSilenceAndFullVolume) {
    Open();
    auto owned = std::make_unique<RecordingAudioDevice>();
    // Taken before the device is moved into the engine, which owns it from then on.
    RecordingAudioDevice& speaker = *owned;
    engine->audio().SetDevice(std::move(owned));
    engine->SetAudioVolume(0.4f);
    Window()->ChangeVolume();
    EXPECT_EQ(engine->audioVolume(), 0.0f);
    EXPECT_EQ(Get<Image>("Window/Sound")->sprite, "sound_off");
    Window()->ChangeVolume();
    EXPECT_EQ(engine->audioVolume(), 1.0f) << "back to 1, not to the earlier volume";
    EXPECT_EQ(Get<Image>("Window/Sound")->sprite, "sound_on");
    // The leading 1 is the volume in force when the device was attached, before 0.4 was set.
    EXPECT_EQ(speaker.masterVolumes, (std::vector<float>{1, 0.4f, 0, 1})) << "the speaker follows";
}

TEST_F(SettingsTest, VibrationSwitchIsKeptForTheRunAndGatesEveryPulse) {
    Open();
    Window()->ChangeVibro();
    EXPECT_EQ(Get<Image>("Window/Vibro")->sprite, "vibro_off");
    VibroControl::Vibrate(40);
    EXPECT_TRUE(vibrator->pulses.empty());
    // A new window starts showing both toggles on; its first press switches vibration off again.
    engine->LoadScene(1);
    Frames(1);
    EXPECT_TRUE(Window()->_vibroEnable);
    EXPECT_FALSE(PhoneVIbrateCustom::enabled()) << "the switch lives for the whole run";
    // The new window believes vibration is on, so this press turns it off, which it already is.
    // Only the second press turns it on.
    Window()->ChangeVibro();
    EXPECT_FALSE(PhoneVIbrateCustom::enabled());
    Window()->ChangeVibro();
    VibroControl::Vibrate(10);
    // Just the pulse of 10 is there: the 40 sent while the switch was off was dropped, not held
    // back for later.
    EXPECT_EQ(vibrator->pulses, (std::vector<int64_t>{10}));
}

}  // namespace
