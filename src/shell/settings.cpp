/*
 * Runs the settings window, its sound and vibration switches, and the vibration pulses. The window
 * and the button both stop game time when they show the window and set it back to 1 when they hide
 * it. ChangeVibro flips the class-wide switch that PhoneVIbrateCustom checks, so it also silences
 * pulses asked for through VibroControl.
 */
#include "shell/settings.hpp"

#include "platform/android.hpp"
#include "platform/platform.hpp"

namespace hr {

void PhoneVIbrateCustom::Vibrate(int64_t milliseconds) {
    if (!_enabled) return;
    // The handle is fetched on the first enabled pulse and then reused. If the bridge gives none,
    // this pulse is dropped and the next one asks again.
    if (!Vibrator_) Vibrator_ = AndroidBridge::Current().GetVibratorService();
    if (Vibrator_) Vibrator_->vibrate(milliseconds);
}

void VibroControl::Vibrate(float ms) {
    // The cast drops the fraction: 49.9 becomes 49 milliseconds.
    PhoneVIbrateCustom::Vibrate(int64_t(ms));
}

void VibroControl::Awake() {
    engine().DontDestroyOnLoad(gameObject());
    if (!Instance) Instance = this;
}

void SettingsWindow::Serialize(Archive& a) {
    a("_soundButton", _soundButton);
    a("_vibroButton", _vibroButton);
    a("_enabledSoundSprite", _enabledSoundSprite);
    a("_disabledSoundSprite", _disabledSoundSprite);
    a("_enabledVibroSprite", _enabledVibroSprite);
    a("_disabledVibroSprite", _disabledVibroSprite);
}

bool SettingsWindow::CallMethod(std::string_view m) {
    if (m == "OpenWindow")
        OpenWindow();
    else if (m == "CloseWindow")
        CloseWindow();
    else if (m == "ChangeVolume")
        ChangeVolume();
    else if (m == "ChangeVibro")
        ChangeVibro();
    else
        return false;
    return true;
}

void SettingsWindow::OpenWindow() {
    gameObject()->SetActive(true);
    engine().SetTimeScale(0);
}

void SettingsWindow::CloseWindow() {
    gameObject()->SetActive(false);
    engine().SetTimeScale(1);
}

void SettingsWindow::ChangeVolume() {
    // Holds the state before the flip, so true means the sound is now being turned off.
    bool wasOn = _volumeEnable;
    _volumeEnable = !_volumeEnable;
    engine().SetAudioVolume(wasOn ? 0.0f : 1.0f);
    if (Image* i = _soundButton.Get())
        i->sprite = wasOn ? _disabledSoundSprite : _enabledSoundSprite;
}

void SettingsWindow::ChangeVibro() {
    bool wasOn = _vibroEnable;
    _vibroEnable = !_vibroEnable;
    if (Image* i = _vibroButton.Get())
        i->sprite = wasOn ? _disabledVibroSprite : _enabledVibroSprite;
    if (wasOn)
        PhoneVIbrateCustom::DisableVibro();
    else
        PhoneVIbrateCustom::EnableVibro();
}

void SettingsButton::Serialize(Archive& a) {
    a("_settingsWindow", _settingsWindow);
    a("_forDisable", _forDisable);
}

bool SettingsButton::CallMethod(std::string_view m) {
    if (m != "OpenWindow") return false;
    OpenWindow();
    return true;
}

void SettingsButton::OpenWindow() {
    SettingsWindow* w = _settingsWindow.Get();
    // Leaving before the time scale is touched keeps the game from being stopped with no window to
    // close.
    if (!w) return;
    // Despite its name this is a toggle: a window that is already active gets closed and time runs
    // again.
    if (w->gameObject()->activeSelf()) {
        engine().SetTimeScale(1);
        w->gameObject()->SetActive(false);
    } else {
        engine().SetTimeScale(0);
        w->gameObject()->SetActive(true);
    }
}

}  // namespace hr
